// The POSIX layer's file calls: sharing between opens (in one process and across
// processes), the open-file record and reopen, delete and rename that never replace or
// take a held file, listings by wildcard, read-only mappings, the path services, '\'
// taken as a separator everywhere, and names that reach no file (FIFOs, sockets).
#include <gtest/gtest.h>

#include "os/os.h"
#include "os/posix/files_common.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fifo.h"

namespace {

namespace fs = std::filesystem;

// A directory below the working directory, empty at the start of each test and removed
// at the end. Its name is short: OpenFile takes paths of 127 bytes at most.
class PosixFiles : public ::testing::Test {
protected:
    // The directory is cleared before it is made, because a run that was stopped halfway leaves
    // its files behind; remove_all takes a missing directory without error.
    void SetUp() override {
        dir_ = "case";
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The result is relative, so it names the right file only while the working directory is the
    // one the test started in. A test that changes directory has to change back before it uses
    // this again or reaches TearDown.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    static std::string cwd() { return fs::current_path().string(); }

    // Goes through the standard library and not the layer, so it can rewrite a file that a test
    // still holds open through os::OpenFile. The stream is a temporary: it is flushed and closed
    // when the statement ends, and the text is in the file on return.
    static void write(const std::string &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so comparing the result with "" shows
    // that a file was cut only where the test knows that the file exists.
    static std::string read(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

// HFILE is a plain integer and HANDLE is pointer-sized; widening through intptr_t first keeps the
// sign, so HFILE_ERROR (-1) turns into INVALID_HANDLE_VALUE.
HANDLE asHandle(HFILE file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

// ---------------------------------------------------------------------------------
// Sharing

struct Style {
    // Used only in failure messages, to tell which pair of opens went wrong.
    const char *name;
    UINT style;
};
// The order matters: a style's position here is its row and its column in kSharing. A new style
// needs a new row there and one more character in each existing row, at the same position.
constexpr Style kStyles[] = {
    {"read, compatible", OF_READ | OF_SHARE_COMPAT},
    {"read, deny none", OF_READ | OF_SHARE_DENY_NONE},
    {"read, deny write", OF_READ | OF_SHARE_DENY_WRITE},
    {"read, deny read", OF_READ | OF_SHARE_DENY_READ},
    {"read, exclusive", OF_READ | OF_SHARE_EXCLUSIVE},
    {"write, deny none", OF_WRITE | OF_SHARE_DENY_NONE},
    {"write, deny read", OF_WRITE | OF_SHARE_DENY_READ},
    {"write, exclusive", OF_WRITE | OF_SHARE_EXCLUSIVE},
    {"read-write, deny none", OF_READWRITE | OF_SHARE_DENY_NONE},
    {"read-write, deny write", OF_READWRITE | OF_SHARE_DENY_WRITE},
    {"read-write, exclusive", OF_READWRITE | OF_SHARE_EXCLUSIVE},
};
// Also the size of the table below. Two opens go together when neither asks for an access that the
// other denies, whichever came first, so the table is symmetric. Example: "read, deny read" (index
// 3) goes only with "write, deny none" (index 5): row 3 has its one 'y' in column 5, and row 5 has
// a 'y' in column 3.
constexpr std::size_t kStyleCount = sizeof kStyles / sizeof kStyles[0];

// Row: the first open's style; column: the second's. 'y' the second opens, '-' it is
// refused with a sharing violation. Compatibility mode shares like deny none.
constexpr const char *kSharing[kStyleCount] = {
    "yyy--y--yy-",
    "yyy--y--yy-",
    "yyy--------",
    "-----y-----",
    "-----------",
    "yy-y-yy-y--",
    "-----yy----",
    "-----------",
    "yy---y--y--",
    "yy---------",
    "-----------",
};

// Opens the file with the second style and answers whether it opened; a refusal must
// be a sharing violation in the record and the last error.
bool secondOpens(const std::string &file, UINT style) {
    // A fresh record for each attempt, so an error code found in it comes from this open and not
    // from an earlier one.
    OFSTRUCT record{};
    const HFILE opened = os::OpenFile(file.c_str(), &record, style);
    if (opened != HFILE_ERROR) {
        // Closed at once, so that the next style tried meets only the first holder and not this
        // open as well.
        EXPECT_EQ(os::_lclose(opened), 0);
        return true;
    }
    // A refusal for any other reason also returns false, which would agree with a '-' in the
    // table; these checks make the test fail in that case.
    EXPECT_EQ(record.nErrCode, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(os::GetLastError(), ERROR_SHARING_VIOLATION);
    return false;
}

TEST_F(PosixFiles, SharingInOneProcess) {
    const std::string file = path("shared.dat");
    write(file, "contents");
    // Tries all 11 x 11 pairs. The first open is held across its whole row and closed before the
    // next row, so each row starts with a file that nobody holds.
    for (std::size_t first = 0; first < kStyleCount; ++first) {
        OFSTRUCT record{};
        const HFILE held = os::OpenFile(file.c_str(), &record, kStyles[first].style);
        ASSERT_NE(held, HFILE_ERROR) << kStyles[first].name;
        for (std::size_t second = 0; second < kStyleCount; ++second)
            EXPECT_EQ(secondOpens(file, kStyles[second].style), kSharing[first][second] == 'y')
                << kStyles[first].name << " then " << kStyles[second].name;
        EXPECT_EQ(os::_lclose(held), 0);
    }
    // None of the styles has OF_CREATE, so no open in the table, writers included, may have
    // changed the contents.
    EXPECT_EQ(read(file), "contents");
}

// The same table, with the first open made in a forked child. After the fork the child's memory is
// its own, so the parent can learn of the child's open only through something that processes
// share.
TEST_F(PosixFiles, SharingAcrossProcesses) {
    const std::string file = path("shared.dat");
    write(file, "contents");
    for (std::size_t first = 0; first < kStyleCount; ++first) {
        // Two pipes keep the processes in step: the child reports on ready that it has tried its
        // open, then waits on release until the parent has gone through the row.
        int ready[2], release[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            OFSTRUCT record{};
            // The outcome is sent as one byte. A failed open is reported and not asserted here,
            // because a test failure recorded in the child would be lost with it.
            const char opened = os::OpenFile(file.c_str(), &record, kStyles[first].style) != HFILE_ERROR;
            char go = 0;
            // The child blocks in read with the file still open, which keeps its sharing in force
            // while the parent tries the second styles. Exit code 2 tells the parent that a pipe
            // failed.
            if (::write(ready[1], &opened, 1) != 1 || ::read(release[0], &go, 1) != 1) _exit(2);
            // Ends without closing the file, so the system has to release what the child held.
            // _exit also skips the exit handlers and buffered output copied from the parent, which
            // would otherwise run or be written twice.
            _exit(0);
        }
        char opened = 0;
        // Blocks until the child has made its open; without this wait the parent could try its
        // styles before there was any holder.
        ASSERT_EQ(::read(ready[0], &opened, 1), 1);
        EXPECT_TRUE(opened) << kStyles[first].name;
        for (std::size_t second = 0; second < kStyleCount; ++second)
            EXPECT_EQ(secondOpens(file, kStyles[second].style), kSharing[first][second] == 'y')
                << "another process holds it " << kStyles[first].name << "; then "
                << kStyles[second].name;
        // Sent only after the whole row is tried. Any byte will do, as the child looks only at the
        // count read.
        ASSERT_EQ(::write(release[1], "x", 1), 1);
        int status = 0;
        // The child must be gone before the next row begins, or its hold on the file could refuse
        // the next child's open.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The parent closes both ends of both pipes in each round; otherwise the 11 rounds would
        // leave 44 descriptors open in the test process.
        for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    }
    // The holder has ended: its marks went with it.
    EXPECT_TRUE(secondOpens(file, OF_READWRITE | OF_SHARE_EXCLUSIVE));
}

// A lock file used as the library uses one: made when missing, opened exclusively,
// closed and deleted. Threads racing through it never hold it two at a time, also
// when one deletes the name while another is opening it.
TEST_F(PosixFiles, ExclusiveLockFileHasOneHolderAtATime) {
    const std::string file = path("section.lck");
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    // inside counts the threads that believe they hold the lock now, overlaps the times that a
    // thread entered and found another inside, and held the successful opens.
    std::atomic<int> inside{0}, overlaps{0}, held{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // The result is ignored on purpose: when another thread has already made the file
                // the call fails, and the open below decides who gets the lock.
                os::CreateNewFile(file.c_str());
                OFSTRUCT record{};
                const HFILE lock = os::OpenFile(file.c_str(), &record, OF_READWRITE | OF_SHARE_EXCLUSIVE);
                // Expected often: another thread holds the file, or has deleted the name since it
                // was made above. The round is given up and not retried, so held usually stays
                // below 8 x 300 = 2400.
                if (lock == HFILE_ERROR) continue;
                // fetch_add gives the value before the addition, so anything but 0 means that
                // another thread was inside at that moment.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                held.fetch_add(1);
                // Holds it a moment, so that a second holder would be seen.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                // Has to come before the close. The other way round, a thread could rightly open
                // the file between the close and the decrement and be counted as an overlap.
                inside.fetch_sub(1);
                os::_lclose(lock);
                // Comes after the close because a held file is not deleted. It may fail when
                // another thread has opened the file in the meantime, and that is fine: the name
                // then stays for its new holder.
                os::OpenFile(file.c_str(), &record, OF_DELETE);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    // Without this the test would also pass if every open failed and no thread ever held the lock.
    EXPECT_GT(held.load(), 0);
}

// A held file is neither deleted, renamed nor cut by OF_CREATE; once closed it is.
TEST_F(PosixFiles, HeldFileIsNotDeletedRenamedOrCut) {
    const std::string file = path("held.dat");
    write(file, "kept");
    OFSTRUCT record{};
    // Denies nothing, so the refusals of delete and rename below come from the file being open at
    // all and not from its sharing mode.
    const HFILE held = os::OpenFile(file.c_str(), &record, OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_NE(held, HFILE_ERROR);

    OFSTRUCT other{};
    EXPECT_EQ(os::OpenFile(file.c_str(), &other, OF_DELETE), HFILE_ERROR);
    EXPECT_EQ(other.nErrCode, ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(os::MoveFileA(file.c_str(), path("moved.dat").c_str()));
    EXPECT_EQ(os::GetLastError(), ERROR_SHARING_VIOLATION);
    // Deny none lets a writer in; cutting is refused only by a holder that denies writing.
    const HFILE cut = os::OpenFile(file.c_str(), &other, OF_WRITE | OF_CREATE | OF_SHARE_DENY_NONE);
    ASSERT_NE(cut, HFILE_ERROR);
    EXPECT_EQ(os::_lclose(cut), 0);
    EXPECT_EQ(read(file), "");
    // The successful cut emptied the file. It gets its text back so that the refused cut below has
    // something to lose.
    write(file, "kept");
    const HFILE denying = os::OpenFile(file.c_str(), &other, OF_READ | OF_SHARE_DENY_WRITE);
    ASSERT_NE(denying, HFILE_ERROR);
    EXPECT_EQ(os::OpenFile(file.c_str(), &other, OF_READWRITE | OF_CREATE), HFILE_ERROR);
    EXPECT_EQ(other.nErrCode, ERROR_SHARING_VIOLATION);
    // The refusal has to come before the file is truncated; an open that cut first and checked the
    // sharing afterwards would return the right error and still lose the contents.
    EXPECT_EQ(read(file), "kept");
    EXPECT_EQ(os::_lclose(denying), 0);
    // Both handles have to be closed before the rename and the delete below can succeed.
    EXPECT_EQ(os::_lclose(held), 0);

    EXPECT_TRUE(os::MoveFileA(file.c_str(), path("moved.dat").c_str()));
    // With OF_DELETE the success value is 1 and not a handle, so there is nothing to close.
    EXPECT_EQ(os::OpenFile(path("moved.dat").c_str(), &other, OF_DELETE), 1);
    EXPECT_FALSE(fs::exists(path("moved.dat")));
}

// ---------------------------------------------------------------------------------
// The open-file record

TEST_F(PosixFiles, RecordAndReopen) {
    const std::string file = path("record.dat");
    write(file, "first");
    OFSTRUCT record;
    // Filled with a pattern and not with zeros, so that the fields checked below must have been
    // written by the open. With a zeroed record, nErrCode == 0 would hold even if it were never
    // set.
    std::memset(&record, 0x55, sizeof record);
    const HFILE opened = os::OpenFile(file.c_str(), &record, OF_READ);
    ASSERT_NE(opened, HFILE_ERROR);
    EXPECT_EQ(record.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(record.nErrCode, 0);
    EXPECT_STREQ(record.szPathName, (cwd() + "/" + file).c_str());
    EXPECT_EQ(os::_lclose(opened), 0);

    // Reopen takes the record's full path, whatever the name and current directory.
    const fs::path home = fs::current_path();
    // From inside the directory the relative name "case/record.dat" leads nowhere, and
    // "ignored-name" does not exist, so the open can succeed only through the full path stored in
    // the record.
    fs::current_path(dir_);
    const HFILE again = os::OpenFile("ignored-name", &record, OF_READ | OF_REOPEN);
    // Restored before the assertion: a failing ASSERT returns from the test at once, and TearDown
    // and later tests would then work in the wrong directory.
    fs::current_path(home);
    ASSERT_NE(again, HFILE_ERROR);
    // Zeroed and larger than the 5 bytes in the file, so the text read ends with a terminator and
    // can be compared as a string.
    char text[8] = {};
    EXPECT_EQ(os::_lread(again, text, sizeof text), 5u);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(os::_lclose(again), 0);

    // Failures leave their code in the record.
    struct Case {
        const char *what;
        std::string name;
        UINT style;
        DWORD error;
    };
    // The last name, of 130 characters, is one a usual file system would accept; it fails because
    // the full path does not fit the record. In the other cases a missing last component is told
    // apart from a missing directory on the way to it.
    const Case cases[] = {
        {"missing file", path("missing.dat"), OF_READ, ERROR_FILE_NOT_FOUND},
        {"missing directory", path("missing/x.dat"), OF_READ, ERROR_PATH_NOT_FOUND},
        {"directory", dir_, OF_READ, ERROR_ACCESS_DENIED},
        {"delete of a missing file", path("missing.dat"), OF_DELETE, ERROR_FILE_NOT_FOUND},
        {"delete in a missing directory", path("missing/x.dat"), OF_DELETE, ERROR_PATH_NOT_FOUND},
        {"delete of a directory", dir_, OF_DELETE, ERROR_ACCESS_DENIED},
        {"full path past the record", path(std::string(130, 'n')), OF_READ, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case &c : cases) {
        OFSTRUCT failed{};
        EXPECT_EQ(os::OpenFile(c.name.c_str(), &failed, c.style), HFILE_ERROR) << c.what;
        EXPECT_EQ(failed.nErrCode, c.error) << c.what;
        EXPECT_EQ(os::GetLastError(), c.error) << c.what;
    }

    // Parse fills the record alone; exist tests and keeps nothing open.
    OFSTRUCT parsed{};
    // Parsing returns 0 and opens nothing, so the path need not exist and there is no handle to
    // close.
    EXPECT_EQ(os::OpenFile(path("not-there.dat").c_str(), &parsed, OF_PARSE), 0);
    EXPECT_STREQ(parsed.szPathName, (cwd() + "/" + path("not-there.dat")).c_str());
    EXPECT_FALSE(fs::exists(path("not-there.dat")));
    EXPECT_EQ(os::OpenFile(file.c_str(), &parsed, OF_EXIST), 1);
    // An exclusive open goes with no other open, so its success shows that the existence test left
    // nothing held.
    EXPECT_TRUE(secondOpens(file, OF_READWRITE | OF_SHARE_EXCLUSIVE));
}

TEST_F(PosixFiles, CreateCutsAndCreateNewNeverDoes) {
    const std::string file = path("made.dat");
    EXPECT_TRUE(os::CreateNewFile(file.c_str()));
    write(file, "not cut");
    EXPECT_FALSE(os::CreateNewFile(file.c_str()));
    EXPECT_EQ(os::GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(read(file), "not cut");
    EXPECT_FALSE(os::CreateNewFile(path("missing/x").c_str()));
    EXPECT_EQ(os::GetLastError(), ERROR_PATH_NOT_FOUND);

    // OF_CREATE cuts, also through a handle that only reads.
    OFSTRUCT record{};
    const HFILE reader = os::OpenFile(file.c_str(), &record, OF_READ | OF_CREATE);
    ASSERT_NE(reader, HFILE_ERROR);
    EXPECT_EQ(read(file), "");
    // _lwrite and _lread return an unsigned count, so their failure value is HFILE_ERROR converted
    // to UINT and has to be compared in that form.
    EXPECT_EQ(os::_lwrite(reader, "x", 1), static_cast<UINT>(HFILE_ERROR));
    EXPECT_EQ(os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::_lclose(reader), 0);
}

TEST_F(PosixFiles, ReadWriteSeekAndCut) {
    const std::string file = path("io.dat");
    OFSTRUCT record{};
    const HFILE writer = os::OpenFile(file.c_str(), &record, OF_WRITE | OF_CREATE);
    ASSERT_NE(writer, HFILE_ERROR);
    EXPECT_EQ(os::_lwrite(writer, "0123456789", 10), 10u);
    char byte = 0;
    EXPECT_EQ(os::_lread(writer, &byte, 1), static_cast<UINT>(HFILE_ERROR)) << "write-only";
    EXPECT_EQ(os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::_lclose(writer), 0);

    const HFILE file2 = os::OpenFile(file.c_str(), &record, OF_READWRITE);
    ASSERT_NE(file2, HFILE_ERROR);
    // Origin 2 counts from the end: 10 bytes less 3 gives position 7.
    EXPECT_EQ(os::_llseek(file2, -3, 2), 7);
    char tail[4] = {};
    // Asks for 4 bytes where 3 remain. The short count is no error, and the fourth byte of the
    // array stays zero and ends the string. The position is now 10.
    EXPECT_EQ(os::_lread(file2, tail, 4), 3u);
    EXPECT_STREQ(tail, "789");
    // Origin 1 counts from the current position: 10 - 20 = -10, before the start of the file. The
    // next check uses 7, which is none of the origins 0, 1 and 2.
    EXPECT_EQ(os::_llseek(file2, -20, 1), HFILE_ERROR);
    EXPECT_EQ(os::GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(os::_llseek(file2, 0, 7), HFILE_ERROR);
    EXPECT_EQ(os::_llseek(file2, 6, 0), 6);
    // Cuts at the current position and takes no length, which is why the seek to 6 comes first:
    // bytes 0 to 5 remain.
    EXPECT_TRUE(os::SetEndOfFile(asHandle(file2)));
    EXPECT_EQ(read(file), "012345");
    EXPECT_EQ(os::_llseek(file2, 2, 0), 2);
    EXPECT_EQ(os::_lwrite(file2, "", 0), 0u) << "a write of nothing cuts";
    EXPECT_EQ(read(file), "01");
    EXPECT_EQ(os::_lclose(file2), 0);
    EXPECT_EQ(os::_lclose(file2), HFILE_ERROR);
    EXPECT_FALSE(os::SetEndOfFile(INVALID_HANDLE_VALUE));

    // A descriptor that OpenFile did not give out is no file handle: the standard
    // input, or one this process opened otherwise, is neither read nor closed.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Both numbers are open descriptors, so a layer that passed them straight to the system would
    // succeed in several of these calls. The refusals show that it checks whether it handed the
    // number out itself.
    for (int fd : {0, other}) {
        EXPECT_EQ(os::_lread(fd, &byte, 1), static_cast<UINT>(HFILE_ERROR)) << fd;
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(os::_llseek(fd, 0, 0), HFILE_ERROR) << fd;
        EXPECT_FALSE(os::SetEndOfFile(asHandle(fd))) << fd;
        EXPECT_EQ(os::CreateFileMappingA(asHandle(fd), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
        EXPECT_EQ(os::_lclose(fd), HFILE_ERROR) << fd;
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    }
    // close succeeds only if the descriptor is still open, which shows that the refused _lclose
    // did not close it on the way.
    EXPECT_EQ(::close(other), 0) << "still open";
}

// ---------------------------------------------------------------------------------
// Rename

TEST_F(PosixFiles, RenameNeverReplaces) {
    write(path("a"), "A");
    write(path("b"), "B");
    fs::create_directory(path("d"));
    fs::create_directory(path("e"));
    struct Case {
        const char *from, *to;
        bool moved;
        DWORD error;
    };
    // The cases run in order on the same files. The two that succeed come last because they take
    // away the names "a" and "d", which the refused cases before them need.
    const Case cases[] = {
        {"a", "b", false, ERROR_ALREADY_EXISTS},
        {"a", "d", false, ERROR_ALREADY_EXISTS},
        {"d", "e", false, ERROR_ALREADY_EXISTS},
        {"d", "b", false, ERROR_ALREADY_EXISTS},
        {"missing", "c", false, ERROR_FILE_NOT_FOUND},
        {"a", "missing/c", false, ERROR_PATH_NOT_FOUND},
        {"a", "c", true, 0},
        {"d", "f", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(os::MoveFileA(path(c.from).c_str(), path(c.to).c_str()) != 0, c.moved);
        if (!c.moved) {
            EXPECT_EQ(os::GetLastError(), c.error);
        }
    }
    // Checks the contents as well as the return values: "b" must still hold its own text, and "c"
    // the text that was in "a".
    EXPECT_EQ(read(path("b")), "B");
    EXPECT_EQ(read(path("c")), "A");
    EXPECT_FALSE(fs::exists(path("a")));
    EXPECT_TRUE(fs::is_directory(path("f")));
    EXPECT_TRUE(fs::is_directory(path("e")));
}

// ---------------------------------------------------------------------------------
// Listing

std::set<std::string> listed(const std::string &pattern, DWORD *error = nullptr) {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE listing = os::FindFirstFileA(pattern.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        if (error) *error = os::GetLastError();
        return names;
    }
    // FindFirstFileA has already filled in the first entry, so it is inserted before the next one
    // is asked for.
    do names.insert(found.cFileName);
    while (os::FindNextFileA(listing, &found));
    // The loop also ends when a call fails, so the code must show that the entries ran out. It is
    // read before FindClose, which could change the last error.
    EXPECT_EQ(os::GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(os::FindClose(listing));
    return names;
}

TEST_F(PosixFiles, WildcardPatterns) {
    for (const char *name : {"a.txt", "B.TXT", "abc", "abc.def.txt", ".cfg", "readme", "x.html", "a.b"})
        write(path(name), "x");
    fs::create_directory(path("sub"));
    using Names = std::set<std::string>;
    const Names every = {".", "..", "a.txt", "B.TXT", "abc", "abc.def.txt", ".cfg",
                         "readme", "x.html", "a.b", "sub"};
    struct Case {
        const char *pattern;
        Names names;
    };
    const Case cases[] = {
        {"*.*", every},
        {"*", every},
        {"*.txt", {"a.txt", "B.TXT", "abc.def.txt"}},
        {"*.TXT", {"a.txt", "B.TXT", "abc.def.txt"}},
        {"?.txt", {"a.txt", "B.TXT"}},
        {"a?.txt", {"a.txt"}},
        {"????", {"abc", "sub"}},
        {"*.", {".", "..", "abc", "readme", "sub"}},
        {".*", {".", "..", ".cfg"}},
        {"readme.*", {"readme"}},
        {"a*", {"a.txt", "abc", "abc.def.txt", "a.b"}},
        {"*.h*", {"x.html"}},
        {"*.b", {"a.b"}},
        {"ABC", {"abc"}},
        {"*def*", {"abc.def.txt"}},
    };
    for (const Case &c : cases) EXPECT_EQ(listed(path(c.pattern)), c.names) << c.pattern;

    DWORD error = 0;
    // Nothing matches in a directory that exists: file not found. The two patterns after it have
    // no directory to search, one because it is missing and one because "a.txt" is a plain file,
    // and both give path not found.
    EXPECT_TRUE(listed(path("zz*"), &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(listed(path("missing/*"), &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(listed(path("a.txt/*"), &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(listed("/*").count("."), 0u) << "the root has no dot entries";
}

TEST_F(PosixFiles, ListingRecords) {
    // More than 65535 bytes, so a size squeezed into 16 bits would show up as 4464.
    write(path("data.bin"), std::string(70000, 'd'));
    write(path(".hidden"), "h");
    fs::create_directory(path("sub"));
    // Taking away the owner's write permission is what should appear as the read-only attribute.
    // TearDown can still remove the file, because deleting needs write permission on the directory
    // and not on the file.
    fs::permissions(path("data.bin"), fs::perms::owner_write, fs::perm_options::remove);

    WIN32_FIND_DATAA found;
    HANDLE listing = os::FindFirstFileA(path("*").c_str(), &found);
    ASSERT_NE(listing, INVALID_HANDLE_VALUE);
    // "." and ".." come first, as Windows lists a subdirectory.
    EXPECT_STREQ(found.cFileName, ".");
    ASSERT_TRUE(os::FindNextFileA(listing, &found));
    EXPECT_STREQ(found.cFileName, "..");
    std::set<std::string> seen;
    while (os::FindNextFileA(listing, &found)) {
        seen.insert(found.cFileName);
        const std::string name = found.cFileName;
        if (name == "data.bin") {
            // Compared for equality and not by bit, so any further attribute set next to the
            // expected one fails the test.
            EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
            EXPECT_EQ(found.nFileSizeLow, 70000u);
            EXPECT_EQ(found.nFileSizeHigh, 0u);
            // Written now: some time after 2020 in 100 ns units since 1601.
            const std::uint64_t written =
                (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                found.ftLastWriteTime.dwLowDateTime;
            EXPECT_GT(written, 132223104000000000ull);
        } else if (name == ".hidden") {
            EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
        } else if (name == "sub") {
            EXPECT_EQ(found.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
            EXPECT_EQ(found.nFileSizeLow, 0u);
        }
    }
    EXPECT_EQ(os::GetLastError(), ERROR_NO_MORE_FILES);
    // "." and ".." were taken before the loop, so they are missing from the set; finding them here
    // would mean that they were listed twice.
    EXPECT_EQ(seen, (std::set<std::string>{"data.bin", ".hidden", "sub"}));
    EXPECT_TRUE(os::FindClose(listing));
    // A closed listing is no handle any more.
    EXPECT_FALSE(os::FindNextFileA(listing, &found));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(os::FindClose(listing));
}

// ---------------------------------------------------------------------------------
// Mappings

TEST_F(PosixFiles, MappingAFileAndAnEmptyFile) {
    const std::string file = path("mapped.dat");
    // Longer than 65536 bytes, so that a second view can start at that offset and still have
    // 100000 - 65536 = 34464 bytes to show.
    const std::string contents(100000, 'm');
    write(file, contents);
    OFSTRUCT record{};
    HFILE opened = os::OpenFile(file.c_str(), &record, OF_READ | OF_SHARE_COMPAT);
    ASSERT_NE(opened, HFILE_ERROR);
    HANDLE mapping = os::CreateFileMappingA(asHandle(opened), nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(os::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_ACCESS_DENIED);
    // 4096 is a multiple of the usual page size and mmap would take it there, but Windows wants
    // view offsets in multiples of 65536. The offset 65536 is accepted below.
    EXPECT_EQ(os::MapViewOfFile(mapping, FILE_MAP_READ, 0, 4096, 0), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_MAPPED_ALIGNMENT);
    // A length of 0 maps everything from the offset to the end of the file.
    const void *view = os::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    const void *second = os::MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 0);
    ASSERT_NE(second, nullptr);
    // A view taken away behind the layer's back is no view any more.
    void *taken = os::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 4096);
    ASSERT_NE(taken, nullptr);
    // Unmaps with the system call directly, so the layer is not told. Its later refusal shows that
    // it does not rely on its own list of views alone.
    ASSERT_EQ(::munmap(taken, 4096), 0);
    EXPECT_FALSE(os::UnmapViewOfFile(taken));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_ADDRESS);

    // The view outlives the file handle and the mapping, which hold no sharing once
    // the file is closed.
    EXPECT_EQ(os::_lclose(opened), 0);
    EXPECT_TRUE(os::CloseHandle(mapping));
    EXPECT_TRUE(secondOpens(file, OF_READWRITE | OF_SHARE_EXCLUSIVE));
    // Reads through the views after the file and the mapping have been closed; if either close had
    // taken the views away, this would crash and not merely compare unequal.
    EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
    EXPECT_EQ(std::memcmp(second, contents.data() + 65536, contents.size() - 65536), 0);
    EXPECT_TRUE(os::UnmapViewOfFile(view));
    EXPECT_TRUE(os::UnmapViewOfFile(second));
    // The address was a valid view until two lines earlier; a second unmap must be refused and
    // must not touch whatever may lie there now.
    EXPECT_FALSE(os::UnmapViewOfFile(view));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_ADDRESS);

    // An empty file cannot be mapped, as on Windows; a handle that cannot read, neither.
    const std::string empty = path("empty.dat");
    write(empty, "");
    opened = os::OpenFile(empty.c_str(), &record, OF_READ);
    ASSERT_NE(opened, HFILE_ERROR);
    EXPECT_EQ(os::CreateFileMappingA(asHandle(opened), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_FILE_INVALID);
    EXPECT_EQ(os::_lclose(opened), 0);
    opened = os::OpenFile(file.c_str(), &record, OF_WRITE);
    ASSERT_NE(opened, HFILE_ERROR);
    EXPECT_EQ(os::CreateFileMappingA(asHandle(opened), nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::_lclose(opened), 0);
}

// ---------------------------------------------------------------------------------
// Paths

TEST_F(PosixFiles, FullPathsAndSizes) {
    const std::string here = cwd();
    const std::string last = fs::current_path().filename().string();
    struct Case {
        std::string name, full;
        const char *filePart;
    };
    // "." and empty components vanish and ".." takes away the one before it: "a/./b//c/../d"
    // becomes a/b/d. At the root ".." has nothing to take, so "/x/../../y" gives "/y". A trailing
    // separator is kept and means that there is no file part.
    const Case cases[] = {
        {"a/./b//c/../d", here + "/a/b/d", "d"},
        {"a\\b\\..\\c", here + "/a/c", "c"},
        {"/x/../../y", "/y", "y"},
        {"dir/", here + "/dir/", nullptr},
        {".", here, last.c_str()},
        {"/", "/", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[512];
        // Starts as a non-null pointer, so the cases that expect null pass only if the call really
        // sets it.
        char *filePart = buffer;
        const DWORD length = os::GetFullPathNameA(c.name.c_str(), sizeof buffer, buffer, &filePart);
        ASSERT_EQ(length, c.full.size());
        EXPECT_EQ(std::string(buffer), c.full);
        if (c.filePart) {
            EXPECT_STREQ(filePart, c.filePart);
        } else {
            EXPECT_EQ(filePart, nullptr);
        }
    }
    // Fits with its terminator: the length; one byte short, or no buffer: the size needed.
    const std::string full = here + "/name";
    // One byte longer than the path, for the terminator, and filled with '#' so that any write by
    // the refused call below can be seen.
    std::string buffer(full.size() + 1, '#');
    EXPECT_EQ(os::GetFullPathNameA("name", full.size(), &buffer[0], nullptr), full.size() + 1);
    // A buffer that is too small must stay untouched and not receive a shortened path.
    EXPECT_EQ(buffer, std::string(full.size() + 1, '#'));
    EXPECT_EQ(os::GetFullPathNameA("name", 0, nullptr, nullptr), full.size() + 1);
    EXPECT_EQ(os::GetFullPathNameA("name", full.size() + 1, &buffer[0], nullptr), full.size());
    EXPECT_STREQ(buffer.c_str(), full.c_str());
    EXPECT_EQ(os::GetFullPathNameA("", sizeof buffer, &buffer[0], nullptr), 0u);
}

TEST_F(PosixFiles, StatSaysNoSuchNameOnlyWhenThereIsNone) {
    write(path("file"), "12345");
    struct _stat status;
    EXPECT_EQ(os::_stat(path("file").c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_EQ(os::_stat(dir_.c_str(), &status), 0) << "a directory exists";
    // For "file/x" the system's own stat reports ENOTDIR, because "file" is not a directory. The
    // layer has to turn that into ENOENT as well, since callers take ENOENT to mean that there is
    // no such name.
    for (const std::string &missing : {path("missing"), path("missing/x"), path("file/x")}) {
        // Cleared first, so that an ENOENT left by the previous name cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(os::_stat(missing.c_str(), &status), -1) << missing;
        EXPECT_EQ(errno, ENOENT) << missing;
    }
}

TEST_F(PosixFiles, WindowsDirectoryAndDirectories) {
    // Relative, with a backslash and with two levels missing, so one call has to convert the
    // separator, make the path absolute and create both directories.
    const std::string windows = path("windows\\nested");
    ASSERT_EQ(::setenv("LUSYS_WINDOWS_DIR", windows.c_str(), 1), 0);
    const std::string expected = cwd() + "/" + path("windows/nested");
    char buffer[512];
    EXPECT_EQ(os::GetWindowsDirectoryA(buffer, sizeof buffer), expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << "made when missing";
    // The size leaves no room for the terminator, so the call answers with the size needed: the
    // length plus one. On success it returns the length without the terminator.
    EXPECT_EQ(os::GetWindowsDirectoryA(buffer, static_cast<UINT>(expected.size())), expected.size() + 1);
    EXPECT_EQ(os::GetWindowsDirectoryA(nullptr, 0), expected.size() + 1);

    EXPECT_TRUE(os::CreateDirectoryA((windows + "\\ludat").c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(expected + "/ludat"));
    EXPECT_FALSE(os::CreateDirectoryA((windows + "\\ludat").c_str(), nullptr));
    EXPECT_EQ(os::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(os::CreateDirectoryA(path("missing\\ludat").c_str(), nullptr));
    EXPECT_EQ(os::GetLastError(), ERROR_PATH_NOT_FOUND);

    // A directory that cannot be made: no answer.
    write(path("plain"), "");
    // "plain" is an ordinary file, so no directory can be made below it, whatever the permissions
    // of the user running the test.
    ASSERT_EQ(::setenv("LUSYS_WINDOWS_DIR", path("plain/windows").c_str(), 1), 0);
    EXPECT_EQ(os::GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
    ::unsetenv("LUSYS_WINDOWS_DIR");
}

// The one errno map of the layer and of the tests' Windows calls: EEXIST answers what
// the call that met it gives on Windows, a read-only file system is access denied.
TEST(PosixErrorMap, ErrnoToWindowsCodes) {
    struct Case {
        int error;
        DWORD existing;
        DWORD expected;
    };
    // The second column is passed for every error but should count only for EEXIST: ENOTEMPTY
    // comes with ERROR_ALREADY_EXISTS and still has to give ERROR_DIR_NOT_EMPTY.
    const Case cases[] = {
        {0, ERROR_FILE_EXISTS, ERROR_SUCCESS},
        {EEXIST, ERROR_FILE_EXISTS, ERROR_FILE_EXISTS},
        {EEXIST, ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS},
        {ENOTEMPTY, ERROR_ALREADY_EXISTS, ERROR_DIR_NOT_EMPTY},
        {EROFS, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED},
        {EACCES, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED},
        {ENOENT, ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_FILE_EXISTS, ERROR_PATH_NOT_FOUND},
        {ENOSPC, ERROR_FILE_EXISTS, ERROR_DISK_FULL},
        {EPIPE, ERROR_FILE_EXISTS, ERROR_BROKEN_PIPE},
        {EBADF, ERROR_FILE_EXISTS, ERROR_INVALID_HANDLE},
        {EIO, ERROR_FILE_EXISTS, ERROR_GEN_FAILURE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(os::posix::files::errorOf(c.error, c.existing), c.expected) << std::strerror(c.error);
    EXPECT_EQ(os::posix::files::errorOf(EEXIST), ERROR_FILE_EXISTS) << "a file made new, by default";
}

// ---------------------------------------------------------------------------------
// Names that reach no file

// The open of a FIFO waits for its other end: every style of open refuses it at once,
// as it refuses a socket, and leaves it as it was; a character device opens as a file.
TEST_F(PosixFiles, FifosAndSocketsAreRefusedAtOnceAndDevicesOpen) {
    const lu_test::Fifo fifo(path("fifo"));
    ASSERT_TRUE(fifo.made());
    const std::string socketPath = path("socket");
    // The socket never listens; bind alone creates the name in the file system, and that is all
    // the test needs.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the path is copied with its terminator, one byte more than its size.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    const Style cases[] = {
        {"read", OF_READ | OF_SHARE_DENY_NONE},
        {"read, deny write", OF_READ | OF_SHARE_DENY_WRITE},
        {"write", OF_WRITE | OF_SHARE_EXCLUSIVE},
        {"read-write", OF_READWRITE | OF_SHARE_DENY_NONE},
        {"create", OF_CREATE | OF_READWRITE},
        {"exist", OF_EXIST | OF_READ},
    };
    for (const std::string &name : {fifo.path(), socketPath}) {
        for (const Style &c : cases) {
            SCOPED_TRACE(name + ", " + c.name);
            OFSTRUCT record{};
            // Starts as something other than HFILE_ERROR, so an open that never came back is not
            // mistaken for a refusal.
            HFILE file = 0;
            DWORD error = 0;
            EXPECT_TRUE(lu_test::returnsWithin(std::chrono::seconds(5), fifo, [&] {
                file = os::OpenFile(name.c_str(), &record, c.style);
                // Read inside the callback, straight after the open, so that nothing the helper
                // does can replace the code and it is read on the thread that made the call.
                error = os::GetLastError();
            })) << "waited on the FIFO";
            EXPECT_EQ(file, HFILE_ERROR);
            // With OF_EXIST a success is the value 1 and not a handle; closing it would act on a
            // number that this open did not give out.
            if (file != HFILE_ERROR && !(c.style & OF_EXIST)) os::_lclose(file);
            EXPECT_EQ(error, ERROR_ACCESS_DENIED);
            EXPECT_EQ(record.nErrCode, ERROR_ACCESS_DENIED);
        }
    }
    EXPECT_EQ(fs::status(fifo.path()).type(), fs::file_type::fifo) << "left as it was";
    ::close(listener);

    // Shared with every other open: other programs may use the device at the same time.
    for (const Style &c : {Style{"read", OF_READ | OF_SHARE_DENY_NONE},
                           Style{"read-write", OF_READWRITE | OF_SHARE_DENY_NONE},
                           Style{"create", OF_CREATE | OF_WRITE | OF_SHARE_DENY_NONE}}) {
        SCOPED_TRACE(c.name);
        OFSTRUCT record{};
        const HFILE file = os::OpenFile("/dev/null", &record, c.style);
        ASSERT_NE(file, HFILE_ERROR);
        char byte;
        // The low two bits of the style hold the access: 0 read, 1 write, 2 read-write. The null
        // device reads as end of file, hence 0 bytes, and takes whatever is written.
        if ((c.style & 0x3) != OF_WRITE) {
            EXPECT_EQ(os::_lread(file, &byte, 1), 0u);
        }
        if ((c.style & 0x3) != OF_READ) {
            EXPECT_EQ(os::_lwrite(file, "x", 1), 1u);
        }
        EXPECT_EQ(os::_lclose(file), 0);
    }
}

// Every call that takes a path takes '\' for a separator.
TEST_F(PosixFiles, BackslashPaths) {
    // To the system itself '\' is an ordinary character in a name: unconverted, "case\sub" would
    // become a single entry in the working directory and not a directory inside "case".
    const std::string base = dir_ + "\\sub";
    ASSERT_TRUE(os::CreateDirectoryA(base.c_str(), nullptr));
    const std::string file = base + "\\f.txt";
    EXPECT_TRUE(os::CreateNewFile(file.c_str()));
    OFSTRUCT record{};
    HFILE opened = os::OpenFile(file.c_str(), &record, OF_WRITE);
    ASSERT_NE(opened, HFILE_ERROR);
    EXPECT_STREQ(record.szPathName, (cwd() + "/" + dir_ + "/sub/f.txt").c_str());
    EXPECT_EQ(os::_lwrite(opened, "data", 4), 4u);
    EXPECT_EQ(os::_lclose(opened), 0);
    // Read back by the '/' path and outside the layer, which shows that the file really lies in
    // the subdirectory and not under a name with backslashes in it.
    EXPECT_EQ(read(path("sub/f.txt")), "data");

    struct _stat status;
    EXPECT_EQ(os::_stat(file.c_str(), &status), 0);
    EXPECT_EQ(listed(base + "\\*.TXT"), (std::set<std::string>{"f.txt"}));
    EXPECT_TRUE(os::MoveFileA(file.c_str(), (base + "\\g.txt").c_str()));
    EXPECT_EQ(os::OpenFile((base + "\\g.txt").c_str(), &record, OF_DELETE), 1);
    // Empty only if the rename took away "f.txt" and the delete then took away "g.txt".
    EXPECT_TRUE(fs::is_empty(path("sub")));
}

} // namespace
