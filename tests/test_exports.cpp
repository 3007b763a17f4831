// The shipped DLL's real export directory, read from the file: ordinal base, every
// name at its ordinal, the empty slots, and one entry point per name. Natively the
// shipped shared object's dynamic symbols, which have names but no ordinals: every
// name, one entry point per name, nothing else exported, only system libraries needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lu_test.h"
#ifdef _WIN32
#include "../tools/common/pe_exports.h"
#else
#include "shared_object.h"
#endif

namespace {

// Compares one table of expected exports against the library in two forms: the file on disk and
// the module already loaded in the test process. The file tests parse the binary through a fixture
// that opens it afresh for each test, while the loaded tests ask the loader to resolve the same
// names. The platform decides which half is compiled: on Windows names, ordinals and slots are
// compared, elsewhere names and addresses, so the ordinal field goes unread there. Both halves
// iterate the same table, so one edit to it changes what every export test expects.
struct Export {
    unsigned ordinal;
    const char *name;
};

// Names and ordinals must each be unique, because the tests collect them in sets and expect 150
// distinct results. Adding or removing a row also means changing the literal 150 in both file
// tests, and an ordinal outside 110 to 423 means moving kBase or kLast. Gaps such as 153 or 402
// are deliberate expectations: the Windows test requires those slots to be empty.
constexpr Export kExpected[] = {
    {110, "allocBufferHandle"}, {111, "allocBufferPtr"}, {112, "allocLargeBufferHandle"},
    {113, "freeBuffer"}, {114, "freeBufferPtr"}, {115, "getBufferSize"},
    {116, "getHandleFromPtr"}, {117, "getPtrSize"}, {118, "lockBuffer"}, {119, "unlockBuffer"},
    {120, "unlockBufferPtr"}, {130, "allocSysBufferHandle"}, {131, "allocSysBufferPtr"},
    {132, "allocSysLargeBufferHandle"}, {133, "freeSysBuffer"}, {134, "freeSysBufferPtr"},
    {135, "getSysBufferSize"}, {136, "getSysHandleFromPtr"}, {137, "getSysPtrSize"},
    {138, "lockSysBuffer"}, {139, "unlockSysBuffer"}, {140, "unlockSysBufferPtr"},
    {150, "ioFileClose"}, {151, "ioFileCopy"}, {152, "ioFileDelete"}, {154, "ioFileExists"},
    {157, "ioFileOpen"}, {158, "ioFilePosition"}, {159, "ioFileRead"}, {160, "ioFileRename"},
    {161, "ioFileSize"}, {162, "ioFileTell"}, {163, "ioFileWrite"}, {164, "ioFileFind"},
    {165, "ioFileStripPath"}, {170, "ioBufferFlush"}, {171, "ioBufferDestroy"},
    {172, "ioBufferCreate"}, {173, "ioBufferOpen"}, {174, "ioBufferClose"},
    {175, "ioBufferSeek"}, {176, "ioBufferRead"}, {177, "ioBufferWrite"},
    {178, "reallocBufferPtr"}, {200, "LuMapFile"}, {201, "LuUnMapFile"},
    {202, "LuGetLocalTime"}, {203, "LuMapFileEx"}, {210, "Lu_IsBadHugeReadPtr"},
    {211, "Lu_IsBadHugeWritePtr"}, {212, "Lu_IsBadReadPtr"}, {213, "Lu_IsBadWritePtr"},
    {214, "Lu_IsBadStringPtr"}, {215, "Lu_IsBadCodePtr"}, {220, "LuMemCpy"}, {221, "LuMemCmp"},
    {222, "LuMemSet"}, {230, "Lu_open"}, {231, "Lu_close"}, {232, "Lu_write"},
    {233, "Lu_read"}, {234, "Lu_skip"}, {235, "Lu_get_crc"}, {236, "Lu_Crc32"},
    {240, "Lu_swab32"}, {241, "Lu_swab16"}, {250, "LuAtoi"}, {251, "LuItoa"}, {252, "LuLtos"},
    {275, "LuInitializeCriticalSection"}, {276, "LuEnterCriticalSection"},
    {277, "LuLeaveCriticalSection"}, {278, "LuDeleteCriticalSection"},
    {279, "LuGetCurrentThreadId"}, {280, "LuGetCurrentProcessId"}, {290, "LuThreadMemCreate"},
    {291, "LuThreadMemDestroy"}, {292, "LuThreadMemFind"}, {293, "LuThreadMemUnlock"},
    {300, "LuSemSetInit"}, {301, "LuSemSetFree"}, {302, "LuSemaphoreGet"},
    {303, "LuSemaphoreRelease"}, {310, "LuSleep"}, {311, "LuGetSystemInfo"},
    {312, "LuWriteStringPreference"}, {313, "LuReadStringPreference"},
    {314, "LuWriteInt32Preference"}, {315, "LuReadInt32Preference"},
    {316, "LuWriteInt16Preference"}, {317, "LuReadInt16Preference"},
    {318, "LuWriteBooleanPreference"}, {319, "LuReadBooleanPreference"},
    {320, "LuDeleteSectionPreference"}, {321, "LuGetCString"}, {322, "LuGetProductVersion"},
    {325, "LuRect_GetWidth"}, {326, "LuRect_GetHeight"}, {327, "LuRect_IsEmpty"},
    {328, "LuRect_IsNull"}, {329, "LuRect_Alloc"}, {330, "LuRect_Normalize"},
    {331, "LuRect_Export"}, {332, "LuRect_Import"}, {340, "LuFileClose"}, {341, "LuFileCopy"},
    {342, "LuFileDelete"}, {343, "LuFileExists"}, {344, "LuFileOpen"}, {345, "LuFilePosition"},
    {346, "LuFileRead"}, {347, "LuFileRename"}, {348, "LuFileSize"}, {349, "LuFileTell"},
    {350, "LuFileWrite"}, {351, "LuFileFind"}, {352, "LuFileStripPath"},
    {353, "LuFileDirCount"}, {370, "LuBufferFlush"}, {371, "LuBufferDestroy"},
    {372, "LuBufferCreate"}, {373, "LuBufferOpen"}, {374, "LuBufferClose"},
    {375, "LuBufferSeek"}, {376, "LuBufferRead"}, {377, "LuBufferWrite"}, {390, "LuOpen"},
    {400, "LuWriteBlockPreference"}, {401, "LuReadBlockPreference"},
    {403, "LuGetBlockSizePreference"}, {404, "LuGetStringSizePreference"},
    {405, "LuDeletePreferences"}, {406, "LuWriteBlockPreferenceEx"},
    {407, "LuReadBlockPreferenceEx"}, {408, "LuWriteStringPreferenceEx"},
    {409, "LuReadStringPreferenceEx"}, {410, "LuWriteInt32PreferenceEx"},
    {411, "LuReadInt32PreferenceEx"}, {412, "LuWriteInt16PreferenceEx"},
    {413, "LuReadInt16PreferenceEx"}, {414, "LuWriteBooleanPreferenceEx"},
    {415, "LuReadBooleanPreferenceEx"}, {416, "LuDeleteSectionPreferenceEx"},
    {417, "LuGetBlockSizePreferenceEx"}, {418, "LuGetStringSizePreferenceEx"},
    {419, "LuDeletePreferencesEx"}, {420, "LuWriteRegistryString"},
    {421, "LuReadRegistryString"}, {422, "LuGetRegistryStringSize"}, {423, "LuDeleteRegistry"},
};

// Lowest and highest ordinals in the table. They give the size of the address table, 423 - 110 + 1
// = 314 slots, of which 150 are filled and 164 must be zero.
constexpr unsigned kBase = 110;
constexpr unsigned kLast = 423;

#ifdef _WIN32

// A PE image as laid out in its file, with RVAs resolved through the section table.
class PeFile {
public:
    explicit PeFile(const std::string &path)
        : bytes_(lu_test::readFile(path)), image_(pe_exports::Image::file(bytes_)) {}

