// The pooled allocator. One process table in shareable global memory holds an entry
// per owner (a process id for private buffers, 0 for shareable ones); each entry is
// the head of a ring of pools in creation order. A pool is one block of global memory
// tiled by blocks, each with a header: first fit, split when enough is left over (see
// kMinimumSplit), merged with free neighbours on free, and the pool given back as soon
// as all its blocks are free. An index of the pools in ring order spares the searches
// the walk from pool to pool (see PoolIndexEntry).
//
// Every record here is a row of 32-bit words laid out as it is kept in memory; the
// target's pointers are 32-bit. Everything runs inside the allocator lock.
#include "pool.h"

#include <cstddef>
#include <cstdint>

#include "lusys.h"
#include "../os/os.h"
#include "allocator_lock.h"
#include "../support/results.h"

namespace lusys {
namespace {

// Addresses as numbers: pool records hold pointers, 32-bit on Windows, 64-bit natively.
using Address = std::uintptr_t;
constexpr bool kWords32 = sizeof(void *) == 4;

// The two link words that a ring head and a pool header share.
struct PoolLinks {
    PoolLinks *next;
    PoolLinks *prev;
};

// One owner's entry of the process table.
struct OwnerEntry {
    uint32_t ownerKey;
    PoolLinks ring;   // the ring head: first and last pool, or itself when empty
};

// The process table: an entry per owner, in shareable global memory.
struct ProcessTable {
    uint32_t capacity;
    uint32_t count;
    // followed by capacity entries
};

struct PoolHeader {
    PoolLinks links;
    uint32_t poolSize;   // header + payload + one block header
    uint32_t blockCount;
    uint32_t freeCount;
};

struct BlockHeader {
    uint32_t inUse;      // 1 while handed out, 0 when free (a 32-bit word of the record)
    uint32_t blockSize;  // header included
};

static_assert(!kWords32 || (sizeof(OwnerEntry) == 12 && sizeof(ProcessTable) == 8 &&
                             sizeof(PoolHeader) == 20 && sizeof(BlockHeader) == 8),
              "pool records are rows of 32-bit words");
static_assert(offsetof(PoolHeader, links) == 0, "a pool begins with its ring links");

// Blocks start at multiples of the granularity: a word with 32-bit pointers; with
// 64-bit ones the alignment that malloc gives, so a block holds any type.
constexpr uint32_t kGranularity = kWords32 ? 4 : alignof(std::max_align_t);
constexpr uint32_t roundedUp(uint32_t x) { return (x + kGranularity - 1) / kGranularity * kGranularity; }
constexpr uint32_t kBlockHeaderSize = roundedUp(sizeof(BlockHeader));
constexpr uint32_t kPoolHeaderSize = roundedUp(sizeof(PoolHeader));
// A split leaves a free block of at least four granules, its header included, never
// one that is a header alone.
constexpr uint32_t kMinimumSplit = kBlockHeaderSize + 4 * kGranularity;
constexpr uint32_t kMinimumPoolPayload = 16384;
constexpr uint32_t kTableGrowth = 5;
// Largest request whose rounding and both headers still fit in 32 bits.
constexpr uint32_t kLargestRequest = 0xFFFFFFFFu - kPoolHeaderSize - kBlockHeaderSize -
                                     (0xFFFFFFFFu - kPoolHeaderSize - kBlockHeaderSize) % kGranularity;

static_assert(!kWords32 || (kBlockHeaderSize == 8 && kPoolHeaderSize == 20 && kMinimumSplit == 24));
static_assert(!kWords32 || kLargestRequest == 0xFFFFFFE0u);
// The native layout that docs/linux.md states.
static_assert(kWords32 || (kGranularity == 16 && kBlockHeaderSize == 16 && kPoolHeaderSize == 32 &&
                           kMinimumSplit == 80 && kLargestRequest == 0xFFFFFFC0u));

constexpr UINT kShareableMemory = GMEM_SHARE;  // the table and the shareable pools
constexpr UINT kPrivateMemory = GMEM_MOVEABLE; // private pools, locked for their whole life

ProcessTable *processTable = nullptr;

Address address(const void *p) { return reinterpret_cast<Address>(p); }

OwnerEntry *entriesOf(ProcessTable *table) {
    return reinterpret_cast<OwnerEntry *>(table + 1);
}

uint32_t tableBytes(uint32_t capacity) {
    return sizeof(ProcessTable) + capacity * sizeof(OwnerEntry);
}

// Global memory that stays at one address until it is given back.
void *obtainGlobal(UINT flags, uint32_t bytes) {
    HGLOBAL memory = os::GlobalAlloc(flags, bytes);
    if (!memory) return nullptr;
    void *p = os::GlobalLock(memory);
    if (!p) os::GlobalFree(memory);
    return p;
}

void releaseGlobal(void *p) { os::GlobalFree(os::GlobalHandle(p)); }

// The owner of every shareable pool, whichever process made it.
constexpr uint32_t kShareableOwner = 0;

uint32_t ownerKey(bool shareable) { return shareable ? kShareableOwner : LuGetCurrentProcessId(); }

OwnerEntry *findEntry(uint32_t key) {
    if (!processTable) return nullptr;
    OwnerEntry *entries = entriesOf(processTable);
    for (uint32_t i = 0; i < processTable->count; ++i)
        if (entries[i].ownerKey == key) return &entries[i];
    return nullptr;
}

OwnerEntry *addEntry(uint32_t key) {
    if (!processTable) {
        auto *table = static_cast<ProcessTable *>(obtainGlobal(kShareableMemory, tableBytes(1)));
        if (!table) return nullptr;
        table->capacity = 1;
        table->count = 0;
        processTable = table;
    }
    if (processTable->count == processTable->capacity) {
        const uint32_t capacity = processTable->capacity + kTableGrowth;
        auto *grown = static_cast<ProcessTable *>(obtainGlobal(kShareableMemory, tableBytes(capacity)));
        if (!grown) return nullptr;
        grown->capacity = capacity;
        grown->count = processTable->count;
        OwnerEntry *from = entriesOf(processTable);
        OwnerEntry *to = entriesOf(grown);
        for (uint32_t i = 0; i < grown->count; ++i) {
            to[i] = from[i];
            PoolLinks *oldHead = &from[i].ring;
            PoolLinks *newHead = &to[i].ring;
            if (from[i].ring.next == oldHead) {
                newHead->next = newHead->prev = newHead;
            } else {
                newHead->next->prev = newHead;
                newHead->prev->next = newHead;
            }
        }
        releaseGlobal(processTable);
        processTable = grown;
    }
    OwnerEntry *entry = &entriesOf(processTable)[processTable->count++];
    entry->ownerKey = key;
    entry->ring.next = entry->ring.prev = &entry->ring;
    return entry;
}

PoolHeader *poolOf(PoolLinks *links) { return reinterpret_cast<PoolHeader *>(links); }

BlockHeader *firstBlock(PoolHeader *pool) {
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<char *>(pool) + kPoolHeaderSize);
}

BlockHeader *nextBlock(PoolHeader *pool, BlockHeader *block) {
    const Address next = address(block) + block->blockSize;
    if (next >= address(pool) + pool->poolSize) return nullptr;
    return reinterpret_cast<BlockHeader *>(next);
}

void *payloadOf(BlockHeader *block) {
    return reinterpret_cast<char *>(block) + kBlockHeaderSize;
}

// Every pool in order of creation, which is the order of each owner's ring, with its
// owner, its end and an upper bound of its largest free block. First fit and the
// search for the pool of an address run down this array instead of chasing the ring
// from pool to pool through global memory, and pass over a pool that cannot serve a
// request without walking its blocks; the pools and rings stay exactly as they are.
// The bound is exact when a pool is made and after a walk that finds no block large
// enough; allocation only shrinks free blocks, and a free raises it to the merged
// block. Should more pools exist at once than it holds, the walks go back to the
// rings for the rest of the process.
struct PoolIndexEntry {
    uint32_t ownerKey;
    PoolHeader *pool;
    Address end;            // address past the pool's last byte
    uint32_t largestFree;   // block size, header included
};
constexpr uint32_t kPoolIndexCapacity = 2048;
PoolIndexEntry poolIndex[kPoolIndexCapacity];
uint32_t poolIndexCount = 0;
bool poolIndexOverflowed = false;

bool poolIndexInUse() { return !poolIndexOverflowed; }

void indexPool(uint32_t key, PoolHeader *pool, uint32_t largestFree) {
    if (poolIndexCount == kPoolIndexCapacity) {
        poolIndexOverflowed = true;
        return;
    }
    poolIndex[poolIndexCount++] = {key, pool, address(pool) + pool->poolSize, largestFree};
}

void unindexPool(uint32_t at) {
    --poolIndexCount;
    for (uint32_t i = at; i < poolIndexCount; ++i) poolIndex[i] = poolIndex[i + 1];
}

// Links a fresh pool with one free block at the tail of the ring.
PoolHeader *createPool(PoolLinks *ringHead, uint32_t key, bool shareable, uint32_t request) {
    const uint32_t payload = roundedUp(request);
    const uint32_t poolSize = kPoolHeaderSize + payload + kBlockHeaderSize;
    auto *pool = static_cast<PoolHeader *>(
        obtainGlobal(shareable ? kShareableMemory : kPrivateMemory, poolSize));
    if (!pool) return nullptr;
    pool->poolSize = poolSize;
    pool->blockCount = 1;
    pool->freeCount = 1;
    BlockHeader *block = firstBlock(pool);
    block->inUse = 0;
    block->blockSize = kBlockHeaderSize + payload;
    indexPool(key, pool, block->blockSize);
    pool->links.next = ringHead;
    pool->links.prev = ringHead->prev;
    ringHead->prev->next = &pool->links;
    ringHead->prev = &pool->links;
    return pool;
}

// On failure `largestFree` becomes the size of the pool's largest free block.
void *allocateInPool(PoolHeader *pool, uint32_t request, uint32_t &largestFree) {
    if (pool->freeCount == 0) {
        largestFree = 0;
        return nullptr;
    }
    const uint32_t need = roundedUp(request);
    uint32_t largest = 0;
    BlockHeader *block = firstBlock(pool);
    for (uint32_t i = 0; block && i < pool->blockCount; ++i, block = nextBlock(pool, block)) {
        if (block->inUse) continue;
        if (block->blockSize < kBlockHeaderSize + need) {
            if (block->blockSize > largest) largest = block->blockSize;
            continue;
        }
        if (block->blockSize - need >= kMinimumSplit) {
            const uint32_t whole = block->blockSize;
            block->blockSize = kBlockHeaderSize + need;
            block->inUse = 1;
            auto *rest = reinterpret_cast<BlockHeader *>(address(block) + block->blockSize);
            rest->inUse = 0;
            rest->blockSize = whole - block->blockSize;
            ++pool->blockCount;
        } else {
            block->inUse = 1;
            --pool->freeCount;
        }
        return payloadOf(block);
    }
    largestFree = largest;
    return nullptr;
}

struct FoundBlock {
    BlockHeader *block;
    BlockHeader *previous;   // null for the first block
};

bool findBlock(PoolHeader *pool, const void *payload, FoundBlock &found) {
    const Address wanted = address(payload);
    const Address start = address(pool);
    if (wanted < start + kPoolHeaderSize + kBlockHeaderSize || wanted > start + pool->poolSize)
        return false;
    BlockHeader *previous = nullptr;
    BlockHeader *block = firstBlock(pool);
    for (uint32_t i = 0; block && i < pool->blockCount; ++i) {
        if (address(block) + kBlockHeaderSize == wanted) {
            found = {block, previous};
            return true;
        }
        previous = block;
        block = nextBlock(pool, block);
    }
    return false;
}

// False when the pool does not hold the address. `largestFree` rises to the free
// block that the freed one became part of.
bool freeInPool(PoolHeader *pool, const void *payload, uint32_t &largestFree) {
    FoundBlock found{};
    if (!findBlock(pool, payload, found)) return false;
    BlockHeader *block = found.block;
    // A block found free already is left alone: counting it again would let the pool
    // be given back while other blocks are still in use.
    if (!block->inUse) return true;
    block->inUse = 0;
    ++pool->freeCount;
    if (found.previous && !found.previous->inUse) {
        found.previous->blockSize += block->blockSize;
        --pool->blockCount;
        --pool->freeCount;
        block = found.previous;
    }
    BlockHeader *next = nextBlock(pool, block);
    if (next && !next->inUse) {
        block->blockSize += next->blockSize;
        --pool->blockCount;
        --pool->freeCount;
    }
    if (block->blockSize > largestFree) largestFree = block->blockSize;
    return true;
}

} // namespace

