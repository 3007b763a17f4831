// The pooled allocator's index of pools: when more pools exist at once than it holds,
// the allocator goes on through the rings alone, with the same buffers and pools.
// One process: once the index has overflowed it stays unused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lu_test.h"

namespace {

struct Held {
    unsigned char *p;
    uint32_t request;
    unsigned char mark;
};

void fill(Held &h) { std::memset(h.p, h.mark, h.request); }

void releaseChecked(const Held &h) {
    for (uint32_t b = 0; b < h.request; ++b)
        ASSERT_EQ(h.p[b], h.mark) << "a buffer was overwritten";
    freeBufferPtr(h.p);
}

TEST(PoolIndex, OverflowHandsTheWalksBackToTheRings) {
    if (!LuTest_ForcePooledPath())
        GTEST_SKIP() << "this process asked for memory before it could be put on pools";
    freeBufferPtr(allocBufferPtr(1));   // the table, which stays
    const uint32_t poolsBefore = lu_test::pool::count();
    const long globalBefore = LuFault_Live("global");

    // Past the index: one dedicated pool per buffer, more of them than the index holds.
    constexpr uint32_t kDedicated = 2100;
    constexpr uint32_t kRequest = 16385;
    std::vector<Held> big;
    for (uint32_t i = 0; i < kDedicated; ++i) {
        auto *p = static_cast<unsigned char *>(allocBufferPtr(kRequest));
        ASSERT_NE(p, nullptr) << "buffer " << i;
        big.push_back({p, kRequest, static_cast<unsigned char>(i)});
        fill(big.back());
    }
    EXPECT_EQ(lu_test::pool::count(), poolsBefore + kDedicated);
    EXPECT_EQ(getPtrSize(big.front().p), lu_test::pool::rounded(kRequest));
    EXPECT_EQ(getPtrSize(big.back().p), lu_test::pool::rounded(kRequest));

    // Small buffers share general pools found through the rings.
    std::vector<Held> small;
    uint32_t state = 777;
    auto next = [&state] { state = state * 1103515245u + 12345u; return state >> 9; };
    for (int step = 0; step < 2000; ++step) {
        if (small.size() < 200 && (small.empty() || next() % 8 < 5)) {
            const uint32_t request = next() % 4000;
            auto *p = static_cast<unsigned char *>(allocBufferPtr(request));
            ASSERT_NE(p, nullptr);
            ASSERT_GE(getPtrSize(p), lu_test::pool::rounded(request));
            small.push_back({p, request, static_cast<unsigned char>(next())});
            fill(small.back());
        } else {
            const size_t i = next() % small.size();
            releaseChecked(small[i]);
            small[i] = small.back();
            small.pop_back();
        }
    }
    int notABuffer = 0;
    EXPECT_EQ(getPtrSize(&notABuffer), 0u) << "an address of no pool has no size";
    ASSERT_GT(lu_test::pool::count(), poolsBefore + kDedicated);

    for (const Held &h : small) releaseChecked(h);
    for (const Held &h : big) releaseChecked(h);
    EXPECT_EQ(lu_test::pool::count(), poolsBefore);
    EXPECT_EQ(LuFault_Live("global"), globalBefore);
}

} // namespace
