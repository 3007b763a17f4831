// Fault sweep over every entry point that allocates memory or calls the platform.
//
// Each row of the table is one representative call, set up by a small fixture. The call
// runs again and again with the 1st, 2nd, 3rd ... seam call failing (every call that can
// fail, as the seam's table lists them) until a run sees no failure. After every run:
//  - the result is one the family gives for a failure, or the success that the row
//    tolerates (a retry, a fallback, a result the library does not look at);
//  - the row's own check holds (records, files, counts, delivered bytes);
//  - nothing is left behind: the seam's counts of heap blocks, global blocks, keys, files,
//    listings, mappings, views and semaphores equal those before the row, once the row's
//    tear-down has given back what the call hands to its caller; on the pooled path every
//    pool invariant holds;
//  - preferences and blocks: every value of the store still reads back (with no failure
//    armed) what was last written successfully.
// A last sweep fails the first library calls of fresh processes (helpers/fault_fresh.cpp).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lu_test.h"

namespace {

constexpr uint32_t kMaxRuns = 3000;
constexpr int kMaxProblemsPerRow = 3;

using Result = std::int64_t;
// Stands for "any value but 0" in a list of results.
constexpr Result kNonZero = INT64_MIN;

template <typename T>
Result asResult(T *pointer) {
    return static_cast<Result>(reinterpret_cast<std::uintptr_t>(pointer));
}

// What a call may give: `success` when nothing failed; `failure` when a failure was
// injected, or any of `success` as well when the row tolerates the failure.
struct Outcome {
    std::vector<Result> success;
    std::vector<Result> failure;
    bool tolerated = false;
};

bool among(const std::vector<Result> &results, Result result) {
    for (Result r : results)
        if (r == kNonZero ? result != 0 : r == result) return true;
    return false;
}

struct Row {
    std::string family, entry, variant;
    Outcome outcome;
    std::function<Result()> call;
    std::function<void()> prepare, setUp, tearDown, finish;
    // Extra checks after the call, with no failure armed; "" when all holds.
    std::function<std::string(Result, bool injected)> check;
};

// ---- figures ------------------------------------------------------------------------

struct Figures {
    std::set<std::string> entries, entriesFailed;
    uint32_t rows = 0, injected = 0;
};
Figures &figures() {
    static Figures f;
    return f;
}

class Summary : public ::testing::Environment {
public:
    void TearDown() override {
        const Figures &f = figures();
        if (f.rows == 0) return;
        std::printf("fault sweep (%s): %zu entry points in %u rows, %zu of them with failures "
                    "injected, %u injected failures\n",
                    lu_test::personalityName(), f.entries.size(), f.rows, f.entriesFailed.size(),
                    f.injected);
    }
};
[[maybe_unused]] ::testing::Environment *const kSummary =
    ::testing::AddGlobalTestEnvironment(new Summary);

// ---- small helpers ----------------------------------------------------------------

std::string show(const std::string &text) {
    std::string out;
    for (unsigned char c : text.substr(0, 40)) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return text.size() > 40 ? out + "..." : out;
}

bool pooledPath() { return lu_test::isWin32s(); }

bool poolsSound() { return !pooledPath() || LuTest_PoolCheck(nullptr, nullptr, nullptr) == 1; }

// Units a member holds now: taken one by one without waiting, then given back.
int unitsOf(LuHandle set, uint32_t index) {
    int units = 0;
    while (units < 100 && LuSemaphoreGet(set, 1, &index, 0) == LU_OK) ++units;
    if (units) LuSemaphoreRelease(set, 1, &index, units);
    return units;
}

// ---- the sweep --------------------------------------------------------------------

class FaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // First use of every lazily made piece of state, outside the counts: heap or
        // pool table with both owners, registry mode, thread-memory lock.
        freeBufferPtr(allocBufferPtr(16));
        freeSysBufferPtr(allocSysBufferPtr(16));
        LuGetRegistryStringSize(LU_HKEY_CURRENT_USER, "lusys-fault-sweep", "none");
        LuThreadMemDestroy(1, LU_THREADMEM_PER_PROCESS);
        void *warm = LuThreadMemCreate(0x5EED, LU_THREADMEM_PER_PROCESS, 4);
        if (warm) LuThreadMemDestroy(0x5EED, LU_THREADMEM_PER_PROCESS);
        LuSemaphoreGet(0, 0, nullptr, 0);
    }

    Row &add(const std::string &family, const std::string &entry, const std::string &variant,
             Outcome outcome, std::function<Result()> call) {
        rows_.push_back(
            Row{family, entry, variant, std::move(outcome), std::move(call), {}, {}, {}, {}, {}});
        return rows_.back();
    }

    void sweepAll() {
        for (const Row &row : rows_) sweep(row);
        rows_.clear();
    }

    // Seam calls one run of the row makes whose names match `calls`.
    uint32_t countCalls(const Row &row, const char *calls) {
        if (row.setUp) row.setUp();
        LuFault_Arm(calls, 0, 0);
        row.call();
        const uint32_t seen = LuFault_Calls();
        LuFault_Disarm();
        if (row.tearDown) row.tearDown();
        return seen;
    }

    void sweep(const Row &row) {
        const std::string name =
            row.family + ": " + row.entry + (row.variant.empty() ? "" : " (" + row.variant + ")");
        if (row.prepare) row.prepare();

        // Every seam call that the row makes is listed, so that the sweep fails each of
        // them: a hook the table does not name would be left out.
        const lu_test::SeamCalls &calls = lu_test::seamCalls();
        const uint32_t all = countCalls(row, "*");
        const uint32_t failing = countCalls(row, calls.canFail.c_str());
        const uint32_t counted = countCalls(row, calls.countedOnly.c_str());
        EXPECT_EQ(all, failing + counted) << name << ": a seam call is missing from the table";

        const lu_test::Live before = lu_test::live();
        int problems = 0;
        uint32_t injectedRuns = 0;
        bool ended = false;
        for (uint32_t nth = 1; nth <= kMaxRuns && problems < kMaxProblemsPerRow; ++nth) {
            if (row.setUp) row.setUp();
            LuFault_Arm(calls.canFail.c_str(), nth, 0);
            const Result result = row.call();
            const bool injected = LuFault_Injected() != 0;
            LuFault_Disarm();

            std::string problem;
            const bool expected =
                among(row.outcome.success, result) && (!injected || row.outcome.tolerated);
            if (!expected && !(injected && among(row.outcome.failure, result)))
                problem = "result " + std::to_string(result) +
                          (injected ? " after the failure" : " with nothing failing");
            if (problem.empty() && row.check) problem = row.check(result, injected);
            if (row.tearDown) row.tearDown();
            const lu_test::Live after = lu_test::live();
            if (problem.empty() && !(after == before))
                problem =
                    "left behind: before " + before.describe() + "; after " + after.describe();
            if (problem.empty() && !poolsSound()) problem = "a pool invariant is broken";
            if (!problem.empty()) {
                ADD_FAILURE() << name << ", "
                              << (injected ? "seam call " + std::to_string(nth) + " failing"
                                           : std::string("no failure"))
                              << ": " << problem;
                ++problems;
            }
            if (!injected) {
                ended = true;
                break;
            }
            ++injectedRuns;
        }
        EXPECT_TRUE(ended || problems > 0) << name << ": the sweep did not end";
        if (row.finish) row.finish();

        Figures &f = figures();
        ++f.rows;
        f.injected += injectedRuns;
        f.entries.insert(row.entry);
        if (injectedRuns > 0) f.entriesFailed.insert(row.entry);
        swept_ += injectedRuns;
    }

    void TearDown() override { RecordProperty("injected", static_cast<int>(swept_)); }

    std::deque<Row> rows_;
    uint32_t swept_ = 0;
};

// ---- memory -----------------------------------------------------------------------

