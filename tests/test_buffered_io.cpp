// Buffered file I/O: the write-back window against a plain byte array, the window's
// own rules, records without a block, bad arguments, and failures that must leave
// nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lu_test.h"

namespace {

// The two names of the family; both must behave the same.
struct BufferCalls {
    const char *name;
    int32_t(LU_API *create)(LuFileHandle, const char *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *flush)(LuIoBuffer *);
    int32_t(LU_API *destroy)(LuIoBuffer *);
    int32_t(LU_API *close)(LuIoBuffer *);
    int32_t(LU_API *seek)(LuIoBuffer *, int32_t, int32_t);
    int32_t(LU_API *read)(LuIoBuffer *, void *, int32_t *);
    int32_t(LU_API *write)(LuIoBuffer *, const void *, int32_t *);
};

constexpr BufferCalls kLu{"Lu", LuBufferCreate, LuBufferOpen, LuBufferFlush, LuBufferDestroy,
                          LuBufferClose, LuBufferSeek, LuBufferRead, LuBufferWrite};
constexpr BufferCalls kIo{"io", ioBufferCreate, ioBufferOpen, ioBufferFlush, ioBufferDestroy,
                          ioBufferClose, ioBufferSeek, ioBufferRead, ioBufferWrite};

std::string pattern(size_t length, unsigned seed = 1)
{
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Small deterministic generator, the same on every tool chain.
struct Random {
    uint32_t state;
    uint32_t below(uint32_t bound)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint32_t>((uint64_t{state >> 8} * bound) >> 24);
    }
};

std::string readAll(LuIoBuffer &buffer, int32_t chunk = 64)
{
    std::string out;
    std::vector<char> bytes(static_cast<size_t>(chunk));
    for (;;) {
        int32_t count = chunk;
        if (LuBufferRead(&buffer, bytes.data(), &count) != 1 || count == 0) break;
        out.append(bytes.data(), static_cast<size_t>(count));
    }
    return out;
}

int32_t writeText(LuIoBuffer &buffer, const std::string &text)
{
    int32_t count = static_cast<int32_t>(text.size());
    int32_t result = LuBufferWrite(&buffer, text.data(), &count);
    if (result == 1) {
        EXPECT_EQ(static_cast<int32_t>(text.size()), count);
    }
    return result;
}

class BufferedIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first allocation makes the heap (or the pools) that lives on for good.
        LuIoBuffer warm{};
        std::string path = file("warm", "x");
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &warm, 7));
        ASSERT_EQ(1, LuBufferClose(&warm));
        before_ = lu_test::live();
    }
    void TearDown() override
    {
        LuFault_Disarm();
        EXPECT_EQ(before_, lu_test::live()) << lu_test::live().describe();
    }
    std::string file(const std::string &stem, const std::string &contents)
    {
        std::string path = lu_test::scratchPath("bufio_" + stem + ".bin");
        EXPECT_TRUE(lu_test::writeFile(path, contents));
        return path;
    }
    lu_test::Live before_{};
};

// ---------------------------------------------------------------------------------
// The reference model: the same random reads, writes, seeks and flushes applied to a
// file through a small window and to a byte array must agree on every byte.

struct ModelCase {
    const BufferCalls *calls;
    uint32_t capacity;
    bool append;
};

void runModel(const std::string &path, const ModelCase &c, uint32_t seed)
{
    SCOPED_TRACE(std::string(c.calls->name) + " capacity " + std::to_string(c.capacity) +
                 (c.append ? " append" : "") + " seed " + std::to_string(seed));
    Random random{seed};
    std::string model = pattern(random.below(40), seed);
    ASSERT_TRUE(lu_test::writeFile(path, model));

    LuIoBuffer buffer{};
    if (c.append) {
        LuFileHandle handle = LU_INVALID_FILE;
        ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
        ASSERT_EQ(1, c.calls->create(handle, "a", &buffer, c.capacity));
    } else {
        ASSERT_EQ(1, c.calls->open(path.c_str(), "w", nullptr, &buffer, c.capacity));
    }

    size_t position = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        uint32_t op = random.below(10);
        if (op < 3) {
            int32_t count = static_cast<int32_t>(random.below(20));
            std::vector<char> got(static_cast<size_t>(count) + 1, '\x55');
            ASSERT_EQ(1, c.calls->read(&buffer, got.data(), &count));
            std::string expected = model.substr(std::min(position, model.size()), count);
            ASSERT_EQ(expected, std::string(got.data(), static_cast<size_t>(count)));
            position += expected.size();
        } else if (op < 6) {
            std::string bytes = pattern(random.below(20), seed * 1000 + step);
            int32_t count = static_cast<int32_t>(bytes.size());
            ASSERT_EQ(1, c.calls->write(&buffer, bytes.data(), &count));
            ASSERT_EQ(static_cast<int32_t>(bytes.size()), count);
            if (c.append) position = model.size();
            if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
            model.replace(position, bytes.size(), bytes);
            position += bytes.size();
        } else if (op < 9) {
            int32_t origin = static_cast<int32_t>(random.below(3));
            size_t target = random.below(static_cast<uint32_t>(model.size()) + 1);
            size_t base = origin == 0 ? 0 : origin == 1 ? position : model.size();
            int32_t offset = static_cast<int32_t>(target) - static_cast<int32_t>(base);
            ASSERT_EQ(1, c.calls->seek(&buffer, origin, offset));
            position = target;
        } else {
            ASSERT_EQ(1, c.calls->flush(&buffer));
            ASSERT_EQ(model, lu_test::readFile(path));
        }
    }
    ASSERT_EQ(1, c.calls->close(&buffer));
    EXPECT_EQ(model, lu_test::readFile(path));
}

