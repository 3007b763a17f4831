// File handles: mode letters, the sharing retry against a second process, chunked
// reads and writes, the file pointer, size, existence, delete, rename, path stripping;
// bad input at each of them, under both names; natively, the calls that open a file by
// name refusing a FIFO.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bad_input.h"
#include "fifo.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// Transfers go to the platform in pieces of this size: 5/2 chunks are 81920 bytes, moved by three
// calls of 32768, 32768 and 16384 bytes.
constexpr uint32_t kChunk = 32768;
// The number of sleeps a waiting mode makes before it gives up. With waits of 25, 24 ... 6 ms that
// is 20 * (25 + 6) / 2 = 310 ms for each refused open.
constexpr uint32_t kRetryAttempts = 20;

// The result is dropped on purpose: tests call this whether or not the file exists.
void removeFile(const std::string &path) { DeleteFileA(path.c_str()); }

// Runs `action` and answers how many calls of the named platform functions it made.
template <typename Action>
uint32_t countCalls(const char *calls, Action action) {
    // Armed with zeros the seam only counts: callers go on to expect ordinary results from the
    // action. The count is read before the disarm. The action's own result is not passed on, so
    // callers catch it in a captured variable or check it inside the action.
    LuFault_Arm(calls, 0, 0);
    action();
    const uint32_t seen = LuFault_Calls();
    LuFault_Disarm();
    return seen;
}

// A scratch file of this test: removed before and after.
struct ScratchFile {
    // Removing the file first means that one left by an interrupted run cannot turn a missing-file
    // case into an existing-file case.
    explicit ScratchFile(const std::string &name) : path(lu_test::scratchPath(name)) {
        removeFile(path);
    }
    ~ScratchFile() { removeFile(path); }
    // The pointer belongs to this object, so it is good only while the ScratchFile lives.
    const char *c_str() const { return path.c_str(); }
    std::string path;
};

// Another process that holds a file open with a library mode until released.
class HeldFile {
public:
    // The two processes talk through marker files beside the held one: the ready file tells this
    // side that the helper has got as far as holding the file, the release file tells the helper
    // to let go. Stale markers have to go before the helper starts, or the wait below would end at
    // once and the helper could be released too early.
    HeldFile(const std::string &path, const char *mode)
        : ready_(path + ".ready"), release_(path + ".release") {
        removeFile(ready_);
        removeFile(release_);
        process_ = lu_test::startHelper("files_hold", "\"" + path + "\" " + mode + " \"" +
                                                          ready_ + "\" \"" + release_ + "\"");
        // The wait on the process doubles as the pause between looks at the ready file: at most
        // 4000 rounds of 5 ms, about 20 s. A helper that has exited ends the loop early, and one
        // that never started skips it.
        for (int i = 0; process_ != nullptr && i < 4000 && !lu_test::fileExists(ready_); ++i) {
            if (WaitForSingleObject(process_, 5) == WAIT_OBJECT_0)
                break;
        }
    }
    // The order matters: the release marker must stay until the helper has ended, or the helper
    // might never see it. Tests declare the holder after the ScratchFile, so it is destroyed first
    // and the scratch file is no longer held when it is deleted.
    ~HeldFile() {
        lu_test::writeFile(release_, "");
        lu_test::waitHelper(process_);
        removeFile(ready_);
        removeFile(release_);
    }
    // A constructor cannot report failure, so each test asserts this before relying on the file
    // being held.
    bool held() const { return lu_test::fileExists(ready_); }

private:
    std::string ready_, release_;
    void *process_ = nullptr;
};

// Puts the handle before the optional record and takes it by reference, so a null handle slot
// cannot be passed here; the bad-input rows call the entry points directly for that.
int32_t openFile(const char *name, const char *mode, LuFileHandle &file,
                 LuOfStruct *record = nullptr) {
    return LuFileOpen(name, mode, record, &file);
}

// The odd starting value makes a call that answers 1 without storing a size show up in the
// caller's comparison.
uint32_t sizeOf(const char *name) {
    uint32_t size = 0xDEADBEEF;
    EXPECT_EQ(LuFileSize(name, nullptr, &size), 1) << name;
    return size;
}

} // namespace

// ---------------------------------------------------------------------------------
// Opening by mode letter

TEST(FileOpen, MissingFileByMode) {
    struct Case {
        const char *mode;
        int32_t result;
        bool creates;
        uint32_t opens; // OpenFile calls: a created file is opened again
    };
    // W, w and e need two opens on a missing file: the first finds nothing, the file is made, the
    // second opens it. Modes that do not begin with a known letter are refused before any OpenFile
    // call, hence the counts of 0.
    const Case cases[] = {
        {"R", 0, false, 1}, {"R+", 0, false, 1}, {"W", 1, true, 2},  {"W+", 1, true, 2},
        {"e", 1, true, 2},  {"e+", 1, true, 2},  {"r", 0, false, 1}, {"r+", 0, false, 1},
        {"w", 1, true, 2},  {"x", 0, false, 0},  {"", 0, false, 0},  {"+", 0, false, 0},
    };
    ScratchFile file("missing.dat");
    const auto before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        // The creating modes leave a file behind, so every case has to start by removing it.
        removeFile(file.path);
        // A value that is neither a success of this call nor LU_INVALID_FILE: the check after a
        // failure then proves that the call itself stored the invalid handle.
        LuFileHandle handle = 12345;
        int32_t result = -1;
        const uint32_t opens = countCalls("OpenFile", [&] { result = openFile(file.c_str(), c.mode, handle); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(lu_test::fileExists(file.path), c.creates);
        if (c.result == 1) {
            EXPECT_NE(handle, LU_INVALID_FILE);
            EXPECT_EQ(LuFileClose(handle), 1);
            // The file made by the open is empty. The size query opens it again, which works only
            // because the handle has just been closed.
            EXPECT_EQ(sizeOf(file.c_str()), 0u);
        } else {
            EXPECT_EQ(handle, LU_INVALID_FILE);
        }
    }
    EXPECT_EQ(lu_test::live(), before);
}

// A missing file is made and opened at once: the retry sleeps only for a held file.
TEST(FileOpen, CreatingModesDoNotSleepForAMissingFile) {
    ScratchFile file("nosleep.dat");
    for (const char *mode : {"W", "W+", "e", "w"}) {
        SCOPED_TRACE(mode);
        removeFile(file.path);
        LuFileHandle handle = LU_INVALID_FILE;
        int32_t result = -1;
        EXPECT_EQ(countCalls("Sleep", [&] { result = openFile(file.c_str(), mode, handle); }), 0u);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(LuFileClose(handle), 1);
    }
    // The letter r belongs to the modes that wait, yet a missing file is not worth waiting for: it
    // fails without one sleep.
    removeFile(file.path);
    LuFileHandle handle = 0;
    EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(openFile(file.c_str(), "r", handle), 0); }), 0u);
}

