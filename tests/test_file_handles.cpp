// File handles: mode letters, the sharing retry against a second process, chunked
// reads and writes, the file pointer, size, existence, delete, rename, path stripping;
// natively, the calls that open a file by name refusing a FIFO.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fifo.h"
#include "lu_test.h"

namespace {

constexpr uint32_t kChunk = 32768;
constexpr uint32_t kRetryAttempts = 20;

bool exists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const std::string &path) { DeleteFileA(path.c_str()); }

// Runs `action` and answers how many calls of the named platform functions it made.
template <typename Action>
uint32_t countCalls(const char *calls, Action action) {
    LuFault_Arm(calls, 0, 0);
    action();
    const uint32_t seen = LuFault_Calls();
    LuFault_Disarm();
    return seen;
}

std::string pattern(size_t bytes) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// A scratch file of this test: removed before and after.
struct ScratchFile {
    explicit ScratchFile(const std::string &name) : path(lu_test::scratchPath(name)) {
        removeFile(path);
    }
    ~ScratchFile() { removeFile(path); }
    const char *c_str() const { return path.c_str(); }
    std::string path;
};

// Another process that holds a file open with a library mode until released.
class HeldFile {
public:
    HeldFile(const std::string &path, const char *mode)
        : ready_(path + ".ready"), release_(path + ".release") {
        removeFile(ready_);
        removeFile(release_);
        process_ = lu_test::startHelper("files_hold", "\"" + path + "\" " + mode + " \"" +
                                                          ready_ + "\" \"" + release_ + "\"");
        for (int i = 0; process_ != nullptr && i < 4000 && !exists(ready_); ++i) {
            if (WaitForSingleObject(process_, 5) == WAIT_OBJECT_0)
                break;
        }
    }
    ~HeldFile() {
        lu_test::writeFile(release_, "");
        lu_test::waitHelper(process_);
        removeFile(ready_);
        removeFile(release_);
    }
    bool held() const { return exists(ready_); }

private:
    std::string ready_, release_;
    void *process_ = nullptr;
};

int32_t openFile(const char *name, const char *mode, LuFileHandle &file,
                 LuOfStruct *record = nullptr) {
    return LuFileOpen(name, mode, record, &file);
}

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
    const Case cases[] = {
        {"R", 0, false, 1}, {"R+", 0, false, 1}, {"W", 1, true, 2},  {"W+", 1, true, 2},
        {"e", 1, true, 2},  {"e+", 1, true, 2},  {"r", 0, false, 1}, {"r+", 0, false, 1},
        {"w", 1, true, 2},  {"x", 0, false, 0},  {"", 0, false, 0},  {"+", 0, false, 0},
    };
    ScratchFile file("missing.dat");
    const auto before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        removeFile(file.path);
        LuFileHandle handle = 12345;
        int32_t result = -1;
        const uint32_t opens = countCalls("OpenFile", [&] { result = openFile(file.c_str(), c.mode, handle); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(exists(file.path), c.creates);
        if (c.result == 1) {
            EXPECT_NE(handle, LU_INVALID_FILE);
            EXPECT_EQ(LuFileClose(handle), 1);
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
    const Case cases[] = {
        {"R", true, false}, {"R+", true, true}, {"W", false, true}, {"W+", true, true},
        {"e", true, true},  {"r", true, false}, {"w", true, true},
    };
    ScratchFile file("existing.dat");
    const std::string contents = "existing contents";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(lu_test::writeFile(file.path, contents));
        LuFileHandle handle = LU_INVALID_FILE;
        ASSERT_EQ(openFile(file.c_str(), c.mode, handle), 1);
        uint32_t position = 99;
        EXPECT_EQ(LuFileTell(handle, &position), 1);
        EXPECT_EQ(position, 0u);

        char first = 0;
        uint32_t count = 1;
        EXPECT_EQ(LuFileRead(handle, &first, &count), c.reads ? 1 : 0);
        if (c.reads) {
            EXPECT_EQ(first, 'e');
        }
        EXPECT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 0), 1);
        EXPECT_EQ(LuFileWrite(handle, "X", 1), c.writes ? 1 : 0);
        EXPECT_EQ(LuFileClose(handle), 1);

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
    EXPECT_STRCASEEQ(record.szPathName, file.c_str());

    // Null name: the file whose full path the record holds.
    const LuOfStruct kept = record;
    uint32_t size = 0;
    EXPECT_EQ(LuFileSize(nullptr, &record, &size), 1);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::memcmp(&kept, &record, sizeof record), 0) << "the size query uses its own record";

    handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(nullptr, "r", handle, &record), 1);
    char text[16] = {};
    uint32_t count = sizeof text;
    EXPECT_EQ(LuFileRead(handle, text, &count), 1);
    EXPECT_EQ(std::string(text, count), "reopened");
    EXPECT_EQ(LuFileClose(handle), 1);

    // A creating mode remakes the record's file when it is gone.
    removeFile(file.path);
    EXPECT_EQ(openFile(nullptr, "e", handle, &record), 1);
    EXPECT_EQ(LuFileClose(handle), 1);
    EXPECT_TRUE(exists(file.path));
    EXPECT_EQ(LuFileSize(nullptr, &record, &size), 1);
    EXPECT_EQ(size, 0u);

    removeFile(file.path);
    EXPECT_EQ(openFile(nullptr, "R", handle, &record), 0);
    EXPECT_EQ(handle, LU_INVALID_FILE);
}

