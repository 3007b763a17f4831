// Stress: many threads and processes at once on the allocator (both paths), one lock
// record, thread memory, one semaphore set, and the preferences and blocks of one
// section. Every case is bounded in operations and in time and stops by itself; nothing
// here measures time. Where a personality differs:
// | | nt, win95 | win31 |
// |---|---|---|
// | allocator in this process | private heap | pools (invariants checked) |
// | allocator in a fresh helper | pools, forced | pools |
// | semaphore sets | four processes | nothing to stress: every call does nothing |
// | preferences | full registry mode | text-only mode |
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/stress_allocator.h"
#include "helpers/stress_board.h"
#include "helpers/stress_prefs.h"
#include "lu_test.h"

namespace {

// ---- figures --------------------------------------------------------------------------

struct Figures {
    // One entry per finished test, a label and its operation count, in the order the tests ran.
    std::vector<std::pair<std::string, unsigned long long>> cases;
};
// The list is a local static, built on first use, so every caller shares one object whatever the
// order of static initialisation.
Figures &figures() {
    static Figures f;
    return f;
}
// Takes no lock: the tests call it from their own thread, after their worker threads are joined or
// their helpers have ended.
void count(const std::string &what, unsigned long long operations) {
    figures().cases.emplace_back(what, operations);
}

// googletest calls TearDown once after the last test, when the list is complete, so the totals
// come out as a single line.
class Summary : public ::testing::Environment {
public:
    void TearDown() override {
        unsigned long long total = 0;
        std::string parts;
        for (const auto &[what, operations] : figures().cases) {
            total += operations;
            parts += (parts.empty() ? "" : ", ") + what + " " + std::to_string(operations);
        }
        // If no test recorded a count, for example because a filter picked others, nothing is
        // printed.
        if (!parts.empty())
            std::printf("stress (%s): %llu operations: %s\n", lu_test::personalityName(), total,
                        parts.c_str());
    }
};
// Registered during static initialisation, because an environment has to be added before the tests
// run. googletest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const kSummary =
    ::testing::AddGlobalTestEnvironment(new Summary);

// The helper that runs in this personality.
std::string helperFor(const std::string &name) { return lu_test::personalityProgram(name); }

// Allocates and frees one buffer of each kind. Callers take their live() snapshot after this, so
// whatever a first use sets up and keeps is in both the first and the last snapshot and does not
// look like a leak.
void warmUpMemory() {
    freeBufferPtr(allocBufferPtr(16));
    freeSysBufferPtr(allocSysBufferPtr(16));
}

// ---- allocator ------------------------------------------------------------------------

TEST(Stress, AllocatorSixteenThreadsOnThisProcessesPath) {
    warmUpMemory();
    const lu_test::Live before = lu_test::live();
    const auto result = stress::stressAllocator(16, 2500, 3000);
    EXPECT_EQ(result.problems, 0u) << result.firstProblem;
    // A floor on the work done: a run that stopped at once would otherwise pass with no problems
    // found.
    EXPECT_GT(result.operations, 1000u);
    // Equal snapshots mean that the threads gave back everything they took.
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    if (lu_test::isWin32s()) {
        // Starts at a value other than the expected 0, so a check that never writes the count
        // fails too.
        uint32_t pools = 99;
        EXPECT_EQ(LuTest_PoolCheck(&pools, nullptr, nullptr), 1) << "a pool invariant is broken";
        EXPECT_EQ(pools, 0u) << "every buffer is back, so is every pool";
    }
    count(lu_test::isWin32s() ? "allocator (pools)" : "allocator (heap)", result.operations);
}

// The pooled path runs in a process of its own, which reports in two ways: the exit code says what
// kind of thing went wrong, and the result file holds the operation count or the text of the
// problem.
TEST(Stress, AllocatorSixteenThreadsOnThePooledPathInAFreshProcess) {
    const std::string result = lu_test::scratchPath("stress_alloc.txt");
    // A file left by an earlier run must not pass for the result of this one.
    DeleteFileA(result.c_str());
    EXPECT_EQ(
        lu_test::runHelper(helperFor("stress_alloc"), "16 2500 3000 \"" + result + "\"", 60000), 0)
        << "1 no pooled path, 2 a problem (" << lu_test::readFile(result)
        << "), 3 a pool invariant";
    // Stays 0 when the file does not begin with a number, and the expectation below then fails.
    unsigned long long operations = 0;
    std::sscanf(lu_test::readFile(result).c_str(), "%llu", &operations);
    EXPECT_GT(operations, 1000u);
    count("allocator (pools, fresh process)", operations);
}

// ---- lock records ---------------------------------------------------------------------

TEST(Stress, SixtyFourThreadsInitialiseEnterAndLeaveOneRecord) {
    // One full round makes 64 * 100 = 6400 entries into the record.
    constexpr int kThreads = 64, kRounds = 8, kEntries = 100;
    unsigned long long operations = 0;
    // The limit is checked between rounds only, so a round that has begun always runs to its end
    // and its exact totals hold. The unsigned subtraction stays right when the tick count wraps.
    const DWORD start = GetTickCount();
    for (int round = 0; round < kRounds && GetTickCount() - start < 4000; ++round) {
        // A new zeroed record each round, so the race of 64 threads to initialise it is run again
        // every time.
        LuCriticalSection record{};
        // Holds the threads back until all of them exist. Without it the early ones could finish
        // before the late ones start, and the initialisations would hardly collide.
        std::atomic<bool> go{false};
        std::atomic<int> inside{0}, refused{0}, overlaps{0};
        long counter = 0; // guarded by the record alone
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                // Every thread initialises the same record, some while others may already have
                // entered it. A late call must leave a record in use as it is.
                LuInitializeCriticalSection(&record);
                for (int i = 0; i < kEntries; ++i) {
                    if (LuEnterCriticalSection(&record) != LU_OK) {
                        ++refused;
                        // A refused enter holds nothing, so the leave at the end of the loop body
                        // has to be skipped.
                        continue;
                    }
                    // exchange returns the old value: a 1 means that another thread is between its
                    // own exchange and its store below, so two are inside.
                    if (inside.exchange(1) != 0) ++overlaps;
                    // Read and write are kept apart, with a yield between them at i = 0, 16, 32
                    // and so on up to 96. If two threads were inside, both could read 10 and both
                    // write 11, and the final count would fall one short.
                    const long seen = counter;
                    if (i % 16 == 0) std::this_thread::yield();
                    counter = seen + 1;
                    // Must come before the leave. After it, the next holder could find the 1 still
                    // set and count an overlap that never happened.
                    inside.store(0);
                    LuLeaveCriticalSection(&record);
                }
            });
        }
        go = true;
        for (std::thread &thread : threads) thread.join();
        EXPECT_EQ(refused.load(), 0) << "an initialised record refused an enter";
        EXPECT_EQ(overlaps.load(), 0) << "two threads held the record at once";
        // Each entry adds exactly one, so a lower total means lost updates or refused enters.
        EXPECT_EQ(counter, long{kThreads} * kEntries) << "round " << round;
        EXPECT_EQ(record.state, LU_CS_READY);
        LuDeleteCriticalSection(&record);
        EXPECT_EQ(record.state, LU_CS_NOT_INITIALISED);
        // Per thread one initialise, 100 enters and 100 leaves: 64 * 201 = 12864 calls a round.
        operations += static_cast<unsigned long long>(kThreads) * (1 + 2 * kEntries);
    }
    count("lock records", operations);
}

