// Every entry point of the interface has bad-input rows: each family's test program
// keeps the rows of its own exports (tests/support/bad_input.h), and the build lists the
// names those rows give (bad_input_rows.inc). Checked here against the names the loaded
// library exports, both ways: an export without a row, and a row of no export.
#include <gtest/gtest.h>

#include <set>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lu_test.h"
#ifdef _WIN32
#include "../tools/common/pe_exports.h"
#else
#include "shared_object.h"
#endif

namespace {

const char *const kNamedByRows[] = {
#include "bad_input_rows.inc"
};

// The names the loaded library exports at the ordinals of the interface.
std::set<std::string> exportedEntryPoints() {
    std::set<std::string> names;
#ifdef _WIN32
    const pe_exports::Image image =
        pe_exports::Image::mapped(GetModuleHandleA(lu_test::libraryName("lusys").c_str()));
    pe_exports::Directory exports;
    if (pe_exports::readDirectory(image, exports) != pe_exports::Result::found) return names;
    for (DWORD i = 0; i < exports.header->NumberOfNames; ++i) {
        const DWORD ordinal = exports.header->Base + exports.nameSlots[i];
        const char *name = image.text(exports.names[i]);
        if (ordinal >= 110 && ordinal <= 423 && name) names.insert(name);
    }
#else
    // A shared object has names only: the test build's fault and test controls, which
    // Windows places past the interface's ordinals, are told by their prefixes, and
    // its last-error calls by their C++ names.
    for (const auto &entry : lu_test::readSharedObject(lu_test::loadedLibraryPath()).exports)
        if (entry.first.rfind("LuFault_", 0) != 0 && entry.first.rfind("LuTest_", 0) != 0 &&
            entry.first.rfind("_Z", 0) != 0)
            names.insert(entry.first);
#endif
    return names;
}

TEST(BadInputRows, EveryEntryPointHasSomeAndEveryRowNamesOne) {
    const std::set<std::string> exported = exportedEntryPoints();
    ASSERT_EQ(exported.size(), 150u);
    const std::set<std::string> named(std::begin(kNamedByRows), std::end(kNamedByRows));
    for (const std::string &name : exported)
        EXPECT_TRUE(named.count(name)) << name << " has no bad-input row in its family's test program";
    for (const std::string &name : named)
        EXPECT_TRUE(exported.count(name)) << "a bad-input row names " << name << ", which is no entry point";
}

} // namespace