// No mode truncates; each gives the access its letter names, from offset 0.
TEST(FileOpen, ExistingFileKeepsContentsAndGetsTheModesAccess) {
    struct Case {
        const char *mode;
        bool reads, writes;
    };
    // The lower-case w also reads, unlike W, which needs the plus sign for that.
    const Case cases[] = {
        {"R", true, false}, {"R+", true, true}, {"W", false, true}, {"W+", true, true},
        {"e", true, true},  {"r", true, false}, {"w", true, true},
    };
    ScratchFile file("existing.dat");
    const std::string contents = "existing contents";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // Written afresh for each mode, as the writing modes change the first byte.
        ASSERT_TRUE(lu_test::writeFile(file.path, contents));
        LuFileHandle handle = LU_INVALID_FILE;
        ASSERT_EQ(openFile(file.c_str(), c.mode, handle), 1);
        uint32_t position = 99;
        EXPECT_EQ(LuFileTell(handle, &position), 1);
        EXPECT_EQ(position, 0u);

        char first = 0;
        uint32_t count = 1;
        // In the modes without read access the read fails with 0; in the others it moves the file
        // pointer to 1.
        EXPECT_EQ(LuFileRead(handle, &first, &count), c.reads ? 1 : 0);
        if (c.reads) {
            EXPECT_EQ(first, 'e');
        }
        // Back to the start, so that the X replaces byte 0 whether or not the read moved the
        // pointer.
        EXPECT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 0), 1);
        EXPECT_EQ(LuFileWrite(handle, "X", 1), c.writes ? 1 : 0);
        EXPECT_EQ(LuFileClose(handle), 1);

        // One byte changes and the length stays: \"existing contents\" becomes \"Xxisting
        // contents\". A mode that truncated would leave just \"X\".
        std::string expected = contents;
        if (c.writes)
            expected[0] = 'X';
        EXPECT_EQ(lu_test::readFile(file.path), expected);
    }
}

// W whose first open fails for a reason other than sharing makes the file only if it
// is missing: a file that exists by then is opened as it is, never cut.
TEST(FileOpen, WriteModeNeverCutsAFileThatAppearedMeanwhile) {
    ScratchFile file("appeared.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "made by someone else"));
    for (const char *mode : {"W", "W+"}) {
        SCOPED_TRACE(mode);
        LuFileHandle handle = LU_INVALID_FILE;
        {
            // Only the first OpenFile fails, so the open takes its path for a file that may be
            // missing although the file is there. The block confines the fault to this one call.
            lu_test::ScopedFault fault("OpenFile", 1);
            EXPECT_EQ(openFile(file.c_str(), mode, handle), 1);
        }
        EXPECT_EQ(LuFileClose(handle), 1);
        EXPECT_EQ(lu_test::readFile(file.path), "made by someone else");
    }
}

TEST(FileOpen, ReopenFromRecord) {
    ScratchFile file("reopen.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "reopened"));
    LuOfStruct record{};
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle, &record), 1);
    EXPECT_EQ(LuFileClose(handle), 1);
    // Compared without regard to case, since Windows file names do not depend on it.
    EXPECT_STRCASEEQ(record.szPathName, file.c_str());

    // Null name: the file whose full path the record holds.
    const LuOfStruct kept = record;
    // This size query and the opens below have no name to go by, so they work from the path that
    // the first open stored in the record.
    uint32_t size = 0;
    EXPECT_EQ(LuFileSize(nullptr, &record, &size), 1);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(&kept, &record, sizeof record), 0) << "the size query uses its own record";

    handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(nullptr, "r", handle, &record), 1);
    char text[16] = {};
    // The count goes in as the room in the buffer, 16, and comes back as the bytes read, 8. The
    // text is built from that count, as the read promises no terminator.
    uint32_t count = sizeof text;
    EXPECT_EQ(LuFileRead(handle, text, &count), 1);
    EXPECT_EQ(std::string(text, count), "reopened");
    EXPECT_EQ(LuFileClose(handle), 1);

    // A creating mode remakes the record's file when it is gone.
    removeFile(file.path);
    // The handle is closed at once, as the queries that follow open the file again by the same
    // record.
    EXPECT_EQ(openFile(nullptr, "e", handle, &record), 1);
    EXPECT_EQ(LuFileClose(handle), 1);
    EXPECT_TRUE(lu_test::fileExists(file.path));
    EXPECT_EQ(LuFileSize(nullptr, &record, &size), 1);
    EXPECT_EQ(size, 0u);

    removeFile(file.path);
    // The handle variable still holds the number of the file closed above, so finding
    // LU_INVALID_FILE in it shows that the failed open reset it.
    EXPECT_EQ(openFile(nullptr, "R", handle, &record), 0);
    EXPECT_EQ(handle, LU_INVALID_FILE);
}