// ---- thread memory --------------------------------------------------------------------

// Every thread keeps keys of its own (per thread, checked exactly: results, addresses and
// contents) and shares keys with all others in both scopes (results only: another
// thread's per-process destroy may free a block at any time, so nobody touches those).
TEST(Stress, ThreadMemoryOverlappingKeysInBothScopes) {
    constexpr unsigned kThreads = 16, kOwnKeys = 8, kSharedKeys = 6, kSteps = 1500;
    // The ranges never meet. Own keys are kOwnBase + t * 16 + k with k below 8, so thread 0 uses
    // 0x5B0000 to 0x5B0007 and thread 15 ends at 0x5B00F7. The shared keys are 0x5A0000 to
    // 0x5A0005.
    constexpr uint32_t kSharedBase = 0x5A0000, kOwnBase = 0x5B0000;
    warmUpMemory();
    const lu_test::Live before = lu_test::live();
    std::atomic<bool> go{false};
    std::atomic<unsigned long long> calls{0};
    std::atomic<unsigned> wrong{0};
    std::string firstWrong;
    std::atomic_flag firstTaken = ATOMIC_FLAG_INIT;
    // Only the thread that raises the count from 0 writes the string, so it needs no lock. It is
    // read after the join.
    auto report = [&](const std::string &what) {
        if (wrong.fetch_add(1) == 0 && !firstTaken.test_and_set()) firstWrong = what;
    };
    const DWORD start = GetTickCount();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // A different start value for each thread, the same in every run. The choices of a
            // thread repeat, while the interleaving with the others does not.
            std::uint32_t state = 0x9E3779B9u * (t + 1);
            // This thread's own picture of the table: the block it expects under each of its keys,
            // null when there should be no entry. Every result for an own key is compared with it.
            struct Own {
                std::uint32_t *block = nullptr;
            };
            Own own[kOwnKeys];
            // Carries the thread number in its low bits, so a block written by another thread is
            // recognised by its first word.
            const std::uint32_t tag = 0xC0DE0000u | t;
            // Counts the calls beyond the first of each step: the unlock after a successful find,
            // and the final destroys.
            unsigned long long made = 0;
            unsigned step = 0;
            // The clock is read only when step is a multiple of 64, so a thread may take up to 63
            // more steps after the time is over.
            for (; step < kSteps && ((step & 63) || GetTickCount() - start < 4000); ++step) {
                if (stress::next(state) % 100 < 50) {
                    const unsigned k = stress::next(state) % kOwnKeys;
                    const std::uint32_t key = kOwnBase + t * 16 + k;
                    Own &o = own[k];
                    switch (stress::next(state) % 4) {
                    case 0: {
                        // Sizes run from 16 bytes for k = 0 to 72 for k = 7, so the two words
                        // written below always fit.
                        auto *block = static_cast<std::uint32_t *>(
                            LuThreadMemCreate(key, LU_THREADMEM_PER_THREAD, 16 + k * 8));
                        // Creating an existing entry must give null, and creating an absent one
                        // must give a block. Each of the two mistakes is reported separately.
                        if (o.block && block) report("a second create of an entry worked");
                        if (!o.block && !block) report("a create failed");
                        if (block) {
                            block[0] = tag;
                            block[1] = key;
                            o.block = block;
                        }
                        break;
                    }
                    case 1: {
                        auto *found = static_cast<std::uint32_t *>(
                            LuThreadMemFind(key, LU_THREADMEM_PER_THREAD));
                        // Covers both cases at once: the same address when the entry exists, null
                        // when it does not.
                        if (found != o.block) report("find gave another block");
                        if (found) {
                            if (found[0] != tag || found[1] != key)
                                report("a block changed under its owner");
                            LuThreadMemUnlock(key, LU_THREADMEM_PER_THREAD);
                            ++made;
                        }
                        break;
                    }
                    case 2:
                        // An unlock with no find before it, possibly for an entry that does not
                        // exist. Its result is ignored, and later finds of the key show whether it
                        // disturbed anything.
                        LuThreadMemUnlock(key, LU_THREADMEM_PER_THREAD);
                        break;
                    default: {
                        const LuStatus s = LuThreadMemDestroy(key, LU_THREADMEM_PER_THREAD);
                        // Destroy must succeed exactly when the picture holds a block, so both a
                        // false success and a false failure are caught.
                        if ((s == LU_OK) != (o.block != nullptr))
                            report("destroy disagrees with create");
                        o.block = nullptr;
                    }
                    }
                } else {
                    // Other threads use these keys at the same moment, so no outcome can be
                    // foretold here and no picture is kept.
                    const std::uint32_t key = kSharedBase + stress::next(state) % kSharedKeys;
                    const int32_t scope = (stress::next(state) & 1) ? LU_THREADMEM_PER_THREAD
                                                                    : LU_THREADMEM_PER_PROCESS;
                    switch (stress::next(state) % 3) {
                    case 0:
                        LuThreadMemCreate(key, scope, 32);
                        break;
                    case 1:
                        if (LuThreadMemFind(key, scope)) {
                            LuThreadMemUnlock(key, scope);
                            ++made;
                        }
                        break;
                    default: {
                        // Failure is as right as success, since another thread may have destroyed
                        // the entry first. Any other status is wrong.
                        const LuStatus s = LuThreadMemDestroy(key, scope);
                        if (s != LU_OK && s != LU_FAILED)
                            report("destroy gave " + std::to_string(s));
                    }
                    }
                }
            }
            // Per-thread entries belong to the calling thread, so each thread has to remove its
            // own before it ends. The main thread could not do it by the same key.
            for (unsigned k = 0; k < kOwnKeys; ++k) {
                if (!own[k].block) continue;
                if (LuThreadMemDestroy(kOwnBase + t * 16 + k, LU_THREADMEM_PER_THREAD) != LU_OK)
                    report("an own entry was lost");
                ++made;
            }
            calls.fetch_add(step + made);
        });
    }
    go = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0u) << firstWrong;

    // A per-process destroy takes every entry of its key, the threads' too: then the
    // table and every block are gone.
    for (uint32_t k = 0; k < kSharedKeys; ++k) {
        // The result is ignored on purpose: the threads may or may not have left a per-process
        // entry. Either way one exists afterwards, so the destroy below has to succeed.
        LuThreadMemCreate(kSharedBase + k, LU_THREADMEM_PER_PROCESS, 1);
        EXPECT_EQ(LuThreadMemDestroy(kSharedBase + k, LU_THREADMEM_PER_PROCESS), LU_OK);
    }
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    count("thread memory", calls.load());
}