struct MemoryKind {
    const char *prefix; // "" or "Sys"
    LuHandle(LU_API *allocHandle)(uint32_t);
    void *(LU_API *allocPtr)(uint32_t);
    LuHandle(LU_API *allocLarge)(uint32_t);
    void(LU_API *freeHandle)(LuHandle);
    void(LU_API *freePtr)(void *);
    uint32_t(LU_API *sizeOfHandle)(LuHandle);
    uint32_t(LU_API *sizeOfPtr)(const void *);
};
const MemoryKind kMemoryKinds[] = {
    {"", allocBufferHandle, allocBufferPtr, allocLargeBufferHandle, freeBuffer, freeBufferPtr,
     getBufferSize, getPtrSize},
    {"Sys", allocSysBufferHandle, allocSysBufferPtr, allocSysLargeBufferHandle, freeSysBuffer,
     freeSysBufferPtr, getSysBufferSize, getSysPtrSize},
};

class MemorySweep : public FaultSweep {
protected:
    void *block_ = nullptr;
    void *grown_ = nullptr;
};

TEST_F(MemorySweep, EveryAllocateFreeAndSizeCall) {
    const Outcome pointer{{kNonZero}, {0}};
    const Outcome nothing{{0}, {}};
    for (const MemoryKind &kind : kMemoryKinds) {
        const std::string p = kind.prefix;
        const MemoryKind *k = &kind;
        auto freeBlock = [this, k] {
            if (block_) k->freePtr(block_);
            block_ = nullptr;
        };
        auto sized = [this, k](uint32_t wanted) {
            return [this, k, wanted](Result, bool) -> std::string {
                if (block_ && k->sizeOfPtr(block_) < wanted) return "buffer smaller than asked";
                return "";
            };
        };
        Row *r = &add("memory", "alloc" + p + "BufferHandle", "", pointer, [this, k] {
            block_ = reinterpret_cast<void *>(k->allocHandle(100));
            return asResult(block_);
        });
        r->check = sized(100);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "BufferPtr", "", pointer, [this, k] {
            block_ = k->allocPtr(100);
            return asResult(block_);
        });
        r->check = sized(100);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "BufferPtr", "100000 bytes, a pool of its own", pointer,
                 [this, k] {
                     block_ = k->allocPtr(100000);
                     return asResult(block_);
                 });
        r->check = sized(100000);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "LargeBufferHandle", "", pointer, [this, k] {
            block_ = reinterpret_cast<void *>(k->allocLarge(70000));
            return asResult(block_);
        });
        r->check = sized(70000);
        r->tearDown = freeBlock;

        auto allocate = [this, k] { block_ = k->allocPtr(200); };
        r = &add("memory", "free" + p + "Buffer", "", nothing, [this, k] {
            k->freeHandle(reinterpret_cast<LuHandle>(block_));
            block_ = nullptr;
            return Result{0};
        });
        r->setUp = allocate;
        r = &add("memory", "free" + p + "BufferPtr", "", nothing, [this, k] {
            k->freePtr(block_);
            block_ = nullptr;
            return Result{0};
        });
        r->setUp = allocate;
        r = &add("memory", "get" + p + "BufferSize", "", {{kNonZero}, {}},
                 [this, k] { return Result{k->sizeOfHandle(reinterpret_cast<LuHandle>(block_))}; });
        r->setUp = allocate;
        r->tearDown = freeBlock;
        r = &add("memory", "get" + p + "PtrSize", "", {{kNonZero}, {}},
                 [this, k] { return Result{k->sizeOfPtr(block_)}; });
        r->setUp = allocate;
        r->tearDown = freeBlock;
    }

    // A grown buffer keeps its bytes; a refused growth keeps the old buffer whole.
    const std::string old = lu_test::bytePattern(64, 1);
    Row &grow = add("memory", "reallocBufferPtr", "64 to 5000 bytes", pointer, [this] {
        grown_ = reallocBufferPtr(block_, 5000);
        return asResult(grown_);
    });
    grow.setUp = [this, old] {
        block_ = allocBufferPtr(64);
        std::memcpy(block_, old.data(), old.size());
    };
    grow.check = [this, old](Result, bool) -> std::string {
        const void *kept = grown_ ? grown_ : block_;
        if (std::memcmp(kept, old.data(), old.size()) != 0) return "the old bytes are lost";
        if (grown_ && getPtrSize(grown_) < 5000) return "grown buffer too small";
        return "";
    };
    grow.tearDown = [this] {
        freeBufferPtr(grown_ ? grown_ : block_);
        block_ = grown_ = nullptr;
    };

    // The rectangle's buffer is the caller's: the call checks and gives it back.
    add("rectangles", "LuRect_Alloc", "", {{1}, {0}}, [] {
        const LuHandle made = LuRect_Alloc(-1, 2, 30000, 4);
        if (!made) return Result{0};
        const LuRect *r = static_cast<const LuRect *>(lockBuffer(made));
        const bool right = r->left == -1 && r->top == 2 && r->right == 30000 && r->bottom == 4;
        freeBuffer(made);
        return right ? Result{1} : Result{2};
    });
    sweepAll();
}

// ---- synchronisation ----------------------------------------------------------------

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

// ---- files, search, mapping ---------------------------------------------------------

constexpr std::size_t kDataSize = 70000; // three chunks of the file calls

class FileSweep : public FaultSweep {
protected:
    void SetUp() override {
        dir_ = lu_test::scratchPath("sweep");
        CreateDirectoryA(dir_.c_str(), nullptr);
        dir_ += "\\";
        data_ = dir_ + "data.bin";
        dataBytes_ = lu_test::bytePattern(kDataSize, 3);
        ASSERT_TRUE(lu_test::writeFile(data_, dataBytes_));
        out_ = dir_ + "out.bin";
        other_ = dir_ + "other.bin";
        list_ = dir_ + "list";
        CreateDirectoryA(list_.c_str(), nullptr);
        ASSERT_TRUE(lu_test::writeFile(list_ + "\\a.txt", "a"));
        ASSERT_TRUE(lu_test::writeFile(list_ + "\\b.txt", "bb"));
        CreateDirectoryA((list_ + "\\sub").c_str(), nullptr);
    }
    void TearDown() override {
        closeFile();
        DeleteFileA(out_.c_str());
        DeleteFileA(other_.c_str());
        FaultSweep::TearDown();
    }
    void closeFile() {
        if (file_ != LU_INVALID_FILE) LuFileClose(file_);
        file_ = LU_INVALID_FILE;
    }
    std::function<void()> openData(const char *mode) {
        return [this, mode] { LuFileOpen(data_.c_str(), mode, nullptr, &file_); };
    }
    std::function<void()> openOut(const char *mode) {
        return [this, mode] {
            DeleteFileA(out_.c_str());
            LuFileOpen(out_.c_str(), mode, nullptr, &file_);
        };
    }
    // The handle variable holds -1 after a failed open, a handle after a good one.
    std::string handleMatches(Result result) const {
        if ((result == 1) != (file_ != LU_INVALID_FILE))
            return "handle variable disagrees with the result";
        return "";
    }

    std::string dir_, data_, dataBytes_, out_, other_, list_;
    LuFileHandle file_ = LU_INVALID_FILE;
    LuOfStruct record_{};
    std::vector<char> buffer_;
    uint32_t count_ = 0, position_ = 0;
    LuMappedFile map_{};
    const void *view_ = nullptr;
};

struct FileCalls {
    const char *prefix;
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuFileHandle *);
    int32_t(LU_API *close)(LuFileHandle);
    int32_t(LU_API *read)(LuFileHandle, void *, uint32_t *);
    int32_t(LU_API *write)(LuFileHandle, const void *, int32_t);
    int32_t(LU_API *position)(LuFileHandle, int32_t, int32_t);
    int32_t(LU_API *tell)(LuFileHandle, uint32_t *);
    int32_t(LU_API *size)(const char *, const LuOfStruct *, uint32_t *);
    int32_t(LU_API *remove)(const char *, LuOfStruct *);
    int32_t(LU_API *rename)(const char *, const char *);
    int32_t(LU_API *copy)(const char *, const char *);
    int32_t(LU_API *exists)(const char *, bool &);
};

