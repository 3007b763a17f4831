// Buffered file I/O: the write-back window against a plain byte array, the window's
// own rules, failures that must leave nothing behind, and bad input under both names:
// records without a block, null arguments, capacities and counts out of range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// The two names of the family; both must behave the same.
struct BufferCalls {
    // The text goes into trace messages and, through the generator at the end of the suite, into
    // the names of the parameterized tests. GoogleTest therefore needs it to be unique per table
    // and made of letters, digits or underscores only.
    const char *name;
    // Takes a file that is already open. The mode string here governs the buffer alone, so a test
    // can pair a handle opened with "w" with a buffer in mode "a" or "r".
    int32_t(LU_API *create)(LuFileHandle, const char *, LuIoBuffer *, uint32_t);
    // Gives 1 on success, 0 on failure and 2 for a sharing violation, so callers compare with 1
    // rather than test for nonzero.
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *flush)(LuIoBuffer *);
    // Writes the window back and releases the block but leaves the file open; close does both and
    // also closes the file. After a destroy the caller still has to close the handle.
    int32_t(LU_API *destroy)(LuIoBuffer *);
    int32_t(LU_API *close)(LuIoBuffer *);
    int32_t(LU_API *seek)(LuIoBuffer *, int32_t, int32_t);
    // The count is both input and output: bytes wanted on the way in, bytes moved on the way out.
    // It has to be set again before each call.
    int32_t(LU_API *read)(LuIoBuffer *, void *, int32_t *);
    int32_t(LU_API *write)(LuIoBuffer *, const void *, int32_t *);
};

// The entries are positional and must follow the field order of BufferCalls. Flush, destroy and
// close share one signature, so swapping them here would still compile and quietly test the wrong
// function.
constexpr BufferCalls kLu{"Lu", LuBufferCreate, LuBufferOpen, LuBufferFlush, LuBufferDestroy,
                          LuBufferClose, LuBufferSeek, LuBufferRead, LuBufferWrite};
constexpr BufferCalls kIo{"io", ioBufferCreate, ioBufferOpen, ioBufferFlush, ioBufferDestroy,
                          ioBufferClose, ioBufferSeek, ioBufferRead, ioBufferWrite};

// Small deterministic generator, the same on every tool chain.
struct Random {
    // The whole state is this one number, so equal seeds replay equal sequences. A failing run can
    // be repeated from the seed shown in its trace.
    uint32_t state;
    // Gives a number from 0 up to but not including the bound, and 0 for a bound of 0. It scales
    // the upper 24 bits of the state: seed 1 steps to 1015568748, whose upper 24 bits are 3967065;
    // times 40 and shifted down by 24 that gives 9.
    uint32_t below(uint32_t bound)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, which is what keeps the sequence the
        // same everywhere. With an odd multiplier and an odd increment the lowest bit merely
        // alternates, which is why below() drops the low 8 bits.
        state = state * 1664525u + 1013904223u;
        // The product is taken in 64 bits because 24 bits times a larger bound would not fit in
        // 32.
        return static_cast<uint32_t>((uint64_t{state >> 8} * bound) >> 24);
    }
};

// Reads from the buffer's current position, not from the start of the file, until a read fails or
// moves nothing. A failure ends the loop just as the end of the file does, so callers compare the
// returned text with what they expect. The chunk must be above 0 for anything to be read.
std::string readAll(LuIoBuffer &buffer, int32_t chunk = 64)
{
    std::string out;
    std::vector<char> bytes(static_cast<size_t>(chunk));
    for (;;) {
        // Reset on each round because the read overwrites it with what it moved.
        int32_t count = chunk;
        // A short count does not stop the loop; only a count of 0 does. A file that ends inside a
        // chunk therefore costs one more read to find the end.
        if (LuBufferRead(&buffer, bytes.data(), &count) != 1 || count == 0) break;
        out.append(bytes.data(), static_cast<size_t>(count));
    }
    return out;
}

// Checks the count only when the write reports success and hands the result back, so each test
// decides whether a refusal is expected or fatal.
int32_t writeText(LuIoBuffer &buffer, const std::string &text)
{
    int32_t count = static_cast<int32_t>(text.size());
    int32_t result = LuBufferWrite(&buffer, text.data(), &count);
    if (result == 1) {
        EXPECT_EQ(static_cast<int32_t>(text.size()), count);
    }
    return result;
}

// Compares what is live before and after each test, so a block or handle left behind by a test
// fails that test and not a later one.
class BufferedIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first allocation makes the heap (or the pools) that lives on for good.
        LuIoBuffer warm{};
        std::string path = file("warm", "x");
        // A full open and close is used as the warm-up so that whatever stays allocated after the
        // first use is already there when the snapshot is taken. Taking the snapshot earlier would
        // make that look like a leak in TearDown.
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &warm, 7));
        ASSERT_EQ(1, LuBufferClose(&warm));
        before_ = lu_test::live();
    }
    void TearDown() override
    {
        // A fatal assertion can leave a test between arming and disarming. Disarming here first
        // keeps that setting from reaching the next test.
        LuFault_Disarm();
        EXPECT_EQ(before_, lu_test::live()) << lu_test::live().describe();
    }
    // Writes the scratch file afresh on each call, so a test that calls it in a loop starts every
    // round from the same contents.
    std::string file(const std::string &stem, const std::string &contents)
    {
        std::string path = lu_test::scratchPath("bufio_" + stem + ".bin");
        EXPECT_TRUE(lu_test::writeFile(path, contents));
        return path;
    }
    // Taken in SetUp after the warm-up; some tests also compare with it midway, to tie a leak to
    // the failure that caused it.
    lu_test::Live before_{};
};

// ---------------------------------------------------------------------------------
// The reference model: the same random reads, writes, seeks and flushes applied to a
// file through a small window and to a byte array must agree on every byte.

struct ModelCase {
    const BufferCalls *calls;
    // The window size in bytes. Small values force a request across several windows, large ones
    // keep most steps inside one.
    uint32_t capacity;
    // Selects a buffer in mode "a" created over a handle opened with "w", instead of a plain open
    // with "w".
    bool append;
};

