// Preferences against a model of the registry mapping: random sequences of writes and
// reads of 32- and 16-bit integers, Booleans, strings and blocks, size queries and
// section and file deletes, over a few INI files, sections and keys with random names
// (spaces, underscores, a byte above 0x7F), below HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, plain and Ex forms. Every read gives the last value written, or
// when there is none the INI file's entry or the default, which it then migrates;
// string and block reads cut to the caller's capacity as documented and never write
// past it; every delete gives the status the model expects and takes exactly its
// section or file away. In text-only mode (Win32s) every root is one store and spaces
// in sections and keys are underscores.
//
// Some INI files exist, with entries for some of the names: a read of a value that is
// not in the registry gives the INI entry (an integer parsed from its first 11
// characters, a Boolean from its leading number, a string whole or cut to the caller's
// capacity) or the default, and migrates what it gave.
//
// Some writes meet one failing platform call (the test build's fault hooks): such a
// write may fail, and then every value reads as before, blocks included. No call, with
// or without a fault, leaves a registry key, file, mapping or memory block held.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_support.h"

namespace {

bool textOnly = false;
bool tracing = false;   // FUZZ_TRACE=1: the faulted writes and their outcome

enum class Kind { Integer, String, Boolean, Block };

// The letters of names: lower case only (the registry folds case), and none of the
// letters of the block bookkeeping's own names or side files ("BinaryFile", "Offset",
// "BlkSize", ".bin"), which share the section's key.
const char kNameLetters[] = "acdeghkmpuw0123 _\xE9";

std::string canonical(std::string name) {
    if (textOnly)
        for (char &c : name)
            if (c == ' ') c = '_';
    return name;
}

// What kind of value a key holds follows from its name as the registry keeps it.
Kind kindOf(const std::string &key) {
    unsigned sum = 0;
    for (unsigned char c : canonical(key)) sum += c;
    return static_cast<Kind>(sum % 4);
}

struct Value {
    int32_t integer = 0;
    std::string text;   // strings, Booleans ("1" or "0") and blocks
};

using Slot = std::tuple<uint32_t, std::string, std::string, std::string>;
std::map<Slot, Value> store;
std::set<std::pair<uint32_t, std::string>> iniKeys;   // INI files with a key
std::set<uint32_t> baseKeys;                           // roots with the mapping key

// INI entries by file, section and key as the INI reader matches them (blanks around
// the names dropped, ASCII case folded).
std::map<std::tuple<std::string, std::string, std::string>, std::string> iniEntries;

std::string iniName(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

enum class Root { CurrentUser, LocalMachine, Plain };

uint32_t rootKey(Root r) { return r == Root::CurrentUser ? LU_HKEY_CURRENT_USER : LU_HKEY_LOCAL_MACHINE; }
uint32_t storeOf(Root r) { return textOnly ? LU_HKEY_CLASSES_ROOT : rootKey(r); }

struct Names {
    Root root;
    std::string ini, section, key;
    Slot slot() const { return {storeOf(root), ini, canonical(section), canonical(key)}; }
    bool plain() const { return root == Root::Plain; }
    const char *i() const { return ini.c_str(); }
    const char *s() const { return section.c_str(); }
    const char *k() const { return key.c_str(); }
    uint32_t r() const { return rootKey(root); }
};

// Keys that a write failing under a fault may or may not have made.
std::set<std::pair<uint32_t, std::string>> maybeIniKeys;
std::set<uint32_t> maybeBaseKeys;

void touched(const Names &n) {
    iniKeys.insert({storeOf(n.root), n.ini});
    baseKeys.insert(storeOf(n.root));
    maybeIniKeys.erase({storeOf(n.root), n.ini});
    maybeBaseKeys.erase(storeOf(n.root));
}

const std::string *iniEntry(const Names &n) {
    auto it = iniEntries.find({n.ini, iniName(n.section), iniName(n.key)});
    return it == iniEntries.end() ? nullptr : &it->second;
}

const Value *find(const Names &n) {
    auto it = store.find(n.slot());
    return it == store.end() ? nullptr : &it->second;
}

std::string describe(const Names &n) {
    return "\"" + n.ini + "\" [" + n.section + "] \"" + n.key + "\" below " +
           (n.root == Root::CurrentUser ? "HKCU" : n.root == Root::LocalMachine ? "HKLM" : "HKLM (plain)");
}

void expectStatus(LuStatus got, LuStatus expected, const Names &n, const char *what) {
    FUZZ_CHECK(got == expected, "%s of %s gave %d, the model %d", what, describe(n).c_str(), got, expected);
}

// ---- writes, with or without a fault ------------------------------------------

// A platform failure armed around the next write: the nth call of the named platform
// functions fails once.
lu_test::FailingCall pendingFault;

template <typename Call>
LuStatus callWrite(Call call) {
    LuStatus got = LU_FAILED;
    const bool injected = pendingFault.run([&] { got = call(); });
    if (tracing && pendingFault.armed())
        std::fprintf(stderr, "write with call %u of %s failing: %s, status %d\n", pendingFault.nth,
                     pendingFault.calls, injected ? "failed one" : "none failed", got);
    return got;
}

// A write's status into the model. Without a fault it must succeed; under one it may
// fail, and then nothing a read can see has changed (only keys above the value may be
// there now).
template <typename Update>
void wrote(LuStatus got, const Names &n, const char *what, Update update) {
    if (pendingFault.armed() && got != LU_OK) {
        if (!iniKeys.count({storeOf(n.root), n.ini})) maybeIniKeys.insert({storeOf(n.root), n.ini});
        if (!baseKeys.count(storeOf(n.root))) maybeBaseKeys.insert(storeOf(n.root));
        return;
    }
    expectStatus(got, LU_OK, n, what);
    update();
    touched(n);
}

// ---- integers ------------------------------------------------------------------

void writeInteger(fuzz::Input &in, const Names &n) {
    LuStatus got;
    int32_t value;
    if (in.flag()) {
        value = static_cast<int32_t>(in.u32());
        got = callWrite([&] {
            return n.plain() ? LuWriteInt32Preference(n.i(), 0, 0, 0, n.s(), n.k(), value)
                             : LuWriteInt32PreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), value);
        });
    } else {
        const int16_t small = static_cast<int16_t>(in.u16());
        value = small;
        got = callWrite([&] {
            return n.plain() ? LuWriteInt16Preference(n.i(), 0, 0, 0, n.s(), n.k(), small)
                             : LuWriteInt16PreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), small);
        });
    }
    wrote(got, n, "an integer write", [&] { store[n.slot()].integer = value; });
}