void *poolAllocBuffer(bool shareable, uint32_t size) {
    // Rounding or the headers would pass 32 bits: no pool can describe it.
    if (size > kLargestRequest) return nullptr;
    const uint32_t key = ownerKey(shareable);
    OwnerEntry *entry = findEntry(key);
    if (!entry) entry = addEntry(key);
    if (!entry) return nullptr;
    PoolLinks *head = &entry->ring;
    uint32_t largestFree = 0;
    if (size > kMinimumPoolPayload) {
        PoolHeader *dedicated = createPool(head, key, shareable, size);
        return dedicated ? allocateInPool(dedicated, size, largestFree) : nullptr;
    }
    if (poolIndexInUse()) {
        const uint32_t need = kBlockHeaderSize + roundedUp(size);
        for (uint32_t i = 0; i < poolIndexCount; ++i) {
            PoolIndexEntry &indexed = poolIndex[i];
            if (indexed.ownerKey != key || indexed.largestFree < need) continue;
            if (void *payload = allocateInPool(indexed.pool, size, indexed.largestFree)) return payload;
        }
    } else {
        for (PoolLinks *p = head->next; p != head; p = p->next)
            if (void *payload = allocateInPool(poolOf(p), size, largestFree)) return payload;
    }
    PoolHeader *general = createPool(head, key, shareable, kMinimumPoolPayload);
    return general ? allocateInPool(general, size, largestFree) : nullptr;
}

