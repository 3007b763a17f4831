// Fault sweep over every entry point that allocates memory or calls the platform.
//
// Each row of the table (fault_rows/, one file per family) is one representative call,
// set up by a small fixture. The call runs again and again with the 1st, 2nd, 3rd ...
// seam call failing (every call that can fail, as the seam's table lists them) until a
// run sees no failure. After every run:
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
// Once every row has run, every seam call that can fail has been failed by one of them,
// but for the calls that a personality cannot reach (kOutOfReach).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "lu_test.h"

namespace {

using lu_test::Personality;

// A seam call that can fail but that no row reaches in the personalities named, and why.
struct OutOfReach {
    const char *call;
    std::vector<Personality> personalities;
    const char *why;
};
const std::vector<Personality> kWin32s = {Personality::Win32s};
const std::vector<Personality> kBeyondWin32s = {Personality::NT, Personality::Win95,
                                                Personality::Native};
const std::vector<Personality> kEvery = {Personality::Win32s, Personality::NT, Personality::Win95,
                                         Personality::Native};
const OutOfReach kOutOfReach[] = {
    {"HeapCreate", kBeyondWin32s,
     "the private heap is made once, by the first allocation of the process (the fixture's "
     "warm-up, before any row); the fresh-process sweep fails it in its helpers"},
    {"HeapCreate", kWin32s, "no private heap: buffers come from pools of global memory"},
    {"HeapAlloc", kWin32s, "no private heap: buffers come from pools of global memory"},
    {"GlobalAlloc", kBeyondWin32s, "only the pooled allocator takes global memory"},
    {"GlobalLock", kBeyondWin32s, "only the pooled allocator takes global memory"},
    {"CreateSemaphoreA", kWin32s, "no semaphores: the set calls succeed and do nothing"},
    {"WaitForMultipleObjects", kWin32s, "no semaphores: the set calls succeed and do nothing"},
    {"ReleaseSemaphore", kWin32s, "no semaphores: the set calls succeed and do nothing"},
    {"RegCreateKeyA", kBeyondWin32s, "a classic registry call of text-only mode"},
    {"RegSetValueA", kBeyondWin32s, "a classic registry call of text-only mode"},
    {"RegQueryValueA", kBeyondWin32s, "a classic registry call of text-only mode"},
    {"RegCreateKeyExA", kWin32s, "an extended registry call, which text-only mode lacks"},
    {"RegOpenKeyExA", kWin32s, "an extended registry call, which text-only mode lacks"},
    {"RegSetValueExA", kWin32s, "an extended registry call, which text-only mode lacks"},
    {"RegQueryValueExA", kWin32s, "an extended registry call, which text-only mode lacks"},
    {"GetUserNameA", kWin32s,
     "the user's name is part of a lock file's name in full registry mode only"},
    {"RegDeleteValueA", kEvery, "no family calls it"},
};

// The entry that puts the call out of reach of this personality's rows, or null.
const OutOfReach *outOfReach(const std::string &call) {
    for (const OutOfReach &entry : kOutOfReach)
        for (Personality p : entry.personalities)
            if (call == entry.call && p == lu_test::personality()) return &entry;
    return nullptr;
}

// After the last test: the figures, and whether the rows failed every call they reach.
// Only a run of every test sweeps every row.
class EveryCallFailed : public ::testing::Environment {
public:
    void TearDown() override {
        lu_test::printFigures();
        const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
        if (unit.test_to_run_count() != unit.total_test_count()) return;
        std::set<std::string> canFail;
        std::int32_t fails = 0;
        for (const char *call = LuFault_NextCall(nullptr, &fails); call;
             call = LuFault_NextCall(call, &fails)) {
            if (!fails) continue;
            canFail.insert(call);
            const std::uint32_t failures = LuFault_Failures(call);
            if (const OutOfReach *entry = outOfReach(call))
                EXPECT_EQ(failures, 0u) << call << " is out of reach as "
                                        << lu_test::personalityName() << " (" << entry->why
                                        << "), yet a row failed it";
            else
                EXPECT_GT(failures, 0u) << call << ": no row failed it as "
                                        << lu_test::personalityName();
        }
        for (const OutOfReach &entry : kOutOfReach)
            EXPECT_EQ(canFail.count(entry.call), 1u)
                << entry.call << " is no seam call that can fail";
    }
};
[[maybe_unused]] ::testing::Environment *const kEveryCallFailed =
    ::testing::AddGlobalTestEnvironment(new EveryCallFailed);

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
    lu_test::countRow("LuReadStringPreference", injected);
    LuDeletePreferences(ini.c_str(), 0);
    DeleteFileA(ini.c_str());
}

} // namespace