// ---- semaphore sets -------------------------------------------------------------------

int unitsOf(LuHandle set, uint32_t index) {
    // Counts by taking: single units with no waiting until one is refused, then all are given
    // back. The number is exact only while nobody else uses the set. The limit of 100 ends the
    // loop if a get never fails.
    int units = 0;
    while (units < 100 && LuSemaphoreGet(set, 1, &index, 0) == LU_OK) ++units;
    if (units) LuSemaphoreRelease(set, 1, &index, units);
    return units;
}

TEST(Stress, FourProcessesTakeAndReleaseOverlappingMembersOfOneSet) {
    if (lu_test::isWin32s())
        GTEST_SKIP()
            << "Win32s has no semaphores: every call of the family does nothing and succeeds";
    constexpr uint32_t kMembers = 6;
    constexpr int kProcesses = 4;
    const std::string name = lu_test::uniqueName("lustress") + "_";
    const std::string boardName = lu_test::uniqueName("lustress_board");
    // Memory without a file on disk behind it. The name is what lets the helper processes open the
    // same board.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(stress::SemBoard), boardName.c_str());
    ASSERT_NE(mapping, nullptr);
    auto *board =
        static_cast<stress::SemBoard *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(board, nullptr);
    std::memset(board, 0, sizeof *board);
    // The board must be complete before the first helper starts, since the helpers work against
    // these capacities.
    for (uint32_t i = 1; i <= kMembers; ++i) board->capacity[i] = 1;
    // Agrees with the initial count of 2 that the list below gives member 5. The other members
    // from 1 to 6 start with one unit.
    board->capacity[5] = 2;
    const LuSemInitialCount list[] = {{5, 2}, {0, 0}};
    LuHandle set = LuSemSetInit(name.c_str(), kMembers, list);
    ASSERT_NE(set, 0u);

    std::vector<void *> helpers;
    for (int p = 0; p < kProcesses; ++p)
        helpers.push_back(lu_test::startHelper(
            helperFor("stress_sem"), name + " " + std::to_string(kMembers) + " " + boardName + " " +
                                         std::to_string(17 + p * 31) + " 400 3000"));
    // Expectations, not assertions, so that every helper is waited for even when an earlier one
    // failed. Only then are the board and the units steady enough to read.
    for (void *helper : helpers) EXPECT_EQ(lu_test::waitHelper(helper, 60000), 0);

    EXPECT_EQ(board->violations, 0) << "a member was held beyond its units";
    EXPECT_EQ(board->failures, 0) << "a release of what was taken failed";
    EXPECT_GT(board->gets, 100);
    // A unit that was taken and not returned shows as too few, one returned twice as too many.
    for (uint32_t i = 1; i <= kMembers; ++i)
        EXPECT_EQ(unitsOf(set, i), board->capacity[i])
            << "member " << i << " does not hold its first units";
    // Member 0 gained one unit at every completed initialisation: this one and four more.
    EXPECT_EQ(unitsOf(set, 0), 1 + kProcesses);
    // A get that worked counts twice, for itself and its release; a timeout counts once. 500 gets
    // and 20 timeouts make 1020.
    count("semaphore gets and releases by 4 processes",
          2ull * static_cast<unsigned long long>(board->gets) +
              static_cast<unsigned long long>(board->timeouts));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    UnmapViewOfFile(board);
    CloseHandle(mapping);
}

