// Exports of lusys.dll from its PE export directory.
#ifdef _WIN32
#include "module_exports.h"

namespace lutool {

HMODULE libraryModule() { return GetModuleHandleA("lusys.dll"); }

// The export directory of the library as loaded into this process. Empty message on
// success.
std::string readExports(HMODULE module, std::vector<Slot> &slots) {
    if (!module) return "lusys.dll is not loaded";
    const auto *base = reinterpret_cast<const BYTE *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return "lusys.dll has no DOS header";
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return "lusys.dll has no PE header";
    const IMAGE_DATA_DIRECTORY &entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) return "lusys.dll exports nothing";
    const auto *directory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
    const auto *functions = reinterpret_cast<const DWORD *>(base + directory->AddressOfFunctions);
    const auto *names = reinterpret_cast<const DWORD *>(base + directory->AddressOfNames);
    const auto *nameSlots = reinterpret_cast<const WORD *>(base + directory->AddressOfNameOrdinals);
    slots.clear();
    for (DWORD i = 0; i < directory->NumberOfFunctions; ++i)
        slots.push_back({static_cast<unsigned>(directory->Base + i), functions[i] != 0, {}});
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        if (nameSlots[i] >= slots.size()) return "lusys.dll names a slot it does not have";
        slots[nameSlots[i]].names.emplace_back(reinterpret_cast<const char *>(base + names[i]));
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