// Runs one seeded sequence. The model string and the position stand for the file and the buffer's
// place in it, and each step is applied to both sides. A fatal assertion returns only from this
// function, so the caller has to look for it before going on.
void runModel(const std::string &path, const ModelCase &c, uint32_t seed)
{
    SCOPED_TRACE(std::string(c.calls->name) + " capacity " + std::to_string(c.capacity) +
                 (c.append ? " append" : "") + " seed " + std::to_string(seed));
    Random random{seed};
    // The starting file has 0 to 39 bytes, so an empty file is possible. Mode "w" keeps these
    // bytes, unlike fopen, which is why the model starts with them too.
    std::string model = lu_test::bytePattern(random.below(40), seed);
    ASSERT_TRUE(lu_test::writeFile(path, model));

    LuIoBuffer buffer{};
    if (c.append) {
        LuFileHandle handle = LU_INVALID_FILE;
        // The handle then belongs to the buffer: the close at the end of the run closes it, and no
        // separate LuFileClose follows.
        ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
        ASSERT_EQ(1, c.calls->create(handle, "a", &buffer, c.capacity));
    } else {
        ASSERT_EQ(1, c.calls->open(path.c_str(), "w", nullptr, &buffer, c.capacity));
    }

    // Starts at 0 in append mode as well; there the position moves to the end at a write, not when
    // the buffer is created.
    size_t position = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // Of the ten values, 0 to 2 read, 3 to 5 write, 6 to 8 seek and 9 flushes, so about one
        // step in ten compares the file on disk in the middle of the run.
        uint32_t op = random.below(10);
        if (op < 3) {
            int32_t count = static_cast<int32_t>(random.below(20));
            // One byte more than asked keeps the vector from being empty when the count is 0. The
            // filler makes a byte that was counted but never stored show up as 0x55 rather than as
            // a plausible zero.
            std::vector<char> got(static_cast<size_t>(count) + 1, '\x55');
            ASSERT_EQ(1, c.calls->read(&buffer, got.data(), &count));
            // The count is by now the one the read returned. substr clips at the model's end, so a
            // count reaching past the last byte makes the two strings differ in length. std::min
            // guards against a position beyond the size, for which substr would throw.
            std::string expected = model.substr(std::min(position, model.size()), count);
            ASSERT_EQ(expected, std::string(got.data(), static_cast<size_t>(count)));
            position += expected.size();
        } else if (op < 6) {
            // The pattern seed differs for each step of each run: seed 2 at step 17 uses 2017. Old
            // bytes left in the wrong place are then likely to differ from the ones expected.
            // Lengths run from 0 to 19, so empty writes are tried too.
            std::string bytes = lu_test::bytePattern(random.below(20), seed * 1000 + step);
            int32_t count = static_cast<int32_t>(bytes.size());
            ASSERT_EQ(1, c.calls->write(&buffer, bytes.data(), &count));
            ASSERT_EQ(static_cast<int32_t>(bytes.size()), count);
            // Append ignores an earlier seek: each write first goes to the current end, and in the
            // model even a write of 0 bytes moves the position there. The next read or relative
            // seek shows whether the buffer agrees.
            if (c.append) position = model.size();
            // Growing first lets the replace below cover exactly the bytes written. With 10 bytes,
            // position 8 and a write of 5, the model grows to 13 and the position ends at 13.
            if (model.size() < position + bytes.size()) model.resize(position + bytes.size());
            model.replace(position, bytes.size(), bytes);
            position += bytes.size();
        } else if (op < 9) {
            int32_t origin = static_cast<int32_t>(random.below(3));
            // The bound is the size plus one, so the end itself is a possible target but nothing
            // beyond it is. Seeks that leave a gap after the end are not part of this model.
            size_t target = random.below(static_cast<uint32_t>(model.size()) + 1);
            size_t base = origin == 0 ? 0 : origin == 1 ? position : model.size();
            // The target is chosen first and the offset worked back from the origin. With 30
            // bytes, position 12 and target 5, the offset is 5 from the start, -7 from the current
            // position and -25 from the end.
            int32_t offset = static_cast<int32_t>(target) - static_cast<int32_t>(base);
            ASSERT_EQ(1, c.calls->seek(&buffer, origin, offset));
            position = target;
        } else {
            ASSERT_EQ(1, c.calls->flush(&buffer));
            // Read through a separate open while the buffer still holds its handle, so this sees
            // only what the flush has put into the file.
            ASSERT_EQ(model, lu_test::readFile(path));
        }
    }
    ASSERT_EQ(1, c.calls->close(&buffer));
    // No flush comes first, so bytes still waiting in the window reach the file only if the close
    // writes them back.
    EXPECT_EQ(model, lu_test::readFile(path));
}

TEST_F(BufferedIo, AgreesWithAByteArrayModel)
{
    // Capacity 1 turns each byte into a window of its own, 7 splits most requests unevenly, and 64
    // holds the longest starting file whole. Append mode is tried under both names.
    const ModelCase cases[] = {
        {&kLu, 7, false}, {&kLu, 1, false}, {&kLu, 64, false}, {&kIo, 7, false},
        {&kLu, 7, true},  {&kIo, 7, true},  {&kLu, 1, true},
    };
    std::string path = file("model", "");
    for (const ModelCase &c : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            runModel(path, c, seed);
            // Fatal assertions inside runModel do not end this test by themselves; without this
            // check the remaining seeds would run on after a mismatch and bury the first one.
            if (HasFatalFailure()) return;
        }
    }
}

// ---------------------------------------------------------------------------------
// The window's own rules.

TEST_F(BufferedIo, WritesAWholeRequestThroughASmallWindow)
{
    std::string path = lu_test::scratchPath("bufio_new.bin");
    // The file must not exist beforehand, so that the open also shows mode "w" creating it.
    std::remove(path.c_str());
    std::string bytes = lu_test::bytePattern(100);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 7));
    // 100 bytes through a window of 7 make 14 full windows and 2 bytes over. One call must take
    // them all and report 100, not stop at the first full window.
    EXPECT_EQ(1, writeText(buffer, bytes));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    // A cleared data pointer is how the record shows that it holds no block; later calls on it are
    // refused for that reason.
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(bytes, lu_test::readFile(path));
}

// Reaching the end is not a failure: the result stays 1 and only the count tells. The 10 bytes lie
// in windows of 4, 4 and 2, so the request for 25 has to cross two window borders before it falls
// short.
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
    // Standing exactly at the end, a further read still succeeds and moves nothing.
    count = 5;
    EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

// The mode is matched as a whole and with its case: "r" and "rb" refuse writes, while "rt", "r+"
// and "R" do not, although they begin with the same letter.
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
        // The file itself is always opened for writing here, so a refused write comes from the
        // buffer's own rule and not from the handle.
        ASSERT_EQ(1, LuFileOpen(path.c_str(), "w", nullptr, &handle));
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferCreate(handle, c.mode, &buffer, 16));
        EXPECT_EQ(c.mode[0], buffer.modeLetter);
        EXPECT_EQ(c.readOnly ? 1 : 0, buffer.readOnly);
        int32_t count = 2;
        // A refused write gives 0, sets the count to 0 and leaves the status failed; that status
        // is what the reads below run into.
        EXPECT_EQ(c.readOnly ? 0 : 1, LuBufferWrite(&buffer, "XY", &count));
        EXPECT_EQ(c.readOnly ? 0 : 2, count);
        if (c.readOnly) {
            // The read after the refusal clears the status; the next one reads.
            char bytes[4] = {};
            count = 3;
            // Result 1 with count 0 here does not mean the end of the file. It is the call that
            // clears the failed status without moving anything, so the next read still starts at
            // byte 0 and gets "abc".
            EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
            EXPECT_EQ(0, count);
            count = 3;
            EXPECT_EQ(1, LuBufferRead(&buffer, bytes, &count));
            EXPECT_EQ("abc", std::string(bytes, static_cast<size_t>(count)));
        }
        EXPECT_EQ(1, LuBufferClose(&buffer));
        // The writable rows have put "XY" over the first two bytes; restoring them keeps each row
        // independent of the order of the table.
        ASSERT_TRUE(lu_test::writeFile(path, "abcdef"));
    }
}