int32_t LU_API luRename(const char *from, const char *to) {
    LuOfStruct scratch{};
    return LuFileRename(&scratch, from, to);
}
int32_t LU_API luCopy(const char *from, const char *to) {
    LuOfStruct record{};
    return LuFileCopy(&record, from, to);
}
int32_t LU_API luExists(const char *name, bool &exists) {
    int16_t flag = 7;
    const int32_t result = LuFileExists(name, nullptr, &flag);
    exists = flag == 1;
    return (flag == 0 || flag == 1) ? result : -1;
}
int32_t LU_API ioExists(const char *name, bool &exists) {
    int32_t flag = 7;
    const int32_t result = ioFileExists(name, nullptr, &flag);
    exists = flag == 1;
    return (flag == 0 || flag == 1) ? result : -1;
}

const FileCalls kFileCalls[] = {
    {"LuFile", LuFileOpen, LuFileClose, LuFileRead, LuFileWrite, LuFilePosition, LuFileTell,
     LuFileSize, LuFileDelete, luRename, luCopy, luExists},
    {"ioFile", ioFileOpen, ioFileClose, ioFileRead, ioFileWrite, ioFilePosition, ioFileTell,
     ioFileSize, ioFileDelete, ioFileRename, ioFileCopy, ioExists},
};

TEST_F(FileSweep, FileHandlesInBothNames) {
    for (const FileCalls &calls : kFileCalls) {
        const FileCalls *c = &calls;
        const std::string p = calls.prefix;
        auto close = [this] { closeFile(); };

        struct OpenCase {
            const char *mode;
            bool missing;
            bool tolerated;
            const char *what;
        };
        // Modes that retry or make the file absorb a single failure.
        const OpenCase opens[] = {
            {"R", false, false, "R, existing"},
            {"R+", false, false, "R+, existing"},
            {"W", true, true, "W, missing: made and opened again"},
            {"W+", false, true, "W+, existing: the make-and-open path opens it"},
            {"e", true, true, "e, missing: made by the retry"},
            {"r", false, true, "r, existing: the retry opens it"},
            {"w", false, true, "w, existing: the retry opens it"}};
        for (const OpenCase &o : opens) {
            const std::string target = o.missing ? out_ : data_;
            Row &r =
                add("files", p + "Open", o.what, {{1}, {0}, o.tolerated}, [this, c, o, target] {
                    return Result{c->open(target.c_str(), o.mode, &record_, &file_)};
                });
            r.setUp = [this, o] {
                record_ = LuOfStruct{};
                if (o.missing) DeleteFileA(out_.c_str());
            };
            r.check = [this, o](Result result, bool) -> std::string {
                if (o.missing && !lu_test::fileExists(out_) && result == 1)
                    return "opened a file that is not there";
                return handleMatches(result);
            };
            r.tearDown = close;
        }
        Row *r = &add("files", p + "Open", "reopen from the record", {{1}, {0}},
                      [this, c] { return Result{c->open(nullptr, "R", &record_, &file_)}; });
        r->setUp = [this] {
            record_ = LuOfStruct{};
            LuFileOpen(data_.c_str(), "R", &record_, &file_);
            closeFile();
        };
        r->check = [this](Result result, bool) { return handleMatches(result); };
        r->tearDown = close;

        r = &add("files", p + "Close", "", {{1}, {}}, [this, c] {
            const Result result = c->close(file_);
            file_ = LU_INVALID_FILE;
            return result;
        });
        r->setUp = openData("r");

        // A failed read leaves the count as it was; a good one reads the whole file.
        r = &add("files", p + "Read", "three chunks", {{1}, {0}}, [this, c] {
            buffer_.assign(kDataSize + 10, '\0');
            count_ = static_cast<uint32_t>(kDataSize + 10);
            return Result{c->read(file_, buffer_.data(), &count_)};
        });
        r->setUp = openData("r");
        r->check = [this](Result result, bool) -> std::string {
            if (result == 0) return count_ == kDataSize + 10 ? "" : "failed read changed the count";
            if (count_ != kDataSize ||
                std::memcmp(buffer_.data(), dataBytes_.data(), kDataSize) != 0)
                return "read delivered other bytes";
            return "";
        };
        r->tearDown = close;

        r = &add("files", p + "Write", "three chunks", {{1}, {0}},
                 [this, c] { return Result{c->write(file_, dataBytes_.data(), kDataSize)}; });
        r->setUp = openOut("w");
        r->check = [this](Result result, bool) -> std::string {
            closeFile();
            if (result == 1 && lu_test::readFile(out_) != dataBytes_)
                return "file holds other bytes";
            return "";
        };
        r->tearDown = close;

        r = &add("files", p + "Position", "", {{1}, {0}},
                 [this, c] { return Result{c->position(file_, LU_ORIGIN_END, -5)}; });
        r->setUp = openData("r");
        r->tearDown = close;

        r = &add("files", p + "Tell", "", {{1}, {0}}, [this, c] {
            position_ = 77;
            return Result{c->tell(file_, &position_)};
        });
        r->setUp = [this] {
            openData("r")();
            LuFilePosition(file_, LU_ORIGIN_START, 123);
        };
        r->check = [this](Result result, bool) -> std::string {
            if (position_ != (result == 1 ? 123u : 0u))
                return "position " + std::to_string(position_);
            return "";
        };
        r->tearDown = close;

        r = &add("files", p + "Size", "", {{1}, {0}, true}, [this, c] {
            count_ = 0xDEADBEEF;
            return Result{c->size(data_.c_str(), nullptr, &count_)};
        });
        r->check = [this](Result result, bool) -> std::string {
            if (count_ != (result == 1 ? kDataSize : 0xDEADBEEFu))
                return "size " + std::to_string(count_);
            return "";
        };

        r = &add("files", p + "Exists", "", {{LU_FOUND}, {LU_NOT_FOUND}}, [this, c] {
            bool exists = false;
            const int32_t result = c->exists(data_.c_str(), exists);
            return Result{(result == LU_FOUND) == exists ? result : -1};
        });

        r = &add("files", p + "Delete", "", {{1}, {0}},
                 [this, c] { return Result{c->remove(out_.c_str(), &record_)}; });
        r->setUp = [this] { lu_test::writeFile(out_, "to delete"); };
        r->check = [this](Result result, bool) {
            return (result == 1) != lu_test::fileExists(out_) ? "" : "result and file disagree";
        };

        r = &add("files", p + "Rename", "", {{1}, {0}},
                 [this, c] { return Result{c->rename(out_.c_str(), other_.c_str())}; });
        r->setUp = [this] {
            DeleteFileA(other_.c_str());
            lu_test::writeFile(out_, "moving");
        };
        r->check = [this](Result result, bool) {
            return (result == 1) == (lu_test::fileExists(other_) && !lu_test::fileExists(out_))
                       ? ""
                       : "result and files disagree";
        };

        // The copy is exact: an older, longer destination is cut.
        r = &add("files", p + "Copy", "over a longer file", {{1}, {0}, true},
                 [this, c] { return Result{c->copy(data_.c_str(), out_.c_str())}; });
        r->setUp = [this] { lu_test::writeFile(out_, lu_test::bytePattern(kDataSize + 5000, 9)); };
        r->check = [this](Result result, bool) -> std::string {
            if (result == 1 && lu_test::readFile(out_) != dataBytes_) return "copy differs";
            return "";
        };
    }
    sweepAll();
}

struct FindRecord {
    std::vector<uint16_t> states;
    std::set<std::string> names;
    LuUserWord word() { return reinterpret_cast<LuUserWord>(this); }
    static FindRecord &of(LuUserWord word) { return *reinterpret_cast<FindRecord *>(word); }
};

int16_t LU_API onLuFind(LuFileFindContext *context, LuUserWord word) {
    FindRecord &seen = FindRecord::of(word);
    seen.states.push_back(context->state);
    if (context->state == LU_FIND_FIRST || context->state == LU_FIND_NEXT) {
        const char *name = std::strrchr(context->path, lu_test::kPathSeparator);
        seen.names.insert(name ? name + 1 : context->path);
    }
    return 1;
}

