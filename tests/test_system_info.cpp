// Platform and version queries, product version text, resource strings, local time;
// null and short destinations at each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

// What each personality reports: its platform code and its version word (major
// version in the low byte, minor in the high byte).
struct PlatformExpectation {
    lu_test::Personality personality;
    uint32_t platformCode;
    uint32_t versionWord;
};
// The native platform's version is the system's own: its word is the low word of what
// the platform layer's GetVersion answers.
const PlatformExpectation kPlatforms[] = {
    {lu_test::Personality::Win32s, LU_PLATFORM_WIN32S, 0x0A03},  // 3.10
    {lu_test::Personality::Win95, LU_PLATFORM_WIN95, 0x0004},    // 4.0
    {lu_test::Personality::NT, LU_PLATFORM_NT, 0x0106},          // 6.1, Wine's default (Windows 7)
    {lu_test::Personality::Native, LU_PLATFORM_OTHER, GetVersion() & 0xFFFFu},
};

// Looks up the row for the personality in force. If no row matches, the first one (Win32s) is
// returned, so the reference always points into the static table.
const PlatformExpectation &expectedPlatform() {
    for (const auto &p : kPlatforms)
        if (p.personality == lu_test::personality()) return p;
    return kPlatforms[0];
}

std::string fixtureName(const char *stem) { return lu_test::libraryName(stem); }

// A fixture DLL beside the test program, loaded for the life of the object.
struct Fixture {
    // Null when the load failed. The tests assert on it before they use the handle.
    HMODULE module;
    explicit Fixture(const std::string &name)
        : module(LoadLibraryA((lu_test::programDirectory() + name).c_str())) {}
    ~Fixture() {
        if (module != nullptr) FreeLibrary(module);
    }
    // No copies: two objects with one handle would both call FreeLibrary for a single load.
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;
};

// ---------------------------------------------------------------- system information

TEST(SystemInfo, ReportsThePlatformCodeAndVersionWordOfThePersonality) {
    // Neither start value is a version word in the table's fixed rows, so an output the call never
    // wrote shows up as a mismatch.
    uint32_t code = 0xDEAD, word = 0xDEAD;
    EXPECT_EQ(LuGetSystemInfo(&code, &word), LU_OK);
    EXPECT_EQ(code, expectedPlatform().platformCode) << lu_test::personalityName();
    EXPECT_EQ(word, expectedPlatform().versionWord) << lu_test::personalityName();
}

TEST(SystemInfo, FailedExtendedQueryReportsPlatformZero) {
    uint32_t code = 0xDEAD, word = 0xDEAD;
    {
        // The inner block ends the fault before the checks. Only the extended query is made to
        // fail, and the call must still answer LU_OK.
        lu_test::ScopedFault fault("GetVersionExA", 1);
        EXPECT_EQ(LuGetSystemInfo(&code, &word), LU_OK);
    }
    EXPECT_EQ(code, 0u);
    // The version word must not depend on the extended query: it is the same with and without the
    // fault.
    EXPECT_EQ(word, expectedPlatform().versionWord);
}

// ---------------------------------------------------------------- product version

TEST(ProductVersion, DropsTrailingZeroPartsOnly) {
    // The four numbers in a fixture's name are its version parts. 5_0_0_1 keeps its inner zeros
    // because the last part is not zero, while 6_0_0_0 shrinks to a single number. Four parts of
    // five digits and three dots make the longest text, 23 characters.
    const struct {
        const char *fixture;
        const char *text;
    } cases[] = {
        {"verfix_5_1_4_0", "5.1.4"},
        {"verfix_5_0_0_1", "5.0.0.1"},
        {"verfix_5_1_0_0", "5.1"},
        {"verfix_6_0_0_0", "6"},
        {"verfix_1_0_65535_0", "1.0.65535"},
        {"verfix_65535_65535_65535_65535", "65535.65535.65535.65535"},
    };
    for (const auto &c : cases) {
        Fixture fixture(fixtureName(c.fixture));
        ASSERT_NE(fixture.module, nullptr) << c.fixture;
        // The longest text is 23 characters: the 24-byte buffer, and nothing past it.
        char text[LU_PRODUCT_VERSION_TEXT_SIZE + 4];
        // The filler fills the whole array, including four bytes beyond the documented size. Those
        // four, at index 24 to 27, must still hold it after the call.
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(LuGetProductVersion(fixture.module, text), LU_OK) << c.fixture;
        EXPECT_STREQ(text, c.text);
        for (size_t i = LU_PRODUCT_VERSION_TEXT_SIZE; i < sizeof text; ++i) EXPECT_EQ(text[i], '#');
    }
}

