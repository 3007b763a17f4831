// The pooled allocator, driven through the memory family's entry points. Win32s uses
// it of its own accord; on the other personalities the test build's switch puts this
// process on the pooled path before its first memory call, so every personality runs
// the same checks. The debug walk checks every invariant of every pool after each step.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lu_test.h"

namespace {

using lu_test::pool::rounded;
const lu_test::pool::Layout &kLayout = lu_test::pool::layout();
const uint32_t kGrain = kLayout.grain;
const uint32_t kBlockHeader = kLayout.blockHeader;
const uint32_t kPoolHeader = kLayout.poolHeader;
const uint32_t kSmallestSplit = kLayout.minimumSplit;
const uint32_t kGeneralPayload = kLayout.generalPayload;
const uint32_t kGeneralPoolSize = lu_test::pool::generalPoolSize();
// A dedicated pool's size for a request.
uint32_t dedicatedPool(uint32_t request) { return kPoolHeader + rounded(request) + kBlockHeader; }

// The allocator's constants on each platform: with 32-bit pointers the pool records are
// rows of 32-bit words; with 64-bit ones blocks are aligned as malloc aligns them
// (docs/linux.md).
TEST(PoolLayout, MatchesThePlatform) {
    struct Row { uint32_t grain, blockHeader, poolHeader, minimumSplit, generalPayload, largestRequest; };
    const Row kPointers32{4, 8, 20, 24, 16384, 0x7FFDFFFFu};
    const Row kPointers64{16, 16, 32, 80, 16384, 0x7FFDFFFFu};
    const Row &expected = sizeof(void *) == 4 ? kPointers32 : kPointers64;
    EXPECT_EQ(kLayout.grain, expected.grain);
    EXPECT_EQ(kLayout.blockHeader, expected.blockHeader);
    EXPECT_EQ(kLayout.poolHeader, expected.poolHeader);
    EXPECT_EQ(kLayout.minimumSplit, expected.minimumSplit);
    EXPECT_EQ(kLayout.generalPayload, expected.generalPayload);
    EXPECT_EQ(kLayout.largestRequest, expected.largestRequest);
}

struct PoolState {
    uint32_t blocks, freeBlocks, size;
    bool operator==(const PoolState &o) const {
        return blocks == o.blocks && freeBlocks == o.freeBlocks && size == o.size;
    }
};

std::ostream &operator<<(std::ostream &out, const PoolState &s) {
    return out << "{blocks " << s.blocks << ", free " << s.freeBlocks << ", size " << s.size << "}";
}

// The pool that holds a buffer; all zero when none does.
PoolState poolOf(const void *p, uint32_t shareable = 0) {
    PoolState s{};
    LuTest_PoolOf(shareable, p, &s.blocks, &s.freeBlocks, &s.size);
    return s;
}

struct Kind {
    uint32_t shareable;
    void *(*alloc)(uint32_t);
    void (*release)(void *);
    uint32_t (*size)(const void *);
};
const Kind kPrivate{0, allocBufferPtr, freeBufferPtr, getPtrSize};
const Kind kShareable{1, allocSysBufferPtr, freeSysBufferPtr, getSysPtrSize};
const Kind kKinds[] = {kPrivate, kShareable};

// Both owners have their table entries before a test starts, and every test gives
// back all it takes, so each test begins with no pool at all: every pool is given
// back as soon as its blocks are all free.
class Pool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!LuTest_ForcePooledPath())
            GTEST_SKIP() << "this process asked for memory before it could be put on pools";
        freeBufferPtr(allocBufferPtr(1));
        freeSysBufferPtr(allocSysBufferPtr(1));
        ASSERT_EQ(lu_test::pool::count(), 0u);
        global_ = LuFault_Live("global");
    }
    void TearDown() override {
        if (IsSkipped()) return;
        EXPECT_EQ(lu_test::pool::count(), 0u);
        EXPECT_EQ(LuFault_Live("global"), global_);
    }
    long global_ = 0;
};

