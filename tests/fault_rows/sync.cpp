// Fault rows of synchronisation: lock records, identity and sleeping, thread memory and
// semaphore sets.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

#include "fault_sweep.h"

namespace {

// Units a member holds now: taken one by one without waiting, then given back.
int unitsOf(LuHandle set, uint32_t index) {
    int units = 0;
    while (units < 100 && LuSemaphoreGet(set, 1, &index, 0) == LU_OK) ++units;
    if (units) LuSemaphoreRelease(set, 1, &index, units);
    return units;
}

class SyncSweep : public FaultSweep {
protected:
    LuCriticalSection lock_{};
    void *block_ = nullptr;
    LuHandle set_ = 0;
    std::string setName_;
};

constexpr uint32_t kKeyFirst = 0x51A7E001;
constexpr uint32_t kKeyHeld = 0x51A7E002;
constexpr uint32_t kKeyOther = 0x51A7E003;

TEST_F(SyncSweep, LockRecordsIdentityAndSleeping) {
    const Outcome nothing{{0}, {}};
    Row *r = &add("sync", "LuInitializeCriticalSection", "", nothing, [this] {
        LuInitializeCriticalSection(&lock_);
        return Result{0};
    });
    r->setUp = [this] { lock_ = LuCriticalSection{}; };
    r->check = [this](Result, bool) { return lock_.state == LU_CS_READY ? "" : "not ready"; };
    r->tearDown = [this] { LuDeleteCriticalSection(&lock_); };

    r = &add("sync", "LuEnterCriticalSection", "", {{LU_OK}, {}},
             [this] { return Result{LuEnterCriticalSection(&lock_)}; });
    r->setUp = [this] { LuInitializeCriticalSection(&lock_); };
    r->tearDown = [this] {
        LuLeaveCriticalSection(&lock_);
        LuDeleteCriticalSection(&lock_);
    };

    r = &add("sync", "LuLeaveCriticalSection", "", nothing, [this] {
        LuLeaveCriticalSection(&lock_);
        return Result{0};
    });
    r->setUp = [this] {
        LuInitializeCriticalSection(&lock_);
        LuEnterCriticalSection(&lock_);
    };
    r->tearDown = [this] { LuDeleteCriticalSection(&lock_); };

    r = &add("sync", "LuDeleteCriticalSection", "", nothing, [this] {
        LuDeleteCriticalSection(&lock_);
        return Result{0};
    });
    r->setUp = [this] { LuInitializeCriticalSection(&lock_); };
    r->check = [this](Result, bool) {
        return lock_.state == LU_CS_NOT_INITIALISED ? "" : "still initialised";
    };

    add("sync", "LuGetCurrentThreadId", "", {{static_cast<Result>(GetCurrentThreadId())}, {}},
        [] { return Result{LuGetCurrentThreadId()}; });
    add("sync", "LuGetCurrentProcessId", "", {{static_cast<Result>(GetCurrentProcessId())}, {}},
        [] { return Result{LuGetCurrentProcessId()}; });
    add("sync", "LuSleep", "", nothing, [] {
        LuSleep(0, 0);
        return Result{0};
    });
    sweepAll();
}

TEST_F(SyncSweep, ThreadMemory) {
    const Outcome pointer{{kNonZero}, {0}};
    auto destroyIfMade = [this](uint32_t key) {
        return [this, key] {
            if (block_) LuThreadMemDestroy(key, LU_THREADMEM_PER_THREAD);
            block_ = nullptr;
        };
    };
    auto notFoundUnlessMade = [this](uint32_t key) {
        return [this, key](Result, bool) -> std::string {
            void *found = LuThreadMemFind(key, LU_THREADMEM_PER_THREAD);
            if (found) LuThreadMemUnlock(key, LU_THREADMEM_PER_THREAD);
            if (found != block_) return "find gives another block than create did";
            return "";
        };
    };

    // The first entry makes the table; a failure anywhere leaves no table behind (a find
    // here would make one of its own).
    Row *r = &add("thread memory", "LuThreadMemCreate", "first entry, table made", pointer, [this] {
        block_ = LuThreadMemCreate(kKeyFirst, LU_THREADMEM_PER_THREAD, 100);
        return asResult(block_);
    });
    r->tearDown = destroyIfMade(kKeyFirst);

    auto holdOne = [] { LuThreadMemCreate(kKeyHeld, LU_THREADMEM_PER_PROCESS, 16); };
    auto dropHeld = [] { LuThreadMemDestroy(kKeyHeld, LU_THREADMEM_PER_PROCESS); };
    r = &add("thread memory", "LuThreadMemCreate", "into a table that exists", pointer, [this] {
        block_ = LuThreadMemCreate(kKeyOther, LU_THREADMEM_PER_THREAD, 100);
        return asResult(block_);
    });
    r->prepare = holdOne;
    r->check = notFoundUnlessMade(kKeyOther);
    r->tearDown = destroyIfMade(kKeyOther);
    r->finish = dropHeld;

    r = &add("thread memory", "LuThreadMemFind", "", pointer,
             [] { return asResult(LuThreadMemFind(kKeyHeld, LU_THREADMEM_PER_PROCESS)); });
    r->prepare = holdOne;
    r->tearDown = [] { LuThreadMemUnlock(kKeyHeld, LU_THREADMEM_PER_PROCESS); };
    r->finish = dropHeld;

    r = &add("thread memory", "LuThreadMemUnlock", "", {{0}, {}}, [] {
        LuThreadMemUnlock(kKeyHeld, LU_THREADMEM_PER_PROCESS);
        return Result{0};
    });
    r->prepare = holdOne;
    r->setUp = [] { LuThreadMemFind(kKeyHeld, LU_THREADMEM_PER_PROCESS); };
    r->finish = dropHeld;

    r = &add("thread memory", "LuThreadMemDestroy", "", {{LU_OK}, {LU_FAILED}},
             [] { return Result{LuThreadMemDestroy(kKeyOther, LU_THREADMEM_PER_PROCESS)}; });
    r->prepare = holdOne;
    r->setUp = [] { LuThreadMemCreate(kKeyOther, LU_THREADMEM_PER_PROCESS, 64); };
    r->check = [](Result result, bool) -> std::string {
        void *found = LuThreadMemFind(kKeyOther, LU_THREADMEM_PER_PROCESS);
        if (found) LuThreadMemUnlock(kKeyOther, LU_THREADMEM_PER_PROCESS);
        return (result == LU_OK) == (found == nullptr) ? "" : "destroy and find disagree";
    };
    r->tearDown = [] { LuThreadMemDestroy(kKeyOther, LU_THREADMEM_PER_PROCESS); };
    r->finish = dropHeld;
    sweepAll();
}

TEST_F(SyncSweep, SemaphoreSets) {
    // Win32s has no semaphores: every call succeeds with nothing to fail (dummy set 1).
    const bool none = lu_test::isWin32s();
    static int serial = 0;
    auto freshName = [this] {
        setName_ = lu_test::uniqueName("lusweep") + "_" + std::to_string(++serial) + "_";
    };
    auto memberExists = [this](uint32_t index) {
        HANDLE member =
            OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, (setName_ + std::to_string(index)).c_str());
        if (member) CloseHandle(member);
        return member != nullptr;
    };
    auto freeSet = [this] {
        if (set_) LuSemSetFree(&set_);
        set_ = 0;
    };
    auto makeSet = [this, freshName] {
        freshName();
        set_ = LuSemSetInit(setName_.c_str(), 3, nullptr);
    };