void readInteger(fuzz::Input &in, const Names &n) {
    int32_t result = 0x5A5A5A5A;
    LuStatus got;
    int32_t fallback;
    if (in.flag()) {
        fallback = static_cast<int32_t>(in.u32());
        got = n.plain() ? LuReadInt32Preference(n.i(), 0, 0, 0, n.s(), n.k(), fallback, &result)
                        : LuReadInt32PreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), fallback, &result);
    } else {
        const int16_t small = static_cast<int16_t>(in.u16());
        fallback = small;
        got = n.plain() ? LuReadInt16Preference(n.i(), 0, 0, 0, n.s(), n.k(), small, &result)
                        : LuReadInt16PreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), small, &result);
    }
    expectStatus(got, LU_OK, n, "an integer read");
    const Value *v = find(n);
    const std::string *entry = iniEntry(n);
    // The INI text as the read takes it: at most 11 characters, parsed as number text.
    const int32_t fromIni = entry ? LuAtoi(entry->substr(0, LU_DECIMAL_TEXT_SIZE - 1).c_str()) : fallback;
    const int32_t expected = v ? v->integer : fromIni;
    FUZZ_CHECK(result == expected, "integer %s read as %d, the model %d", describe(n).c_str(), result, expected);
    if (!v) store[n.slot()].integer = fromIni;   // migrated
    touched(n);
}

// ---- strings and Booleans ------------------------------------------------------

std::string someText(fuzz::Input &in) {
    std::string s = in.bytes(in.u8() % 8 == 0 ? 2000 : 40);
    for (char &c : s)
        if (c == '\0') c = '0';
    return s;
}

void writeString(fuzz::Input &in, const Names &n) {
    const std::string text = someText(in);
    const LuStatus got = callWrite([&] {
        return n.plain() ? LuWriteStringPreference(n.i(), 0, 0, 0, n.s(), n.k(), text.c_str())
                         : LuWriteStringPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), text.c_str());
    });
    wrote(got, n, "a string write", [&] { store[n.slot()].text = text; });
}