TEST(FileOpen, InjectedOpenFailureIsNoSharingViolation) {
    ScratchFile file("inject.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    const auto before = lu_test::live();
    for (const char *mode : {"R", "R+"}) {
        // One failure is enough here: R and R+ open once and do not try to make the file. The
        // answer has to be 0, as LU_SHARING_VIOLATION is kept for a file that another process
        // holds.
        lu_test::ScopedFault fault("OpenFile", 1);
        LuFileHandle handle = 0;
        EXPECT_EQ(openFile(file.c_str(), mode, handle), 0) << mode;
        EXPECT_EQ(handle, LU_INVALID_FILE);
    }
    LuFileHandle handle = 0;
    // The third argument keeps the fault in force after the first hit. With a single failure W
    // would recover through its second open, as the test of a file that appeared meanwhile shows.
    lu_test::ScopedFault fault("OpenFile", 1, true);
    EXPECT_EQ(openFile(file.c_str(), "W", handle), 0);
    EXPECT_EQ(handle, LU_INVALID_FILE);
    EXPECT_EQ(lu_test::live(), before);
    EXPECT_EQ(lu_test::readFile(file.path), "x");
}

// ---------------------------------------------------------------------------------
// Sharing with a second process

// The other process holds the file exclusively. R, R+, W and W+ give 2 at once; the
// waiting modes try 20 more times, sleeping 25 down to 6 ms, then give 0.
TEST(FileSharing, ExclusiveHolderInAnotherProcess) {
    ScratchFile file("held.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "held contents"));
    // The record has to be filled before the holder starts, as no open of the file succeeds after
    // that. It serves the calls with a null name further down.
    LuOfStruct record{};
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle, &record), 1);
    ASSERT_EQ(LuFileClose(handle), 1);
    {
        // A holder in mode R+ shares the file with nobody. The block ends its process before the
        // contents are read back at the end of the test.
        HeldFile holder(file.path, "R+");
        ASSERT_TRUE(holder.held());
        // Taken with the holder already running, so that only what the opens below leave behind
        // can make a difference.
        const auto before = lu_test::live();

        for (const char *mode : {"R", "R+", "W", "W+"}) {
            SCOPED_TRACE(mode);
            // Reset for each mode, so that the invalid handle found afterwards comes from this
            // call and not from the one before.
            handle = 0;
            int32_t result = -1;
            EXPECT_EQ(countCalls("Sleep", [&] { result = openFile(file.c_str(), mode, handle); }), 0u);
            EXPECT_EQ(result, LU_SHARING_VIOLATION);
            EXPECT_EQ(handle, LU_INVALID_FILE);
        }

        // The difference of two unsigned tick counts stays right when the counter wraps. The bound
        // of 250 ms lies 60 ms under the nominal 310, which leaves room for a coarse clock.
        const DWORD start = GetTickCount();
        uint32_t sleeps = countCalls("Sleep", [&] { EXPECT_EQ(openFile(file.c_str(), "r", handle), 0); });
        EXPECT_GE(GetTickCount() - start, 250u) << "waits of 25..6 ms, 310 ms in all";
        EXPECT_EQ(sleeps, kRetryAttempts);
        EXPECT_EQ(handle, LU_INVALID_FILE);

        // One first try and 20 retries make 21 opens. A held file is not a missing one, so mode e
        // does not go on to make it, which would cost a further open.
        EXPECT_EQ(countCalls("OpenFile", [&] { EXPECT_EQ(openFile(file.c_str(), "e", handle), 0); }),
                  1 + kRetryAttempts);
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(openFile(file.c_str(), "w", handle), 0); }),
                  kRetryAttempts);
        EXPECT_EQ(handle, LU_INVALID_FILE);

        // With a null name the retry tests the path in the record: it waits, too.
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(openFile(nullptr, "r", handle, &record), 0); }),
                  kRetryAttempts);

        // The size query waits for a held file as the mode r does, by name as well as by record,
        // and leaves the caller's variable alone when it gives up.
        uint32_t size = 0xABCD;
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 0); }),
                  kRetryAttempts);
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(LuFileSize(nullptr, &record, &size), 0); }),
                  kRetryAttempts);
        EXPECT_EQ(size, 0xABCDu);

        EXPECT_EQ(lu_test::live(), before);
    }
    EXPECT_EQ(lu_test::readFile(file.path), "held contents") << "nothing cut it";
}

// A holder that lets others read: the reading modes open, the writing ones do not.
TEST(FileSharing, ReadingHolderInAnotherProcess) {
    ScratchFile file("shared.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "shared"));
    // A holder in mode R lets others read but not write. It lives to the end of the test, so the
    // size query at the bottom also runs beside it.
    HeldFile holder(file.path, "R");
    ASSERT_TRUE(holder.held());

    struct Case {
        const char *mode;
        int32_t result;
    };
    // Every mode that wants write access is refused, but the answers differ: R+, W and W+ report
    // the sharing violation as 2 at once, while w goes through its retries and ends with 0.
    for (const Case &c : {Case{"R", 1}, Case{"r", 1}, Case{"R+", 2}, Case{"W", 2}, Case{"W+", 2},
                          Case{"w", 0}}) {
        SCOPED_TRACE(c.mode);
        LuFileHandle handle = 0;
        EXPECT_EQ(openFile(file.c_str(), c.mode, handle), c.result);
        if (c.result == 1) {
            EXPECT_EQ(LuFileClose(handle), 1);
        } else {
            EXPECT_EQ(handle, LU_INVALID_FILE);
        }
    }
    // The query succeeds beside the holder, as asking for the size needs no write access.
    EXPECT_EQ(sizeOf(file.c_str()), 6u);
}

// ---------------------------------------------------------------------------------
// Reading and writing in chunks

TEST(FileReadWrite, ChunkedRead) {
    ScratchFile file("chunks.dat");
    const std::string data = lu_test::bytePattern(kChunk * 5 / 2);
    ASSERT_TRUE(lu_test::writeFile(file.path, data));
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle), 1);

    // The buffer has room for 98304 bytes but the file holds 81920. The fill byte shows whether
    // the read touched anything behind the data it reports.
    std::vector<char> buffer(3 * kChunk, '\xEE');
    uint32_t count = 3 * kChunk;
    int32_t result = 0;
    // Two full pieces and one short one of 16384 bytes. The short piece marks the end of the file,
    // so no fourth call is made to look for more.
    EXPECT_EQ(countCalls("_lread", [&] { result = LuFileRead(handle, buffer.data(), &count); }), 3u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, data.size());
    EXPECT_EQ(std::string(buffer.data(), data.size()), data);
    EXPECT_EQ(buffer[data.size()], '\xEE');

    // At the end of the file the result is 0 and so is the count. After a read error the result is
    // 0 as well but the count keeps its old value, and that is how a caller tells the two apart.
    count = 10;
    EXPECT_EQ(LuFileRead(handle, buffer.data(), &count), 0) << "at the end of the file";
    EXPECT_EQ(count, 0u);
    // Asking for no bytes is answered with 0 and without a platform call; a write of no bytes, by
    // contrast, succeeds.
    count = 0;
    EXPECT_EQ(countCalls("_lread", [&] { result = LuFileRead(handle, buffer.data(), &count); }), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, 0u);

    // A read error leaves the count as it was.
    for (uint32_t failing : {1u, 2u, 3u}) {
        // Each round starts over from offset 0, since a read that fails at a later piece has
        // already moved the pointer. With the third call failing, two pieces have been read, yet
        // the count still says 98304.
        ASSERT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 0), 1);
        count = 3 * kChunk;
        lu_test::ScopedFault fault("_lread", failing);
        EXPECT_EQ(LuFileRead(handle, buffer.data(), &count), 0) << failing;
        EXPECT_EQ(count, 3 * kChunk);
    }
    EXPECT_EQ(LuFileClose(handle), 1);
}

