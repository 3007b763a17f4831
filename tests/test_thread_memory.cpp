// Thread memory: blocks found again by key, per thread and per process, with real
// threads; the table's growth by 64 and its release with the last entry; per-process
// destroy; failures that change nothing; keys never created, sizes no block can have and
// scopes of any value; and the calls before the first create, in a process of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

constexpr int32_t kThread = LU_THREADMEM_PER_THREAD;
constexpr int32_t kProcess = LU_THREADMEM_PER_PROCESS;
constexpr uint32_t kAnchorKey = 0xA0C0A0C0u;
constexpr char kFirstUseFlag[] = "--lu-thread-memory-first-use";

// Creating and destroying a lone entry gives the table back when no other entry is
// left, also an empty table that a find or a failed create opened.
void releaseEmptyTable() {
    if (LuThreadMemCreate(kAnchorKey, kProcess, 1)) LuThreadMemDestroy(kAnchorKey, kProcess);
}

// The memory family's first calls make its heap or pool table: keep that out of the counts.
void warmUpMemory() {
    freeBufferPtr(allocBufferPtr(16));
    freeSysBufferPtr(allocSysBufferPtr(16));
}

// A thread of its own that runs one task at a time for the test.
class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void run(std::function<void()> task) {
        std::unique_lock<std::mutex> hold(mutex_);
        task_ = std::move(task);
        wake_.notify_all();
        wake_.wait(hold, [this] { return !task_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || task_; });
            if (stopping_) return;
            task_();
            task_ = nullptr;
            wake_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> task_;
    bool stopping_ = false;
    std::thread thread_;
};

class ThreadMemory : public ::testing::Test {
protected:
    void SetUp() override {
        warmUpMemory();
        releaseEmptyTable();
        before_ = lu_test::live();
    }
    // Every test destroys what it made; then the table and every block are gone.
    void TearDown() override {
        releaseEmptyTable();
        EXPECT_EQ(lu_test::live(), before_) << "before: " << before_.describe()
                                            << "; now: " << lu_test::live().describe();
    }
    lu_test::Live before_{};
};

TEST_F(ThreadMemory, CreateFindUnlockDestroy) {
    constexpr uint32_t key = 0x1001;
    auto *block = static_cast<unsigned char *>(LuThreadMemCreate(key, kThread, 64));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 64);
    EXPECT_EQ(LuThreadMemCreate(key, kThread, 64), nullptr) << "the entry exists";
    EXPECT_EQ(LuThreadMemFind(key, kThread), block);
    EXPECT_EQ(block[63], 0x5A) << "the second create left the block alone";
    EXPECT_EQ(LuThreadMemFind(key, kProcess), nullptr);
    EXPECT_EQ(LuThreadMemFind(key + 1, kThread), nullptr);
    // Unlocks past the count of finds do nothing harmful.
    for (int i = 0; i < 4; ++i) LuThreadMemUnlock(key, kThread);
    LuThreadMemUnlock(key + 1, kThread);
    EXPECT_EQ(LuThreadMemFind(key, kThread), block);

    void *empty = LuThreadMemCreate(key, kProcess, 0);
    EXPECT_NE(empty, nullptr) << "a block of 0 bytes is a block";
    EXPECT_EQ(LuThreadMemFind(key, kProcess), empty);

    EXPECT_EQ(LuThreadMemDestroy(key, kThread), LU_OK);
    EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
    EXPECT_EQ(LuThreadMemDestroy(key, kThread), LU_FAILED);
    EXPECT_EQ(LuThreadMemFind(key, kProcess), empty);
    EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_OK);
    EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_FAILED);
}

TEST_F(ThreadMemory, PerThreadEntriesBelongToTheirThread) {
    constexpr uint32_t key = 0x2001;
    void *mine = LuThreadMemCreate(key, kThread, 16);
    ASSERT_NE(mine, nullptr);
    Worker other;
    void *theirs = nullptr;
    other.run([&] {
        EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
        theirs = LuThreadMemCreate(key, kThread, 16);
        EXPECT_EQ(LuThreadMemFind(key, kThread), theirs);
    });
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(LuThreadMemFind(key, kThread), mine);
    other.run([&] {
        EXPECT_EQ(LuThreadMemDestroy(key, kThread), LU_OK);
        EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
    });
    EXPECT_EQ(LuThreadMemFind(key, kThread), mine);
    EXPECT_EQ(LuThreadMemDestroy(key, kThread), LU_OK);
}

