// Reads of what the library has stored, as it is stored: the registry through the
// platform's own calls, INI files through its profile call, side files through the
// library's read-only file mode.
#include "stored_reads.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lutool.h"
#include "stores.h"

namespace lutool {

namespace {

// Looks up stored values in the registry, in INI files and in side files, and reports each as
// found, missing or failed. lookUpPreference checks lengths and the store, then hands over to the
// text-only or the full-mode reader. lookUpBlock builds on it: it reads the side file's name, then
// size and offset through lookUpNumber, and only then opens the side file. lookUpIniEntry is a
// path of its own through the profile call. Nothing is kept between calls, and the error text is
// set only with a Failed result.
constexpr char kMappingPath[] = "Software\\Morva\\IniFileMapping";
// The block bookkeeping that docs/block-preferences.md describes.
constexpr char kSideFileValue[] = "BinaryFile";
constexpr char kOffsetValue[] = "Offset";
constexpr char kSizeValue[] = "BlkSize";
// Takes the place of the side file's extension, or is appended when there is none.
constexpr char kJournalExtension[] = ".jnl";
// The largest block a write stores.
constexpr uint32_t kLargestBlock = 0x7FFFFFFFu;

// Text-only mode stores spaces in names as underscores.
std::string storedName(const std::string &name) {
    // In text-only mode "My Key" becomes "My_Key", so both spellings reach the same stored name.
    // Full mode leaves names alone.
    if (!textOnlyRegistry()) return name;
    std::string mapped = name;
    for (char &c : mapped)
        if (c == ' ') c = '_';
    return mapped;
}

// Directories are dropped from the INI file's name, so files of the same name in different
// directories share one key. An empty `below` gives the file's own key, with no trailing
// separator.
std::string keyPath(const std::string &iniFile, const std::string &below) {
    std::vector<char> name(iniFile.size() + 1);
    LuFileStripPath(iniFile.c_str(), name.data());
    std::string path = std::string(kMappingPath) + "\\" + name.data();
    if (!below.empty()) path += "\\" + storedName(below);
    return path;
}

// Returns Failed in every case, so that a reader can set the error and leave in one statement.
Lookup registryFailure(uint32_t rootKey, const std::string &what, LONG code, std::string &error) {
    error = "cannot read " + what + " in " + storeName(rootKey) + ": " +
            platformErrorText(static_cast<uint32_t>(code));
    return Lookup::Failed;
}

Lookup fullModeValue(uint32_t rootKey, const std::string &path, const std::string &name,
                     StoredValue &value, std::string &error) {
    OpenKey key;
    // The root is a 32-bit number and HKEY a pointer type, hence the step through uintptr_t.
    LONG code = RegOpenKeyExA(reinterpret_cast<HKEY>(static_cast<uintptr_t>(rootKey)),
                              path.c_str(), 0, KEY_READ, key.receive());
    // Only this code proves absence. Others, such as denied access, must become Failed, or a
    // caller would take an unreadable value for one that is not there.
    if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing;
    if (code != ERROR_SUCCESS) return registryFailure(rootKey, path, code, error);
    std::vector<BYTE> data;
    DWORD type = 0, size = 0;
    // A value can grow between the size query and the read; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        code = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
        if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing;
        if (code != ERROR_SUCCESS) return registryFailure(rootKey, name, code, error);
        // The spare byte keeps data.data() non-null for an empty value; a null pointer would turn
        // the read into another size query. `got` still starts at the queried size, so growth by
        // even one byte gives ERROR_MORE_DATA and a new round.
        data.resize(size + 1);
        DWORD got = size;
        code = RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, data.data(), &got);
        if (code == ERROR_MORE_DATA) continue;
        if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing;
        if (code != ERROR_SUCCESS) return registryFailure(rootKey, name, code, error);
        data.resize(got);
        // Registry strings may be stored with or without a terminator, so the length is searched
        // for within the data: "abc" stored as 3 or as 4 bytes gives the same text. REG_EXPAND_SZ
        // is kept as stored, with its %NAME% parts unexpanded.
        if ((type == REG_SZ || type == REG_EXPAND_SZ)) {
            value.kind = StoredValue::Text;
            value.text.assign(reinterpret_cast<const char *>(data.data()),
                              strnlen(reinterpret_cast<const char *>(data.data()), data.size()));
        } else if (type == REG_DWORD && data.size() == 4) {
            value.kind = StoredValue::Integer;
            // The bits are taken over as signed: a stored 0xFFFFFFFF reads as -1. A REG_DWORD that
            // is not 4 bytes long goes to the hex branch instead.
            std::memcpy(&value.number, data.data(), 4);
        } else {
            value.kind = StoredValue::Other;
            value.text = hexBytes(data);
        }
        return Lookup::Found;
    }
    error = "cannot read " + name + ": its size keeps changing";
    return Lookup::Failed;
}

