// The registry layer's two modes, one file each, behind the operations of registry.cpp.
// That file checks the arguments, composes the key path and picks the mode; the mode
// does the rest of the work in its own way. Internal to the layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registry.h"

namespace lusys::registry {

inline void report(Miss *miss, Miss what) {
    if (miss) *miss = what;
}

inline Miss missOf(LONG status) {
    return status == ERROR_FILE_NOT_FOUND ? Miss::Absent : Miss::Unreachable;
}

// Size a stored text needs when delivered terminated: the stored size, plus one when
// whoever stored it left the terminator off.
inline std::uint32_t terminatedSize(const char *data, std::uint32_t storedSize) {
    return (storedSize == 0 || data[storedSize - 1] != '\0') ? storedSize + 1 : storedSize;
}

// What a mode does, each with the contract of the operation of the same name in
// registry.h; `path` is the composed key path, the arguments are checked.
struct ModeCalls {
    LuStatus (*createKey)(std::uint32_t rootKey, const char *path, HKEY *key);
    LuStatus (*openKey)(std::uint32_t rootKey, const char *path, HKEY *key, Miss *miss);
    LuStatus (*setValue)(HKEY key, const char *name, const void *data, std::uint32_t size,
                         std::uint32_t type);
    LuStatus (*queryValue)(HKEY key, const char *name, void *destination, std::uint32_t *size,
                           std::uint32_t type, Miss *miss);
    std::uint32_t (*valueSize)(HKEY key, const char *name);
    // The longest value name the mode stores. A longer one would be refused only after
    // the keys above it were made, or cut to the platform's 16-bit counted length and
    // taken for another value.
    std::size_t longestValueName;
};

// The extended calls below the caller's root key (registry_full.cpp).
extern const ModeCalls kFullModeCalls;
// The classic calls below HKEY_CLASSES_ROOT, every value text in the unnamed value of
// the sub-key named after it (registry_text.cpp).
extern const ModeCalls kTextOnlyModeCalls;

// Text-only mode's names: spaces as underscores. False when the name is null or would
// not fit 260 bytes.
bool mapSpaces(const char *name, Name &mapped);

} // namespace lusys::registry