TEST(ProductVersion, OwnLibraryHasOne) {
    char text[LU_PRODUCT_VERSION_TEXT_SIZE] = {};
    // GetModuleHandleA takes no reference on the module, so there is nothing to free here.
    EXPECT_EQ(LuGetProductVersion(GetModuleHandleA(fixtureName("lusys").c_str()), text), LU_OK);
    EXPECT_GE(std::strlen(text), 1u);
    EXPECT_LE(std::strlen(text), 23u);
}

TEST(ProductVersion, FailsWithoutVersionInformationAndLeavesTheBuffer) {
    Fixture strings(fixtureName("strfix"));
    ASSERT_NE(strings.module, nullptr);
    char text[LU_PRODUCT_VERSION_TEXT_SIZE] = "untouched";
    EXPECT_EQ(LuGetProductVersion(strings.module, text), LU_FAILED);
    EXPECT_STREQ(text, "untouched");
    // An arbitrary number in place of a module handle. The text must survive this failure as well,
    // so the buffer is not filled again in between.
    EXPECT_EQ(LuGetProductVersion(reinterpret_cast<void *>(0x12340000), text), LU_FAILED);
    EXPECT_STREQ(text, "untouched");
}

TEST(ProductVersion, EveryPlatformFailureGivesOneAndFreesTheBlock) {
    Fixture fixture(fixtureName("verfix_5_0_0_1"));
    ASSERT_NE(fixture.module, nullptr);
    char text[LU_PRODUCT_VERSION_TEXT_SIZE];
    // Has to come before the snapshot below: whatever the first call sets up and keeps would
    // otherwise be counted as a leak in each round.
    ASSERT_EQ(LuGetProductVersion(fixture.module, text), LU_OK);  // first-use set-up
    const lu_test::Live before = lu_test::live();
    // Runs the body with failures injected into the listed calls and checks after each round that
    // the live counts are back at the snapshot.
    const uint32_t injected = lu_test::sweepFaults(
        "GetModuleFileNameA,GetFileVersionInfo*,VerQueryValueA,HeapAlloc,GlobalAlloc,GlobalLock",
        [&] {
            std::strcpy(text, "untouched");
            const LuStatus status = LuGetProductVersion(fixture.module, text);
            // Tells a round in which a failure really struck from one that ran through
            // undisturbed; the latter must give the full result.
            if (LuFault_Injected() != 0) {
                EXPECT_EQ(status, LU_FAILED);
                EXPECT_STREQ(text, "untouched");
            } else {
                EXPECT_EQ(status, LU_OK);
                EXPECT_STREQ(text, "5.0.0.1");
            }
        },
        [&](uint32_t nth, bool) { EXPECT_EQ(lu_test::live(), before) << "failure " << nth; });
    // A lower bound on the failures that struck, so that a sweep whose names matched no call
    // cannot pass unnoticed.
    EXPECT_GE(injected, 5u);
}

// ---------------------------------------------------------------- resource strings

TEST(ResourceStrings, LoadsBasePlusOffset) {
    Fixture fixture(fixtureName("strfix"));
    ASSERT_NE(fixture.module, nullptr);
    char buffer[64];
    EXPECT_EQ(LuGetCString(fixture.module, 1000, 5, buffer, sizeof buffer), LU_OK);
    EXPECT_STREQ(buffer, "fixture string 1005");
    EXPECT_EQ(LuGetCString(fixture.module, 1007, 0, buffer, sizeof buffer), LU_OK);
    EXPECT_STREQ(buffer, "seven");
    // A plain 32-bit sum: it wraps.
    EXPECT_EQ(LuGetCString(fixture.module, 0xFFFFFFFFu, 1001, buffer, sizeof buffer), LU_OK);
    // 0xFFFFFFFF + 1001 is 1000 modulo 2^32, the id of this string.
    EXPECT_STREQ(buffer, "base string");
    // A short buffer takes what fits, terminated.
    char small[6];
    EXPECT_EQ(LuGetCString(fixture.module, 1000, 5, small, sizeof small), LU_OK);
    // Six bytes hold five characters of "fixture string 1005" and the terminator.
    EXPECT_STREQ(small, "fixtu");
}