// ---- preferences and blocks -----------------------------------------------------------

struct PrefRecord {
    int32_t offset, size;
    unsigned key;
};

// One process of the preference stress: its INI path and its spelling of the section.
struct PrefWriter {
    std::string ini;
    std::string section;
};

// The figures of helpers/stress_prefs.cpp, summed over the writers; the mask of block
// keys written (the last) or-ed together.
constexpr int kPrefFigures = 9;
using PrefTotals = unsigned long[kPrefFigures];

// Runs the writers at once, writer p seeded 101 + 7p, for `operations` each and at most
// `milliseconds`.
void runPrefWriters(const std::vector<PrefWriter> &writers, unsigned long operations,
                    DWORD milliseconds, PrefTotals &totals) {
    std::vector<void *> helpers;
    std::vector<std::string> results;
    for (std::size_t p = 0; p < writers.size(); ++p) {
        // Each writer has its own result file, removed before the start so that old figures cannot
        // be read as new ones.
        results.push_back(lu_test::scratchPath("stress_prefs_" + std::to_string(p) + ".txt"));
        DeleteFileA(results.back().c_str());
        // All writers are started before the first is waited for, otherwise they would run one
        // after another and never compete.
        helpers.push_back(lu_test::startHelper(
            helperFor("stress_prefs"),
            "\"" + writers[p].ini + "\" " + std::to_string(p) + " " + std::to_string(101 + p * 7) +
                " " + std::to_string(operations) + " " + std::to_string(milliseconds) + " \"" +
                results.back() + "\" " + writers[p].section));
    }
    for (void *helper : helpers) EXPECT_EQ(lu_test::waitHelper(helper, 60000), 0);

    // Callers pass the array uninitialised.
    for (unsigned long &total : totals) total = 0;
    for (const std::string &result : results) {
        unsigned long f[kPrefFigures] = {};
        // A fatal failure leaves this function only, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(std::sscanf(lu_test::readFile(result).c_str(),
                              "%lu %lu %lu %lu %lu %lu %lu %lu %lu", &f[0], &f[1], &f[2], &f[3],
                              &f[4], &f[5], &f[6], &f[7], &f[8]),
                  kPrefFigures)
            << result;
        for (int i = 0; i < kPrefFigures - 1; ++i) totals[i] += f[i];
        // The last figure is a bit mask, so it is or-ed: masks 3 and 1 give 3, while a sum would
        // give 4 and name a key that nobody wrote.
        totals[kPrefFigures - 1] |= f[kPrefFigures - 1];
        DeleteFileA(result.c_str());
    }
}

