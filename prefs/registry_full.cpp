// Full mode of the registry layer: the extended calls below the caller's root key, with
// access KEY_ALL_ACCESS; each value keeps its own type, REG_SZ or REG_DWORD.
#include "registry_modes.h"
#include "../support/owned_buffer.h"

namespace lusys::registry {
namespace full {
namespace {

HKEY rootHandle(std::uint32_t rootKey) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(rootKey));
}

LuStatus createKey(std::uint32_t rootKey, const char *path, HKEY *key) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    const LONG status = os::RegCreateKeyExA(rootHandle(rootKey), path, 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &opened, &disposition);
    if (status == ERROR_SUCCESS) {
        *key = opened;
        return LU_OK;
    }
    return status == ERROR_ACCESS_DENIED ? LU_ACCESS_DENIED : LU_FAILED;
}

LuStatus openKey(std::uint32_t rootKey, const char *path, HKEY *key, Miss *miss) {
    HKEY opened = nullptr;
    const LONG status = os::RegOpenKeyExA(rootHandle(rootKey), path, 0, KEY_ALL_ACCESS, &opened);
    if (status == ERROR_SUCCESS) {
        *key = opened;
        report(miss, Miss::None);
        return LU_OK;
    }
    report(miss, missOf(status));
    return status == ERROR_FILE_NOT_FOUND ? LU_KEY_NOT_FOUND : LU_FAILED;
}

LuStatus setValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                  std::uint32_t type) {
    const LONG status =
        os::RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size);
    return status == ERROR_SUCCESS ? LU_OK : LU_FAILED;
}

LuStatus queryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                    std::uint32_t type, Miss *miss) {
    const std::uint32_t capacity = *size;
    DWORD storedType = 0;
    DWORD stored = capacity;
    const LONG status = os::RegQueryValueExA(key, name, nullptr, &storedType,
                                             static_cast<BYTE *>(destination), &stored);
    *size = stored;
    if (status == ERROR_MORE_DATA) {
        report(miss, Miss::Absent);
        return LU_BUFFER_TOO_SMALL;
    }
    if (status != ERROR_SUCCESS) {
        report(miss, missOf(status));
        return LU_FAILED;
    }
    if (storedType != type) {
        report(miss, Miss::Absent);
        return LU_FAILED;
    }
    if (type == kText) {
        // Text that another program stored without its terminator is delivered
        // terminated, or not at all.
        char *text = static_cast<char *>(destination);
        const std::uint32_t needed = terminatedSize(text, stored);
        if (needed != stored) {
            *size = needed;
            if (needed > capacity) {
                report(miss, Miss::Absent);
                return LU_BUFFER_TOO_SMALL;
            }
            text[stored] = '\0';
        }
    }
    report(miss, Miss::None);
    return LU_OK;
}

std::uint32_t valueSize(HKEY key, const char *name) {
    DWORD storedType = 0;
    DWORD stored = 0;
    if (os::RegQueryValueExA(key, name, nullptr, &storedType, nullptr, &stored) != ERROR_SUCCESS)
        return kNoSize;
    if (storedType != REG_SZ) return stored;
    // A text stored without its terminator needs one byte more when read.
    OwnedBuffer text(stored + 1);
    if (!text.get()) return kNoSize;
    DWORD read = stored;
    if (os::RegQueryValueExA(key, name, nullptr, &storedType,
                             reinterpret_cast<BYTE *>(text.get()), &read) != ERROR_SUCCESS ||
        read > stored)
        return kNoSize;
    return terminatedSize(text.get(), read);
}

} // namespace
} // namespace full

const ModeCalls kFullModeCalls{
    full::createKey, full::openKey, full::setValue, full::queryValue, full::valueSize,
    16383 /* as a value */};

} // namespace lusys::registry