    // Check this before calling machine() or importedDlls(), since both dereference nt() without
    // testing it.
    bool valid() const { return image_.nt() != nullptr; }
    unsigned machine() const { return image_.nt()->FileHeader.Machine; }

    // `count` records at an RVA, null unless the file holds them all.
    template <typename T> const T *at(std::uint32_t rva, std::uint64_t count = 1) const {
        return image_.at<T>(rva, count);
    }
    // The string at an RVA, null unless the file holds it with its NUL.
    const char *text(std::uint32_t rva) const { return image_.text(rva); }

    // Any result other than found becomes null, so callers need a single check. The Directory is
    // just a local holder; only its header pointer leaves the function.
    const IMAGE_EXPORT_DIRECTORY *exports() const {
        pe_exports::Directory directory;
        return pe_exports::readDirectory(image_, directory) == pe_exports::Result::found ? directory.header
                                                                                          : nullptr;
    }

    // Walks the array of import descriptors, which has no stored count and ends at a descriptor
    // whose Name is zero. An image without an import directory has address 0, so the loop never
    // starts and the list is empty. A descriptor or name that can't be read also ends the walk,
    // returning the names gathered so far.
    std::vector<std::string> importedDlls() const {
        std::vector<std::string> names;
        const IMAGE_DATA_DIRECTORY &entry =
            image_.nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (std::uint32_t rva = entry.VirtualAddress; rva; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto *import = at<IMAGE_IMPORT_DESCRIPTOR>(rva);
            if (!import || !import->Name) break;
            const char *name = image_.text(import->Name);
            if (!name) break;
            names.emplace_back(name);
        }
        return names;
    }

private:
    // Must stay declared before image_: members are initialized in declaration order, and image_
    // is built from these bytes.
    std::string bytes_;
    pe_exports::Image image_;
};

class ShippedDll : public ::testing::Test {
protected:
    ShippedDll() : pe_(lu_test::hostPath(LUSYS_SHIPPED_DLL)) {}
    PeFile pe_;
};

TEST_F(ShippedDll, ExportsEveryNameAtItsOrdinalAndNothingElse) {
    ASSERT_TRUE(pe_.valid()) << LUSYS_SHIPPED_DLL;
    // The expected machine follows the pointer size of the test program itself, so a 64-bit test
    // build expects an AMD64 DLL and a 32-bit build an I386 one.
    EXPECT_EQ(pe_.machine(), sizeof(void *) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    const IMAGE_EXPORT_DIRECTORY *directory = pe_.exports();
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->Base, kBase);
    // Fatal, unlike the checks around it, because the code below indexes functions up to kLast -
    // kBase and relies on the table having exactly that many slots.
    ASSERT_EQ(directory->NumberOfFunctions, kLast - kBase + 1);
    // Together with the lookup of each expected name below, an equal count leaves no room for an
    // extra or repeated name.
    EXPECT_EQ(directory->NumberOfNames, std::size(kExpected));
    EXPECT_STREQ(pe_.text(directory->Name), "lusys.dll");

    const auto *functions = pe_.at<std::uint32_t>(directory->AddressOfFunctions, directory->NumberOfFunctions);
    const auto *names = pe_.at<std::uint32_t>(directory->AddressOfNames, directory->NumberOfNames);
    // Parallel to names: entry i of this array belongs to entry i of that one. The entries are 16
    // bits wide, whereas both address arrays hold 32-bit RVAs.
    const auto *nameOrdinals = pe_.at<std::uint16_t>(directory->AddressOfNameOrdinals, directory->NumberOfNames);
    ASSERT_TRUE(functions && names && nameOrdinals);

    std::map<std::string, unsigned> byName;
    for (unsigned i = 0; i < directory->NumberOfNames; ++i) {
        const char *name = pe_.text(names[i]);
        ASSERT_NE(name, nullptr);
        // The file stores a zero-based slot index rather than the public ordinal, so the base is
        // added back: index 3 with base 110 gives ordinal 113, freeBuffer.
        byName[name] = nameOrdinals[i] + directory->Base;
    }

    std::set<unsigned> listed;
    std::set<std::uint32_t> addresses;
    for (const Export &expected : kExpected) {
        SCOPED_TRACE(expected.name);
        auto found = byName.find(expected.name);
        ASSERT_NE(found, byName.end()) << "name not exported";
        EXPECT_EQ(found->second, expected.ordinal);
        // Indexed by the expected ordinal rather than the one found, which keeps the index within
        // the size asserted above even when the two differ.
        std::uint32_t address = functions[expected.ordinal - kBase];
        EXPECT_NE(address, 0u);
        EXPECT_TRUE(addresses.insert(address).second) << "shares its entry point with another name";
        listed.insert(expected.ordinal);
    }
    // Falls short of 150 if two table rows share an ordinal, since the set keeps just one of them.
    EXPECT_EQ(listed.size(), 150u);
    // Each unlisted ordinal must have a zero address. For example, 153 is not in the table, so
    // functions[43] has to be 0.
    for (unsigned ordinal = kBase; ordinal <= kLast; ++ordinal) {
        if (!listed.count(ordinal)) {
            EXPECT_EQ(functions[ordinal - kBase], 0u) << "ordinal " << ordinal;
        }
    }
    // Guards the table itself: listed holds ordinals taken from kExpected, so this fails if
    // someone adds a row for 402.
    EXPECT_EQ(listed.count(402), 0u);
}

TEST_F(ShippedDll, ImportsSystemDllsOnly) {
    ASSERT_TRUE(pe_.valid());
    const std::set<std::string> allowed = {"KERNEL32.DLL", "ADVAPI32.DLL", "USER32.DLL",
                                           "VERSION.DLL", "MSVCRT.DLL"};
    for (std::string name : pe_.importedDlls()) {
        // Import names may be stored in any letter case, so the copy is upper-cased to match the
        // allowed set. The unsigned char cast is needed because toupper is undefined for negative
        // values other than EOF.
        for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(allowed.count(name)) << name;
    }
}

#else

class ShippedLibrary : public ::testing::Test {
protected:
    ShippedLibrary() : object_(lu_test::readSharedObject(LUSYS_SHIPPED_DLL)) {}
    lu_test::SharedObject object_;
};

TEST_F(ShippedLibrary, ExportsEveryNameAndNothingElse) {
    ASSERT_TRUE(object_.valid) << LUSYS_SHIPPED_DLL;
    // rfind with position 0 tests for a prefix, so a version suffix after "liblusys.so" is
    // accepted.
    EXPECT_EQ(object_.soname.rfind("liblusys.so", 0), 0u) << object_.soname;
    std::set<std::uint64_t> addresses;
    std::set<std::string> expectedNames;
    for (const Export &expected : kExpected) {
        SCOPED_TRACE(expected.name);
        expectedNames.insert(expected.name);
        auto found = object_.exports.find(expected.name);
        ASSERT_NE(found, object_.exports.end()) << "name not exported";
        EXPECT_NE(found->second, 0u);
        EXPECT_TRUE(addresses.insert(found->second).second) << "shares its entry point with another name";
    }
    EXPECT_EQ(addresses.size(), 150u);
    // The loop above proves that expected names are present; this is the reverse check, which
    // catches exports absent from the table.
    for (const auto &entry : object_.exports)
        EXPECT_TRUE(expectedNames.count(entry.first)) << entry.first << " is exported";
}

TEST_F(ShippedLibrary, NeedsSystemLibrariesOnly) {
    ASSERT_TRUE(object_.valid);
    // Stems are matched as prefixes, so "libc.so" accepts "libc.so.6" but not "libcrypt.so.1", and
    // "ld-linux" covers the loader's architecture-specific names. The sanitizer runtimes are
    // listed so that instrumented builds pass too.
    const char *const allowed[] = {"libc.so",     "libm.so",      "libstdc++.so", "libgcc_s.so",
                                   "libsqlite3.so", "libpthread.so", "libdl.so",   "librt.so",
                                   "ld-linux",    "libasan.so",   "libubsan.so",  "libtsan.so"};
    for (const std::string &name : object_.needed) {
        const bool system = std::any_of(std::begin(allowed), std::end(allowed), [&](const char *stem) {
            return name.rfind(stem, 0) == 0;
        });
        EXPECT_TRUE(system) << name;
    }
}

#endif

#ifdef _WIN32
TEST(LoadedLibrary, ResolvesByOrdinalTheSameAsByName) {
    // Finds a module already in the process and does not load one, so the test program must have
    // lusys.dll loaded by this point.
    HMODULE module = GetModuleHandleA("lusys.dll");
    ASSERT_NE(module, nullptr);
    for (const Export &expected : kExpected) {
        FARPROC byName = GetProcAddress(module, expected.name);
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(expected.ordinal));
        // Needed beside the equality check, which would also pass if both lookups returned null.
        EXPECT_NE(byName, nullptr) << expected.name;
        EXPECT_EQ(byName, byOrdinal) << expected.name;
    }
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(402)), nullptr);
}
#else
// Without ordinals: every name resolves, in the loaded module, to the entry point its
// file records for it.
TEST(LoadedLibrary, ResolvesEveryNameToItsEntryPoint) {
    HMODULE module = GetModuleHandleA(lu_test::libraryName("lusys").c_str());
    ASSERT_NE(module, nullptr);
    // Reads the file behind the loaded module instead of LUSYS_SHIPPED_DLL, so the recorded values
    // belong to the same binary that the lookups below go through.
    const lu_test::SharedObject loaded = lu_test::readSharedObject(lu_test::loadedLibraryPath());
    ASSERT_TRUE(loaded.valid) << lu_test::loadedLibraryPath();
    for (const Export &expected : kExpected) {
        FARPROC byName = GetProcAddress(module, expected.name);
        EXPECT_NE(byName, nullptr) << expected.name;
        auto recorded = loaded.exports.find(expected.name);
        ASSERT_NE(recorded, loaded.exports.end()) << expected.name;
        // The file records an offset from the load address, and the module handle is used here as
        // that address. With a module at 0x10000000 and a recorded value of 0x1200, the name must
        // resolve to 0x10001200.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(byName),
                  reinterpret_cast<std::uintptr_t>(module) + recorded->second)
            << expected.name;
    }
}
#endif

} // namespace
