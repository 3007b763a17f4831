// Streams: the CRC sink, memory blocks and files behind one record, the kind rules,
// the guards of the memory paths, and bad input: records that are not streams, null
// arguments, blocks and counts that do not fit, long paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

constexpr uint32_t kNotAStream = 12345;

class Streams : public ::testing::Test {
protected:
    void SetUp() override { before_ = lu_test::live(); }
    void TearDown() override
    {
        LuFault_Disarm();
        EXPECT_EQ(before_, lu_test::live()) << lu_test::live().describe();
    }
    std::string path(const std::string &stem)
    {
        return lu_test::scratchPath("streams_" + stem + ".bin");
    }
    lu_test::Live before_{};
};

// ---------------------------------------------------------------------------------
// CRC sink

TEST_F(Streams, ACrcStreamKeepsTheRunningCrcOfWhatWasWritten)
{
    LuStream stream{};
    ASSERT_EQ(1, Lu_open(nullptr, "c", &stream, nullptr, nullptr, 0));
    EXPECT_EQ(LU_STREAM_CRC, stream.kind);
    uint32_t crc = 0;
    ASSERT_EQ(1, Lu_get_crc(&stream, &crc));
    EXPECT_EQ(0xFFFFFFFFu, crc);
    EXPECT_EQ(0u, ~crc) << "the CRC-32 of nothing";

    const char digits[] = "123456789";
    for (int split : {9, 0, 1, 4, 8}) {
        SCOPED_TRACE(split);
        ASSERT_EQ(1, LuOpen(nullptr, "c", &stream, nullptr, nullptr, 0));
        ASSERT_EQ(1, Lu_write(&stream, digits, split));
        ASSERT_EQ(1, Lu_write(&stream, digits + split, 9 - split));
        ASSERT_EQ(1, Lu_get_crc(&stream, &crc));
        EXPECT_EQ(0xCBF43926u, ~crc);
    }

    std::string bytes(1000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37 + 11);
    ASSERT_EQ(1, Lu_open(nullptr, "c", &stream, nullptr, nullptr, 0));
    for (size_t at = 0; at < bytes.size(); at += 77)
        ASSERT_EQ(1, Lu_write(&stream, bytes.data() + at,
                              static_cast<int32_t>(std::min<size_t>(77, bytes.size() - at))));
    ASSERT_EQ(1, Lu_get_crc(&stream, &crc));
    EXPECT_EQ(Lu_Crc32(0xFFFFFFFFu, static_cast<int32_t>(bytes.size()), bytes.data()), crc);

    EXPECT_EQ(1, Lu_close(&stream));
    EXPECT_EQ(LU_STREAM_CLOSED, stream.kind);
    EXPECT_EQ(0u, stream.handle);
    crc = 7;
    EXPECT_EQ(0, Lu_get_crc(&stream, &crc));
    EXPECT_EQ(7u, crc);
}

// ---------------------------------------------------------------------------------
// Memory block

TEST_F(Streams, AMemoryStreamStaysInsideItsBlock)
{
    char block[10] = {};
    LuStream stream{};
    ASSERT_EQ(1, LuOpen(nullptr, "m", &stream, nullptr, block, 10));
    EXPECT_EQ(LU_STREAM_MEMORY, stream.kind);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block), stream.handle);
    EXPECT_EQ(10, stream.size);
    EXPECT_EQ(0, stream.position);

    ASSERT_EQ(1, Lu_write(&stream, "0123456789", 10));
    EXPECT_EQ(10, stream.position);
    EXPECT_EQ("0123456789", std::string(block, 10));
    EXPECT_EQ(0, Lu_write(&stream, "X", 1));
    EXPECT_EQ(10, stream.position);
    EXPECT_EQ(1, Lu_skip(&stream, 0));

    // Backwards within the block is a move like any other.
    ASSERT_EQ(1, Lu_skip(&stream, -7));
    char got[8] = {};
    ASSERT_EQ(1, Lu_read(&stream, got, 4));
    EXPECT_EQ("3456", std::string(got, 4));
    EXPECT_EQ(7, stream.position);
    EXPECT_EQ(0, Lu_read(&stream, got, 4));
    EXPECT_EQ(7, stream.position);
    EXPECT_EQ(1, Lu_read(&stream, got, 0));
    EXPECT_EQ(1, Lu_skip(&stream, 3));
    EXPECT_EQ(0, Lu_skip(&stream, 1));
    EXPECT_EQ(10, stream.position);

    ASSERT_EQ(1, Lu_close(&stream));
    EXPECT_EQ(LU_STREAM_CLOSED, stream.kind);
    EXPECT_EQ(0xFFFFFFFFu, stream.handle);
    EXPECT_EQ(0, stream.size);
    EXPECT_EQ(0, stream.position);
}