TEST(ResourceStrings, MissingStringGivesTwelve) {
    Fixture fixture(fixtureName("strfix"));
    ASSERT_NE(fixture.module, nullptr);
    char buffer[64] = "";
    // Id 1006 has no string, although its neighbours 1005 and 1007 do.
    EXPECT_EQ(LuGetCString(fixture.module, 1000, 6, buffer, sizeof buffer), LU_NO_STRING);
    // The same request for id 1005 succeeds in the test above, so the failure here comes from the
    // fault alone.
    lu_test::ScopedFault fault("LoadStringA", 1);
    EXPECT_EQ(LuGetCString(fixture.module, 1000, 5, buffer, sizeof buffer), LU_NO_STRING);
}

// ---------------------------------------------------------------- bad input

TEST(BadInput, SystemInformation) {
    // One record serves both rows: it is passed as whichever output is not null. The value 77 must
    // survive, so the call may not write one output and then reject the other.
    uint32_t *word = bad::guardedRecord(uint32_t{77});
    const auto untouched = [=] { EXPECT_EQ(*word, 77u); };
    const char *info = ENTRY_POINT(LuGetSystemInfo);
    bad::run({
        {info, "null platform code", [=] { return LuGetSystemInfo(nullptr, word); }, bad::is(LU_FAILED), untouched},
        {info, "null version word", [=] { return LuGetSystemInfo(word, nullptr); }, bad::is(LU_FAILED), untouched},
        {ENTRY_POINT(LuGetLocalTime), "null", [] { LuGetLocalTime(nullptr); }, bad::anything()},
    });
}

TEST(BadInput, ResourceStrings) {
    Fixture fixture(fixtureName("strfix"));
    ASSERT_NE(fixture.module, nullptr) << fixtureName("strfix") << " beside the tests";
    HMODULE strings = fixture.module;
    char *sixteen = bad::guardedBytes(16, 'x');
    const char *getString = ENTRY_POINT(LuGetCString);
    std::vector<bad::Row> rows = {
        {getString, "null buffer", [=] { return LuGetCString(strings, 1000, 0, nullptr, 16); }, bad::is(LU_NO_STRING)},
        {getString, "buffer size 0", [=] { return LuGetCString(strings, 1000, 0, sixteen, 0); }, bad::is(LU_NO_STRING)},
    };
    // Read as signed 32-bit numbers these are -1, the largest positive value and the most negative
    // one. The real buffer is exactly as long as the string with its terminator, 12 bytes, so the
    // call may write no more than the string needs, whatever size it is told.
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}) {
        // Each row gets its own buffer. The lambdas copy the pointer and the size, because the
        // rows run only after this loop has ended.
        char *text = bad::guardedBytes(sizeof "base string", 'x');
        rows.push_back({getString, "buffer size " + bad::hex(size) + " for a buffer the string fills",
                        [=] { return LuGetCString(strings, 1000, 0, text, size); }, bad::is(LU_OK),
                        [=] { EXPECT_EQ(std::memcmp(text, "base string", sizeof "base string"), 0); }});
    }
    char *five = bad::guardedBytes(5, 'x');
    // Comparing five bytes covers "fixt" and the terminator, so an unterminated cut fails too.
    rows.push_back({getString, "string longer than the buffer", [=] { return LuGetCString(strings, 1005, 0, five, 5); },
                    bad::is(LU_OK), [=] { EXPECT_EQ(std::memcmp(five, "fixt", 5), 0); }});
    // The sums are 1008, 0x103EE and 0x800003EE. The low 16 bits of the last two are 1006, which
    // has no string either, so the answer is the same even where only those bits count as the id.
    for (uint32_t offset : {1u, 0xFFFFu, 0x7FFFFFFFu}) {
        char *text = bad::guardedBytes(16);
        rows.push_back({getString, "offset " + bad::hex(offset) + " past the last string",
                        [=] { return LuGetCString(strings, 1007, offset, text, 16); }, bad::is(LU_NO_STRING)});
    }
    // Runs all the rows while the fixture is still in scope; they use its module handle.
    bad::run(rows);
}

