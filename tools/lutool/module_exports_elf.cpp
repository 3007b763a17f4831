// Exports of liblusys.so from its dynamic symbol table. A shared object has names but
// no ordinals: each name's ordinal comes from the export table the build was made
// from, so that the listing reads as it does on Windows.
#ifndef _WIN32
#include "module_exports.h"

#include "lusys.h"

#include "../../os/posix/elf_image.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace lutool {

namespace {

struct TableEntry {
    const char *name;
    unsigned ordinal;
};
constexpr TableEntry kExportTable[] = {
#include "lusys_export_table.inc"
};

// Defined, visible function and data names of an ELF file's dynamic symbol table.
std::string readDynamicNames(const std::string &path, std::set<std::string> &names) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const os::posix::elf::Bytes source(bytes);
    const os::posix::elf::Image<os::posix::elf::Bytes> image(source);
    Elf64_Ehdr header;
    if (!image.header(header)) return path + " is not an ELF file";
    if (!os::posix::elf::isElf64(header)) return path + " is not a 64-bit ELF file";
    const auto sectionAt = [&](std::size_t index, Elf64_Shdr &section) {
        return index < header.e_shnum && image.section(header, index, section) && image.holds(section);
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols, strings;
        if (!sectionAt(i, symbols) || symbols.sh_type != SHT_DYNSYM) continue;
        if (!sectionAt(symbols.sh_link, strings)) return path + " has a damaged symbol table";
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            if (!image.read(symbols, at, &symbol, sizeof symbol)) continue;
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            const unsigned type = ELF64_ST_TYPE(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                (type != STT_FUNC && type != STT_OBJECT) || symbol.st_name >= strings.sh_size)
                continue;
            names.insert(image.text(strings, symbol.st_name));
        }
        return {};
    }
    return path + " has no dynamic symbol table";
}

std::string modulePath(HMODULE module) {
    Dl_info info{};
    if (!module || !dladdr(reinterpret_cast<const void *>(&LuGetSystemInfo), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace

HMODULE libraryModule() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(&LuGetSystemInfo), &info)) return nullptr;
    return reinterpret_cast<HMODULE>(const_cast<void *>(info.dli_fbase));
}

std::string readExports(HMODULE module, std::vector<Slot> &slots) {
    const std::string path = modulePath(module);
    if (path.empty()) return "liblusys.so is not loaded";
    std::set<std::string> exported;
    const std::string error = readDynamicNames(path, exported);
    if (!error.empty()) return error;
    std::map<std::string, unsigned> ordinalOf;
    for (const TableEntry &entry : kExportTable) ordinalOf[entry.name] = entry.ordinal;
    for (const std::string &name : exported)
        if (!ordinalOf.count(name)) return path + " exports " + name + ", which the export table does not name";

    const auto [lowest, highest] = std::minmax_element(
        std::begin(kExportTable), std::end(kExportTable),
        [](const TableEntry &a, const TableEntry &b) { return a.ordinal < b.ordinal; });
    slots.clear();
    for (unsigned ordinal = lowest->ordinal; ordinal <= highest->ordinal; ++ordinal)
        slots.push_back({ordinal, false, {}});
    for (const TableEntry &entry : kExportTable) {
        if (!exported.count(entry.name)) return path + " does not export " + entry.name;
        Slot &slot = slots[entry.ordinal - lowest->ordinal];
        slot.filled = true;
        slot.names.emplace_back(entry.name);
    }
    return {};
}

const void *resolveOrdinal(HMODULE module, const Slot &slot) {
    return slot.names.empty() ? nullptr : resolveName(module, slot.names.front());
}

const void *resolveName(HMODULE module, const std::string &name) {
    return reinterpret_cast<const void *>(GetProcAddress(module, name.c_str()));
}

} // namespace lutool
#endif