TEST_F(Pool, WorkedSizesCarveOneGeneralPool) {
    auto *a = static_cast<char *>(allocBufferPtr(100));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(getPtrSize(a), rounded(100));
    EXPECT_EQ(poolOf(a), (PoolState{2, 1, kGeneralPoolSize}));
    EXPECT_EQ(LuFault_Live("global"), global_ + 1);

    auto *b = static_cast<char *>(allocBufferPtr(10));
    EXPECT_EQ(getPtrSize(b), rounded(10));
    EXPECT_EQ(b, a + rounded(100) + kBlockHeader) << "first fit, right after the first block";
    auto *c = static_cast<char *>(allocBufferPtr(0));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(getPtrSize(c), 0u);
    EXPECT_EQ(c, b + rounded(10) + kBlockHeader) << "a header alone, still a distinct address";
    EXPECT_EQ(poolOf(c), (PoolState{4, 1, kGeneralPoolSize}));
    EXPECT_EQ(lu_test::pool::count(), 1u);

    freeBufferPtr(a);
    freeBufferPtr(c);
    EXPECT_EQ(poolOf(b), (PoolState{3, 2, kGeneralPoolSize}));
    freeBufferPtr(b);
}

// One request into a pool of its own (a fresh general pool, or a dedicated one above
// 16384 bytes): what the block becomes.
struct Fresh {
    uint32_t request;
    uint32_t size;        // the size query
    uint32_t blocks, freeBlocks;
    uint32_t poolSize;
};

// A general pool's block is split only when what is left over is a block of at least
// four granules, header included; otherwise the request takes the whole block. With
// 32-bit pointers four granules short is 16368 bytes, three short 16372.
std::vector<Fresh> freshRows() {
    const uint32_t whole = kGeneralPayload;
    auto granulesShort = [whole](uint32_t granules) { return whole - granules * kGrain; };
    return {
        {0, 0, 2, 1, kGeneralPoolSize},
        {1, rounded(1), 2, 1, kGeneralPoolSize},
        {granulesShort(4), granulesShort(4), 2, 1, kGeneralPoolSize},   // split, four granules left free
        // Less left over: taken whole, and the size query gives the whole payload.
        {granulesShort(3), whole, 1, 0, kGeneralPoolSize},
        {granulesShort(2), whole, 1, 0, kGeneralPoolSize},
        {granulesShort(1), whole, 1, 0, kGeneralPoolSize},   // natively the rest would be a header alone
        {whole, whole, 1, 0, kGeneralPoolSize},   // the largest request of a general pool
        {whole + 1, rounded(whole + 1), 1, 0, dedicatedPool(whole + 1)},   // dedicated, never split
        {whole + 4, rounded(whole + 4), 1, 0, dedicatedPool(whole + 4)},
        {100001, rounded(100001), 1, 0, dedicatedPool(100001)},
    };
}

TEST_F(Pool, FreshPoolForOneRequest) {
    for (const Kind &kind : kKinds) {
        for (const Fresh &row : freshRows()) {
            SCOPED_TRACE(::testing::Message() << "shareable " << kind.shareable << ", request "
                                              << row.request);
            void *p = kind.alloc(row.request);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xEE, row.size);
            EXPECT_EQ(kind.size(p), row.size);
            EXPECT_EQ(poolOf(p, kind.shareable), (PoolState{row.blocks, row.freeBlocks, row.poolSize}));
            EXPECT_EQ(LuFault_Live("global"), global_ + 1);
            if (row.freeBlocks) {
                // What is left of the pool is one free block right behind this one.
                void *rest = kind.alloc(kGeneralPoolSize - kPoolHeader - (row.size + kBlockHeader) -
                                        kBlockHeader);
                EXPECT_EQ(rest, static_cast<char *>(p) + row.size + kBlockHeader);
                EXPECT_EQ(poolOf(p, kind.shareable).freeBlocks, 0u);
                kind.release(rest);
            }
            kind.release(p);
            EXPECT_EQ(lu_test::pool::count(), 0u) << "released with its last block";
            EXPECT_EQ(LuFault_Live("global"), global_);
        }
    }
}