TEST_F(BufferedIo, AgreesWithAByteArrayModel)
{
    const ModelCase cases[] = {
        {&kLu, 7, false}, {&kLu, 1, false}, {&kLu, 64, false}, {&kIo, 7, false},
        {&kLu, 7, true},  {&kIo, 7, true},  {&kLu, 1, true},
    };
    std::string path = file("model", "");
    for (const ModelCase &c : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            runModel(path, c, seed);
            if (HasFatalFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------------
// The window's own rules.

TEST_F(BufferedIo, WritesAWholeRequestThroughASmallWindow)
{
    std::string path = lu_test::scratchPath("bufio_new.bin");
    std::remove(path.c_str());
    std::string bytes = pattern(100);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 7));
    EXPECT_EQ(1, writeText(buffer, bytes));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(bytes, lu_test::readFile(path));
}

TEST_F(BufferedIo, ReadingPastTheEndCountsWhatWasThere)
{
    std::string path = file("short", "0123456789");
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "r", nullptr, &buffer, 4));
    char bytes[32] = {};
    int32_t count = 25;
    EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
    EXPECT_EQ(10, count);
    EXPECT_EQ("0123456789", std::string(bytes, 10));
    count = 5;
    EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

TEST_F(BufferedIo, OnlyRAndRbAreReadOnly)
{
    struct Case {
        const char *mode;
        bool readOnly;
    };
    const Case cases[] = {{"r", true},   {"rb", true},  {"rt", false}, {"r+", false},
                          {"rb+", false}, {"R", false}, {"w", false},  {"a", false}};
    std::string path = file("modes", "abcdef");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        LuFileHandle handle = LU_INVALID_FILE;
        ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferCreate(handle, c.mode, &buffer, 16));
        EXPECT_EQ(c.mode[0], buffer.modeLetter);
        EXPECT_EQ(c.readOnly ? 1 : 0, buffer.readOnly);
        int32_t count = 2;
        EXPECT_EQ(c.readOnly ? 0 : 1, LuBufferWrite(&buffer, "XY", &count));
        EXPECT_EQ(c.readOnly ? 0 : 2, count);
        if (c.readOnly) {
            // The read after the refusal clears the status; the next one reads.
            char bytes[4] = {};
            count = 3;
            EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
            EXPECT_EQ(0, count);
            count = 3;
            EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
            EXPECT_EQ("abc", std::string(bytes, static_cast<size_t>(count)));
        }
        EXPECT_EQ(1, LuBufferClose(&buffer));
        ASSERT_TRUE(lu_test::writeFile(path, "abcdef"));
    }
}

TEST_F(BufferedIo, RelativeSeekCountsFromTheBuffersOwnPosition)
{
    std::string bytes = pattern(30);
    std::string path = file("relative", bytes);
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "r", nullptr, &handle));
    ASSERT_EQ(1, LuFilePosition(handle, LU_ORIGIN_START, 5));
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferCreate(handle, "rb", &buffer, 16));
    EXPECT_EQ(5, buffer.fileOffset);
    EXPECT_EQ(1, buffer.needsFill);

    char got[16] = {};
    int32_t count = 10;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes.substr(5, 10), std::string(got, 10));

    // The file pointer stands at 21 after the load; the seek must not care.
    LuFault_Arm("_lread,_lwrite", 0, 0);
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, 0));
    EXPECT_EQ(0u, LuFault_Calls()) << "a seek inside the window moves no data";
    LuFault_Disarm();
    EXPECT_EQ(10, buffer.position);
    EXPECT_EQ(5, buffer.fileOffset);
    EXPECT_EQ(16, buffer.validLength);
    count = 1;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes[15], got[0]);

    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, -3));
    count = 2;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes.substr(13, 2), std::string(got, 2));
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