TEST_F(BufferedIo, RelativeSeekCountsFromTheBuffersOwnPosition)
{
    std::string bytes = lu_test::bytePattern(30);
    std::string path = file("relative", bytes);
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "r", nullptr, &handle));
    // The buffer takes over the file pointer it finds at creation, so its first window begins at 5
    // and not at the start of the file.
    ASSERT_EQ(1, LuFilePosition(handle, LU_ORIGIN_START, 5));
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferCreate(handle, "rb", &buffer, 16));
    EXPECT_EQ(5, buffer.fileOffset);
    // Creation reads nothing; the window is marked as still to be loaded, and the first read does
    // it.
    EXPECT_EQ(1, buffer.needsFill);

    char got[16] = {};
    int32_t count = 10;
    // Loads 16 bytes, file bytes 5 to 20, and hands out the first 10. The buffer's own place is
    // then 15, while the file pointer has run ahead to the end of the window.
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes.substr(5, 10), std::string(got, 10));

    // The file pointer stands at 21 after the load; the seek must not care.
    LuFault_Arm("_lread,_lwrite", 0, 0);
    // Arming with zeros injects nothing and only counts the matching calls.
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, 0));
    EXPECT_EQ(0u, LuFault_Calls()) << "a seek inside the window moves no data";
    LuFault_Disarm();
    // The place in the file is the window's start plus the position within it, here 5 + 10 = 15.
    // That is why the next byte read must be bytes[15].
    EXPECT_EQ(10, buffer.position);
    EXPECT_EQ(5, buffer.fileOffset);
    EXPECT_EQ(16, buffer.validLength);
    count = 1;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes[15], got[0]);

    // The one-byte read moved the place to 16, so this lands on 13, still inside the window that
    // covers 5 to 20.
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, -3));
    count = 2;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(bytes.substr(13, 2), std::string(got, 2));
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

// A seek within the window only moves the position; one beyond it first writes a changed window
// back, then loads the new one at once instead of waiting for the next read.
TEST_F(BufferedIo, ASeekOutOfADirtyWindowWritesItBackAndLoadsTheNext)
{
    std::string bytes = lu_test::bytePattern(40);
    std::string path = file("seekout", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 8));
    ASSERT_EQ(1, writeText(buffer, "AB"));

    LuFault_Arm("_lread,_lwrite", 0, 0);
    // The window covers bytes 0 to 7, so 4 needs no file access and the two changed bytes may go
    // on waiting.
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 4));
    EXPECT_EQ(0u, LuFault_Calls()) << "inside the window, the window stays dirty";
    EXPECT_EQ(1, buffer.dirty);
    LuFault_Arm("_lread,_lwrite", 0, 0);
    EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 20));
    EXPECT_EQ(2u, LuFault_Calls()) << "one write back, one load";
    LuFault_Disarm();
    EXPECT_EQ(0, buffer.dirty);
    // The new window begins at the target itself, not at a multiple of the capacity, which would
    // have been 16.
    EXPECT_EQ(20, buffer.fileOffset);
    bytes.replace(0, 2, "AB");
    // Read before any flush or close, so the changed bytes can only have arrived through the
    // seek's write-back.
    EXPECT_EQ(bytes, lu_test::readFile(path));

    // The pattern matches all seam calls beginning with _l, so a clean flush may not even position
    // the file.
    LuFault_Arm("_l*", 0, 0);
    EXPECT_EQ(1, LuBufferFlush(&buffer));
    EXPECT_EQ(0u, LuFault_Calls()) << "a clean buffer flushes without touching the file";
    LuFault_Disarm();
    EXPECT_EQ(1, LuBufferClose(&buffer));
}

// In mode "a" each write goes to the end as the buffer sees it, including bytes not yet in the
// file. With 5 bytes on disk, "one-" lands at 5 and "two-" at 9; the seek to the start changes
// nothing, and "three" lands at 13.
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
    // The file holds 5 bytes but the window makes it 9, so two before the end is 7. Measured from
    // the file on disk this would be 3, and the read would return the wrong bytes.
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_END, -2));
    char got[4] = {};
    int32_t count = 4;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    // Four bytes were asked for and two were left. The read ends at 9, which is where "AB" is then
    // written.
    EXPECT_EQ("89", std::string(got, static_cast<size_t>(count)));
    ASSERT_EQ(1, writeText(buffer, "AB"));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("123456789AB", lu_test::readFile(path));
}

TEST_F(BufferedIo, AZeroCapacityBufferMovesNothing)
{
    std::string path = file("zero", "abc");
    LuIoBuffer buffer{};
    // Whether a block of 0 bytes can be had depends on the allocator, so a refusal skips the test
    // instead of failing it. The leak check in TearDown still runs.
    if (LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 0) != 1)
        GTEST_SKIP() << "an empty block is not available here";
    char got[4];
    int32_t count = 3;
    // No window can hold a byte, so the read fails with count 0. This differs from the end of a
    // file, where the result would be 1.
    EXPECT_EQ(0, LuBufferRead(&buffer, got, &count));
    EXPECT_EQ(0, count);
    count = 3;
    EXPECT_EQ(1, LuBufferRead(&buffer, got, &count)) << "clears the failure";
    count = 3;
    // Fails in its own right, because the read before it has cleared the earlier failure; straight
    // after a failure the write would have given 1 and moved nothing.
    EXPECT_EQ(0, LuBufferWrite(&buffer, "xyz", &count));
    EXPECT_EQ(0, count);
    // The failed write left nothing to write back, so the close succeeds and the file stays as it
    // was.
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("abc", lu_test::readFile(path));
}

// ---------------------------------------------------------------------------------
// Windows that writes fill without reading them first: one a request covers wholly, and
// the one a writer moves on to from a full one. The file's bytes after what was written
// must still be there for reads, seeks and the write-back.

// Seam calls matching `calls` that `action` makes.
template <typename Action>
uint32_t callsMade(const char *calls, Action action)
{
    // The action must not arm or disarm the seam itself, since that would disturb the count being
    // taken here.
    LuFault_Arm(calls, 0, 0);
    action();
    // Taken before disarming, so the result does not depend on whether the count outlives it.
    const uint32_t made = LuFault_Calls();
    LuFault_Disarm();
    return made;
}

