// The export table of the loaded library, read from the module itself: the PE export
// directory on Windows, the dynamic symbol table of the shared object elsewhere.
#pragma once

#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lutool {

struct Slot {
    unsigned ordinal;
    bool filled;
    std::vector<std::string> names;
};

// The library module as loaded into this process (null when it is not).
HMODULE libraryModule();

// Every slot of the export table in ordinal order. Empty message on success.
std::string readExports(HMODULE module, std::vector<Slot> &slots);

// What the loader resolves for a slot's ordinal and for a name (null: nothing).
const void *resolveOrdinal(HMODULE module, const Slot &slot);
const void *resolveName(HMODULE module, const std::string &name);

} // namespace lutool