TEST_F(BufferedIo, ASeekOutOfADirtyWindowWritesItBackAndLoadsTheNext)
{
    std::string bytes = pattern(40);
    std::string path = file("seekout", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 8));
    ASSERT_EQ(1, writeText(buffer, "AB"));

    LuFault_Arm("_lread,_lwrite", 0, 0);
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 4));
    EXPECT_EQ(0u, LuFault_Calls()) << "inside the window, the window stays dirty";
    EXPECT_EQ(1, buffer.dirty);
    LuFault_Arm("_lread,_lwrite", 0, 0);
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 20));
    EXPECT_EQ(2u, LuFault_Calls()) << "one write back, one load";
    LuFault_Disarm();
    EXPECT_EQ(0, buffer.dirty);
    EXPECT_EQ(20, buffer.fileOffset);
    bytes.replace(0, 2, "AB");
    EXPECT_EQ(bytes, lu_test::readFile(path));

    LuFault_Arm("_l*", 0, 0);
    EXPECT_EQ(1, LuBufferFlush(&buffer));
    EXPECT_EQ(0u, LuFault_Calls()) << "a clean buffer flushes without touching the file";
    LuFault_Disarm();
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

TEST_F(BufferedIo, AppendLandsAfterEveryEarlierByte)
{
    std::string path = file("append", "head-");
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferCreate(handle, "a", &buffer, 64));
    ASSERT_EQ(1, writeText(buffer, "one-"));
    ASSERT_EQ(1, writeText(buffer, "two-"));
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 0));
    ASSERT_EQ(1, writeText(buffer, "three"));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("head-one-two-three", lu_test::readFile(path));
}

TEST_F(BufferedIo, TheEndOfTheFileIncludesUnwrittenBytes)
{
    std::string path = file("end", "12345");
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 64));
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_END, 0));
    ASSERT_EQ(1, writeText(buffer, "6789"));
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_END, -2));
    char got[4] = {};
    int32_t count = 4;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ("89", std::string(got, static_cast<size_t>(count)));
    ASSERT_EQ(1, writeText(buffer, "AB"));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("123456789AB", lu_test::readFile(path));
}

TEST_F(BufferedIo, AZeroCapacityBufferMovesNothing)
{
    std::string path = file("zero", "abc");
    LuIoBuffer buffer{};
    if (LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 0) != 1)
        GTEST_SKIP() << "an empty block is not available here";
    char got[4];
    int32_t count = 3;
    EXPECT_EQ(0, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(0, count);
    count = 3;
    EXPECT_EQ(1, LuBufferRead(&buffer, got, &count)) << "clears the failure";
    count = 3;
    EXPECT_EQ(0, LuBufferWrite(&buffer, "xyz", &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("abc", lu_test::readFile(path));
}

// ---------------------------------------------------------------------------------
// Failures.

TEST_F(BufferedIo, AFailedFlushKeepsTheWindowForALaterOne)
{
    for (const char *call : {"_llseek", "_lwrite"}) {
        SCOPED_TRACE(call);
        std::string path = file("flushfail", "........");
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 16));
        ASSERT_EQ(1, writeText(buffer, "abc"));
        {
            lu_test::ScopedFault fault(call, 1, true);
            EXPECT_EQ(0, LuBufferFlush(&buffer));
            EXPECT_EQ(0, buffer.status);
            EXPECT_EQ(1, buffer.dirty);
            EXPECT_EQ(0, LuBufferDestroy(&buffer));
        }
        EXPECT_NE(nullptr, buffer.data) << "a destroy whose flush fails keeps the block";
        EXPECT_EQ("........", lu_test::readFile(path));
        LuFileHandle handle = buffer.fileHandle;
        EXPECT_EQ(1, LuBufferDestroy(&buffer));
        EXPECT_EQ(nullptr, buffer.data);
        EXPECT_EQ(1, LuFileClose(handle));
        EXPECT_EQ("abc.....", lu_test::readFile(path));
    }
}

