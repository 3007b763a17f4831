// The pooled allocator. One process table in shareable global memory holds an entry
// per owner (a process id for private buffers, 0 for shareable ones; pool_table.cpp);
// each entry is the head of a ring of pools in creation order. A pool is one block of
// global memory tiled by blocks, each with a header: first fit, split when enough is
// left over (see kMinimumSplit), merged with free neighbours on free, and the pool
// given back as soon as all its blocks are free. An index of the pools in ring order
// spares the searches the walk from pool to pool (see PoolIndexEntry). The records
// and their layout are in pool_records.h; everything runs inside the allocator lock.
#include "pool.h"

#include "pool_records.h"
#include "../support/results.h"

namespace lusys {
namespace pools {

PoolIndexEntry poolIndex[kPoolIndexCapacity];
uint32_t poolIndexCount = 0;
bool poolIndexOverflowed = false;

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

namespace {

void *payloadOf(BlockHeader *block) { return reinterpret_cast<char *>(block) + kBlockHeaderSize; }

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
        obtainGlobal(shareable, poolSize));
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
} // namespace pools

using namespace pools;

void *poolAllocBuffer(bool shareable, uint32_t size) {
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
