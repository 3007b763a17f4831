// The registry layer: the mode, names and key paths, and the operations, each of which
// checks its arguments and hands the work to the mode's calls once. Sub-keys of open keys
// are opened, listed, flushed and deleted with the classic calls in either mode.
#include "registry.h"
#include "registry_modes.h"

#include <cstring>

#include "../support/platform_features.h"

namespace lusys::registry {
namespace {

// Appends text to a path of `length` bytes; false when the result and its terminator
// would not fit the buffer.
bool append(Name &path, std::size_t &length, const char *text) {
    const std::size_t extra = std::strlen(text);
    if (extra >= kNameSize - length) return false;
    std::memcpy(path + length, text, extra + 1);
    length += extra;
    return true;
}

// basePath [\ INI file name [\ section]], the section mapped in text-only mode.
bool composeKeyPath(Name &path, const char *basePath, const char *iniFile, const char *section,
                    Mode current) {
    std::size_t length = 0;
    path[0] = '\0';
    if (!append(path, length, basePath)) return false;
    if (!iniFile) return true;

    // The file name is never longer than the path it is cut from.
    if (std::strlen(iniFile) >= kNameSize) return false;
    Name fileName;
    LuFileStripPath(iniFile, fileName);
    if (!append(path, length, "\\") || !append(path, length, fileName)) return false;
    if (!section) return true;
    Name mapped;
    if (current == Mode::TextOnly) {
        if (!mapSpaces(section, mapped)) return false;
        section = mapped;
    }
    return append(path, length, "\\") && append(path, length, section);
}

// The first steps of a create or an open: the key cleared, the mode asked, the path
// composed. False for a null key or base path, or a path over 259 bytes.
bool startKeyCall(HKEY *key, Mode &current, Name &path, const char *basePath,
                  const char *iniFile, const char *section) {
    if (!key) return false;
    *key = nullptr;
    current = mode();
    return basePath && composeKeyPath(path, basePath, iniFile, section, current);
}

bool knownType(std::uint32_t type) { return type == kText || type == kInt32; }

const ModeCalls &callsOf(Mode current) {
    return current == Mode::Full ? kFullModeCalls : kTextOnlyModeCalls;
}

} // namespace

Mode mode() { return features::registryTypedMode() ? Mode::Full : Mode::TextOnly; }

// ---- names ----------------------------------------------------------------------

bool valueNameFits(const char *name) {
    if (!name) return true;
    return std::strlen(name) <= callsOf(mode()).longestValueName;
}

bool storedName(const char *name, Name &stored) {
    if (!name) return false;
    if (mode() == Mode::TextOnly) return mapSpaces(name, stored);
    std::size_t length = 0;
    return append(stored, length, name);
}

// ---- keys -----------------------------------------------------------------------

LuStatus createKey(std::uint32_t rootKey, HKEY *key, const char *basePath, const char *iniFile,
                   const char *section) {
    Mode current = Mode::Full;
    Name path;
    if (!startKeyCall(key, current, path, basePath, iniFile, section)) return LU_FAILED;
    return callsOf(current).createKey(rootKey, path, key);
}

LuStatus openKey(std::uint32_t rootKey, HKEY *key, const char *basePath, const char *iniFile,
                 const char *section, Miss *miss) {
    report(miss, Miss::Unreachable);
    Mode current = Mode::Full;
    Name path;
    if (!startKeyCall(key, current, path, basePath, iniFile, section)) return LU_FAILED;
    return callsOf(current).openKey(rootKey, path, key, miss);
}

LuStatus openSubKey(HKEY parent, const char *name, HKEY *key, Miss *miss) {
    *key = nullptr;
    HKEY opened = nullptr;
    const LONG status = os::RegOpenKeyA(parent, name, &opened);
    if (status != ERROR_SUCCESS) {
        report(miss, missOf(status));
        return LU_FAILED;
    }
    *key = opened;
    report(miss, Miss::None);
    return LU_OK;
}

Enumerated enumerateSubKey(HKEY key, std::uint32_t index, Name &name) {
    const LONG status = os::RegEnumKeyA(key, index, name, kNameSize);
    if (status == ERROR_SUCCESS) return Enumerated::Name;
    return status == ERROR_NO_MORE_ITEMS ? Enumerated::NoneLeft : Enumerated::Failed;
}

LuStatus flushKey(HKEY key) {
    return os::RegFlushKey(key) == ERROR_SUCCESS ? LU_OK : LU_FAILED;
}

LuStatus deleteTree(HKEY parent, const char *name) {
    Key key;
    if (openSubKey(parent, name, key.receive()) != LU_OK) return LU_FAILED;

    // Index 0 every time: each deletion moves the next sub-key to the front.
    Name child;
    for (;;) {
        const Enumerated next = enumerateSubKey(key.get(), 0, child);
        if (next == Enumerated::NoneLeft) break;
        // A failed enumeration is no proof that the key is empty: stop here.
        if (next == Enumerated::Failed) return LU_FAILED;
        if (deleteTree(key.get(), child) != LU_OK) return LU_FAILED;
    }
    key.close();
    return os::RegDeleteKeyA(parent, name) == ERROR_SUCCESS ? LU_OK : LU_FAILED;
}

LuStatus deleteTreeIfPresent(HKEY parent, const char *name) {
    Key found;
    Miss miss = Miss::Unreachable;
    if (openSubKey(parent, name, found.receive(), &miss) != LU_OK)
        return miss == Miss::Absent ? LU_OK : LU_FAILED; // absent: nothing to delete
    found.close();
    return deleteTree(parent, name);
}

void closeKey(HKEY key) {
    if (key) os::RegCloseKey(key);
}

// ---- values ---------------------------------------------------------------------

LuStatus setValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                  std::uint32_t type) {
    if (!data || !knownType(type)) return LU_FAILED;
    return callsOf(mode()).setValue(key, name, data, size, type);
}

LuStatus queryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                    std::uint32_t type, Miss *miss) {
    report(miss, Miss::Unreachable);
    if (!destination || !size || !knownType(type)) return LU_FAILED;
    // No value can bear a name the registry does not take.
    if (!valueNameFits(name)) {
        report(miss, Miss::Absent);
        return LU_FAILED;
    }
    return callsOf(mode()).queryValue(key, name, destination, size, type, miss);
}

std::uint32_t valueSize(HKEY key, const char *name) {
    if (!valueNameFits(name)) return kNoSize;
    return callsOf(mode()).valueSize(key, name);
}

} // namespace lusys::registry