// Text-only mode: the value is the unnamed text of a sub-key named after it, below HKCR.
Lookup textModeValue(const std::string &path, const std::string &name, StoredValue &value,
                     std::string &error) {
    OpenKey key;
    LONG code = RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), key.receive());
    if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing;
    if (code != ERROR_SUCCESS)
        return registryFailure(LU_HKEY_CLASSES_ROOT, path, code, error);
    // The path was already mapped by keyPath; the value's name is a sub-key here and needs the
    // same mapping.
    const std::string stored = storedName(name);
    for (int round = 0; round < 4; ++round) {
        LONG length = 0;
        code = RegQueryValueA(key.get(), stored.c_str(), nullptr, &length);
        if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing;
        if (code != ERROR_SUCCESS)
            return registryFailure(LU_HKEY_CLASSES_ROOT, stored, code, error);
        // RegQueryValueA counts the terminator in its length, so "hello" reports 6 and gets 7
        // bytes. The last byte is overwritten with a terminator after the read, so building the
        // string below cannot run past the buffer.
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        LONG capacity = static_cast<LONG>(text.size());
        code = RegQueryValueA(key.get(), stored.c_str(), text.data(), &capacity);
        if (code == ERROR_MORE_DATA) continue;
        if (code == ERROR_FILE_NOT_FOUND) return Lookup::Missing; // deleted meanwhile
        if (code != ERROR_SUCCESS)
            return registryFailure(LU_HKEY_CLASSES_ROOT, stored, code, error);
        text.back() = '\0';
        value.kind = StoredValue::Text;
        value.text = text.data();
        return Lookup::Found;
    }
    error = "cannot read " + name + ": its size keeps changing";
    return Lookup::Failed;
}

// The whole text the profile call gives, grown until it is not cut; `list` for a list
// of names, which ends in two terminators and reports size - 2 when cut.
bool wholeProfileText(const char *section, const char *key, const std::string &file,
                      std::string &text, bool list) {
    // Tries 1024, 4096 and so on up to 16 MiB, eight sizes in all, then gives up with false.
    for (DWORD capacity = 1024; capacity <= (1u << 24); capacity *= 4) {
        std::vector<char> buffer(capacity);
        const DWORD copied =
            GetPrivateProfileStringA(section, key, "", buffer.data(), capacity, file.c_str());
        // A cut value reports capacity - 1, so a value of exactly 1023 characters in 1024 bytes
        // looks cut and is read again with 4096. For a list the limit is one lower. Only a smaller
        // count proves the text whole.
        if (copied + (list ? 2 : 1) < capacity) {
            // Assigned by count, since a list has terminators between its names and would
            // otherwise end at the first.
            text.assign(buffer.data(), copied);
            return true;
        }
    }
    return false;
}

// Folds only a to z, whatever the locale; bytes outside ASCII must match exactly.
bool sameName(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Text made of blanks alone gives an empty string; without that check, substr would be called with
// npos and throw.
std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An Int32 bookkeeping value: REG_DWORD in full mode, decimal text in text-only mode.
Lookup lookUpNumber(uint32_t rootKey, const std::string &iniFile, const std::string &below,
                    const char *name, int32_t &number, std::string &error) {
    StoredValue value;
    const Lookup found = lookUpPreference(rootKey, iniFile, below, name, value, error);
    // Missing and Failed pass through unchanged, with any error text already set by the lookup.
    if (found != Lookup::Found) return found;
    if (value.kind == StoredValue::Integer) {
        number = value.number;
        return Lookup::Found;
    }
    // Text counts as a number only in text-only mode. In full mode a text value here is the wrong
    // type and ends as Failed, not Missing.
    if (value.kind == StoredValue::Text && textOnlyRegistry()) {
        number = LuAtoi(value.text.c_str());
        return Lookup::Found;
    }
    error = std::string(name) + " of " + below + " is not an integer";
    return Lookup::Failed;
}

} // namespace