TEST(FileReadWrite, ChunkedWrite) {
    ScratchFile file("written.dat");
    const std::string data = lu_test::bytePattern(kChunk * 5 / 2);
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "W+", handle), 1);

    int32_t result = 0;
    // The write takes a signed length, which is why a negative one can be tried below.
    const auto length = static_cast<int32_t>(data.size());
    EXPECT_EQ(countCalls("_lwrite", [&] { result = LuFileWrite(handle, data.data(), length); }), 3u);
    EXPECT_EQ(result, 1);
    // Zero and negative lengths count as done: the result is 1 and nothing reaches the platform.
    for (int32_t nothing : {0, -5}) {
        EXPECT_EQ(countCalls("_lwrite", [&] { result = LuFileWrite(handle, data.data(), nothing); }), 0u);
        EXPECT_EQ(result, 1);
    }
    // Failing at the first call writes nothing; failing at the third has already added two pieces,
    // 65536 bytes, behind the good data. The failed write does not take them back.
    for (uint32_t failing : {1u, 3u}) {
        lu_test::ScopedFault fault("_lwrite", failing);
        EXPECT_EQ(LuFileWrite(handle, data.data(), length), 0) << failing;
    }
    EXPECT_EQ(LuFileClose(handle), 1);
    // Only the first 81920 bytes are compared, because the interrupted write above has made the
    // file longer than that.
    EXPECT_EQ(lu_test::readFile(file.path).substr(0, data.size()), data);
}

TEST(FileReadWrite, PositionAndTell) {
    ScratchFile file("position.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, lu_test::bytePattern(100)));
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle), 1);

    struct Case {
        int32_t origin, offset;
        uint32_t reached;
    };
    // Any origin but 0 and 2 moves from the current position.
    const Case moves[] = {{0, 10, 10}, {7, 5, 15}, {1, -3, 12}, {2, -4, 96}, {-1, 2, 98}, {0, 0, 0}};
    // The moves build on each other, so their order counts. In the file of 100 bytes they go:
    // start + 10 = 10, then 10 + 5 = 15, 15 - 3 = 12, end 100 - 4 = 96, 96 + 2 = 98, and back to
    // 0.
    for (const Case &move : moves) {
        SCOPED_TRACE(move.origin);
        EXPECT_EQ(LuFilePosition(handle, move.origin, move.offset), 1);
        uint32_t position = 0xFFFF;
        // The position set under one name is read under the other: both work on the same handles.
        EXPECT_EQ(ioFileTell(handle, &position), 1);
        EXPECT_EQ(position, move.reached);
    }

    {
        // The fault stays in force for both calls, as the tell needs _llseek too. A failed tell
        // stores 0, unlike a failed size query, which stores nothing.
        lu_test::ScopedFault fault("_llseek", 1, true);
        EXPECT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 1), 0);
        uint32_t position = 0xFFFF;
        EXPECT_EQ(LuFileTell(handle, &position), 0);
        EXPECT_EQ(position, 0u);
    }
    EXPECT_EQ(LuFileClose(handle), 1);
}

// Every injected failure of the handle calls is a failure result, and nothing stays open.
TEST(FileReadWrite, InjectedFailuresLeaveNoFileOpen) {
    ScratchFile file("sweep.dat");
    const std::string data = lu_test::bytePattern(kChunk + 100);
    const auto before = lu_test::live();
    // The action runs once for each seam call that can be failed, so it has to start from the same
    // state every time: it removes the file, and mode e then takes the creating path again. Its
    // results are ignored, as any of them may be the injected failure; what counts is the
    // comparison of live objects after each run.
    const uint32_t injected = lu_test::sweepFaults(
        "OpenFile,_lread,_lwrite,_llseek",
        [&] {
            removeFile(file.path);
            LuFileHandle handle = LU_INVALID_FILE;
            // Without a handle there is nothing to use or close, but the size query below still
            // runs, so its calls are swept as well.
            if (openFile(file.c_str(), "e", handle) == 1) {
                LuFileWrite(handle, data.data(), static_cast<int32_t>(data.size()));
                LuFilePosition(handle, LU_ORIGIN_START, 0);
                std::vector<char> back(data.size());
                uint32_t count = static_cast<uint32_t>(back.size());
                LuFileRead(handle, back.data(), &count);
                uint32_t position = 0;
                LuFileTell(handle, &position);
                LuFileClose(handle);
            }
            uint32_t size = 0;
            LuFileSize(file.c_str(), nullptr, &size);
        },
        [&](uint32_t nth, bool) { EXPECT_EQ(lu_test::live(), before) << "run " << nth; });
    // Before the size query an undisturbed run makes two opens, two writes (32768 and 100 bytes),
    // a move, two reads and a tell, which is already eight. A lower figure would mean that the
    // sweep stopped early.
    EXPECT_GE(injected, 8u);

    // The size query closes its handle when the move to the end fails.
    ASSERT_TRUE(lu_test::writeFile(file.path, "12345"));
    uint32_t size = 77;
    {
        lu_test::ScopedFault fault("_llseek", 1);
        EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 0);
    }
    // The size is stored only once the whole query has worked, so a failure halfway leaves the 77.
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(lu_test::live(), before);
}

// ---------------------------------------------------------------------------------
// Queries and operations by name

TEST(FileQueries, Size) {
    ScratchFile file("size.dat");
    uint32_t size = 42;
    // The query would wait for a held file; a missing one makes it fail without a sleep.
    EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 0); }), 0u);
    EXPECT_EQ(size, 42u) << "untouched when the file is missing";
    ASSERT_TRUE(lu_test::writeFile(file.path, ""));
    EXPECT_EQ(ioFileSize(file.c_str(), nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
    // 32771 bytes: more than one chunk, and more than a signed 16-bit number can hold.
    ASSERT_TRUE(lu_test::writeFile(file.path, lu_test::bytePattern(kChunk + 3)));
    EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 1);
    EXPECT_EQ(size, kChunk + 3);
}

