// The test build's view of the pooled allocator: the invariant walk over every pool of
// every owner, the layout constants and the counts of the pool holding a buffer.
#ifdef LUSYS_FAULTS
#include "pool_records.h"

#include "allocator_lock.h"

namespace lusys {
namespace pools {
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
} // namespace pools
} // namespace lusys

extern "C" {

// Walks every pool of every entry (the caller holds no allocator state in flight).
// Answers 1 when every invariant holds, the rings are well linked and the pool index
// agrees with them; gives the number of pools, and the table's capacity and count (0
// before the first pool).
int32_t LU_API LuTest_PoolCheck(uint32_t *pools, uint32_t *tableCapacity, uint32_t *tableCount) {
    using namespace lusys;
    using namespace lusys::pools;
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
    using namespace lusys::pools;
    if (granularity) *granularity = kGranularity;
    if (blockHeader) *blockHeader = kBlockHeaderSize;
    if (poolHeader) *poolHeader = kPoolHeaderSize;
    if (minimumSplit) *minimumSplit = kMinimumSplit;
    if (generalPayload) *generalPayload = kMinimumPoolPayload;
    if (largestRequest) *largestRequest = kLargestBuffer;
}

// Block count, free count and size of the pool holding a buffer; 0 when none does.
int32_t LU_API LuTest_PoolOf(uint32_t shareable, const void *payload, uint32_t *blockCount,
                              uint32_t *freeCount, uint32_t *poolSize) {
    using namespace lusys;
    using namespace lusys::pools;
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