TEST_F(Streams, AMoveBelowTheStartOfTheBlockIsRefused)
{
    char block[10] = {};
    LuStream stream{};
    ASSERT_EQ(1, Lu_open(nullptr, "m", &stream, nullptr, block, 10));
    ASSERT_EQ(1, Lu_skip(&stream, 5));
    struct Case {
        const char *what;
        int32_t count;
    };
    const Case cases[] = {{"before the start", -6}, {"most negative", INT32_MIN},
                          {"wraps past 32 bits", INT32_MAX}, {"past the end", 6}};
    char bytes[16] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, Lu_skip(&stream, c.count));
        EXPECT_EQ(0, Lu_read(&stream, bytes, c.count));
        EXPECT_EQ(0, Lu_write(&stream, bytes, c.count));
        EXPECT_EQ(5, stream.position);
    }
    // A negative count never copies, even where the sum would stay in the block.
    EXPECT_EQ(0, Lu_read(&stream, bytes, -1));
    EXPECT_EQ(0, Lu_write(&stream, bytes, -1));
    EXPECT_EQ(5, stream.position);
    EXPECT_EQ(1, Lu_skip(&stream, -5));
    EXPECT_EQ(0, stream.position);
}

TEST_F(Streams, MemoryCopiesAreGuardedByThePointerChecks)
{
    char block[16] = "abcdefghijklmno";
    LuStream stream{};
    ASSERT_EQ(1, Lu_open(nullptr, "m", &stream, nullptr, block, 16));
    void *unusable = reinterpret_cast<void *>(uintptr_t{16});
    EXPECT_EQ(0, Lu_read(&stream, unusable, 4));
    EXPECT_EQ(0, Lu_write(&stream, unusable, 4));
    EXPECT_EQ(0, stream.position);
    EXPECT_EQ("abcdefghijklmno", std::string(block));

    // A block the process may read but not write.
    static const char constant[8] = "const!";
    ASSERT_EQ(1, Lu_open(nullptr, "m", &stream, nullptr, const_cast<char *>(constant), 8));
    EXPECT_EQ(0, Lu_write(&stream, "XXXX", 4));
    char got[4] = {};
    EXPECT_EQ(1, Lu_read(&stream, got, 4));
    EXPECT_EQ("cons", std::string(got, 4));
    EXPECT_EQ(4, stream.position);
    EXPECT_EQ(1, Lu_close(&stream));
}

// ---------------------------------------------------------------------------------
// Files

TEST_F(Streams, AFileStreamWritesAndReadsTheFile)
{
    std::string name = path("file");
    std::remove(name.c_str());
    LuStream stream{};
    ASSERT_EQ(1, Lu_open(name.c_str(), "w", &stream, nullptr, nullptr, 0));
    EXPECT_EQ(LU_STREAM_FILE, stream.kind);
    EXPECT_EQ(1, Lu_write(&stream, "hello, ", 7));
    EXPECT_EQ(1, Lu_write(&stream, "world", 5));
    EXPECT_EQ(1, Lu_write(&stream, "", 0));
    EXPECT_EQ(0, Lu_skip(&stream, 1));
    EXPECT_EQ(1, Lu_close(&stream));
    EXPECT_EQ("hello, world", lu_test::readFile(name));

    LuOfStruct record{};
    ASSERT_EQ(1, LuOpen(name.c_str(), "r", &stream, &record, nullptr, 0));
    char got[16] = {};
    EXPECT_EQ(1, Lu_read(&stream, got, 5));
    EXPECT_EQ("hello", std::string(got, 5));
    EXPECT_EQ(1, Lu_read(&stream, got, 16)) << "fewer bytes than asked is still a read";
    EXPECT_EQ(", world", std::string(got, 7));
    EXPECT_EQ(0, Lu_read(&stream, got, 1)) << "at the end of the file";
    EXPECT_EQ(1, Lu_close(&stream));

    // The caller's record opens the same file again without a name.
    ASSERT_EQ(1, LuOpen(nullptr, "r", &stream, &record, nullptr, 0));
    EXPECT_EQ(0, Lu_read(&stream, got, 0)) << "a file read of nothing fails";
    EXPECT_EQ(1, Lu_read(&stream, got, 5));
    EXPECT_EQ("hello", std::string(got, 5));
    EXPECT_EQ(1, Lu_close(&stream));
}