TEST(BadInput, ProductVersion) {
    HMODULE library = GetModuleHandleA(fixtureName("lusys").c_str());
    ASSERT_NE(library, nullptr);
    char warm[LU_PRODUCT_VERSION_TEXT_SIZE];
    ASSERT_EQ(LuGetProductVersion(library, warm), LU_OK);  // first-use set-up
    // Exactly the documented size, so a write past byte 24 does not go unseen. The row that uses
    // it looks only for a terminator, since the library's own version is not fixed here.
    char *text = bad::guardedBytes(LU_PRODUCT_VERSION_TEXT_SIZE, 'x');
    const char *version = ENTRY_POINT(LuGetProductVersion);
    bad::run({
        {version, "null text", [=] { return LuGetProductVersion(library, nullptr); }, bad::is(LU_FAILED)},
        {version, "text of 24 bytes at the guard", [=] { return LuGetProductVersion(library, text); }, bad::is(LU_OK),
         [=] { EXPECT_NE(std::memchr(text, '\0', LU_PRODUCT_VERSION_TEXT_SIZE), nullptr); }},
    });
}

// ---------------------------------------------------------------- local time

void expectPlausible(const LuLocalTime &t) {
    EXPECT_GE(t.tm_sec, 0);
    // The C library's struct tm allows 60 for a leap second.
    EXPECT_LE(t.tm_sec, 60);
    EXPECT_GE(t.tm_min, 0);
    EXPECT_LE(t.tm_min, 59);
    EXPECT_GE(t.tm_hour, 0);
    EXPECT_LE(t.tm_hour, 23);
    EXPECT_GE(t.tm_mday, 1);
    EXPECT_LE(t.tm_mday, 31);
    EXPECT_GE(t.tm_mon, 0);
    EXPECT_LE(t.tm_mon, 11);
    // Years count from 1900, so 100 is the year 2000.
    EXPECT_GE(t.tm_year, 100);
    EXPECT_GE(t.tm_wday, 0);
    EXPECT_LE(t.tm_wday, 6);
    EXPECT_GE(t.tm_yday, 0);
    // Days count from 0, so 365 is the last day of a leap year.
    EXPECT_LE(t.tm_yday, 365);
}

// Reads the record between two readings of the platform's clock, until both readings
// fall in the same minute, and checks the record against them.
template <typename Read>
void expectMatchesPlatformClock(Read read) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        SYSTEMTIME before{}, after{};
        LuLocalTime t{};
        GetLocalTime(&before);
        read(t);
        GetLocalTime(&after);
        // The minute turned between the two readings, so the record could rightly match either
        // one: try again. Seconds are not compared at all, as they may move on within an attempt.
        if (before.wMinute != after.wMinute || before.wHour != after.wHour) continue;
        // SYSTEMTIME holds the full year and months from 1, the record years since 1900 and months
        // from 0: January 2024 is 124 and 0. The weekday counts from Sunday as 0 in both and needs
        // no shift.
        EXPECT_EQ(t.tm_year, before.wYear - 1900);
        EXPECT_EQ(t.tm_mon, before.wMonth - 1);
        EXPECT_EQ(t.tm_mday, before.wDay);
        EXPECT_EQ(t.tm_wday, before.wDayOfWeek);
        EXPECT_EQ(t.tm_hour, before.wHour);
        EXPECT_EQ(t.tm_min, before.wMinute);
        return;
    }
    ADD_FAILURE() << "the clock never stayed within one minute";
}

TEST(LocalTime, FillsTheRecordFromTheCalendarTime) {
    expectMatchesPlatformClock([](LuLocalTime &t) {
        LuGetLocalTime(&t);
        expectPlausible(t);
        // A negative flag means that daylight saving is unknown. Zero or more shows that the
        // calendar path filled the record, as the fallback leaves -1.
        EXPECT_GE(t.tm_isdst, 0);
    });
}

