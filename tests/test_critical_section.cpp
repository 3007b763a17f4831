// Lock records: the state word's life cycle, and many threads initialising and
// entering one record at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lu_test.h"

namespace {

TEST(CriticalSection, ZeroRecordIsNotReadyAndEnterDoesNotBlock) {
    LuCriticalSection record{};
    EXPECT_EQ(LuEnterCriticalSection(&record), LU_FAILED);
    EXPECT_EQ(record.state, LU_CS_NOT_INITIALISED);
}

TEST(CriticalSection, LifeCycle) {
    LuCriticalSection record{};
    LuDeleteCriticalSection(&record);   // never initialised: stays at 0
    EXPECT_EQ(record.state, LU_CS_NOT_INITIALISED);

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

TEST(CriticalSection, NullRecordIsRefused) {
    LuInitializeCriticalSection(nullptr);
    EXPECT_EQ(LuEnterCriticalSection(nullptr), LU_FAILED);
    LuLeaveCriticalSection(nullptr);
    LuDeleteCriticalSection(nullptr);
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

TEST(ThreadBasics, IdentityAndSleepPassThrough) {
    EXPECT_EQ(LuGetCurrentProcessId(), GetCurrentProcessId());
    EXPECT_EQ(LuGetCurrentThreadId(), GetCurrentThreadId());
    uint32_t otherThread = 0;
    std::thread([&] { otherThread = LuGetCurrentThreadId(); }).join();
    EXPECT_NE(otherThread, LuGetCurrentThreadId());
    LuSleep(1, 0);
}

} // namespace