// A writer may skip loading a window, but then it must know which bytes in it are real. Each row
// leaves or uses the half-written window in a different way, and the bytes that were never read
// must still come from the file.
TEST_F(BufferedIo, WindowsWrittenWithoutReadingKeepTheFilesOtherBytes)
{
    // 20 bytes through a 16-byte window over a file of 100: the first window is covered
    // wholly, the next holds 4 written bytes with the file's own after them.
    struct Case {
        const char *what;
        // Called with the buffer standing at 20 and the model already holding the first 20 bytes.
        // A row that writes must make the same change to the model, because the caller compares it
        // with the file afterwards.
        void (*then)(LuIoBuffer &buffer, std::string &model, const std::string &path);
    };
    static const Case cases[] = {
        {"read on past the written bytes",
         [](LuIoBuffer &buffer, std::string &model, const std::string &) {
             char got[12] = {};
             // Runs from 20 to 31, exactly up to the end of the second window. None of these bytes
             // were in the block when the write ended.
             int32_t count = 12;
             ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
             EXPECT_EQ(model.substr(20, 12), std::string(got, static_cast<size_t>(count)));
         }},
        {"seek past them within the window and read",
         [](LuIoBuffer &buffer, std::string &model, const std::string &path) {
             // 27 lies in the window covering 16 to 31, past the four written bytes. Moving there
             // must neither drop those bytes nor write them out yet, which the look at the file
             // below confirms.
             ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 27));
             EXPECT_NE(0, buffer.dirty) << "still the same window";
             EXPECT_EQ(lu_test::bytePattern(100, 3).substr(16, 4), lu_test::readFile(path).substr(16, 4))
                 << "the written bytes wait for the write-back";
             char got[4] = {};
             int32_t count = 4;
             ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
             EXPECT_EQ(model.substr(27, 4), std::string(got, static_cast<size_t>(count)));
         }},
        {"seek past them within the window and write",
         [](LuIoBuffer &buffer, std::string &model, const std::string &) {
             // From 20 this goes to 26. The gap from 20 to 25 was neither read nor written by the
             // caller, and the write-back must keep the file's own bytes there.
             ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_CURRENT, 6));
             ASSERT_EQ(1, writeText(buffer, "XYZ"));
             model.replace(26, 3, "XYZ");
         }},
        {"seek back into them and read across both windows",
         [](LuIoBuffer &buffer, std::string &model, const std::string &) {
             // Byte 12 lies before the current window, so the changed window has to be left. The
             // read then covers 12 to 19 as written and 20 to 23 as the file had them.
             ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 12));
             char got[12] = {};
             int32_t count = 12;
             ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
             EXPECT_EQ(model.substr(12, 12), std::string(got, static_cast<size_t>(count)));
         }},
        {"write on to the end of the window and past it",
         [](LuIoBuffer &buffer, std::string &model, const std::string &) {
             // Goes on from 20 to 49, filling the current window up to 31 and moving past it, so
             // written bytes from two separate calls share one window.
             const std::string more = lu_test::bytePattern(30, 11);
             ASSERT_EQ(1, writeText(buffer, more));
             model.replace(20, more.size(), more);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string model = lu_test::bytePattern(100, 3);
        const std::string path = file("unread", model);
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 16));
        const std::string head = lu_test::bytePattern(20, 9);
        // Counting the reads shows that the rows really start from windows filled without loading;
        // if the write had loaded them, the rows would pass without testing anything special.
        EXPECT_EQ(0u, callsMade("_lread", [&] { EXPECT_EQ(1, writeText(buffer, head)); }))
            << "neither window is read";
        model.replace(0, head.size(), head);
        c.then(buffer, model, path);
        ASSERT_EQ(1, LuBufferFlush(&buffer));
        // Checked after the flush and again after the close, so a close that wrote the window a
        // second time with other contents would show.
        EXPECT_EQ(model, lu_test::readFile(path)) << "after the flush";
        EXPECT_EQ(1, LuBufferClose(&buffer));
        EXPECT_EQ(model, lu_test::readFile(path)) << "after the close";
    }
}

TEST_F(BufferedIo, WritingPastTheEndGrowsTheFileWithoutReadingIt)
{
    std::string path = file("grow", "abc");
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 8));
    const std::string tail = lu_test::bytePattern(30, 4);
    EXPECT_EQ(0u, callsMade("_lread", [&] {
                  // The end is at 3 and nothing lies beyond it, so neither the seek nor the 30
                  // bytes that follow through a window of 8 have anything to load.
                  EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_END, 0));
                  EXPECT_EQ(1, writeText(buffer, tail));
              }));
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 0));
    // Chunks of 7 do not line up with the window of 8, so reads begin and end at changing places
    // within the windows.
    EXPECT_EQ("abc" + tail, readAll(buffer, 7));
    char byte = 0;
    int32_t count = 1;
    EXPECT_EQ(1, LuBufferRead(&buffer, &byte, &count));
    EXPECT_EQ(0, count) << "nothing after the last byte written";
    EXPECT_EQ(1, LuBufferClose(&buffer));
    EXPECT_EQ("abc" + tail, lu_test::readFile(path));
}