TEST(LocalTime, FallsBackOnThePlatformClock) {
    expectMatchesPlatformClock([](LuLocalTime &t) {
        // Made inside the lambda, so each attempt arms the fault afresh.
        lu_test::ScopedFault fault("localtime", 1);
        // The caller hands over a zeroed record. With this filler in place, the 0 expected for
        // tm_yday can only come from the call itself.
        std::memset(&t, 0x55, sizeof t);
        LuGetLocalTime(&t);
        EXPECT_EQ(LuFault_Injected(), 1u);
        expectPlausible(t);
        // SYSTEMTIME carries neither a day of the year nor a daylight saving flag, so the fallback
        // reports 0 and "unknown".
        EXPECT_EQ(t.tm_yday, 0);
        EXPECT_EQ(t.tm_isdst, -1);
    });
}

} // namespace

namespace {

// Copies a fixture DLL to a path of exactly `length` characters below the working
// directory (long-path form for the directories) and loads it; module 0 if the
// platform will not. Natively paths of any length need no special form.
struct LongPathFixture {
    HMODULE module = nullptr;
    std::string path;
    LongPathFixture(const char *fixture, size_t length) {
        std::string directory = lu_test::scratchPath("");
        const char separator = lu_test::kPathSeparator;
        const std::string leaf = lu_test::libraryName("v");
        while (!directory.empty() && directory.back() == separator) directory.pop_back();
        // Each turn adds 61 characters and runs only if the separator, the leaf and at least one
        // padding character still fit afterwards. With a length of 299, a directory of 100 and a
        // leaf of 5, the directory grows to 161, 222 and 283, then stops.
        while (directory.size() + 1 + 60 + 1 + leaf.size() < length) {
            directory += separator + std::string(60, 'd');
#ifdef _WIN32
            // The result is not checked: the directory may exist already, and a real failure makes
            // the copy below fail.
            CreateDirectoryW(wide("\\\\?\\" + directory).c_str(), nullptr);
#else
            CreateDirectoryA(directory.c_str(), nullptr);
#endif
        }
        // Makes up the exact length: in the example above 299 - 283 - 1 - 5 = 10. The subtraction
        // is unsigned, so the length must exceed the scratch directory, separator and leaf
        // together.
        const size_t padding = length - directory.size() - 1 - leaf.size();
        path = directory + separator + std::string(padding, 'p') + leaf;
#ifdef _WIN32
        const std::wstring source = wide(lu_test::programDirectory() + lu_test::libraryName(fixture));
        // FALSE lets the copy replace a file that an earlier run left, as the destructor unloads
        // the module but deletes nothing.
        if (!CopyFileW(source.c_str(), wide("\\\\?\\" + path).c_str(), FALSE)) return;
        module = LoadLibraryW(wide("\\\\?\\" + path).c_str());
        if (module == nullptr) module = LoadLibraryW(wide(path).c_str());
#else
        if (!CopyFileA((lu_test::programDirectory() + lu_test::libraryName(fixture)).c_str(),
                       path.c_str(), FALSE))
            return;
        module = LoadLibraryA(path.c_str());
#endif
    }
    ~LongPathFixture() {
        if (module != nullptr) FreeLibrary(module);
    }
    // Widens byte by byte without a code page, which is right for ASCII paths only.
    static std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }
};

TEST(ProductVersion, ModuleNameMustFitInThreeHundredBytes) {
    {
        // 299 characters and the terminator fill 300 bytes exactly, the longest name that fits.
        LongPathFixture fixture("verfix_5_1_4_0", 299);
        ASSERT_NE(fixture.module, nullptr) << fixture.path;
        char text[LU_PRODUCT_VERSION_TEXT_SIZE] = "untouched";
        EXPECT_EQ(LuGetProductVersion(fixture.module, text), LU_OK);
        EXPECT_STREQ(text, "5.1.4");
    }
    // At 300 characters there is no room left for the terminator; 301 is too long even without it.
    for (size_t length : {300u, 301u}) {
        LongPathFixture fixture("verfix_5_1_4_0", length);
        // The module must have loaded, or the failure expected below would say nothing about the
        // length of its name.
        ASSERT_NE(fixture.module, nullptr) << fixture.path;
        char text[LU_PRODUCT_VERSION_TEXT_SIZE] = "untouched";
        EXPECT_EQ(LuGetProductVersion(fixture.module, text), LU_FAILED) << length;
        EXPECT_STREQ(text, "untouched");
    }
}

} // namespace