TEST_F(Pool, FreeMergesWithFreeNeighbours) {
    char *b[5];
    for (char *&p : b) p = static_cast<char *>(allocBufferPtr(100));
    // b0..b4 in use, then the rest of the pool free.
    EXPECT_EQ(poolOf(b[0]), (PoolState{6, 1, kGeneralPoolSize}));

    freeBufferPtr(b[1]);
    freeBufferPtr(b[3]);   // between two blocks in use: one more free block, no sizes change
    EXPECT_EQ(poolOf(b[0]), (PoolState{6, 3, kGeneralPoolSize}));
    EXPECT_EQ(getPtrSize(b[2]), rounded(100));
    EXPECT_EQ(getPtrSize(b[4]), rounded(100));

    freeBufferPtr(b[2]);   // both neighbours free: three blocks become one
    EXPECT_EQ(poolOf(b[0]), (PoolState{4, 2, kGeneralPoolSize}));

    // The merged block is the first fit for what it holds, taken whole.
    const uint32_t three = 3 * (rounded(100) + kBlockHeader) - kBlockHeader;
    char *merged = static_cast<char *>(allocBufferPtr(three));
    EXPECT_EQ(merged, b[1]);
    EXPECT_EQ(getPtrSize(merged), three);
    EXPECT_EQ(poolOf(b[0]), (PoolState{4, 1, kGeneralPoolSize}));
    freeBufferPtr(merged);

    // A smaller request splits the first hole rather than the big free rest.
    char *small = static_cast<char *>(allocBufferPtr(50));
    EXPECT_EQ(small, b[1]);
    EXPECT_EQ(poolOf(b[0]), (PoolState{5, 2, kGeneralPoolSize}));
    freeBufferPtr(small);

    freeBufferPtr(b[4]);   // merges with the hole before it and the rest after it
    EXPECT_EQ(poolOf(b[0]), (PoolState{2, 1, kGeneralPoolSize}));
    freeBufferPtr(b[0]);   // the pool's last block in use: the pool goes
    EXPECT_EQ(poolOf(b[0]), (PoolState{0, 0, 0}));
}

TEST_F(Pool, PoolsAreMadeWhenNeededAndGivenBackWhenEmpty) {
    void *whole = allocBufferPtr(16384);   // fills a general pool
    void *dedicated = allocBufferPtr(40000);
    void *small = allocBufferPtr(8);       // neither full pool can take it
    EXPECT_EQ(lu_test::pool::count(), 3u);
    EXPECT_EQ(LuFault_Live("global"), global_ + 3);
    EXPECT_EQ(poolOf(small), (PoolState{2, 1, kGeneralPoolSize}));

    freeBufferPtr(dedicated);
    EXPECT_EQ(lu_test::pool::count(), 2u);
    freeBufferPtr(whole);
    EXPECT_EQ(lu_test::pool::count(), 1u);
    void *again = allocBufferPtr(16);      // the only pool with room is the small one
    EXPECT_EQ(again, static_cast<char *>(small) + rounded(8) + kBlockHeader);
    freeBufferPtr(small);
    freeBufferPtr(again);
}

TEST_F(Pool, EachOwnerSearchesOnlyItsOwnPools) {
    void *own = allocBufferPtr(40);
    void *shared = allocSysBufferPtr(40);
    EXPECT_EQ(lu_test::pool::count(), 2u) << "private and shareable buffers never share a pool";
    EXPECT_EQ(getSysPtrSize(own), 0u);
    EXPECT_EQ(getPtrSize(shared), 0u);
    freeSysBufferPtr(own);
    freeBufferPtr(shared);
    EXPECT_EQ(getPtrSize(own), rounded(40));
    EXPECT_EQ(getSysPtrSize(shared), rounded(40));

    // Addresses no block begins at: not found, nothing freed.
    char local[16];
    for (const void *stranger : {static_cast<const void *>(local),
                                 static_cast<const void *>(static_cast<char *>(own) + 4),
                                 static_cast<const void *>(static_cast<char *>(own) - kBlockHeader)}) {
        EXPECT_EQ(getPtrSize(stranger), 0u);
        freeBufferPtr(const_cast<void *>(stranger));
    }
    EXPECT_EQ(poolOf(own), (PoolState{2, 1, kGeneralPoolSize}));
    freeBufferPtr(own);
    freeSysBufferPtr(shared);
}

TEST_F(Pool, SecondFreeOfABlockChangesNothing) {
    void *a = allocBufferPtr(100);
    void *b = allocBufferPtr(100);
    freeBufferPtr(a);
    const PoolState after = poolOf(b);
    freeBufferPtr(a);
    EXPECT_EQ(poolOf(b), after);
    EXPECT_EQ(lu_test::pool::count(), 1u);
    EXPECT_EQ(getPtrSize(b), rounded(100));
    freeBufferPtr(b);
}

