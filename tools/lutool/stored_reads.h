// Reads of what the library has stored, taken as they are: registry values below the
// mapping key, INI entries, block records and their side files. Nothing here writes,
// migrates or takes a lock file, and natively a registry store that was never made is
// read as empty instead of being made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lutool {

// A registry key that is closed on every path out of the reader that opened it.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey &) = delete;
    OpenKey &operator=(const OpenKey &) = delete;
    HKEY *receive() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Found: the value is there. Missing: it is surely not. Failed: it could not be read
// (the error says why); it may well be there.
enum class Lookup { Found, Missing, Failed };

struct StoredValue {
    enum Kind { Text, Integer, Other } kind = Other;
    std::string text;   // Text: the string; Other: its bytes as hex
    int32_t number = 0; // Integer
};

// Bytes the library did not store, as "hex:0a,ff,...".
std::string hexBytes(const std::vector<BYTE> &data);

// The registry key of an INI file's section (or of a path below it, "SECTION\..."),
// as the library composes it, for messages: "HKLM\Software\...\NAME.INI\SECTION".
std::string preferenceKeyName(uint32_t rootKey, const std::string &iniFile,
                              const std::string &section);

// The value `name` of the key below the mapping key that the INI file and `below`
// (sections and sub-keys joined by '\') name. In text-only mode names are mapped as the
// library maps them and every value is text.
Lookup lookUpPreference(uint32_t rootKey, const std::string &iniFile, const std::string &below,
                        const std::string &name, StoredValue &value, std::string &error);

// The entry of the INI file itself, without the registry. A bare file name is looked for
// in the Windows directory; `looked` receives the file that was read.
Lookup lookUpIniEntry(const std::string &iniFile, const std::string &section,
                      const std::string &key, std::string &text, std::string &looked,
                      std::string &error);

// The block of `key` as its record and side file hold it.
Lookup lookUpBlock(uint32_t rootKey, const std::string &iniFile, const std::string &section,
                   const std::string &key, bool withBytes, std::vector<uint8_t> &bytes,
                   uint32_t &size, std::string &error);

} // namespace lutool