int32_t LU_API onIoFind(ioFileFindContext *context, LuUserWord word) {
    FindRecord &seen = FindRecord::of(word);
    seen.states.push_back(context->state);
    if (context->state == LU_FIND_FIRST || context->state == LU_FIND_NEXT)
        seen.names.insert(context->name);
    return 1;
}

TEST_F(FileSweep, SearchCountAndMapping) {
    static FindRecord seen;
    Row *r = &add("search", "LuFileFind", "two files and a directory", {{1}, {0}}, [this] {
        seen = FindRecord{};
        LuFileFindContext context{};
        context.size = LU_FILE_FIND_CONTEXT_SIZE;
        std::strcpy(context.path, list_.c_str());
        return Result{LuFileFind(&context, seen.word(), onLuFind)};
    });
    r->check = [](Result result, bool) -> std::string {
        if (result != 1) return "";
        const std::set<std::string> all{"a.txt", "b.txt", "sub"};
        if (seen.names != all) return "entries missing";
        if (seen.states.front() != LU_FIND_START || seen.states.back() != LU_FIND_END)
            return "start or end notification missing";
        return "";
    };

    r = &add("search", "ioFileFind", "every entry", {{1}, {0}}, [this] {
        seen = FindRecord{};
        ioFileFindContext context{};
        context.size = LU_IO_FILE_FIND_CONTEXT_SIZE;
        std::strcpy(context.name, (list_ + "\\*.*").c_str());
        return Result{ioFileFind(&context, seen.word(), onIoFind)};
    });
    r->check = [](Result result, bool) -> std::string {
        // The last notification always comes, with the end or the error state.
        const uint16_t last = seen.states.back();
        if (last != (result == 1 ? LU_FIND_END : LU_FIND_ERROR)) return "wrong last notification";
        const std::set<std::string> all{".", "..", "a.txt", "b.txt", "sub"};
        if (result == 1 && seen.names != all) return "entries missing";
        return "";
    };
    // The record is refused before anything is allocated: the start callback says so.
    r->check = [r, check = r->check](Result result, bool injected) -> std::string {
        if (seen.states.empty()) return result == 0 ? "" : "success without notifications";
        return check(result, injected);
    };

    r = &add("search", "LuFileDirCount", "", {{LU_FOUND}, {0, LU_NOT_FOUND}}, [this] {
        count_ = 99;
        return Result{LuFileDirCount(list_.c_str(), 0, &count_)};
    });
    r->check = [this](Result result, bool) -> std::string {
        if (result == LU_FOUND && count_ != 5) return "counted " + std::to_string(count_);
        if (result == 0 && count_ != 0) return "failed count left " + std::to_string(count_);
        return "";
    };

    using Map =
        const void *(LU_API *)(const char *, const LuOfStruct *, const char *, LuMappedFile *);
    for (auto [name, map] : {std::pair<const char *, Map>{"LuMapFileEx", LuMapFileEx},
                             std::pair<const char *, Map>{"LuMapFile", LuMapFile}}) {
        r = &add("mapped files", name, "", {{kNonZero}, {0}, true}, [this, m = map] {
            map_ = LuMappedFile{};
            view_ = m(data_.c_str(), nullptr, "r", &map_);
            return asResult(view_);
        });
        r->check = [this](Result, bool) -> std::string {
            if (view_ &&
                (map_.size != kDataSize || std::memcmp(view_, dataBytes_.data(), kDataSize) != 0))
                return "view differs from the file";
            return "";
        };
        r->tearDown = [this] {
            if (view_) LuUnMapFile(&map_);
            view_ = nullptr;
        };
    }
    r = &add("mapped files", "LuUnMapFile", "", {{1}, {}},
             [this] { return Result{LuUnMapFile(&map_)}; });
    r->setUp = [this] { LuMapFileEx(data_.c_str(), nullptr, "R", &map_); };
    sweepAll();
}

// ---- buffered I/O and streams -----------------------------------------------------

struct BufferCalls {
    const char *prefix;
    int32_t(LU_API *flush)(LuIoBuffer *);
    int32_t(LU_API *destroy)(LuIoBuffer *);
    int32_t(LU_API *create)(LuFileHandle, const char *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *close)(LuIoBuffer *);
    int32_t(LU_API *seek)(LuIoBuffer *, int32_t, int32_t);
    int32_t(LU_API *read)(LuIoBuffer *, void *, int32_t *);
    int32_t(LU_API *write)(LuIoBuffer *, const void *, int32_t *);
};
const BufferCalls kBufferCalls[] = {
    {"LuBuffer", LuBufferFlush, LuBufferDestroy, LuBufferCreate, LuBufferOpen, LuBufferClose,
     LuBufferSeek, LuBufferRead, LuBufferWrite},
    {"ioBuffer", ioBufferFlush, ioBufferDestroy, ioBufferCreate, ioBufferOpen, ioBufferClose,
     ioBufferSeek, ioBufferRead, ioBufferWrite},
};

class StreamSweep : public FileSweep {
protected:
    // A buffer over a copy of the data file with ten bytes written at its start.
    void openBuffer(const char *mode, bool dirty) {
        lu_test::writeFile(out_, dataBytes_.substr(0, 1000));
        io_ = LuIoBuffer{};
        LuBufferOpen(out_.c_str(), mode, nullptr, &io_, 64);
        if (dirty) {
            int32_t count = 10;
            LuBufferWrite(&io_, "XXXXXXXXXX", &count);
        }
    }
    void closeBuffer() {
        if (io_.data) LuBufferClose(&io_);
        io_ = LuIoBuffer{};
    }
    LuIoBuffer io_{};
    LuStream stream_{};
    int32_t moved_ = 0;
};

