// The tests' one harness for failing platform calls on purpose.
//
//  - SeamCalls: the seam's calls as its table lists them, in LuFault_Arm's patterns;
//  - FailingCall: one failure armed around a call and read back (the fuzz targets' way
//    of failing a call now and then);
//  - sweepRuns: the core loop, the same operation with the 1st, 2nd, 3rd ... matching
//    seam call failing until a run sees no failure; sweepFaults is it with a check;
//  - Row, Outcome and sweepRow: one representative call of an entry point, what it may
//    answer, and its sweep over every seam call that can fail, with the result, the
//    row's own check, the live resource counts and the pool invariants checked after
//    every run (the fault-sweep program's rows, tests/fault_rows/);
//  - Figures: what the rows of a run covered, printed once at its end.
// Free of GoogleTest in this header, so that the fuzz targets can take it; the row sweep
// itself (fault_rows.cpp) reports through GoogleTest.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "test_hooks.h"

namespace lu_test {

// The seam's calls, as the library's table lists them (LuFault_NextCall), in the
// patterns LuFault_Arm takes: every call that can fail, and those only counted.
struct SeamCalls {
    std::string canFail;
    std::string countedOnly;
};
inline const SeamCalls &seamCalls() {
    static const SeamCalls calls = [] {
        SeamCalls listed;
        std::int32_t canFail = 0;
        for (const char *name = LuFault_NextCall(nullptr, &canFail); name;
             name = LuFault_NextCall(name, &canFail)) {
            std::string &list = canFail ? listed.canFail : listed.countedOnly;
            if (!list.empty()) list += ',';
            list += name;
        }
        return listed;
    }();
    return calls;
}

// The nth (1-based) of the seam calls that `calls` names (LuFault_Arm's patterns, as
// "Reg*,HeapAlloc"), failing once; with no calls nothing is armed.
struct FailingCall {
    const char *calls = nullptr;
    std::uint32_t nth = 0;

    bool armed() const { return calls != nullptr; }

    // Runs `action` with the failure armed; whether it was injected.
    template <typename Action>
    bool run(Action &&action) const {
        if (!armed()) {
            action();
            return false;
        }
        LuFault_Arm(calls, nth, 0);
        action();
        const bool injected = LuFault_Injected() != 0;
        LuFault_Disarm();
        return injected;
    }
};

// How a sweep ended: the runs that had a failure injected, and whether a run saw none
// (the operation has no further matching call to fail).
struct SweepEnd {
    std::uint32_t injectedRuns = 0;
    bool ended = false;
};

constexpr std::uint32_t kMostSweepRuns = 9999;

// The core of every sweep. Run n is `setUp()` with nothing armed, `action()` with the
// nth matching call failing, and `check(n, injected)` with nothing armed again; the
// sweep stops after the first run with no failure injected, after the run whose check
// answers false, or after `mostRuns` runs.
template <typename SetUp, typename Action, typename Check>
SweepEnd sweepRuns(const char *calls, std::uint32_t mostRuns, SetUp &&setUp, Action &&action,
                   Check &&check) {
    SweepEnd end;
    for (std::uint32_t nth = 1; nth <= mostRuns; ++nth) {
        setUp();
        const bool injected = FailingCall{calls, nth}.run(action);
        const bool more = check(nth, injected);
        if (!injected) {
            end.ended = true;
            break;
        }
        ++end.injectedRuns;
        if (!more) break;
    }
    return end;
}

// Runs `action` with the 1st, 2nd, ... matching platform call failing until a run sees
// no injected failure; `check` is called after every run with the run's number and
// whether a failure was injected. Returns the number of failures injected.
template <typename Action, typename Check>
std::uint32_t sweepFaults(const char *calls, Action action, Check check) {
    return sweepRuns(calls, kMostSweepRuns, [] {}, action,
                     [&check](std::uint32_t nth, bool injected) {
                         check(nth, injected);
                         return true;
                     })
        .injectedRuns;
}

// ---- rows ---------------------------------------------------------------------------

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

inline bool among(const std::vector<Result> &results, Result result) {
    for (Result r : results)
        if (r == kNonZero ? result != 0 : r == result) return true;
    return false;
}

// One representative call of an entry point. `prepare` and `finish` run once around the
// sweep, `setUp` and `tearDown` around every run (the tear-down gives back what the
// call handed to its caller).
struct Row {
    std::string family, entry, variant;
    Outcome outcome;
    std::function<Result()> call;
    std::function<void()> prepare, setUp, tearDown, finish;
    // Extra checks after the call, with no failure armed; "" when all holds.
    std::function<std::string(Result, bool injected)> check;
};

// Sweeps one row over every seam call that can fail (the seam's table, LuFault_NextCall).
// Fails the running test when the row makes a seam call the table does not list, and for
// each run (a few at most) whose result is not one the row allows, whose check finds a
// problem, after which a resource count differs from before the row, or after which a
// pool invariant is broken on the pooled path. Answers the failures injected.
std::uint32_t sweepRow(const Row &row);

// Rows added in order, swept together.
class RowTable {
public:
    Row &add(const std::string &family, const std::string &entry, const std::string &variant,
             Outcome outcome, std::function<Result()> call);
    // Sweeps every row added since the last sweep; the failures injected.
    std::uint32_t sweepAll();

private:
    std::deque<Row> rows_;
};

// ---- figures ------------------------------------------------------------------------

// What the sweeps of this process covered.
struct Figures {
    std::set<std::string> entries, entriesFailed;
    std::uint32_t rows = 0, injected = 0;
};
const Figures &figures();
// Counts one swept row of `entry` that had `injected` failures.
void countRow(const std::string &entry, std::uint32_t injected);
// One line of the figures, when any row was swept.
void printFigures();

} // namespace lu_test