// Every width refuses what 32-bit Windows could never give, even where a 64-bit process's
// global memory could meet it.
TEST_F(Pool, RequestsOfTheBufferLimitOrMoreAreRefusedBeforeAnyPlatformCall) {
    struct Row { uint32_t request; bool reachesPlatform; };
    const Row rows[] = {
        {0xFFFFFFFFu, false}, {0xFFFFFFFDu, false}, {0x80000000u, false},
        {kLayout.largestRequest + 1, false},   // 0x7FFE0000
        {kLayout.largestRequest, true},        // the largest buffer there is
    };
    for (const Kind &kind : kKinds) {
        for (const Row &row : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << row.request);
            lu_test::ScopedFault fault("GlobalAlloc", 1);
            EXPECT_EQ(kind.alloc(row.request), nullptr);
            EXPECT_EQ(LuFault_Calls(), row.reachesPlatform ? 1u : 0u);
        }
    }
}

TEST(PoolFreshProcess, TableMadeOnFirstUseAndGrownForASecondOwner) {
    // A process of its own, so that the table starts absent.
    EXPECT_EQ(lu_test::runHelper("memory_fresh", "pools"), 0);
}

TEST_F(Pool, RandomAllocateAndFreeKeepsEveryInvariant) {
    struct Held { unsigned char *p; uint32_t request; unsigned char mark; const Kind *kind; };
    std::vector<Held> held;
    uint32_t state = 12345;
    auto next = [&state] { state = state * 1103515245u + 12345u; return state >> 9; };
    auto release = [&](std::size_t i) {
        const Held h = held[i];
        for (uint32_t b = 0; b < h.request; ++b)
            ASSERT_EQ(h.p[b], h.mark) << "a buffer was overwritten";
        h.kind->release(h.p);
        held[i] = held.back();
        held.pop_back();
    };
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (held.size() < 80 && (held.empty() || next() % 8 < 5)) {
            const Kind &kind = kKinds[next() % 2];
            uint32_t roll = next() % 20;
            uint32_t request = roll == 0 ? 16300 + next() % 200     // around the pool size
                             : roll < 4 ? next() % 4000
                             : next() % 100;
            auto *p = static_cast<unsigned char *>(kind.alloc(request));
            ASSERT_NE(p, nullptr);
            uint32_t size = kind.size(p);
            ASSERT_GE(size, rounded(request));
            ASSERT_LE(size, rounded(request) + kSmallestSplit - kBlockHeader - kGrain);
            unsigned char mark = static_cast<unsigned char>(next());
            std::memset(p, mark, request);
            held.push_back({p, request, mark, &kind});
        } else {
            release(next() % held.size());
        }
        ASSERT_GE(lu_test::pool::count(), held.empty() ? 0u : 1u);
    }
    while (!held.empty()) release(held.size() - 1);
}

// The allocator as plainly written: each owner's ring walked in creation order, each
// pool's blocks from the first. Whatever the library does to search faster, it must
// hand out the same addresses, carve the same blocks and give back the same pools.
class RingModel {
public:
    struct Block { uint32_t size; bool inUse; };
    struct ModelPool { char *base; uint32_t poolSize; std::vector<Block> blocks; };

    // Where the next request of this owner goes: an existing pool and block offset, or
    // a new pool (pool index == ring size), whose first block it takes.
    void *allocate(uint32_t shareable, uint32_t request, void *actual) {
        std::vector<ModelPool> &ring = rings_[shareable];
        const uint32_t need = rounded(request);
        if (request <= 16384) {
            for (ModelPool &pool : ring) {
                uint32_t offset = kPoolHeader;
                for (size_t i = 0; i < pool.blocks.size(); offset += pool.blocks[i].size, ++i) {
                    Block &block = pool.blocks[i];
                    if (block.inUse || block.size < kBlockHeader + need) continue;
                    take(pool, i, need);
                    return pool.base + offset + kBlockHeader;
                }
            }
        }
        const uint32_t payload = request > 16384 ? need : 16384;
        ring.push_back({static_cast<char *>(actual) - kPoolHeader - kBlockHeader,
                        kPoolHeader + payload + kBlockHeader, {{kBlockHeader + payload, false}}});
        take(ring.back(), 0, need);
        return actual;
    }

