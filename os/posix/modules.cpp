// Loaded modules: module handles found through the loader's list of loaded objects, and
// the file each was loaded from.
#include "modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The handle of a loaded object: where its lowest segment starts, the page its ELF
// header is mapped at.
std::uintptr_t baseOf(const dl_phdr_info &info) {
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_LOAD && info.dlpi_phdr[i].p_vaddr < lowest)
            lowest = info.dlpi_phdr[i].p_vaddr;
    if (lowest == UINTPTR_MAX) lowest = 0;
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    return (info.dlpi_addr + lowest) & ~(page - 1);
}

bool contains(const dl_phdr_info &info, std::uintptr_t address) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info.dlpi_phdr[i];
        const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && address >= start && address - start < segment.p_memsz) return true;
    }
    return false;
}

// What a search of the loaded objects found: the object's base, its place in the
// list (0 is the main program) and its name as the loader keeps it.
struct FoundModule {
    std::uintptr_t base = 0;
    unsigned index = 0;
    bool found = false;
    bool nameFits = true;
    char name[PATH_MAX] = {};
};

struct AddressSearch {
    std::uintptr_t address;
    unsigned index;
    FoundModule *out;
};

int matchAddress(dl_phdr_info *info, size_t, void *data) {
    auto &search = *static_cast<AddressSearch *>(data);
    const unsigned index = search.index++;
    const std::uintptr_t base = baseOf(*info);
    if (search.address != base && !contains(*info, search.address)) return 0;
    FoundModule &out = *search.out;
    out.base = base;
    out.index = index;
    out.found = true;
    const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const size_t length = std::strlen(name);
    out.nameFits = length < sizeof out.name;
    if (!out.nameFits) return 1;
    std::memcpy(out.name, name, length + 1);
    return 1;
}

bool findModule(std::uintptr_t address, FoundModule &out) {
    AddressSearch search{address, 0, &out};
    dl_iterate_phdr(matchAddress, &search);
    return out.found;
}

// The main program's file.
bool programPath(char *path, size_t capacity) {
    const ssize_t length = readlink("/proc/self/exe", path, capacity);
    if (length <= 0 || static_cast<size_t>(length) >= capacity) return false;
    path[length] = '\0';
    return true;
}

// The absolute path of the file mapped at address, from the process's own map; for
// modules that the loader knows by a relative name.
bool mappedPath(std::uintptr_t address, char *path, size_t capacity) {
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return false;
    bool found = false;
    char line[PATH_MAX + 128];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        const size_t length = std::strlen(line);
        if (length == 0 || line[length - 1] != '\n') {
            // A line longer than any path we take: pass over the rest of it.
            int c;
            while ((c = std::fgetc(maps)) != EOF && c != '\n') {}
            continue;
        }
        line[length - 1] = '\0';
        unsigned long start = 0, end = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 || pathAt == 0) continue;
        if (address < start || address >= end || line[pathAt] != '/') continue;
        const size_t pathLength = std::strlen(line + pathAt);
        if (pathLength >= capacity) break;
        std::memcpy(path, line + pathAt, pathLength + 1);
        found = true;
    }
    std::fclose(maps);
    return found;
}

} // namespace

namespace os::posix {

bool modulePath(HMODULE module, char *path, std::size_t capacity) {
    if (module == nullptr) return programPath(path, capacity);
    FoundModule found;
    if (!findModule(reinterpret_cast<std::uintptr_t>(module), found) || !found.nameFits) return false;
    if (found.index == 0 || found.name[0] == '\0') return programPath(path, capacity);
    if (found.name[0] != '/' && mappedPath(found.base, path, capacity)) return true;
    const size_t length = std::strlen(found.name);
    if (length >= capacity) return false;
    std::memcpy(path, found.name, length + 1);
    return true;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    char path[PATH_MAX];
    if (!modulePath(module, path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        SetLastError(buffer == nullptr && size != 0 ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t length = std::strlen(path);
    if (length < size) {
        std::memcpy(buffer, path, length + 1);
        return static_cast<DWORD>(length);
    }
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

namespace {

struct DynamicSearch {
    std::uintptr_t dynamic;
    std::uintptr_t base;
    bool found;
};

// The loaded object whose dynamic section is at the given address.
int matchDynamic(dl_phdr_info *info, size_t, void *data) {
    auto &search = *static_cast<DynamicSearch *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC && info->dlpi_addr + info->dlpi_phdr[i].p_vaddr == search.dynamic) {
            search.base = baseOf(*info);
            search.found = true;
            return 1;
        }
    return 0;
}

} // namespace

HMODULE moduleFromDlHandle(void *dlHandle) {
    link_map *map = nullptr;
    if (dlHandle == nullptr || dlinfo(dlHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    DynamicSearch search{reinterpret_cast<std::uintptr_t>(map->l_ld), 0, false};
    dl_iterate_phdr(matchDynamic, &search);
    return reinterpret_cast<HMODULE>(search.found ? search.base : map->l_addr);
}

} // namespace os::posix