TEST_F(StreamSweep, BufferedIoInBothNames) {
    for (const BufferCalls &calls : kBufferCalls) {
        const BufferCalls *c = &calls;
        const std::string p = calls.prefix;
        auto close = [this] { closeBuffer(); };

        Row *r = &add("buffered I/O", p + "Create", "", {{1}, {0}}, [this, c] {
            io_ = LuIoBuffer{};
            return Result{c->create(file_, "w", &io_, 64)};
        });
        r->setUp = openData("w");
        r->check = [this](Result result, bool) {
            return (result == 1) == (io_.data != nullptr) ? "" : "block and result disagree";
        };
        r->tearDown = [this] {
            if (io_.data) LuBufferDestroy(&io_);
            closeFile();
        };

        r = &add("buffered I/O", p + "Open", "", {{1}, {0, LU_SHARING_VIOLATION}, true}, [this, c] {
            io_ = LuIoBuffer{};
            return Result{c->open(out_.c_str(), "w", nullptr, &io_, 64)};
        });
        r->setUp = [this] { lu_test::writeFile(out_, "x"); };
        r->check = [this](Result result, bool) {
            return (result == 1) == (io_.data != nullptr) ? "" : "block and result disagree";
        };
        r->tearDown = close;

        // A failed flush keeps the window dirty for the next try.
        r = &add("buffered I/O", p + "Flush", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->flush(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        r->check = [this](Result result, bool) {
            return (io_.dirty == 0) == (result == 1) ? "" : "dirty flag disagrees";
        };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Destroy", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->destroy(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        r->check = [this](Result result, bool) -> std::string {
            if ((io_.data == nullptr) != (result == 1)) return "block and result disagree";
            if (io_.data && !io_.dirty) return "a failed destroy lost the window";
            return "";
        };
        r->tearDown = [this] {
            if (io_.data) LuBufferDestroy(&io_);
            LuFileClose(io_.fileHandle);
            io_ = LuIoBuffer{};
        };

        // A close gives everything back, even when its last flush fails.
        r = &add("buffered I/O", p + "Close", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->close(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        r->check = [this](Result result, bool) -> std::string {
            if (io_.data) return "block kept after close";
            if (result == 1 && lu_test::readFile(out_).substr(0, 10) != "XXXXXXXXXX")
                return "closed without writing the window";
            return "";
        };
        r->tearDown = [this] { io_ = LuIoBuffer{}; };

        r = &add("buffered I/O", p + "Seek", "out of a dirty window", {{1}, {0}},
                 [this, c] { return Result{c->seek(&io_, LU_ORIGIN_START, 500)}; });
        r->setUp = [this] { openBuffer("w", true); };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Read", "300 bytes through a 64-byte window", {{1}, {0}},
                 [this, c] {
                     buffer_.assign(300, '\0');
                     moved_ = 300;
                     return Result{c->read(&io_, buffer_.data(), &moved_)};
                 });
        r->setUp = [this] { openBuffer("r", false); };
        r->check = [this](Result result, bool) -> std::string {
            if (moved_ < 0 || moved_ > 300 || (result == 1 && moved_ != 300))
                return "count " + std::to_string(moved_);
            if (std::memcmp(buffer_.data(), dataBytes_.data(), static_cast<std::size_t>(moved_)) !=
                0)
                return "delivered other bytes";
            return "";
        };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Write", "300 bytes through a 64-byte window", {{1}, {0}},
                 [this, c] {
                     moved_ = 300;
                     return Result{c->write(&io_, dataBytes_.data() + 5000, &moved_)};
                 });
        r->setUp = [this] { openBuffer("w", false); };
        r->check = [this](Result result, bool) -> std::string {
            if (moved_ < 0 || moved_ > 300 || (result == 1 && moved_ != 300))
                return "count " + std::to_string(moved_);
            if (result == 1) {
                closeBuffer();
                if (lu_test::readFile(out_).substr(0, 300) != dataBytes_.substr(5000, 300))
                    return "file holds other bytes";
            }
            return "";
        };
        r->tearDown = close;
    }
    sweepAll();
}

TEST_F(StreamSweep, StreamsOverFiles) {
    auto close = [this] { Lu_close(&stream_); };
    using Open =
        int32_t(LU_API *)(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t);
    for (auto [name, open, mode] :
         {std::tuple<const char *, Open, const char *>{"LuOpen", LuOpen, "w"},
          std::tuple<const char *, Open, const char *>{"Lu_open", Lu_open, "e"}}) {
        Row &r = add("streams", name, std::string("mode ") + mode, {{1}, {0}, true},
                     [this, o = open, m = mode] {
                         stream_ = LuStream{};
                         return Result{o(out_.c_str(), m, &stream_, &record_, nullptr, 0)};
                     });
        r.setUp = [this] { DeleteFileA(out_.c_str()); };
        r.check = [this](Result result, bool) -> std::string {
            if (stream_.kind != (result == 1 ? LU_STREAM_FILE : LU_STREAM_CLOSED))
                return "wrong kind";
            if (result == 0 && stream_.handle != 0xFFFFFFFFu) return "failed open left a handle";
            return "";
        };
        r.tearDown = close;
    }
    Row *r = &add("streams", "Lu_close", "file stream", {{1}, {}},
                  [this] { return Result{Lu_close(&stream_)}; });
    r->setUp = [this] { Lu_open(data_.c_str(), "r", &stream_, nullptr, nullptr, 0); };

    r = &add("streams", "Lu_write", "file stream", {{1}, {0}},
             [this] { return Result{Lu_write(&stream_, dataBytes_.data(), kDataSize)}; });
    r->setUp = [this] {
        DeleteFileA(out_.c_str());
        Lu_open(out_.c_str(), "w", &stream_, nullptr, nullptr, 0);
    };
    r->tearDown = close;

    r = &add("streams", "Lu_read", "file stream", {{1}, {0}}, [this] {
        buffer_.assign(kDataSize, '\0');
        return Result{Lu_read(&stream_, buffer_.data(), kDataSize)};
    });
    r->setUp = [this] { Lu_open(data_.c_str(), "r", &stream_, nullptr, nullptr, 0); };
    r->check = [this](Result result, bool) {
        return result == 0 || std::memcmp(buffer_.data(), dataBytes_.data(), kDataSize) == 0
                   ? ""
                   : "other bytes";
    };
    r->tearDown = close;
    sweepAll();
}

// ---- system services ----------------------------------------------------------------

TEST_F(FaultSweep, SystemInformationStringsTimeAndPointerChecks) {
    uint32_t realCode = 0, realWord = 0;
    ASSERT_EQ(LuGetSystemInfo(&realCode, &realWord), LU_OK);
    static uint32_t code, word;
    Row *r = &add("system information", "LuGetSystemInfo", "", {{LU_OK}, {}, true}, [] {
        code = word = 0xEEEE;
        return Result{LuGetSystemInfo(&code, &word)};
    });
    // A failed extended query reports Win32s; the version word never changes.
    r->check = [realCode, realWord](Result, bool injected) -> std::string {
        if (word != realWord) return "version word changed";
        if (code != realCode && !(injected && code == LU_PLATFORM_WIN32S))
            return "platform code " + std::to_string(code);
        return "";
    };

    HMODULE self = GetModuleHandleA(lu_test::libraryName("lusys").c_str());
    ASSERT_NE(self, nullptr);
    char expected[LU_PRODUCT_VERSION_TEXT_SIZE];
    ASSERT_EQ(LuGetProductVersion(self, expected), LU_OK);
    static char text[64];
    r = &add("system information", "LuGetProductVersion", "the library itself",
             {{LU_OK}, {LU_FAILED}}, [self] {
                 std::memset(text, 0x7A, sizeof text);
                 return Result{LuGetProductVersion(self, text)};
             });
    r->check = [expected = std::string(expected)](Result result, bool) -> std::string {
        if (result == LU_OK) return expected == text ? "" : std::string("text ") + text;
        return text[0] == 0x7A ? "" : "a failure wrote the buffer";
    };

    HMODULE strings =
        LoadLibraryA((lu_test::programDirectory() + lu_test::libraryName("strfix")).c_str());
    ASSERT_NE(strings, nullptr) << "the string-table fixture is built with the tests";
    r = &add("system information", "LuGetCString", "", {{LU_OK}, {LU_NO_STRING}}, [strings] {
        std::memset(text, 0, sizeof text);
        return Result{LuGetCString(strings, 1000, 5, text, sizeof text)};
    });
    r->check = [](Result result, bool) -> std::string {
        return result != LU_OK || std::strcmp(text, "fixture string 1005") == 0 ? ""
                                                                                : "wrong string";
    };

    static LuLocalTime now;
    r = &add("system information", "LuGetLocalTime", "", {{0}, {}, true}, [] {
        std::memset(&now, 0x7F, sizeof now);
        LuGetLocalTime(&now);
        return Result{0};
    });
    r->check = [](Result, bool injected) -> std::string {
        if (now.tm_mon < 0 || now.tm_mon > 11 || now.tm_mday < 1 || now.tm_mday > 31 ||
            now.tm_hour < 0 || now.tm_hour > 23 || now.tm_year < 100)
            return "fields out of range";
        if (injected && (now.tm_isdst != -1 || now.tm_yday != 0)) return "fallback fields";
        return "";
    };

    static char bytes[16];
    add("pointer checks", "Lu_IsBadReadPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadReadPtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadWritePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadWritePtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadHugeReadPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadHugeReadPtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadHugeWritePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadHugeWritePtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadStringPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadStringPtr("abc", 10)}; });
    add("pointer checks", "Lu_IsBadCodePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadCodePtr(reinterpret_cast<const void *>(&LuSleep))}; });
    sweepAll();
    FreeLibrary(strings);
}

// ---- registry strings, preferences and blocks -----------------------------------------
//
// The store of one root key is modelled: every value it must read back, and after a
// failed delete the other value it may read back instead (the INI file's, or none). Each
// run starts from the same canonical store; afterwards every value is read back through
// the library with nothing armed.

constexpr uint32_t kMachine = LU_HKEY_LOCAL_MACHINE;
constexpr uint32_t kUser = LU_HKEY_CURRENT_USER;

enum class Kind { Text, Int, Bool, Block };

struct Value {
    Kind kind;
    std::string section, key;
    std::string canonical; // what each run starts from ("" for a block: absent)
    std::string ini;       // what a read gives once the registry has no value
};

const std::string kAbsent = "(absent)";

class PreferenceSweep : public FaultSweep {
protected:
    void SetUp() override {
        ini_ = lu_test::scratchPath(lu_test::uniqueName("sweep") + ".ini");
        ASSERT_TRUE(lu_test::writeFile(ini_,
                                       "[S]\r\nStr=ini text\r\nInt=111\r\nShort=-7\r\nBool=0\r\n"
                                       "Fresh=fresh from ini\r\n"));
        blockA_ = "block A: " + lu_test::bytePattern(23, 5);
        blockZ_ = lu_test::bytePattern(300, 6);
        values_ = {
            {Kind::Text, "S", "Str", "registry text", "ini text"},
            {Kind::Int, "S", "Int", "1001", "111"},
            {Kind::Int, "S", "Short", "-300", "-7"},
            {Kind::Bool, "S", "Bool", "1", "0"},
            {Kind::Text, "S", "Fresh", "", "fresh from ini"},
            {Kind::Block, "B", "A", blockA_, kAbsent},
            {Kind::Block, "B", "Z", blockZ_, kAbsent},
        };
        for (uint32_t root : {kMachine, kUser}) LuDeletePreferencesEx(ini_.c_str(), root, 0);
    }
    void TearDown() override {
        for (uint32_t root : {kMachine, kUser}) {
            removeSideFile(root);
            LuDeletePreferencesEx(ini_.c_str(), root, 0);
        }
        DeleteFileA(ini_.c_str());
        FaultSweep::TearDown();
    }

    std::string directory() const { return ini_.substr(0, ini_.find_last_of("\\/") + 1); }

    void removeSideFile(uint32_t root) {
        char path[LU_MAX_PATH] = "";
        uint32_t size = sizeof path;
        if (LuReadStringPreferenceEx(ini_.c_str(), root, 0, 0, 0, "B", "BinaryFile", "", path,
                                     &size) == LU_OK &&
            path[0]) {
            DeleteFileA(path);
            // The copy, old side file and intent record of an interrupted rewrite.
            const std::string stem(path, std::strlen(path) - 4);
            for (const char *extension : {".tmp", ".old", ".jnl"})
                DeleteFileA((stem + extension).c_str());
        }
    }

    // The canonical store of a root key: S with four registry values (Fresh only in the
    // INI file), B with blocks A and Z.
    void reset(uint32_t root, bool scalars, bool blocks) {
        const char *ini = ini_.c_str();
        if (scalars) {
            LuDeleteSectionPreferenceEx(ini, root, 0, "S");
            bool made = LuWriteStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str",
                                                  "registry text") == LU_OK &&
                        LuWriteInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int", 1001) == LU_OK &&
                        LuWriteInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", -300) == LU_OK &&
                        LuWriteBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 1) == LU_OK;
            if (!made) ADD_FAILURE() << "the canonical scalars could not be written";
        }
        if (blocks) {
            removeSideFile(root);
            LuDeleteSectionPreferenceEx(ini, root, 0, "B");
            bool made = LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", "A", blockA_.data(),
                                                 static_cast<uint32_t>(blockA_.size())) == LU_OK &&
                        LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", "Z", blockZ_.data(),
                                                 static_cast<uint32_t>(blockZ_.size())) == LU_OK;
            if (!made) ADD_FAILURE() << "the canonical blocks could not be written";
        }
        expected_.clear();
        for (const Value &v : values_)
            expected_[v.section + "\\" + v.key] = {
                v.canonical.empty() && v.kind != Kind::Block ? v.ini : v.canonical};
    }

    std::string readBack(uint32_t root, const Value &v) {
        const char *ini = ini_.c_str();
        switch (v.kind) {
        case Kind::Text: {
            char text[512];
            uint32_t size = sizeof text;
            if (LuReadStringPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(),
                                         "(default)", text, &size) != LU_OK)
                return "(read failed)";
            return text;
        }
        case Kind::Int: {
            int32_t number = -999999;
            LuReadInt32PreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(), -999999,
                                    &number);
            return std::to_string(number);
        }
        case Kind::Bool: {
            int16_t flag = 5;
            LuReadBooleanPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(), 5,
                                      &flag);
            return std::to_string(flag);
        }
        case Kind::Block: {
            std::vector<char> bytes(4096);
            uint32_t size = static_cast<uint32_t>(bytes.size());
            const LuStatus read =
                LuReadBlockPreferenceEx(ini, root, 0, 0, 0, v.section.c_str(), v.key.c_str(),
                                        nullptr, 0, bytes.data(), &size);
            if (read == LU_FAILED) return kAbsent;
            if (read != LU_OK || size > bytes.size())
                return "(read gave " + std::to_string(read) + ")";
            return std::string(bytes.data(), size);
        }
        }
        return "";
    }

    // Every value of the sections named reads back one of the values allowed for it.
    std::string verify(uint32_t root, bool scalars, bool blocks) {
        for (const Value &v : values_) {
            if (!(v.kind == Kind::Block ? blocks : scalars)) continue;
            const std::string name = v.section + "\\" + v.key;
            const std::set<std::string> &allowed = expected_[name];
            const std::string got = readBack(root, v);
            if (!allowed.count(got)) {
                std::string want;
                for (const std::string &a : allowed)
                    want += (want.empty() ? "'" : " or '") + show(a) + "'";
                return name + " reads '" + show(got) + "', expected " + want;
            }
        }
        return "";
    }

    // After the call: the value it wrote (when it says so), and what a failed delete may
    // have taken away.
    void wrote(const std::string &name, const std::string &value, bool succeeded) {
        if (succeeded) expected_[name] = {value};
    }
    void mayHaveDeleted(const std::string &section, bool succeeded) {
        for (const Value &v : values_) {
            if (v.section != section) continue;
            std::set<std::string> &allowed = expected_[v.section + "\\" + v.key];
            if (succeeded) allowed.clear();
            allowed.insert(v.ini);
        }
    }

    // One row of the store of `root`: the run starts from the canonical sections named,
    // and ends with the whole store read back.
    Row &storeRow(const std::string &family, const std::string &entry, const std::string &variant,
                  Outcome outcome, uint32_t root, bool scalars, bool blocks,
                  std::function<Result()> call, std::function<void(Result, bool)> effect) {
        Row &r = add(family, entry, variant, std::move(outcome), std::move(call));
        r.setUp = [this, root, scalars, blocks] { reset(root, scalars, blocks); };
        r.check = [this, root, scalars, blocks, effect](Result result, bool injected) {
            if (effect) effect(result, injected);
            return verify(root, scalars, blocks);
        };
        return r;
    }

    std::string ini_, blockA_, blockZ_;
    std::vector<Value> values_;
    std::map<std::string, std::set<std::string>> expected_;
};

