// Boolean, integer and string preferences: the registry is the store of record, the
// INI file the fallback of a read, and every fallback read migrates into the registry.
#include "lusys.h"

#include <cstring>

#include "registry.h"
#include "../support/owned_buffer.h"
#include "../support/results.h"

using namespace lusys;

namespace {

constexpr uint32_t kLocalMachine = LU_HKEY_LOCAL_MACHINE;

// Creates the section key and stores one value in it.
LuStatus writeValue(const char *iniFile, uint32_t rootKey, const char *section, const char *key,
                    const void *data, uint32_t size, uint32_t type) {
    if (!iniFile || !section || !registry::valueNameFits(key)) return LU_FAILED;
    registry::Batch batch;
    registry::Key sectionKey;
    const LuStatus created = registry::createKey(rootKey, sectionKey.receive(),
                                                 registry::kPreferenceBasePath, iniFile, section);
    if (created != LU_OK) return created;
    return batch.end(registry::setValue(sectionKey.get(), key, data, size, type));
}

// Reads one value of the section key. `miss` tells a value that is not there (which a
// fallback read may migrate) from a registry that could not be read (which it must not
// overwrite: the value may be there all the same).
LuStatus readValue(const char *iniFile, uint32_t rootKey, const char *section, const char *key,
                   void *destination, uint32_t *size, uint32_t type, registry::Miss &miss) {
    registry::Key sectionKey;
    const LuStatus opened = registry::openKey(rootKey, sectionKey.receive(),
                                              registry::kPreferenceBasePath, iniFile, section,
                                              &miss);
    if (opened != LU_OK) return opened;
    return registry::queryValue(sectionKey.get(), key, destination, size, type, &miss);
}

// Whether the INI fallback may be asked for these names. No preference has a path or a
// section of 260 bytes or more, nor a key the registry does not take; the platform's
// profile calls would cut such names to a 16-bit length and read another entry, or
// another file.
bool profileNamesFit(const char *iniFile, const char *section, const char *key) {
    return std::strlen(iniFile) < registry::kNameSize &&
           std::strlen(section) < registry::kNameSize && registry::valueNameFits(key);
}

// The INI entry's whole text (or the default's) in a buffer of the memory family; null
// when it cannot be had whole, so that a cut text is never taken for the value.
class WholeProfileString {
public:
    // `cutAt`: a capacity known to be too small for the text.
    WholeProfileString(const char *iniFile, const char *section, const char *key,
                       const char *defaultValue, uint32_t cutAt) {
        constexpr uint32_t kLargest = 1u << 24;
        uint32_t capacity = 256;
        while (capacity <= cutAt && capacity <= kLargest) capacity *= 2;
        for (; capacity <= kLargest; capacity *= 2) {
            if (!buffer_.allocate(capacity)) return;
            const DWORD copied = os::GetPrivateProfileStringA(section, key, defaultValue,
                                                              buffer_.get(), capacity, iniFile);
            if (copied + 1 < capacity) {
                whole_ = true;
                length_ = copied;
                return;
            }
        }
    }

    const char *text() const { return whole_ ? buffer_.get() : nullptr; }
    uint32_t length() const { return length_; }

private:
    OwnedBuffer buffer_;
    bool whole_ = false;
    uint32_t length_ = 0;
};

} // namespace

// ---- writes ---------------------------------------------------------------------

LuStatus LU_API LuWriteBooleanPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                           uint32_t, uint16_t, const char *section,
                                           const char *key, int16_t value)
{
    // Only exactly 1 is true.
    const char *text = value == 1 ? "1" : "0";
    return writeValue(iniFile, rootKey, section, key, text, 2, registry::kText);
}

LuStatus LU_API LuWriteInt32PreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                         uint32_t, uint16_t, const char *section,
                                         const char *key, int32_t value)
{
    return writeValue(iniFile, rootKey, section, key, &value, sizeof value, registry::kInt32);
}

