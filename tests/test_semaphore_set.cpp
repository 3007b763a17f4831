// Semaphore sets: members and the ready gate, initial-count lists, member names, gets
// and releases with their refusals, bad input at every call, clean-up on every failure,
// and sets shared by real processes. Win32s has no semaphores: there every call does
// nothing and succeeds (one test below states it, and the bad-input rows say what that
// makes of each).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

constexpr char kHelper[] = "sync_semaphores";

// A name no other test, process or personality uses.
std::string freshName() {
    static int serial = 0;
    return lu_test::uniqueName("lusem") + "_" + std::to_string(++serial) + "_";
}

// Units a member holds now: taken one by one without waiting, then given back.
int unitsOf(LuHandle set, uint32_t index) {
    int units = 0;
    while (units < 1000 && LuSemaphoreGet(set, 1, &index, 0) == LU_OK) ++units;
    if (units) LuSemaphoreRelease(set, 1, &index, units);
    return units;
}

std::vector<int> unitsOfAll(LuHandle set, uint32_t count) {
    std::vector<int> units;
    for (uint32_t i = 0; i <= count; ++i) units.push_back(unitsOf(set, i));
    return units;
}

// Whether the platform still knows member `index` of a set (some process holds it).
bool memberExists(const std::string &base, uint32_t index) {
    HANDLE member = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, (base + std::to_string(index)).c_str());
    if (!member) return false;
    CloseHandle(member);
    return true;
}

class SemaphoreSet : public ::testing::Test {
protected:
    void SetUp() override {
        if (lu_test::isWin32s()) GTEST_SKIP() << "no semaphores on Win32s: see SemaphoreSetWin32s";
        // The memory family's first call makes its heap: keep that out of the counts.
        freeBufferPtr(allocBufferPtr(16));
        before_ = lu_test::live();
    }
    void expectNothingLeft() {
        EXPECT_EQ(lu_test::live(), before_) << "before: " << before_.describe()
                                            << "; now: " << lu_test::live().describe();
    }
    lu_test::Live before_{};
};

TEST_F(SemaphoreSet, NewSetStartsMembersAtOneAndOpensTheGateOnce) {
    const std::string name = freshName();
    LuHandle set = LuSemSetInit(name.c_str(), 3, nullptr);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(lu_test::live().semaphore, before_.semaphore + 4);
    EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 1, 1, 1}));

    const uint32_t oneAndTwo[] = {1, 2};
    const uint32_t one[] = {1};
    EXPECT_EQ(LuSemaphoreGet(set, 2, oneAndTwo, LU_SEM_WAIT_FOREVER), LU_OK);
    // Nothing left to take: a get that times out says so and takes nothing.
    EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_FAILED);
    EXPECT_EQ(LuSemaphoreGet(set, 2, oneAndTwo, 20), LU_FAILED);
    EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(LuSemaphoreRelease(set, 2, oneAndTwo, 1), LU_OK);
    EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 1, 1, 1}));

    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    EXPECT_EQ(set, 0u);
    EXPECT_FALSE(memberExists(name, 0));
    expectNothingLeft();
}