// What no call delivers: torn or foreign values, unexpected results.
void expectWholeValues(const PrefTotals &totals, const std::string &who) {
    // Without some successful writes the zeros expected below would prove nothing. Refused writes
    // are only printed and do not fail the test.
    EXPECT_GT(totals[1], 10u) << "block writes that worked";
    EXPECT_EQ(totals[4], 0u) << "block reads that delivered a torn or foreign block";
    EXPECT_EQ(totals[5], 0u) << "string reads that delivered a torn value";
    EXPECT_EQ(totals[6], 0u) << "integer reads that delivered a foreign value";
    EXPECT_EQ(totals[7], 0u) << "results no call gives";
    std::printf(
        "preference stress (%s): %lu operations, %lu block writes (%lu refused), %lu block reads\n",
        who.c_str(), totals[0], totals[1], totals[2], totals[3]);
}

// The section as the writers left it: every block written reads back whole, and the side
// file holds the recorded blocks back to back and nothing else. `sidePath` receives the
// side file's path.
void expectSectionWhole(const std::string &ini, const std::string &sectionName,
                        unsigned long written, std::string &sidePathOut) {
    using namespace stress;
    const char *path = ini.c_str();
    const char *section = sectionName.c_str();
    char sidePath[LU_MAX_PATH] = "";
    uint32_t size = sizeof sidePath;
    // The section itself records where its side file lies, under BinaryFile.
    ASSERT_EQ(LuReadStringPreference(path, 0, 0, 0, section, "BinaryFile", "", sidePath, &size),
              LU_OK);
    ASSERT_NE(sidePath[0], '\0') << "no side file recorded";
    sidePathOut = sidePath;
    const std::string side = lu_test::readFile(sidePath);
    // Takes what follows the last separator. With no separator find_last_of gives npos, and npos +
    // 1 is 0, so the whole string is the name.
    const std::string sideName =
        std::string(sidePath).substr(std::string(sidePath).find_last_of("\\/:") + 1);
    std::vector<PrefRecord> records;
    static char bytes[8192];
    for (unsigned key = 0; key < kPrefKeys; ++key) {
        const std::string block = keyName("Block", key);
        // Buffer size going in, block length coming out, so it is set again for every key.
        uint32_t got = sizeof bytes;
        const LuStatus read = LuReadBlockPreference(path, 0, 0, 0, section, block.c_str(),
                                                    nullptr, 0, bytes, &got);
        // Bit number key is set when some writer wrote that block. A key nobody wrote may read
        // back nothing.
        if (written & (1ul << key)) {
            EXPECT_EQ(read, LU_OK) << block << " was written and reads back nothing";
        }
        if (read == LU_OK) {
            EXPECT_TRUE(wholeBlock(bytes, got, key)) << block << " reads back torn";
        }
        const std::string record = sectionName + "\\" + sideName + "\\" + block;
        // The defaults -1 and 0 stand for a missing record. Only keys with both values present are
        // laid out below.
        int32_t offset = -1, blockSize = 0;
        LuReadInt32Preference(path, 0, 0, 0, record.c_str(), "Offset", -1, &offset);
        LuReadInt32Preference(path, 0, 0, 0, record.c_str(), "BlkSize", 0, &blockSize);
        if (offset != -1 && blockSize != 0) records.push_back({offset, blockSize, key});
    }
    // In order of offset, one pass comparing neighbours finds each gap and each overlap.
    std::sort(records.begin(), records.end(),
              [](const PrefRecord &a, const PrefRecord &b) { return a.offset < b.offset; });
    // The end of the bytes described so far. Records at 0 with size 100 and at 100 with size 50
    // move it to 100 and then 150, and the file must be 150 bytes long. A second record at 90
    // would be an overlap, one at 120 a gap.
    int64_t end = 0;
    for (const PrefRecord &r : records) {
        EXPECT_EQ(r.offset, end) << "Block" << r.key
                                 << (r.offset < end ? " overlaps the block before it"
                                                    : " follows bytes that no record describes");
        // The maximum keeps the end from moving back when a record lies wholly inside an earlier
        // one.
        end = std::max<int64_t>(end, int64_t{r.offset} + r.size);
    }
    EXPECT_EQ(static_cast<int64_t>(side.size()), end)
        << "the side file holds bytes that no record describes";
}

