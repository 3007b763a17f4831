// The registry layer: key paths, keys and typed values in full and text-only mode.
#include "registry.h"
#include "scratch.h"

#include <cstring>

#include "../support/platform_features.h"

namespace lusys {
namespace {

void report(RegMiss *miss, RegMiss what) {
    if (miss) *miss = what;
}

RegMiss missOf(LONG status) {
    return status == ERROR_FILE_NOT_FOUND ? RegMiss::Absent : RegMiss::Unreachable;
}

HKEY rootHandle(std::uint32_t rootKey) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(rootKey));
}

// Appends text (mapped when asked) to a path of `length` bytes; false when the result
// and its terminator would not fit the buffer.
bool append(RegName &path, std::size_t &length, const char *text, bool mapSpaces) {
    const std::size_t extra = std::strlen(text);
    if (extra >= kRegNameSize - length) return false;
    for (std::size_t i = 0; i < extra; ++i)
        path[length + i] = (mapSpaces && text[i] == ' ') ? '_' : text[i];
    length += extra;
    path[length] = '\0';
    return true;
}

// basePath [\ INI file name [\ section]], the section mapped in text-only mode.
bool composeKeyPath(RegName &path, const char *basePath, const char *iniFile,
                    const char *section, bool fullMode) {
    std::size_t length = 0;
    path[0] = '\0';
    if (!append(path, length, basePath, false)) return false;
    if (!iniFile) return true;

    // The file name is never longer than the path it is cut from.
    if (std::strlen(iniFile) >= kRegNameSize) return false;
    RegName fileName;
    LuFileStripPath(iniFile, fileName);
    if (!append(path, length, "\\", false) || !append(path, length, fileName, false))
        return false;
    if (!section) return true;
    return append(path, length, "\\", false) && append(path, length, section, !fullMode);
}

// The first steps of a create or an open: the key cleared, the mode asked, the path
// composed. False for a null key or base path, or a path over 259 bytes.
bool startKeyCall(HKEY *key, bool &fullMode, RegName &path, const char *basePath,
                  const char *iniFile, const char *section) {
    if (!key) return false;
    *key = nullptr;
    fullMode = LuRegIsFullMode() != 0;
    return basePath && composeKeyPath(path, basePath, iniFile, section, fullMode);
}

// Text-only names: the mapped copy, or null passed on as the key's own value.
bool mappedValueName(const char *name, RegName &mapped, const char *&use) {
    if (!name) {
        use = nullptr;
        return true;
    }
    if (!LuRegMapNameInto(name, mapped)) return false;
    use = mapped;
    return true;
}

// Size a stored text needs when delivered terminated: the stored size, plus one when
// whoever stored it left the terminator off.
std::uint32_t terminatedSize(const char *data, std::uint32_t storedSize) {
    return (storedSize == 0 || data[storedSize - 1] != '\0') ? storedSize + 1 : storedSize;
}

} // namespace

// The longest value name the platform stores: 16383 characters as a value (full mode),
// 255 as the sub-key that holds the value (text-only mode). A longer one would be
// refused only after the keys above it were made, or cut to the platform's 16-bit
// counted length and taken for another value.
constexpr std::size_t kLongestValueName = 16383;
constexpr std::size_t kLongestSubKeyName = 255;

std::uint16_t LuRegIsFullMode() { return features::registryTypedMode() ? 1 : 0; }

void LuRegMapName(const char *source, char *destination) {
    if (!source || !destination) return;
    do {
        *destination++ = (*source == ' ') ? '_' : *source;
    } while (*source++ != '\0');
}

bool LuRegValueNameFits(const char *name) {
    if (!name) return true;
    return std::strlen(name) <= (LuRegIsFullMode() ? kLongestValueName : kLongestSubKeyName);
}

bool LuRegMapNameInto(const char *source, RegName &destination) {
    if (!source || std::strlen(source) >= kRegNameSize) return false;
    LuRegMapName(source, destination);
    return true;
}

LuStatus LuRegCreateKey(std::uint32_t rootKey, HKEY *key, const char *basePath,
                        const char *iniFile, const char *section) {
    bool fullMode = false;
    RegName path;
    if (!startKeyCall(key, fullMode, path, basePath, iniFile, section)) return LU_FAILED;

    HKEY opened = nullptr;
    LONG status;
    if (fullMode) {
        DWORD disposition = 0;
        status = os::RegCreateKeyExA(rootHandle(rootKey), path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &opened, &disposition);
    } else {
        status = os::RegCreateKeyA(HKEY_CLASSES_ROOT, path, &opened);
    }
    if (status == ERROR_SUCCESS) {
        *key = opened;
        return LU_OK;
    }
    return (fullMode && status == ERROR_ACCESS_DENIED) ? LU_ACCESS_DENIED : LU_FAILED;
}