void readString(fuzz::Input &in, const Names &n) {
    // Defaults without blanks: the INI reader may strip trailing ones from a default.
    const bool nullDefault = in.u8() % 16 == 0;
    const std::string fallback = nullDefault ? std::string() : in.text(24, "acdegkmpuw0123_.,;=[]");
    const Value *v = find(n);
    const std::string *entry = iniEntry(n);
    const std::string fromIni = entry ? *entry : fallback;
    const std::string &expectedText = v ? v->text : fromIni;
    const uint32_t needed = static_cast<uint32_t>(expectedText.size() + 1);
    uint32_t capacity;
    switch (in.u8() % 4) {
    case 0: capacity = needed; break;
    case 1: capacity = needed > 0 ? needed - 1 : 0; break;
    case 2: capacity = in.u8() % 8; break;
    default: capacity = needed + in.u8() % 16; break;
    }
    // Exactly the capacity: a byte past it is an overrun.
    std::unique_ptr<char[]> out(new char[capacity]);
    std::memset(out.get(), 0x5A, capacity);
    uint32_t size = capacity;
    char *destination = out.get();
    const char *def = nullDefault ? nullptr : fallback.c_str();
    const LuStatus got =
        n.plain() ? LuReadStringPreference(n.i(), 0, 0, 0, n.s(), n.k(), def, destination, &size)
                  : LuReadStringPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), def, destination, &size);
    if (v) {
        // From the registry: whole, or 13 and the size needed.
        const LuStatus expected = capacity >= needed ? LU_OK : LU_BUFFER_TOO_SMALL;
        expectStatus(got, expected, n, "a string read");
        FUZZ_CHECK(size == needed, "string %s: size %u, the model %u", describe(n).c_str(), size, needed);
        if (expected == LU_OK)
            FUZZ_CHECK(std::memcmp(out.get(), expectedText.c_str(), needed) == 0,
                       "string %s read back other text", describe(n).c_str());
        return;
    }
    // The INI entry or the default, cut to the capacity, migrates whole.
    touched(n);
    store[n.slot()].text = fromIni;
    if (capacity == 0) {
        expectStatus(got, LU_BUFFER_TOO_SMALL, n, "a string read into no room");
        FUZZ_CHECK(size == needed, "string %s into no room: size %u, the fallback needs %u",
                   describe(n).c_str(), size, needed);
        return;
    }
    expectStatus(got, LU_OK, n, "a string read of the fallback");
    const uint32_t copied = needed - 1 < capacity - 1 ? needed - 1 : capacity - 1;
    FUZZ_CHECK(size == copied + 1 && std::memcmp(out.get(), fromIni.data(), copied) == 0 &&
                   out[copied] == '\0',
               "string %s: the %s \"%s\" into %u bytes came as size %u", describe(n).c_str(),
               entry ? "INI entry" : "default", fromIni.c_str(), capacity, size);
}


void writeBoolean(fuzz::Input &in, const Names &n) {
    const int16_t value = static_cast<int16_t>(in.flag() ? in.u8() % 3 : in.u16());
    const LuStatus got = callWrite([&] {
        return n.plain() ? LuWriteBooleanPreference(n.i(), 0, 0, 0, n.s(), n.k(), value)
                         : LuWriteBooleanPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), value);
    });
    wrote(got, n, "a Boolean write", [&] { store[n.slot()].text = value == 1 ? "1" : "0"; });
}

void readBoolean(fuzz::Input &in, const Names &n) {
    const int16_t fallback = static_cast<int16_t>(in.flag() ? in.u8() % 3 : in.u16());
    int16_t result = 0x5A5A;
    const LuStatus got = n.plain() ? LuReadBooleanPreference(n.i(), 0, 0, 0, n.s(), n.k(), fallback, &result)
                                   : LuReadBooleanPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), fallback, &result);
    expectStatus(got, LU_OK, n, "a Boolean read");
    const Value *v = find(n);
    const std::string *entry = iniEntry(n);
    // The INI entry's leading number, its low 16 bits; an empty entry is the default.
    const int16_t fromIni = entry && !entry->empty()
        ? static_cast<int16_t>(fuzz::leadingNumber(*entry) & 0xFFFFu) : fallback;
    const int16_t expected = v ? (v->text == "1" ? 1 : 0) : fromIni;
    FUZZ_CHECK(result == expected, "Boolean %s read as %d, the model %d", describe(n).c_str(), result, expected);
    if (!v) store[n.slot()].text = fromIni == 1 ? "1" : "0";
    touched(n);
}