// A writer streaming through a file writes each window once and positions the file
// once; a reader reads each window once (and once more to find the end) and positions
// once.
TEST_F(BufferedIo, StreamingTouchesTheFileOncePerWindow)
{
    // Eight windows of 256 make 2048 bytes, moved in pieces of 64. Each window is thus touched by
    // four calls but must cost only one file access.
    constexpr int32_t kWindow = 256;
    constexpr int kWindows = 8;
    const std::string before = lu_test::bytePattern(kWindow * kWindows, 6);
    const std::string after = lu_test::bytePattern(kWindow * kWindows, 7);
    struct Case {
        const char *calls;
        uint32_t writing, reading;
    };
    // One kind of file call is counted per round, so the same scenario runs three times. The ninth
    // read on the reading side is the one that finds nothing after the last full window.
    const Case cases[] = {{"_lread", 0, kWindows + 1}, {"_lwrite", kWindows, 0}, {"_llseek", 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calls);
        std::string path = file("stream", before);
        LuIoBuffer buffer{};
        ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, kWindow));
        // Done outside the counted part, so file calls made by this seek do not enter the writer's
        // figures.
        ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 0));
        EXPECT_EQ(c.writing, callsMade(c.calls, [&] {
                      for (size_t at = 0; at < after.size(); at += 64)
                          EXPECT_EQ(1, writeText(buffer, after.substr(at, 64)));
                      // Belongs to the counted part because the last window may still be waiting;
                      // without it one of the eight writes could be missing.
                      EXPECT_EQ(1, LuBufferFlush(&buffer));
                  }));
        EXPECT_EQ(after, lu_test::readFile(path));
        std::string got;
        EXPECT_EQ(c.reading, callsMade(c.calls, [&] {
                      // The seek is counted with the reads because it is what brings the buffer
                      // back to the start and positions the file.
                      EXPECT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 0));
                      got = readAll(buffer, 64);
                  }));
        EXPECT_EQ(after, got);
        EXPECT_EQ(1, LuBufferClose(&buffer));
    }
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
            // The third argument makes the failure last beyond the first matching call: both the
            // flush and the destroy below have to fail.
            lu_test::ScopedFault fault(call, 1, true);
            EXPECT_EQ(0, LuBufferFlush(&buffer));
            EXPECT_EQ(0, buffer.status);
            // The window stays marked as changed, which is what lets a later flush or destroy try
            // the same bytes again.
            EXPECT_EQ(1, buffer.dirty);
            EXPECT_EQ(0, LuBufferDestroy(&buffer));
        }
        EXPECT_NE(nullptr, buffer.data) << "a destroy whose flush fails keeps the block";
        EXPECT_EQ("........", lu_test::readFile(path));
        LuFileHandle handle = buffer.fileHandle;
        // With the fault gone, the second destroy writes the three waiting bytes back and only
        // then releases the block. The file stays open and is closed separately.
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
            // Close is final where destroy is not: if the write-back fails it reports 0, yet still
            // closes the file and frees the block. The three bytes are lost and cannot be tried
            // again.
            EXPECT_EQ(0, LuBufferClose(&buffer));
        }
        EXPECT_EQ(nullptr, buffer.data);
        EXPECT_EQ(0, buffer.status);
        // Compared inside the loop, so that a leak is reported together with the call that failed.
        EXPECT_EQ(before_, lu_test::live()) << lu_test::live().describe();
        EXPECT_EQ("........", lu_test::readFile(path));
        EXPECT_EQ(0, LuBufferClose(&buffer)) << "nothing is left to close";
    }
}

TEST_F(BufferedIo, AReadOrWriteAfterAFailureClearsTheStatus)
{
    std::string bytes = lu_test::bytePattern(20);
    std::string path = file("afterfail", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, 8));
    char got[8] = {};
    int32_t count = 3;
    ASSERT_EQ(1, LuBufferRead(&buffer, got, &count));
    {
        lu_test::ScopedFault fault("_lread", 1);
        // 12 lies outside the window of bytes 0 to 7, so the seek must load, and that load fails.
        // The place stays where it was, at 3.
        EXPECT_EQ(0, LuBufferSeek(&buffer, LU_ORIGIN_START, 12));
    }
    count = 2;
    // The first read or write after a failure only clears the status. Its result is 1 with count
    // 0, so a caller has to look at the count to see that "zz" was not taken.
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
    std::string bytes = lu_test::bytePattern(100000);
    std::string path = file("staleload", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, capacity));
    std::vector<char> got(16);
    int32_t count = 10;
    ASSERT_EQ(1, LuBufferRead(&buffer, got.data(), &count));
    {
        lu_test::ScopedFault fault("_lread", 2);
        EXPECT_EQ(0, LuBufferSeek(&buffer, LU_ORIGIN_START, 50000));
        // Confirms that a second read took place. If one call had loaded the whole window, the
        // fault would not have fired and the test would have shown nothing.
        EXPECT_EQ(1u, LuFault_Injected());
    }
    // Byte 5 belongs to the window held before the failure, but its block now begins with bytes
    // from 50000 on, so the window has to be loaded again. A seek, unlike a read or write, does
    // its work directly after a failure.
    ASSERT_EQ(1, LuBufferSeek(&buffer, LU_ORIGIN_START, 5));
    count = 10;
    ASSERT_EQ(1, LuBufferRead(&buffer, got.data(), &count));
    EXPECT_EQ(bytes.substr(5, 10), std::string(got.data(), 10));
    // Makes the window dirty, so the close writes it back; stale bytes anywhere in it would then
    // spread into the file.
    ASSERT_EQ(1, writeText(buffer, "!"));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    // The read went from 5 to 14, which puts the written byte at 15.
    bytes[15] = '!';
    EXPECT_TRUE(bytes == lu_test::readFile(path)) << "only the written byte changed";
}

TEST_F(BufferedIo, AWriteBackThatFailsHalfwayIsWrittenAgainInItsPlace)
{
    // Windows larger than one file chunk, the second begun where the first was written
    // back: its write-back fails after the first chunk has landed, and the next one must
    // not start where that left the file pointer.
    const uint32_t capacity = 40000;
    std::string bytes = lu_test::bytePattern(100000);
    std::string path = file("halfway", bytes);
    LuIoBuffer buffer{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &buffer, capacity));
    const std::string written = lu_test::bytePattern(2 * capacity, 5);
    // The 80000 bytes fill two windows: the first goes out when the write moves on, and the
    // second, bytes 40000 to 79999, is still waiting.
    ASSERT_EQ(1, writeText(buffer, written));
    {
        lu_test::ScopedFault fault("_lwrite", 2);
        EXPECT_EQ(0, LuBufferFlush(&buffer));
        EXPECT_EQ(1u, LuFault_Injected());
    }
    EXPECT_NE(0, buffer.dirty);
    // The failed attempt left the file pointer inside the second window, so this flush has to go
    // back to 40000 before writing.
    EXPECT_EQ(1, LuBufferFlush(&buffer));
    EXPECT_EQ(1, LuBufferClose(&buffer));
    bytes.replace(0, written.size(), written);
    EXPECT_TRUE(bytes == lu_test::readFile(path)) << "the written bytes, each in its place";
}

TEST_F(BufferedIo, InjectedFailuresLeaveNothingBehind)
{
    std::string path = file("sweep", lu_test::bytePattern(30));
    for (const BufferCalls *calls : {&kLu, &kIo}) {
        SCOPED_TRACE(calls->name);
        LuIoBuffer buffer{};
        auto action = [&] {
            // The action runs many times, once for each failing call, and each run must begin with
            // a record that holds nothing from the last.
            buffer = LuIoBuffer{};
            int32_t opened = calls->open(path.c_str(), "w", nullptr, &buffer, 7);
            if (opened != 1) {
                // A failed open must leave no block, and its result must also stand in the status.
                EXPECT_EQ(nullptr, buffer.data);
                EXPECT_EQ(opened, buffer.status);
                return;
            }
            std::string bytes = lu_test::bytePattern(20, 7);
            // 20 bytes through a window of 7 force write-backs in the middle of the call, and the
            // seek and read that follow force loads, so the sweep finds failures to inject at many
            // different places.
            int32_t count = 20;
            calls->write(&buffer, bytes.data(), &count);
            calls->seek(&buffer, LU_ORIGIN_START, 3);
            char got[8];
            count = 8;
            calls->read(&buffer, got, &count);
            calls->flush(&buffer);
            // The results before this are ignored, since any of the calls may be the one that
            // fails. What counts is that the close releases the block in each case.
            calls->close(&buffer);
            EXPECT_EQ(nullptr, buffer.data);
        };
        auto check = [&](uint32_t nth, bool) {
            EXPECT_EQ(before_, lu_test::live()) << "failing call " << nth << ": "
                                                << lu_test::live().describe();
        };
        uint32_t injected =
            lu_test::sweepFaults("HeapAlloc,GlobalAlloc,GlobalLock,OpenFile,_l*", action, check);
        // Guards against a sweep that matches few calls or none and so would pass without testing
        // anything.
        EXPECT_GT(injected, 5u);
    }
}