LuStatus LuRegOpenKey(std::uint32_t rootKey, HKEY *key, const char *basePath,
                      const char *iniFile, const char *section, RegMiss *miss) {
    report(miss, RegMiss::Unreachable);
    bool fullMode = false;
    RegName path;
    if (!startKeyCall(key, fullMode, path, basePath, iniFile, section)) return LU_FAILED;

    HKEY opened = nullptr;
    LONG status = fullMode
        ? os::RegOpenKeyExA(rootHandle(rootKey), path, 0, KEY_ALL_ACCESS, &opened)
        : os::RegOpenKeyA(HKEY_CLASSES_ROOT, path, &opened);
    if (status == ERROR_SUCCESS) {
        *key = opened;
        report(miss, RegMiss::None);
        return LU_OK;
    }
    report(miss, missOf(status));
    return (fullMode && status == ERROR_FILE_NOT_FOUND) ? LU_KEY_NOT_FOUND : LU_FAILED;
}

LuStatus LuRegSetValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                       std::uint32_t type) {
    if (!data || (type != kRegText && type != kRegInt32)) return LU_FAILED;
    if (LuRegIsFullMode()) {
        return os::RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size) ==
                       ERROR_SUCCESS
                   ? LU_OK
                   : LU_FAILED;
    }

    RegName mapped;
    const char *subKey = nullptr;
    if (!mappedValueName(name, mapped, subKey)) return LU_FAILED;
    const std::uint32_t textSize = (type == kRegText) ? size : LU_DECIMAL_TEXT_SIZE;
    if (textSize == 0 || (type == kRegInt32 && size < sizeof(std::int32_t))) return LU_FAILED;
    Scratch text(textSize);
    if (!text.get()) return LU_FAILED;
    if (type == kRegText) {
        // Whatever the caller's size, the copy ends within it and is terminated.
        const char *source = static_cast<const char *>(data);
        std::size_t length = 0;
        while (length + 1 < textSize && source[length] != '\0') ++length;
        std::memcpy(text.get(), source, length);
        text.get()[length] = '\0';
    } else {
        std::int32_t value;
        std::memcpy(&value, data, sizeof value);
        LuItoa(value, text.get());
    }
    return os::RegSetValueA(key, subKey, REG_SZ, text.get(),
                            static_cast<DWORD>(std::strlen(text.get()))) == ERROR_SUCCESS
               ? LU_OK
               : LU_FAILED;
}

LuStatus LuRegQueryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                         std::uint32_t type, RegMiss *miss) {
    report(miss, RegMiss::Unreachable);
    if (!destination || !size || (type != kRegText && type != kRegInt32)) return LU_FAILED;
    // No value can bear a name the registry does not take.
    if (!LuRegValueNameFits(name)) {
        report(miss, RegMiss::Absent);
        return LU_FAILED;
    }
    if (LuRegIsFullMode()) {
        const std::uint32_t capacity = *size;
        DWORD storedType = 0;
        DWORD stored = capacity;
        const LONG status = os::RegQueryValueExA(key, name, nullptr, &storedType,
                                                 static_cast<BYTE *>(destination), &stored);
        *size = stored;
        if (status == ERROR_MORE_DATA) {
            report(miss, RegMiss::Absent);
            return LU_BUFFER_TOO_SMALL;
        }
        if (status != ERROR_SUCCESS) {
            report(miss, missOf(status));
            return LU_FAILED;
        }
        if (storedType != type) {
            report(miss, RegMiss::Absent);
            return LU_FAILED;
        }
        if (type == kRegText) {
            // Text that another program stored without its terminator is delivered
            // terminated, or not at all.
            char *text = static_cast<char *>(destination);
            const std::uint32_t needed = terminatedSize(text, stored);
            if (needed != stored) {
                *size = needed;
                if (needed > capacity) {
                    report(miss, RegMiss::Absent);
                    return LU_BUFFER_TOO_SMALL;
                }
                text[stored] = '\0';
            }
        }
        report(miss, RegMiss::None);
        return LU_OK;
    }

    RegName mapped;
    const char *subKey = nullptr;
    if (!mappedValueName(name, mapped, subKey)) return LU_FAILED;
    LONG stored = 0;
    const LONG status = os::RegQueryValueA(key, subKey, nullptr, &stored);
    if (status != ERROR_SUCCESS || stored < 0) {
        report(miss, missOf(status));
        return LU_FAILED;
    }
    // One byte more than stored, so that an unterminated text can be terminated.
    const std::uint32_t bufferSize = static_cast<std::uint32_t>(stored) + 1;
    Scratch text(bufferSize);
    if (!text.get()) return LU_FAILED;
    LONG read = stored;
    if (os::RegQueryValueA(key, subKey, text.get(), &read) != ERROR_SUCCESS || read < 0 ||
        read > stored)
        return LU_FAILED;
    text.get()[read] = '\0';
    const std::uint32_t length = terminatedSize(text.get(), static_cast<std::uint32_t>(read));

    if (type == kRegText) {
        if (*size < length) {
            *size = length;
            report(miss, RegMiss::Absent);
            return LU_BUFFER_TOO_SMALL;
        }
        std::memcpy(destination, text.get(), length);
        *size = length;
        report(miss, RegMiss::None);
        return LU_OK;
    }
    if (*size < sizeof(std::int32_t)) {
        *size = sizeof(std::int32_t);
        report(miss, RegMiss::Absent);
        return LU_BUFFER_TOO_SMALL;
    }
    const std::int32_t value = LuAtoi(text.get());
    std::memcpy(destination, &value, sizeof value);
    report(miss, RegMiss::None);
    return LU_OK;
}

