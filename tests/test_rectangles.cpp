// Rectangle helpers: measure, test, order, allocate, and the 16-bit form in both orders;
// null and extreme rectangles.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// The memory family's first use sets up state it keeps for the process (a heap, or a
// pool table on Win32s); snapshots of what the library holds are taken after it.
lu_test::Live liveAfterFirstUse() {
    // The buffer is freed before the counts are read, so the snapshot holds the family's lasting
    // state but not this buffer.
    freeBuffer(allocBufferHandle(16));
    return lu_test::live();
}

// Compares corner by corner without ordering them, so {10, 8, 4, 2} and {4, 2, 10, 8} count as
// different. The normalize test depends on that.
bool sameRect(const LuRect &a, const LuRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Compares by position, not by edge, so the caller lists the words in the order of the form under
// test: {1, 2, 3, 4} in top-left-bottom-right order is 2, 1, 4, 3.
bool sameWords(const LuShortRect &s, int16_t w0, int16_t w1, int16_t w2, int16_t w3) {
    return s.word[0] == w0 && s.word[1] == w1 && s.word[2] == w2 && s.word[3] == w3;
}

// Width and height are distances and do not depend on which corner comes first: {10, 7, 4, 2}
// gives |4 - 10| = 6 and |2 - 7| = 5. A rectangle is empty as soon as one of the two is 0.
TEST(Rectangles, WidthHeightAndEmptiness) {
    const struct {
        LuRect rect;
        int32_t width, height;
        int16_t empty;
    } cases[] = {
        {{10, 7, 4, 2}, 6, 5, 0},
        {{4, 2, 10, 7}, 6, 5, 0},
        {{-5, -3, 5, 3}, 10, 6, 0},
        {{3, 0, 3, 100}, 0, 100, 1},   // width 0, any height
        {{0, 9, 100, 9}, 100, 0, 1},   // height 0, any width
        {{8, 8, 8, 8}, 0, 0, 1},
        {{-1000000, 0, 1000000, 1}, 2000000, 1, 0},
    };
    for (const auto &c : cases) {
        // The copy lets the last check show that none of the three calls changes the rectangle it
        // measures.
        const LuRect before = c.rect;
        EXPECT_EQ(LuRect_GetWidth(&c.rect), c.width);
        EXPECT_EQ(LuRect_GetHeight(&c.rect), c.height);
        EXPECT_EQ(LuRect_IsEmpty(&c.rect), c.empty);
        EXPECT_TRUE(sameRect(c.rect, before));
    }
}

// The table pins the chain itself, not a test for four zeros. For {5, 7, 3, 9}, right == left is
// 0, 0 == top is 0, and 0 != 9 gives 1, while the all-zero rectangle gives 0.
TEST(Rectangles, IsNullChainsItsEqualityTests) {
    // a = (right == left); b = (a == top); result = (b != bottom).
    const struct {
        LuRect rect;
        int32_t result;
    } cases[] = {
        {{0, 0, 0, 0}, 0},  // a 1, b 0, bottom 0
        {{0, 1, 0, 0}, 1},  // a 1, b 1, bottom 0
        {{0, 1, 0, 1}, 0},  // a 1, b 1, bottom 1
        {{5, 0, 3, 0}, 1},  // a 0, b 1, bottom 0
        {{5, 0, 3, 1}, 0},  // a 0, b 1, bottom 1
        {{5, 7, 3, 0}, 0},  // a 0, b 0, bottom 0
        {{5, 7, 3, 9}, 1},  // a 0, b 0, bottom 9
        {{2, 1, 2, 1}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LuRect_IsNull(&c.rect), c.result)
            << c.rect.left << ',' << c.rect.top << ',' << c.rect.right << ',' << c.rect.bottom;
}

// The axes are ordered independently: {10, 2, 4, 8} swaps only left and right. The last case needs
// a signed comparison, since -1 taken as unsigned would already be greater than 1 and stay on the
// right.
TEST(Rectangles, NormalizeOrdersEachAxis) {
    const struct {
        LuRect in, out;
    } cases[] = {
        {{10, 8, 4, 2}, {4, 2, 10, 8}},
        {{4, 2, 10, 8}, {4, 2, 10, 8}},
        {{10, 2, 4, 8}, {4, 2, 10, 8}},
        {{4, 8, 10, 2}, {4, 2, 10, 8}},
        {{1, -1, -1, -2}, {-1, -2, 1, -1}},
    };
    for (const auto &c : cases) {
        // Normalizing works in place, so each run gets a copy of the constant table entry.
        LuRect rect = c.in;
        LuRect_Normalize(&rect);
        EXPECT_TRUE(sameRect(rect, c.out));
    }
}

// The corners are stored as given: bottom -4 stays above top 2, and 300000 shows that more than 16
// bits are kept. The size of 16 is four 32-bit coordinates.
TEST(Rectangles, AllocHoldsTheRectangleInAFreeableBuffer) {
    // Must come before the allocation under test, or the family's first-use state would look like
    // a leak in the final comparison.
    const lu_test::Live before = liveAfterFirstUse();
    const LuHandle handle = LuRect_Alloc(-1, 2, 300000, -4);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(getBufferSize(handle), 16u);
    const auto *rect = static_cast<const LuRect *>(lockBuffer(handle));
    ASSERT_NE(rect, nullptr);
    EXPECT_TRUE(sameRect(*rect, LuRect{-1, 2, 300000, -4}));
    unlockBuffer(handle);
    freeBuffer(handle);
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// Each run of the sweep makes the allocation with a failure injected into one of the listed
// platform calls, then compares what the library holds with the snapshot.
TEST(Rectangles, AllocFailureLeavesNothing) {
    const lu_test::Live before = liveAfterFirstUse();
    const uint32_t injected = lu_test::sweepFaults(
        "HeapAlloc,HeapCreate,GlobalAlloc,GlobalLock",
        [] {
            const LuHandle handle = LuRect_Alloc(1, 2, 3, 4);
            // A run in which no failure struck may succeed, so handle 0 is required only when one
            // was injected.
            if (LuFault_Injected() != 0) {
                EXPECT_EQ(handle, 0u);
            }
            // A handle from a successful run is given back here, since the check after the run
            // expects the counts of the start.
            if (handle != 0) freeBuffer(handle);
        },
        [&](uint32_t nth, bool) { EXPECT_EQ(lu_test::live(), before) << "failure " << nth; });
    // Without at least one injected failure the sweep would pass without having tested anything.
    EXPECT_GE(injected, 1u);
}

TEST(Rectangles, ExportInEitherOrder) {
    const LuRect rect{1, 2, 3, 4};
    LuShortRect words{};
    EXPECT_EQ(LuRect_Export(&rect, &words, LU_RECT_ORDER_TLBR), 0);
    EXPECT_TRUE(sameWords(words, 2, 1, 4, 3));
    // Values other than the top-left-bottom-right flag fall back to left-top-right-bottom,
    // negative ones included.
    for (int16_t order : {int16_t{0}, int16_t{2}, int16_t{-1}}) {
        // Cleared so that a call which writes nothing cannot pass on the words of the previous
        // round.
        words = {};
        EXPECT_EQ(LuRect_Export(&rect, &words, order), 0);
        EXPECT_TRUE(sameWords(words, 1, 2, 3, 4)) << order;
    }
}

// Result 1 reports a coordinate outside -32768 to 32767, but the words are still written from the
// low 16 bits: 32768 is 0x8000 and reads back as -32768, -32769 ends in 0x7FFF and gives 32767,
// and 65537 gives 1.
TEST(Rectangles, ExportOutOfRangeStillWritesTheLowHalves) {
    const struct {
        LuRect rect;
        int16_t result;
        int16_t w0, w1, w2, w3;  // left-top-right-bottom order
    } cases[] = {
        {{-32768, -32768, 32767, 32767}, 0, -32768, -32768, 32767, 32767},
        {{0, 0, 32768, 0}, 1, 0, 0, -32768, 0},
        {{-32769, 0, 0, 0}, 1, 32767, 0, 0, 0},
        {{0, 65537, 0, 0}, 1, 0, 1, 0, 0},
        {{0, 0, 0, -65536}, 1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // The nines make an expected 0 proof of a written word rather than of one left alone.
        LuShortRect words{{9, 9, 9, 9}};
        EXPECT_EQ(LuRect_Export(&c.rect, &words, LU_RECT_ORDER_LTRB), c.result);
        EXPECT_TRUE(sameWords(words, c.w0, c.w1, c.w2, c.w3));
    }
}

TEST(Rectangles, ImportWidensWithSign) {
    LuRect rect{};
    const LuShortRect tlbr{{2, 1, 4, 3}};
    LuRect_Import(&rect, &tlbr, LU_RECT_ORDER_TLBR);
    EXPECT_TRUE(sameRect(rect, LuRect{1, 2, 3, 4}));
    // The cast is needed because 0x8000 is 32768 as an int, which braces refuse to narrow. As a
    // word it is -32768, and the import must keep that sign.
    const LuShortRect ltrb{{-1, static_cast<int16_t>(0x8000), 32767, 0}};
    LuRect_Import(&rect, &ltrb, LU_RECT_ORDER_LTRB);
    EXPECT_TRUE(sameRect(rect, LuRect{-1, -32768, 32767, 0}));
}

TEST(Rectangles, OrderFlagIsReadFromItsLowHalfOnly) {
    // The flag is 16-bit: a caller may leave anything in the upper half of its slot.
    using ExportAny = int16_t(LU_API *)(const LuRect *, LuShortRect *, uint32_t);
    using ImportAny = void(LU_API *)(LuRect *, const LuShortRect *, uint32_t);
    // These pointer types take a 32-bit order, so the upper half reaches the function. A plain
    // call would cut the argument to 16 bits first.
    const auto exportAny = reinterpret_cast<ExportAny>(reinterpret_cast<void *>(&LuRect_Export));
    const auto importAny = reinterpret_cast<ImportAny>(reinterpret_cast<void *>(&LuRect_Import));
    const LuRect rect{1, 2, 3, 4};
    LuShortRect words{};
    EXPECT_EQ(exportAny(&rect, &words, 0xABCD0001u), 0);
    EXPECT_TRUE(sameWords(words, 2, 1, 4, 3));
    // The low half is 0 here, so the order is left-top-right-bottom although the whole 32-bit
    // value is not 0.
    EXPECT_EQ(exportAny(&rect, &words, 0x00010000u), 0);
    EXPECT_TRUE(sameWords(words, 1, 2, 3, 4));
    const LuShortRect tlbr{{2, 1, 4, 3}};
    LuRect back{};
    importAny(&back, &tlbr, 0xFFFF0001u);
    EXPECT_TRUE(sameRect(back, rect));
    importAny(&back, &tlbr, 0x00010000u);
    EXPECT_TRUE(sameRect(back, LuRect{2, 1, 4, 3}));
}

TEST(Rectangles, RoundTripsInBothDirectionsAndBothOrders) {
    std::mt19937 random(7u);
    // The range is exactly that of a 16-bit word, so each export must return 0 and the trip back
    // loses nothing. The fixed seed lets a failure be repeated.
    std::uniform_int_distribution<int32_t> coordinate(-32768, 32767);
    for (int16_t order : {int16_t{LU_RECT_ORDER_LTRB}, int16_t{LU_RECT_ORDER_TLBR}}) {
        for (int i = 0; i < 200; ++i) {
            const LuRect rect{coordinate(random), coordinate(random), coordinate(random), coordinate(random)};
            LuShortRect words{};
            ASSERT_EQ(LuRect_Export(&rect, &words, order), 0);
            LuRect back{};
            LuRect_Import(&back, &words, order);
            ASSERT_TRUE(sameRect(back, rect)) << "export then import, order " << order;

            const LuShortRect source{{static_cast<int16_t>(coordinate(random)), static_cast<int16_t>(coordinate(random)),
                                      static_cast<int16_t>(coordinate(random)), static_cast<int16_t>(coordinate(random))}};
            LuRect imported{};
            LuRect_Import(&imported, &source, order);
            LuShortRect again{};
            ASSERT_EQ(LuRect_Export(&imported, &again, order), 0);
            ASSERT_TRUE(sameWords(again, source.word[0], source.word[1], source.word[2], source.word[3]))
                << "import then export, order " << order;
        }
    }
}

TEST(BadInput, Rectangles) {
    liveAfterFirstUse();
    const LuShortRect shortUntouched{{1, 2, 3, 4}};
    const LuRect untouched{5, 6, 7, 8};
    // The null rows compare these records with the constants above. The extreme export rows write
    // into shortRect, so they are listed after the rows that require it unchanged.
    LuShortRect *shortRect = bad::guardedRecord(shortUntouched);
    LuRect *rect = bad::guardedRecord(untouched);
    const char *exportRect = ENTRY_POINT(LuRect_Export);
    const char *importRect = ENTRY_POINT(LuRect_Import);
    const char *width = ENTRY_POINT(LuRect_GetWidth);
    const char *height = ENTRY_POINT(LuRect_GetHeight);
    std::vector<bad::Row> rows = {
        {width, "null", [] { return LuRect_GetWidth(nullptr); }, bad::is(0)},
        {height, "null", [] { return LuRect_GetHeight(nullptr); }, bad::is(0)},
        {ENTRY_POINT(LuRect_IsEmpty), "null", [] { return LuRect_IsEmpty(nullptr); }, bad::is(0)},
        {ENTRY_POINT(LuRect_IsNull), "null", [] { return LuRect_IsNull(nullptr); }, bad::is(0)},
        {ENTRY_POINT(LuRect_Normalize), "null", [] { LuRect_Normalize(nullptr); }, bad::anything()},
        {exportRect, "null rectangle", [=] { return LuRect_Export(nullptr, shortRect, 0); }, bad::is(1),
         [=] { EXPECT_TRUE(bad::sameBytes(*shortRect, shortUntouched)); }},
        {exportRect, "null 16-bit rectangle", [=] { return LuRect_Export(rect, nullptr, 0); }, bad::is(1)},
        {importRect, "null rectangle", [=] { LuRect_Import(nullptr, shortRect, 0); }, bad::anything(),
         [=] { EXPECT_TRUE(bad::sameBytes(*shortRect, shortUntouched)); }},
        {importRect, "null 16-bit rectangle", [=] { LuRect_Import(rect, nullptr, 0); }, bad::anything(),
         [=] { EXPECT_TRUE(bad::sameBytes(*rect, untouched)); }},
    };
    // Extreme corners and orders: measured modulo 2^32, exported by their low words.
    LuRect *extreme = bad::guardedRecord(LuRect{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN});
    // None of these orders selects top-left-bottom-right, so word 0 is the left edge, and the low
    // word of INT32_MIN is 0. The result is 1 because the corners do not fit in 16 bits.
    for (int16_t order : {int16_t{-1}, int16_t{2}, int16_t{0x7FFF}})
        rows.push_back({exportRect, "extreme corners, order " + std::to_string(order),
                        [=] { return LuRect_Export(extreme, shortRect, order); }, bad::is(1),
                        [=] { EXPECT_EQ(shortRect->word[0], static_cast<int16_t>(INT32_MIN & 0xFFFF)); }});
    // INT32_MAX - INT32_MIN is 0xFFFFFFFF modulo 2^32, which is -1 as a signed number, and its
    // distance is 1. For the height, bottom minus top wraps directly to 1.
    rows.push_back({width, "extreme corners", [=] { return LuRect_GetWidth(extreme); }, bad::is(1)});
    rows.push_back({height, "extreme corners", [=] { return LuRect_GetHeight(extreme); }, bad::is(1)});
    rows.push_back({ENTRY_POINT(LuRect_Alloc), "extreme corners", [] {
                        // The handle is freed before it is returned, and the row only compares its
                        // number with 0.
                        const LuHandle handle = LuRect_Alloc(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);
                        freeBuffer(handle);
                        return handle;
                    }, bad::isNot(0)});
    bad::run(rows);
}

} // namespace