TEST_F(PreferenceSweep, ScalarAndStringPreferences) {
    const char *ini = ini_.c_str();
    const Outcome write{{LU_OK}, {LU_FAILED, LU_ACCESS_DENIED}};
    const Outcome read{{LU_OK}, {}, true}; // reads fall back and cannot fail
    static char text[512];
    static uint32_t size;
    static int32_t number;
    static int16_t flag;

    for (uint32_t root : {kMachine, kUser}) {
        const bool plain = root == kMachine;
        auto name = [plain](const char *entry) { return std::string(entry) + (plain ? "" : "Ex"); };
        const std::string variant = plain ? "" : "HKEY_CURRENT_USER";

        storeRow(
            "preferences", name("LuWriteStringPreference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{
                    plain ? LuWriteStringPreference(ini, 0, 0, 0, "S", "Str", "new text")
                          : LuWriteStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str", "new text")};
            },
            [this](Result r, bool) { wrote("S\\Str", "new text", r == LU_OK); });
        storeRow(
            "preferences", name("LuWriteInt32Preference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{
                    plain ? LuWriteInt32Preference(ini, 0, 0, 0, "S", "Int", -2147483647 - 1)
                          : LuWriteInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int",
                                                     -2147483647 - 1)};
            },
            [this](Result r, bool) { wrote("S\\Int", "-2147483648", r == LU_OK); });
        storeRow(
            "preferences", name("LuWriteInt16Preference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{
                    plain ? LuWriteInt16Preference(ini, 0, 0, 0, "S", "Short", 32767)
                          : LuWriteInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", 32767)};
            },
            [this](Result r, bool) { wrote("S\\Short", "32767", r == LU_OK); });
        storeRow(
            "preferences", name("LuWriteBooleanPreference"), variant, write, root, true, false,
            [ini, root, plain] {
                return Result{plain
                                  ? LuWriteBooleanPreference(ini, 0, 0, 0, "S", "Bool", 0)
                                  : LuWriteBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 0)};
            },
            [this](Result r, bool) { wrote("S\\Bool", "0", r == LU_OK); });

        // Reads deliver the stored value, or after a failure the INI file's; the store
        // keeps its value either way.
        storeRow(
            "preferences", name("LuReadStringPreference"), variant, read, root, true, false,
            [ini, root, plain] {
                size = sizeof text;
                return Result{
                    plain ? LuReadStringPreference(ini, 0, 0, 0, "S", "Str", "d", text, &size)
                          : LuReadStringPreferenceEx(ini, root, 0, 0, 0, "S", "Str", "d", text,
                                                     &size)};
            },
            [](Result, bool injected) {
                const std::string got = text;
                if (got != "registry text" && !(injected && got == "ini text"))
                    ADD_FAILURE() << "string read delivered " << got;
            });
        storeRow(
            "preferences", name("LuReadStringPreference"), variant + " migrating from the INI file",
            read, root, true, false,
            [ini, root, plain] {
                size = sizeof text;
                return Result{
                    plain ? LuReadStringPreference(ini, 0, 0, 0, "S", "Fresh", "d", text, &size)
                          : LuReadStringPreferenceEx(ini, root, 0, 0, 0, "S", "Fresh", "d", text,
                                                     &size)};
            },
            [](Result, bool) {
                if (std::string(text) != "fresh from ini")
                    ADD_FAILURE() << "migrating read delivered " << text;
            });
        storeRow(
            "preferences", name("LuReadInt32Preference"), variant, read, root, true, false,
            [ini, root, plain] {
                number = 0;
                return Result{
                    plain ? LuReadInt32Preference(ini, 0, 0, 0, "S", "Int", 5, &number)
                          : LuReadInt32PreferenceEx(ini, root, 0, 0, 0, "S", "Int", 5, &number)};
            },
            [](Result, bool injected) {
                if (number != 1001 && !(injected && number == 111))
                    ADD_FAILURE() << "int read delivered " << number;
            });
        storeRow(
            "preferences", name("LuReadInt16Preference"), variant, read, root, true, false,
            [ini, root, plain] {
                number = 0;
                return Result{
                    plain ? LuReadInt16Preference(ini, 0, 0, 0, "S", "Short", 5, &number)
                          : LuReadInt16PreferenceEx(ini, root, 0, 0, 0, "S", "Short", 5, &number)};
            },
            [](Result, bool injected) {
                if (number != -300 && !(injected && number == -7))
                    ADD_FAILURE() << "int16 read delivered " << number;
            });
        storeRow(
            "preferences", name("LuReadBooleanPreference"), variant, read, root, true, false,
            [ini, root, plain] {
                flag = 9;
                return Result{
                    plain ? LuReadBooleanPreference(ini, 0, 0, 0, "S", "Bool", 5, &flag)
                          : LuReadBooleanPreferenceEx(ini, root, 0, 0, 0, "S", "Bool", 5, &flag)};
            },
            [](Result, bool injected) {
                if (flag != 1 && !(injected && flag == 0))
                    ADD_FAILURE() << "Boolean read delivered " << flag;
            });
        storeRow(
            "preferences", name("LuGetStringSizePreference"), variant, {{14}, {0}}, root, true,
            false,
            [ini, root, plain] {
                return Result{plain ? LuGetStringSizePreference(ini, 0, 0, 0, "S", "Str")
                                    : LuGetStringSizePreferenceEx(ini, root, 0, 0, 0, "S", "Str")};
            },
            nullptr);

        // A failed delete may have removed some values: each reads back as it was or
        // as the INI file has it; a good one removes them all.
        storeRow(
            "preferences", name("LuDeleteSectionPreference"), variant,
            {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, true, true,
            [ini, root, plain] {
                return Result{plain ? LuDeleteSectionPreference(ini, 0, "S")
                                    : LuDeleteSectionPreferenceEx(ini, root, 0, "S")};
            },
            [this](Result r, bool) { mayHaveDeleted("S", r == LU_OK); });
        storeRow(
            "preferences", name("LuDeletePreferences"), variant,
            {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, true, true,
            [ini, root, plain] {
                return Result{plain ? LuDeletePreferences(ini, 0)
                                    : LuDeletePreferencesEx(ini, root, 0)};
            },
            [this](Result r, bool) {
                mayHaveDeleted("S", r == LU_OK);
                mayHaveDeleted("B", r == LU_OK);
            });
    }
    sweepAll();
}

