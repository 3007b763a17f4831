// The pooled allocator's records and the layout they share: the process table, the
// pools and their blocks, and the index of the pools. Private to memory/.
//
// Every record here is a row of 32-bit words laid out as it is kept in memory; the
// target's pointers are 32-bit. Everything runs inside the allocator lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer_limit.h"
#include "lusys.h"

namespace lusys {
namespace pools {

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
// A pool for the largest buffer, rounded and with both headers, fits in 32 bits.
static_assert(kLargestBuffer <= 0xFFFFFFFFu - kPoolHeaderSize - kBlockHeaderSize - kGranularity,
              "a dedicated pool's size fits in 32 bits");

static_assert(!kWords32 || (kBlockHeaderSize == 8 && kPoolHeaderSize == 20 && kMinimumSplit == 24));
// The native layout that docs/linux.md states.
static_assert(kWords32 || (kGranularity == 16 && kBlockHeaderSize == 16 && kPoolHeaderSize == 32 &&
                           kMinimumSplit == 80));

inline Address address(const void *p) { return reinterpret_cast<Address>(p); }

inline OwnerEntry *entriesOf(ProcessTable *table) { return reinterpret_cast<OwnerEntry *>(table + 1); }

inline PoolHeader *poolOf(PoolLinks *links) { return reinterpret_cast<PoolHeader *>(links); }

inline BlockHeader *firstBlock(PoolHeader *pool) {
    return reinterpret_cast<BlockHeader *>(reinterpret_cast<char *>(pool) + kPoolHeaderSize);
}

inline BlockHeader *nextBlock(PoolHeader *pool, BlockHeader *block) {
    const Address next = address(block) + block->blockSize;
    if (next >= address(pool) + pool->poolSize) return nullptr;
    return reinterpret_cast<BlockHeader *>(next);
}

// The process table (pool_table.cpp): null until the first pool.
extern ProcessTable *processTable;

// The owner of the calling process's private buffers or of the shareable ones.
uint32_t ownerKey(bool shareable);
// Null when the owner has no entry.
OwnerEntry *findEntry(uint32_t key);
// A new entry with an empty ring; null when the table cannot grow.
OwnerEntry *addEntry(uint32_t key);

// Global memory that stays at one address until it is given back; `shareable` picks
// the kind the table and the shareable pools live in.
void *obtainGlobal(bool shareable, uint32_t bytes);
void releaseGlobal(void *p);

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
extern PoolIndexEntry poolIndex[kPoolIndexCapacity];
extern uint32_t poolIndexCount;
extern bool poolIndexOverflowed;

inline bool poolIndexInUse() { return !poolIndexOverflowed; }

struct FoundBlock {
    BlockHeader *block;
    BlockHeader *previous;   // null for the first block
};

// False when no block of the pool has that payload address.
bool findBlock(PoolHeader *pool, const void *payload, FoundBlock &found);

} // namespace pools
} // namespace lusys