std::string hexBytes(const std::vector<BYTE> &data) {
    std::string text = "hex:";
    // Exactly enough for a comma, two hex digits and the terminator. The bytes 0a and ff give
    // "hex:0a,ff"; no bytes give "hex:".
    char digits[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(digits, sizeof digits, i ? ",%02x" : "%02x", data[i]);
        text += digits;
    }
    return text;
}

// Uses the same keyPath as the lookups, so a message names the key they open, with underscores in
// text-only mode.
std::string preferenceKeyName(uint32_t rootKey, const std::string &iniFile,
                              const std::string &section) {
    return std::string(textOnlyRegistry() ? "HKCR" : rootName(rootKey)) + "\\" +
           keyPath(iniFile, section);
}

Lookup lookUpPreference(uint32_t rootKey, const std::string &iniFile, const std::string &below,
                        const std::string &name, StoredValue &value, std::string &error) {
    // The limit leaves room for a terminator within LU_MAX_PATH. It covers the whole of `below`,
    // so a block record's section, side file and key names share it.
    if (iniFile.size() >= LU_MAX_PATH || below.size() >= LU_MAX_PATH) {
        error = "INIFILE or SECTION is longer than " + std::to_string(LU_MAX_PATH - 1) +
                " characters";
        return Lookup::Failed;
    }
    const uint32_t root = textOnlyRegistry() ? LU_HKEY_CLASSES_ROOT : rootKey;
    // Must come before either reader, as opening a key natively could create the database.
    if (!registryStoreExists(root)) return Lookup::Missing;
    const std::string path = keyPath(iniFile, below);
    // textModeValue takes no root because it opens HKCR itself; in that mode the caller's rootKey
    // has no effect.
    return textOnlyRegistry() ? textModeValue(path, name, value, error)
                              : fullModeValue(rootKey, path, name, value, error);
}

Lookup lookUpIniEntry(const std::string &iniFile, const std::string &section,
                      const std::string &key, std::string &text, std::string &looked,
                      std::string &error) {
    // Set before anything can fail, so the caller can name the file even when the result is
    // Missing or Failed.
    looked = iniFile;
    if (isBareName(iniFile)) {
        const std::string directory = windowsDirectory();
        if (directory.empty()) {
            error = iniFile + ": the Windows directory cannot be had";
            return Lookup::Failed;
        }
        looked = directory + kPathSeparator + iniFile;
    }
    // The profile call gives its default for a missing file just as for a missing key, so the
    // file's presence has to be tested separately.
    const DWORD attributes = GetFileAttributesA(looked.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Lookup::Missing;
        error = looked + ": " + platformErrorText(code);
        return Lookup::Failed;
    }
    // The key list tells an entry that is there and empty from one that is not there.
    std::string names;
    // A null key asks for the section's key names. The call gets iniFile, not `looked`, as it
    // finds bare names in the Windows directory itself.
    if (!wholeProfileText(section.c_str(), nullptr, iniFile, names, true)) {
        error = looked + ": the section " + section + " cannot be read whole";
        return Lookup::Failed;
    }
    const std::string wanted = trimmed(key);
    bool present = false;
    // Walks the names between terminators: for "a\0b\0" start goes 0, 2, then 4, which is the
    // size, and the loop ends. A last name without a terminator is taken to the end of the text.
    for (std::size_t start = 0; start < names.size() && !present;) {
        const std::size_t end = names.find('\0', start);
        const std::string name = names.substr(start, end == std::string::npos ? end : end - start);
        present = sameName(name, wanted);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!present) return Lookup::Missing;
    // The key is known to be listed, so empty text from this call counts as an empty value and is
    // still Found.
    if (!wholeProfileText(section.c_str(), key.c_str(), iniFile, text, false)) {
        error = looked + ": the value of " + key + " cannot be read whole";
        return Lookup::Failed;
    }
    return Lookup::Found;
}