namespace {

// Frees in one pool of the ring and gives the pool back once all its blocks are free.
bool freeInRingPool(PoolHeader *pool, const void *payload, uint32_t &largestFree, bool &released) {
    released = false;
    if (!freeInPool(pool, payload, largestFree)) return false;
    if (pool->blockCount == pool->freeCount) {
        pool->links.prev->next = pool->links.next;
        pool->links.next->prev = pool->links.prev;
        releaseGlobal(pool);
        released = true;
    }
    return true;
}

bool mayHold(const PoolIndexEntry &indexed, const void *payload) {
    const Address wanted = address(payload);
    return wanted >= address(indexed.pool) + kPoolHeaderSize + kBlockHeaderSize && wanted <= indexed.end;
}

} // namespace

void poolFreeBuffer(bool shareable, const void *payload) {
    const uint32_t key = ownerKey(shareable);
    OwnerEntry *entry = findEntry(key);
    if (!entry) return;
    bool released = false;
    if (poolIndexInUse()) {
        for (uint32_t i = 0; i < poolIndexCount; ++i) {
            PoolIndexEntry &indexed = poolIndex[i];
            if (indexed.ownerKey != key || !mayHold(indexed, payload)) continue;
            if (!freeInRingPool(indexed.pool, payload, indexed.largestFree, released)) continue;
            if (released) unindexPool(i);
            return;
        }
        return;
    }
    PoolLinks *head = &entry->ring;
    uint32_t largestFree = 0;
    for (PoolLinks *p = head->next; p != head; p = p->next)
        if (freeInRingPool(poolOf(p), payload, largestFree, released)) return;
}

