// Block preferences that survive the death of a writer. A helper process performs one
// block operation and ends at its 1st, 2nd, 3rd, ... platform call (LuFault_ArmCrash: no
// clean-up, no destructors), or rewrites blocks in a loop until it is killed; this process
// then checks what it left. Every block that was not being written reads back exactly its
// bytes, the one being written its old bytes or its new ones and nothing else, the
// section's scalars are unchanged, a further write works and changes none of that, and
// once it has run the directory holds the side file and nothing else.
//
// Natively every sweep crashes at every call. A helper start takes about 0.15 s under
// Wine, and a launcher (valgrind) or a sanitizer slows both processes down: there a sweep
// takes at most mostPoints() crash points (Windows NT the most), every kth call, each
// personality starting at another call, so that the three together cover more.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "helpers/block_crash.h"
#include "helpers/stress_random.h"
#include "lu_test.h"

namespace {

using namespace block_crash;
using Block = std::optional<std::string>; // nullopt: no block

constexpr std::uint32_t kMostCrashPoints = 5000;

std::string helper() { return lu_test::personalityProgram("block_crash"); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool slowedDown() {
    const char *launcher = std::getenv("LUSYS_TEST_LAUNCHER");
    return kSanitized || (launcher && *launcher);
}

// The most crash points of one sweep, 0 for every call.
std::uint32_t mostPoints() {
    if (slowedDown()) return 30;
#ifdef _WIN32
    return lu_test::personality() == lu_test::Personality::NT ? 100 : 35;
#else
    return 0;
#endif
}

// Which calls of `calls` a sweep that may take `most` points crashes at: 1 + phase,
// 1 + phase + step, ... until a run completes.
struct Points {
    std::uint32_t first, step;
};
Points pointsFor(std::uint32_t calls, std::uint32_t most) {
    if (most == 0 || calls <= most) return {1, 1};
    const std::uint32_t step = (calls + most - 1) / most;
    const std::uint32_t phase = static_cast<std::uint32_t>(lu_test::personality());
    return {1 + phase % step, step};
}

// ---- the store ------------------------------------------------------------------------

// The section's store, with the INI path in a directory of its own: the side file and
// everything a block operation makes beside it land there.
class Store {
public:
    explicit Store(const std::string &name)
        : directory_(lu_test::scratchPath(name)),
          ini_(directory_ + lu_test::kPathSeparator + lu_test::uniqueName("c") + ".ini") {
        CreateDirectoryA(directory_.c_str(), nullptr);
        clear();
    }
    ~Store() {
        clear();
        RemoveDirectoryA(directory_.c_str());
    }
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const char *ini() const { return ini_.c_str(); }
    std::string quotedIni() const { return "\"" + ini_ + "\""; }

    std::vector<std::string> files() const { return lu_test::fileNames(directory_); }

    // Every file and record gone, whatever a crash left.
    void clear() {
        for (const std::string &name : files())
            DeleteFileA((directory_ + lu_test::kPathSeparator + name).c_str());
        LuDeletePreferences(ini(), 0);
    }

    // The fixture: the blocks of kFixtureSizes in key order, then the scalars.
    bool reset() {
        clear();
        for (unsigned key = 0; key < kFixtureKeys; ++key) {
            const std::string bytes = fixtureBlock(key);
            if (LuWriteBlockPreference(ini(), 0, 0, 0, kSection, keyName(key).c_str(),
                                       bytes.data(),
                                       static_cast<std::uint32_t>(bytes.size())) != LU_OK)
                return false;
        }
        return LuWriteStringPreference(ini(), 0, 0, 0, kSection, kText, fixtureText().c_str()) ==
                   LU_OK &&
               LuWriteInt32Preference(ini(), 0, 0, 0, kSection, kNumber, kNumberValue) == LU_OK;
    }

private:
    std::string directory_;
    std::string ini_;
};

// ---- what a key reads back ------------------------------------------------------------

struct Seen {
    LuStatus status;
    Block block;
    std::uint32_t sizeQuery;
    bool operator==(const Seen &o) const {
        return status == o.status && block == o.block && sizeQuery == o.sizeQuery;
    }
    // A read and a size query that tell the same story.
    bool consistent() const {
        return (status == LU_OK && block && sizeQuery == block->size()) ||
               (status == LU_FAILED && sizeQuery == 0);
    }
};

Seen readKey(const Store &store, unsigned key) {
    static char buffer[2 * kLargestBlock];
    std::uint32_t size = sizeof buffer;
    const std::string name = keyName(key);
    Seen seen{LuReadBlockPreference(store.ini(), 0, 0, 0, kSection, name.c_str(), nullptr, 0,
                                    buffer, &size),
              std::nullopt, 0};
    if (seen.status == LU_OK) seen.block = std::string(buffer, size);
    seen.sizeQuery = LuGetBlockSizePreference(store.ini(), 0, 0, 0, kSection, name.c_str());
    return seen;
}

std::string describe(const Block &block) {
    if (!block) return "no block";
    const std::string &bytes = *block;
    char text[160];
    stress::BlockHeader h{};
    if (bytes.size() >= sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
    if (h.magic == stress::kBlockMagic) {
        std::snprintf(text, sizeof text, "%u bytes, %s block of %s, generation %u, sequence %u",
                      static_cast<unsigned>(bytes.size()),
                      stress::wholeBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                         h.key)
                          ? "a whole"
                          : "a torn",
                      keyName(h.key).c_str(), h.writer, h.sequence);
        return text;
    }
    if (!bytes.empty() && bytes.size() < sizeof h) {
        const unsigned first = static_cast<unsigned char>(bytes[0]);
        const unsigned key = (first - kShortBase) / kGenerations;
        if (first >= kShortBase && wholeBlockOf(bytes, key)) {
            std::snprintf(text, sizeof text, "%u bytes, a short block of %s, generation %u",
                          static_cast<unsigned>(bytes.size()), keyName(key).c_str(),
                          (first - kShortBase) % kGenerations);
            return text;
        }
    }
    std::string shown = std::to_string(bytes.size()) + " bytes:";
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        std::snprintf(text, sizeof text, " %02x", static_cast<unsigned char>(bytes[i]));
        shown += text;
    }
    return shown + (bytes.size() > 8 ? " ..." : "");
}

std::string describe(const Seen &seen) {
    return describe(seen.block) + " (read " + std::to_string(seen.status) + ", size query " +
           std::to_string(seen.sizeQuery) + ")";
}

// What one key may read back.
struct KeyRule {
    unsigned key;
    std::string expected;
    std::function<bool(const Block &)> accepts;
};

KeyRule exactly(unsigned key, const Block &block) {
    return {key, describe(block), [block](const Block &seen) { return seen == block; }};
}
KeyRule oldOrNew(unsigned key, const Block &before, const Block &after) {
    return {key, describe(before) + " (old) or " + describe(after) + " (new)",
            [before, after](const Block &seen) { return seen == before || seen == after; }};
}
// Any whole block of its own that a writer wrote; never none.
KeyRule ownWholeBlock(unsigned key) {
    return {key, "a whole block of its own", [key](const Block &seen) {
                return seen && wholeBlockOf(*seen, key);
            }};
}

struct Expectations {
    std::vector<KeyRule> keys;
    bool scalarsRewritten = false; // false: the fixture's scalars exactly; true: whole ones