TEST(FileOpen, BadInputFailsCleanly) {
    ScratchFile file("bad.dat");
    const std::string tooLong = lu_test::scratchPath(std::string(200, 'n'));
    // Short enough by itself, but its full path does not fit the record.
    const std::string longFullPath(126, 'q');
    LuOfStruct unterminated;
    std::memset(&unterminated, 'a', sizeof unterminated);

    struct Case {
        const char *what, *name, *mode;
        LuOfStruct *record;
    };
    const Case cases[] = {
        {"null mode", file.c_str(), nullptr, nullptr},
        {"null name, no record", nullptr, "w", nullptr},
        {"over-long name", tooLong.c_str(), "w", nullptr},
        {"over-long name, W", tooLong.c_str(), "W", nullptr},
        {"full path too long", longFullPath.c_str(), "w", nullptr},
        {"full path too long, W", longFullPath.c_str(), "W", nullptr},
        {"unterminated record path", nullptr, "w", &unterminated},
    };
    const auto before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LuFileHandle handle = 777;
        EXPECT_EQ(LuFileOpen(c.name, c.mode, c.record, &handle), 0);
        EXPECT_EQ(handle, LU_INVALID_FILE);
        EXPECT_EQ(ioFileOpen(c.name, c.mode, c.record, &handle), 0);
        EXPECT_EQ(handle, LU_INVALID_FILE);
    }
    EXPECT_FALSE(exists(file.path));
    EXPECT_FALSE(exists(tooLong));
    EXPECT_FALSE(exists(lu_test::scratchPath(longFullPath)));
    EXPECT_EQ(LuFileOpen(file.c_str(), "w", nullptr, nullptr), 0);
    EXPECT_FALSE(exists(file.path)) << "nothing is made without a handle variable";
    EXPECT_EQ(lu_test::live(), before);
}

TEST(FileOpen, InjectedOpenFailureIsNoSharingViolation) {
    ScratchFile file("inject.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    const auto before = lu_test::live();
    for (const char *mode : {"R", "R+"}) {
        lu_test::ScopedFault fault("OpenFile", 1);
        LuFileHandle handle = 0;
        EXPECT_EQ(openFile(file.c_str(), mode, handle), 0) << mode;
        EXPECT_EQ(handle, LU_INVALID_FILE);
    }
    LuFileHandle handle = 0;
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
    LuOfStruct record{};
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle, &record), 1);
    ASSERT_EQ(LuFileClose(handle), 1);
    {
        HeldFile holder(file.path, "R+");
        ASSERT_TRUE(holder.held());
        const auto before = lu_test::live();

        for (const char *mode : {"R", "R+", "W", "W+"}) {
            SCOPED_TRACE(mode);
            handle = 0;
            int32_t result = -1;
            EXPECT_EQ(countCalls("Sleep", [&] { result = openFile(file.c_str(), mode, handle); }), 0u);
            EXPECT_EQ(result, LU_SHARING_VIOLATION);
            EXPECT_EQ(handle, LU_INVALID_FILE);
        }

        const DWORD start = GetTickCount();
        uint32_t sleeps = countCalls("Sleep", [&] { EXPECT_EQ(openFile(file.c_str(), "r", handle), 0); });
        EXPECT_GE(GetTickCount() - start, 250u) << "waits of 25..6 ms, 310 ms in all";
        EXPECT_EQ(sleeps, kRetryAttempts);
        EXPECT_EQ(handle, LU_INVALID_FILE);

        EXPECT_EQ(countCalls("OpenFile", [&] { EXPECT_EQ(openFile(file.c_str(), "e", handle), 0); }),
                  1 + kRetryAttempts);
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(openFile(file.c_str(), "w", handle), 0); }),
                  kRetryAttempts);
        EXPECT_EQ(handle, LU_INVALID_FILE);

        // With a null name the retry tests the path in the record: it waits, too.
        EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(openFile(nullptr, "r", handle, &record), 0); }),
                  kRetryAttempts);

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
    HeldFile holder(file.path, "R");
    ASSERT_TRUE(holder.held());

    struct Case {
        const char *mode;
        int32_t result;
    };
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
    EXPECT_EQ(sizeOf(file.c_str()), 6u);
}