TEST_F(Streams, FileModeLettersOfTheTwoOpens)
{
    struct Case {
        const char *mode;
        int32_t luOpen;  // LuOpen's result
        int32_t lu_open; // Lu_open's result
    };
    const Case cases[] = {{"r", 1, 1}, {"w", 1, 1}, {"e", 0, 1}, {"R", 0, 0},
                          {"W", 0, 0}, {"x", 0, 0}, {"", 0, 0},  {"R+", 0, 0}};
    std::string name = path("modes");
    ASSERT_TRUE(lu_test::writeFile(name, "abc"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        for (int32_t opener = 0; opener < 2; ++opener) {
            LuStream stream{kNotAStream, 77, 5, 3};
            LuOfStruct record{};
            int32_t result = opener == 0
                                 ? LuOpen(name.c_str(), c.mode, &stream, &record, nullptr, 0)
                                 : Lu_open(name.c_str(), c.mode, &stream, nullptr, nullptr, 0);
            EXPECT_EQ(opener == 0 ? c.luOpen : c.lu_open, result) << (opener ? "Lu_open" : "LuOpen");
            EXPECT_EQ(result ? LU_STREAM_FILE : LU_STREAM_CLOSED, stream.kind);
            EXPECT_EQ(1, Lu_close(&stream));
        }
    }
}

TEST_F(Streams, AFailedFileOpenLeavesNothingOpen)
{
    std::string name = path("missing");
    std::remove(name.c_str());
    LuStream stream{};
    {
        lu_test::ScopedFault fault("OpenFile", 1, true);
        EXPECT_EQ(0, Lu_open(name.c_str(), "w", &stream, nullptr, nullptr, 0));
    }
    EXPECT_EQ(LU_STREAM_CLOSED, stream.kind);
    EXPECT_EQ(static_cast<uintptr_t>(0xFFFFFFFFu), stream.handle);
    std::string other = path("missing2");
    std::remove(other.c_str());
    EXPECT_EQ(0, LuOpen(other.c_str(), "r", &stream, nullptr, nullptr, 0)) << "a missing file";
    EXPECT_EQ(LU_STREAM_CLOSED, stream.kind);
    EXPECT_EQ(1, Lu_close(&stream));
}

TEST_F(Streams, AFailedFileCloseStillMarksTheRecordClosed)
{
    std::string name = path("closefail");
    LuStream stream{};
    ASSERT_EQ(1, Lu_open(name.c_str(), "w", &stream, nullptr, nullptr, 0));
    // Close the handle behind the stream's back: its own close must then fail.
    ASSERT_EQ(1, LuFileClose(static_cast<LuFileHandle>(stream.handle)));
    const uintptr_t handle = stream.handle;
    EXPECT_EQ(0, Lu_close(&stream));
    EXPECT_EQ(LU_STREAM_CLOSED, stream.kind);
    EXPECT_EQ(handle, stream.handle);
    EXPECT_EQ(1, Lu_close(&stream)) << "the handle is not closed a second time";
}

// ---------------------------------------------------------------------------------
// What each kind allows, and records that are not streams.

TEST_F(Streams, EachKindAllowsOnlyItsOwnOperations)
{
    std::string name = path("kinds");
    ASSERT_TRUE(lu_test::writeFile(name, "abcdef"));
    char bytes[4] = "xyz";
    uint32_t crc = 99;

    LuStream crcStream{};
    ASSERT_EQ(1, Lu_open(nullptr, "c", &crcStream, nullptr, nullptr, 0));
    EXPECT_EQ(0, Lu_read(&crcStream, bytes, 1));
    EXPECT_EQ(0, Lu_skip(&crcStream, 0));

    LuStream file{};
    ASSERT_EQ(1, Lu_open(name.c_str(), "r", &file, nullptr, nullptr, 0));
    EXPECT_EQ(0, Lu_skip(&file, 1));
    EXPECT_EQ(0, Lu_get_crc(&file, &crc));

    char block[4];
    LuStream memory{};
    ASSERT_EQ(1, Lu_open(nullptr, "m", &memory, nullptr, block, 4));
    EXPECT_EQ(0, Lu_get_crc(&memory, &crc));
    EXPECT_EQ(99u, crc);

    LuStream closed{LU_STREAM_CLOSED, 0, 0, 0};
    EXPECT_EQ(0, Lu_write(&closed, bytes, 1));
    EXPECT_EQ(0, Lu_read(&closed, bytes, 1));
    EXPECT_EQ(0, Lu_skip(&closed, 0));
    EXPECT_EQ(1, Lu_close(&closed));
    EXPECT_EQ(1, Lu_close(&closed));

    for (LuStream *stream : {&crcStream, &file, &memory}) EXPECT_EQ(1, Lu_close(stream));
}

// ---------------------------------------------------------------------------------
// Bad input

TEST(BadInput, StreamOpens)
{
    const char *present = bad::guardedText(bad::presentFile());
    using Open = int32_t(LU_API *)(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t);
    const struct {
        const char *name;
        Open open;
    } opens[] = {{ENTRY_POINT(Lu_open), Lu_open}, {ENTRY_POINT(LuOpen), LuOpen}};
    const LuStream untouched{0xDEADu, 0x1234u, 56, 78};
    char *block = bad::guardedBytes(16, 'b');
    std::vector<bad::Row> rows;
    for (const auto &o : opens) {
        const Open open = o.open;
        LuStream *stream = bad::guardedRecord(untouched);
        const auto streamUntouched = [=] { EXPECT_TRUE(bad::sameBytes(*stream, untouched)); };
        // A failed open of a file marks the record closed, with no handle.
        const auto markedClosed = [=] {
            EXPECT_EQ(stream->kind, LU_STREAM_CLOSED);
            EXPECT_EQ(stream->handle, static_cast<uintptr_t>(0xFFFFFFFFu));
        };
        const char *crcMode = bad::guardedText("c");
        const char *memoryMode = bad::guardedText("m");
        rows.push_back({o.name, "null stream", [=] { return open(present, "r", nullptr, nullptr, nullptr, 0); }, bad::is(0)});
        rows.push_back({o.name, "null stream, mode c", [=] { return open(present, crcMode, nullptr, nullptr, nullptr, 0); },
                        bad::is(0)});
        rows.push_back({o.name, "null stream, mode m", [=] { return open(present, memoryMode, nullptr, nullptr, block, 16); },
                        bad::is(0)});
        rows.push_back({o.name, "null mode", [=] { return open(present, nullptr, stream, nullptr, nullptr, 0); }, bad::is(0),
                        streamUntouched});
        rows.push_back({o.name, "null mode and null path", [=] { return open(nullptr, nullptr, stream, nullptr, nullptr, 0); },
                        bad::is(0), streamUntouched});
        rows.push_back({o.name, "mode m, null block", [=] { return open(nullptr, memoryMode, stream, nullptr, nullptr, 16); },
                        bad::is(0), streamUntouched});
        for (uint32_t size : {0u, 0xFFFFFFFFu, 0x80000000u})
            rows.push_back({o.name, "mode m, block size " + bad::hex(size),
                            [=] { return open(nullptr, memoryMode, stream, nullptr, block, static_cast<int32_t>(size)); },
                            bad::is(0), streamUntouched});
        for (const char *mode : {"r", "w", "e"}) {
            const char *guardedMode = bad::guardedText(mode);
            rows.push_back({o.name, std::string("mode ") + mode + ", null path and null record",
                            [=] { return open(nullptr, guardedMode, stream, nullptr, nullptr, 0); }, bad::is(0), markedClosed});
        }
        const char *writeMode = bad::guardedText("w");
        for (std::size_t length : bad::kLongLengths) {
            const char *name = bad::longPath(length);
            rows.push_back({o.name, "mode w, path of " + bad::byteCount(length),
                            [=] { return open(name, writeMode, stream, nullptr, nullptr, 0); }, bad::is(0), markedClosed});
        }
        for (const char *mode : {"", "x"}) {
            const char *guardedMode = bad::guardedText(mode);
            rows.push_back({o.name, std::string("mode \"") + mode + "\"",
                            [=] { return open(present, guardedMode, stream, nullptr, nullptr, 0); }, bad::is(0), [=] {
                                EXPECT_EQ(stream->kind, LU_STREAM_CLOSED);
                            }});
        }
    }
    bad::run(rows);
}

TEST(BadInput, StreamCalls)
{
    char *block = bad::guardedBytes(16, 'b');
    const char *close = ENTRY_POINT(Lu_close);
    const char *write = ENTRY_POINT(Lu_write);
    const char *read = ENTRY_POINT(Lu_read);
    const char *skip = ENTRY_POINT(Lu_skip);
    const char *getCrc = ENTRY_POINT(Lu_get_crc);
    // Records that are no stream: each call refuses them and leaves them as they are.
    std::vector<bad::Row> rows;
    for (uint32_t kind : {0u, 31401u, 31406u, kNotAStream, 0xFFFFFFFFu}) {
        const LuStream wrong{kind, reinterpret_cast<uintptr_t>(block), 16, 0};
        LuStream *stream = bad::guardedRecord(wrong);
        const auto kept = [=] { EXPECT_TRUE(bad::sameBytes(*stream, wrong)); };
        const std::string what = "record of kind " + std::to_string(kind);
        uint32_t *crc = bad::guardedRecord(uint32_t{5});
        rows.push_back({close, what, [=] { return Lu_close(stream); }, bad::is(0), kept});
        rows.push_back({write, what, [=] { return Lu_write(stream, block, 4); }, bad::is(0), kept});
        rows.push_back({read, what, [=] { return Lu_read(stream, block, 4); }, bad::is(0), kept});
        rows.push_back({skip, what, [=] { return Lu_skip(stream, 4); }, bad::is(0), kept});
        rows.push_back({getCrc, what, [=] { return Lu_get_crc(stream, crc); }, bad::is(0), [=] {
                            kept();
                            EXPECT_EQ(*crc, 5u);
                        }});
    }
    uint32_t *crc = bad::guardedRecord(uint32_t{0});
    rows.push_back({close, "null", [] { return Lu_close(nullptr); }, bad::is(0)});
    rows.push_back({write, "null stream", [=] { return Lu_write(nullptr, block, 4); }, bad::is(0)});
    rows.push_back({read, "null stream", [=] { return Lu_read(nullptr, block, 4); }, bad::is(0)});
    rows.push_back({skip, "null stream", [] { return Lu_skip(nullptr, 4); }, bad::is(0)});
    rows.push_back({getCrc, "null stream", [=] { return Lu_get_crc(nullptr, crc); }, bad::is(0)});
    LuStream *crcStream = bad::guardedRecord(bad::zeroed<LuStream>());
    ASSERT_EQ(Lu_open(nullptr, "c", crcStream, nullptr, nullptr, 0), 1);
    rows.push_back({getCrc, "null result", [=] { return Lu_get_crc(crcStream, nullptr); }, bad::is(0)});
    bad::run(rows);
    EXPECT_EQ(Lu_close(crcStream), 1);
}

// A memory stream over 16 bytes at the guard: no move leaves the block. The stream
// asks the platform's pointer checks, which fault on purpose.
TEST(BadInput, MemoryStreams)
{
    const bad::Probing probing;
    char *block = bad::guardedBytes(16, 'b');
    char *destination = bad::guardedBytes(16);
    LuStream *memory = bad::guardedRecord(bad::zeroed<LuStream>());
    ASSERT_EQ(Lu_open(nullptr, "m", memory, nullptr, block, 16), 1);
    const char *write = ENTRY_POINT(Lu_write);
    const char *read = ENTRY_POINT(Lu_read);
    const auto atStart = [=] { EXPECT_EQ(memory->position, 0); };
    std::vector<bad::Row> rows = {
        {read, "null destination", [=] { return Lu_read(memory, nullptr, 4); }, bad::is(0)},
        {write, "null source", [=] { return Lu_write(memory, nullptr, 4); }, bad::is(0)},
    };
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 17u}) {
        const std::string what = "count " + bad::hex(n) + " over a block of 16";
        const auto count = static_cast<int32_t>(n);
        rows.push_back({read, what, [=] { return Lu_read(memory, destination, count); }, bad::is(0), atStart});
        rows.push_back({write, what, [=] { return Lu_write(memory, destination, count); }, bad::is(0), atStart});
        rows.push_back({ENTRY_POINT(Lu_skip), what, [=] { return Lu_skip(memory, count); }, bad::is(0), atStart});
    }
    bad::run(rows);

    // A block size the block does not have: the memory itself is checked before a move.
    ASSERT_EQ(Lu_open(nullptr, "m", memory, nullptr, block, 0x7FFFFFFF), 1);
    char *source = bad::guardedBytes(32);
    char *sink = bad::guardedBytes(32);
    bad::run({
        {read, "32 bytes from a block of 16 given as 0x7FFFFFFF", [=] { return Lu_read(memory, sink, 32); }, bad::is(0)},
        {write, "32 bytes into a block of 16 given as 0x7FFFFFFF", [=] { return Lu_write(memory, source, 32); }, bad::is(0)},
    });
    EXPECT_EQ(Lu_close(memory), 1);
}

} // namespace