    // What the fixture holds: its blocks, and no block for the keys the operations add.
    static Expectations fixture() {
        Expectations e;
        for (unsigned key = 0; key < kFollowUpKey; ++key)
            e.keys.push_back(exactly(key, key < kFixtureKeys ? Block(fixtureBlock(key)) : Block()));
        return e;
    }
    Expectations &with(KeyRule rule) {
        for (KeyRule &k : keys)
            if (k.key == rule.key) k = std::move(rule);
        return *this;
    }
};

struct Scalars {
    std::string text;
    std::int32_t number;
    bool operator==(const Scalars &o) const { return text == o.text && number == o.number; }
    std::string describe() const {
        return "\"" + text + "\" and " + std::to_string(number);
    }
};

Scalars readScalars(const Store &store) {
    char text[128] = "";
    std::uint32_t size = sizeof text;
    Scalars s{"", -1};
    if (LuReadStringPreference(store.ini(), 0, 0, 0, kSection, kText, "(missing)", text, &size) ==
        LU_OK)
        s.text = text;
    LuReadInt32Preference(store.ini(), 0, 0, 0, kSection, kNumber, -1, &s.number);
    return s;
}

bool scalarsHold(const Scalars &s, bool rewritten) {
    if (!rewritten) return s == Scalars{fixtureText(), kNumberValue};
    return stress::wholeText(s.text, 0) && s.number >= kNumberValue;
}

std::string fileNameOf(const std::string &path) {
    return path.substr(path.find_last_of("\\/:") + 1);
}

// What a check finds: blocks or scalars lost or changed, or files left behind.
enum class Fault { Data, Leftover };
struct Problem {
    Fault fault;
    std::string text;
};
using Problems = std::vector<Problem>;

// Checks the store that a dead writer left.
Problems checkStore(const Store &store, const Expectations &expect) {
    Problems problems;
    auto lost = [&problems](const std::string &text) { problems.push_back({Fault::Data, text}); };
    std::vector<Seen> first;
    for (const KeyRule &rule : expect.keys) {
        first.push_back(readKey(store, rule.key));
        const Seen &seen = first.back();
        if (!seen.consistent() || !rule.accepts(seen.block))
            lost(keyName(rule.key) + " reads back " + describe(seen) + "; expected " +
                 rule.expected);
    }
    const Scalars scalars = readScalars(store);
    if (!scalarsHold(scalars, expect.scalarsRewritten))
        lost("the scalars read back " + scalars.describe() + "; expected " +
             (expect.scalarsRewritten ? std::string("whole ones")
                                      : Scalars{fixtureText(), kNumberValue}.describe()));

    // One more write: a store that lost track of its side file would clear the section.
    const std::string followUp = blockOf(kFollowUpKey, FollowUp, 200);
    if (LuWriteBlockPreference(store.ini(), 0, 0, 0, kSection, keyName(kFollowUpKey).c_str(),
                               followUp.data(), static_cast<std::uint32_t>(followUp.size())) !=
        LU_OK)
        lost("a write of " + keyName(kFollowUpKey) + " afterwards fails");
    for (std::size_t i = 0; i < expect.keys.size(); ++i) {
        const Seen again = readKey(store, expect.keys[i].key);
        if (!(again == first[i]))
            lost(keyName(expect.keys[i].key) + " reads back " + describe(first[i]) +
                 " before a write of " + keyName(kFollowUpKey) + " and " + describe(again) +
                 " after it");
    }
    const Seen written = readKey(store, kFollowUpKey);
    if (written.block != followUp)
        lost(keyName(kFollowUpKey) + " reads back " + describe(written) +
             " after it was written; expected " + describe(followUp));
    const Scalars after = readScalars(store);
    if (!(after == scalars))
        lost("the scalars read back " + scalars.describe() + " before a write of " +
             keyName(kFollowUpKey) + " and " + after.describe() + " after it");

    // A completed operation takes away whatever an interrupted one made for the time.
    char sidePath[LU_MAX_PATH] = "";
    std::uint32_t size = sizeof sidePath;
    LuReadStringPreference(store.ini(), 0, 0, 0, kSection, "BinaryFile", "", sidePath, &size);
    const std::string sideName = fileNameOf(sidePath);
    const std::string iniName = fileNameOf(store.ini());
    for (const std::string &name : store.files())
        if (name != sideName && name != iniName)
            problems.push_back({Fault::Leftover, "the directory holds " + name +
                                                     " besides the side file " +
                                                     (sideName.empty() ? "(none recorded)" : sideName) +
                                                     " after a completed write"});
    return problems;
}

// ---- findings -------------------------------------------------------------------------

// The problems of a whole sweep or series, so that many broken crash points give one
// readable failure: per kind of fault, the list of points and the first few in full.
class Findings {
public:
    void add(std::uint32_t point, const std::string &context, const Problems &problems) {
        bool any = false;
        for (Kind &kind : kinds_) {
            std::string lines;
            for (const Problem &problem : problems)
                if (problem.fault == kind.fault) lines += "    " + problem.text + "\n";
            if (lines.empty()) continue;
            any = true;
            if (kind.points.size() < kDetailed) kind.details += context + ":\n" + lines;
            kind.points.push_back(point);
        }
        if (any) ++broken_;
    }
    std::size_t count() const { return broken_; }
    std::size_t count(Fault fault) const { return kindOf(fault).points.size(); }
    std::string report(const std::string &what, unsigned of) const {
        std::string text;
        for (const Kind &kind : kinds_) {
            if (kind.points.empty()) continue;
            text += what + ": " + std::to_string(kind.points.size()) + " of " +
                    std::to_string(of) + " " + kind.title + " (" + ranges(kind.points) +
                    "); the first of them:\n" + kind.details;
        }
        return text;
    }

private:
    static constexpr std::size_t kDetailed = 4;
    struct Kind {
        Fault fault;
        const char *title;
        std::vector<std::uint32_t> points;
        std::string details;
    };
    const Kind &kindOf(Fault fault) const {
        return kinds_[fault == Fault::Data ? 0 : 1];
    }
    static std::string ranges(const std::vector<std::uint32_t> &points) {
        std::string list;
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::size_t j = i;
            while (j + 1 < points.size() && points[j + 1] == points[j] + 1) ++j;
            list += (list.empty() ? "" : ", ") + std::to_string(points[i]) +
                    (j > i ? "-" + std::to_string(points[j]) : "");
            i = j;
        }
        return list;
    }
    Kind kinds_[2] = {{Fault::Data, "lost or changed blocks or scalars", {}, {}},
                      {Fault::Leftover, "left files behind", {}, {}}};
    std::size_t broken_ = 0;
};

