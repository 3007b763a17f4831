// Whole files mapped read-only: the mode check, the record, the clean-up order of a
// failing map call, the release of all three objects, and bad input at both map calls
// and the unmap.
#include <gtest/gtest.h>

#include "bad_input.h"
#include "lu_test.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <string>

namespace bad = lu_test::bad_input;

namespace {

LuMappedFile untouchedRecord() {
    LuMappedFile map;
    std::memset(&map, 0xAB, sizeof map);
    return map;
}

bool sameRecord(const LuMappedFile &a, const LuMappedFile &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(MappedFiles, ViewHoldsTheWholeFile) {
    const lu_test::Live before = lu_test::live();
    for (std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{100000}}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string contents = lu_test::bytePattern(size);
        ASSERT_TRUE(lu_test::writeFile("map.bin", contents));
        LuOfStruct record{};
        LuMappedFile map = untouchedRecord();
        const void *view = LuMapFileEx("map.bin", &record, "r", &map);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(map.view, view);
        EXPECT_EQ(map.size, size);
        EXPECT_NE(map.fileHandle, LU_INVALID_FILE);
        EXPECT_NE(map.mapping, nullptr);
        EXPECT_EQ(std::memcmp(view, contents.data(), size), 0);
        EXPECT_EQ(LuUnMapFile(&map), 1);
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

// Only the first letter of the mode counts, and it must be R or r; any other mode
// fails before anything is touched.
TEST(MappedFiles, ModeMustBeARead) {
    ASSERT_TRUE(lu_test::writeFile("map.bin", "mode check"));
    const lu_test::Live before = lu_test::live();
    struct Case {
        const char *mode;
        bool maps;
    } const cases[] = {
        {"R", true}, {"r", true}, {"rb", true}, {"R+", true}, {"rw", true},
        {"w", false}, {"W", false}, {"e", false}, {"", false}, {"x", false}, {"+r", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        LuMappedFile map = untouchedRecord();
        const void *view = LuMapFile("map.bin", nullptr, c.mode, &map);
        EXPECT_EQ(view != nullptr, c.maps);
        if (view) {
            EXPECT_EQ(std::memcmp(view, "mode check", 10), 0);
            EXPECT_EQ(LuUnMapFile(&map), 1);
        } else {
            EXPECT_TRUE(sameRecord(map, untouchedRecord()));
        }
        EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
    }
}

TEST(MappedFiles, MissingAndEmptyFilesCannotBeMapped) {
    const lu_test::Live before = lu_test::live();
    DeleteFileA("map_missing.bin");
    LuMappedFile missing = untouchedRecord();
    EXPECT_EQ(LuMapFileEx("map_missing.bin", nullptr, "r", &missing), nullptr);
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();

    ASSERT_TRUE(lu_test::writeFile("map_empty.bin", ""));
    LuMappedFile empty = untouchedRecord();
    EXPECT_EQ(LuMapFileEx("map_empty.bin", nullptr, "R", &empty), nullptr);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(empty.mapping, nullptr);
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// A failing step releases what the earlier ones made, so a null result leaves no
// file, mapping or view behind. The size query's open waits for a held file, so open
// failures are made to last.
TEST(MappedFiles, FailuresLeaveNothingOpen) {
    const std::string contents = lu_test::bytePattern(5000);
    ASSERT_TRUE(lu_test::writeFile("map.bin", contents));
    const lu_test::Live before = lu_test::live();
    struct Case {
        const char *calls;
        bool persist;
    } const cases[] = {
        {"OpenFile", true}, {"_llseek", false}, {"CreateFileMappingA", false},
        {"MapViewOfFile", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calls);
        uint32_t injectedRuns = 0;
        for (uint32_t nth = 1; nth < 100; ++nth) {
            SCOPED_TRACE("failing call " + std::to_string(nth));
            LuMappedFile map = untouchedRecord();
            const void *view;
            bool injected;
            {
                lu_test::ScopedFault fault(c.calls, nth, c.persist);
                view = LuMapFileEx("map.bin", nullptr, "r", &map);
                injected = LuFault_Injected() != 0;
            }
            if (!injected) {
                ASSERT_NE(view, nullptr);
                EXPECT_EQ(std::memcmp(view, contents.data(), contents.size()), 0);
                EXPECT_EQ(LuUnMapFile(&map), 1);
                EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
                break;
            }
            ++injectedRuns;
            EXPECT_EQ(view, nullptr);
            EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
        }
        EXPECT_GT(injectedRuns, 0u);
    }
}

// A record released twice: the second release finds nothing left to release, says so,
// and touches nothing (no object of the first is reached again).
TEST(MappedFiles, SecondUnmapOfARecordFails) {
    ASSERT_TRUE(lu_test::writeFile("map.bin", "released twice"));
    const lu_test::Live before = lu_test::live();
    LuMappedFile map = untouchedRecord();
    ASSERT_NE(LuMapFileEx("map.bin", nullptr, "r", &map), nullptr);
    EXPECT_EQ(LuUnMapFile(&map), 1);
    EXPECT_EQ(LuUnMapFile(&map), 0);
    EXPECT_EQ(lu_test::live(), before) << lu_test::live().describe();
}

// Each release runs whatever the earlier ones gave: a record whose view was never
// mapped still has its mapping and file closed, and the result is 0.
TEST(MappedFiles, UnmapRunsEveryRelease) {
    ASSERT_TRUE(lu_test::writeFile("map.bin", "release order"));
    const lu_test::Live before = lu_test::live();
    LuMappedFile map = untouchedRecord();
    const void *view = LuMapFileEx("map.bin", nullptr, "r", &map);
    ASSERT_NE(view, nullptr);
    // Unmapped behind the library's back: its own unmap now fails.
    ASSERT_EQ(UnmapViewOfFile(view), TRUE);
    EXPECT_EQ(LuUnMapFile(&map), 0);
    lu_test::Live after = lu_test::live();
    EXPECT_EQ(after.mapping, before.mapping);
    EXPECT_EQ(after.file, before.file);
}

TEST(BadInput, MappedFiles) {
    const char *present = bad::guardedText(bad::presentFile());
    const LuMappedFile untouched{reinterpret_cast<void *>(0x1111), 0x2222, 0x3333,
                                 reinterpret_cast<const void *>(0x4444)};
    using Map = const void *(LU_API *)(const char *, const LuOfStruct *, const char *, LuMappedFile *);
    const struct {
        const char *name;
        Map map;
    } maps[] = {{ENTRY_POINT(LuMapFileEx), LuMapFileEx}, {ENTRY_POINT(LuMapFile), LuMapFile}};
    std::vector<bad::Row> rows;
    for (const auto &m : maps) {
        const Map map = m.map;
        LuMappedFile *record = bad::guardedRecord(untouched);
        const auto recordUntouched = [=] { EXPECT_TRUE(sameRecord(*record, untouched)); };
        const char *read = bad::guardedText("R");
        rows.push_back({m.name, "null name", [=] { return map(nullptr, nullptr, read, record); }, bad::is(nullptr),
                        recordUntouched});
        rows.push_back({m.name, "null mode", [=] { return map(present, nullptr, nullptr, record); }, bad::is(nullptr),
                        recordUntouched});
        rows.push_back({m.name, "null record", [=] { return map(present, nullptr, read, nullptr); }, bad::is(nullptr)});
        for (const char *mode : {"", "W", "x"}) {
            const char *guardedMode = bad::guardedText(mode);
            rows.push_back({m.name, std::string("mode \"") + mode + "\"",
                            [=] { return map(present, nullptr, guardedMode, record); }, bad::is(nullptr), recordUntouched});
        }
        for (std::size_t length : bad::kLongLengths) {
            const char *name = bad::longPath(length);
            rows.push_back({m.name, "name of " + bad::byteCount(length),
                            [=] { return map(name, nullptr, read, record); }, bad::is(nullptr)});
        }
    }
    const char *unmap = ENTRY_POINT(LuUnMapFile);
    LuMappedFile *zeros = bad::guardedRecord(bad::zeroed<LuMappedFile>());
    rows.push_back({unmap, "null", [] { return LuUnMapFile(nullptr); }, bad::is(0)});
    rows.push_back({unmap, "record of zeros", [=] { return LuUnMapFile(zeros); }, bad::is(0)});
    bad::run(rows);
}

} // namespace
