// Directory search through callbacks, entry counting and file copy, over a small tree
// that the test makes in its own working directory:
//
//   tree\a.txt   tree\.cfg                     files (a leading dot does not hide a file)
//   tree\sub\inner.txt   tree\empty\   tree\.hid\    directories
//   long\K...K (254 characters)   long\L...L (255 characters)
//
// The platform lists entries in an order of its own, so each recorded sequence keeps
// its states in place and compares its entries' texts sorted.
#include <gtest/gtest.h>

#include "bad_input.h"
#include "lu_test.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace bad = lu_test::bad_input;

namespace {

// One callback call as the tests compare it. Comparing whole vectors of these checks the number of
// calls, their order and their texts in one step.
struct Event {
    int state;
    std::string text;
    bool operator==(const Event &other) const {
        return state == other.state && text == other.text;
    }
};
using Events = std::vector<Event>;

// GoogleTest finds this through the namespace of Event, so it has to stay beside the type. With it
// a failed comparison prints calls such as (4, "") instead of raw bytes.
void PrintTo(const Event &event, std::ostream *out) {
    *out << "(" << event.state << ", \"" << event.text << "\")";
}

// The expected tables write these two states as 2 (first) and 0 (next); the other numbers there
// are 1 for start, 4 for end and 16 for error.
bool isEntry(int state) { return state == LU_FIND_FIRST || state == LU_FIND_NEXT; }

// Entry texts sorted among themselves; every state stays at its position.
Events canonical(Events events) {
    // Example: (1,"p") (2,"b") (0,"a") (4,"") becomes (1,"p") (2,"a") (0,"b") (4,""). Which entry
    // came first is lost on purpose of the comparison; that exactly one call has state 2, and
    // where, is kept.
    std::vector<std::string> texts;
    for (const Event &event : events)
        if (isEntry(event.state)) texts.push_back(event.text);
    std::sort(texts.begin(), texts.end());
    // The second loop visits the same entry slots as the first, since no state has changed, so the
    // iterator is never read past the last text.
    auto next = texts.begin();
    for (Event &event : events)
        if (isEntry(event.state)) event.text = *next++;
    return events;
}

// Expected texts are written with '\' between path parts: here as the library writes them.
Events written(Events events) {
    for (Event &event : events) event.text = lu_test::platformPath(event.text);
    return events;
}

// Used by the stop tests: they cut the listing short, and which entries were seen by then depends
// on the platform's order.
std::vector<int> statesOf(const Events &events) {
    std::vector<int> states;
    for (const Event &event : events) states.push_back(event.state);
    return states;
}

// "long", a separator and 254 characters make 259, and the terminator fills the 260th byte: the
// longest path that still fits.
const std::string kLongK(254, 'K');
// One character more makes 260, so the terminator would need byte 261 and the path no longer fits.
const std::string kLongL(255, 'L');

// The result is ignored: on a second run in the same working directory the directory already
// exists, CreateDirectoryA fails, and the tests can still use what is there.
void makeDirectory(const std::string &path) { CreateDirectoryA(path.c_str(), nullptr); }

// What a callback saw, and how it answers: 1 except at call number stopAt.
struct Recorder {
    // The callbacks append here before they ask for the answer, so during a call the size is that
    // call's number, counted from 1.
    Events events;
    // One element per call, in step with events: the directory field as the callback saw it.
    std::vector<std::string> directories;
    // 0 means never stop, because at least one event has been recorded whenever answer() runs.
    unsigned stopAt = 0;
    int32_t stopAnswer = 0;
    DWORD errorLeftOnStop = 0; // last-error code the callback leaves when it stops
    // Counts the entries whose find data is missing or does not agree with the reported path; the
    // test expects 0 after the search.
    int findDataMismatches = 0;