// ---- crash sweeps ---------------------------------------------------------------------

// One sweep: `prepare` brings the store to where the operation starts (answering what
// went wrong, or nothing), `expect` says what it may hold after a crash or a completion.
struct Sweep {
    std::string name;
    Operation operation;
    std::function<std::string(Store &)> prepare;
    std::function<Expectations(bool crashed)> expect;
};

std::string resetStore(Store &store) {
    return store.reset() ? "" : "the fixture could not be written";
}

// Crashes the operation at the points until a run completes; answers the number of runs.
unsigned sweepCrashes(Store &store, const Sweep &sweep, Points points) {
    Findings findings;
    unsigned runs = 0;
    bool completed = false, stopped = false;
    const DWORD start = GetTickCount();
    for (std::uint32_t n = points.first; n < kMostCrashPoints && !completed && !stopped;
         n += points.step) {
        const std::string context = sweep.name + ", crash at call " + std::to_string(n);
        const std::string unready = sweep.prepare(store);
        const int code = unready.empty()
                             ? lu_test::runHelper(helper(), std::string(sweep.operation.name) +
                                                                " " + store.quotedIni() + " " +
                                                                std::to_string(n))
                             : -1;
        if (!unready.empty()) {
            ADD_FAILURE() << context << ": " << unready;
            stopped = true;
        } else if (code != lu_test::kCrashExitCode && code != Completed) {
            ADD_FAILURE() << context << ": the helper ended with exit code " << code << " ("
                          << OperationFailed << ": the operation failed)";
            stopped = true;
        } else {
            completed = code == Completed;
            ++runs;
            findings.add(n, context, checkStore(store, sweep.expect(!completed)));
        }
    }
    EXPECT_TRUE(completed || stopped)
        << sweep.name << ": no run completed in " << kMostCrashPoints << " crash points";
    EXPECT_EQ(findings.count(), 0u) << findings.report(sweep.name + " crash points", runs);
    const std::string taken = points.step == 1 ? "every call"
                                               : "one call in " + std::to_string(points.step);
    std::printf("block crash (%s): %s: %u runs (crash at %s), %u lost data, %u left files, "
                "%.1f s\n",
                lu_test::personalityName(), sweep.name.c_str(), runs, taken.c_str(),
                static_cast<unsigned>(findings.count(Fault::Data)),
                static_cast<unsigned>(findings.count(Fault::Leftover)),
                (GetTickCount() - start) / 1000.0);
    return runs;
}