// The stored size of a key's value as a string preference sees it; no migration.
void measureString(const Names &n, Kind kind) {
    const uint32_t got = n.plain() ? LuGetStringSizePreference(n.i(), 0, 0, 0, n.s(), n.k())
                                   : LuGetStringSizePreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k());
    const Value *v = find(n);
    uint32_t expected = 0;
    if (v && kind == Kind::Integer) {
        char text[LU_DECIMAL_TEXT_SIZE];
        expected = textOnly ? static_cast<uint32_t>(std::strlen(LuItoa(v->integer, text)) + 1) : 4;
    } else if (v && kind != Kind::Block) {
        expected = static_cast<uint32_t>(v->text.size() + 1);
    }
    FUZZ_CHECK(got == expected, "the string size of %s is %u, the model %u", describe(n).c_str(), got, expected);
}

// ---- blocks --------------------------------------------------------------------

void writeBlock(fuzz::Input &in, const Names &n) {
    const std::string bytes = in.bytes(in.u8() % 8 == 0 ? 3000 : 60);
    const uint32_t count = static_cast<uint32_t>(bytes.size());
    const LuStatus got = callWrite([&] {
        return n.plain() ? LuWriteBlockPreference(n.i(), 0, 0, 0, n.s(), n.k(), bytes.data(), count)
                         : LuWriteBlockPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), bytes.data(), count);
    });
    wrote(got, n, "a block write", [&] { store[n.slot()].text = bytes; });
}

void readBlock(fuzz::Input &in, const Names &n) {
    const Value *v = find(n);
    const bool present = v && !v->text.empty();   // a block of no bytes reads as none
    const bool hasDefault = in.u8() % 4 != 0;
    const std::string fallback = hasDefault ? in.bytes(40) : std::string();
    const uint32_t wanted = static_cast<uint32_t>(present ? v->text.size() : fallback.size());
    uint32_t capacity;
    switch (in.u8() % 3) {
    case 0: capacity = wanted; break;
    case 1: capacity = in.below(wanted + 1); break;
    default: capacity = wanted + in.u8() % 8; break;
    }
    // Exactly the capacity: a byte past it is an overrun.
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
    std::memset(out.get(), 0x5A, capacity);
    uint32_t size = capacity;
    const void *def = hasDefault ? fallback.data() : nullptr;
    const uint32_t defSize = static_cast<uint32_t>(fallback.size());
    const LuStatus got =
        n.plain() ? LuReadBlockPreference(n.i(), 0, 0, 0, n.s(), n.k(), def, defSize, out.get(), &size)
                  : LuReadBlockPreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k(), def, defSize, out.get(), &size);
    touched(n);
    if (present) {
        const LuStatus expected = capacity >= wanted ? LU_OK : LU_BUFFER_TOO_SMALL;
        expectStatus(got, expected, n, "a block read");
        FUZZ_CHECK(size == wanted, "block %s: size %u, the model %u", describe(n).c_str(), size, wanted);
        const uint32_t shown = capacity < wanted ? capacity : wanted;
        FUZZ_CHECK(std::memcmp(out.get(), v->text.data(), shown) == 0, "block %s read back other bytes",
                   describe(n).c_str());
        return;
    }
    if (!hasDefault) {
        expectStatus(got, LU_FAILED, n, "a block read without block or default");
        return;
    }
    // The default is delivered (cut to the capacity, with 13 and its size) and becomes
    // the key's block.
    const bool fits = defSize <= capacity;
    expectStatus(got, fits ? LU_OK : LU_BUFFER_TOO_SMALL, n, "a block read of the default");
    FUZZ_CHECK(size == (fits ? capacity : defSize), "block %s: default of %u into %u gave size %u",
               describe(n).c_str(), defSize, capacity, size);
    FUZZ_CHECK(std::memcmp(out.get(), fallback.data(), fits ? defSize : capacity) == 0,
               "block %s: the default came as other bytes", describe(n).c_str());
    store[n.slot()].text = fallback;
}

void measureBlock(const Names &n) {
    const uint32_t got = n.plain() ? LuGetBlockSizePreference(n.i(), 0, 0, 0, n.s(), n.k())
                                   : LuGetBlockSizePreferenceEx(n.i(), n.r(), 0, 0, 0, n.s(), n.k());
    const Value *v = find(n);
    const uint32_t expected = v ? static_cast<uint32_t>(v->text.size()) : 0;
    FUZZ_CHECK(got == expected, "the block size of %s is %u, the model %u", describe(n).c_str(), got, expected);
    touched(n);
}

// ---- deletes -------------------------------------------------------------------

