// Binary layout of the resources that the build embeds in a module (section
// "lusys_resources"), written by tools/resgen/resgen.cpp and read by resources.cpp.
//
// All numbers are little-endian 32-bit words, every record starts on a multiple of 4.
// Offsets in the section header and the string entries count from the start of the
// section; offsets inside the version block count from the start of the block, which
// is self-contained, since it is what GetFileVersionInfoA hands out.
//
//   SectionHeader
//   version block (optional):
//     VersionHeader, with the fixed file information
//     translations: one word each, low half language, high half code page
//     VersionValue records, then their names and texts (zero-terminated)
//   string table (optional):
//     StringEntry records in ascending id order, each id once, then the texts
//     (zero-terminated; length without the terminator)
//
// A module carries one such section. Readers accept only layout version 1 and check
// every offset and length against the sizes before they use it.
#pragma once

#include "resources.h"

#include <cstdint>

namespace os::posix::resource_layout {

constexpr char kSectionName[] = "lusys_resources";
constexpr char kSectionMagic[8] = {'L', 'U', 'S', 'Y', 'S', 'R', 'E', 'S'};
constexpr char kVersionMagic[4] = {'L', 'U', 'V', 'I'};
constexpr std::uint32_t kLayoutVersion = 1;

struct SectionHeader {
    char magic[8];                // kSectionMagic
    std::uint32_t layoutVersion;  // kLayoutVersion
    std::uint32_t size;           // bytes of the resources, this header included
    std::uint32_t versionOffset;  // 0: no version information
    std::uint32_t versionSize;
    std::uint32_t stringsOffset;  // 0: no string table
    std::uint32_t stringCount;
};

struct VersionHeader {
    char magic[4];                // kVersionMagic
    std::uint32_t size;           // bytes of the block, this header included
    VS_FIXEDFILEINFO fixed;
    std::uint32_t translationCount;
    std::uint32_t translationOffset;
    std::uint32_t valueCount;
    std::uint32_t valueOffset;
};

// One text of the string file information.
struct VersionValue {
    std::uint32_t table;          // language << 16 | code page, as "040904B0" spells it
    std::uint32_t nameOffset;
    std::uint32_t textOffset;
    std::uint32_t textLength;     // characters, without the terminator
};

struct StringEntry {
    std::uint32_t id;             // 0 to 65535
    std::uint32_t textOffset;
    std::uint32_t length;         // characters, without the terminator
};

static_assert(sizeof(SectionHeader) == 32, "layout");
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "layout");
static_assert(sizeof(VersionHeader) == 76, "layout");
static_assert(sizeof(VersionValue) == 16, "layout");
static_assert(sizeof(StringEntry) == 12, "layout");

} // namespace os::posix::resource_layout
