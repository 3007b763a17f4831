// Named semaphores of the platform layer: a second create keeps the count, releases
// stop at the maximum, waits for all take every member or none, the refusals of the
// wait, sharing with another process, and recovery from holders killed with their
// references or with the table's lock (in the middle of a wait or not). The run has a
// semaphore table of its own (LUSYS_SEMAPHORES), which the tests leave empty.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os.h"

namespace {

constexpr LONG kMaximum = 0x7fffffff;
constexpr int kTableSlots = 4096;

std::string freshName() {
    static int serial = 0;
    return "lusem-posix-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
}

// Units the semaphore has now: taken without waiting, then given back.
LONG unitsOf(HANDLE semaphore) {
    LONG units = 0;
    while (units < 100 && os::posix::WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++units;
    if (units) os::ReleaseSemaphore(semaphore, units, nullptr);
    return units;
}

bool nameExists(const std::string &name) {
    HANDLE semaphore = os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    if (!semaphore) return false;
    os::CloseHandle(semaphore);
    return true;
}

// A child made by fork that runs `body` and exits with its answer; it reports once on
// the pipe when `body` calls ready().
class Child {
public:
    template <typename Body> explicit Child(Body body) {
        if (::pipe(pipe_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_[0]);
            ::_exit(body([this] {
                const char byte = 1;
                return ::write(pipe_[1], &byte, 1) == 1;
            }));
        }
        ::close(pipe_[1]);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(pipe_[0]);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool waitReady() {
        char byte = 0;
        return pid_ > 0 && ::read(pipe_[0], &byte, 1) == 1;
    }
    // The child's exit code, or -1.
    int exitCode() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Kills the child and waits until it has ended, without reaping it: until its
    // parent reaps it, the process is still there, as a zombie.
    bool killAndLeaveZombie() {
        if (pid_ <= 0 || ::kill(pid_, SIGKILL) != 0) return false;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0;
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(PosixSemaphores, ASecondCreateGetsTheSameSemaphoreWithItsCount) {
    const std::string name = freshName();
    os::SetLastError(ERROR_INVALID_FUNCTION);
    HANDLE first = os::CreateSemaphoreA(nullptr, 2, 5, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_SUCCESS);

    HANDLE second = os::CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(second, first);
    EXPECT_EQ(unitsOf(second), 2);
    LONG previous = -1;
    EXPECT_TRUE(os::ReleaseSemaphore(second, 3, &previous)) << "the first maximum, 5, holds";
    EXPECT_EQ(previous, 2);
    EXPECT_EQ(unitsOf(first), 5);

    // The name lives while any handle is open, and is gone with the last.
    EXPECT_TRUE(os::CloseHandle(first));
    EXPECT_EQ(unitsOf(second), 5);
    EXPECT_TRUE(os::CloseHandle(second));
    os::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = os::CreateSemaphoreA(nullptr, 0, 1, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(unitsOf(fresh), 0);
    EXPECT_TRUE(os::CloseHandle(fresh));

    // Semaphores without a name are each their own.
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        HANDLE a = os::CreateSemaphoreA(nullptr, 1, 1, none);
        HANDLE b = os::CreateSemaphoreA(nullptr, 0, 1, none);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(os::GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(unitsOf(a), 1);
        EXPECT_EQ(unitsOf(b), 0);
        EXPECT_TRUE(os::CloseHandle(a));
        EXPECT_TRUE(os::CloseHandle(b));
    }
}

TEST(PosixSemaphores, CreateRefusals) {
    struct Case {
        const char *what;
        LONG initial, maximum;
        std::size_t nameLength;
        DWORD error; // ERROR_SUCCESS: made
    };
    const Case cases[] = {
        {"negative initial count", -1, 1, 8, ERROR_INVALID_PARAMETER},
        {"initial count past the maximum", 2, 1, 8, ERROR_INVALID_PARAMETER},
        {"maximum of 0", 0, 0, 8, ERROR_INVALID_PARAMETER},
        {"negative maximum", 0, -1, 8, ERROR_INVALID_PARAMETER},
        {"name of MAX_PATH bytes", 0, kMaximum, MAX_PATH, ERROR_SUCCESS},
        {"name of MAX_PATH + 1 bytes", 0, kMaximum, MAX_PATH + 1, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = freshName();
        name.resize(c.nameLength, 'n');
        HANDLE semaphore = os::CreateSemaphoreA(nullptr, c.initial, c.maximum, name.c_str());
        EXPECT_EQ(semaphore != nullptr, c.error == ERROR_SUCCESS);
        EXPECT_EQ(os::GetLastError(), c.error);
        if (semaphore) {
            EXPECT_TRUE(os::CloseHandle(semaphore));
        }
        EXPECT_FALSE(nameExists(name));
    }
    EXPECT_EQ(os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, nullptr), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(PosixSemaphores, ReleaseStopsAtTheMaximum) {
    HANDLE semaphore = os::CreateSemaphoreA(nullptr, kMaximum - 1, kMaximum, nullptr);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = 0;
    EXPECT_TRUE(os::ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, kMaximum - 1);
    previous = 12345;
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(os::GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, 12345) << "a refused release reports nothing";
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, kMaximum, nullptr));
    EXPECT_EQ(os::GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(os::posix::WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(os::ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, kMaximum - 1) << "the refused releases added nothing";
    EXPECT_TRUE(os::CloseHandle(semaphore));

    // A release that would pass the maximum adds nothing at all; counts of 0 or below
    // are no release.
    semaphore = os::CreateSemaphoreA(nullptr, 1, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, 3, nullptr));
    EXPECT_EQ(os::GetLastError(), ERROR_TOO_MANY_POSTS);
    for (LONG count : {0, -1}) {
        EXPECT_FALSE(os::ReleaseSemaphore(semaphore, count, nullptr));
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(unitsOf(semaphore), 1);
    EXPECT_FALSE(os::ReleaseSemaphore(nullptr, 1, nullptr));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(os::CloseHandle(semaphore));
}

TEST(PosixSemaphores, WaitForAllTakesEveryMemberOrNone) {
    struct Case {
        std::vector<LONG> before;
        BOOL waitAll;
        DWORD milliseconds;
        DWORD result;
        std::vector<LONG> after;
    };
    const Case cases[] = {
        {{1, 1, 1}, TRUE, 0, WAIT_OBJECT_0, {0, 0, 0}},
        {{2, 1, 3}, TRUE, INFINITE, WAIT_OBJECT_0, {1, 0, 2}},
        {{1, 0, 1}, TRUE, 0, WAIT_TIMEOUT, {1, 0, 1}},
        {{0, 1, 1}, TRUE, 20, WAIT_TIMEOUT, {0, 1, 1}},
        {{0, 0, 2}, FALSE, 0, WAIT_OBJECT_0 + 2, {0, 0, 1}},
        {{0, 3, 2}, FALSE, INFINITE, WAIT_OBJECT_0 + 1, {0, 2, 2}},
        {{0, 0, 0}, FALSE, 20, WAIT_TIMEOUT, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before) + (c.waitAll ? " all" : " any"));
        std::vector<HANDLE> handles;
        for (LONG count : c.before) handles.push_back(os::CreateSemaphoreA(nullptr, count, 10, nullptr));
        EXPECT_EQ(os::WaitForMultipleObjects(3, handles.data(), c.waitAll, c.milliseconds), c.result);
        std::vector<LONG> after;
        for (HANDLE handle : handles) after.push_back(unitsOf(handle));
        EXPECT_EQ(after, c.after);
        for (HANDLE handle : handles) EXPECT_TRUE(os::CloseHandle(handle));
    }
}

// A waiter for two semaphores, one of which has a unit, takes nothing until the other
// gets one too.
TEST(PosixSemaphores, AWaiterForAllWakesWhenTheLastMemberIsReleased) {
    HANDLE pair[] = {os::CreateSemaphoreA(nullptr, 1, 1, nullptr),
                     os::CreateSemaphoreA(nullptr, 0, 1, nullptr)};
    HANDLE done = os::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = os::WaitForMultipleObjects(2, pair, TRUE, INFINITE);
        os::ReleaseSemaphore(done, 1, nullptr);
    });
    EXPECT_EQ(os::posix::WaitForSingleObject(done, 20), WAIT_TIMEOUT);
    EXPECT_EQ(os::posix::WaitForSingleObject(pair[0], 0), WAIT_OBJECT_0)
        << "the waiter took nothing";
    EXPECT_TRUE(os::ReleaseSemaphore(pair[0], 1, nullptr));
    EXPECT_TRUE(os::ReleaseSemaphore(pair[1], 1, nullptr));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(unitsOf(pair[0]) + unitsOf(pair[1]), 0);
    for (HANDLE handle : {pair[0], pair[1], done}) EXPECT_TRUE(os::CloseHandle(handle));
}

TEST(PosixSemaphores, WaitRefusals) {
    std::vector<HANDLE> handles;
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i)
        handles.push_back(os::CreateSemaphoreA(nullptr, 1, 1, nullptr));
    for (DWORD count : {0u, MAXIMUM_WAIT_OBJECTS + 1u}) {
        EXPECT_EQ(os::WaitForMultipleObjects(count, handles.data(), TRUE, 0), WAIT_FAILED);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(os::WaitForMultipleObjects(1, nullptr, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_PARAMETER);

    // Two handles of one semaphore cannot both be waited for; either one can.
    const std::string name = freshName();
    HANDLE same[] = {os::CreateSemaphoreA(nullptr, 1, 1, name.c_str()),
                     os::CreateSemaphoreA(nullptr, 1, 1, name.c_str())};
    EXPECT_EQ(os::WaitForMultipleObjects(2, same, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(os::WaitForMultipleObjects(2, same, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(os::WaitForMultipleObjects(2, same, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE handle : same) EXPECT_TRUE(os::CloseHandle(handle));

    // Handles that are not semaphores of this process, one among good ones.
    HANDLE closed = os::CreateSemaphoreA(nullptr, 1, 1, nullptr);
    EXPECT_TRUE(os::CloseHandle(closed));
    int notAnObject = 0;
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                       static_cast<HANDLE>(&notAnObject), closed}) {
        HANDLE list[] = {handles[0], bad, handles[1]};
        EXPECT_EQ(os::WaitForMultipleObjects(3, list, TRUE, 0), WAIT_FAILED);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(os::WaitForMultipleObjects(3, list, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(unitsOf(handles[0]), 1) << "a refused wait takes nothing";

    // 64 at once is the most.
    EXPECT_EQ(os::WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(unitsOf(handles[MAXIMUM_WAIT_OBJECTS - 1]), 0);
    EXPECT_EQ(unitsOf(handles[MAXIMUM_WAIT_OBJECTS]), 1);
    for (HANDLE handle : handles) EXPECT_TRUE(os::CloseHandle(handle));
}

// Another process opens the semaphores by name: its wait for all takes nothing while
// one of them is empty, and both once this process releases it. The name outlives
// this process's handles while the other holds it.
TEST(PosixSemaphores, AnotherProcessSharesNamedSemaphores) {
    const std::string a = freshName(), b = freshName(), taken = freshName(), go = freshName();
    HANDLE first = os::CreateSemaphoreA(nullptr, 1, 1, a.c_str());
    HANDLE second = os::CreateSemaphoreA(nullptr, 0, 1, b.c_str());
    HANDLE tookBoth = os::CreateSemaphoreA(nullptr, 0, 1, taken.c_str());
    HANDLE letGo = os::CreateSemaphoreA(nullptr, 0, 1, go.c_str());
    ASSERT_TRUE(first && second && tookBoth && letGo);

    Child child([&](auto ready) {
        HANDLE pair[] = {os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, a.c_str()),
                         os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, b.c_str())};
        HANDLE told = os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, taken.c_str());
        HANDLE wait = os::CreateSemaphoreA(nullptr, 0, 1, go.c_str());
        if (!pair[0] || !pair[1] || !told || !wait || os::GetLastError() != ERROR_ALREADY_EXISTS)
            return 2;
        if (!ready()) return 3;
        if (os::WaitForMultipleObjects(2, pair, TRUE, INFINITE) != WAIT_OBJECT_0) return 4;
        if (!os::ReleaseSemaphore(told, 1, nullptr)) return 5;
        // Holds the pair until this process has let its own handles go; exits
        // without closing them.
        if (os::posix::WaitForSingleObject(wait, INFINITE) != WAIT_OBJECT_0) return 6;
        return os::ReleaseSemaphore(pair[0], 1, nullptr) ? 0 : 7;
    });
    ASSERT_TRUE(child.waitReady());
    EXPECT_EQ(os::posix::WaitForSingleObject(tookBoth, 20), WAIT_TIMEOUT);
    EXPECT_EQ(unitsOf(first), 1) << "the other process took nothing";
    EXPECT_TRUE(os::ReleaseSemaphore(second, 1, nullptr));
    EXPECT_EQ(os::posix::WaitForSingleObject(tookBoth, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(unitsOf(first) + unitsOf(second), 0);

    EXPECT_TRUE(os::CloseHandle(first));
    EXPECT_TRUE(os::CloseHandle(second));
    EXPECT_TRUE(nameExists(a)) << "the other process still holds it";
    EXPECT_TRUE(os::ReleaseSemaphore(letGo, 1, nullptr));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_FALSE(nameExists(a));
    EXPECT_FALSE(nameExists(b));
    EXPECT_TRUE(os::CloseHandle(tookBoth));
    EXPECT_TRUE(os::CloseHandle(letGo));
}

// A holder killed with its handles open gives them up: once the last holder is gone,
// even before its parent has reaped it, the name starts afresh.
TEST(PosixSemaphores, AKilledHolderLeavesNothingBehind) {
    const std::string name = freshName();
    Child child([&](auto ready) {
        for (int i = 0; i < 3; ++i)
            if (!os::CreateSemaphoreA(nullptr, 5, 10, name.c_str())) return 2;
        for (int i = 0; i < 10; ++i)
            if (!os::CreateSemaphoreA(nullptr, 1, 1, nullptr)) return 3;
        ready();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(child.waitReady());
    HANDLE shared = os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(unitsOf(shared), 5);
    EXPECT_TRUE(os::CloseHandle(shared));

    ASSERT_TRUE(child.killAndLeaveZombie());
    EXPECT_FALSE(nameExists(name));
    HANDLE fresh = os::CreateSemaphoreA(nullptr, 2, 10, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(unitsOf(fresh), 2);
    EXPECT_TRUE(os::CloseHandle(fresh));
}

// A process killed while it holds the table's lock wedges nobody, and what it held
// is given back.
TEST(PosixSemaphores, AProcessKilledHoldingTheTableLockWedgesNobody) {
    const std::string name = freshName();
    HANDLE mine = os::CreateSemaphoreA(nullptr, 1, 1, nullptr);
    ASSERT_NE(mine, nullptr);
    Child child([&](auto ready) {
        if (!os::CreateSemaphoreA(nullptr, 1, 1, name.c_str())) return 2;
        if (!os::posix::holdSemaphoreTableLock()) return 3;
        ready();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(child.waitReady());
    // A wait begun while the lock is held ends once its holder is gone.
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = os::posix::WaitForSingleObject(mine, INFINITE); });
    ASSERT_TRUE(child.killAndLeaveZombie());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_FALSE(nameExists(name));
    EXPECT_TRUE(os::ReleaseSemaphore(mine, 1, nullptr));
    EXPECT_EQ(unitsOf(mine), 1);
    EXPECT_TRUE(os::CloseHandle(mine));
}

// One killed in the middle of a wait for several members, its marks on them still set,
// wedges nobody either: the next holder of the lock clears them.
TEST(PosixSemaphores, AProcessKilledMidWaitLeavesNoMarks) {
    const std::string name = freshName();
    HANDLE mine = os::CreateSemaphoreA(nullptr, 1, 2, name.c_str());
    ASSERT_NE(mine, nullptr);
    Child child([&](auto ready) {
        HANDLE its = os::posix::OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
        if (!its) return 2;
        if (!os::posix::holdSemaphoreTableLock(its)) return 3;
        ready();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(child.waitReady());
    DWORD result = WAIT_FAILED;
    BOOL released = FALSE;
    std::thread waiter([&] {
        result = os::posix::WaitForSingleObject(mine, INFINITE);
        released = os::ReleaseSemaphore(mine, 2, nullptr);
    });
    ASSERT_TRUE(child.killAndLeaveZombie());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(released);
    EXPECT_EQ(unitsOf(mine), 2);
    EXPECT_TRUE(os::CloseHandle(mine));
}

// The table has room for 4096 semaphores; a full table refuses the next one until
// one is closed. Semaphores of dead processes do not count.
TEST(PosixSemaphores, AFullTableRefusesMore) {
    Child child([&](auto ready) {
        for (int i = 0; i < 100; ++i)
            if (!os::CreateSemaphoreA(nullptr, 1, 1, nullptr)) return 2;
        ready();
        ::pause();
        return 0;
    });
    ASSERT_TRUE(child.waitReady());
    ASSERT_TRUE(child.killAndLeaveZombie());

    std::vector<HANDLE> handles;
    HANDLE semaphore;
    while (handles.size() <= static_cast<std::size_t>(kTableSlots) &&
           (semaphore = os::CreateSemaphoreA(nullptr, 0, 1, nullptr)) != nullptr)
        handles.push_back(semaphore);
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(kTableSlots));
    EXPECT_EQ(os::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(os::CreateSemaphoreA(nullptr, 0, 1, freshName().c_str()), nullptr);
    EXPECT_TRUE(os::CloseHandle(handles.back()));
    handles.back() = os::CreateSemaphoreA(nullptr, 0, 1, nullptr);
    EXPECT_NE(handles.back(), nullptr);
    for (HANDLE handle : handles) EXPECT_TRUE(os::CloseHandle(handle));
}

} // namespace
