// Modules and resources of the POSIX layer: module handles and file names, version
// information and string tables embedded by the build, and files that have none or
// are damaged.
#include <gtest/gtest.h>

#include "os/posix/resource_layout.h"
#include "os/posix/resources.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace layout = os::posix::resource_layout;

namespace {

std::string fixture(const std::string &name) { return std::string(LUSYS_FIXTURE_DIR) + "/" + name; }

std::string programPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::vector<char> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::vector<char> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Where the resources start in a module file's bytes.
size_t resourcesAt(const std::vector<char> &bytes) {
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(layout::kSectionMagic),
                                std::end(layout::kSectionMagic));
    return static_cast<size_t>(at - bytes.begin());
}

template <typename Word> void poke(std::vector<char> &bytes, size_t at, Word value) {
    ASSERT_LE(at + sizeof value, bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A module loaded for the life of the object.
struct Loaded {
    void *handle;
    HMODULE module;
    explicit Loaded(const std::string &path)
        : handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)),
          module(handle != nullptr ? os::posix::moduleFromDlHandle(handle) : nullptr) {}
    ~Loaded() {
        if (handle != nullptr) dlclose(handle);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

// The whole version block of a file, as GetFileVersionInfoA hands it out.
std::vector<unsigned char> versionBlock(const std::string &path) {
    DWORD handle = 0xDEAD;
    const DWORD size = os::GetFileVersionInfoSizeA(path.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    if (size == 0 || !os::GetFileVersionInfoA(path.c_str(), 0, size, block.data())) block.clear();
    return block;
}

const VS_FIXEDFILEINFO *fixedInfo(const std::vector<unsigned char> &block) {
    void *value = nullptr;
    UINT length = 0;
    if (!os::VerQueryValueA(block.data(), "\\", &value, &length) || length != sizeof(VS_FIXEDFILEINFO))
        return nullptr;
    return static_cast<const VS_FIXEDFILEINFO *>(value);
}

std::string versionText(const std::vector<unsigned char> &block, const char *query) {
    void *value = nullptr;
    UINT length = 0;
    if (!os::VerQueryValueA(block.data(), query, &value, &length)) return "<none>";
    const std::string text(static_cast<const char *>(value));
    EXPECT_EQ(length, text.size() + 1) << query;
    return text;
}

// ---------------------------------------------------------------- version information

TEST(VersionInformation, FixturesCarryTheFactsOfTheirScripts) {
    const struct {
        const char *name;
        DWORD productMS, productLS;
        const char *productText;
    } fixtures[] = {
        {"verfix_5_1_4_0.so", 0x00050001, 0x00040000, "5.1.4.0"},
        {"verfix_5_0_0_1.so", 0x00050000, 0x00000001, "5.0.0.1"},
        {"verfix_5_1_0_0.so", 0x00050001, 0x00000000, "5.1.0.0"},
        {"verfix_6_0_0_0.so", 0x00060000, 0x00000000, "6.0.0.0"},
        {"verfix_65535_65535_65535_65535.so", 0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
        {"verfix_1_0_65535_0.so", 0x00010000, 0xFFFF0000, "1.0.65535.0"},
    };
    for (const auto &f : fixtures) {
        const std::vector<unsigned char> block = versionBlock(fixture(f.name));
        ASSERT_FALSE(block.empty()) << f.name;
        const VS_FIXEDFILEINFO *info = fixedInfo(block);
        ASSERT_NE(info, nullptr) << f.name;
        EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
        EXPECT_EQ(info->dwStrucVersion, VS_FFI_STRUCVERSION);
        EXPECT_EQ(info->dwFileVersionMS, 0x00090008u);
        EXPECT_EQ(info->dwFileVersionLS, 0x00070006u);
        EXPECT_EQ(info->dwProductVersionMS, f.productMS) << f.name;
        EXPECT_EQ(info->dwProductVersionLS, f.productLS) << f.name;
        EXPECT_EQ(info->dwFileOS, 0x00040004u);  // VOS_NT_WINDOWS32
        EXPECT_EQ(info->dwFileType, 2u);         // VFT_DLL
        EXPECT_EQ(versionText(block, "\\StringFileInfo\\040904B0\\ProductVersion"), f.productText);
        EXPECT_EQ(versionText(block, "\\StringFileInfo\\040904B0\\FileVersion"), "9.8.7.6");
    }
}

TEST(VersionInformation, QueriesByTheirDocumentedNames) {
    const std::vector<unsigned char> block = versionBlock(fixture("verfix_5_1_4_0.so"));
    ASSERT_FALSE(block.empty());
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(os::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    DWORD translation = 0;
    std::memcpy(&translation, value, sizeof translation);
    EXPECT_EQ(translation, 0x04B00409u);  // language 0x0409, code page 1200
    // Names compare without regard to case, as on Windows.
    EXPECT_EQ(versionText(block, "\\stringfileinfo\\040904b0\\productversion"), "5.1.4.0");
    const char *const missing[] = {
        "\\StringFileInfo\\040904B0\\CompanyName",      // not in this script
        "\\StringFileInfo\\040704B0\\ProductVersion",   // another table
        "\\StringFileInfo\\040904B\\ProductVersion",    // not 8 hex digits
        "\\StringFileInfo\\040904B0",                   // a table, not a value
        "\\StringFileInfo\\040904B0\\ProductVersion\\x",
        "\\VarFileInfo",
        "\\Other",
    };
    for (const char *query : missing) EXPECT_FALSE(os::VerQueryValueA(block.data(), query, &value, &length)) << query;
    EXPECT_FALSE(os::VerQueryValueA(block.data(), nullptr, &value, &length));
    EXPECT_FALSE(os::VerQueryValueA(nullptr, "\\", &value, &length));
    EXPECT_FALSE(os::VerQueryValueA(block.data(), "\\", nullptr, &length));
}

TEST(VersionInformation, LibraryScriptCarriesTheProjectVersion) {
    const std::vector<unsigned char> block = versionBlock(fixture("lusysfix.so"));
    ASSERT_FALSE(block.empty());
    const VS_FIXEDFILEINFO *info = fixedInfo(block);
    ASSERT_NE(info, nullptr);
    const std::string version = LUSYS_PROJECT_VERSION;  // major.minor.patch
    char dotted[32];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u", HIWORD(info->dwProductVersionMS),
                  LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS));
    EXPECT_EQ(dotted, version);
    EXPECT_EQ(LOWORD(info->dwProductVersionLS), 0u);
    EXPECT_EQ(info->dwFileVersionMS, info->dwProductVersionMS);
    EXPECT_EQ(info->dwFileVersionLS, info->dwProductVersionLS);
    EXPECT_EQ(versionText(block, "\\StringFileInfo\\040904B0\\ProductVersion"), version);
    EXPECT_EQ(versionText(block, "\\StringFileInfo\\040904B0\\ProductName"), "lusys");
}

TEST(VersionInformation, CutBlockAnswersOnlyWhatItHolds) {
    const std::string path = fixture("verfix_5_1_4_0.so");
    const DWORD size = os::GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, sizeof(layout::VersionHeader) + 4);
    // The header and the one translation word, and guard bytes after them.
    const DWORD cut = sizeof(layout::VersionHeader) + 4;
    std::vector<unsigned char> block(size, 0xA5);
    ASSERT_TRUE(os::GetFileVersionInfoA(path.c_str(), 0, cut, block.data()));
    for (DWORD i = cut; i < size; ++i) ASSERT_EQ(block[i], 0xA5) << i;
    EXPECT_NE(fixedInfo(block), nullptr);
    void *value = nullptr;
    UINT length = 0;
    EXPECT_TRUE(os::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    EXPECT_EQ(versionText(block, "\\StringFileInfo\\040904B0\\ProductVersion"), "<none>");
    // Too small for the header itself: nothing to query, so nothing is copied.
    os::SetLastError(0);
    EXPECT_FALSE(os::GetFileVersionInfoA(path.c_str(), 0, sizeof(layout::VersionHeader) - 1, block.data()));
    EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(os::GetFileVersionInfoA(path.c_str(), 0, size, nullptr));
}

TEST(VersionInformation, FilesWithoutItOrDamagedFailCleanly) {
    const std::vector<char> good = readAll(fixture("verfix_5_1_4_0.so"));
    ASSERT_FALSE(good.empty());
    const size_t at = resourcesAt(good);
    ASSERT_LT(at, good.size());
    const auto damaged = [&](const char *name, const std::function<void(std::vector<char> &)> &damage) {
        std::vector<char> bytes = good;
        damage(bytes);
        writeAll(name, bytes);
        return std::string(name);
    };
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {programPath(), ERROR_RESOURCE_TYPE_NOT_FOUND},        // a module without resources
        {fixture("strfix.so"), ERROR_RESOURCE_TYPE_NOT_FOUND},  // strings, no version
        {"no-such-file.so", ERROR_FILE_NOT_FOUND},
        {".", ERROR_BAD_FORMAT},
        {damaged("text.so", [](std::vector<char> &b) { b.assign(100, 'x'); }), ERROR_BAD_FORMAT},
        {damaged("empty.so", [](std::vector<char> &b) { b.clear(); }), ERROR_BAD_FORMAT},
        {damaged("header-only.so", [](std::vector<char> &b) { b.resize(64); }), ERROR_BAD_FORMAT},
        {damaged("half.so", [](std::vector<char> &b) { b.resize(b.size() / 2); }), ERROR_BAD_FORMAT},
        {damaged("elf32.so", [](std::vector<char> &b) { b[EI_CLASS] = ELFCLASS32; }), ERROR_BAD_FORMAT},
        {damaged("big-endian.so", [](std::vector<char> &b) { b[EI_DATA] = ELFDATA2MSB; }), ERROR_BAD_FORMAT},
        {damaged("far-sections.so",
                 [](std::vector<char> &b) { poke<std::uint64_t>(b, offsetof(Elf64_Ehdr, e_shoff), ~0ull - 8); }),
         ERROR_BAD_FORMAT},
        {damaged("many-sections.so",
                 [](std::vector<char> &b) { poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_shnum), 0xFFFE); }),
         ERROR_BAD_FORMAT},
        {damaged("entry-size.so",
                 [](std::vector<char> &b) { poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_shentsize), 32); }),
         ERROR_BAD_FORMAT},
        {damaged("names-index.so",
                 [](std::vector<char> &b) { poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_shstrndx), 0xFF00); }),
         ERROR_BAD_FORMAT},
        {damaged("magic.so", [&](std::vector<char> &b) { b[at] = 'X'; }), ERROR_BAD_FORMAT},
        {damaged("layout.so",
                 [&](std::vector<char> &b) { poke<std::uint32_t>(b, at + offsetof(layout::SectionHeader, layoutVersion), 2); }),
         ERROR_BAD_FORMAT},
        {damaged("size.so",
                 [&](std::vector<char> &b) { poke<std::uint32_t>(b, at + offsetof(layout::SectionHeader, size), ~0u); }),
         ERROR_BAD_FORMAT},
        {damaged("version-offset.so",
                 [&](std::vector<char> &b) {
                     poke<std::uint32_t>(b, at + offsetof(layout::SectionHeader, versionOffset), 0xFFFFFFF0u);
                 }),
         ERROR_BAD_FORMAT},
        {damaged("version-size.so",
                 [&](std::vector<char> &b) {
                     poke<std::uint32_t>(b, at + offsetof(layout::SectionHeader, versionSize), 0x7FFFFFFFu);
                 }),
         ERROR_BAD_FORMAT},
    };
    std::vector<unsigned char> block(4096, 0xA5);
    for (const auto &c : cases) {
        os::SetLastError(0);
        DWORD handle = 0xDEAD;
        EXPECT_EQ(os::GetFileVersionInfoSizeA(c.path.c_str(), &handle), 0u) << c.path;
        EXPECT_EQ(os::GetLastError(), c.error) << c.path;
        EXPECT_EQ(handle, 0u);
        EXPECT_FALSE(os::GetFileVersionInfoA(c.path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()))
            << c.path;
    }
    EXPECT_EQ(os::GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------- string tables

TEST(Strings, LoadsByIdCutsAndTerminates) {
    Loaded strings(fixture("strfix.so"));
    ASSERT_NE(strings.handle, nullptr) << dlerror();
    const struct {
        UINT id;
        int size;
        const char *text;
    } cases[] = {
        {1000, 64, "base string"},
        {1005, 64, "fixture string 1005"},
        {1007, 64, "seven"},
        {1005, 20, "fixture string 1005"},  // exactly fits
        {1005, 19, "fixture string 100"},
        {1005, 6, "fixtu"},
        {1005, 1, ""},
        {0x10000u + 1000, 64, "base string"},  // ids are 16-bit
        {1006, 64, ""},                          // none: an empty string
        {0, 64, ""},
    };
    for (const auto &c : cases) {
        char buffer[80];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(os::LoadStringA(strings.module, c.id, buffer, c.size), static_cast<int>(std::strlen(c.text)))
            << c.id << " in " << c.size;
        EXPECT_STREQ(buffer, c.text);
        for (size_t i = static_cast<size_t>(c.size); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
    char buffer[8] = "keep";
    EXPECT_EQ(os::LoadStringA(strings.module, 1000, buffer, 0), 0);
    EXPECT_EQ(os::LoadStringA(strings.module, 1000, buffer, -1), 0);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(os::LoadStringA(strings.module, 1000, nullptr, 8), 0);
}

TEST(Strings, ModulesWithoutThemOrDamagedGiveNone) {
    const std::vector<char> good = readAll(fixture("strfix.so"));
    const size_t at = resourcesAt(good);
    ASSERT_LT(at, good.size());
    layout::SectionHeader header{};
    std::memcpy(&header, good.data() + at, sizeof header);
    ASSERT_NE(header.stringsOffset, 0u);
    const size_t entries = at + header.stringsOffset;
    const auto damagedCopy = [&](const char *name, size_t offset, std::uint32_t value) {
        std::vector<char> bytes = good;
        poke(bytes, offset, value);
        char directory[PATH_MAX];
        EXPECT_NE(getcwd(directory, sizeof directory), nullptr);
        writeAll(name, bytes);
        return std::string(directory) + "/" + name;
    };
    Loaded versionOnly(fixture("verfix_5_1_4_0.so"));
    Loaded farText(damagedCopy("far-text.so", entries + offsetof(layout::StringEntry, textOffset), 0xFFFFFFF0u));
    Loaded longText(damagedCopy("long-text.so", entries + offsetof(layout::StringEntry, length), 0x7FFFFFFFu));
    Loaded manyStrings(damagedCopy("many-strings.so", at + offsetof(layout::SectionHeader, stringCount), 0x40000000u));
    Loaded badMagic(damagedCopy("bad-magic.so", at, 0));
    ASSERT_NE(versionOnly.handle, nullptr);
    ASSERT_NE(farText.handle, nullptr) << dlerror();
    ASSERT_NE(longText.handle, nullptr);
    ASSERT_NE(manyStrings.handle, nullptr);
    ASSERT_NE(badMagic.handle, nullptr);
    int local = 0;
    const HMODULE modules[] = {nullptr,  // the test program: no resources
                               versionOnly.module, farText.module, longText.module, manyStrings.module,
                               badMagic.module, reinterpret_cast<HMODULE>(&local)};
    for (HMODULE module : modules) {
        char buffer[64] = "untouched";
        EXPECT_EQ(os::LoadStringA(module, 1000, buffer, sizeof buffer), 0) << module;
        EXPECT_STREQ(buffer, "");
    }
    // The damage lies in the first entry only: the string after it is still found.
    char buffer[64];
    EXPECT_EQ(os::LoadStringA(farText.module, 1007, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "seven");
}

// ---------------------------------------------------------------- module handles and names

std::string moduleName(HMODULE module) {
    char name[PATH_MAX];
    const DWORD length = os::GetModuleFileNameA(module, name, sizeof name);
    return length > 0 && length < sizeof name ? std::string(name, length) : std::string("<none>");
}

TEST(Modules, HandlesAndAddressesInsideNameTheirFiles) {
    const std::string program = programPath();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(moduleName(nullptr), program);
    EXPECT_EQ(moduleName(reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(&programPath))), program);  // an address in the program
    Loaded strings(fixture("strfix.so"));
    ASSERT_NE(strings.module, nullptr);
    EXPECT_EQ(moduleName(strings.module), fixture("strfix.so"));
    link_map *map = nullptr;
    ASSERT_EQ(dlinfo(strings.handle, RTLD_DI_LINKMAP, &map), 0);
    EXPECT_EQ(moduleName(reinterpret_cast<HMODULE>(map->l_ld)), fixture("strfix.so"));  // inside its image
    // Loaded by a relative name: still the full path.
    writeAll("relative.so", readAll(fixture("strfix.so")));
    char directory[PATH_MAX];
    ASSERT_NE(realpath(".", directory), nullptr);
    Loaded relative("./relative.so");
    ASSERT_NE(relative.module, nullptr) << dlerror();
    EXPECT_EQ(moduleName(relative.module), std::string(directory) + "/relative.so");
    // Not a module.
    int local = 0;
    os::SetLastError(0);
    char name[16] = "untouched";
    EXPECT_EQ(os::GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), name, sizeof name), 0u);
    EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_STREQ(name, "untouched");
}

TEST(Modules, NamesAreCutToTheBuffer) {
    const std::string program = programPath();
    const DWORD length = static_cast<DWORD>(program.size());
    ASSERT_GT(length, 2u);
    std::vector<char> buffer(length + 8);
    const auto call = [&](DWORD size) {
        std::fill(buffer.begin(), buffer.end(), '#');
        os::SetLastError(0);
        return os::GetModuleFileNameA(nullptr, buffer.data(), size);
    };
    EXPECT_EQ(call(length + 1), length);
    EXPECT_EQ(std::string(buffer.data()), program);
    EXPECT_EQ(os::GetLastError(), 0u);
    for (DWORD size : {length, length - 1, 1u}) {
        EXPECT_EQ(call(size), size);
        EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::string(buffer.data()), program.substr(0, size - 1));
        EXPECT_EQ(buffer[size], '#');
    }
    EXPECT_EQ(call(0), 0u);
    EXPECT_EQ(buffer[0], '#');
}

} // namespace