LuStatus missingKeyStatus() { return textOnly ? LU_FAILED : LU_KEY_NOT_FOUND; }

void deleteSection(const Names &n) {
    const std::pair<uint32_t, std::string> ini{storeOf(n.root), n.ini};
    LuStatus expected = iniKeys.count(ini) ? LU_OK : missingKeyStatus();
    const LuStatus got = n.plain() ? LuDeleteSectionPreference(n.i(), 0, n.s())
                                   : LuDeleteSectionPreferenceEx(n.i(), n.r(), 0, n.s());
    if (maybeIniKeys.count(ini) && (got == LU_OK || got == missingKeyStatus())) {
        // Now known either way.
        expected = got;
        maybeIniKeys.erase(ini);
        if (got == LU_OK) iniKeys.insert(ini);
    }
    expectStatus(got, expected, n, "a section delete");
    const std::string section = canonical(n.section);
    for (auto it = store.begin(); it != store.end();) {
        if (std::get<0>(it->first) == storeOf(n.root) && std::get<1>(it->first) == n.ini &&
            std::get<2>(it->first) == section)
            it = store.erase(it);
        else
            ++it;
    }
}

void deleteFile(const Names &n) {
    LuStatus expected = baseKeys.count(storeOf(n.root)) ? LU_OK : missingKeyStatus();
    const LuStatus got = n.plain() ? LuDeletePreferences(n.i(), 0) : LuDeletePreferencesEx(n.i(), n.r(), 0);
    if (maybeBaseKeys.count(storeOf(n.root)) && (got == LU_OK || got == missingKeyStatus())) {
        expected = got;
        maybeBaseKeys.erase(storeOf(n.root));
        if (got == LU_OK) baseKeys.insert(storeOf(n.root));
    }
    expectStatus(got, expected, n, "a file delete");
    for (auto it = store.begin(); it != store.end();) {
        if (std::get<0>(it->first) == storeOf(n.root) && std::get<1>(it->first) == n.ini)
            it = store.erase(it);
        else
            ++it;
    }
    iniKeys.erase({storeOf(n.root), n.ini});
    maybeIniKeys.erase({storeOf(n.root), n.ini});
}

std::string windowsDirectory() {
    const char *windows = std::getenv("LUSYS_WINDOWS_DIR");
    return windows ? windows : "";
}