TEST_F(ThreadMemory, PerProcessEntryIsSharedByEveryThread) {
    constexpr uint32_t key = 0x3001;
    void *shared = LuThreadMemCreate(key, kProcess, 16);
    ASSERT_NE(shared, nullptr);
    Worker other;
    other.run([&] {
        EXPECT_EQ(LuThreadMemFind(key, kProcess), shared);
        EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
        // Every scope value but 1 means per process.
        EXPECT_EQ(LuThreadMemFind(key, 7), shared);
        EXPECT_EQ(LuThreadMemFind(key, -1), shared);
        EXPECT_EQ(LuThreadMemCreate(key, 2, 16), nullptr);
        EXPECT_EQ(LuThreadMemDestroy(key, 3), LU_OK);
    });
    EXPECT_EQ(LuThreadMemFind(key, kProcess), nullptr);
}

TEST_F(ThreadMemory, PerProcessDestroyTakesEveryThreadsEntriesOfTheKey) {
    constexpr uint32_t key = 0x4001, otherKey = 0x4002;
    Worker first, second;
    ASSERT_NE(LuThreadMemCreate(key, kThread, 16), nullptr);
    first.run([&] {
        EXPECT_NE(LuThreadMemCreate(key, kThread, 16), nullptr);
        EXPECT_NE(LuThreadMemCreate(otherKey, kThread, 16), nullptr);
    });
    second.run([&] { EXPECT_NE(LuThreadMemCreate(key, kThread, 16), nullptr); });

    // Per-thread entries alone are not a per-process entry.
    EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_FAILED);
    EXPECT_NE(LuThreadMemFind(key, kThread), nullptr);

    ASSERT_NE(LuThreadMemCreate(key, kProcess, 16), nullptr);
    ASSERT_NE(LuThreadMemCreate(otherKey, kProcess, 16), nullptr);
    second.run([&] { EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_OK); });

    EXPECT_EQ(LuThreadMemFind(key, kProcess), nullptr);
    EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
    first.run([&] {
        EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr);
        EXPECT_NE(LuThreadMemFind(otherKey, kThread), nullptr);
        EXPECT_EQ(LuThreadMemDestroy(otherKey, kThread), LU_OK);
    });
    second.run([&] { EXPECT_EQ(LuThreadMemFind(key, kThread), nullptr); });
    EXPECT_NE(LuThreadMemFind(otherKey, kProcess), nullptr);
    EXPECT_EQ(LuThreadMemDestroy(otherKey, kProcess), LU_OK);
}

TEST_F(ThreadMemory, TableGrowsBy64AndGoesWithItsLastEntry) {
    constexpr uint32_t base = 0x5000, entries = 200;
    auto allocationsOf = [](const std::function<void()> &call) {
        LuFault_Arm("HeapAlloc", 0, 0);
        call();
        const std::uint32_t calls = LuFault_Calls();
        LuFault_Disarm();
        return calls;
    };
    std::vector<uint32_t *> blocks;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t *block = nullptr;
        const std::uint32_t allocations = allocationsOf(
            [&] { block = static_cast<uint32_t *>(LuThreadMemCreate(base + i, kProcess, 16)); });
        ASSERT_NE(block, nullptr) << "entry " << i;
        *block = i;
        blocks.push_back(block);
        // The heap path shows the table's own allocations: the first entry makes the
        // table, entries 65, 129 and 193 grow it. (Win32s carves buffers from pools
        // and makes no platform call for each.)
        if (!lu_test::isWin32s()) {
            const bool tableAllocates = i % 64 == 0;
            EXPECT_EQ(allocations, tableAllocates ? 2u : 1u) << "entry " << i;
        }
    }
    for (uint32_t i = 0; i < entries; ++i) {
        ASSERT_EQ(LuThreadMemFind(base + i, kProcess), blocks[i]) << "entry " << i;
        EXPECT_EQ(*blocks[i], i);
    }
    // Removal fills each gap with the last entry; every other entry is still found.
    for (uint32_t i = 0; i < entries; i += 2) EXPECT_EQ(LuThreadMemDestroy(base + i, kProcess), LU_OK);
    for (uint32_t i = 1; i < entries; i += 2) {
        ASSERT_EQ(LuThreadMemFind(base + i, kProcess), blocks[i]) << "entry " << i;
        EXPECT_EQ(*blocks[i], i);
    }
    for (uint32_t i = 1; i < entries; i += 2) EXPECT_EQ(LuThreadMemDestroy(base + i, kProcess), LU_OK);

    // The last entry took the table with it: the next create makes a new one.
    if (!lu_test::isWin32s()) {
        EXPECT_EQ(allocationsOf([] { EXPECT_NE(LuThreadMemCreate(base, kProcess, 16), nullptr); }), 2u);
        EXPECT_EQ(LuThreadMemDestroy(base, kProcess), LU_OK);
    }
}