Lookup lookUpBlock(uint32_t rootKey, const std::string &iniFile, const std::string &section,
                   const std::string &key, bool withBytes, std::vector<uint8_t> &bytes,
                   uint32_t &size, std::string &error) {
    StoredValue sideFile;
    Lookup found = lookUpPreference(rootKey, iniFile, section, kSideFileValue, sideFile, error);
    if (found != Lookup::Found) return found;
    if (sideFile.kind != StoredValue::Text) {
        error = "the side file of " + section + " is not recorded as text";
        return Lookup::Failed;
    }
    if (sideFile.text.empty()) return Lookup::Missing;
    std::vector<char> sideName(sideFile.text.size() + 1);
    LuFileStripPath(sideFile.text.c_str(), sideName.data());
    // The record lies below the section, under the side file's bare name: section Main, side file
    // C:\d\a.dat and key Pos give Main\a.dat\Pos.
    const std::string record = section + "\\" + sideName.data() + "\\" + key;
    int32_t offset = -1, blockSize = 0;
    found = lookUpNumber(rootKey, iniFile, record, kSizeValue, blockSize, error);
    if (found != Lookup::Found) return found;
    found = lookUpNumber(rootKey, iniFile, record, kOffsetValue, offset, error);
    if (found != Lookup::Found) return found;
    // Such records describe no block.
    if (blockSize == 0 || offset < 0) return Lookup::Missing;
    // A negative size turns into a large unsigned one, -1 into 4294967295, and so fails the limit
    // check below.
    size = static_cast<uint32_t>(blockSize);
    if (size > kLargestBlock) {
        error = "the record of " + key + " gives a size over 2 GiB";
        return Lookup::Failed;
    }
    // A caller that wants only the size stops here: `bytes` stays untouched, and neither the
    // journal nor the side file is looked at.
    if (!withBytes) return Lookup::Found;

    // A rewrite under way (or one a stopped process left) moves blocks about: only the
    // library, holding the section's lock, can read them then.
    std::string journal = sideFile.text;
    // A dot counts as an extension only after the last separator: C:\d\a.dat gives C:\d\a.jnl, but
    // C:\v1.2\blocks gives C:\v1.2\blocks.jnl.
    const std::size_t dot = journal.rfind('.');
    const std::size_t slash = journal.find_last_of("\\/");
    journal = (dot != std::string::npos && (slash == std::string::npos || dot > slash)
                   ? journal.substr(0, dot)
                   : journal) +
              kJournalExtension;
    int16_t exists = 0;
    if (LuFileExists(journal.c_str(), nullptr, &exists) == LU_FOUND) {
        error = "a rewrite of section " + section + " is under way or was cut short (" +
                journal + "): read with --migrate, which finishes it";
        return Lookup::Failed;
    }
    LuOfStruct openRecord{};
    LuFileHandle file = LU_INVALID_FILE;
    const int32_t opened = LuFileOpen(sideFile.text.c_str(), "r", &openRecord, &file);
    if (opened != 1) {
        error = openFailure(sideFile.text, opened, openRecord);
        return Lookup::Failed;
    }
    bytes.assign(size, 0);
    // Carries the wanted count in and the count read out; comparing it with size afterwards
    // catches a block that the file holds only in part.
    uint32_t got = size;
    // The result is kept in a flag so that the file is closed on success and failure alike. After
    // a failure `bytes` is already sized and may be partly filled, so it has meaning only with
    // Found.
    const bool read = LuFilePosition(file, LU_ORIGIN_START, offset) == 1 &&
                      LuFileRead(file, bytes.data(), &got) == 1 && got == size;
    LuFileClose(file);
    if (!read) {
        error = sideFile.text + ": the block of " + key + " lies past the end of the side file";
        return Lookup::Failed;
    }
    return Lookup::Found;
}

} // namespace lutool