TEST_F(BufferedIo, ACloseWhoseFlushFailsStillClosesAndReleases)
{
    for (const char *call : {"_llseek", "_lwrite"}) {
        SCOPED_TRACE(call);
        std::string path = file("closefail", "........");
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 16));
        ASSERT_EQ(1, writeText(buffer, "abc"));
        {
            lu_test::ScopedFault fault(call, 1);
            EXPECT_EQ(0, LuBufferClose(&buffer));
        }
        EXPECT_EQ(nullptr, buffer.data);
        EXPECT_EQ(0, buffer.status);
        EXPECT_EQ(before_, lu_test::live()) << lu_test::live().describe();
        EXPECT_EQ("........", lu_test::readFile(path));
        EXPECT_EQ(0, LuBufferClose(&buffer)) << "nothing is left to close";
    }
}

TEST_F(BufferedIo, AReadOrWriteAfterAFailureClearsTheStatus)
{
    std::string bytes = pattern(20);
    std::string path = file("afterfail", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 8));
    char got[8] = {};
    int32_t count = 3;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    {
        lu_test::ScopedFault fault("_lread", 1);
        EXPECT_EQ(0, LuBufferSeek(&buffer, LU_ORIGIN_START, 12));
    }
    count = 2;
    EXPECT_EQ(1, LuBufferWrite(&buffer, "zz", &count));
    EXPECT_EQ(0, count) << "moves nothing, clears the status";
    EXPECT_EQ(1, buffer.status);
    count = 2;
    EXPECT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes.substr(3, 2), std::string(got, 2)) << "the place is kept";
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ(bytes, lu_test::readFile(path));
}

TEST_F(BufferedIo, AFailedLoadNeverLeavesStaleBytesInTheWindow)
{
    // A block larger than one file chunk: the load's read fails after the first chunk
    // has already landed in the block.
    const uint32_t capacity = 40000;
    std::string bytes = pattern(100000);
    std::string path = file("staleload", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, capacity));
    std::vector<char> got(16);
    int32_t count = 10;
    ASSERT_EQ(1, LuBufferRead(&buffer, got.data(), &count));
    {
        lu_test::ScopedFault fault("_lread", 2);
        EXPECT_EQ(0, LuBufferSeek(&buffer, LU_ORIGIN_START, 50000));
        EXPECT_EQ(1u, LuFault_Injected());
    }
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 5));
    count = 10;
    ASSERT_EQ(1, LuBufferRead(&buffer, got.data(), &count));
    EXPECT_EQ(bytes.substr(5, 10), std::string(got.data(), 10));
    ASSERT_EQ(1, writeText(buffer, "!"));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    bytes[15] = '!';
    EXPECT_TRUE(bytes == lu_test::readFile(path)) << "only the written byte changed";
}

TEST_F(BufferedIo, InjectedFailuresLeaveNothingBehind)
{
    std::string path = file("sweep", pattern(30));
    for (const BufferCalls *calls : {&kLu, &kIo}) {
        SCOPED_TRACE(calls->name);
        LuIoBuffer buffer{};
        auto action = [&] {
            buffer = LuIoBuffer{};
            int32_t opened = calls->open(path.c_str(), "w", nullptr, &buffer, 7);
            if (opened != 1) {
                EXPECT_EQ(nullptr, buffer.data);
                EXPECT_EQ(opened, buffer.status);
                return;
            }
            std::string bytes = pattern(20, 7);
            int32_t count = 20;
            calls->write(&buffer, bytes.data(), &count);
            calls->seek(&buffer, LU_ORIGIN_START, 3);
            char got[8];
            count = 8;
            calls->read(&buffer, got, &count);
            calls->flush(&buffer);
            calls->close(&buffer);
            EXPECT_EQ(nullptr, buffer.data);
        };
        auto check = [&](uint32_t nth, bool) {
            EXPECT_EQ(before_, lu_test::live()) << "failing call " << nth << ": "
                                                << lu_test::live().describe();
        };
        uint32_t injected =
            lu_test::sweepFaults("HeapAlloc,GlobalAlloc,GlobalLock,OpenFile,_l*", action, check);
        EXPECT_GT(injected, 5u);
    }
}

TEST_F(BufferedIo, ASharingViolationIsPassedOn)
{
    std::string path = file("shared", "abc");
    LuFileHandle holder = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "W", nullptr, &holder));
    LuIoBuffer buffer{};
    EXPECT_EQ(2, LuBufferOpen(path.c_str(), "R", nullptr, &buffer, 8));
    EXPECT_EQ(2, buffer.status);
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(1, LuFileClose(holder));

    std::string missing = lu_test::scratchPath("bufio_missing.bin");
    std::remove(missing.c_str());
    EXPECT_EQ(0, LuBufferOpen(missing.c_str(), "R", nullptr, &buffer, 8));
    EXPECT_EQ(0, buffer.status);
}