LuStatus LU_API LuWriteInt16PreferenceEx(const char *iniFile, uint32_t rootKey,
                                         uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section,
                                         const char *key, int16_t value)
{
    return LuWriteInt32PreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3, section,
                                    key, static_cast<int32_t>(value));
}

LuStatus LU_API LuWriteStringPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                          uint32_t, uint16_t, const char *section,
                                          const char *key, const char *value)
{
    if (!value) return LU_FAILED;
    return writeValue(iniFile, rootKey, section, key, value,
                      static_cast<uint32_t>(std::strlen(value) + 1), registry::kText);
}

// ---- reads ----------------------------------------------------------------------

LuStatus LU_API LuReadBooleanPreferenceEx(const char *iniFile, uint32_t rootKey,
                                          uint32_t reserved1, uint32_t reserved2,
                                          uint16_t reserved3, const char *section,
                                          const char *key, int16_t defaultValue,
                                          int16_t *result)
{
    if (!result || !iniFile || !section) return LU_FAILED;
    // The read and the migration that may follow it are one change of the registry.
    registry::Batch batch;
    // Room for "1" or "0" only: a longer text is no Boolean and is replaced below.
    char text[2];
    uint32_t size = sizeof text;
    registry::Miss miss;
    if (readValue(iniFile, rootKey, section, key, text, &size, registry::kText, miss) == LU_OK) {
        *result = (text[0] == '1' && text[1] == '\0') ? 1 : 0;
        return LU_OK;
    }
    if (!profileNamesFit(iniFile, section, key)) {
        *result = defaultValue;
        return LU_OK;
    }

    const UINT value = os::GetPrivateProfileIntA(section, key, defaultValue, iniFile);
    *result = static_cast<int16_t>(value & 0xFFFFu);
    if (miss == registry::Miss::Absent)
        LuWriteBooleanPreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3, section,
                                   key, static_cast<int16_t>(value & 0xFFFFu));
    return LU_OK;
}

LuStatus LU_API LuReadInt32PreferenceEx(const char *iniFile, uint32_t rootKey,
                                        uint32_t reserved1, uint32_t reserved2,
                                        uint16_t reserved3, const char *section,
                                        const char *key, int32_t defaultValue, int32_t *result)
{
    if (!result || !iniFile || !section) return LU_FAILED;
    registry::Batch batch;
    uint32_t size = sizeof *result;
    registry::Miss miss;
    if (readValue(iniFile, rootKey, section, key, result, &size, registry::kInt32, miss) == LU_OK)
        return LU_OK;
    if (!profileNamesFit(iniFile, section, key)) {
        *result = defaultValue;
        return LU_OK;
    }

    char defaultText[LU_DECIMAL_TEXT_SIZE];
    char text[LU_DECIMAL_TEXT_SIZE];
    LuItoa(defaultValue, defaultText);
    os::GetPrivateProfileStringA(section, key, defaultText, text, sizeof text, iniFile);
    text[sizeof text - 1] = '\0';
    const int32_t value = LuAtoi(text);
    *result = value;
    if (miss == registry::Miss::Absent)
        LuWriteInt32PreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3, section,
                                 key, value);
    return LU_OK;
}

LuStatus LU_API LuReadInt16PreferenceEx(const char *iniFile, uint32_t rootKey,
                                        uint32_t reserved1, uint32_t reserved2,
                                        uint16_t reserved3, const char *section,
                                        const char *key, int16_t defaultValue, int32_t *result)
{
    // The full 32-bit value is delivered and migrated, not cut to 16 bits.
    return LuReadInt32PreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3, section,
                                   key, static_cast<int32_t>(defaultValue), result);
}