TEST_F(SemaphoreSet, InitialCountLists) {
    struct Case {
        const char *what;
        uint32_t count;
        std::vector<LuSemInitialCount> list;
        std::vector<int> units; // members 0 to count after init; empty: init fails
    };
    const Case cases[] = {
        {"pairs set counts, a later pair for an index wins", 3, {{2, 3}, {1, 0}, {2, 5}}, {1, 0, 5, 1}},
        {"a first index of 0 ends the list", 2, {{0, 7}, {1, 4}}, {1, 1, 1}},
        {"a negative first index ends the list", 2, {{-1, 7}, {1, 4}}, {1, 1, 1}},
        {"index 0 after a pair ends the list", 2, {{1, 3}, {0, 0}, {2, 4}}, {1, 3, 1}},
        {"only count pairs are read", 2, {{1, 2}, {2, 3}, {3, 9}}, {1, 2, 3}},
        {"a set of the gate alone reads no pair", 0, {{1, 5}}, {1}},
        {"index count + 1 refuses the set", 2, {{1, 2}, {3, 1}}, {}},
        {"a negative initial count refuses the set", 2, {{1, -1}, {0, 0}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = freshName();
        LuHandle set = LuSemSetInit(name.c_str(), c.count, c.list.data());
        if (c.units.empty()) {
            EXPECT_EQ(set, 0u);
            EXPECT_FALSE(memberExists(name, 0));
        } else {
            ASSERT_NE(set, 0u);
            EXPECT_EQ(unitsOfAll(set, c.count), c.units);
            EXPECT_EQ(LuSemSetFree(&set), LU_OK);
        }
        expectNothingLeft();
    }
}

TEST_F(SemaphoreSet, MemberNamesFitIn256Bytes) {
    auto baseOf = [](std::size_t length) {
        std::string base = freshName();
        base.resize(length, 'n');
        return base;
    };
    // Member 0 of a 255-byte base name needs 257 bytes.
    EXPECT_EQ(LuSemSetInit(baseOf(255).c_str(), 1, nullptr), 0u);
    expectNothingLeft();

    // A 254-byte base name leaves room for one digit: indices 0 to 9.
    const std::string base = baseOf(254);
    LuHandle set = LuSemSetInit(base.c_str(), 9, nullptr);
    ASSERT_NE(set, 0u);
    EXPECT_TRUE(memberExists(base, 9));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);

    EXPECT_EQ(LuSemSetInit(base.c_str(), 10, nullptr), 0u);
    EXPECT_FALSE(memberExists(base, 0));
    expectNothingLeft();
}

TEST_F(SemaphoreSet, RefusedGetsTakeNothing) {
    LuHandle set = LuSemSetInit(freshName().c_str(), 3, nullptr);
    ASSERT_NE(set, 0u);
    const uint32_t one[] = {1};
    {
        lu_test::ScopedFault fault("WaitForMultipleObjects", 1);
        EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_FAILED);
    }
    EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 1, 1, 1}));
    // A get needs no memory of its own, so a heap that fails refuses none.
    {
        lu_test::ScopedFault fault("HeapAlloc", 1, true);
        EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_OK);
        EXPECT_EQ(LuFault_Injected(), 0u);
    }
    EXPECT_EQ(LuSemaphoreRelease(set, 1, one, 1), LU_OK);
    EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