Block oldBlockOf(const Operation &operation) {
    return operation.key < kFixtureKeys ? Block(fixtureBlock(operation.key)) : Block();
}

// A crash of a single operation on the fixture: its key keeps its old bytes or has the
// new ones; a completed one has the new ones.
Sweep singleOperation(const Operation &operation) {
    return {operation.name, operation, resetStore, [operation](bool crashed) {
                return Expectations::fixture().with(
                    crashed ? oldOrNew(operation.key, oldBlockOf(operation), operation.bytes())
                            : exactly(operation.key, operation.bytes()));
            }};
}

// The platform calls that an operation makes on the fixture, counted in this process.
std::uint32_t callsOf(Store &store, const Operation &operation) {
    if (!store.reset()) return 0;
    LuFault_Arm(kEveryCall, 0, 0);
    perform(store.ini(), operation);
    const std::uint32_t calls = LuFault_Calls();
    LuFault_Disarm();
    return calls;
}

void sweepOperation(const Operation &operation) {
    Store store("bs");
    const std::uint32_t calls = callsOf(store, operation);
    ASSERT_GT(calls, 0u) << operation.name << " makes no platform calls to crash at";
    sweepCrashes(store, singleOperation(operation), pointsFor(calls, mostPoints()));
}

TEST(BlockCrash, RewriteOfAKeyBetweenOthersSurvivesCrashes) { sweepOperation(kRewrite); }

