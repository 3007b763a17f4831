// The registry as the platform's own calls see it, for tests that check where the
// library stored something: full mode a typed value of a key, text-only mode (Win32s)
// the unnamed value of a sub-key.
#pragma once

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lu_test.h"

namespace lu_test {

inline bool keyExists(HKEY root, const std::string &path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

inline void eraseTree(HKEY parent, const std::string &name) {
    HKEY key;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    char child[MAX_PATH];
    while (RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS) eraseTree(key, child);
    RegCloseKey(key);
    RegDeleteKeyA(parent, name.c_str());
}

// Text-only mode names sub-keys with spaces turned to underscores.
inline std::string textOnlyName(std::string name) {
    for (char &c : name) if (c == ' ') c = '_';
    return name;
}

struct Stored {
    bool found = false;
    DWORD type = 0;
    std::string bytes; // as stored: texts with their terminator
};

// The value `name` below `keyPath` of `root`, read the way the running mode stores it.
inline Stored storedIn(HKEY root, const std::string &keyPath, const std::string &name) {
    Stored stored;
    HKEY key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return stored;
    if (!isWin32s()) {
        DWORD size = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &stored.type, nullptr, &size) ==
            ERROR_SUCCESS) {
            stored.bytes.assign(size, '\0');
            stored.found = RegQueryValueExA(key, name.c_str(), nullptr, &stored.type,
                                            reinterpret_cast<BYTE *>(&stored.bytes[0]),
                                            &size) == ERROR_SUCCESS;
            stored.bytes.resize(size);
        }
    } else {
        LONG size = 0;
        const std::string sub = textOnlyName(name);
        if (RegQueryValueA(key, sub.c_str(), nullptr, &size) == ERROR_SUCCESS) {
            stored.bytes.assign(size, '\0');
            stored.found = RegQueryValueA(key, sub.c_str(), &stored.bytes[0], &size) == ERROR_SUCCESS;
            stored.bytes.resize(size);
            stored.type = REG_SZ;
        }
    }
    RegCloseKey(key);
    return stored;
}

} // namespace lu_test