// ---------------------------------------------------------------------------------
// Records without a block, and bad arguments: result 0 and the record untouched.

void expectEveryOperationRefused(LuIoBuffer &buffer)
{
    LuIoBuffer copy = buffer;
    char bytes[4] = {};
    for (const BufferCalls *calls : {&kLu, &kIo}) {
        SCOPED_TRACE(calls->name);
        int32_t count = 4;
        EXPECT_EQ(0, calls->read(&buffer, bytes, &count));
        EXPECT_EQ(4, count);
        EXPECT_EQ(0, calls->write(&buffer, "abcd", &count));
        EXPECT_EQ(4, count);
        EXPECT_EQ(0, calls->seek(&buffer, LU_ORIGIN_START, 0));
        EXPECT_EQ(0, calls->flush(&buffer));
        EXPECT_EQ(0, calls->destroy(&buffer));
        EXPECT_EQ(0, calls->close(&buffer));
        EXPECT_EQ(0, std::memcmp(&copy, &buffer, sizeof buffer));
    }
}

TEST_F(BufferedIo, ARecordWithoutABlockRefusesEverything)
{
    LuIoBuffer zero{};
    expectEveryOperationRefused(zero);

    std::string path = file("noblock", "abc");
    LuIoBuffer destroyed{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &destroyed, 8));
    ASSERT_EQ(1, writeText(destroyed, "X"));
    ASSERT_EQ(1, LuBufferDestroy(&destroyed));
    EXPECT_EQ(1, destroyed.status);
    expectEveryOperationRefused(destroyed);
    EXPECT_EQ(1, LuFileClose(destroyed.fileHandle)) << "the handle is still the caller's";
    EXPECT_EQ("Xbc", lu_test::readFile(path));

    // A destroyed record may be created again.
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "r", nullptr, &handle));
    ASSERT_EQ(1, LuBufferCreate(handle, "r", &destroyed, 8));
    EXPECT_EQ("Xbc", readAll(destroyed));
    EXPECT_EQ(1, LuBufferClose(&destroyed));
}

TEST_F(BufferedIo, BadArgumentsChangeNothing)
{
    for (const BufferCalls *calls : {&kLu, &kIo}) {
        SCOPED_TRACE(calls->name);
        int32_t count = 1;
        char byte = 0;
        EXPECT_EQ(0, calls->create(LU_INVALID_FILE, "w", nullptr, 8));
        EXPECT_EQ(0, calls->open("x", "w", nullptr, nullptr, 8));
        EXPECT_EQ(0, calls->flush(nullptr));
        EXPECT_EQ(0, calls->destroy(nullptr));
        EXPECT_EQ(0, calls->close(nullptr));
        EXPECT_EQ(0, calls->seek(nullptr, 0, 0));
        EXPECT_EQ(0, calls->read(nullptr, &byte, &count));
        EXPECT_EQ(0, calls->write(nullptr, &byte, &count));
    }

    std::string path = file("badargs", "abcdef");
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
    LuIoBuffer buffer{};
    EXPECT_EQ(0, LuBufferCreate(handle, nullptr, &buffer, 8));
    EXPECT_EQ(0, LuBufferCreate(handle, "w", &buffer, 0x80000000u));
    LuIoBuffer zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &buffer, sizeof buffer));

    ASSERT_EQ(1, LuBufferCreate(handle, "w", &buffer, 8));
    char got[4];
    int32_t count = 2;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    LuIoBuffer copy = buffer;
    count = 2;
    EXPECT_EQ(0, LuBufferRead(&buffer, nullptr, &count));
    EXPECT_EQ(0, LuBufferWrite(&buffer, nullptr, &count));
    EXPECT_EQ(0, LuBufferRead(&buffer, got, nullptr));
    EXPECT_EQ(0, LuBufferWrite(&buffer, "ab", nullptr));
    count = -1;
    EXPECT_EQ(0, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(0, LuBufferWrite(&buffer, "ab", &count));
    EXPECT_EQ(-1, count);
    EXPECT_EQ(0, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, INT32_MAX));
    EXPECT_EQ(0, buffer.status);
    buffer.status = copy.status;
    EXPECT_EQ(0, std::memcmp(&copy, &buffer, sizeof buffer));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("abcdef", lu_test::readFile(path));
}

} // namespace