// ---------------------------------------------------------------------------------
// Reading and writing in chunks

TEST(FileReadWrite, ChunkedRead) {
    ScratchFile file("chunks.dat");
    const std::string data = pattern(kChunk * 5 / 2);
    ASSERT_TRUE(lu_test::writeFile(file.path, data));
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle), 1);

    std::vector<char> buffer(3 * kChunk, '\xEE');
    uint32_t count = 3 * kChunk;
    int32_t result = 0;
    EXPECT_EQ(countCalls("_lread", [&] { result = LuFileRead(handle, buffer.data(), &count); }), 3u);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(count, data.size());
    EXPECT_EQ(std::string(buffer.data(), data.size()), data);
    EXPECT_EQ(buffer[data.size()], '\xEE');

    count = 10;
    EXPECT_EQ(LuFileRead(handle, buffer.data(), &count), 0) << "at the end of the file";
    EXPECT_EQ(count, 0u);
    count = 0;
    EXPECT_EQ(countCalls("_lread", [&] { result = LuFileRead(handle, buffer.data(), &count); }), 0u);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(count, 0u);

    // A read error leaves the count as it was.
    for (uint32_t failing : {1u, 2u, 3u}) {
        ASSERT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 0), 1);
        count = 3 * kChunk;
        lu_test::ScopedFault fault("_lread", failing);
        EXPECT_EQ(LuFileRead(handle, buffer.data(), &count), 0) << failing;
        EXPECT_EQ(count, 3 * kChunk);
    }

    EXPECT_EQ(LuFileRead(handle, buffer.data(), nullptr), 0);
    count = 5;
    EXPECT_EQ(LuFileRead(handle, nullptr, &count), 0);
    EXPECT_EQ(LuFileClose(handle), 1);
    count = 5;
    EXPECT_EQ(LuFileRead(LU_INVALID_FILE, buffer.data(), &count), 0);
}

TEST(FileReadWrite, ChunkedWrite) {
    ScratchFile file("written.dat");
    const std::string data = pattern(kChunk * 5 / 2);
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "W+", handle), 1);

    int32_t result = 0;
    const auto length = static_cast<int32_t>(data.size());
    EXPECT_EQ(countCalls("_lwrite", [&] { result = LuFileWrite(handle, data.data(), length); }), 3u);
    EXPECT_EQ(result, 1);
    for (int32_t nothing : {0, -5}) {
        EXPECT_EQ(countCalls("_lwrite", [&] { result = LuFileWrite(handle, data.data(), nothing); }), 0u);
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(LuFileWrite(handle, nullptr, 4), 0);
    for (uint32_t failing : {1u, 3u}) {
        lu_test::ScopedFault fault("_lwrite", failing);
        EXPECT_EQ(LuFileWrite(handle, data.data(), length), 0) << failing;
    }
    EXPECT_EQ(LuFileClose(handle), 1);
    EXPECT_EQ(lu_test::readFile(file.path).substr(0, data.size()), data);
    EXPECT_EQ(LuFileWrite(LU_INVALID_FILE, "x", 1), 0);
}

