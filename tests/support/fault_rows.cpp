#include "fault_rows.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "lu_test.h"

namespace lu_test {
namespace {

constexpr std::uint32_t kMostRowRuns = 3000;
constexpr int kMostProblemsPerRow = 3;

Figures &tally() {
    static Figures f;
    return f;
}

bool poolsSound() { return !isWin32s() || LuTest_PoolCheck(nullptr, nullptr, nullptr) == 1; }

// Seam calls one run of the row makes whose names match `calls`.
std::uint32_t countCalls(const Row &row, const char *calls) {
    if (row.setUp) row.setUp();
    LuFault_Arm(calls, 0, 0);
    row.call();
    const std::uint32_t seen = LuFault_Calls();
    LuFault_Disarm();
    if (row.tearDown) row.tearDown();
    return seen;
}

} // namespace

std::uint32_t sweepRow(const Row &row) {
    const std::string name =
        row.family + ": " + row.entry + (row.variant.empty() ? "" : " (" + row.variant + ")");
    if (row.prepare) row.prepare();

    // Every seam call that the row makes is listed, so that the sweep fails each of
    // them: a hook the table does not name would be left out.
    const SeamCalls &calls = seamCalls();
    const std::uint32_t all = countCalls(row, "*");
    const std::uint32_t failing = countCalls(row, calls.canFail.c_str());
    const std::uint32_t counted = countCalls(row, calls.countedOnly.c_str());
    EXPECT_EQ(all, failing + counted) << name << ": a seam call is missing from the table";

    const Live before = live();
    int problems = 0;
    Result result = 0;
    const SweepEnd end = sweepRuns(
        calls.canFail.c_str(), kMostRowRuns,
        [&row] {
            if (row.setUp) row.setUp();
        },
        [&] { result = row.call(); },
        [&](std::uint32_t nth, bool injected) {
            std::string problem;
            const bool expected =
                among(row.outcome.success, result) && (!injected || row.outcome.tolerated);
            if (!expected && !(injected && among(row.outcome.failure, result)))
                problem = "result " + std::to_string(result) +
                          (injected ? " after the failure" : " with nothing failing");
            if (problem.empty() && row.check) problem = row.check(result, injected);
            if (row.tearDown) row.tearDown();
            const Live after = live();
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
            return problems < kMostProblemsPerRow;
        });
    EXPECT_TRUE(end.ended || problems > 0) << name << ": the sweep did not end";
    if (row.finish) row.finish();
    countRow(row.entry, end.injectedRuns);
    return end.injectedRuns;
}

Row &RowTable::add(const std::string &family, const std::string &entry,
                   const std::string &variant, Outcome outcome, std::function<Result()> call) {
    rows_.push_back(
        Row{family, entry, variant, std::move(outcome), std::move(call), {}, {}, {}, {}, {}});
    return rows_.back();
}

std::uint32_t RowTable::sweepAll() {
    std::uint32_t injected = 0;
    for (const Row &row : rows_) injected += sweepRow(row);
    rows_.clear();
    return injected;
}

const Figures &figures() { return tally(); }

void countRow(const std::string &entry, std::uint32_t injected) {
    Figures &f = tally();
    ++f.rows;
    f.injected += injected;
    f.entries.insert(entry);
    if (injected > 0) f.entriesFailed.insert(entry);
}

void printFigures() {
    const Figures &f = tally();
    if (f.rows == 0) return;
    std::printf("fault sweep (%s): %zu entry points in %u rows, %zu of them with failures "
                "injected, %u injected failures\n",
                personalityName(), f.entries.size(), f.rows, f.entriesFailed.size(), f.injected);
}

} // namespace lu_test