    const LuSemInitialCount list[] = {{2, 5}, {0, 0}};
    Row *r = &add("semaphores", "LuSemSetInit", "", {{kNonZero}, {0}}, [this, list] {
        set_ = LuSemSetInit(setName_.c_str(), 3, list);
        return static_cast<Result>(set_);
    });
    r->setUp = freshName;
    r->check = [this, none, memberExists](Result, bool) -> std::string {
        if (none) return "";
        if (!set_) {
            for (uint32_t i = 0; i <= 3; ++i)
                if (memberExists(i)) return "a failed init left member " + std::to_string(i);
            return "";
        }
        if (unitsOf(set_, 0) != 1 || unitsOf(set_, 1) != 1 || unitsOf(set_, 2) != 5)
            return "wrong initial counts";
        return "";
    };
    r->tearDown = freeSet;

    // A get takes every listed member or none.
    const uint32_t pair[] = {1, 2};
    r = &add("semaphores", "LuSemaphoreGet", "", {{LU_OK}, {LU_FAILED}},
             [this, pair] { return Result{LuSemaphoreGet(set_, 2, pair, 0)}; });
    r->setUp = makeSet;
    r->check = [this, none](Result result, bool) -> std::string {
        if (none) return "";
        const int expected = result == LU_OK ? 0 : 1;
        if (unitsOf(set_, 1) != expected || unitsOf(set_, 2) != expected)
            return "a get took some members but not all";
        return "";
    };
    r->tearDown = freeSet;

    r = &add("semaphores", "LuSemaphoreRelease", "", {{LU_OK}, {LU_FAILED}},
             [this, pair] { return Result{LuSemaphoreRelease(set_, 2, pair, 1)}; });
    r->setUp = [this, makeSet, pair] {
        makeSet();
        LuSemaphoreGet(set_, 2, pair, 0);
    };
    r->check = [this, none](Result result, bool) -> std::string {
        if (none) return "";
        const int one = unitsOf(set_, 1), two = unitsOf(set_, 2);
        if (one > 1 || two > 1) return "released more than asked";
        if (result == LU_OK && (one != 1 || two != 1)) return "success without release";
        return "";
    };
    r->tearDown = freeSet;

    r = &add("semaphores", "LuSemSetFree", "", {{LU_OK}, {}},
             [this] { return Result{LuSemSetFree(&set_)}; });
    r->setUp = makeSet;
    r->check = [this, none](Result, bool) { return none || set_ == 0 ? "" : "handle not cleared"; };
    r->tearDown = freeSet;
    sweepAll();
}

} // namespace
