// CRC-32, byte swaps, number text, memory operations and pointer checks, and bad input
// at each of them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <zlib.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// The byte goes in with no complement before or after, so the result carries no 0xFFFFFFFF mixed
// into it and can be compared with the table directly.
uint32_t crcOfByte(unsigned char byte) { return Lu_Crc32(0, 1, &byte); }

// ---------------------------------------------------------------- CRC-32

TEST(Crc32, TableEntriesAreTheReflectedPolynomialTable) {
    // From a running value of 0, one byte n yields table entry n.
    EXPECT_EQ(crcOfByte(0), 0x00000000u);
    EXPECT_EQ(crcOfByte(1), 0x77073096u);
    EXPECT_EQ(crcOfByte(2), 0xEE0E612Cu);
    // The table is linear under XOR, so entry 3 follows from the two above it: 0x77073096 ^
    // 0xEE0E612C = 0x990951BA.
    EXPECT_EQ(crcOfByte(3), 0x990951BAu);
    // The highest byte value catches an index built from a signed char, where 0xFF would turn into
    // -1 instead of 255.
    EXPECT_EQ(crcOfByte(255), 0x2D02EF8Du);
}

// CRC-32 is defined with an initial value of 0xFFFFFFFF and a final complement. Lu_Crc32 does
// neither by itself: the caller passes the start value and inverts the result, so the raw value
// here is ~0xCBF43926 = 0x340BC6D9.
TEST(Crc32, CheckValueWithoutComplement) {
    const char digits[] = "123456789";
    // The array holds ten bytes with its terminator; the count of 9 keeps the NUL out of the
    // checksum.
    const uint32_t running = Lu_Crc32(0xFFFFFFFFu, 9, digits);
    EXPECT_EQ(~running, 0xCBF43926u);
    EXPECT_EQ(running, ~0xCBF43926u);
}

// A returned value can be handed straight back as the next start value, because no final
// complement has been applied to it. A complement on return without a matching one on entry would
// break this chaining.
TEST(Crc32, PiecesGiveTheSameValueAsTheWhole) {
    const unsigned char bytes[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const uint32_t whole = Lu_Crc32(0xFFFFFFFFu, 10, bytes);
    EXPECT_EQ(Lu_Crc32(Lu_Crc32(0xFFFFFFFFu, 3, bytes), 7, bytes + 3), whole);
}

// The generator has a fixed seed, and the standard fixes the sequence of mt19937, so each run uses
// the same lengths, bytes and splits and a failure can be repeated.
TEST(Crc32, MatchesZlibForRandomBuffersAndSplits) {
    std::mt19937 random(20240611u);
    std::vector<size_t> lengths;
    // Every length from 0 to 64 covers each short tail that a loop working in larger units would
    // have to finish.
    for (size_t n = 0; n <= 64; ++n) lengths.push_back(n);
    // These lengths sit at and around 256 and 4096, and 65537 does not fit 16 bits: a count cut to
    // 16 bits would become 1.
    for (size_t n : {255u, 256u, 257u, 1000u, 4095u, 4096u, 65537u}) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(random() % 20000);

    for (size_t length : lengths) {
        std::vector<unsigned char> buffer(length);
        for (auto &byte : buffer) byte = static_cast<unsigned char>(random());
        // zlib complements on entry and on exit, so its start value 0 matches 0xFFFFFFFF here. For
        // length 0 data() may be null; zlib then answers its initial value 0, which equals
        // ~0xFFFFFFFF.
        const uLong expected = crc32(0, buffer.data(), static_cast<uInt>(length));

        const uint32_t whole = Lu_Crc32(0xFFFFFFFFu, static_cast<int32_t>(length), buffer.data());
        ASSERT_EQ(~whole, expected) << "length " << length;

        // The same range fed in random consecutive pieces, some of them empty.
        uint32_t running = 0xFFFFFFFFu;
        // Throughout the loop, running is the uncomplemented checksum of the first done bytes.
        size_t done = 0;
        while (done < length) {
            // The piece lies between 0 and all that is left, both included. With one byte left it
            // is 0 or 1, so an empty piece merely costs another turn, and done can never pass
            // length.
            size_t piece = random() % (length - done + 1);
            running = Lu_Crc32(running, static_cast<int32_t>(piece), buffer.data() + done);
            done += piece;
        }
        ASSERT_EQ(~running, expected) << "length " << length << " in pieces";
    }
}

// ---------------------------------------------------------------- byte order

TEST(ByteOrder, SwapsItemsInPlaceAndOnlyTheCountGiven) {
    // Offset 1: the items need no alignment; the byte after the last item stays.
    unsigned char bytes[10] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE};
    // The count is in items, not bytes: 2 items of four bytes turn 1 2 3 4 | 5 6 7 8 into 4 3 2 1
    // | 8 7 6 5.
    Lu_swab32(bytes + 1, 2);
    const unsigned char swapped32[10] = {0xEE, 4, 3, 2, 1, 8, 7, 6, 5, 0xEE};
    // All ten bytes are compared, so a swap that starts one byte early would show in the leading
    // 0xEE as well.
    EXPECT_EQ(0, std::memcmp(bytes, swapped32, sizeof bytes));

    unsigned char words[6] = {0xEE, 1, 2, 3, 4, 0xEE};
    // Two items are four bytes here: 1 2 | 3 4 becomes 2 1 | 4 3.
    Lu_swab16(words + 1, 2);
    const unsigned char swapped16[6] = {0xEE, 2, 1, 4, 3, 0xEE};
    EXPECT_EQ(0, std::memcmp(words, swapped16, sizeof words));
}