std::uint32_t LuRegGetValueSize(HKEY key, const char *name) {
    if (!LuRegValueNameFits(name)) return 0;
    if (LuRegIsFullMode()) {
        DWORD storedType = 0;
        DWORD stored = 0;
        if (os::RegQueryValueExA(key, name, nullptr, &storedType, nullptr, &stored) !=
            ERROR_SUCCESS)
            return 0;
        if (storedType != REG_SZ) return stored;
        // A text stored without its terminator needs one byte more when read.
        Scratch text(stored + 1);
        if (!text.get()) return 0;
        DWORD read = stored;
        if (os::RegQueryValueExA(key, name, nullptr, &storedType,
                                 reinterpret_cast<BYTE *>(text.get()), &read) != ERROR_SUCCESS ||
            read > stored)
            return 0;
        return terminatedSize(text.get(), read);
    }

    RegName mapped;
    const char *subKey = nullptr;
    if (!mappedValueName(name, mapped, subKey)) return 0;
    LONG stored = 0;
    if (os::RegQueryValueA(key, subKey, nullptr, &stored) != ERROR_SUCCESS || stored < 0)
        return 0;
    Scratch text(static_cast<std::uint32_t>(stored) + 1);
    if (!text.get()) return 0;
    LONG read = stored;
    if (os::RegQueryValueA(key, subKey, text.get(), &read) != ERROR_SUCCESS || read < 0 ||
        read > stored)
        return 0;
    return terminatedSize(text.get(), static_cast<std::uint32_t>(read));
}

LuStatus LuRegEnumKey(HKEY key, std::uint32_t index, RegName &name) {
    return os::RegEnumKeyA(key, index, name, kRegNameSize) == ERROR_SUCCESS ? LU_OK : LU_FAILED;
}

LuStatus LuRegDeleteTree(HKEY parent, const char *name) {
    HKEY opened = nullptr;
    if (os::RegOpenKeyA(parent, name, &opened) != ERROR_SUCCESS) return LU_FAILED;
    RegKey key;
    *key.receive() = opened;

    // Index 0 every time: each deletion moves the next sub-key to the front.
    RegName child;
    for (;;) {
        const LONG status = os::RegEnumKeyA(key.get(), 0, child, kRegNameSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // A failed enumeration is no proof that the key is empty: stop here.
        if (status != ERROR_SUCCESS) return LU_FAILED;
        const LuStatus result = LuRegDeleteTree(key.get(), child);
        if (result != LU_OK) return result;
    }
    key.close();
    return os::RegDeleteKeyA(parent, name) == ERROR_SUCCESS ? LU_OK : LU_FAILED;
}

LuStatus LuRegDeleteTreeIfPresent(HKEY parent, const char *name) {
    HKEY found = nullptr;
    const LONG status = os::RegOpenKeyA(parent, name, &found);
    if (status == ERROR_FILE_NOT_FOUND) return LU_OK; // nothing to delete
    if (status != ERROR_SUCCESS) return LU_FAILED;
    LuRegCloseKey(found);
    return LuRegDeleteTree(parent, name);
}

void LuRegCloseKey(HKEY key) {
    if (key) os::RegCloseKey(key);
}

} // namespace lusys