TEST(BlockCrash, WriteOfANewKeySurvivesCrashes) { sweepOperation(kAppend); }

TEST(BlockCrash, ReadThatStoresTheDefaultSurvivesCrashes) { sweepOperation(kStoreDefault); }

// A rewrite crashed past its midpoint leaves recovery to the next block operation; that
// one, a rewrite of another key, is crashed in turn, in its recovery too. The first
// crashes fall between 55 % and 95 % of the rewrite's calls: four natively, two where
// the sweeps are cut short.
TEST(BlockCrash, RewriteAfterACrashedRewriteSurvivesCrashesInItsRecovery) {
    Store store("bs");
    const std::uint32_t calls = callsOf(store, kRewrite);
    const std::uint32_t laterCalls = callsOf(store, kRewriteAfterCrash);
    ASSERT_GT(calls, 4u) << "the rewrite makes no platform calls to crash at";
    const std::uint32_t most = mostPoints();
    const unsigned firstPoints = most == 0 ? 4 : 2;
    for (unsigned k = 1; k <= firstPoints; ++k) {
        const std::uint32_t firstCrash = calls * (55 + 40 * k / firstPoints) / 100;
        const std::string name = "rewrite crashed at call " + std::to_string(firstCrash) + " of " +
                                 std::to_string(calls) + ", then " + kRewriteAfterCrash.name;
        auto prepare = [firstCrash](Store &s) {
            if (!s.reset()) return std::string("the fixture could not be written");
            const int code = lu_test::runHelper(helper(), std::string(kRewrite.name) + " " +
                                                              s.quotedIni() + " " +
                                                              std::to_string(firstCrash));
            return code == lu_test::kCrashExitCode
                       ? std::string()
                       : "the first rewrite ended with exit code " + std::to_string(code) +
                             ", not in a crash";
        };
        auto expect = [](bool crashed) {
            const Operation &later = kRewriteAfterCrash;
            return Expectations::fixture()
                .with(oldOrNew(kRewrite.key, oldBlockOf(kRewrite), kRewrite.bytes()))
                .with(crashed ? oldOrNew(later.key, oldBlockOf(later), later.bytes())
                              : exactly(later.key, later.bytes()));
        };
        // Two helper starts a run.
        sweepCrashes(store, {name, kRewriteAfterCrash, prepare, expect},
                     pointsFor(laterCalls, most / 3));
    }
}