TEST(FileQueries, Exists) {
    ScratchFile file("exists.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    // The scratch path of an empty name is the directory with its closing separator. The last
    // character is cut off below to get the bare directory name.
    const std::string directory = lu_test::scratchPath("");
    const std::string missing = lu_test::scratchPath("no-such-file.dat");
    const std::string directoryNoSlash = directory.substr(0, directory.size() - 1);

    struct Case {
        const char *name;
        int32_t result;
        int16_t flag;
    };
    // A directory counts as found, just like a file. The pointers in the table stay good because
    // the strings they come from live to the end of the test.
    const Case cases[] = {
        {file.c_str(), LU_FOUND, 1},           {directoryNoSlash.c_str(), LU_FOUND, 1},
        {".", LU_FOUND, 1},                    {missing.c_str(), LU_NOT_FOUND, 0},
        {"", LU_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag has 16 bits under this name and 32 under the other, and both have to end as
        // exactly 0 or 1.
        int16_t flag = 0x5555;
        EXPECT_EQ(LuFileExists(c.name, nullptr, &flag), c.result);
        EXPECT_EQ(flag, c.flag);
        // If only the low half were written, the value would be 0xA5A50001 for a found file, so
        // the comparison with 1 would fail.
        int32_t wide = static_cast<int32_t>(0xA5A5A5A5);
        EXPECT_EQ(ioFileExists(c.name, nullptr, &wide), c.result);
        EXPECT_EQ(wide, c.flag) << "a whole 32-bit word";
    }
}

TEST(FileQueries, Delete) {
    ScratchFile file("delete.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    LuOfStruct record{};
    EXPECT_EQ(LuFileDelete(file.c_str(), &record), 1);
    EXPECT_FALSE(lu_test::fileExists(file.path));
    // Deleting a file that is already gone is a failure, not a silent success.
    EXPECT_EQ(LuFileDelete(file.c_str(), &record), 0);
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    EXPECT_EQ(ioFileDelete(file.c_str(), &record), 1);
    EXPECT_FALSE(lu_test::fileExists(file.path));
}

TEST(FileQueries, Rename) {
    ScratchFile from("rename-from.dat"), to("rename-to.dat");
    ASSERT_TRUE(lu_test::writeFile(from.path, "moved"));
    LuOfStruct record{};
    EXPECT_EQ(LuFileRename(&record, from.c_str(), to.c_str()), 1);
    EXPECT_FALSE(lu_test::fileExists(from.path));
    EXPECT_EQ(lu_test::readFile(to.path), "moved");
    // The first rename has used up the old name, so this one has no source.
    EXPECT_EQ(LuFileRename(nullptr, from.c_str(), to.c_str()), 0) << "the old name is gone";
    EXPECT_EQ(ioFileRename(to.c_str(), from.c_str()), 1);
    EXPECT_EQ(lu_test::readFile(from.path), "moved");

    ASSERT_TRUE(lu_test::writeFile(to.path, "in the way"));
    // A rename does not replace an existing target: it fails and leaves that file as it was.
    EXPECT_EQ(ioFileRename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(lu_test::readFile(to.path), "in the way");
    {
        lu_test::ScopedFault fault("MoveFileA", 1);
        // The target left by the step above has to go first, or the rename could fail because of
        // it and the injected failure would prove nothing.
        removeFile(to.path);
        EXPECT_EQ(ioFileRename(from.c_str(), to.c_str()), 0);
    }
    // After the failed move the source is still under its old name.
    EXPECT_TRUE(lu_test::fileExists(from.path));
}

TEST(FileQueries, StripPath) {
    struct Case {
        const char *path, *name;
    };
    // The name starts behind the last backslash or, when there is none, behind the colon. A path
    // that ends in either one gives an empty name and the length 0.
    const Case cases[] = {
        {"C:\\dir\\sub\\name.txt", "name.txt"},
        {"C:name.txt", "name.txt"},
        {"name.txt", "name.txt"},
        {"C:\\dir\\", ""},
        {"", ""},
        {"a:b\\c:d", "c:d"}, // a backslash wins over a later colon
        {"\\\\server\\share\\f.ini", "f.ini"},
        {"C:", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char destination[64];
        // Filled again before each call, so that neither a zero byte nor the right name left by
        // the first call can help the second.
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(LuFileStripPath(c.path, destination), std::strlen(c.name));
        EXPECT_STREQ(destination, c.name);
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(ioFileStripPath(c.path, destination), std::strlen(c.name));
        EXPECT_STREQ(destination, c.name);
    }
    // Source and destination overlap: the nine characters move from offset 7 to offset 0 of the
    // same array, followed by their terminator.
    char inPlace[] = "C:\\dir\\prefs.ini";
    EXPECT_EQ(LuFileStripPath(inPlace, inPlace), 9u);
    EXPECT_STREQ(inPlace, "prefs.ini");
}

// ---------------------------------------------------------------------------------
// Bad input, under both names

namespace {

// An entry point's name and the function that calls it.
template <typename Function> struct Named {
    const char *name;
    // The template argument is a function type, so each member of FileCalls spells out the
    // signature that its pointer must have.
    Function *call;
};

// The file calls under one of their two names. The exists calls' flags are widened to
// 32 bits, and LuFileRename gets a record of its own.
struct FileCalls {
    // The members share one signature for both names, so the test body is written once. Where the
    // entry points differ, a small wrapper adapts them.
    Named<int32_t(const char *, const char *, LuOfStruct *, LuFileHandle *)> open;
    Named<int32_t(LuFileHandle)> close;
    Named<int32_t(LuFileHandle, void *, uint32_t *)> read;
    Named<int32_t(LuFileHandle, const void *, int32_t)> write;
    Named<int32_t(LuFileHandle, int32_t, int32_t)> position;
    Named<int32_t(LuFileHandle, uint32_t *)> tell;
    Named<int32_t(const char *, const LuOfStruct *, uint32_t *)> size;
    Named<int32_t(const char *, int32_t *)> exists;
    Named<int32_t(const char *, LuOfStruct *)> erase;
    Named<int32_t(const char *, const char *)> rename;
    Named<uint32_t(const char *, char *)> strip;
};

// The entry point is a template argument, not a parameter, so each instance is a plain function
// that fits the table. A null flag is handed on as null, so the entry point itself gets to refuse
// it.
template <typename Flag, int32_t(LU_API *exists)(const char *, const LuOfStruct *, Flag *)>
int32_t existsWidened(const char *name, int32_t *flag) {
    if (!flag) return exists(name, nullptr, nullptr);
    // A pattern in every byte of the flag, so that one written in part shows.
    Flag *own = bad::guardedRecord(static_cast<Flag>(0xA5A5A5A5u));
    // The pattern is cut to the width of the flag. A 16-bit flag left untouched would come back
    // widened as -23131, which no row accepts.
    const int32_t result = exists(name, nullptr, own);
    *flag = *own;
    return result;
}

// Each call gets a fresh zeroed record, and dropping that argument gives both rename calls the
// same signature.
int32_t renameWithRecord(const char *from, const char *to) {
    return LuFileRename(bad::guardedRecord(bad::zeroed<LuOfStruct>()), from, to);
}

// The order matters: the first set is the Lu names and the second the io names, and the test names
// at the bottom are chosen by comparing with the first entry.
const FileCalls kFileCalls[] = {
    {{ENTRY_POINT(LuFileOpen), LuFileOpen}, {ENTRY_POINT(LuFileClose), LuFileClose},
     {ENTRY_POINT(LuFileRead), LuFileRead}, {ENTRY_POINT(LuFileWrite), LuFileWrite},
     {ENTRY_POINT(LuFilePosition), LuFilePosition}, {ENTRY_POINT(LuFileTell), LuFileTell},
     {ENTRY_POINT(LuFileSize), LuFileSize}, {ENTRY_POINT(LuFileExists), existsWidened<int16_t, LuFileExists>},
     {ENTRY_POINT(LuFileDelete), LuFileDelete}, {ENTRY_POINT(LuFileRename), renameWithRecord},
     {ENTRY_POINT(LuFileStripPath), LuFileStripPath}},
    {{ENTRY_POINT(ioFileOpen), ioFileOpen}, {ENTRY_POINT(ioFileClose), ioFileClose},
     {ENTRY_POINT(ioFileRead), ioFileRead}, {ENTRY_POINT(ioFileWrite), ioFileWrite},
     {ENTRY_POINT(ioFilePosition), ioFilePosition}, {ENTRY_POINT(ioFileTell), ioFileTell},
     {ENTRY_POINT(ioFileSize), ioFileSize}, {ENTRY_POINT(ioFileExists), existsWidened<int32_t, ioFileExists>},
     {ENTRY_POINT(ioFileDelete), ioFileDelete}, {ENTRY_POINT(ioFileRename), ioFileRename},
     {ENTRY_POINT(ioFileStripPath), ioFileStripPath}},
};

// The parameter points into the static table above, so it stays good for the whole run.
class FileBadInput : public ::testing::TestWithParam<const FileCalls *> {};

// A row holds the entry point's name, a description, the call, the expected result and sometimes a
// check for afterwards. The rows of a batch are built first and run together by bad::run, so their
// lambdas copy pointers, and whatever those point to has to last until then. Batches that share a
// variable set it inside the call, not while the rows are built.
TEST_P(FileBadInput, FailsAndChangesNothing) {
    const FileCalls c = *GetParam();
    const std::string &present = bad::presentFile();
    bad::makeDecoyFiles();
    const char *presentName = bad::guardedText(present);
    const char *freshName = bad::freshPath("never-made.txt");
    LuFileHandle *handle = bad::guardedRecord(LuFileHandle{12345});
    // Used on the rows that do pass a handle slot: a refused open must leave LU_INVALID_FILE
    // there, whatever the reason for the refusal.
    const auto noHandle = [=] { EXPECT_EQ(*handle, LU_INVALID_FILE); };

    // Open.
    std::vector<bad::Row> rows = {
        {c.open.name, "null handle slot", [=] { return c.open.call(presentName, "R", nullptr, nullptr); }, bad::is(0)},
        // A creating mode makes nothing without a handle variable.
        {c.open.name, "null handle slot, mode w over a missing file",
         [=] { return c.open.call(freshName, "w", nullptr, nullptr); }, bad::is(0)},
        {c.open.name, "null mode", [=] { return c.open.call(presentName, nullptr, nullptr, handle); }, bad::is(0), noHandle},
    };
    // R stands for the modes that need an existing file, w for those that wait and create. With
    // neither a name nor a record both have nothing to open.
    for (const char *mode : {"R", "w"}) {
        const char *guardedMode = bad::guardedText(mode);
        rows.push_back({c.open.name, std::string("null name and null record, mode ") + mode,
                        [=] { return c.open.call(nullptr, guardedMode, nullptr, handle); }, bad::is(0), noHandle});
    }
    // These do not begin with a known mode letter. They are tried on a name that does not exist
    // yet.
    for (const char *mode : {"", "x", "+"}) {
        const char *guardedMode = bad::guardedText(mode);
        rows.push_back({c.open.name, std::string("mode \"") + mode + "\"",
                        [=] { return c.open.call(freshName, guardedMode, nullptr, handle); }, bad::is(0), noHandle});
    }
    // A reopen from a record whose path field holds no terminator.
    LuOfStruct unterminated = bad::zeroed<LuOfStruct>();
    // Every byte of the path field is filled, so there is no zero byte in it: code that measured
    // the path without a limit would run past the field.
    std::memset(unterminated.szPathName, bad::kFill, sizeof unterminated.szPathName);
    LuOfStruct *badRecord = bad::guardedRecord(unterminated);
    // Both modes create missing files, so they would be the ones to make a file from such a path.
    for (const char *mode : {"W", "w"}) {
        const char *guardedMode = bad::guardedText(mode);
        rows.push_back({c.open.name, std::string("reopen from a record without a terminated path, mode ") + mode,
                        [=] { return c.open.call(nullptr, guardedMode, badRecord, handle); }, bad::is(0), noHandle});
    }
    // Short enough by itself, but its full path does not fit the record's path field.
    const char *shortName = bad::guardedText(std::string(126, bad::kFill));
    for (const char *mode : {"w", "W"}) {
        const char *guardedMode = bad::guardedText(mode);
        rows.push_back({c.open.name, std::string("mode ") + mode + ", name of 126 bytes, its full path past the record",
                        [=] { return c.open.call(shortName, guardedMode, nullptr, handle); }, bad::is(0), noHandle});
    }
    for (const char *mode : {"R", "R+", "W", "W+", "e", "r", "w"})
        for (std::size_t length : bad::kLongLengths) {
            // Each row gets a record of its own, so no open can find there what another one left.
            LuOfStruct *record = bad::guardedRecord(bad::zeroed<LuOfStruct>());
            const char *name = bad::longPath(length);
            const char *guardedMode = bad::guardedText(mode);
            rows.push_back({c.open.name, std::string("mode ") + mode + ", name of " + bad::byteCount(length),
                            [=] { return c.open.call(name, guardedMode, record, handle); }, bad::is(0), noHandle});
        }
    bad::run(rows);

    // Close, read, position and tell on no file, and with bad counts.
    uint32_t *count = bad::guardedRecord(uint32_t{16});
    char *sixteen = bad::guardedBytes(16, 'x');
    rows = {
        {c.close.name, "handle -1", [=] { return c.close.call(LU_INVALID_FILE); }, bad::is(0)},
        {c.read.name, "handle -1", [=] {
             *count = 16;
             return c.read.call(LU_INVALID_FILE, sixteen, count);
         }, bad::is(0), [=] { EXPECT_EQ(*count, 16u); }},
        {c.tell.name, "handle -1", [=] {
             *count = 77;
             // A failed tell stores 0 over the 77, while the failed read above leaves its count
             // alone.
             return c.tell.call(LU_INVALID_FILE, count);
         }, bad::is(0), [=] { EXPECT_EQ(*count, 0u); }},
        {c.tell.name, "handle -1, null position", [=] { return c.tell.call(LU_INVALID_FILE, nullptr); }, bad::is(0)},
        {c.position.name, "handle -1", [=] { return c.position.call(LU_INVALID_FILE, 0, 0); }, bad::is(0)},
    };
    bad::run(rows);

    LuFileHandle file = LU_INVALID_FILE;
    // Opened before the rows are built, because the lambdas copy the handle's value at that
    // moment. The file is opened under the Lu name even when the io calls are tested.
    ASSERT_EQ(LuFileOpen(present.c_str(), "r", nullptr, &file), 1);
    rows = {
        {c.read.name, "null count", [=] { return c.read.call(file, sixteen, nullptr); }, bad::is(0)},
        {c.read.name, "null destination", [=] {
             *count = 16;
             return c.read.call(file, nullptr, count);
         }, bad::is(0)},
        {c.read.name, "count 0", [=] {
             *count = 0;
             return c.read.call(file, sixteen, count);
         }, bad::is(0), [=] { EXPECT_EQ(*count, 0u); }},
    };
    // These values are neither the start nor the end, so each counts from the current position,
    // even the extreme ones.
    for (int32_t origin : {-1, 3, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)})
        rows.push_back({c.position.name, "origin " + std::to_string(origin) + " (from the current position)", [=] {
                            // Starting at 4 makes the answer unambiguous: 4 + 1 = 5, whereas a
                            // move counted from the start would end at 1.
                            EXPECT_EQ(LuFilePosition(file, LU_ORIGIN_START, 4), 1);
                            return c.position.call(file, origin, 1);
                        }, bad::is(1), [=] {
                            uint32_t at = 0;
                            EXPECT_EQ(LuFileTell(file, &at), 1);
                            EXPECT_EQ(at, 5u);
                        }});
    // Unlike an odd origin, a position before the start of the file is refused.
    for (int32_t offset : {-1, static_cast<int32_t>(0x80000000u)})
        rows.push_back({c.position.name, "offset " + std::to_string(offset) + " from the start",
                        [=] { return c.position.call(file, LU_ORIGIN_START, offset); }, bad::is(0)});
    rows.push_back({c.tell.name, "null position", [=] { return c.tell.call(file, nullptr); }, bad::is(0)});
    bad::run(rows);
    // Closed only after bad::run, as the rows use the handle.
    LuFileClose(file);

    // The write rows get a file of their own, so the present file used by the other rows is not
    // opened for writing.
    const std::string scratch = lu_test::scratchPath("badinput-write-target.txt");
    lu_test::writeFile(scratch, "");
    ASSERT_EQ(LuFileOpen(scratch.c_str(), "w", nullptr, &file), 1);
    rows = {
        {c.write.name, "handle -1", [=] { return c.write.call(LU_INVALID_FILE, sixteen, 16); }, bad::is(0)},
        {c.write.name, "null source", [=] { return c.write.call(file, nullptr, 16); }, bad::is(0)},
    };
    // Taken as signed numbers these are 0, -1 and the lowest 32-bit value. They succeed without
    // touching the source, while a null source with a real count fails.
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u})
        rows.push_back({c.write.name, "count " + bad::hex(n) + " writes nothing",
                        [=] { return c.write.call(file, sixteen, static_cast<int32_t>(n)); }, bad::is(1)});
    bad::run(rows);
    LuFileClose(file);

    // Size, exists, delete, rename, strip.
    uint32_t *size = bad::guardedRecord(uint32_t{77});
    // The variable is set once and not again in the rows, which works because no failing size
    // query may store into it.
    const auto sizeUntouched = [=] { EXPECT_EQ(*size, 77u); };
    // A failed exists call does write its flag: the 7 has to become 0. With a null flag the answer
    // is LU_NOT_FOUND even for a file that is there.
    int32_t *flag = bad::guardedRecord(int32_t{7});
    // A null path still leaves an empty string here, so a caller that ignores the result reads a
    // terminated name.
    char *sink = bad::guardedBytes(8, 'x');
    rows = {
        {c.size.name, "null size", [=] { return c.size.call(presentName, nullptr, nullptr); }, bad::is(0)},
        {c.size.name, "null name and null record", [=] { return c.size.call(nullptr, nullptr, size); }, bad::is(0), sizeUntouched},
        {c.size.name, "reopen from a record without a terminated path", [=] { return c.size.call(nullptr, badRecord, size); },
         bad::is(0), sizeUntouched},
        {c.exists.name, "null name", [=] {
             *flag = 7;
             return c.exists.call(nullptr, flag);
         }, bad::is(LU_NOT_FOUND), [=] { EXPECT_EQ(*flag, 0); }},
        {c.exists.name, "null flag", [=] { return c.exists.call(presentName, nullptr); }, bad::is(LU_NOT_FOUND)},
        {c.erase.name, "null name", [=] { return c.erase.call(nullptr, bad::guardedRecord(bad::zeroed<LuOfStruct>())); }, bad::is(0)},
        {c.erase.name, "null record", [=] { return c.erase.call(presentName, nullptr); }, bad::is(0)},
        {c.rename.name, "null old name", [=] { return c.rename.call(nullptr, freshName); }, bad::is(0)},
        {c.rename.name, "null new name", [=] { return c.rename.call(presentName, nullptr); }, bad::is(0)},
        {c.strip.name, "null destination", [=] { return c.strip.call(presentName, nullptr); }, bad::is(0u)},
        {c.strip.name, "null path", [=] { return c.strip.call(nullptr, sink); }, bad::is(0u), [=] { EXPECT_EQ(sink[0], '\0'); }},
    };
    for (std::size_t length : bad::kLongLengths) {
        const std::string of = " of " + bad::byteCount(length);
        const char *name = bad::longPath(length);
        rows.push_back({c.size.name, "name" + of, [=] { return c.size.call(name, bad::guardedRecord(bad::zeroed<LuOfStruct>()), size); },
                        bad::is(0), sizeUntouched});
        rows.push_back({c.exists.name, "name" + of, [=] {
                            *flag = 7;
                            return c.exists.call(name, flag);
                        }, bad::is(LU_NOT_FOUND), [=] { EXPECT_EQ(*flag, 0); }});
        rows.push_back({c.erase.name, "name" + of, [=] { return c.erase.call(name, bad::guardedRecord(bad::zeroed<LuOfStruct>())); },
                        bad::is(0)});
        rows.push_back({c.rename.name, "old name" + of, [=] { return c.rename.call(name, freshName); }, bad::is(0)});
        // The platform's limit of 260 characters includes the terminator, so a new name of up to
        // 259 may be valid and the rename could succeed. Only longer ones are sure to be refused.
        if (length > 259)
            rows.push_back({c.rename.name, "new name" + of, [=] { return c.rename.call(presentName, name); }, bad::is(0)});
        // The destination holds what the path holds, as the caller must give it.
        const std::string path = bad::longPathText(length);
        // If the path had no separator, find_last_of would give npos, and npos + 1 wraps to 0: the
        // whole path is then the name.
        const std::size_t cut = path.find_last_of("\\/") + 1;
        // The room is for the whole path and its terminator, although only the part behind the
        // last separator is expected there. Stripping opens no file, so long paths succeed here
        // where the other calls refuse them.
        char *stripped = bad::guardedBytes(path.size() + 1, 'x');
        rows.push_back({c.strip.name, "path" + of + " into a destination of its size", [=] {
                            return c.strip.call(name, stripped);
                        }, bad::is(path.size() - cut), [=] {
                            EXPECT_EQ(std::string(stripped, path.size() - cut), path.substr(cut));
                            EXPECT_EQ(stripped[path.size() - cut], '\0');
                        }});
    }
    bad::run(rows);
}

INSTANTIATE_TEST_SUITE_P(BadInput, FileBadInput, ::testing::Values(&kFileCalls[0], &kFileCalls[1]),
                         [](const ::testing::TestParamInfo<const FileCalls *> &info) {
                             // The suffix tells the two runs of the test apart in the output.
                             return std::string(info.param == &kFileCalls[0] ? "Lu" : "io");
                         });

} // namespace

#ifndef _WIN32
// ---------------------------------------------------------------------------------
// Names that reach no file (natively)

// The open of a FIFO waits for its other end and its reads for data: every call that
// opens a file by name fails at once, as for a file that cannot be opened (the retrying
// modes after their retries), while a character device opens as a file does.
TEST(FileNonFiles, AFifoIsRefusedAtOnceAndADeviceOpens) {
    // Declared first, so it outlives the cases below, whose lambdas hold only a pointer to its
    // name.
    const lu_test::Fifo fifo(lu_test::scratchPath("fifo.dat"));
    ASSERT_TRUE(fifo.made());
    ScratchFile copy("fifo-copy.dat");
    const char *name = fifo.c_str();

    struct Case {
        std::string call;
        std::function<bool()> failed; // answered the call's failure, holding nothing
    };
    std::vector<Case> cases;
    for (const char *mode : {"r", "R", "R+", "W", "W+", "e", "w"}) {
        cases.push_back({std::string("LuFileOpen ") + mode, [=] {
                             // Starts at 0, so a failed open has to store LU_INVALID_FILE to pass.
                             // The result must be 0 in every mode, not the sharing violation, even
                             // for R and W.
                             LuFileHandle file = 0;
                             const int32_t opened = LuFileOpen(name, mode, nullptr, &file);
                             // Should the open succeed after all, the handle is closed here, so
                             // the comparison of live objects at the end does not report the same
                             // fault twice.
                             if (file != LU_INVALID_FILE) LuFileClose(file);
                             return opened == 0 && file == LU_INVALID_FILE;
                         }});
    }
    cases.push_back({"LuFileSize", [=] {
                         uint32_t size = 42;
                         return LuFileSize(name, nullptr, &size) == 0 && size == 42;
                     }});
    cases.push_back({"LuMapFile", [=] {
                         LuMappedFile map{};
                         const void *view = LuMapFile(name, nullptr, "r", &map);
                         if (view) LuUnMapFile(&map);
                         return view == nullptr;
                     }});
    // Captured by reference, unlike the others: a copy of the ScratchFile inside the lambda would
    // delete the file whenever that copy was destroyed.
    cases.push_back({"LuFileCopy from it", [&] {
                         LuOfStruct record{};
                         return LuFileCopy(&record, name, copy.c_str()) == 0 && !lu_test::fileExists(copy.path);
                     }});
    for (const char *mode : {"r", "w"}) {
        cases.push_back({std::string("LuBufferOpen ") + mode, [=] {
                             LuIoBuffer buffer{};
                             const int32_t opened = LuBufferOpen(name, mode, nullptr, &buffer, 64);
                             // The buffer is closed only if it was opened; after a failure there
                             // is nothing to give back.
                             if (opened == 1) LuBufferClose(&buffer);
                             return opened == 0;
                         }});
    }

    const lu_test::Live before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        bool failed = false;
        // Five seconds are far more than the 310 ms that the retrying modes may spend, so only a
        // call that really blocks on the FIFO runs out of time.
        EXPECT_TRUE(lu_test::returnsWithin(std::chrono::seconds(5), fifo, [&] { failed = c.failed(); }))
            << "waited on the FIFO";
        EXPECT_TRUE(failed);
        // Whatever a copy may have left must not be there for the next case.
        removeFile(copy.path);
    }
    EXPECT_EQ(lu_test::live(), before);

    for (const char *mode : {"r", "w"}) {
        SCOPED_TRACE(mode);
        LuFileHandle file = LU_INVALID_FILE;
        ASSERT_EQ(LuFileOpen("/dev/null", mode, nullptr, &file), 1);
        // The device opens in both modes, but the access of the mode still holds: a write through
        // r fails.
        EXPECT_EQ(LuFileWrite(file, "x", 1), mode[0] == 'w' ? 1 : 0);
        EXPECT_EQ(LuFileClose(file), 1);
    }
    uint32_t size = 42;
    // The device can be opened and measured like a file, and its size is 0.
    EXPECT_EQ(LuFileSize("/dev/null", nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
}
#endif
