// Exports of lusys.dll from its PE export directory.
#ifdef _WIN32
#include "module_exports.h"

#include "../common/pe_exports.h"

namespace lutool {

HMODULE libraryModule() { return GetModuleHandleA("lusys.dll"); }

// The export directory of the library as loaded into this process. Empty message on
// success.
std::string readExports(HMODULE module, std::vector<Slot> &slots) {
    if (!module) return "lusys.dll is not loaded";
    const pe_exports::Image image = pe_exports::Image::mapped(module);
    pe_exports::Directory directory;
    switch (pe_exports::readDirectory(image, directory)) {
    case pe_exports::Result::found: break;
    case pe_exports::Result::noDosHeader: return "lusys.dll has no DOS header";
    case pe_exports::Result::noPeHeader: return "lusys.dll has no PE header";
    case pe_exports::Result::noExports: return "lusys.dll exports nothing";
    case pe_exports::Result::damaged: return "lusys.dll has a damaged export directory";
    }
    slots.clear();
    for (DWORD i = 0; i < directory.header->NumberOfFunctions; ++i)
        slots.push_back({static_cast<unsigned>(directory.header->Base + i), directory.functions[i] != 0, {}});
    for (DWORD i = 0; i < directory.header->NumberOfNames; ++i) {
        if (directory.nameSlots[i] >= slots.size()) return "lusys.dll names a slot it does not have";
        const char *name = image.text(directory.names[i]);
        if (!name) return "lusys.dll has a damaged export directory";
        slots[directory.nameSlots[i]].names.emplace_back(name);
    }
    return {};
}

const void *resolveOrdinal(HMODULE module, const Slot &slot) {
    return reinterpret_cast<const void *>(
        GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(slot.ordinal))));
}

const void *resolveName(HMODULE module, const std::string &name) {
    return reinterpret_cast<const void *>(GetProcAddress(module, name.c_str()));
}

} // namespace lutool
#endif
