#ifndef _WIN32
#include "shared_object.h"

#include <cstring>
#include <dlfcn.h>
#include <elf.h>

#include "lu_test.h"

namespace lu_test {

namespace {

template <typename T> bool readAt(const std::string &image, std::uint64_t offset, T &out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

std::string textAt(const std::string &image, const Elf64_Shdr &strings, std::uint64_t offset) {
    if (offset >= strings.sh_size || strings.sh_offset + strings.sh_size > image.size()) return {};
    const char *start = image.data() + strings.sh_offset + offset;
    return std::string(start, strnlen(start, strings.sh_size - offset));
}

} // namespace

SharedObject readSharedObject(const std::string &path) {
    SharedObject object;
    const std::string image = readFile(path);
    Elf64_Ehdr header{};
    if (!readAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN)
        return object;
    auto section = [&](std::size_t index, Elf64_Shdr &out) {
        return index < header.e_shnum && readAt(image, header.e_shoff + index * sizeof(Elf64_Shdr), out);
    };
    bool symbols = false, dynamic = false;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr table{}, strings{};
        if (!section(i, table) || !section(table.sh_link, strings)) continue;
        if (table.sh_type == SHT_DYNSYM) {
            symbols = true;
            for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol{};
                if (!readAt(image, table.sh_offset + at, symbol)) return object;
                const unsigned bind = ELF64_ST_BIND(symbol.st_info);
                const unsigned type = ELF64_ST_TYPE(symbol.st_info);
                if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                    (type != STT_FUNC && type != STT_OBJECT))
                    continue;
                object.exports[textAt(image, strings, symbol.st_name)] = symbol.st_value;
            }
        } else if (table.sh_type == SHT_DYNAMIC) {
            dynamic = true;
            for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= table.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry{};
                if (!readAt(image, table.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED)
                    object.needed.push_back(textAt(image, strings, entry.d_un.d_val));
                else if (entry.d_tag == DT_SONAME)
                    object.soname = textAt(image, strings, entry.d_un.d_val);
            }
        }
    }
    object.valid = symbols && dynamic;
    return object;
}

std::string loadedLibraryPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void *>(&LuGetSystemInfo), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

} // namespace lu_test
#endif