LuStatus LU_API LuReadStringPreferenceEx(const char *iniFile, uint32_t rootKey,
                                         uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section,
                                         const char *key, const char *defaultValue,
                                         char *destination, uint32_t *size)
{
    if (!destination || !size || !iniFile || !section) return LU_FAILED;
    registry::Batch batch;
    // A value of another type can leave the platform's size in the size word; the
    // fallback still gets the caller's capacity.
    const uint32_t capacity = *size;
    registry::Miss miss;
    const LuStatus read =
        readValue(iniFile, rootKey, section, key, destination, size, registry::kText, miss);
    if (read == LU_OK || read == LU_BUFFER_TOO_SMALL) return read;
    *size = capacity;

    if (!profileNamesFit(iniFile, section, key)) {
        // What the INI file gives for a missing entry: the default, cut to the capacity.
        const char *text = defaultValue ? defaultValue : "";
        const std::size_t length = std::strlen(text);
        if (capacity == 0) {
            *size = static_cast<uint32_t>(length + 1);
            return LU_BUFFER_TOO_SMALL;
        }
        const std::size_t copied = length < capacity - 1 ? length : capacity - 1;
        std::memcpy(destination, text, copied);
        destination[copied] = '\0';
        *size = static_cast<uint32_t>(copied + 1);
        return LU_OK;
    }

    if (capacity != 0) {
        DWORD copied = os::GetPrivateProfileStringA(section, key, defaultValue, destination,
                                                    capacity, iniFile);
        if (copied > capacity - 1) copied = capacity - 1;
        destination[copied] = '\0';
        *size = copied + 1;
        if (copied + 1 < capacity) {
            // The whole value was delivered: it is what migrates.
            if (miss == registry::Miss::Absent)
                LuWriteStringPreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3,
                                          section, key, destination);
            return LU_OK;
        }
    }

    // The caller's buffer may have cut the text; the registry gets the whole of it, or
    // nothing when it cannot be had whole.
    WholeProfileString whole(iniFile, section, key, defaultValue, capacity);
    if (whole.text() && miss == registry::Miss::Absent)
        LuWriteStringPreferenceEx(iniFile, rootKey, reserved1, reserved2, reserved3, section, key,
                                  whole.text());
    if (capacity == 0) {
        // Nothing fits: tell the caller the size needed, as a registry read would.
        if (!whole.text()) return LU_FAILED;
        *size = whole.length() + 1;
        return LU_BUFFER_TOO_SMALL;
    }
    return LU_OK;
}

uint32_t LU_API LuGetStringSizePreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                            uint32_t, uint16_t, const char *section,
                                            const char *key)
{
    if (!iniFile || !section) return kNoSize;
    registry::Batch batch;
    registry::Key sectionKey;
    if (registry::openKey(rootKey, sectionKey.receive(), registry::kPreferenceBasePath, iniFile,
                          section) != LU_OK)
        return kNoSize;
    return registry::valueSize(sectionKey.get(), key);
}

// ---- deletes --------------------------------------------------------------------

LuStatus LU_API LuDeleteSectionPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                            const char *section)
{
    if (!iniFile) return LU_FAILED;
    // Without a section the target is the INI file's key below the mapping key,
    // with one the section's key below the INI file's key.
    registry::Name target;
    if (!section) {
        if (std::strlen(iniFile) >= registry::kNameSize) return LU_FAILED;
        LuFileStripPath(iniFile, target);
    } else if (!registry::storedName(section, target)) {
        return LU_FAILED;
    }
    // An empty name would stand for the parent itself and delete far more than asked.
    if (target[0] == '\0') return LU_FAILED;

    // The keys of the tree go in one commit.
    registry::Batch batch;
    registry::Key parent;
    const LuStatus opened = registry::openKey(rootKey, parent.receive(),
                                              registry::kPreferenceBasePath,
                                              section ? iniFile : nullptr, nullptr);
    if (opened != LU_OK) return opened;

    return batch.end(registry::deleteTreeIfPresent(parent.get(), target));
}

LuStatus LU_API LuDeletePreferencesEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1)
{
    return LuDeleteSectionPreferenceEx(iniFile, rootKey, reserved1, nullptr);
}

// ---- plain forms: HKEY_LOCAL_MACHINE --------------------------------------------