    // The pool left holding the freed block (null when it was given back or none held it).
    const ModelPool *release(uint32_t shareable, void *payload) {
        std::vector<ModelPool> &ring = rings_[shareable];
        for (size_t p = 0; p < ring.size(); ++p) {
            ModelPool &pool = ring[p];
            char *at = pool.base + kPoolHeader;
            for (size_t i = 0; i < pool.blocks.size(); at += pool.blocks[i].size, ++i) {
                if (at + kBlockHeader != payload) continue;
                pool.blocks[i].inUse = false;
                if (i + 1 < pool.blocks.size() && !pool.blocks[i + 1].inUse) {
                    pool.blocks[i].size += pool.blocks[i + 1].size;
                    pool.blocks.erase(pool.blocks.begin() + i + 1);
                }
                if (i > 0 && !pool.blocks[i - 1].inUse) {
                    pool.blocks[i - 1].size += pool.blocks[i].size;
                    pool.blocks.erase(pool.blocks.begin() + i);
                }
                if (pool.blocks.size() == 1 && !pool.blocks[0].inUse) {
                    ring.erase(ring.begin() + p);
                    return nullptr;
                }
                return &pool;
            }
        }
        return nullptr;
    }

    const ModelPool *poolHolding(uint32_t shareable, const void *payload) const {
        for (const ModelPool &pool : rings_[shareable])
            if (payload > pool.base && payload < pool.base + pool.poolSize) return &pool;
        return nullptr;
    }

    uint32_t sizeOf(uint32_t shareable, const void *payload) const {
        const ModelPool *pool = poolHolding(shareable, payload);
        const char *at = pool->base + kPoolHeader;
        for (const Block &block : pool->blocks) {
            if (at + kBlockHeader == payload) return block.size - kBlockHeader;
            at += block.size;
        }
        return 0;
    }

    static PoolState stateOf(const ModelPool &pool) {
        PoolState s{static_cast<uint32_t>(pool.blocks.size()), 0, pool.poolSize};
        for (const Block &block : pool.blocks) s.freeBlocks += block.inUse ? 0 : 1;
        return s;
    }

    uint32_t pools() const { return static_cast<uint32_t>(rings_[0].size() + rings_[1].size()); }

private:
    static void take(ModelPool &pool, size_t i, uint32_t need) {
        Block &block = pool.blocks[i];
        if (block.size - need >= kSmallestSplit) {
            const uint32_t rest = block.size - (kBlockHeader + need);
            block = {kBlockHeader + need, true};
            pool.blocks.insert(pool.blocks.begin() + i + 1, Block{rest, false});
        } else {
            block.inUse = true;
        }
    }

    std::vector<ModelPool> rings_[2];
};

TEST_F(Pool, RandomRunHandsOutWhatTheRingWalkWould) {
    struct Held { void *p; const Kind *kind; };
    std::vector<Held> held;
    RingModel model;
    uint32_t state = 4242;
    auto next = [&state] { state = state * 1103515245u + 12345u; return state >> 9; };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        if (held.size() < 150 && (held.empty() || next() % 8 < 5)) {
            const Kind &kind = kKinds[next() % 2];
            const uint32_t roll = next() % 40;
            const uint32_t request = roll == 0 ? 16385 + next() % 3000       // dedicated
                                   : roll < 3 ? 16300 + next() % 85          // near a whole pool
                                   : roll < 10 ? next() % 6000
                                   : next() % 120;
            void *p = kind.alloc(request);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p, model.allocate(kind.shareable, request, p)) << "request " << request;
            ASSERT_EQ(kind.size(p), model.sizeOf(kind.shareable, p));
            ASSERT_EQ(poolOf(p, kind.shareable), RingModel::stateOf(*model.poolHolding(kind.shareable, p)));
            held.push_back({p, &kind});
        } else {
            const size_t i = next() % held.size();
            const Held h = held[i];
            held[i] = held.back();
            held.pop_back();
            h.kind->release(h.p);
            if (const RingModel::ModelPool *pool = model.release(h.kind->shareable, h.p)) {
                // Any block of that pool still in use shows the pool's counts.
                for (const Held &other : held) {
                    if (other.kind != h.kind || model.poolHolding(other.kind->shareable, other.p) != pool)
                        continue;
                    ASSERT_EQ(poolOf(other.p, other.kind->shareable), RingModel::stateOf(*pool));
                    break;
                }
            }
        }
        ASSERT_EQ(lu_test::pool::count(), model.pools());
    }
    for (const Held &h : held) h.kind->release(h.p);
}

} // namespace
