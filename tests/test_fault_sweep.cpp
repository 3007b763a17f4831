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
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <string>

#include "lu_test.h"

namespace {

// After the last test: the figures.
class Summary : public ::testing::Environment {
public:
    void TearDown() override { lu_test::printFigures(); }
};
[[maybe_unused]] ::testing::Environment *const kSummary =
    ::testing::AddGlobalTestEnvironment(new Summary);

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