TEST_F(SemaphoreSet, OneGetTakesAtMost64Members) {
    constexpr uint32_t kCount = 65;
    LuHandle set = LuSemSetInit(freshName().c_str(), kCount, nullptr);
    ASSERT_NE(set, 0u);
    std::vector<uint32_t> indices;
    for (uint32_t i = 1; i <= kCount; ++i) indices.push_back(i);

    EXPECT_EQ(LuSemaphoreGet(set, 65, indices.data(), 0), LU_FAILED);
    EXPECT_EQ(unitsOf(set, 1), 1);
    EXPECT_EQ(unitsOf(set, 64), 1);

    EXPECT_EQ(LuSemaphoreGet(set, 64, indices.data(), 0), LU_OK);
    EXPECT_EQ(unitsOf(set, 1), 0);
    EXPECT_EQ(unitsOf(set, 64), 0);
    EXPECT_EQ(unitsOf(set, 65), 1);
    EXPECT_EQ(LuSemaphoreRelease(set, 64, indices.data(), 1), LU_OK);
    EXPECT_EQ(unitsOf(set, 64), 1);
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

TEST_F(SemaphoreSet, ReleaseGoesThroughTheWholeList) {
    const LuSemInitialCount full[] = {{2, 0x7fffffff}, {0, 0}};
    LuHandle set = LuSemSetInit(freshName().c_str(), 3, full);
    ASSERT_NE(set, 0u);
    const uint32_t two[] = {2};
    const uint32_t badThenOne[] = {5, 1};
    const uint32_t oneTwoThree[] = {1, 2, 3};
    EXPECT_EQ(LuSemaphoreRelease(set, 1, two, 1), LU_FAILED) << "member 2 is at the maximum";
    EXPECT_EQ(LuSemaphoreRelease(set, 2, badThenOne, 1), LU_FAILED);
    EXPECT_EQ(unitsOf(set, 1), 2);
    EXPECT_EQ(LuSemaphoreRelease(set, 3, oneTwoThree, 1), LU_FAILED);
    EXPECT_EQ(unitsOf(set, 1), 3);
    EXPECT_EQ(unitsOf(set, 3), 2);
    {
        lu_test::ScopedFault fault("ReleaseSemaphore", 1);
        const uint32_t oneAndThree[] = {1, 3};
        EXPECT_EQ(LuSemaphoreRelease(set, 2, oneAndThree, 1), LU_FAILED);
    }
    EXPECT_EQ(unitsOf(set, 1), 3);
    EXPECT_EQ(unitsOf(set, 3), 3);
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

TEST_F(SemaphoreSet, FreeClosesTheMembersAndClearsTheHandle) {
    const std::string name = freshName();
    LuHandle first = LuSemSetInit(name.c_str(), 2, nullptr);
    LuHandle second = LuSemSetInit(name.c_str(), 2, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(unitsOf(second, 0), 2) << "one gate unit per initialisation";

    EXPECT_EQ(LuSemSetFree(&first), LU_OK);
    EXPECT_EQ(first, 0u);
    // The other holder keeps the members alive with their counts.
    EXPECT_EQ(unitsOfAll(second, 2), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(LuSemSetFree(&second), LU_OK);
    EXPECT_FALSE(memberExists(name, 0));
    expectNothingLeft();
}

TEST_F(SemaphoreSet, FailedInitLeavesNothingBehind) {
    const std::string name = freshName();
    const LuSemInitialCount list[] = {{1, 2}, {0, 0}};
    // Three buffers, four members and the gate's release: each of them may fail.
    const std::uint32_t injected = lu_test::sweepFaults(
        "CreateSemaphoreA,HeapAlloc,ReleaseSemaphore",
        [&] {
            LuHandle set = LuSemSetInit(name.c_str(), 3, list);
            if (LuFault_Injected()) {
                EXPECT_EQ(set, 0u);
            } else {
                LuFault_Disarm();
                EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 2, 1, 1}));
                EXPECT_EQ(LuSemSetFree(&set), LU_OK);
            }
        },
        [&](std::uint32_t nth, bool) {
            SCOPED_TRACE("failing call " + std::to_string(nth));
            EXPECT_FALSE(memberExists(name, 0));
            expectNothingLeft();
        });
    EXPECT_EQ(injected, 8u);
}

TEST_F(SemaphoreSet, FailedGetTakesNothing) {
    LuHandle set = LuSemSetInit(freshName().c_str(), 3, nullptr);
    ASSERT_NE(set, 0u);
    const lu_test::Live held = lu_test::live();
    const uint32_t oneAndTwo[] = {1, 2};
    const std::uint32_t injected = lu_test::sweepFaults(
        "HeapAlloc,WaitForMultipleObjects",
        [&] {
            const LuStatus result = LuSemaphoreGet(set, 2, oneAndTwo, LU_SEM_WAIT_FOREVER);
            const bool failed = LuFault_Injected() != 0;
            LuFault_Disarm();
            EXPECT_EQ(result, failed ? LU_FAILED : LU_OK);
            if (!failed) LuSemaphoreRelease(set, 2, oneAndTwo, 1);
        },
        [&](std::uint32_t nth, bool) {
            SCOPED_TRACE("failing call " + std::to_string(nth));
            EXPECT_EQ(unitsOfAll(set, 3), (std::vector<int>{1, 1, 1, 1}));
            EXPECT_EQ(lu_test::live(), held);
        });
    EXPECT_EQ(injected, 1u) << "only the wait can fail: a get allocates nothing";
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

// Threads of one process take and give back the same two members: a get of both is
// exclusive while they start at 1.
TEST_F(SemaphoreSet, ThreadsShareOneSet) {
    LuHandle set = LuSemSetInit(freshName().c_str(), 2, nullptr);
    ASSERT_NE(set, 0u);
    std::atomic<int> inside{0}, overlaps{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            const uint32_t both[] = {1, 2};
            for (int i = 0; i < 200; ++i) {
                if (LuSemaphoreGet(set, 2, both, 30000) != LU_OK) {
                    ++failures;
                    return;
                }
                if (++inside != 1) ++overlaps;
                --inside;
                if (LuSemaphoreRelease(set, 2, both, 1) != LU_OK) ++failures;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(unitsOfAll(set, 2), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

// Gets of one member and gets of both, at once from several threads: whichever kind
// takes a member, nobody else holds it meanwhile, and every unit comes back.
TEST_F(SemaphoreSet, GetsOfOneAndOfBothMembersExcludeEachOther) {
    LuHandle set = LuSemSetInit(freshName().c_str(), 2, nullptr);
    ASSERT_NE(set, 0u);
    const std::vector<std::vector<uint32_t>> lists = {{1, 2}, {1}, {2}, {2, 1}};
    std::atomic<int> holders[3] = {};
    std::atomic<int> overlaps{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::vector<uint32_t> &list = lists[(t + i) % lists.size()];
                const uint32_t count = static_cast<uint32_t>(list.size());
                if (LuSemaphoreGet(set, count, list.data(), 30000) != LU_OK) {
                    ++failures;
                    return;
                }
                for (uint32_t member : list)
                    if (++holders[member] != 1) ++overlaps;
                for (uint32_t member : list) --holders[member];
                if (LuSemaphoreRelease(set, count, list.data(), 1) != LU_OK) ++failures;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(unitsOfAll(set, 2), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

TEST_F(SemaphoreSet, ProcessesJoinOneSetAndShareItsCounts) {
    const std::string name = freshName();
    const LuSemInitialCount list[] = {{1, 5}, {0, 0}};
    LuHandle set = LuSemSetInit(name.c_str(), 2, list);
    ASSERT_NE(set, 0u);

    // Every completed initialisation, in whichever process, adds one unit to the gate;
    // a failed one adds none.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lu_test::runHelper(kHelper, "join " + name + " 2"), 0);
    EXPECT_EQ(lu_test::runHelper(kHelper, "join " + name + " 2 3"), 10);
    EXPECT_EQ(unitsOf(set, 0), 4);

    // The joiners' own initial counts changed nothing; what they take, this process sees.
    EXPECT_EQ(unitsOfAll(set, 2), (std::vector<int>{4, 5, 1}));
    EXPECT_EQ(lu_test::runHelper(kHelper, "take " + name + " 2 1 3"), 3);
    EXPECT_EQ(unitsOf(set, 1), 2);
    EXPECT_EQ(lu_test::runHelper(kHelper, "take " + name + " 2 1 10"), 2);
    EXPECT_EQ(unitsOf(set, 1), 0);
    const uint32_t one[] = {1};
    EXPECT_EQ(LuSemaphoreRelease(set, 1, one, 1), LU_OK);
    EXPECT_EQ(lu_test::runHelper(kHelper, "take " + name + " 2 1 10"), 1);

    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

// Another process's get of members 1 and 2 takes neither while this process holds
// member 2, and both once it lets 2 go.
TEST_F(SemaphoreSet, WaitAllIsAtomicAcrossProcesses) {
    const std::string name = freshName();
    const LuSemInitialCount list[] = {{4, 0}, {0, 0}};
    LuHandle set = LuSemSetInit(name.c_str(), 4, list);
    ASSERT_NE(set, 0u);
    const uint32_t gate[] = {0}, one[] = {1}, two[] = {2}, signal[] = {4};
    ASSERT_EQ(LuSemaphoreGet(set, 1, gate, 0), LU_OK);
    ASSERT_EQ(LuSemaphoreGet(set, 1, two, 0), LU_OK);

    void *helper = lu_test::startHelper(kHelper, "pair " + name);
    ASSERT_NE(helper, nullptr);
    // The gate opens when the helper has joined; member 4 once its timed get is over.
    EXPECT_EQ(LuSemaphoreGet(set, 1, gate, 30000), LU_OK);
    EXPECT_EQ(LuSemaphoreGet(set, 1, signal, 30000), LU_OK);
    // The helper now waits for 1 and 2 without limit, and holds neither.
    EXPECT_EQ(unitsOf(set, 1), 1);
    EXPECT_EQ(LuSemaphoreRelease(set, 1, two, 1), LU_OK);
    EXPECT_EQ(lu_test::waitHelper(helper), 0);
    EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_FAILED);
    EXPECT_EQ(LuSemaphoreGet(set, 1, two, 0), LU_FAILED);

    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    expectNothingLeft();
}

// ---- bad input, in every personality

// Where the personalities differ: real sets everywhere but Win32s, where every call
// does nothing and succeeds.
struct ModeRow {
    LuHandle refusedSet;   // what a refused init gives
    LuStatus refused;      // what a refused get, release or free gives
    bool listsRead;        // whether an init reads its initial-count list (and refuses a bad one)
    LuStatus secondTake;   // a take of member 1 right after it was taken
};
//                                refused set       refused    lists read  second take
constexpr ModeRow kRealSets{      0,                LU_FAILED, true,       LU_FAILED};
constexpr ModeRow kNoSemaphores{  LU_SEM_DUMMY_SET, LU_OK,     false,      LU_OK};
const ModeRow &mode() { return lu_test::isWin32s() ? kNoSemaphores : kRealSets; }

TEST(BadInput, SemaphoreSets) {
    freeBufferPtr(allocBufferPtr(16));   // the memory family's first use, out of the counts
    const std::string base = lu_test::uniqueName("badsem");
    const char *init = ENTRY_POINT(LuSemSetInit);
    std::vector<bad::Row> rows = {
        {init, "null base name", [] { return LuSemSetInit(nullptr, 2, nullptr); }, bad::is(mode().refusedSet)},
    };
    for (std::size_t length : bad::kLongLengths) {
        const char *name = bad::longName(length);
        rows.push_back({init, "base name of " + bad::byteCount(length), [=] { return LuSemSetInit(name, 2, nullptr); },
                        bad::is(mode().refusedSet)});
    }
    // Counts whose buffers' byte lengths would wrap past 32 bits are refused before
    // anything is allocated, written or read.
    const char *countName = bad::guardedText(base + "c");
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x3FFFFFFFu})
        rows.push_back({init, "count " + bad::hex(count), [=] { return LuSemSetInit(countName, count, nullptr); },
                        bad::is(mode().refusedSet)});
    const char *gateName = bad::guardedText(base + "z");
    rows.push_back({init, "count 0: the ready gate alone", [=] {
                        LuHandle set = LuSemSetInit(gateName, 0, nullptr);
                        const LuHandle made = set;
                        EXPECT_EQ(LuSemSetFree(&set), LU_OK);
                        return made;
                    }, bad::isNot(0)});
    // Lists at the guard: the pair past the end of a list is never read.
    const LuSemInitialCount pastEnd[] = {{3, 1}};
    const LuSemInitialCount negative[] = {{1, -1}, {2, 1}};
    const LuSemInitialCount full[] = {{1, 0x7FFFFFFF}, {2, 0x7FFFFFFF}};
    const struct {
        const char *what;
        const LuSemInitialCount *list;
        std::size_t pairs;
        bool refused;   // where the list is read
    } lists[] = {{"index past the end", pastEnd, 1, true},
                 {"initial count -1", negative, 2, true},
                 {"two pairs for a set of two, no end mark", full, 2, false}};
    const char *listName = bad::guardedText(base + "l");
    for (const auto &l : lists) {
        auto *list = reinterpret_cast<LuSemInitialCount *>(bad::guardedBytes(l.pairs * sizeof *l.list));
        std::memcpy(list, l.list, l.pairs * sizeof *l.list);
        const bool refused = l.refused && mode().listsRead;
        rows.push_back({init, std::string("initial counts: ") + l.what, [=] {
                            LuHandle set = LuSemSetInit(listName, 2, list);
                            const LuHandle made = set;
                            if (set) {
                                EXPECT_EQ(LuSemSetFree(&set), LU_OK);
                            }
                            return made;
                        }, refused ? bad::is(0) : bad::isNot(0)});
    }
    bad::run(rows);

    LuHandle set = LuSemSetInit(bad::guardedText(base), 2, nullptr);
    ASSERT_NE(set, 0u);
    auto indexList = [](std::initializer_list<uint32_t> indices) {
        auto *list = reinterpret_cast<uint32_t *>(bad::guardedBytes(indices.size() * sizeof(uint32_t)));
        std::copy(indices.begin(), indices.end(), list);
        return list;
    };
    // The member can be taken now and then no more: nothing was taken or given meanwhile.
    auto untouched = [&](uint32_t index) {
        const uint32_t *one = indexList({index});
        return [=] {
            EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_OK);
            EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), mode().secondTake);
            EXPECT_EQ(LuSemaphoreRelease(set, 1, one, 1), LU_OK);
        };
    };
    const uint32_t *good = indexList({1, 2});
    const char *get = ENTRY_POINT(LuSemaphoreGet);
    const char *release = ENTRY_POINT(LuSemaphoreRelease);
    const auto refused = bad::is(mode().refused);
    rows = {
        {get, "set handle 0", [=] { return LuSemaphoreGet(0, 1, good, 0); }, refused},
        {get, "null index list", [=] { return LuSemaphoreGet(set, 2, nullptr, 0); }, refused},
    };
    // 0x40000001 indices would take a buffer of 4 bytes, were its length to wrap.
    for (uint32_t count : {0u, 65u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, 0x40000001u})
        rows.push_back({get, "index count " + bad::hex(count),
                        [=] { return LuSemaphoreGet(set, count, good, LU_SEM_WAIT_FOREVER); }, refused,
                        untouched(1)});
    for (uint32_t index : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const uint32_t *after = indexList({1, index});
        const uint32_t *before = indexList({index, 1});
        rows.push_back({get, "member " + bad::hex(index) + " past the end after member 1",
                        [=] { return LuSemaphoreGet(set, 2, after, LU_SEM_WAIT_FOREVER); }, refused, untouched(1)});
        rows.push_back({get, "member " + bad::hex(index) + " past the end before member 1",
                        [=] { return LuSemaphoreGet(set, 2, before, LU_SEM_WAIT_FOREVER); }, refused,
                        untouched(1)});
    }
    rows.push_back({release, "set handle 0", [=] { return LuSemaphoreRelease(0, 1, good, 1); }, refused});
    rows.push_back({release, "null index list", [=] { return LuSemaphoreRelease(set, 2, nullptr, 1); }, refused});
    for (uint32_t index : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const uint32_t *list = indexList({index});
        rows.push_back({release, "member " + bad::hex(index) + " past the end",
                        [=] { return LuSemaphoreRelease(set, 1, list, 1); }, refused});
    }
    const uint32_t *two = indexList({2});
    // A release by 0 is the platform's to refuse or not; it releases nothing either way.
    rows.push_back({release, "release count 0", [=] { return LuSemaphoreRelease(set, 1, two, 0); },
                    bad::anything(), untouched(2)});
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        rows.push_back({release, "release count " + bad::hex(count),
                        [=] { return LuSemaphoreRelease(set, 1, two, static_cast<int32_t>(count)); }, refused,
                        untouched(2)});
    LuHandle *none = bad::guardedRecord(LuHandle{0});
    rows.push_back({ENTRY_POINT(LuSemSetFree), "null", [] { return LuSemSetFree(nullptr); }, refused});
    rows.push_back({ENTRY_POINT(LuSemSetFree), "set handle 0", [=] { return LuSemSetFree(none); }, refused});
    bad::run(rows);
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
}

// Win32s: the family does nothing. Init hands out the dummy set, which the other
// calls accept along with anything else, and no semaphore call is made.
TEST(SemaphoreSetWin32s, EveryCallDoesNothingAndSucceeds) {
    if (!lu_test::isWin32s()) GTEST_SKIP() << "semaphores work on this platform";
    const lu_test::Live before = lu_test::live();
    LuFault_Arm("CreateSemaphoreA,WaitForMultipleObjects,ReleaseSemaphore", 0, 0);
    const std::string longName(300, 'n');
    const uint32_t indices[] = {1, 99};
    LuHandle set = LuSemSetInit("lusem_win32s", 3, nullptr);
    EXPECT_EQ(set, LU_SEM_DUMMY_SET);
    EXPECT_EQ(LuSemSetInit(longName.c_str(), 3, nullptr), LU_SEM_DUMMY_SET);
    EXPECT_EQ(LuSemaphoreGet(set, 2, indices, LU_SEM_WAIT_FOREVER), LU_OK);
    EXPECT_EQ(LuSemaphoreRelease(set, 2, indices, 1), LU_OK);
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    EXPECT_EQ(set, LU_SEM_DUMMY_SET);
    EXPECT_EQ(LuFault_Calls(), 0u);
    LuFault_Disarm();
    EXPECT_EQ(lu_test::live(), before);
}

} // namespace