TEST(ByteOrder, TwiceRestores) {
    unsigned char original[16];
    // The sixteen values are all different (3, 20, 37 and so on; the last, 258, is cut to 2), so
    // no item reads the same in both byte orders and a swap must change it.
    for (int i = 0; i < 16; ++i) original[i] = static_cast<unsigned char>(i * 17 + 3);
    unsigned char bytes[16];
    std::memcpy(bytes, original, 16);

    Lu_swab32(bytes, 4);
    // Without this check a function that does nothing would pass the test.
    EXPECT_NE(0, std::memcmp(bytes, original, 16));
    Lu_swab32(bytes, 4);
    EXPECT_EQ(0, std::memcmp(bytes, original, 16));
    // Eight 16-bit items cover the same sixteen bytes as the four 32-bit ones above.
    Lu_swab16(bytes, 8);
    Lu_swab16(bytes, 8);
    EXPECT_EQ(0, std::memcmp(bytes, original, 16));
}

// ---------------------------------------------------------------- number text

TEST(NumberText, ItoaWritesSignedDecimal) {
    // Zero needs a digit although nothing is left to divide, 10 and -10 are where a second digit
    // appears, and INT32_MIN has a magnitude, 2147483648, that no positive int32_t can hold.
    const struct {
        int32_t value;
        const char *text;
    } cases[] = {
        {0, "0"},           {-1, "-1"},           {1, "1"},
        {9, "9"},           {10, "10"},           {-10, "-10"},
        {1000000, "1000000"}, {-987654321, "-987654321"},
        {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const auto &c : cases) {
        // Four bytes more than the documented size, filled with a character that no number
        // contains, make an overrun visible.
        char buffer[LU_DECIMAL_TEXT_SIZE + 4];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LuItoa(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
        // Nothing is written past the terminator.
        const size_t used = std::strlen(c.text) + 1;
        for (size_t i = used; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << c.value;
    }
}

// A '-' in the first position negates; after that every character that is not a digit is skipped
// and the digits go on accumulating modulo 2^32. So "--5" is -5, "+-3" is 3, and "4294967297" is
// 1. In "-4294967295" the digits wrap to -1, which the sign turns into 1.
TEST(NumberText, AtoiSkipsNonDigitsAndWraps) {
    // The bytes 0x80 and 0xFF are negative where char is signed and must still count as
    // non-digits. That literal is split in two because "\xFF9" would be read as one hex escape.
    const struct {
        const char *text;
        int32_t value;
    } cases[] = {
        {"+7", 7},
        {" -5", 5},   // the sign counts in the first position only
        {"1,5", 15},
        {"12abc3", 123},
        {"--5", -5},
        {"+-3", 3},
        {"-0", 0},
        {"12 34", 1234},
        {"\x80\xFF" "9", 9},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"-4294967295", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(LuAtoi(c.text), c.value) << '"' << c.text << '"';
}

// LuItoa returns the buffer it was given, so its result can be passed straight to LuAtoi.
// INT32_MIN relies on the wrap: its digits overflow and still come back as the same value.
TEST(NumberText, AtoiReadsBackWhatItoaWrites) {
    for (int32_t value : {0, 1, -1, 42, -42, 65535, -65536, INT32_MAX, INT32_MIN, INT32_MIN + 1}) {
        char buffer[LU_DECIMAL_TEXT_SIZE];
        EXPECT_EQ(LuAtoi(LuItoa(value, buffer)), value);
    }
}

// The width is fixed: leading zeros are kept and no prefix is written. 0x0A0B0C0D has a zero in
// the upper half of each byte, so a dropped inner zero would show too.
TEST(NumberText, LtosWritesEightUpperCaseHexDigits) {
    const struct {
        uint32_t value;
        const char *text;
    } cases[] = {
        {0, "00000000"}, {255, "000000FF"}, {0xDEADBEEFu, "DEADBEEF"},
        {0xFFFFFFFFu, "FFFFFFFF"}, {0x0A0B0C0Du, "0A0B0C0D"}, {0x80000000u, "80000000"},
    };
    for (const auto &c : cases) {
        char buffer[LU_HEX_TEXT_SIZE + 3];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(LuLtos(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text);
        // The text has the same length for every value, so the untouched part begins at a constant
        // offset and needs no strlen.
        for (size_t i = LU_HEX_TEXT_SIZE; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#');
    }
}

// ---------------------------------------------------------------- memory operations

TEST(MemoryOps, CopyCompareAndFill) {
    // The zeros show where the copy stops: bytes 5 to 7 must still be 0 after five bytes are
    // copied.
    unsigned char destination[8] = {};
    const unsigned char source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(LuMemCpy(destination, source, 5), destination);
    const unsigned char copied[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(destination, copied, 8));

    // This works on what the copy left behind: three bytes become 0x34, and the 4 and 5 behind
    // them must survive.
    EXPECT_EQ(LuMemSet(destination, 0x1234, 3), destination);  // only the low 8 bits
    const unsigned char filled[8] = {0x34, 0x34, 0x34, 4, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(destination, filled, 8));

    // Bytes compare unsigned: 0x80 is larger than 0x01.
    const unsigned char low[3] = {7, 0x01, 0};
    const unsigned char high[3] = {7, 0x80, 0};
    // The tests rely on the sign of the answer alone, not on its size.
    EXPECT_LT(LuMemCmp(low, high, 3), 0);
    EXPECT_GT(LuMemCmp(high, low, 3), 0);
    // One byte compares just the equal 7s, and a count of 0 finds any two ranges equal.
    EXPECT_EQ(LuMemCmp(low, high, 1), 0);
    EXPECT_EQ(LuMemCmp(low, high, 0), 0);
}

// ---------------------------------------------------------------- pointer checks

TEST(PointerChecks, AnswerWhetherTheRangeCanBeAccessed) {
    char buffer[64] = "text";
    EXPECT_EQ(Lu_IsBadReadPtr(buffer, sizeof buffer), 0);
    EXPECT_EQ(Lu_IsBadWritePtr(buffer, sizeof buffer), 0);
    EXPECT_EQ(Lu_IsBadHugeReadPtr(buffer, sizeof buffer), 0);
    EXPECT_EQ(Lu_IsBadHugeWritePtr(buffer, sizeof buffer), 0);
    // The length is an upper limit, not a size: the check ends at the terminator at index 4, so
    // 1000 is accepted for an array of 64 bytes.
    EXPECT_EQ(Lu_IsBadStringPtr(buffer, 1000), 0);
    EXPECT_EQ(Lu_IsBadCodePtr(reinterpret_cast<const void *>(&Lu_IsBadCodePtr)), 0);

    // A read-only page: readable, not writable; a range running into a forbidden page
    // is bad as a whole.
    char *pages = static_cast<char *>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    // The fill has to come before the page turns read-only. Fresh pages hold zeros, so without it
    // the string checks below would meet a terminator at once.
    std::memset(pages, 'x', 4096);
    DWORD old = 0;
    // VirtualProtect fails if it has nowhere to store the old protection, so the variable is
    // passed although its value is not used.
    ASSERT_TRUE(VirtualProtect(pages, 4096, PAGE_READONLY, &old));
    ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old));
    EXPECT_EQ(Lu_IsBadReadPtr(pages, 4096), 0);
    EXPECT_NE(Lu_IsBadWritePtr(pages, 1), 0);
    EXPECT_NE(Lu_IsBadHugeWritePtr(pages, 4096), 0);
    // Of the 200 bytes, 96 lie in the readable page (4000 to 4095) and 104 in the forbidden one.
    EXPECT_NE(Lu_IsBadReadPtr(pages + 4000, 200), 0);
    EXPECT_NE(Lu_IsBadHugeReadPtr(pages + 4000, 200), 0);
    // An unterminated string up to the forbidden page is bad unless the length stops first.
    EXPECT_EQ(Lu_IsBadStringPtr(pages + 4090, 6), 0);
    // Six 'x' bytes remain before offset 4096. A limit of 6 ends exactly there, a limit of 100
    // goes on into the forbidden page.
    EXPECT_NE(Lu_IsBadStringPtr(pages + 4090, 100), 0);
    // MEM_RELEASE requires a size of 0 and the address that VirtualAlloc returned.
    VirtualFree(pages, 0, MEM_RELEASE);
}

// ---------------------------------------------------------------- bad input

TEST(BadInput, Crc32) {
    // Counts below one read nothing, even at the guard itself.
    const char *edge = bad::guardedBytes(0);
    const char *sixteen = bad::guardedBytes(16, 's');
    const char *crc = ENTRY_POINT(Lu_Crc32);
    // The rows are only collected here and run by bad::run at the end, after the loop variables
    // are gone, so the lambdas capture by value.
    std::vector<bad::Row> rows;
    // Cast to int32_t the counts are 0, -1 and -2147483648. The start value 0x1234 must come back
    // unchanged.
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u})
        rows.push_back({crc, "count " + bad::hex(n),
                        [=] { return Lu_Crc32(0x1234u, static_cast<int32_t>(n), edge); }, bad::is(0x1234u)});
    rows.push_back({crc, "null data", [] { return Lu_Crc32(0x1234u, 16, nullptr); }, bad::is(0x1234u)});
    // The expected value comes from the same function over ordinary memory, so this row checks
    // that reading stops at the last byte, not that the checksum is right.
    rows.push_back({crc, "16 bytes at the guard", [=] { return Lu_Crc32(0xFFFFFFFFu, 16, sixteen); },
                    bad::is(Lu_Crc32(0xFFFFFFFFu, 16, std::string(16, 's').data()))});
    bad::run(rows);
}

TEST(BadInput, ByteOrder) {
    // Sixteen different bytes, so that any swap shows.
    const std::string distinct = "0123456789abcdef";
    char *sixteen = bad::guardedBytes(16);
    std::memcpy(sixteen, distinct.data(), 16);
    // Both swap functions share these sixteen bytes, and the check compares all of them, so one
    // stray swap in either function fails it.
    const auto untouched = [=] { EXPECT_EQ(std::string(sixteen, 16), distinct); };
    char *items = bad::guardedBytes(8);
    const char *swab32 = ENTRY_POINT(Lu_swab32);
    const char *swab16 = ENTRY_POINT(Lu_swab16);
    std::vector<bad::Row> rows = {
        {swab32, "null", [] { Lu_swab32(nullptr, 4); }, bad::anything()},
        {swab16, "null", [] { Lu_swab16(nullptr, 4); }, bad::anything()},
    };
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        rows.push_back({swab32, "count " + bad::hex(n), [=] { Lu_swab32(sixteen, static_cast<int32_t>(n)); },
                        bad::anything(), untouched});
        rows.push_back({swab16, "count " + bad::hex(n), [=] { Lu_swab16(sixteen, static_cast<int32_t>(n)); },
                        bad::anything(), untouched});
    }
    // The bytes are set again inside the action, because the 16-bit row below uses the same buffer
    // and each must start from "abcdefgh".
    rows.push_back({swab32, "two items at the guard", [=] {
                        std::memcpy(items, "abcdefgh", 8);
                        Lu_swab32(items, 2);
                    }, bad::anything(),
                    [=] { EXPECT_EQ(std::string(items, 8), "dcbahgfe"); }});
    rows.push_back({swab16, "four items at the guard", [=] {
                        std::memcpy(items, "abcdefgh", 8);
                        Lu_swab16(items, 4);
                    }, bad::anything(),
                    [=] { EXPECT_EQ(std::string(items, 8), "badcfehg"); }});
    bad::run(rows);
}

TEST(BadInput, NumberText) {
    const char *atoi = ENTRY_POINT(LuAtoi);
    std::vector<bad::Row> rows = {{atoi, "null", [] { return LuAtoi(nullptr); }, bad::is(0)}};
    // None of these texts has a digit, so the result is 0 with or without a sign.
    for (const char *text : {"", "-", "+", "--"}) {
        const char *guarded = bad::guardedText(text);
        rows.push_back({atoi, std::string("text \"") + text + "\"", [=] { return LuAtoi(guarded); }, bad::is(0)});
    }
    for (std::size_t length : bad::kLongLengths) {
        // One '-' followed by sevens: far more digits than 32 bits hold, so the value wraps many
        // times. Writing to index 0 needs every length to be at least 1.
        std::string digits(length, '7');
        digits[0] = '-';
        const char *guarded = bad::guardedText(digits);
        // The expected value is computed now, while digits still exists; the lambda runs later and
        // reads the guarded copy.
        rows.push_back({atoi, "text of " + bad::byteCount(length),
                        [=] { return LuAtoi(guarded); }, bad::is(LuAtoi(digits.c_str()))});
    }
    // Destinations of exactly the documented sizes end at the guard.
    char *decimal = bad::guardedBytes(LU_DECIMAL_TEXT_SIZE, 'x');
    // "-2147483648" is 11 characters, and its terminator fills the twelfth byte. The memcmp over
    // the full size checks that terminator as well.
    rows.push_back({ENTRY_POINT(LuItoa), "most negative value into 12 bytes",
                    [=] { return LuItoa(INT32_MIN, decimal); }, bad::is(decimal),
                    [=] { EXPECT_EQ(std::memcmp(decimal, "-2147483648", LU_DECIMAL_TEXT_SIZE), 0); }});
    char *hexText = bad::guardedBytes(LU_HEX_TEXT_SIZE, 'x');
    rows.push_back({ENTRY_POINT(LuLtos), "0xFFFFFFFF into 9 bytes",
                    [=] { return LuLtos(0xFFFFFFFFu, hexText); }, bad::is(hexText),
                    [=] { EXPECT_EQ(std::memcmp(hexText, "FFFFFFFF", LU_HEX_TEXT_SIZE), 0); }});
    bad::run(rows);
}

TEST(BadInput, MemoryOps) {
    // Counts of 0 touch nothing, even at the guard itself.
    char *edge = bad::guardedBytes(0);
    const char *sixteen = bad::guardedBytes(16, 's');
    // The three 16-byte rows share this buffer and depend on their order: the copy fills it, the
    // compare expects it to equal the source, and the fill overwrites it last.
    char *copy = bad::guardedBytes(16);
    const char *memCpy = ENTRY_POINT(LuMemCpy);
    const char *memCmp = ENTRY_POINT(LuMemCmp);
    const char *memSet = ENTRY_POINT(LuMemSet);
    bad::run({
        {memCpy, "count 0 at the guard", [=] { return LuMemCpy(edge, edge, 0); }, bad::is(edge)},
        {memCmp, "count 0 at the guard", [=] { return LuMemCmp(edge, edge, 0); }, bad::is(0)},
        {memSet, "count 0 at the guard", [=] { return LuMemSet(edge, 'z', 0); }, bad::is(edge)},
        {memCpy, "16 bytes ending at the guard", [=] { return LuMemCpy(copy, sixteen, 16); }, bad::is(copy),
         [=] { EXPECT_EQ(std::memcmp(copy, sixteen, 16), 0); }},
        {memCmp, "16 bytes ending at the guard", [=] { return LuMemCmp(copy, sixteen, 16); }, bad::is(0)},
        {memSet, "16 bytes ending at the guard", [=] { return LuMemSet(copy, 0x1234, 16); }, bad::is(copy),
         [=] { EXPECT_EQ(std::string(copy, 16), std::string(16, '\x34')); }},
    });
}

TEST(BadInput, PointerChecks) {
    // The platform's answer: nonzero for any range that reaches the guard.
    const bad::Probing probing;
    char *sixteen = bad::guardedBytes(16, 's');
    const char *read = ENTRY_POINT(Lu_IsBadReadPtr);
    const char *write = ENTRY_POINT(Lu_IsBadWritePtr);
    const char *hugeRead = ENTRY_POINT(Lu_IsBadHugeReadPtr);
    const char *hugeWrite = ENTRY_POINT(Lu_IsBadHugeWritePtr);
    const char *string = ENTRY_POINT(Lu_IsBadStringPtr);
    std::vector<bad::Row> rows;
    // 17 is the smallest size that reaches the guard. 0x7FFFFFFF and 0x80000000 lie on either side
    // of the signed limit, and 0xFFFFFFFF is the largest size there is.
    for (uint32_t n : {17u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}) {
        const std::string what = bad::hex(n) + " bytes from 16 before the guard";
        rows.push_back({read, what, [=] { return Lu_IsBadReadPtr(sixteen, n); }, bad::isNot(0)});
        rows.push_back({write, what, [=] { return Lu_IsBadWritePtr(sixteen, n); }, bad::isNot(0)});
        rows.push_back({hugeRead, what, [=] { return Lu_IsBadHugeReadPtr(sixteen, n); }, bad::isNot(0)});
        rows.push_back({hugeWrite, what, [=] { return Lu_IsBadHugeWritePtr(sixteen, n); }, bad::isNot(0)});
    }
    // Win32 answers 0 for a length of 0 whatever the pointer is, so 1 is the smallest length that
    // asks anything about the address.
    rows.push_back({read, "null", [] { return Lu_IsBadReadPtr(nullptr, 1); }, bad::isNot(0)});
    rows.push_back({write, "null", [] { return Lu_IsBadWritePtr(nullptr, 1); }, bad::isNot(0)});
    rows.push_back({hugeRead, "null", [] { return Lu_IsBadHugeReadPtr(nullptr, 1); }, bad::isNot(0)});
    rows.push_back({hugeWrite, "null", [] { return Lu_IsBadHugeWritePtr(nullptr, 1); }, bad::isNot(0)});
    rows.push_back({ENTRY_POINT(Lu_IsBadCodePtr), "null", [] { return Lu_IsBadCodePtr(nullptr); }, bad::isNot(0)});
    rows.push_back({string, "null", [] { return Lu_IsBadStringPtr(nullptr, 16); }, bad::isNot(0)});
    // A limit of 17 is the first that looks past the sixteen 's' bytes; with 16 the check would
    // end before the guard.
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 17u})
        rows.push_back({string, "16 bytes without a terminator, limit " + bad::hex(n),
                        [=] { return Lu_IsBadStringPtr(sixteen, n); }, bad::isNot(0)});
    bad::run(rows);
}

} // namespace