TEST_F(BufferedIo, ASharingViolationIsPassedOn)
{
    std::string path = file("shared", "abc");
    LuFileHandle holder = LU_INVALID_FILE;
    // The file stays open through this handle while the buffer tries to open it, which is what
    // provokes the violation.
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "W", nullptr, &holder));
    LuIoBuffer buffer{};
    // 2 is told apart from the 0 for a missing file below, and the status carries the same value,
    // so a caller can choose to retry in one case only.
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
// A destroyed record keeps the caller's file handle and may be created again.

TEST_F(BufferedIo, ADestroyedRecordKeepsItsHandleAndMayBeCreatedAgain)
{
    std::string path = file("noblock", "abc");
    LuIoBuffer destroyed{};
    ASSERT_EQ(1, LuBufferOpen(path.c_str(), "w", nullptr, &destroyed, 8));
    ASSERT_EQ(1, writeText(destroyed, "X"));
    ASSERT_EQ(1, LuBufferDestroy(&destroyed));
    EXPECT_EQ(1, destroyed.status);
    EXPECT_EQ(nullptr, destroyed.data);
    EXPECT_EQ(1, LuFileClose(destroyed.fileHandle)) << "the handle is still the caller's";
    // The byte was waiting in the window when the record was destroyed, so the destroy must have
    // written it back.
    EXPECT_EQ("Xbc", lu_test::readFile(path));

    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(1, LuFileOpen(path.c_str(), "r", nullptr, &handle));
    // Creating over a destroyed record is allowed because it holds no block any more; the new
    // handle takes the place of the old one.
    ASSERT_EQ(1, LuBufferCreate(handle, "r", &destroyed, 8));
    EXPECT_EQ("Xbc", readAll(destroyed));
    EXPECT_EQ(1, LuBufferClose(&destroyed));
}

// ---------------------------------------------------------------------------------
// Bad input under both names: records without a block, null arguments, capacities
// and counts out of range. Result 0, and the record as it was.

struct NamedBufferCalls {
    const BufferCalls *calls;
    // Labels for the rows, so a failure names the function as it is exported. The order begins
    // with open and create, unlike BufferCalls, which begins with create and open.
    const char *open, *create, *flush, *destroy, *close, *seek, *read, *write;
};
// All eight entries have the same type, so one out of order would compile and only put the wrong
// name on a row.
const NamedBufferCalls kNamedLu{&kLu, ENTRY_POINT(LuBufferOpen), ENTRY_POINT(LuBufferCreate),
                                ENTRY_POINT(LuBufferFlush), ENTRY_POINT(LuBufferDestroy),
                                ENTRY_POINT(LuBufferClose), ENTRY_POINT(LuBufferSeek),
                                ENTRY_POINT(LuBufferRead), ENTRY_POINT(LuBufferWrite)};
const NamedBufferCalls kNamedIo{&kIo, ENTRY_POINT(ioBufferOpen), ENTRY_POINT(ioBufferCreate),
                                ENTRY_POINT(ioBufferFlush), ENTRY_POINT(ioBufferDestroy),
                                ENTRY_POINT(ioBufferClose), ENTRY_POINT(ioBufferSeek),
                                ENTRY_POINT(ioBufferRead), ENTRY_POINT(ioBufferWrite)};

// The record's bytes when a row starts, to compare with when it ends: all of them, or
// all but the status, which a refused read, write or seek sets.
class RecordKept {
public:
    // Borrows the record, which must outlive this object. The snapshot is shared between copies:
    // the call lambda takes it and the check lambda compares it through different copies of one
    // RecordKept.
    explicit RecordKept(LuIoBuffer *record, bool butStatus = false)
        : record_(record), before_(std::make_shared<LuIoBuffer>()), butStatus_(butStatus) {}
    // Const because the lambdas hold their copies as const; it changes the shared snapshot, not
    // the members. Bytes are copied with memcpy so that padding is kept as well and the later
    // memcmp is meaningful.
    void take() const { std::memcpy(before_.get(), record_, sizeof *record_); }
    void check() const {
        // Works on a copy, so the status can be evened out without touching the record under test.
        LuIoBuffer now;
        std::memcpy(&now, record_, sizeof now);
        if (butStatus_) now.status = before_->status;
        EXPECT_EQ(0, std::memcmp(&now, before_.get(), sizeof now));
    }

private:
    LuIoBuffer *record_;
    std::shared_ptr<LuIoBuffer> before_;
    bool butStatus_;
};

class BufferBadInput : public ::testing::TestWithParam<const NamedBufferCalls *> {};