uint32_t poolGetBufferSize(bool shareable, const void *payload) {
    const uint32_t key = ownerKey(shareable);
    OwnerEntry *entry = findEntry(key);
    if (!entry) return kNoSize;
    FoundBlock found{};
    if (poolIndexInUse()) {
        for (uint32_t i = 0; i < poolIndexCount; ++i) {
            const PoolIndexEntry &indexed = poolIndex[i];
            if (indexed.ownerKey == key && mayHold(indexed, payload) && findBlock(indexed.pool, payload, found))
                return found.block->blockSize - kBlockHeaderSize;
        }
        return kNoSize;
    }
    PoolLinks *head = &entry->ring;
    for (PoolLinks *p = head->next; p != head; p = p->next)
        if (findBlock(poolOf(p), payload, found)) return found.block->blockSize - kBlockHeaderSize;
    return kNoSize;
}

} // namespace lusys

#ifdef LUSYS_FAULTS
namespace lusys {
namespace {

// Every invariant of one pool: the blocks tile it exactly, each block size is a
// multiple of the granularity and at least a header, the counts match, no two
// neighbours are free, and the pool is not all free (it would have been given back).
bool poolHolds(PoolHeader *pool) {
    const Address end = address(pool) + pool->poolSize;
    Address at = address(pool) + kPoolHeaderSize;
    uint32_t blocks = 0, freeBlocks = 0;
    bool previousFree = false;
    while (at < end) {
        auto *block = reinterpret_cast<BlockHeader *>(at);
        if (block->blockSize < kBlockHeaderSize || block->blockSize % kGranularity) return false;
        if (block->inUse > 1) return false;
        if (block->blockSize > end - at) return false;
        const bool isFree = block->inUse == 0;
        if (isFree && previousFree) return false;
        previousFree = isFree;
        ++blocks;
        freeBlocks += isFree;
        at += block->blockSize;
    }
    return at == end && blocks == pool->blockCount && freeBlocks == pool->freeCount &&
           blocks != freeBlocks && pool->poolSize % kGranularity == 0;
}

uint32_t largestFreeBlock(PoolHeader *pool) {
    uint32_t largest = 0;
    for (BlockHeader *block = firstBlock(pool); block; block = nextBlock(pool, block))
        if (!block->inUse && block->blockSize > largest) largest = block->blockSize;
    return largest;
}

// The index lists each owner's pools in ring order, with their true ends and bounds
// no smaller than their largest free blocks, and no pool that is in no ring.
bool indexMatchesRings() {
    if (!poolIndexInUse()) return true;
    uint32_t listed = 0;
    OwnerEntry *entries = processTable ? entriesOf(processTable) : nullptr;
    for (uint32_t e = 0; processTable && e < processTable->count; ++e) {
        PoolLinks *head = &entries[e].ring;
        uint32_t i = 0;
        for (PoolLinks *p = head->next; p != head; p = p->next, ++i) {
            while (i < poolIndexCount && poolIndex[i].ownerKey != entries[e].ownerKey) ++i;
            if (i == poolIndexCount) return false;
            const PoolIndexEntry &indexed = poolIndex[i];
            PoolHeader *pool = poolOf(p);
            if (indexed.pool != pool || indexed.end != address(pool) + pool->poolSize ||
                indexed.largestFree < largestFreeBlock(pool))
                return false;
            ++listed;
        }
    }
    return listed == poolIndexCount;
}

PoolHeader *poolHolding(bool shareable, const void *payload) {
    OwnerEntry *entry = findEntry(ownerKey(shareable));
    if (!entry) return nullptr;
    PoolLinks *head = &entry->ring;
    for (PoolLinks *p = head->next; p != head; p = p->next) {
        FoundBlock found{};
        if (findBlock(poolOf(p), payload, found)) return poolOf(p);
    }
    return nullptr;
}

} // namespace
} // namespace lusys