TEST_F(PreferenceSweep, BlockPreferences) {
    const char *ini = ini_.c_str();
    static std::vector<char> out;
    static uint32_t size;
    const std::string rewritten = "A rewritten: " + lu_test::bytePattern(50, 8);
    const std::string added = "N, a new key: " + lu_test::bytePattern(40, 9);
    const std::string fallback = "default block";

    for (uint32_t root : {kMachine, kUser}) {
        const bool plain = root == kMachine;
        auto name = [plain](const char *entry) { return std::string(entry) + (plain ? "" : "Ex"); };
        const std::string variant = plain ? "" : "HKEY_CURRENT_USER, ";
        auto writeBlock = [ini, root, plain](const char *key, const std::string *bytes) {
            return [ini, root, plain, key, bytes] {
                const auto n = static_cast<uint32_t>(bytes->size());
                return Result{
                    plain
                        ? LuWriteBlockPreference(ini, 0, 0, 0, "B", key, bytes->data(), n)
                        : LuWriteBlockPreferenceEx(ini, root, 0, 0, 0, "B", key, bytes->data(), n)};
            };
        };
        // Steps whose result a write does not need (a retried open, deleting leftovers)
        // may fail without failing it: the store tells whether it wrote.
        const Outcome write{{LU_OK}, {LU_FAILED}, true};

        storeRow("block preferences", name("LuWriteBlockPreference"),
                 variant + "rewrite through a compaction", write, root, false, true,
                 writeBlock("A", &rewritten),
                 [this, &rewritten](Result r, bool) { wrote("B\\A", rewritten, r == LU_OK); });
        Row &fresh = storeRow("block preferences", name("LuWriteBlockPreference"),
                              variant + "a new key appended", write, root, false, true,
                              writeBlock("N", &added), nullptr);
        fresh.check = [this, root, ini, &added, check = fresh.check](Result r, bool injected) {
            std::string problem = check(r, injected);
            std::vector<char> bytes(256);
            uint32_t got = static_cast<uint32_t>(bytes.size());
            const LuStatus read = LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "N", nullptr, 0,
                                                          bytes.data(), &got);
            if (r == LU_OK && (read != LU_OK || std::string(bytes.data(), got) != added))
                problem += " N does not read back";
            if (r != LU_OK && read == LU_OK && std::string(bytes.data(), got) != added)
                problem += " N reads other bytes";
            return problem;
        };
        // The first block of a section chooses the side file.
        Row &first = storeRow("block preferences", name("LuWriteBlockPreference"),
                              variant + "the first block of a section", write, root, false, true,
                              writeBlock("A", &rewritten), nullptr);
        first.setUp = [this, root] {
            reset(root, false, true);
            removeSideFile(root);
            LuDeleteSectionPreferenceEx(ini_.c_str(), root, 0, "B");
            expected_["B\\A"] = {kAbsent};
            expected_["B\\Z"] = {kAbsent};
        };
        first.check = [this, root, &rewritten, check = first.check](Result r, bool injected) {
            wrote("B\\A", rewritten, r == LU_OK);
            return check(r, injected);
        };

        // A read delivers the stored block, or the default after a failure; the stored
        // block stays whatever happened.
        storeRow(
            "block preferences", name("LuReadBlockPreference"),
            variant + "stored block, with a default", {{LU_OK}, {LU_FAILED}, true}, root, false,
            true,
            [ini, root, plain, &fallback] {
                out.assign(512, '\0');
                size = static_cast<uint32_t>(out.size());
                const auto n = static_cast<uint32_t>(fallback.size());
                return Result{plain
                                  ? LuReadBlockPreference(ini, 0, 0, 0, "B", "Z", fallback.data(),
                                                          n, out.data(), &size)
                                  : LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "Z",
                                                            fallback.data(), n, out.data(), &size)};
            },
            [this, &fallback](Result r, bool injected) {
                if (r != LU_OK) return;
                const std::string got(out.data(), size == 300 ? 300 : fallback.size());
                if (got != blockZ_ && !(injected && got == fallback))
                    ADD_FAILURE() << "block read delivered '" << show(got) << "'";
            });
        // The section's lock is taken with the sharing retry, which outlasts one failure.
        storeRow(
            "block preferences", name("LuReadBlockPreference"),
            variant + "stored block, no default", {{LU_OK}, {LU_FAILED}, true}, root, false, true,
            [ini, root, plain] {
                out.assign(512, '\0');
                size = static_cast<uint32_t>(out.size());
                return Result{plain ? LuReadBlockPreference(ini, 0, 0, 0, "B", "A", nullptr, 0,
                                                            out.data(), &size)
                                    : LuReadBlockPreferenceEx(ini, root, 0, 0, 0, "B", "A", nullptr,
                                                              0, out.data(), &size)};
            },
            [this](Result r, bool) {
                if (r == LU_OK && std::string(out.data(), size) != blockA_)
                    ADD_FAILURE() << "block A differs";
            });
        storeRow(
            "block preferences", name("LuGetBlockSizePreference"),
            // It takes the section's lock as a read does, whose open retries past a failure.
            variant.empty() ? "" : "HKEY_CURRENT_USER", {{300}, {0}, true}, root, false, true,
            [ini, root, plain] {
                return Result{plain ? LuGetBlockSizePreference(ini, 0, 0, 0, "B", "Z")
                                    : LuGetBlockSizePreferenceEx(ini, root, 0, 0, 0, "B", "Z")};
            },
            nullptr);
        storeRow(
            "block preferences", "LuDeleteSectionPreference" + std::string(plain ? "" : "Ex"),
            variant + "a section of blocks", {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, root, false,
            true, [ini, root] { return Result{LuDeleteSectionPreferenceEx(ini, root, 0, "B")}; },
            [this](Result r, bool) { mayHaveDeleted("B", r == LU_OK); });
    }
    sweepAll();
}