    // Must be called after the event has been appended, or every stop would come one call late.
    int32_t answer() {
        if (events.size() != stopAt) return 1;
        // Set last, directly before the return, so that nothing in the callback can overwrite the
        // code. A value of 0 leaves the last error alone.
        if (errorLeftOnStop) SetLastError(errorLeftOnStop);
        return stopAnswer;
    }
    // The recorder travels through the search as the user word and of() turns it back. It is a
    // pointer, not a copy, so the recorder must stay alive and in place until the search returns.
    LuUserWord word() { return reinterpret_cast<LuUserWord>(this); }
    static Recorder &of(LuUserWord word) { return *reinterpret_cast<Recorder *>(word); }
};

// Keeps the path for the start call and for entries; in the end and error calls an empty text is
// recorded, whatever the path field holds then.
int16_t LU_API recordLuFind(LuFileFindContext *context, LuUserWord word) {
    Recorder &recorder = Recorder::of(word);
    const bool entry = isEntry(context->state);
    const bool withPath = entry || context->state == LU_FIND_START;
    recorder.events.push_back({context->state, withPath ? context->path : ""});
    recorder.directories.push_back(context->directory);
    if (entry) {
        const auto *found = static_cast<const WIN32_FIND_DATAA *>(context->findData);
        // The path of an entry must be exactly the directory, one separator and the name from the
        // platform's find data. A null pointer counts as a mismatch too and is tested first,
        // before it would be used.
        if (!found ||
            std::string(context->directory) + lu_test::kPathSeparator + found->cFileName != context->path)
            ++recorder.findDataMismatches;
    }
    // This callback type returns 16 bits, so the stop answers used with it must fit int16_t.
    return static_cast<int16_t>(recorder.answer());
}

int32_t LU_API recordIoFind(ioFileFindContext *context, LuUserWord word) {
    Recorder &recorder = Recorder::of(word);
    // An entry's attributes hold its directory bit alone: "/" marks a directory.
    std::string text = context->name;
    // An entry with attributes of 0 is recorded by its bare name. "?" marks any other bit pattern;
    // no expected text contains it, so such an entry fails the comparison.
    if (isEntry(context->state) && context->attributes != 0)
        text += context->attributes == LU_FILE_ATTRIBUTE_DIRECTORY ? "/" : "?";
    recorder.events.push_back({context->state, text});
    recorder.directories.push_back(context->directory);
    return recorder.answer();
}

// Prepares a valid search record. The strcpy calls have no bound, so directory and pattern must
// fit their fields; the tests of oversized or unterminated fields use findContext instead.
LuFileFindContext luContext(const std::string &directory, const std::string &pattern,
                            int32_t directoriesOnly = 0, int32_t filesOnly = 0,
                            uint16_t quiet = 0) {
    LuFileFindContext context;
    // The filler goes in before the real fields. It lets a test see that the reserved field is
    // untouched, and it keeps the search from profiting from zeroed memory.
    std::memset(&context, 0x5A, sizeof context);
    context.size = LU_FILE_FIND_CONTEXT_SIZE;
    context.directoriesOnly = directoriesOnly;
    context.filesOnly = filesOnly;
    context.quiet = quiet;
    // The field has two uses: on input it holds the directory to search, and during the calls it
    // holds the search path or the path of the entry.
    std::strcpy(context.path, directory.c_str());
    std::strcpy(context.pattern, pattern.c_str());
    return context;
}

// The counterpart for ioFileFind. It takes one search path, directory and pattern together, and
// two attribute masks in place of the flags.
ioFileFindContext ioContext(const std::string &searchPath, uint32_t include = 0,
                            uint32_t exclude = 0) {
    ioFileFindContext context;
    std::memset(&context, 0x5A, sizeof context);
    context.size = LU_IO_FILE_FIND_CONTEXT_SIZE;
    // Input and output share this field as well: the include mask goes in, and during an entry's
    // call it holds that entry's attributes.
    context.attributes = include;
    context.excludeAttributes = exclude;
    std::strcpy(context.name, searchPath.c_str());
    return context;
}

// The tree is made once and shared by all tests of this fixture, which only read it. Several tests
// count on its exact content: seven entries in tree, "." and ".." included. One more file there
// changes the numbers in the counting, listing and fault tests.
class DirectorySearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        makeDirectory("tree");
        makeDirectory("tree\\sub");
        makeDirectory("tree\\empty");
        makeDirectory("tree\\.hid");
        lu_test::writeFile("tree\\a.txt", "alpha");
        lu_test::writeFile("tree\\.cfg", "config");
        lu_test::writeFile("tree\\sub\\inner.txt", "inner");
        // The long names need a directory of their own: LuFileFind ends with result 0 when it
        // meets the 255-character one, so in tree that file would spoil the other cases.
        makeDirectory("long");
        lu_test::writeFile("long\\" + kLongK, "k");
        lu_test::writeFile("long\\" + kLongL, "l");
        // Let the allocator set itself up before the first count of what is held.
        freeBufferPtr(allocBufferPtr(320));
    }
};

// ---------------------------------------------------------------------------------
// LuFileFind

struct LuFindCase {
    const char *what;
    const char *directory;
    // An empty pattern asks for the default "*.*", which the search also writes back into the
    // record.
    const char *pattern;
    int32_t directoriesOnly, filesOnly;
    // Quiet drops the start and end calls and reports the first entry as 0 instead of 2.
    uint16_t quiet;
    int16_t result;
    // Written with '\' between the path parts and in any order of entries; written() and
    // canonical() bring both sides into the same form.
    Events expected;
};