LuStatus LU_API LuWriteBooleanPreference(const char *iniFile, uint32_t reserved1,
                                         uint32_t reserved2, uint32_t reserved3,
                                         const char *section, const char *key, int16_t value)
{
    return LuWriteBooleanPreferenceEx(iniFile, kLocalMachine, reserved1, reserved2,
                                      static_cast<uint16_t>(reserved3), section, key, value);
}

LuStatus LU_API LuReadBooleanPreference(const char *iniFile, uint32_t reserved1,
                                        uint32_t reserved2, uint32_t reserved3,
                                        const char *section, const char *key,
                                        int16_t defaultValue, int16_t *result)
{
    return LuReadBooleanPreferenceEx(iniFile, kLocalMachine, reserved1, reserved2,
                                     static_cast<uint16_t>(reserved3), section, key,
                                     defaultValue, result);
}

LuStatus LU_API LuWriteInt16Preference(const char *iniFile, uint32_t reserved1,
                                       uint32_t reserved2, uint32_t reserved3,
                                       const char *section, const char *key, int16_t value)
{
    return LuWriteInt16PreferenceEx(iniFile, kLocalMachine, reserved1, reserved2,
                                    static_cast<uint16_t>(reserved3), section, key, value);
}

LuStatus LU_API LuReadInt16Preference(const char *iniFile, uint32_t reserved1,
                                      uint32_t reserved2, uint32_t reserved3,
                                      const char *section, const char *key,
                                      int16_t defaultValue, int32_t *result)
{
    return LuReadInt16PreferenceEx(iniFile, kLocalMachine, reserved1, reserved2,
                                   static_cast<uint16_t>(reserved3), section, key, defaultValue,
                                   result);
}

LuStatus LU_API LuWriteInt32Preference(const char *iniFile, uint32_t reserved1,
                                       uint32_t reserved2, uint16_t reserved3,
                                       const char *section, const char *key, int32_t value)
{
    return LuWriteInt32PreferenceEx(iniFile, kLocalMachine, reserved1, reserved2, reserved3,
                                    section, key, value);
}

LuStatus LU_API LuReadInt32Preference(const char *iniFile, uint32_t reserved1,
                                      uint32_t reserved2, uint16_t reserved3,
                                      const char *section, const char *key,
                                      int32_t defaultValue, int32_t *result)
{
    return LuReadInt32PreferenceEx(iniFile, kLocalMachine, reserved1, reserved2, reserved3,
                                   section, key, defaultValue, result);
}

LuStatus LU_API LuWriteStringPreference(const char *iniFile, uint32_t reserved1,
                                        uint32_t reserved2, uint16_t reserved3,
                                        const char *section, const char *key, const char *value)
{
    return LuWriteStringPreferenceEx(iniFile, kLocalMachine, reserved1, reserved2, reserved3,
                                     section, key, value);
}

LuStatus LU_API LuReadStringPreference(const char *iniFile, uint32_t reserved1,
                                       uint32_t reserved2, uint16_t reserved3,
                                       const char *section, const char *key,
                                       const char *defaultValue, char *destination,
                                       uint32_t *size)
{
    return LuReadStringPreferenceEx(iniFile, kLocalMachine, reserved1, reserved2, reserved3,
                                    section, key, defaultValue, destination, size);
}

uint32_t LU_API LuGetStringSizePreference(const char *iniFile, uint32_t reserved1,
                                          uint32_t reserved2, uint32_t reserved3,
                                          const char *section, const char *key)
{
    return LuGetStringSizePreferenceEx(iniFile, kLocalMachine, reserved1, reserved2,
                                       static_cast<uint16_t>(reserved3), section, key);
}

LuStatus LU_API LuDeleteSectionPreference(const char *iniFile, uint32_t reserved1,
                                          const char *section)
{
    return LuDeleteSectionPreferenceEx(iniFile, kLocalMachine, reserved1, section);
}

LuStatus LU_API LuDeletePreferences(const char *iniFile, uint32_t reserved1)
{
    return LuDeletePreferencesEx(iniFile, kLocalMachine, reserved1);
}
