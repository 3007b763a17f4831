// Every way the library computes CRC-32 (byte by byte, slicing by 8, carry-less
// multiplication on 128-bit, 256-bit and 512-bit lanes) gives zlib's value for random
// data of many lengths, alignments and start values, and never reads outside the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <zlib.h>

#include "lu_test.h"

namespace {

struct Variant {
    int32_t code;
    const char *name;
};
const Variant kVariants[] = {{1, "bytewise"}, {2, "slicing8"}, {3, "clmul"}, {4, "clmul256"}, {5, "clmul512"}};

// zlib complements on entry and exit; the library does neither.
uint32_t zlibRunning(uint32_t running, const unsigned char *data, size_t length) {
    return ~static_cast<uint32_t>(crc32(~running, data, static_cast<uInt>(length)));
}

class Crc32Variants : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        if (!LuTest_Crc32Variant(GetParam().code))
            GTEST_SKIP() << GetParam().name << " is not available on this processor";
    }
    void TearDown() override { LuTest_Crc32Variant(0); }
};

TEST_P(Crc32Variants, MatchesZlibOverLengthsAlignmentsAndStartValues) {
    std::mt19937 random(0x5EED0000u + static_cast<unsigned>(GetParam().code));
    std::vector<unsigned char> pool((1u << 20) + 4096);
    for (auto &byte : pool) byte = static_cast<unsigned char>(random());

    // Every length up to 600 meets each way's thresholds and every remainder of its
    // steps, with and without whole steps before it.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {767u, 768u, 769u, 1023u, 4095u, 4096u, 4097u, 4099u, 65535u, 65536u, 1u << 20})
        lengths.push_back(n);
    for (int i = 0; i < 40; ++i) lengths.push_back(random() % 70000);

    for (size_t length : lengths) {
        for (size_t offset : {0u, 1u, 3u, 7u, 8u, 13u, 15u}) {
            const unsigned char *data = pool.data() + offset;
            for (uint32_t start : {0xFFFFFFFFu, 0u, static_cast<uint32_t>(random())}) {
                ASSERT_EQ(Lu_Crc32(start, static_cast<int32_t>(length), data),
                          zlibRunning(start, data, length))
                    << "length " << length << " offset " << offset << " start " << start;
            }
        }
    }
}

TEST_P(Crc32Variants, PiecesGiveTheValueOfTheWhole) {
    std::mt19937 random(77u);
    std::vector<unsigned char> data(200000);
    for (auto &byte : data) byte = static_cast<unsigned char>(random());
    const uint32_t whole = zlibRunning(0xFFFFFFFFu, data.data(), data.size());

    for (int round = 0; round < 20; ++round) {
        uint32_t running = 0xFFFFFFFFu;
        size_t done = 0;
        while (done < data.size()) {
            // Pieces from empty to a few folding steps, at every alignment.
            size_t piece = std::min<size_t>(random() % 700, data.size() - done);
            running = Lu_Crc32(running, static_cast<int32_t>(piece), data.data() + done);
            done += piece;
        }
        ASSERT_EQ(running, whole) << "round " << round;
    }
}

TEST_P(Crc32Variants, ReadsNothingOutsideTheRange) {
    // Pages the process may not touch on either side: the range ends where the last
    // begins, or starts where the first ends.
    const size_t page = 4096;
    auto *base = static_cast<unsigned char *>(
        VirtualAlloc(nullptr, 4 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base, page, PAGE_NOACCESS, &old));
    ASSERT_TRUE(VirtualProtect(base + 3 * page, page, PAGE_NOACCESS, &old));
    unsigned char *const first = base + page, *const end = base + 3 * page;
    std::mt19937 random(9u);
    for (unsigned char *p = first; p < end; ++p) *p = static_cast<unsigned char>(random());

    for (size_t length = 1; length <= 2 * page; length += (length < 600 ? 1 : 97)) {
        for (const unsigned char *data : {end - length, first}) {
            EXPECT_EQ(Lu_Crc32(0xFFFFFFFFu, static_cast<int32_t>(length), data),
                      zlibRunning(0xFFFFFFFFu, data, length))
                << "length " << length << (data == first ? " from the first page" : " to the last page");
        }
    }
    VirtualFree(base, 0, MEM_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(, Crc32Variants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                             return std::string(info.param.name);
                         });

TEST(Crc32Automatic, ChoosesAVariantThatMatchesZlib) {
    ASSERT_EQ(LuTest_Crc32Variant(0), 1);
    // A way the library does not know is refused and changes nothing.
    EXPECT_EQ(LuTest_Crc32Variant(6), 0);
    std::vector<unsigned char> data(100000);
    std::mt19937 random(3u);
    for (auto &byte : data) byte = static_cast<unsigned char>(random());
    EXPECT_EQ(Lu_Crc32(0xFFFFFFFFu, static_cast<int32_t>(data.size()), data.data()),
              zlibRunning(0xFFFFFFFFu, data.data(), data.size()));
}

} // namespace