TEST_F(DirectorySearch, LuFileFindReportsInStateOrder) {
    // The directories ".", ".." and ".hid" are left out of these lists, while the file ".cfg" is
    // in them. In tree\empty the listing therefore begins and ends without an entry and still
    // gives 1. If nothing can be listed at all, the result is 0 and no call is made, not even the
    // start.
    const LuFindCase cases[] = {
        {"both flags zero", "tree", "", 0, 0, 0, 1,
         {{1, "tree\\*.*"}, {2, "tree\\.cfg"}, {0, "tree\\a.txt"}, {0, "tree\\empty"},
          {0, "tree\\sub"}, {4, ""}}},
        {"directories only", "tree", "", 1, 0, 0, 1,
         {{1, "tree\\*.*"}, {2, "tree\\empty"}, {0, "tree\\sub"}, {4, ""}}},
        {"files only", "tree", "", 0, 1, 0, 1,
         {{1, "tree\\*.*"}, {2, "tree\\.cfg"}, {0, "tree\\a.txt"}, {4, ""}}},
        {"directories only wins over files only", "tree", "", 1, 1, 0, 1,
         {{1, "tree\\*.*"}, {2, "tree\\empty"}, {0, "tree\\sub"}, {4, ""}}},
        {"quiet", "tree", "", 0, 0, 1, 1,
         {{0, "tree\\.cfg"}, {0, "tree\\a.txt"}, {0, "tree\\empty"}, {0, "tree\\sub"}}},
        {"quiet, files only", "tree", "", 0, 1, 1, 1, {{0, "tree\\.cfg"}, {0, "tree\\a.txt"}}},
        {"pattern", "tree", "*.txt", 0, 0, 0, 1,
         {{1, "tree\\*.txt"}, {2, "tree\\a.txt"}, {4, ""}}},
        {"subdirectory", "tree\\sub", "", 0, 0, 0, 1,
         {{1, "tree\\sub\\*.*"}, {2, "tree\\sub\\inner.txt"}, {4, ""}}},
        {"only the dot entries", "tree\\empty", "", 0, 0, 0, 1,
         {{1, "tree\\empty\\*.*"}, {4, ""}}},
        {"pattern matching nothing", "tree", "zz*", 0, 0, 0, 0, {}},
        {"missing directory", "missing", "", 0, 0, 0, 0, {}},
    };
    for (const LuFindCase &c : cases) {
        SCOPED_TRACE(c.what);
        const lu_test::Live before = lu_test::live();
        const std::string directory = lu_test::platformPath(c.directory);
        // Built anew for every case, because the search writes its directory and pattern into the
        // record.
        LuFileFindContext context =
            luContext(directory, c.pattern, c.directoriesOnly, c.filesOnly, c.quiet);
        Recorder recorder;
        EXPECT_EQ(LuFileFind(&context, recorder.word(), recordLuFind), c.result);
        EXPECT_EQ(canonical(recorder.events), canonical(written(c.expected)));
        EXPECT_EQ(recorder.findDataMismatches, 0);
        // Each call must see the directory without a pattern or a trailing separator, exactly as
        // it was given.
        for (const std::string &seen : recorder.directories) EXPECT_EQ(seen, directory);
        EXPECT_STREQ(context.directory, directory.c_str());
        EXPECT_STREQ(context.pattern, c.pattern[0] ? c.pattern : "*.*");
        // Still the 0x5A filler from luContext, so the search has not written to the reserved
        // field.
        EXPECT_EQ(context.reserved, 0x5A5A5A5Au);
        // What is held must be the same as before the search, so each case, also one that lists
        // nothing, has to give back its find handle and memory.
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// One way of stopping, used for both searches: the callback gives answer at call stopAt and 1 at
// every other call.
struct StopCase {
    unsigned stopAt;
    int32_t answer;
    // Read by the LuFileFind test only; the ioFileFind cases leave it at 0.
    uint16_t quiet;
    DWORD errorLeft;
    int32_t result;
    // All the states seen, the call that stopped the search and any final notification included.
    std::vector<int> states;
};

// Any answer but 1 stops the search; the outcome never follows a last-error code the
// callback left behind.
TEST_F(DirectorySearch, LuFileFindStoppedByCallback) {
    // A stop at the start call gives 0 and no further call. A stop at an entry gives 1 and still
    // brings the end call: with stopAt 3 the states are 1, 2, 0, then 4. In quiet mode call 1 is
    // already an entry, so stopping there gives 1, and no end call follows.
    const StopCase cases[] = {
        {1, 0, 0, 0, 0, {1}},
        {1, 7, 0, 0, 0, {1}},
        {2, 0, 0, 0, 1, {1, 2, 4}},
        {2, 7, 0, 0, 1, {1, 2, 4}},
        {2, 0, 0, ERROR_ACCESS_DENIED, 1, {1, 2, 4}},
        {3, -1, 0, 0, 1, {1, 2, 0, 4}},
        {1, 0, 1, 0, 1, {0}},
        {2, 7, 1, ERROR_ACCESS_DENIED, 1, {0, 0}},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE("stop at call " + std::to_string(c.stopAt) + " with " +
                     std::to_string(c.answer) + (c.quiet ? ", quiet" : ""));
        const lu_test::Live before = lu_test::live();
        LuFileFindContext context = luContext("tree", "", 0, 0, c.quiet);
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        recorder.stopAnswer = c.answer;
        // A search that asked GetLastError after the stop would take this code for a listing that
        // failed and answer 0.
        recorder.errorLeftOnStop = c.errorLeft;
        EXPECT_EQ(LuFileFind(&context, recorder.word(), recordLuFind), c.result);
        // Only the states are compared, since the entries seen before the stop depend on the
        // platform's order.
        EXPECT_EQ(statesOf(recorder.events), c.states);
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// The search path and every entry's path are built in the 260-byte path
// field: whatever needs more is refused, and nothing beyond the field is written.
TEST_F(DirectorySearch, LuFileFindKeepsPathsWithin260Bytes) {
    {
        SCOPED_TRACE("searchPath of 259 characters");
        // The name serves as the pattern. It has no wildcard, so it matches one file, and the
        // search path and that entry's path are the same text.
        LuFileFindContext context = luContext("long", kLongK);
        Recorder recorder;
        EXPECT_EQ(LuFileFind(&context, recorder.word(), recordLuFind), 1);
        const std::string path = "long" + (lu_test::kPathSeparator + kLongK);
        EXPECT_EQ(recorder.events, (Events{{1, path}, {2, path}, {4, ""}}));
    }
    {
        SCOPED_TRACE("searchPath of 260 characters");
        LuFileFindContext context = luContext("long", kLongL);
        // A copy from before the call, to show that the refusal comes before anything is written
        // to the record, the directory field included.
        const LuFileFindContext copy = context;
        Recorder recorder;
        // The refusal comes before the start call, so the callback hears nothing of it.
        EXPECT_EQ(LuFileFind(&context, recorder.word(), recordLuFind), 0);
        EXPECT_TRUE(recorder.events.empty());
        EXPECT_EQ(std::memcmp(&context, &copy, sizeof context), 0);
    }
    {
        SCOPED_TRACE("an entry whose path would take 260 characters");
        const lu_test::Live before = lu_test::live();
        // "*" matches both long names. The path of the second needs 261 bytes with its terminator
        // and cannot be built, which ends the search with 0.
        LuFileFindContext context = luContext("long", "*");
        Recorder recorder;
        EXPECT_EQ(LuFileFind(&context, recorder.word(), recordLuFind), 0);
        // Start, perhaps the shorter entry, then no further call.
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.front(), (Event{1, lu_test::platformPath("long\\*")}));
        // The search breaks off without an end or an error call, so a caller learns of it from the
        // result alone.
        for (const Event &event : recorder.events) {
            EXPECT_NE(event.state, LU_FIND_END);
            EXPECT_NE(event.state, LU_FIND_ERROR);
            // The platform may list the 254-character name before or after the other one; if it
            // comes first it is reported, so it is allowed here but not required.
            if (isEntry(event.state)) {
                EXPECT_EQ(event.text, "long\\" + kLongK);
            }
        }
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// ---------------------------------------------------------------------------------
// ioFileFind

struct IoFindCase {
    const char *what;
    const char *searchPath;
    // Only bit 0x10, the directory attribute, has an effect. Include keeps directories alone,
    // exclude drops them, and 0 in both lets everything through.
    uint32_t include, exclude;
    int32_t result;
    // The part of the search path up to and including its last '\': "tree\" for "tree\*.txt", and
    // empty for "zz*".
    const char *directory;
    Events expected;
};

TEST_F(DirectorySearch, IoFileFindReportsInStateOrder) {
    // Unlike LuFileFind, this search reports ".", ".." and ".hid". The entries bear names without
    // a path, and the '/' is added by recordIoFind.
    const Events everything = {{1, "tree\\*.*"}, {2, "./"},    {0, "../"},    {0, ".cfg"},
                               {0, ".hid/"},     {0, "a.txt"}, {0, "empty/"}, {0, "sub/"},
                               {4, ""}};
    // With both masks set no entry passes, yet the listing ran to its end: start, end, result 1. A
    // pattern that matches nothing is different: start, then the error state 16, result 0.
    const IoFindCase cases[] = {
        {"both masks zero", "tree\\*.*", 0, 0, 1, "tree\\", everything},
        {"bits other than 0x10 ignored", "tree\\*.*", ~0x10u, ~0x10u, 1, "tree\\", everything},
        {"directories only", "tree\\*.*", 0x10, 0, 1, "tree\\",
         {{1, "tree\\*.*"}, {2, "./"}, {0, "../"}, {0, ".hid/"}, {0, "empty/"}, {0, "sub/"},
          {4, ""}}},
        {"no directories", "tree\\*.*", 0, 0x10, 1, "tree\\",
         {{1, "tree\\*.*"}, {2, ".cfg"}, {0, "a.txt"}, {4, ""}}},
        {"include and exclude", "tree\\*.*", 0x10, 0x10, 1, "tree\\",
         {{1, "tree\\*.*"}, {4, ""}}},
        {"pattern", "tree\\*.txt", 0, 0, 1, "tree\\", {{1, "tree\\*.txt"}, {2, "a.txt"}, {4, ""}}},
        {"matches nothing", "tree\\zz*", 0, 0, 0, "tree\\", {{1, "tree\\zz*"}, {16, ""}}},
        {"no directory part", "zz*", 0, 0, 0, "", {{1, "zz*"}, {16, ""}}},
    };
    for (const IoFindCase &c : cases) {
        SCOPED_TRACE(c.what);
        const lu_test::Live before = lu_test::live();
        ioFileFindContext context = ioContext(c.searchPath, c.include, c.exclude);
        Recorder recorder;
        EXPECT_EQ(ioFileFind(&context, recorder.word(), recordIoFind), c.result);
        // The expected texts are compared as they stand: the start call must give the search path
        // back exactly as the caller wrote it.
        EXPECT_EQ(canonical(recorder.events), canonical(c.expected));
        for (const std::string &directory : recorder.directories)
            EXPECT_EQ(directory, c.directory);
        // The 0x5A filler from ioContext again, in a 16-bit and a 32-bit reserved field.
        EXPECT_EQ(context.reserved1, 0x5A5A);
        EXPECT_EQ(context.reserved2, 0x5A5A5A5Au);
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// A stop at the start ends the call at once; any later stop ends with the error state
// and result 0 (the listing did not run out), whatever last-error code is left.
TEST_F(DirectorySearch, IoFileFindStoppedByCallback) {
    // The answer 0x10001 has 1 in its lower 16 bits, so it stops the search only if the full 32
    // bits are compared. ERROR_NO_MORE_FILES is the code of a listing that ran out; left by the
    // callback, it must not turn a stop into state 4 and result 1.
    const StopCase cases[] = {
        {1, 0, 0, 0, 0, {1}},
        {1, 7, 0, 0, 0, {1}},
        {2, 0, 0, 0, 0, {1, 2, 16}},
        {2, 7, 0, 0, 0, {1, 2, 16}},
        {2, 0x10001, 0, 0, 0, {1, 2, 16}},
        {2, 0, 0, ERROR_NO_MORE_FILES, 0, {1, 2, 16}},
        {3, 0, 0, ERROR_NO_MORE_FILES, 0, {1, 2, 0, 16}},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE("stop at call " + std::to_string(c.stopAt) + " with " +
                     std::to_string(c.answer));
        const lu_test::Live before = lu_test::live();
        ioFileFindContext context = ioContext("tree\\*.*");
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        recorder.stopAnswer = c.answer;
        recorder.errorLeftOnStop = c.errorLeft;
        EXPECT_EQ(ioFileFind(&context, recorder.word(), recordIoFind), c.result);
        EXPECT_EQ(statesOf(recorder.events), c.states);
        // More than one event means that the stop came after the start call, so the last event is
        // the error notification, whose name must be empty.
        if (recorder.events.size() > 1) {
            EXPECT_EQ(recorder.events.back().text, "");
        }
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// ---------------------------------------------------------------------------------
// Failures of the listing and of the find record's allocation

TEST_F(DirectorySearch, ListingThatCannotBeginOrBreaksOff) {
    const lu_test::Live before = lu_test::live();
    {
        SCOPED_TRACE("FindFirstFileA fails");
        // The braces around each part limit the fault to one search, so the next one begins with
        // its own first call failing.
        lu_test::ScopedFault fault("FindFirstFileA", 1);
        LuFileFindContext lu = luContext("tree", "");
        Recorder luRecorder;
        // Nothing is reported here, not even a start: LuFileFind makes its first call only once
        // the listing has begun.
        EXPECT_EQ(LuFileFind(&lu, luRecorder.word(), recordLuFind), 0);
        EXPECT_TRUE(luRecorder.events.empty());
    }
    {
        lu_test::ScopedFault fault("FindFirstFileA", 1);
        ioFileFindContext io = ioContext("tree\\*.*");
        Recorder ioRecorder;
        EXPECT_EQ(ioFileFind(&io, ioRecorder.word(), recordIoFind), 0);
        // ioFileFind makes the start call before it begins the listing, so the failure appears as
        // start followed by the error state.
        EXPECT_EQ(ioRecorder.events, (Events{{1, "tree\\*.*"}, {16, ""}}));
    }
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();

    // Every FindNextFileA that fails for a reason other than running out ends the
    // search with the error state (also when quiet) and result 0.
    for (uint16_t quiet : {0, 1}) {
        SCOPED_TRACE(quiet ? "LuFileFind, quiet" : "LuFileFind");
        int16_t result = -1;
        Recorder recorder;
        // Each run fails a later FindNextFileA than the run before; the final run has nothing
        // injected and must end normally. The return value is the number of runs with a failure.
        const uint32_t failures = lu_test::sweepFaults(
            "FindNextFileA",
            [&] {
                // The record is built and the recorder emptied inside the action, because it runs
                // many times and the earlier run has changed both.
                LuFileFindContext context = luContext("tree", "", 0, 0, quiet);
                recorder = Recorder();
                result = LuFileFind(&context, recorder.word(), recordLuFind);
            },
            [&](uint32_t, bool injected) {
                ASSERT_FALSE(recorder.events.empty());
                EXPECT_EQ(result, injected ? 0 : 1);
                // A quiet search that succeeds makes no end call, so its last event is simply the
                // last entry.
                EXPECT_EQ(recorder.events.back().state,
                          injected ? LU_FIND_ERROR : (quiet ? LU_FIND_NEXT : LU_FIND_END));
                EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
            });
        EXPECT_EQ(failures, 7u); // seven entries: six moves and the one that runs out
    }
    {
        SCOPED_TRACE("ioFileFind");
        int32_t result = -1;
        Recorder recorder;
        const uint32_t failures = lu_test::sweepFaults(
            "FindNextFileA",
            [&] {
                ioFileFindContext context = ioContext("tree\\*.*");
                recorder = Recorder();
                result = ioFileFind(&context, recorder.word(), recordIoFind);
            },
            [&](uint32_t nth, bool injected) {
                // With the third move failing, the events are the start, the entry from
                // FindFirstFileA, two more from the moves that worked, and the error: 5, which is
                // nth + 2. An undisturbed run has 1 + 7 + 1 = 9.
                EXPECT_EQ(result, injected ? 0 : 1);
                // start, nth entries, then the final notification
                EXPECT_EQ(recorder.events.size(), injected ? nth + 2 : 9u);
                ASSERT_FALSE(recorder.events.empty());
                EXPECT_EQ(recorder.events.back(), (Event{injected ? 16 : 4, ""}));
                EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
            });
        EXPECT_EQ(failures, 7u);
    }
}

// On Win32s a small buffer may come from a pool that already exists, so that no
// platform allocation is made and none can be failed; elsewhere every search makes one.
TEST_F(DirectorySearch, FindRecordCannotBeAllocated) {
    const lu_test::Live before = lu_test::live();
    uint32_t injectedRuns = 0;
    // The same sweep for three functions: 0 is LuFileFind, 1 is ioFileFind and 2 is
    // LuFileDirCount.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which == 0 ? "LuFileFind" : which == 1 ? "ioFileFind" : "LuFileDirCount");
        Recorder recorder;
        int32_t result = -1;
        // The 99 shows that LuFileDirCount itself writes the 0 expected after a failed allocation.
        uint32_t count = 99;
        // Both names are given because the allocation may go through either function, depending on
        // the platform.
        injectedRuns += lu_test::sweepFaults(
            "HeapAlloc,GlobalAlloc",
            [&] {
                recorder = Recorder();
                if (which == 0) {
                    LuFileFindContext context = luContext("tree", "");
                    result = LuFileFind(&context, recorder.word(), recordLuFind);
                } else if (which == 1) {
                    ioFileFindContext context = ioContext("tree\\*.*");
                    result = ioFileFind(&context, recorder.word(), recordIoFind);
                } else {
                    result = LuFileDirCount("tree", 0, &count);
                }
            },
            [&](uint32_t, bool injected) {
                if (injected) {
                    EXPECT_EQ(result, 0);
                    // The record is allocated before the first call, so even ioFileFind, which
                    // reports a failed listing, stays silent here.
                    EXPECT_TRUE(recorder.events.empty());
                    if (which == 2) {
                        EXPECT_EQ(count, 0u);
                    }
                } else {
                    EXPECT_EQ(result, which == 2 ? LU_FOUND : 1);
                }
                EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
            });
    }
    // One allocation for each of the three functions makes three runs with a failure.
    if (!lu_test::isWin32s()) {
        EXPECT_EQ(injectedRuns, 3u);
    }
}

// ---------------------------------------------------------------------------------
// LuFileDirCount

TEST_F(DirectorySearch, DirCountCountsEveryEntry) {
    // These two strings lie on either side of the length limit. They are declared before the table
    // because its rows keep only their c_str() pointers.
    const std::string path255(255, 'x');
    const std::string path256(256, 'x');
    // "." and ".." are counted, so the empty directory gives 2 and tree\sub, with one file, gives
    // 3.
    struct Case {
        const char *directory;
        int32_t result;
        uint32_t count;
    } const cases[] = {
        {"tree", LU_FOUND, 7}, // ".", "..", two files, three directories
        {"tree\\empty", LU_FOUND, 2},
        {"tree\\sub", LU_FOUND, 3},
        {"missing", 0, 0},
        {path255.c_str(), 0, 0},          // fits, but cannot be listed
        {path256.c_str(), LU_FAILED, 0},  // too long
    };
    const lu_test::Live before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.directory).substr(0, 20));
        // Set to 99 for each case, so that an expected 0 proves the count was written even when
        // the call failed.
        uint32_t count = 99;
        EXPECT_EQ(LuFileDirCount(c.directory, 0, &count), c.result);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

TEST_F(DirectorySearch, DirCountOfABrokenListing) {
    const lu_test::Live before = lu_test::live();
    {
        // A listing that cannot begin gives 0 and count 0, the same as a missing directory; one
        // that breaks off later gives LU_NOT_FOUND with a partial count.
        lu_test::ScopedFault fault("FindFirstFileA", 1);
        uint32_t count = 99;
        EXPECT_EQ(LuFileDirCount("tree", 0, &count), 0);
        EXPECT_EQ(count, 0u);
    }
    // A listing that breaks off after n entries: result 6 with the n entries seen.
    uint32_t count = 0;
    int32_t result = -1;
    lu_test::sweepFaults(
        "FindNextFileA", [&] { result = LuFileDirCount("tree", 0, &count); },
        [&](uint32_t nth, bool injected) {
            // The first entry comes from FindFirstFileA and each move adds one. If the third move
            // fails, the first entry and two moves have been counted: 3, the number of the failing
            // call.
            EXPECT_EQ(result, injected ? LU_NOT_FOUND : LU_FOUND);
            EXPECT_EQ(count, injected ? nth : 7u);
        });
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// ---------------------------------------------------------------------------------
// LuFileCopy and ioFileCopy

// The destination ends exactly equal to the source, whether it was missing, shorter
// or longer before.
TEST(FileCopy, DestinationEqualsSource) {
    // The sizes surround the block of 4096 bytes: none, one byte, one below, exact, one above, two
    // and a half blocks, and 70000, which is more than 16 bits can count.
    const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 10240, 70000};
    enum Before { Missing, Shorter, Longer };
    const lu_test::Live before = lu_test::live();
    for (std::size_t size : sizes) {
        for (Before state : {Missing, Shorter, Longer}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", destination " +
                         (state == Missing ? "missing" : state == Shorter ? "shorter" : "longer"));
            const std::string source = lu_test::bytePattern(size, 1);
            ASSERT_TRUE(lu_test::writeFile("copy_src.bin", source));
            // The file left by the previous round is removed first; otherwise "missing" would find
            // a destination.
            DeleteFileA("copy_dst.bin");
            if (state == Shorter) lu_test::writeFile("copy_dst.bin", "abc");
            // Longer than the source by 5000 bytes and made from another pattern, so an old tail
            // that is not cut off shows in the comparison.
            if (state == Longer) lu_test::writeFile("copy_dst.bin", lu_test::bytePattern(size + 5000, 2));
            LuOfStruct record{};
            EXPECT_EQ(LuFileCopy(&record, "copy_src.bin", "copy_dst.bin"), 1);
            // Compared inside EXPECT_TRUE, so a failure does not print both files, which can be
            // 70000 bytes each.
            EXPECT_TRUE(lu_test::readFile("copy_dst.bin") == source);
            EXPECT_EQ(lu_test::readFile("copy_src.bin").size(), size);
        }
    }
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// ioFileCopy takes no record and LuFileCopy accepts a null one; both must still cut a longer
// destination or create a missing one.
TEST(FileCopy, IoFileCopyAndNoRecord) {
    const std::string source = lu_test::bytePattern(5000, 3);
    ASSERT_TRUE(lu_test::writeFile("copy_src.bin", source));
    lu_test::writeFile("copy_dst.bin", lu_test::bytePattern(9000, 4));
    EXPECT_EQ(ioFileCopy("copy_src.bin", "copy_dst.bin"), 1);
    EXPECT_TRUE(lu_test::readFile("copy_dst.bin") == source);
    DeleteFileA("copy_dst2.bin");
    EXPECT_EQ(LuFileCopy(nullptr, "copy_src.bin", "copy_dst2.bin"), 1);
    EXPECT_TRUE(lu_test::readFile("copy_dst2.bin") == source);
}

// Two and a half blocks' worth: two full blocks and one half block are read and
// written, each in one platform call.
TEST(FileCopy, MovesBlocksOf4096Bytes) {
    // 10240 bytes are 4096 + 4096 + 2048.
    ASSERT_TRUE(lu_test::writeFile("copy_src.bin", lu_test::bytePattern(10240, 5)));
    DeleteFileA("copy_dst.bin");
    // Armed with 0 as the number of the call to fail, the hook only counts. Exactly three reads
    // also means that no fourth one is made to discover the end of the file.
    LuFault_Arm("_lread", 0, 0);
    EXPECT_EQ(ioFileCopy("copy_src.bin", "copy_dst.bin"), 1);
    EXPECT_EQ(LuFault_Calls(), 3u);
    // Arming again starts a new count, so the reads of the first copy are not added to the writes
    // of the second.
    LuFault_Arm("_lwrite", 0, 0);
    EXPECT_EQ(ioFileCopy("copy_src.bin", "copy_dst.bin"), 1);
    EXPECT_EQ(LuFault_Calls(), 3u);
    // The hook is global, so it is switched off before another test runs.
    LuFault_Disarm();
}

TEST(FileCopy, MissingSource) {
    const lu_test::Live before = lu_test::live();
    DeleteFileA("copy_missing.bin");
    DeleteFileA("copy_dst3.bin");
    LuOfStruct record{};
    EXPECT_EQ(LuFileCopy(&record, "copy_missing.bin", "copy_dst3.bin"), 0);
    // The source has to be opened before the destination is created, or a failed copy would leave
    // an empty file behind.
    EXPECT_FALSE(lu_test::fileExists("copy_dst3.bin"));
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// Every failing platform call gives result 0 and leaves no file or block behind; a
// copy that no failure reached is exact. An open that fails is retried by the
// waiting modes, so open failures are made to last.
TEST(FileCopy, FailuresLeaveNothingOpen) {
    struct Case {
        // Names separated by a comma are counted together as one kind of call.
        const char *calls;
        bool persist;
    } const cases[] = {
        {"OpenFile", true},     {"CreateNewFile", true}, {"_lread", false},
        {"_lwrite", false},     {"_llseek", false},    {"SetEndOfFile", false},
        {"HeapAlloc,GlobalAlloc", false},
    };
    // Two and a half blocks need several reads and writes, so failures also strike in the middle
    // of a copy, not just at its first block.
    const std::string source = lu_test::bytePattern(10240, 6);
    ASSERT_TRUE(lu_test::writeFile("copy_src.bin", source));
    const lu_test::Live before = lu_test::live();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calls);
        uint32_t injectedRuns = 0;
        // The loop normally ends at the break, in the first run whose copy finishes before call
        // nth is reached. The limit of 100 only keeps a copy that never gets that far from looping
        // for ever.
        for (uint32_t nth = 1; nth < 100; ++nth) {
            SCOPED_TRACE("failing call " + std::to_string(nth));
            DeleteFileA("copy_dst.bin");
            // Declared outside the block so that the checks below run after the fault is gone;
            // their own file access must not fail or be counted.
            int32_t result;
            bool injected;
            {
                lu_test::ScopedFault fault(c.calls, nth, c.persist);
                result = ioFileCopy("copy_src.bin", "copy_dst.bin");
                // Read inside the block, while the fault that it reports on still exists.
                injected = LuFault_Injected() != 0;
            }
            EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
            if (!injected) {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(lu_test::readFile("copy_dst.bin") == source);
                break;
            }
            ++injectedRuns;
            EXPECT_EQ(result, 0);
        }
        // Each kind of call must have failed at least once, or the case has tested nothing. Only
        // the allocation row, the one whose name begins with 'H', may go without on Win32s, where
        // the memory can come from an existing pool.
        if (!(lu_test::isWin32s() && c.calls[0] == 'H')) {
            EXPECT_GT(injectedRuns, 0u);
        }
    }
}

// ---------------------------------------------------------------------------------
// Bad input: records of the wrong size, fields without a terminator, paths past their
// field, null arguments

int callbackCalls = 0;
// The answer 1 means go on, so a search that wrongly starts keeps calling and the counter shows
// it.
int16_t LU_API countingFind(LuFileFindContext *, LuUserWord) { return ++callbackCalls, 1; }
int32_t LU_API countingIoFind(ioFileFindContext *, LuUserWord) { return ++callbackCalls, 1; }

// Zeroes the record instead of filling it and limits each copy to its field. A text of 259
// characters still gets its terminator in byte 260; a longer one would be cut off without one.
LuFileFindContext findContext(const std::string &directory, const std::string &pattern) {
    LuFileFindContext context = bad::zeroed<LuFileFindContext>();
    context.size = LU_FILE_FIND_CONTEXT_SIZE;
    std::memcpy(context.path, directory.c_str(), std::min(directory.size() + 1, sizeof context.path));
    std::memcpy(context.pattern, pattern.c_str(), std::min(pattern.size() + 1, sizeof context.pattern));
    return context;
}

// A search that refuses its record calls back never and leaves the record as it was.
template <typename Context, typename Search>
bad::Row refusedSearch(const char *entryPoint, std::string what, const Context &given,
                                      Search search) {
    // The search gets a copy that ends at the guard, while given is captured by value and stays as
    // the reference for the comparison afterwards.
    Context *context = bad::guardedRecord(given);
    return {entryPoint, std::move(what), [=] {
                // The counter is shared by all rows, so each action resets it before its search.
                callbackCalls = 0;
                return search(context);
            }, bad::is(0), [=] {
                EXPECT_EQ(callbackCalls, 0);
                EXPECT_TRUE(bad::sameBytes(*context, given));
            }};
}

// The rows both searches share: no record, no callback, a record of the wrong size.
template <typename Context, typename Answer, typename Callback>
std::vector<bad::Row> recordRows(const char *entryPoint, Answer(LU_API *find)(Context *, LuUserWord, Callback),
                                 Callback counting, const Context &good, std::initializer_list<uint32_t> wrongSizes) {
    // The null record has its own row: there is no record to compare afterwards, so refusedSearch
    // does not fit.
    std::vector<bad::Row> rows = {
        {entryPoint, "null record", [=] { return find(nullptr, 0, counting); }, bad::is(0)},
        refusedSearch(entryPoint, "null callback", good, [=](Context *context) { return find(context, 0, nullptr); }),
    };
    // Each row changes the size field alone; everything else is valid, so nothing but the size can
    // cause the refusal.
    for (uint32_t size : wrongSizes) {
        Context wrong = good;
        wrong.size = size;
        rows.push_back(refusedSearch(entryPoint, "record size " + bad::hex(size), wrong,
                                     [=](Context *context) { return find(context, 0, counting); }));
    }
    return rows;
}

TEST(BadInput, LuFileFind) {
    bad::makeDecoyFiles();
    const std::string directory = bad::workDirectory();
    const char *find = ENTRY_POINT(LuFileFind);
    const auto counted = [](LuFileFindContext *context) { return LuFileFind(context, 0, countingFind); };
    const LuFileFindContext good = findContext(directory, "*.txt");
    // 803 and 805 miss the right size by one byte on either side, and 540 is the size that belongs
    // to the other search's record.
    std::vector<bad::Row> rows =
        recordRows(find, LuFileFind, countingFind, good, {0u, 803u, 805u, 540u, 0xFFFFFFFFu, 0x7FFFFFFFu});
    LuFileFindContext unterminated = good;
    std::memset(unterminated.path, bad::kFill, sizeof unterminated.path);
    rows.push_back(refusedSearch(find, "path without a terminator", unterminated, counted));
    // Starts again from the valid record, so that only the pattern lacks its terminator in the
    // next row.
    unterminated = good;
    std::memset(unterminated.pattern, bad::kFill, sizeof unterminated.pattern);
    rows.push_back(refusedSearch(find, "pattern without a terminator", unterminated, counted));
    // From here on each field is valid by itself and only the joined path is too long: 259
    // characters, a separator and "*.*" make 263, and 259 is the most that fits.
    rows.push_back(refusedSearch(find, "path of 259 bytes", findContext(bad::filler(259), "*.*"), counted));
    rows.push_back(refusedSearch(find, "pattern of 259 bytes", findContext(directory, bad::filler(259)), counted));
    // 256 + 1 + 3 = 260 characters, one too many. The default pattern has to be counted although
    // the caller left the field empty.
    rows.push_back(refusedSearch(find, "path of 256 and the default pattern", findContext(bad::filler(256), ""), counted));
    // 130 + 1 + 130 = 261 characters, although each part fills only half of its field.
    rows.push_back(refusedSearch(find, "path and pattern of 130 bytes each", findContext(bad::filler(130), bad::filler(130)),
                                 counted));
    bad::run(rows);
}

TEST(BadInput, IoFileFind) {
    bad::makeDecoyFiles();
    const std::string directory = bad::workDirectory();
    const char *find = ENTRY_POINT(ioFileFind);
    const auto counted = [](ioFileFindContext *context) { return ioFileFind(context, 0, countingIoFind); };
    ioFileFindContext good = bad::zeroed<ioFileFindContext>();
    good.size = LU_IO_FILE_FIND_CONTEXT_SIZE;
    // This record takes directory and pattern as one text, bounded here by the size of the name
    // field.
    std::snprintf(good.name, sizeof good.name, "%s\\*.txt", directory.c_str());
    // The same scheme as for LuFileFind: one byte off on either side, and 804 in place of 540 as
    // the size of the other search's record.
    std::vector<bad::Row> rows =
        recordRows(find, ioFileFind, countingIoFind, good, {0u, 539u, 541u, 804u, 0xFFFFFFFFu, 0x7FFFFFFFu});
    ioFileFindContext unterminated = good;
    // The whole field is overwritten, the last byte included, so the search must stop looking for
    // a terminator at the end of the field.
    std::memset(unterminated.name, bad::kFill, sizeof unterminated.name);
    rows.push_back(refusedSearch(find, "name without a terminator", unterminated, counted));
    bad::run(rows);
}

TEST(BadInput, DirCount) {
    const char *count = ENTRY_POINT(LuFileDirCount);
    uint32_t *counted = bad::guardedRecord(uint32_t{77});
    const char *directory = bad::guardedText(bad::workDirectory());
    std::vector<bad::Row> rows = {
        {count, "null count", [=] { return LuFileDirCount(directory, 0, nullptr); }, bad::is(0)},
        {count, "null directory", [=] { return LuFileDirCount(nullptr, 0, counted); }, bad::is(0),
         [=] { EXPECT_EQ(*counted, 0u); }},
    };
    // 256 is the first length that is refused as too long; 255 fits and gives 0 instead, as
    // DirCountCountsEveryEntry shows.
    for (std::size_t length : {256u, 259u, 260u, 261u, 1024u, 65536u}) {
        const char *path = bad::longPath(length);
        // The count is set to 77 inside the action, before every call, so the 0 checked afterwards
        // comes from this call and not from an earlier row.
        rows.push_back({count, "directory of " + bad::byteCount(length), [=] {
                            *counted = 77;
                            return LuFileDirCount(path, 0, counted);
                        }, bad::is(LU_FAILED), [=] { EXPECT_EQ(*counted, 0u); }});
    }
    bad::run(rows);
}

// The copy under one of its two names.
struct CopyCall {
    const char *name;
    // A plain function pointer: the lambdas in the table capture nothing and convert to it, so one
    // set of rows can drive both copy functions.
    int32_t (*copy)(const char *from, const char *to);
};
const CopyCall kCopies[] = {
    {ENTRY_POINT(LuFileCopy), [](const char *from, const char *to) {
         // Each call gets a new zeroed record that ends at the guard, so a write beyond its end
         // cannot go unnoticed.
         LuOfStruct *record = bad::guardedRecord(bad::zeroed<LuOfStruct>());
         return LuFileCopy(record, from, to);
     }},
    {ENTRY_POINT(ioFileCopy), [](const char *from, const char *to) { return ioFileCopy(from, to); }},
};

TEST(BadInput, FileCopy) {
    bad::makeDecoyFiles();
    const char *present = bad::guardedText(bad::presentFile());
    const char *fresh = bad::freshPath("never-made.txt");
    std::vector<bad::Row> rows;
    for (const CopyCall &c : kCopies) {
        const auto copy = c.copy;
        // Null arguments are tried one at a time and together, so a check of only one of them
        // would show. Each has to give 0, the same as a copy that fails.
        rows.push_back({c.name, "null source", [=] { return copy(nullptr, fresh); }, bad::is(0)});
        rows.push_back({c.name, "null destination", [=] { return copy(present, nullptr); }, bad::is(0)});
        rows.push_back({c.name, "null source and destination", [=] { return copy(nullptr, nullptr); }, bad::is(0)});
        for (std::size_t length : bad::kLongLengths) {
            const std::string of = " of " + bad::byteCount(length);
            // The long name is used once as the source and once as the destination, each time with
            // a usable path on the other side, so the refusal can only come from the length.
            const char *name = bad::longPath(length);
            rows.push_back({c.name, "source" + of, [=] { return copy(name, fresh); }, bad::is(0)});
            rows.push_back({c.name, "destination" + of, [=] { return copy(present, name); }, bad::is(0)});
        }
    }
    bad::run(rows);
}

} // namespace