TEST(Stress, FourProcessesWriteAndReadThePreferencesAndBlocksOfOneSection) {
    using namespace stress;
    constexpr int kProcesses = 4;
    const std::string ini = lu_test::scratchPath(lu_test::uniqueName("stress") + ".ini");
    ASSERT_TRUE(lu_test::writeFile(ini, "[Shared]\r\n"));
    LuDeletePreferences(ini.c_str(), 0);

    PrefTotals totals;
    // Four equal writers, with the same path and the same spelling, told apart by their number and
    // seed.
    ASSERT_NO_FATAL_FAILURE(runPrefWriters(
        std::vector<PrefWriter>(kProcesses, PrefWriter{ini, kPrefSection}), 400, 4000, totals));
    expectWholeValues(totals, "4 processes");
    std::string sidePath;
    expectSectionWhole(ini, kPrefSection, totals[kPrefFigures - 1], sidePath);

    LuDeletePreferences(ini.c_str(), 0);
    DeleteFileA(sidePath.c_str());
    DeleteFileA(ini.c_str());
    count("preference and block calls by 4 processes", totals[0]);
}

// Two processes name one section in two spellings that the registry takes for one: the
// section in two cases, and the INI file name in two cases (natively two files of one
// directory). They share the section's records and side file, so they must exclude each
// other as callers of one spelling do; afterwards every block reads back whole in either
// spelling and takes a write.
TEST(Stress, TwoProcessesSpellingOneSectionInTwoCases) {
    using namespace stress;
    const std::string directory = lu_test::scratchPath("case");
    CreateDirectoryA(directory.c_str(), nullptr);
    std::string name = lu_test::uniqueName("case");
    const std::string ini = directory + lu_test::kPathSeparator + name + ".ini";
    // The cast matters: toupper is undefined for a negative char.
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string shouted = directory + lu_test::kPathSeparator + name + ".INI";
    // The first pair differs only in the case of the section, the second only in the case of the
    // file name and its extension.
    const std::vector<PrefWriter> pairs[] = {
        {{ini, "Shared"}, {ini, "SHARED"}},
        {{ini, "Shared"}, {shouted, "Shared"}},
    };
    unsigned long operations = 0;
    for (const std::vector<PrefWriter> &pair : pairs) {
        const std::string spellings = pair[0].ini + " [" + pair[0].section + "] and " +
                                      pair[1].ini + " [" + pair[1].section + "]";
        // Adds the two spellings to every failure message in this pass of the loop.
        SCOPED_TRACE(spellings);
        LuDeletePreferences(ini.c_str(), 0);
        PrefTotals totals;
        ASSERT_NO_FATAL_FAILURE(runPrefWriters(pair, 400, 3000, totals));
        expectWholeValues(totals, "two spellings");
        operations += totals[0];
        std::string sidePath;
        // Both spellings are held against the same mask, so each must find every block, whichever
        // writer wrote it.
        for (const PrefWriter &writer : pair)
            expectSectionWhole(writer.ini, writer.section, totals[kPrefFigures - 1], sidePath);

        // No later write of the section is refused, and each spelling reads what the other
        // wrote.
        for (std::size_t w = 0; w < pair.size(); ++w) {
            // 1 - w turns 0 into 1 and 1 into 0, so a pair must have exactly two writers.
            const PrefWriter &writer = pair[w], &other = pair[1 - w];
            for (unsigned key = 0; key < kPrefKeys; ++key) {
                const std::string block = keyName("Block", key);
                const std::string value = makeBlock(key, 9, static_cast<uint32_t>(w), 100 + key);
                EXPECT_EQ(LuWriteBlockPreference(writer.ini.c_str(), 0, 0, 0,
                                                 writer.section.c_str(), block.c_str(),
                                                 value.data(), static_cast<uint32_t>(value.size())),
                          LU_OK)
                    << "a later write of " << block << " in [" << writer.section << "]";
                static char bytes[8192];
                uint32_t got = sizeof bytes;
                const LuStatus read = LuReadBlockPreference(other.ini.c_str(), 0, 0, 0,
                                                            other.section.c_str(), block.c_str(),
                                                            nullptr, 0, bytes, &got);
                // Stricter than wholeBlock: the bytes must be those just written. An intact but
                // different block fails as well, and the message then says so.
                EXPECT_TRUE(read == LU_OK && std::string(bytes, got) == value)
                    << block << " read through [" << other.section << "] after the write gives "
                    << read << (read == LU_OK && wholeBlock(bytes, got, key) ? ", another block"
                                                                             : "");
            }
        }
        // The next pair uses the same INI path and must not find blocks of this one.
        LuDeletePreferences(ini.c_str(), 0);
        // Clears whatever the pass left in the directory, both for the next pair and because
        // RemoveDirectoryA removes only an empty directory.
        for (const std::string &file : lu_test::fileNames(directory))
            DeleteFileA((directory + lu_test::kPathSeparator + file).c_str());
    }
    RemoveDirectoryA(directory.c_str());
    count("preference and block calls by 2 processes in two spellings", operations);
}

} // namespace
