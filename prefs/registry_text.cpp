// Text-only mode of the registry layer (Win32s): the classic calls, always below
// HKEY_CLASSES_ROOT whatever root key the caller names. Every value is text in the
// unnamed value of a sub-key that bears the value's name (mapped), integers as decimal
// text.
#include "registry_modes.h"
#include "../support/owned_buffer.h"

#include <cstring>

namespace lusys::registry {

bool mapSpaces(const char *name, Name &mapped) {
    if (!name || std::strlen(name) >= kNameSize) return false;
    std::size_t i = 0;
    do {
        mapped[i] = name[i] == ' ' ? '_' : name[i];
    } while (name[i++] != '\0');
    return true;
}

namespace text {
namespace {

// The sub-key that holds a value: the mapped name, or for a null name the key's own
// unnamed value (null passed on).
bool valueSubKey(const char *name, Name &mapped, const char *&subKey) {
    subKey = nullptr;
    if (!name) return true;
    if (!mapSpaces(name, mapped)) return false;
    subKey = mapped;
    return true;
}

// A value's text in a scratch buffer, terminated whether or not it was stored with its
// terminator; `size` counts the terminator. False when there is no such value or it
// cannot be read; `miss` says which when the registry tells.
bool readText(HKEY key, const char *subKey, OwnedBuffer &text, std::uint32_t &size, Miss *miss) {
    LONG stored = 0;
    const LONG status = os::RegQueryValueA(key, subKey, nullptr, &stored);
    if (status != ERROR_SUCCESS || stored < 0) {
        report(miss, missOf(status));
        return false;
    }
    // One byte more than stored, so that an unterminated text can be terminated.
    if (!text.allocate(static_cast<std::uint32_t>(stored) + 1)) return false;
    LONG read = stored;
    if (os::RegQueryValueA(key, subKey, text.get(), &read) != ERROR_SUCCESS || read < 0 ||
        read > stored)
        return false;
    text.get()[read] = '\0';
    size = terminatedSize(text.get(), static_cast<std::uint32_t>(read));
    return true;
}

LuStatus createKey(std::uint32_t, const char *path, HKEY *key) {
    HKEY opened = nullptr;
    if (os::RegCreateKeyA(HKEY_CLASSES_ROOT, path, &opened) != ERROR_SUCCESS) return LU_FAILED;
    *key = opened;
    return LU_OK;
}

LuStatus openKey(std::uint32_t, const char *path, HKEY *key, Miss *miss) {
    return openSubKey(HKEY_CLASSES_ROOT, path, key, miss);
}

LuStatus setValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                  std::uint32_t type) {
    Name mapped;
    const char *subKey = nullptr;
    if (!valueSubKey(name, mapped, subKey)) return LU_FAILED;
    const std::uint32_t textSize = (type == kText) ? size : LU_DECIMAL_TEXT_SIZE;
    if (textSize == 0 || (type == kInt32 && size < sizeof(std::int32_t))) return LU_FAILED;
    OwnedBuffer text(textSize);
    if (!text.get()) return LU_FAILED;
    if (type == kText) {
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

LuStatus queryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                    std::uint32_t type, Miss *miss) {
    Name mapped;
    const char *subKey = nullptr;
    if (!valueSubKey(name, mapped, subKey)) return LU_FAILED;
    OwnedBuffer text;
    std::uint32_t length = 0;
    if (!readText(key, subKey, text, length, miss)) return LU_FAILED;

    if (type == kText) {
        if (*size < length) {
            *size = length;
            report(miss, Miss::Absent);
            return LU_BUFFER_TOO_SMALL;
        }
        std::memcpy(destination, text.get(), length);
        *size = length;
        report(miss, Miss::None);
        return LU_OK;
    }
    if (*size < sizeof(std::int32_t)) {
        *size = sizeof(std::int32_t);
        report(miss, Miss::Absent);
        return LU_BUFFER_TOO_SMALL;
    }
    const std::int32_t value = LuAtoi(text.get());
    std::memcpy(destination, &value, sizeof value);
    report(miss, Miss::None);
    return LU_OK;
}

std::uint32_t valueSize(HKEY key, const char *name) {
    Name mapped;
    const char *subKey = nullptr;
    if (!valueSubKey(name, mapped, subKey)) return kNoSize;
    OwnedBuffer text;
    std::uint32_t size = 0;
    return readText(key, subKey, text, size, nullptr) ? size : kNoSize;
}

} // namespace
} // namespace text

const ModeCalls kTextOnlyModeCalls{
    text::createKey, text::openKey, text::setValue, text::queryValue, text::valueSize,
    255 /* as the sub-key that holds the value */};

} // namespace lusys::registry