TEST_P(BufferBadInput, FailsAndChangesNothing)
{
    const NamedBufferCalls &n = *GetParam();
    // A copy of the table, so the lambdas below can capture it by value.
    const BufferCalls c = *n.calls;
    const std::string present = bad::presentFile();
    bad::makeDecoyFiles();
    // The first allocation makes the heap (or the pools) that lives on for good.
    freeBufferPtr(allocBufferPtr(16));
    const char *freshName = bad::freshPath("never-buffered.txt");
    int32_t *count = bad::guardedRecord(int32_t{0});
    // Just room for the ten bytes of the present file, so a read that trusted a large count more
    // than the file's length would run past it.
    char *ten = bad::guardedBytes(10);

    // Records without a block: zero-filled, closed, or destroyed.
    const LuIoBuffer empty = bad::zeroed<LuIoBuffer>();
    const std::string destroyedFile = lu_test::scratchPath("badinput-destroyed.bin");
    // These three have no block but differ in their other fields; the destroyed one still carries
    // an open file handle.
    for (const char *what : {"record of zeros", "closed record", "destroyed record"}) {
        LuIoBuffer *record = bad::guardedRecord(empty);
        const std::string kind = what;
        if (kind == "closed record") {
            ASSERT_EQ(c.open(present.c_str(), "r", nullptr, record, 16), 1);
            ASSERT_EQ(c.close(record), 1);
        } else if (kind == "destroyed record") {
            ASSERT_TRUE(lu_test::writeFile(destroyedFile, "abc"));
            ASSERT_EQ(c.open(destroyedFile.c_str(), "w", nullptr, record, 8), 1);
            ASSERT_EQ(c.destroy(record), 1);
        }
        const RecordKept kept(record);
        const auto keep = [kept] { kept.check(); };
        // Without a block the count is left at what the caller put there. A refusal by a read-only
        // buffer is different and sets it to 0.
        const auto countKept = [=] {
            kept.check();
            EXPECT_EQ(*count, 10);
        };
        // Each row holds the function's name, a description, the call, the expected result and,
        // where given, a check to run afterwards. The comma expression takes the snapshot directly
        // before the call. Here the whole record must stay the same, its status included.
        bad::run({
            {n.flush, what, [=] { return kept.take(), c.flush(record); }, bad::is(0), keep},
            {n.destroy, what, [=] { return kept.take(), c.destroy(record); }, bad::is(0), keep},
            {n.close, what, [=] { return kept.take(), c.close(record); }, bad::is(0), keep},
            {n.seek, what, [=] { return kept.take(), c.seek(record, LU_ORIGIN_START, 0); }, bad::is(0), keep},
            {n.read, what, [=] {
                 kept.take();
                 *count = 10;
                 return c.read(record, ten, count);
             }, bad::is(0), countKept},
            {n.write, what, [=] {
                 kept.take();
                 *count = 10;
                 return c.write(record, ten, count);
             }, bad::is(0), countKept},
        });
        if (kind == "destroyed record") {
            // Succeeds only if none of the calls above, the refused close among them, has closed
            // the file that belongs to the caller.
            EXPECT_EQ(1, LuFileClose(record->fileHandle));
            std::remove(destroyedFile.c_str());
        }
    }
    bad::run({
        {n.flush, "null record", [=] { return c.flush(nullptr); }, bad::is(0)},
        {n.destroy, "null record", [=] { return c.destroy(nullptr); }, bad::is(0)},
        {n.close, "null record", [=] { return c.close(nullptr); }, bad::is(0)},
        {n.seek, "null record", [=] { return c.seek(nullptr, 0, 0); }, bad::is(0)},
        {n.read, "null record", [=] { return c.read(nullptr, ten, count); }, bad::is(0)},
        {n.write, "null record", [=] { return c.write(nullptr, ten, count); }, bad::is(0)},
    });

    // Open and create.
    LuIoBuffer *record = bad::guardedRecord(empty);
    // Weaker than comparing the whole record: a failed open may change other fields, but it must
    // not leave a block.
    const auto noBlock = [=] { EXPECT_EQ(record->data, nullptr); };
    const char *presentName = present.c_str();
    std::vector<bad::Row> rows = {
        {n.open, "null record", [=] { return c.open(presentName, "r", nullptr, nullptr, 16); }, bad::is(0)},
        // A creating mode makes nothing without a record to hold the buffer.
        {n.open, "null record, mode w over a missing file", [=] { return c.open(freshName, "w", nullptr, nullptr, 8); },
         bad::is(0)},
        {n.open, "null mode", [=] { return c.open(presentName, nullptr, nullptr, record, 16); }, bad::is(0)},
        {n.open, "null name and null record", [=] { return c.open(nullptr, "r", nullptr, record, 16); }, bad::is(0)},
    };
    for (std::size_t length : bad::kLongLengths) {
        const char *name = bad::longPath(length);
        const char *mode = bad::guardedText("W");
        rows.push_back({n.open, "mode W, name of " + bad::byteCount(length),
                        [=] { return c.open(name, mode, nullptr, record, 16); }, bad::is(0), noBlock});
    }
    const char *readMode = bad::guardedText("r");
    // The first and last values are negative as signed numbers. 0x7FFFFFFF is the largest positive
    // one, passes that test and fails only when the block cannot be allocated.
    for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        rows.push_back({n.open, "capacity " + bad::hex(capacity) + " over an existing file",
                        [=] { return c.open(presentName, readMode, nullptr, record, capacity); }, bad::is(0), noBlock});
    // A capacity past the signed range is refused before mode W can make the file. (One
    // that merely cannot be allocated fails after the open, as any allocation would.)
    const char *writeMode = bad::guardedText("W");
    for (uint32_t capacity : {0xFFFFFFFFu, 0x80000000u})
        rows.push_back({n.open, "mode W, capacity " + bad::hex(capacity) + " over a missing file",
                        [=] { return c.open(freshName, writeMode, nullptr, record, capacity); }, bad::is(0), noBlock});
    bad::run(rows);

    // The same handle serves all the create rows and the reads that follow, so a create that fails
    // must leave it open.
    LuFileHandle file = LU_INVALID_FILE;
    ASSERT_EQ(LuFileOpen(present.c_str(), "r", nullptr, &file), 1);
    const RecordKept untouched(record);
    const auto keep = [untouched] { untouched.check(); };
    rows = {
        {n.create, "null record", [=] { return c.create(file, "r", nullptr, 16); }, bad::is(0)},
        {n.create, "null mode", [=] { return untouched.take(), c.create(file, nullptr, record, 16); }, bad::is(0), keep},
        {n.create, "handle -1", [=] { return c.create(LU_INVALID_FILE, readMode, record, 16); }, bad::is(0), noBlock},
        {n.create, "handle -1, null record", [=] { return c.create(LU_INVALID_FILE, "w", nullptr, 8); }, bad::is(0)},
    };
    // A capacity past the signed range is refused before the record is touched; one
    // that merely cannot be allocated leaves it without a block.
    for (uint32_t capacity : {0xFFFFFFFFu, 0x80000000u})
        rows.push_back({n.create, "capacity " + bad::hex(capacity),
                        [=] { return untouched.take(), c.create(file, readMode, record, capacity); }, bad::is(0), keep});
    rows.push_back({n.create, "capacity 0x7FFFFFFF", [=] { return c.create(file, readMode, record, 0x7FFFFFFFu); },
                    bad::is(0), noBlock});
    // With a capacity of 0 every load fails: a read or a write (that follows no failure)
    // gives 0 with count 0.
    const char *writeLower = bad::guardedText("w");
    // The buffer's mode is "w" although the file was opened with "r"; that mismatch does no harm
    // here, because with no room in the window no byte ever becomes ready for writing.
    rows.push_back({n.create, "capacity 0", [=] {
                        EXPECT_EQ(c.create(file, writeLower, record, 0), 1);
                        *count = 10;
                        EXPECT_EQ(c.read(record, ten, count), 0);
                        EXPECT_EQ(*count, 0);
                        // The record is destroyed and created again because of the rule about
                        // failures: a write straight after the failed read would give 1 and clear
                        // the status, and its own failure would not show.
                        EXPECT_EQ(c.destroy(record), 1);
                        EXPECT_EQ(c.create(file, writeLower, record, 0), 1);
                        *count = 10;
                        EXPECT_EQ(c.write(record, ten, count), 0);
                        EXPECT_EQ(*count, 0);
                        return c.destroy(record);
                    }, bad::is(1)});
    bad::run(rows);

    // Seek, read and write over buffers with a block: reads from the file of ten digits,
    // writes into a file of six letters that must stay as it is.
    ASSERT_EQ(c.create(file, "r", record, 4), 1);
    // The status is left out of the comparison because a refused call may set it; the window, its
    // place and the block must not change.
    const RecordKept kept(record, true);
    const auto keptButStatus = [kept] { kept.check(); };
    const std::string written = lu_test::scratchPath("badinput-written.bin");
    ASSERT_TRUE(lu_test::writeFile(written, "abcdef"));
    LuFileHandle writtenFile = LU_INVALID_FILE;
    ASSERT_EQ(LuFileOpen(written.c_str(), "w", nullptr, &writtenFile), 1);
    LuIoBuffer *writing = bad::guardedRecord(empty);
    ASSERT_EQ(c.create(writtenFile, "w", writing, 8), 1);
    *count = 2;
    // Loads the window before the rows start, so the refused writes are compared against a filled,
    // unchanged window standing at 2.
    ASSERT_EQ(c.read(writing, ten, count), 1);
    // Reads and writes alike: no block to move to or from, no count, a count below 0.
    using Move = std::function<int32_t(LuIoBuffer *, char *, int32_t *)>;
    const struct {
        const char *name, *noBlock;
        LuIoBuffer *record;
        Move move;
    } moves[] = {
        {n.read, "null destination", record, [c](LuIoBuffer *r, char *b, int32_t *k) { return c.read(r, b, k); }},
        {n.write, "null source", writing, [c](LuIoBuffer *r, char *b, int32_t *k) { return c.write(r, b, k); }},
    };
    // The earlier rows have already been run; they describe a record without a block and must not
    // run again over this one.
    rows.clear();
    for (const auto &m : moves) {
        const Move move = m.move;
        LuIoBuffer *over = m.record;
        // Each of the two buffers needs its own snapshot, since the reading and the writing rows
        // use different records.
        const RecordKept moveKept(over, true);
        const auto moveKeptButStatus = [moveKept] { moveKept.check(); };
        rows.push_back({m.name, m.noBlock, [=] {
                            moveKept.take();
                            *count = 4;
                            return move(over, nullptr, count);
                        }, bad::is(0), moveKeptButStatus});
        rows.push_back({m.name, "null count", [=] { return moveKept.take(), move(over, ten, nullptr); }, bad::is(0),
                        moveKeptButStatus});
        // As signed counts these are -1 and the lowest 32-bit value. The count must come back as
        // it was given, unlike after a failed load, which sets it to 0.
        for (uint32_t n32 : {0xFFFFFFFFu, 0x80000000u})
            rows.push_back({m.name, "count " + bad::hex(n32), [=] {
                                moveKept.take();
                                *count = static_cast<int32_t>(n32);
                                return move(over, ten, count);
                            }, bad::is(0), [=] {
                                moveKept.check();
                                EXPECT_EQ(*count, static_cast<int32_t>(n32));
                            }});
    }
    rows.push_back({n.read, "count 0x7FFFFFFF over a file of 10 bytes", [=] {
                        // The seek puts the buffer at the start and clears any failure left by a
                        // refused call. Without it the read could give 1 with a count of 0.
                        EXPECT_EQ(c.seek(record, LU_ORIGIN_START, 0), 1);
                        *count = 0x7FFFFFFF;
                        return c.read(record, ten, count);
                    }, bad::is(1), [=] {
                        EXPECT_EQ(*count, 10);
                        EXPECT_EQ(std::memcmp(ten, "0123456789", 10), 0);
                    }});
    // Both targets lie before the start of the file, one only just and one by as much as the type
    // allows.
    for (int32_t offset : {-1, static_cast<int32_t>(0x80000000u)})
        rows.push_back({n.seek, "offset " + std::to_string(offset) + " from the start",
                        [=] { return kept.take(), c.seek(record, LU_ORIGIN_START, offset); }, bad::is(0), keptButStatus});
    rows.push_back({n.seek, "offset below the 32-bit range from the current position", [=] {
                        EXPECT_EQ(c.seek(record, LU_ORIGIN_START, 2), 1);
                        // Taken after the seek to 2, so the refused seek must leave the buffer at
                        // 2. The target would be 2 - 2147483648 = -2147483646, before the start of
                        // the file.
                        kept.take();
                        return c.seek(record, LU_ORIGIN_CURRENT, static_cast<int32_t>(0x80000000u));
                    }, bad::is(0), keptButStatus});
    rows.push_back({n.seek, "offset above the 32-bit range from the current position", [=] {
                        EXPECT_EQ(c.seek(record, LU_ORIGIN_START, 2), 1);
                        kept.take();
                        // The target would be 2 + 2147483647 = 2147483649, two more than a signed
                        // 32-bit offset can hold. The sum must be recognised as too large and
                        // refused, not wrapped to a negative number.
                        return c.seek(record, LU_ORIGIN_CURRENT, INT32_MAX);
                    }, bad::is(0), [=] {
                        kept.check();
                        EXPECT_EQ(record->status, 0);
                    }});
    // These three values name no origin, and the seek does not refuse them but counts from the
    // current position: 2 + 1 = 3, so the next byte of the digits is '3'.
    for (int32_t origin : {-1, 3, 0x7FFFFFFF})
        rows.push_back({n.seek, "origin " + std::to_string(origin) + " (from the current position)", [=] {
                            EXPECT_EQ(c.seek(record, LU_ORIGIN_START, 2), 1);
                            return c.seek(record, origin, 1);
                        }, bad::is(1), [=] {
                            *count = 1;
                            EXPECT_EQ(c.read(record, ten, count), 1);
                            EXPECT_EQ(ten[0], '3');
                        }});
    bad::run(rows);
    // Leaves the file open, which is why it is closed on its own next; the writing buffer is
    // closed whole instead.
    EXPECT_EQ(c.destroy(record), 1);
    LuFileClose(file);
    EXPECT_EQ(c.close(writing), 1);
    // Read after the close, so a byte wrongly accepted by one of the refused writes would have
    // reached the file by now.
    EXPECT_EQ(lu_test::readFile(written), "abcdef");
    std::remove(written.c_str());
}

INSTANTIATE_TEST_SUITE_P(BadInput, BufferBadInput, ::testing::Values(&kNamedLu, &kNamedIo),
                         [](const ::testing::TestParamInfo<const NamedBufferCalls *> &info) {
                             // Makes the test names end in Lu or io instead of an index, so a
                             // failure tells at once which set of functions it concerns.
                             return std::string(info.param->calls->name);
                         });

} // namespace