// INI files in the Windows directory, where a name without a directory is looked for:
// some of the sections and keys, each once as the reader matches names, with values
// of number text, letters and signs (no blanks or quotes at their ends to drop).
void writeIniFiles(fuzz::Input &in, const std::vector<std::string> &inis,
                   const std::vector<std::string> &sections, const std::vector<std::string> &keys) {
    iniEntries.clear();
    mkdir(windowsDirectory().c_str(), 0700);
    for (const std::string &ini : inis) {
        if (in.u8() % 4 == 0) continue;
        std::string text;
        std::set<std::string> sectionsWritten;
        for (const std::string &section : sections) {
            const std::string match = iniName(section);
            if (in.u8() % 3 == 0 || !sectionsWritten.insert(match).second) continue;
            text += "[" + section + "]\n";
            std::set<std::string> keysWritten;
            for (const std::string &key : keys) {
                const std::string matchKey = iniName(key);
                if (in.u8() % 3 == 0 || !keysWritten.insert(matchKey).second) continue;
                const std::string value = in.text(14, "0123456789-+xXaAfm.,");
                text += key + "=" + value + "\n";
                iniEntries[{ini, match, matchKey}] = value;
            }
        }
        FILE *f = std::fopen((windowsDirectory() + "/" + ini).c_str(), "wb");
        FUZZ_CHECK(f != nullptr, "the INI file %s cannot be made", ini.c_str());
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void removeIniFiles(const std::vector<std::string> &inis) {
    for (const std::string &ini : inis) std::remove((windowsDirectory() + "/" + ini).c_str());
    iniEntries.clear();
}

// Side files of INI paths without a directory live below the Windows directory.
void removeSideFiles() {
    const char *windows = std::getenv("LUSYS_WINDOWS_DIR");
    if (!windows) return;
    const std::string dir = std::string(windows) + "/ludat";
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::remove((dir + "/" + e->d_name).c_str());
    }
    closedir(d);
}

// Up to `most` different names.
std::vector<std::string> names(fuzz::Input &in, size_t most, const char *prefix, const char *suffix) {
    std::vector<std::string> out;
    const size_t count = 1 + in.below(static_cast<uint32_t>(most));
    for (size_t i = 0; i < count; ++i) {
        std::string s = prefix + in.text(10, kNameLetters) + suffix;
        if (s.empty()) s = "k";
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

void write(fuzz::Input &in, const Names &n, Kind kind) {
    switch (kind) {
    case Kind::Integer: writeInteger(in, n); break;
    case Kind::String: writeString(in, n); break;
    case Kind::Boolean: writeBoolean(in, n); break;
    case Kind::Block: writeBlock(in, n); break;
    }
}

void read(fuzz::Input &in, const Names &n, Kind kind) {
    switch (kind) {
    case Kind::Integer: readInteger(in, n); break;
    case Kind::String: readString(in, n); break;
    case Kind::Boolean: readBoolean(in, n); break;
    case Kind::Block: readBlock(in, n); break;
    }
}

// The platform calls a write may meet failing (the test build's names of them). Not
// the Windows directory's: without it side files go to the working directory.
const char *const kFaultedCalls[] = {
    "Reg*", "RegCreateKey*", "RegOpenKey*", "RegSetValue*", "RegQueryValue*", "RegEnumKeyA",
    "RegDeleteKeyA", "OpenFile", "_lread", "_lwrite", "_llseek", "MoveFileA", "HeapAlloc",
    "GlobalAlloc", "GetUserNameA",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::privateSettings();
    textOnly = fuzz::textOnlyRegistry();
    std::fprintf(stderr, "fuzz: registry in %s mode\n", textOnly ? "text-only" : "full");
    tracing = std::getenv("FUZZ_TRACE") != nullptr;
    // The registry mode and the memory family's lasting state (the heap, or the pools'
    // table) are settled before any fault or count of what a call holds.
    LuGetStringSizePreferenceEx("p.ini", LU_HKEY_LOCAL_MACHINE, 0, 0, 0, "s", "k");
    freeBufferPtr(allocBufferPtr(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    // INI names end in ".ini" and hold no dot before it, so that no two INI files and
    // sections spell the same side-file name.
    const std::vector<std::string> inis = names(in, 2, "p", ".ini");
    const std::vector<std::string> sections = names(in, 3, "", "");
    const std::vector<std::string> keys = names(in, 5, "", "");
    writeIniFiles(in, inis, sections, keys);

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        Names n{static_cast<Root>(in.u8() % 3), inis[in.below(static_cast<uint32_t>(inis.size()))],
                sections[in.below(static_cast<uint32_t>(sections.size()))],
                keys[in.below(static_cast<uint32_t>(keys.size()))]};
        const uint8_t op = in.u8();
        const Kind kind = kindOf(n.key);
        const fuzz::Live before = fuzz::Live::now();
        if (tracing)
            std::fprintf(stderr, "step %d: op %u on %s (kind %d)\n", step, op, describe(n).c_str(),
                         static_cast<int>(kind));
        if (op % 32 == 0) {
            deleteSection(n);
        } else if (op % 32 == 1) {
            deleteFile(n);
        } else if (op % 32 == 2) {
            // A write with one platform call failing, then plain size queries and a read
            // of what is there.
            pendingFault = {kFaultedCalls[in.below(sizeof kFaultedCalls / sizeof *kFaultedCalls)],
                            1 + (in.flag() ? in.u8() % 4u : in.u8() % 24u)};
            write(in, n, kind);
            pendingFault = {};
            fuzz::expectNothingHeld(before, "a write under a fault");
            if (kind == Kind::Block) measureBlock(n);
            measureString(n, kind);
            read(in, n, kind);
        } else if (op % 3 == 0) {
            write(in, n, kind);
        } else if (op % 3 == 1) {
            read(in, n, kind);
        } else if (kind == Kind::Block && in.flag()) {
            measureBlock(n);
        } else {
            measureString(n, kind);
        }
        fuzz::expectNothingHeld(before, "a preference call");
    }

    // Every INI file's preferences leave the registry, then the side files go.
    for (const std::string &ini : inis)
        for (Root r : {Root::CurrentUser, Root::LocalMachine}) {
            Names n{r, ini, "", ""};
            if (iniKeys.count({storeOf(r), ini}) || maybeIniKeys.count({storeOf(r), ini})) deleteFile(n);
        }
    FUZZ_CHECK(store.empty(), "the model kept values past the deletes");
    removeSideFiles();
    removeIniFiles(inis);
    return 0;
}