// Threads create, find and destroy their own per-thread entries under one key set
// at once, each also keeping a per-process entry; more than 64 entries live at times.
TEST_F(ThreadMemory, ManyThreadsAtOnce) {
    constexpr int kThreads = 8, kRounds = 300, kKept = 12;
    constexpr uint32_t kSharedBase = 0x60000;
    std::atomic<bool> go{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            auto expect = [&](bool ok) { if (!ok) ++faults; };
            const uint32_t ownKey = kSharedBase + static_cast<uint32_t>(t);
            auto *own = static_cast<int *>(LuThreadMemCreate(ownKey, kProcess, sizeof(int)));
            expect(own != nullptr);
            if (!own) return;
            *own = t;
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t key = static_cast<uint32_t>(i);
                auto *block = static_cast<int *>(LuThreadMemCreate(key, kThread, 2 * sizeof(int)));
                expect(block != nullptr);
                if (!block) return;
                block[0] = t;
                block[1] = i;
                auto *found = static_cast<int *>(LuThreadMemFind(key, kThread));
                expect(found == block && found[0] == t && found[1] == i);
                LuThreadMemUnlock(key, kThread);
                expect(LuThreadMemFind(ownKey, kProcess) == own && *own == t);
                LuThreadMemUnlock(ownKey, kProcess);
                if (i >= kKept) {
                    const uint32_t old = key - kKept;
                    expect(LuThreadMemDestroy(old, kThread) == LU_OK);
                    expect(LuThreadMemFind(old, kThread) == nullptr);
                }
            }
            for (int i = kRounds - kKept; i < kRounds; ++i)
                expect(LuThreadMemDestroy(static_cast<uint32_t>(i), kThread) == LU_OK);
            expect(LuThreadMemDestroy(ownKey, kProcess) == LU_OK);
        });
    }
    go = true;
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(faults, 0);
}

TEST_F(ThreadMemory, FailedCreatesChangeNothing) {
    constexpr uint32_t key = 0x7001, base = 0x7100;
    // Blocks above the pools' general size get a pool of their own on Win32s, so that
    // their allocation reaches the platform there too.
    constexpr uint32_t kBigBlock = 20000;

    // A new table: its array, then the block.
    std::uint32_t injected = lu_test::sweepFaults(
        "HeapAlloc,GlobalAlloc",
        [&] {
            void *block = LuThreadMemCreate(key, kProcess, kBigBlock);
            const bool failed = LuFault_Injected() != 0;
            LuFault_Disarm();
            EXPECT_EQ(block == nullptr, failed);
            // Not even the table it made for the entry stays.
            if (failed) {
                EXPECT_EQ(lu_test::live(), before_);
            }
            EXPECT_EQ(LuThreadMemFind(key, kProcess), block);
            if (block) {
                EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_OK);
            }
        },
        [&](std::uint32_t nth, bool) {
            SCOPED_TRACE("failing allocation " + std::to_string(nth));
            releaseEmptyTable();
            EXPECT_EQ(lu_test::live(), before_);
        });
    EXPECT_EQ(injected, 2u);

    // A full table: the block, then the grown array (heap path), and the block is
    // given back when the table cannot grow.
    for (uint32_t i = 0; i < 64; ++i) ASSERT_NE(LuThreadMemCreate(base + i, kProcess, 16), nullptr);
    const lu_test::Live full = lu_test::live();
    injected = lu_test::sweepFaults(
        "HeapAlloc,GlobalAlloc",
        [&] {
            void *block = LuThreadMemCreate(key, kProcess, kBigBlock);
            const bool failed = LuFault_Injected() != 0;
            LuFault_Disarm();
            EXPECT_EQ(block == nullptr, failed);
            if (block) {
                EXPECT_EQ(LuThreadMemDestroy(key, kProcess), LU_OK);
            }
        },
        [&](std::uint32_t nth, bool) {
            SCOPED_TRACE("failing allocation " + std::to_string(nth));
            EXPECT_EQ(LuThreadMemFind(key, kProcess), nullptr);
            EXPECT_EQ(lu_test::live(), full);
        });
    if (!lu_test::isWin32s()) {
        EXPECT_EQ(injected, 2u);
    }
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_NE(LuThreadMemFind(base + i, kProcess), nullptr);
        EXPECT_EQ(LuThreadMemDestroy(base + i, kProcess), LU_OK);
    }
}

