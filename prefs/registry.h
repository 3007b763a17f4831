// The library's one way into the registry, shared by the preference families.
//
// Two modes, decided once per process from the platform code:
//  - full mode (every platform but Win32s): extended calls below the caller's root key,
//    values typed REG_SZ or REG_DWORD;
//  - text-only mode (Win32s): classic calls, always below HKEY_CLASSES_ROOT; every value
//    is text in the unnamed value of a sub-key named after it, and spaces in section and
//    value names become underscores.
// Every key handle handed out here is closed by the caller with LuRegCloseKey (or a
// RegKey guard) before the caller returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lusys.h"
#include "../os/os.h"

namespace lusys {

// Type codes: the only two the layer writes or accepts.
constexpr std::uint32_t kRegText = REG_SZ;     // 1
constexpr std::uint32_t kRegInt32 = REG_DWORD; // 4

// Composed key paths, mapped names and enumerated sub-key names, terminator included.
constexpr std::size_t kRegNameSize = LU_MAX_PATH;

// Base paths: preferences below the mapping key, registry strings below the maker's key.
constexpr char kPreferenceBasePath[] = "Software\\Morva\\IniFileMapping";
constexpr char kMakerBasePath[] = "Software\\Morva";

using RegName = char[kRegNameSize];

// 1 full mode, 0 text-only mode. Asks the platform on the first call only.
std::uint16_t LuRegIsFullMode();

// Why an open or a query gave no value, for callers that must tell a value that is not
// there from a registry that cannot be reached (optional out-argument below).
enum class RegMiss : std::uint8_t {
    None,        // the call succeeded
    Absent,      // no such key or value, or a value of another type or size than asked
    Unreachable, // any other failure: the value may well be there
};

// True when `name` can name a value in the current mode: up to the platform's own limit,
// 16383 characters in full mode (names pass unchanged), 255 in text-only mode (the
// sub-key that holds the value). Null passes.
bool LuRegValueNameFits(const char *name);

// Composes basePath [\ INI file name [\ section]] and creates (full mode: every missing
// key along it) or opens it. The section is used only with an INI file path; in text-only
// mode it is mapped. Null iniFile and section: basePath is used unchanged.
// On success *key receives the open key; on failure it is null.
// Create: 0, 14 access denied (full mode), 1 any other failure or a path over 259 bytes.
LuStatus LuRegCreateKey(std::uint32_t rootKey, HKEY *key, const char *basePath,
                        const char *iniFile, const char *section);
// Open, never creates: 0, 15 key not found (full mode), 1 any other failure.
LuStatus LuRegOpenKey(std::uint32_t rootKey, HKEY *key, const char *basePath,
                      const char *iniFile, const char *section, RegMiss *miss = nullptr);

// Stores a value: type kRegText (data is the text, size its length plus one) or
// kRegInt32 (data points to an int32_t, size 4). 0 or 1.
LuStatus LuRegSetValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                       std::uint32_t type);

// Reads a value of the expected type. *size: in the destination's capacity in bytes,
// out the stored size. 0; 13 when it does not fit (*size then holds the size needed);
// 1 missing, of another type, or any failure. Text is always delivered terminated.
// A kRegInt32 read needs a capacity of 4 in full mode; text-only mode leaves *size as is.
LuStatus LuRegQueryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                         std::uint32_t type, RegMiss *miss = nullptr);

// Stored size in bytes (text sizes count the terminator); 0 when there is no such value.
std::uint32_t LuRegGetValueSize(HKEY key, const char *name);

// Sub-key of an open key at the index into a 260-byte buffer; 0, or 1 when there is
// none left (or the call fails).
LuStatus LuRegEnumKey(HKEY key, std::uint32_t index, RegName &name);

// Deletes the key `name` below the open key `parent` with everything below it. 0 or 1.
LuStatus LuRegDeleteTree(HKEY parent, const char *name);
// The same, where a key that is not there counts as deleted. 0 or 1.
LuStatus LuRegDeleteTreeIfPresent(HKEY parent, const char *name);

void LuRegCloseKey(HKEY key);

// Copies a name, spaces as underscores; the destination holds at least the source's
// length plus one. Nothing happens when either pointer is null.
void LuRegMapName(const char *source, char *destination);
// Bounded form: false (and nothing usable in destination) when the mapped name would not
// fit 260 bytes or source is null.
bool LuRegMapNameInto(const char *source, RegName &destination);

// Closes the key it holds when it goes out of scope.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { close(); }
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;

    HKEY *receive() { close(); return &key_; }
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void close() {
        if (key_) LuRegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

} // namespace lusys
