// The library's one way into the registry, shared by the preference families.
//
// Two modes, decided once per process from the platform (features::registryTypedMode):
//  - full mode: extended calls below the caller's root key, values typed REG_SZ or
//    REG_DWORD (registry_full.cpp);
//  - text-only mode (Win32s): classic calls, always below HKEY_CLASSES_ROOT; every value
//    is text in the unnamed value of a sub-key named after it, and spaces in section and
//    value names become underscores (registry_text.cpp).
// Every key handle handed out here is closed by the caller with closeKey (or a Key
// guard) before the caller returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lusys.h"
#include "../os/os.h"
#include "../support/results.h"

namespace lusys::registry {

// Type codes: the only two the layer writes or accepts.
constexpr std::uint32_t kText = REG_SZ;
constexpr std::uint32_t kInt32 = REG_DWORD;

// Composed key paths, mapped names and enumerated sub-key names, terminator included.
constexpr std::size_t kNameSize = LU_MAX_PATH;

// Base paths: preferences below the mapping key, registry strings below the maker's key.
constexpr char kPreferenceBasePath[] = "Software\\Morva\\IniFileMapping";
constexpr char kMakerBasePath[] = "Software\\Morva";

using Name = char[kNameSize];

// The registry calls of one library operation (a compaction, a migrating read), made
// while a Batch lives, are committed together where the platform can.
// An operation that changes the registry ends its batch with end(), so that a change
// the platform could not commit is not reported as made.
class Batch {
public:
    Batch() { os::BeginRegistryBatch(); }
    ~Batch() {
        if (open_) os::EndRegistryBatch();
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Ends the batch now and answers `status`, or LU_FAILED when it was LU_OK but the
    // batch's changes could not be committed.
    LuStatus end(LuStatus status) {
        open_ = false;
        const bool committed = os::EndRegistryBatch() == ERROR_SUCCESS;
        return status == LU_OK && !committed ? LU_FAILED : status;
    }

private:
    bool open_ = true;
};

// The mode this process works in; the platform is asked until its answer is fixed.
enum class Mode { Full, TextOnly };
Mode mode();

// Why an open or a query gave no value, for callers that must tell a value that is not
// there from a registry that cannot be reached (optional out-argument below).
enum class Miss : std::uint8_t {
    None,        // the call succeeded
    Absent,      // no such key or value, or a value of another type or size than asked
    Unreachable, // any other failure: the value may well be there
};

// True when `name` can name a value in the current mode: up to the platform's own limit,
// 16383 characters in full mode (names pass unchanged), 255 in text-only mode (the
// sub-key that holds the value). Null passes.
bool valueNameFits(const char *name);

// The name of a section's (or a value's) sub-key as this mode stores it: unchanged in
// full mode, spaces as underscores in text-only mode. False when the name is null or
// would not fit 260 bytes.
bool storedName(const char *name, Name &stored);

// Composes basePath [\ INI file name [\ section]] and creates (full mode: every missing
// key along it) or opens it. The section is used only with an INI file path; in text-only
// mode it is mapped. Null iniFile and section: basePath is used unchanged.
// On success *key receives the open key; on failure it is null.
// Create: LU_OK; LU_ACCESS_DENIED (full mode only); LU_FAILED for any other failure or a
// path over 259 bytes.
LuStatus createKey(std::uint32_t rootKey, HKEY *key, const char *basePath, const char *iniFile,
                   const char *section);
// Open, never creates: LU_OK; LU_KEY_NOT_FOUND (full mode only); LU_FAILED for any other
// failure.
LuStatus openKey(std::uint32_t rootKey, HKEY *key, const char *basePath, const char *iniFile,
                 const char *section, Miss *miss = nullptr);

// Opens the sub-key `name` of an open key, as it is stored (no mapping), in either mode.
// LU_OK or LU_FAILED; `miss` tells a sub-key that is not there.
LuStatus openSubKey(HKEY parent, const char *name, HKEY *key, Miss *miss = nullptr);

// The sub-key of an open key at the index, into `name`: there is one, there are no more,
// or the registry could not tell (which is no proof that there are no more).
enum class Enumerated { Name, NoneLeft, Failed };
Enumerated enumerateSubKey(HKEY key, std::uint32_t index, Name &name);

// Stores a value: type kText (data is the text, size its length plus one) or kInt32
// (data points to an int32_t, size 4). LU_OK or LU_FAILED.
LuStatus setValue(HKEY key, const char *name, const void *data, std::uint32_t size,
                  std::uint32_t type);

// Reads a value of the expected type. *size: in the destination's capacity in bytes,
// out the stored size. LU_OK; LU_BUFFER_TOO_SMALL when it does not fit (*size then holds
// the size needed); LU_FAILED when it is missing, of another type, or on any failure.
// Text is always delivered terminated. A kInt32 read needs a capacity of 4 in full mode;
// text-only mode leaves *size as is.
LuStatus queryValue(HKEY key, const char *name, void *destination, std::uint32_t *size,
                    std::uint32_t type, Miss *miss = nullptr);

// Stored size in bytes (text sizes count the terminator); kNoSize when there is no such
// value.
std::uint32_t valueSize(HKEY key, const char *name);

// Writes what was stored below the key through to the disk. LU_OK or LU_FAILED.
LuStatus flushKey(HKEY key);

// Deletes the key `name` below the open key `parent` with everything below it.
// LU_OK or LU_FAILED.
LuStatus deleteTree(HKEY parent, const char *name);
// The same, where a key that is not there counts as deleted.
LuStatus deleteTreeIfPresent(HKEY parent, const char *name);

void closeKey(HKEY key);

// Closes the key it holds when it goes out of scope.
class Key {
public:
    Key() = default;
    ~Key() { close(); }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    HKEY *receive() { close(); return &key_; }
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void close() {
        if (key_) closeKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

} // namespace lusys::registry