// ---- random kills ---------------------------------------------------------------------

// Rounds of the kill series: LUSYS_KILL_ROUNDS asks for more (a long run, without the
// suite's time bound).
unsigned killRounds(bool &bounded) {
    const char *asked = std::getenv("LUSYS_KILL_ROUNDS");
    bounded = !(asked && *asked);
    if (!bounded) return static_cast<unsigned>(std::strtoul(asked, nullptr, 10));
#ifdef _WIN32
    return 10;
#else
    return 25;
#endif
}

bool waitForFile(const std::string &path, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(2);
    }
    return true;
}

// A writer rewrites the fixture's blocks and scalars in a loop and is killed after a
// random time; every key then reads back a whole block of its own.
TEST(BlockCrash, WriterKilledAtRandomLeavesEveryBlockWhole) {
    constexpr DWORD kLongestDelay = 250, kSuiteBound = 30000;
    bool bounded = true;
    const unsigned rounds = killRounds(bounded);
    Store store("bk");
    const std::string ready = lu_test::scratchPath("bk.ready");
    Expectations expect;
    for (unsigned key = 0; key < kFollowUpKey; ++key)
        expect.keys.push_back(key < kFixtureKeys ? ownWholeBlock(key) : exactly(key, Block()));
    expect.scalarsRewritten = true;

    std::uint32_t state = (GetTickCount() ^ (GetCurrentProcessId() << 16)) | 1;
    Findings findings;
    unsigned done = 0;
    const DWORD start = GetTickCount();
    for (; done < rounds && (!bounded || GetTickCount() - start < kSuiteBound); ++done) {
        ASSERT_TRUE(store.reset());
        DeleteFileA(ready.c_str());
        const std::uint32_t seed = stress::next(state);
        const DWORD delay = stress::next(state) % kLongestDelay;
        const std::string context = "round " + std::to_string(done) + " (churn seed " +
                                    std::to_string(seed) + ", killed " + std::to_string(delay) +
                                    " ms after its first write)";
        HANDLE writer = static_cast<HANDLE>(lu_test::startHelper(
            helper(), "churn " + store.quotedIni() + " " + std::to_string(seed) + " 60000 \"" +
                          ready + "\""));
        ASSERT_NE(writer, nullptr) << "the writer did not start";
        const bool started = waitForFile(ready, 30000);
        if (started) Sleep(delay);
        TerminateProcess(writer, 9);
        WaitForSingleObject(writer, 10000);
        CloseHandle(writer);
        ASSERT_TRUE(started) << context << ": the writer made no write in 30 s";
        findings.add(done, context, checkStore(store, expect));
    }
    DeleteFileA(ready.c_str());
    EXPECT_EQ(findings.count(), 0u) << findings.report("rounds", done);
    std::printf("block crash (%s): %u kills, %u lost data, %u left files, %.1f s\n",
                lu_test::personalityName(), done,
                static_cast<unsigned>(findings.count(Fault::Data)),
                static_cast<unsigned>(findings.count(Fault::Leftover)),
                (GetTickCount() - start) / 1000.0);
}

} // namespace
