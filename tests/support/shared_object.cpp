#ifndef _WIN32
#include "shared_object.h"

#include <dlfcn.h>
#include <elf.h>

#include "lu_test.h"
#include "os/posix/elf_image.h"

namespace lu_test {

SharedObject readSharedObject(const std::string &path) {
    SharedObject object;
    const std::string bytes = readFile(path);
    const os::posix::elf::Bytes source(bytes);
    const os::posix::elf::Image<os::posix::elf::Bytes> image(source);
    Elf64_Ehdr header{};
    if (!image.header(header) || !os::posix::elf::isElf64(header) || header.e_type != ET_DYN) return object;
    auto section = [&](std::size_t index, Elf64_Shdr &out) {
        return index < header.e_shnum && image.section(header, index, out);
    };
    bool symbols = false, dynamic = false;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr table{}, strings{};
        if (!section(i, table) || !section(table.sh_link, strings)) continue;
        if (table.sh_type == SHT_DYNSYM) {
            symbols = true;
            for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol{};
                if (!image.read(table, at, &symbol, sizeof symbol)) return object;
                const unsigned bind = ELF64_ST_BIND(symbol.st_info);
                const unsigned type = ELF64_ST_TYPE(symbol.st_info);
                if (symbol.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                    (type != STT_FUNC && type != STT_OBJECT))
                    continue;
                object.exports[image.text(strings, symbol.st_name)] = symbol.st_value;
            }
        } else if (table.sh_type == SHT_DYNAMIC) {
            dynamic = true;
            for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= table.sh_size; at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry{};
                if (!image.read(table, at, &entry, sizeof entry) || entry.d_tag == DT_NULL) break;
                if (entry.d_tag == DT_NEEDED)
                    object.needed.push_back(image.text(strings, entry.d_un.d_val));
                else if (entry.d_tag == DT_SONAME)
                    object.soname = image.text(strings, entry.d_un.d_val);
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