extern "C" {

// Walks every pool of every entry (the caller holds no allocator state in flight).
// Answers 1 when every invariant holds, the rings are well linked and the pool index
// agrees with them; gives the number of pools, and the table's capacity and count (0
// before the first pool).
int32_t LU_API LuTest_PoolCheck(uint32_t *pools, uint32_t *tableCapacity, uint32_t *tableCount) {
    using namespace lusys;
    if (LuEnterCriticalSection(&allocatorLock) != LU_OK) return 0;
    int32_t sound = 1;
    uint32_t poolTotal = 0;
    if (processTable) {
        if (processTable->count > processTable->capacity) sound = 0;
        OwnerEntry *entries = entriesOf(processTable);
        for (uint32_t i = 0; sound && i < processTable->count; ++i) {
            PoolLinks *head = &entries[i].ring;
            for (PoolLinks *p = head->next; p != head; p = p->next) {
                if (p->next->prev != p || p->prev->next != p || !poolHolds(poolOf(p))) {
                    sound = 0;
                    break;
                }
                ++poolTotal;
            }
        }
    }
    if (sound && !indexMatchesRings()) sound = 0;
    if (pools) *pools = poolTotal;
    if (tableCapacity) *tableCapacity = processTable ? processTable->capacity : 0;
    if (tableCount) *tableCount = processTable ? processTable->count : 0;
    LuLeaveCriticalSection(&allocatorLock);
    return sound;
}

// The allocator's constants, which the tests size their expectations by.
void LU_API LuTest_PoolLayout(uint32_t *granularity, uint32_t *blockHeader, uint32_t *poolHeader,
                              uint32_t *minimumSplit, uint32_t *generalPayload, uint32_t *largestRequest) {
    using namespace lusys;
    if (granularity) *granularity = kGranularity;
    if (blockHeader) *blockHeader = kBlockHeaderSize;
    if (poolHeader) *poolHeader = kPoolHeaderSize;
    if (minimumSplit) *minimumSplit = kMinimumSplit;
    if (generalPayload) *generalPayload = kMinimumPoolPayload;
    if (largestRequest) *largestRequest = kLargestRequest;
}

// Block count, free count and size of the pool holding a buffer; 0 when none does.
int32_t LU_API LuTest_PoolOf(uint32_t shareable, const void *payload, uint32_t *blockCount,
                              uint32_t *freeCount, uint32_t *poolSize) {
    using namespace lusys;
    if (LuEnterCriticalSection(&allocatorLock) != LU_OK) return 0;
    PoolHeader *pool = poolHolding(shareable != 0, payload);
    if (pool) {
        if (blockCount) *blockCount = pool->blockCount;
        if (freeCount) *freeCount = pool->freeCount;
        if (poolSize) *poolSize = pool->poolSize;
    }
    LuLeaveCriticalSection(&allocatorLock);
    return pool ? 1 : 0;
}

} // extern "C"
#endif