TEST_F(ThreadMemory, BadInput) {
    // An entry of our own keeps the table in place, so that the counts stay put.
    constexpr uint32_t kKept = 0xBAD00001u;
    constexpr uint32_t kKey = 0xBAD00002u;
    constexpr uint32_t kNever = 0xFFFFFFFFu;
    ASSERT_NE(LuThreadMemCreate(kKept, kProcess, 8), nullptr);
    const char *create = ENTRY_POINT(LuThreadMemCreate);
    std::vector<bad::Row> rows;
    for (int32_t scope : {kThread, kProcess, -1, 0x7FFFFFFF}) {
        const std::string where = ", scope " + std::to_string(scope);
        for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            rows.push_back({create, "size " + bad::hex(size) + where, [=] { return LuThreadMemCreate(kKey, scope, size); },
                            bad::is(nullptr), [=] { EXPECT_EQ(LuThreadMemFind(kKey, scope), nullptr); }});
        rows.push_back({create, "size 0" + where, [=] {
                            void *block = LuThreadMemCreate(kKey, scope, 0);
                            EXPECT_EQ(LuThreadMemDestroy(kKey, scope), LU_OK);
                            return block;
                        }, bad::isNot(nullptr)});
        rows.push_back({ENTRY_POINT(LuThreadMemFind), "key never created" + where,
                        [=] { return LuThreadMemFind(kNever, scope); }, bad::is(nullptr)});
        rows.push_back({ENTRY_POINT(LuThreadMemUnlock), "key never created" + where,
                        [=] { LuThreadMemUnlock(kNever, scope); }, bad::anything()});
        rows.push_back({ENTRY_POINT(LuThreadMemDestroy), "key never created" + where,
                        [=] { return LuThreadMemDestroy(kNever, scope); }, bad::is(LU_FAILED)});
    }
    bad::run(rows);
    EXPECT_EQ(LuThreadMemDestroy(kKept, kProcess), LU_OK);
}

// ---- Before the first create: only a process that never made thread memory shows it.

bool inFirstUseProcess() { return std::strstr(GetCommandLineA(), kFirstUseFlag) != nullptr; }

std::string thisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name(path, length);
    name = name.substr(name.find_last_of("\\/") + 1);
#ifdef _WIN32
    return name.substr(0, name.size() - 4); // without ".exe", the personality's copy
#else
    return lu_test::personalityProgram(name);
#endif
}

TEST(ThreadMemoryNewProcess, FirstUsePassesInAProcessOfItsOwn) {
    if (inFirstUseProcess()) GTEST_SKIP();
    const std::string arguments = "--gtest_filter=ThreadMemoryFirstUse.* " + std::string(kFirstUseFlag);
    EXPECT_EQ(lu_test::runHelper(thisProgram(), arguments, 120000), 0);
}

// The thread-memory lock is made ready by the first create: before it, find, unlock
// and destroy find nothing and make no table. Then many threads make their first
// creates at the same moment.
TEST(ThreadMemoryFirstUse, NothingBeforeTheFirstCreateThenThreadsRaceToIt) {
    if (!inFirstUseProcess()) GTEST_SKIP() << "runs in a new process, started by ThreadMemoryNewProcess";
    warmUpMemory();
    const lu_test::Live before = lu_test::live();
    for (int32_t scope : {kThread, kProcess}) {
        EXPECT_EQ(LuThreadMemFind(1, scope), nullptr);
        LuThreadMemUnlock(1, scope);
        EXPECT_EQ(LuThreadMemDestroy(1, scope), LU_FAILED);
    }
    EXPECT_EQ(lu_test::live(), before) << "no table before the first create";

    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            void *block = LuThreadMemCreate(7, kThread, 16);
            if (!block || LuThreadMemFind(7, kThread) != block) ++faults;
            if (LuThreadMemDestroy(7, kThread) != LU_OK) ++faults;
        });
    }
    go = true;
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(lu_test::live(), before) << "the last destroy gave the table back";
}

} // namespace
