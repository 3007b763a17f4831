// Lock records: the state word's life cycle, many threads initialising and entering one
// record at once, and records that are null or not ready; thread identity and sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

TEST(CriticalSection, LifeCycle) {
    LuCriticalSection record{};
    LuInitializeCriticalSection(&record);
    LuInitializeCriticalSection(&record);   // ready already: left alone
    EXPECT_EQ(record.state, LU_CS_READY);
    ASSERT_EQ(LuEnterCriticalSection(&record), LU_OK);
    ASSERT_EQ(LuEnterCriticalSection(&record), LU_OK);   // the holder may enter again
    LuLeaveCriticalSection(&record);
    LuLeaveCriticalSection(&record);

    LuDeleteCriticalSection(&record);
    EXPECT_EQ(record.state, LU_CS_NOT_INITIALISED);
    EXPECT_EQ(LuEnterCriticalSection(&record), LU_FAILED);

    LuInitializeCriticalSection(&record);   // a deleted record may be initialised again
    EXPECT_EQ(LuEnterCriticalSection(&record), LU_OK);
    LuLeaveCriticalSection(&record);
    LuDeleteCriticalSection(&record);
}

// Every thread initialises the shared record and then enters it; none may see a
// spurious "not ready" once any initialiser has returned, and the section must
// really exclude: the unguarded counter ends exact.
TEST(CriticalSection, ManyThreadsInitialiseAndEnterOneRecord) {
    constexpr int kThreads = 64;
    constexpr int kRounds = 200;
    for (int attempt = 0; attempt < 5; ++attempt) {
        LuCriticalSection record{};
        std::atomic<int> go{0};
        std::atomic<int> refusedEnters{0};
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                for (int round = 0; round < kRounds; ++round) {
                    LuInitializeCriticalSection(&record);
                    if (LuEnterCriticalSection(&record) != LU_OK) {
                        ++refusedEnters;
                        continue;
                    }
                    long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                    LuLeaveCriticalSection(&record);
                }
            });
        }
        go = 1;
        for (auto &thread : threads) thread.join();
        EXPECT_EQ(refusedEnters.load(), 0);
        EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
        EXPECT_EQ(record.state, LU_CS_READY);
        LuDeleteCriticalSection(&record);
    }
}

// Records that are null, never initialised, or busy at this moment: a lock or a delete
// of one does nothing. An enter must not block on one either.
TEST(BadInput, LockRecords) {
    const char *enter = ENTRY_POINT(LuEnterCriticalSection);
    const char *remove = ENTRY_POINT(LuDeleteCriticalSection);
    std::vector<bad::Row> rows = {
        {ENTRY_POINT(LuInitializeCriticalSection), "null", [] { LuInitializeCriticalSection(nullptr); }, bad::anything()},
        {enter, "null", [] { return LuEnterCriticalSection(nullptr); }, bad::is(LU_FAILED)},
        {ENTRY_POINT(LuLeaveCriticalSection), "null", [] { LuLeaveCriticalSection(nullptr); }, bad::anything()},
        {remove, "null", [] { LuDeleteCriticalSection(nullptr); }, bad::anything()},
    };
    for (int32_t state : {LU_CS_NOT_INITIALISED, LU_CS_BUSY, 7}) {
        LuCriticalSection *record = bad::guardedRecord(bad::zeroed<LuCriticalSection>());
        record->state = state;
        rows.push_back({enter, "record in state " + std::to_string(state),
                        [=] { return LuEnterCriticalSection(record); }, bad::is(LU_FAILED),
                        [=] { EXPECT_EQ(record->state, state); }});
    }
    LuCriticalSection *never = bad::guardedRecord(bad::zeroed<LuCriticalSection>());
    rows.push_back({remove, "record never initialised", [=] { LuDeleteCriticalSection(never); }, bad::anything(),
                    [=] { EXPECT_EQ(never->state, LU_CS_NOT_INITIALISED); }});
    bad::run(rows);
}

// No pointers and no counts: the unused word of the sleep takes any value.
TEST(BadInput, IdentityAndSleep) {
    std::vector<bad::Row> rows = {
        {ENTRY_POINT(LuGetCurrentThreadId), "no arguments", [] { return LuGetCurrentThreadId(); },
         bad::is(GetCurrentThreadId())},
        {ENTRY_POINT(LuGetCurrentProcessId), "no arguments", [] { return LuGetCurrentProcessId(); },
         bad::is(GetCurrentProcessId())},
    };
    for (uint32_t word : {0xFFFFFFFFu, 0x7FFFFFFFu})
        rows.push_back({ENTRY_POINT(LuSleep), "0 ms, second word " + bad::hex(word), [=] { LuSleep(0, word); },
                        bad::anything()});
    bad::run(rows);
}

TEST(ThreadBasics, IdentityAndSleepPassThrough) {
    uint32_t otherThread = 0;
    std::thread([&] { otherThread = LuGetCurrentThreadId(); }).join();
    EXPECT_NE(otherThread, LuGetCurrentThreadId());
    LuSleep(1, 0);
}

} // namespace