TEST_F(PreferenceSweep, RegistryStrings) {
    const std::string sub = "lusys-sweep\\" + lu_test::uniqueName("strings");
    static char text[64];
    static uint32_t size;
    auto build = [sub] {
        LuDeleteRegistry(kUser, sub.c_str());
        LuWriteRegistryString(kUser, sub.c_str(), "Name", "old");
        LuWriteRegistryString(kUser, (sub + "\\a").c_str(), "Name", "a");
        LuWriteRegistryString(kUser, (sub + "\\a\\b").c_str(), "Name", "b");
    };
    auto readString = [](const std::string &path) -> std::string {
        char value[64];
        uint32_t capacity = sizeof value;
        const LuStatus status = LuReadRegistryString(kUser, path.c_str(), "Name", value, &capacity);
        return status == LU_OK ? std::string(value) : kAbsent;
    };
    // A failed write keeps the old string, a good one the new.
    Row *r = &add(
        "registry strings", "LuWriteRegistryString", "", {{LU_OK}, {LU_FAILED, LU_ACCESS_DENIED}},
        [sub] { return Result{LuWriteRegistryString(kUser, sub.c_str(), "Name", "new")}; });
    r->setUp = build;
    r->check = [sub, readString](Result result, bool) -> std::string {
        const std::string got = readString(sub);
        return got == (result == LU_OK ? "new" : "old") ? "" : "reads " + got;
    };
    r = &add("registry strings", "LuReadRegistryString", "",
             {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}}, [sub] {
                 size = sizeof text;
                 return Result{LuReadRegistryString(kUser, sub.c_str(), "Name", text, &size)};
             });
    r->setUp = build;
    r->check = [sub, readString](Result result, bool) -> std::string {
        if (result == LU_OK && (std::string(text) != "old" || size != 4))
            return "delivered " + std::string(text);
        return readString(sub) == "old" ? "" : "the stored string changed";
    };
    r = &add("registry strings", "LuGetRegistryStringSize", "", {{4}, {0}},
             [sub] { return Result{LuGetRegistryStringSize(kUser, sub.c_str(), "Name")}; });
    r->setUp = build;
    // A failed tree delete may have taken some levels; a good one takes all.
    r = &add("registry strings", "LuDeleteRegistry", "three levels",
             {{LU_OK}, {LU_FAILED, LU_KEY_NOT_FOUND}},
             [sub] { return Result{LuDeleteRegistry(kUser, sub.c_str())}; });
    r->setUp = build;
    r->check = [sub, readString](Result result, bool) -> std::string {
        const std::string top = readString(sub), a = readString(sub + "\\a"),
                          b = readString(sub + "\\a\\b");
        if (result == LU_OK)
            return top == kAbsent && a == kAbsent && b == kAbsent ? "" : "a level survived";
        if ((top != "old" && top != kAbsent) || (a != "a" && a != kAbsent) ||
            (b != "b" && b != kAbsent))
            return "a string changed";
        // Levels go from the bottom up: a level never outlives the one below it.
        if ((top == kAbsent && a != kAbsent) || (a == kAbsent && b != kAbsent))
            return "levels deleted top first";
        return "";
    };
    r->finish = [sub] { LuDeleteRegistry(kUser, sub.c_str()); };
    sweepAll();
}

// ---- first use in a fresh process -------------------------------------------------

// The first library calls of a process make its lazy state (heap or pools, registry mode,
// thread-memory table). helpers/fault_fresh.cpp fails its Nth seam call among them; its
// exit code says whether it saw a failure and whether everything held.
TEST(FaultSweepFresh, FirstUseInAFreshProcessSurvivesAFailureAnywhere) {
    const std::string ini = lu_test::scratchPath(lu_test::uniqueName("fresh") + ".ini");
    ASSERT_TRUE(lu_test::writeFile(ini, "[F]\r\nK=from ini\r\n"));
    ASSERT_EQ(LuWriteStringPreference(ini.c_str(), 0, 0, 0, "F", "Stored", "stored value"), LU_OK);
    const std::string helper = lu_test::personalityProgram("fault_fresh");
    uint32_t injected = 0;
    bool ended = false;
    for (uint32_t nth = 1; nth < 200; ++nth) {
        const int code = lu_test::runHelper(helper, std::to_string(nth) + " \"" + ini + "\"");
        // 0: a failure was injected and everything held; 1: nothing failed, all held.
        ASSERT_TRUE(code == 0 || code == 1)
            << "seam call " << nth << " failing: helper exit " << code;
        if (code == 1) {
            ended = true;
            break;
        }
        ++injected;
    }
    EXPECT_TRUE(ended);
    EXPECT_GT(injected, 3u);
    Figures &f = figures();
    ++f.rows;
    f.injected += injected;
    f.entries.insert("LuReadStringPreference");
    f.entriesFailed.insert("LuReadStringPreference");
    LuDeletePreferences(ini.c_str(), 0);
    DeleteFileA(ini.c_str());
}

} // namespace