TEST(FileReadWrite, PositionAndTell) {
    ScratchFile file("position.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, pattern(100)));
    LuFileHandle handle = LU_INVALID_FILE;
    ASSERT_EQ(openFile(file.c_str(), "R", handle), 1);

    struct Case {
        int32_t origin, offset;
        uint32_t reached;
    };
    // Any origin but 0 and 2 moves from the current position.
    const Case moves[] = {{0, 10, 10}, {7, 5, 15}, {1, -3, 12}, {2, -4, 96}, {-1, 2, 98}, {0, 0, 0}};
    for (const Case &move : moves) {
        SCOPED_TRACE(move.origin);
        EXPECT_EQ(LuFilePosition(handle, move.origin, move.offset), 1);
        uint32_t position = 0xFFFF;
        EXPECT_EQ(ioFileTell(handle, &position), 1);
        EXPECT_EQ(position, move.reached);
    }
    EXPECT_EQ(LuFilePosition(handle, LU_ORIGIN_START, -1), 0) << "before the start";

    {
        lu_test::ScopedFault fault("_llseek", 1, true);
        EXPECT_EQ(LuFilePosition(handle, LU_ORIGIN_START, 1), 0);
        uint32_t position = 0xFFFF;
        EXPECT_EQ(LuFileTell(handle, &position), 0);
        EXPECT_EQ(position, 0u);
    }
    EXPECT_EQ(LuFileClose(handle), 1);
    EXPECT_EQ(LuFileClose(LU_INVALID_FILE), 0);
    uint32_t position = 0xFFFF;
    EXPECT_EQ(LuFileTell(LU_INVALID_FILE, &position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(LuFileTell(LU_INVALID_FILE, nullptr), 0);
}

// Every injected failure of the handle calls is a failure result, and nothing stays open.
TEST(FileReadWrite, InjectedFailuresLeaveNoFileOpen) {
    ScratchFile file("sweep.dat");
    const std::string data = pattern(kChunk + 100);
    const auto before = lu_test::live();
    const uint32_t injected = lu_test::sweepFaults(
        "OpenFile,_lread,_lwrite,_llseek",
        [&] {
            removeFile(file.path);
            LuFileHandle handle = LU_INVALID_FILE;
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
    EXPECT_GE(injected, 8u);

    // The size query closes its handle when the move to the end fails.
    ASSERT_TRUE(lu_test::writeFile(file.path, "12345"));
    uint32_t size = 77;
    {
        lu_test::ScopedFault fault("_llseek", 1);
        EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 0);
    }
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(lu_test::live(), before);
}

// ---------------------------------------------------------------------------------
// Queries and operations by name

TEST(FileQueries, Size) {
    ScratchFile file("size.dat");
    uint32_t size = 42;
    EXPECT_EQ(countCalls("Sleep", [&] { EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 0); }), 0u);
    EXPECT_EQ(size, 42u) << "untouched when the file is missing";
    ASSERT_TRUE(lu_test::writeFile(file.path, ""));
    EXPECT_EQ(ioFileSize(file.c_str(), nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(lu_test::writeFile(file.path, pattern(kChunk + 3)));
    EXPECT_EQ(LuFileSize(file.c_str(), nullptr, &size), 1);
    EXPECT_EQ(size, kChunk + 3);
    EXPECT_EQ(LuFileSize(file.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(LuFileSize(nullptr, nullptr, &size), 0);
}

TEST(FileQueries, Exists) {
    ScratchFile file("exists.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    const std::string directory = lu_test::scratchPath("");
    const std::string missing = lu_test::scratchPath("no-such-file.dat");
    const std::string directoryNoSlash = directory.substr(0, directory.size() - 1);

    struct Case {
        const char *name;
        int32_t result;
        int16_t flag;
    };
    const Case cases[] = {
        {file.c_str(), LU_FOUND, 1},           {directoryNoSlash.c_str(), LU_FOUND, 1},
        {".", LU_FOUND, 1},                    {missing.c_str(), LU_NOT_FOUND, 0},
        {"", LU_NOT_FOUND, 0},                 {nullptr, LU_NOT_FOUND, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        int16_t flag = 0x5555;
        EXPECT_EQ(LuFileExists(c.name, nullptr, &flag), c.result);
        EXPECT_EQ(flag, c.flag);
        int32_t wide = static_cast<int32_t>(0xA5A5A5A5);
        EXPECT_EQ(ioFileExists(c.name, nullptr, &wide), c.result);
        EXPECT_EQ(wide, c.flag) << "a whole 32-bit word";
    }
    EXPECT_EQ(LuFileExists(file.c_str(), nullptr, nullptr), LU_NOT_FOUND);
    EXPECT_EQ(ioFileExists(file.c_str(), nullptr, nullptr), LU_NOT_FOUND);
}

TEST(FileQueries, Delete) {
    ScratchFile file("delete.dat");
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    LuOfStruct record{};
    EXPECT_EQ(LuFileDelete(file.c_str(), nullptr), 0);
    EXPECT_EQ(LuFileDelete(nullptr, &record), 0);
    EXPECT_TRUE(exists(file.path));
    EXPECT_EQ(LuFileDelete(file.c_str(), &record), 1);
    EXPECT_FALSE(exists(file.path));
    EXPECT_EQ(LuFileDelete(file.c_str(), &record), 0);
    ASSERT_TRUE(lu_test::writeFile(file.path, "x"));
    EXPECT_EQ(ioFileDelete(file.c_str(), &record), 1);
    EXPECT_FALSE(exists(file.path));
}

TEST(FileQueries, Rename) {
    ScratchFile from("rename-from.dat"), to("rename-to.dat");
    ASSERT_TRUE(lu_test::writeFile(from.path, "moved"));
    LuOfStruct record{};
    EXPECT_EQ(LuFileRename(&record, from.c_str(), to.c_str()), 1);
    EXPECT_FALSE(exists(from.path));
    EXPECT_EQ(lu_test::readFile(to.path), "moved");
    EXPECT_EQ(LuFileRename(nullptr, from.c_str(), to.c_str()), 0) << "the old name is gone";
    EXPECT_EQ(ioFileRename(to.c_str(), from.c_str()), 1);
    EXPECT_EQ(lu_test::readFile(from.path), "moved");

    ASSERT_TRUE(lu_test::writeFile(to.path, "in the way"));
    EXPECT_EQ(ioFileRename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(lu_test::readFile(to.path), "in the way");
    EXPECT_EQ(LuFileRename(nullptr, nullptr, to.c_str()), 0);
    EXPECT_EQ(ioFileRename(from.c_str(), nullptr), 0);
    {
        lu_test::ScopedFault fault("MoveFileA", 1);
        removeFile(to.path);
        EXPECT_EQ(ioFileRename(from.c_str(), to.c_str()), 0);
    }
    EXPECT_TRUE(exists(from.path));
}

TEST(FileQueries, StripPath) {
    struct Case {
        const char *path, *name;
    };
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
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(LuFileStripPath(c.path, destination), std::strlen(c.name));
        EXPECT_STREQ(destination, c.name);
        std::memset(destination, '#', sizeof destination);
        EXPECT_EQ(ioFileStripPath(c.path, destination), std::strlen(c.name));
        EXPECT_STREQ(destination, c.name);
    }
    char inPlace[] = "C:\\dir\\prefs.ini";
    EXPECT_EQ(LuFileStripPath(inPlace, inPlace), 9u);
    EXPECT_STREQ(inPlace, "prefs.ini");

    char destination[8] = "stale";
    EXPECT_EQ(LuFileStripPath(nullptr, destination), 0u);
    EXPECT_STREQ(destination, "");
    EXPECT_EQ(LuFileStripPath("C:\\x", nullptr), 0u);
}

#ifndef _WIN32
// ---------------------------------------------------------------------------------
// Names that reach no file (natively)

// The open of a FIFO waits for its other end and its reads for data: every call that
// opens a file by name fails at once, as for a file that cannot be opened (the retrying
// modes after their retries), while a character device opens as a file does.
TEST(FileNonFiles, AFifoIsRefusedAtOnceAndADeviceOpens) {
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
                             LuFileHandle file = 0;
                             const int32_t opened = LuFileOpen(name, mode, nullptr, &file);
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
    cases.push_back({"LuFileCopy from it", [&] {
                         LuOfStruct record{};
                         return LuFileCopy(&record, name, copy.c_str()) == 0 && !exists(copy.path);
                     }});
    for (const char *mode : {"r", "w"}) {
        cases.push_back({std::string("LuBufferOpen ") + mode, [=] {
                             LuIoBuffer buffer{};
                             const int32_t opened = LuBufferOpen(name, mode, nullptr, &buffer, 64);
                             if (opened == 1) LuBufferClose(&buffer);
                             return opened == 0;
                         }});
    }

    const lu_test::Live before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        bool failed = false;
        EXPECT_TRUE(lu_test::returnsWithin(std::chrono::seconds(5), fifo, [&] { failed = c.failed(); }))
            << "waited on the FIFO";
        EXPECT_TRUE(failed);
        removeFile(copy.path);
    }
    EXPECT_EQ(lu_test::live(), before);

    for (const char *mode : {"r", "w"}) {
        SCOPED_TRACE(mode);
        LuFileHandle file = LU_INVALID_FILE;
        ASSERT_EQ(LuFileOpen("/dev/null", mode, nullptr, &file), 1);
        EXPECT_EQ(LuFileWrite(file, "x", 1), mode[0] == 'w' ? 1 : 0);
        EXPECT_EQ(LuFileClose(file), 1);
    }
    uint32_t size = 42;
    EXPECT_EQ(LuFileSize("/dev/null", nullptr, &size), 1);
    EXPECT_EQ(size, 0u);
}
#endif
