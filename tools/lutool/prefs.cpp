// The pref command: string and integer preferences, and a dump of what an INI file has
// migrated into the registry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "stored_reads.h"
#include "lutool.h"
#include "stores.h"
#include "subcommand.h"

namespace lutool {

namespace {

constexpr char kMappingPath[] = "Software\\Morva\\IniFileMapping";
constexpr uint32_t kFirstCapacity = 1024;

constexpr Option kPrefOptions[] = {
    {"root", true}, {"int", false}, {"migrate", false}, {nullptr, false}};

// "lutool CMD: note: ..." where a bare INI name sent the read to the Windows directory.
void noteWindowsDirectory(const Command &command, const std::string &ini,
                          const std::string &looked) {
    if (isBareName(ini))
        std::fprintf(stderr, "lutool %s: note: %s has no directory: looked for as %s\n",
                     command.name, ini.c_str(), looked.c_str());
}

// ---- pref ----

// What the stores hold, as they are: the registry's value, else the INI file's entry.
int prefInspect(const Command &command, const Subcommand &sub, uint32_t rootKey, bool integer) {
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    StoredValue value;
    std::string error;
    Lookup found = lookUpPreference(rootKey, ini, section, key, value, error);
    if (found == Lookup::Failed) return failed(command, error);
    if (found == Lookup::Found) {
        const bool asText = textOnlyRegistry() && value.kind == StoredValue::Text;
        if (integer && value.kind == StoredValue::Integer) {
            std::printf("%d\n", static_cast<int>(value.number));
        } else if (integer && asText) {
            std::printf("%d\n", static_cast<int>(LuAtoi(value.text.c_str())));
        } else if (!integer && value.kind == StoredValue::Text) {
            std::printf("%s\n", value.text.c_str());
        } else {
            const char *kind = value.kind == StoredValue::Integer ? "an integer"
                               : value.kind == StoredValue::Text  ? "text"
                                                                  : "neither text nor an integer";
            return failed(command, key + " is stored as " + kind + " in " +
                                       preferenceKeyName(rootKey, ini, section) +
                                       (value.kind == StoredValue::Integer ? " (read it with --int)"
                                                                           : ""));
        }
        return kExitOk;
    }
    std::string text, looked;
    found = lookUpIniEntry(ini, section, key, text, looked, error);
    if (found == Lookup::Failed) return failed(command, error);
    noteWindowsDirectory(command, ini, looked);
    if (found == Lookup::Missing) {
        return notFound(command, "no " + key + " in " + preferenceKeyName(rootKey, ini, section) +
                                     " nor in section " + section + " of " + looked);
    }
    if (integer)
        std::printf("%d\n", static_cast<int>(LuAtoi(text.c_str())));
    else
        std::printf("%s\n", text.c_str());
    return kExitOk;
}

// After a migrating read the registry holds the value; a store that took nothing is an
// error, not a read that stored nothing.
int checkMigrated(const Command &command, uint32_t rootKey, const std::string &ini,
                  const std::string &section, const std::string &key) {
    StoredValue value;
    std::string error;
    const Lookup found = lookUpPreference(rootKey, ini, section, key, value, error);
    if (found == Lookup::Failed) return failed(command, error);
    if (found == Lookup::Missing)
        return failed(command, key + " was read but not stored: " + storeName(rootKey) +
                                   " cannot be written");
    return kExitOk;
}

int prefGet(const Command &command, const Subcommand &sub, uint32_t rootKey, bool integer,
            bool migrate) {
    const int wrong =
        migrate ? needs(command, sub, 3, 4, "INIFILE SECTION KEY [DEFAULT]")
                : needs(command, sub, 3, 3, "INIFILE SECTION KEY (DEFAULT goes with --migrate)");
    if (wrong >= 0) return wrong;
    if (!migrate) return prefInspect(command, sub, rootKey, integer);
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    if (integer) {
        int32_t fallback = 0;
        if (sub.words.size() > 3 && !parseInt32(sub.words[3], fallback))
            return usageError(command, "DEFAULT is not a 32-bit integer: " + sub.words[3]);
        int32_t value = 0;
        const LuStatus status = LuReadInt32PreferenceEx(
            ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(), fallback, &value);
        if (status != LU_OK)
            return failed(command, "cannot read " + key + ": " + statusText(status));
        const int stored = checkMigrated(command, rootKey, ini, section, key);
        if (stored != kExitOk) return stored;
        std::printf("%d\n", static_cast<int>(value));
        return kExitOk;
    }
    const std::string fallback = sub.words.size() > 3 ? sub.words[3] : "";
    std::vector<char> text(kFirstCapacity);
    for (int round = 0; round < kReadRounds; ++round) {
        uint32_t size = static_cast<uint32_t>(text.size());
        const LuStatus status =
            LuReadStringPreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
                                     fallback.c_str(), text.data(), &size);
        if (status == LU_BUFFER_TOO_SMALL && size > text.size()) {
            text.resize(size);
            continue;
        }
        if (status != LU_OK)
            return failed(command, "cannot read " + key + ": " + statusText(status));
        // A read from the INI file is cut to the capacity, while the whole value went
        // into the registry: a text that filled the buffer is read again, larger.
        if (size >= text.size()) {
            text.resize(text.size() * 4);
            continue;
        }
        const int stored = checkMigrated(command, rootKey, ini, section, key);
        if (stored != kExitOk) return stored;
        std::printf("%s\n", text.data());
        return kExitOk;
    }
    return failed(command, "cannot read " + key + ": its size keeps changing");
}

int prefSet(const Command &command, const Subcommand &sub, uint32_t rootKey, bool integer) {
    const int wrong = needs(command, sub, 4, 4, "INIFILE SECTION KEY VALUE");
    if (wrong >= 0) return wrong;
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    const std::string &value = sub.words[3];
    LuStatus status;
    if (integer) {
        int32_t number = 0;
        if (!parseInt32(value, number))
            return usageError(command, "VALUE is not a 32-bit integer: " + value);
        status = LuWriteInt32PreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(),
                                          key.c_str(), number);
    } else {
        status = LuWriteStringPreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(),
                                           key.c_str(), value.c_str());
    }
    if (status != LU_OK)
        return failed(command, "cannot write " + key + ": " + writeStatusText(status, rootKey));
    return kExitOk;
}

int prefDelete(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 1, 2, "INIFILE [SECTION]");
    if (wrong >= 0) return wrong;
    const std::string &ini = sub.words[0];
    const LuStatus status =
        sub.words.size() > 1
            ? LuDeleteSectionPreferenceEx(ini.c_str(), rootKey, 0, sub.words[1].c_str())
            : LuDeletePreferencesEx(ini.c_str(), rootKey, 0);
    if (status == LU_KEY_NOT_FOUND)
        return failed(command, "nothing of " + ini + " in the registry (status 15)");
    if (status != LU_OK) return failed(command, "cannot delete: " + statusText(status));
    return kExitOk;
}

std::vector<std::string> subKeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[LU_MAX_PATH + 1];
    for (DWORD index = 0; RegEnumKeyA(key, index, name, sizeof name) == ERROR_SUCCESS; ++index)
        names.emplace_back(name);
    return names;
}

std::string valueText(DWORD type, const std::vector<BYTE> &data) {
    if ((type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::size_t length = 0;
        while (length < data.size() && data[length] != 0)
            ++length;
        return std::string(reinterpret_cast<const char *>(data.data()), length);
    }
    if (type == REG_DWORD && data.size() == 4) {
        int32_t value;
        std::memcpy(&value, data.data(), 4);
        return std::to_string(value);
    }
    // Anything else was not stored by the library: show its bytes.
    return hexBytes(data);
}

using Values = std::vector<std::pair<std::string, std::string>>;

// Full mode: typed values of the key.
Values typedValues(HKEY key) {
    Values values;
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(),
                          &dataLength) != ERROR_SUCCESS)
            break;
        values.emplace_back(
            std::string(name.data(), nameLength),
            valueText(type, std::vector<BYTE>(data.begin(), data.begin() + dataLength)));
    }
    return values;
}

// Prints one key as an INI section, then the keys below it. In text-only mode a value
// is a sub-key without sub-keys of its own whose unnamed value holds the text.
void dumpKey(HKEY key, const std::string &path, bool textOnly) {
    Values values = textOnly ? Values{} : typedValues(key);
    std::vector<std::string> sections;
    for (const std::string &name : subKeyNames(key)) {
        OpenKey sub;
        if (RegOpenKeyA(key, name.c_str(), sub.receive()) != ERROR_SUCCESS) continue;
        if (textOnly && subKeyNames(sub.get()).empty()) {
            LONG length = 0;
            if (RegQueryValueA(key, name.c_str(), nullptr, &length) == ERROR_SUCCESS) {
                std::vector<char> text(static_cast<std::size_t>(length) + 1);
                LONG capacity = static_cast<LONG>(text.size());
                if (RegQueryValueA(key, name.c_str(), text.data(), &capacity) == ERROR_SUCCESS) {
                    text.back() = '\0';
                    values.emplace_back(name, text.data());
                    continue;
                }
            }
        }
        sections.push_back(name);
    }
    if (!path.empty() && (!values.empty() || sections.empty())) {
        std::printf("[%s]\n", path.c_str());
        for (const auto &value : values)
            std::printf("%s=%s\n", value.first.c_str(), value.second.c_str());
    }
    for (const std::string &name : sections) {
        OpenKey sub;
        if (RegOpenKeyA(key, name.c_str(), sub.receive()) != ERROR_SUCCESS) continue;
        dumpKey(sub.get(), path.empty() ? name : path + "\\" + name, textOnly);
    }
}

int prefDump(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 1, 1, "INIFILE");
    if (wrong >= 0) return wrong;
    const std::string &ini = sub.words[0];
    // The registry keeps the INI file's name alone, cut as the library cuts it.
    std::vector<char> name(ini.size() + 1);
    LuFileStripPath(ini.c_str(), name.data());
    const bool textOnly = textOnlyRegistry();
    const std::string path = std::string(kMappingPath) + "\\" + name.data();
    const std::string where = (textOnly ? "HKCR" : rootName(rootKey)) + std::string("\\") + path;
    OpenKey key;
    const LONG opened =
        !registryStoreExists(textOnly ? LU_HKEY_CLASSES_ROOT : rootKey) ? ERROR_FILE_NOT_FOUND
        : textOnly ? RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), key.receive())
                   : RegOpenKeyExA(reinterpret_cast<HKEY>(static_cast<uintptr_t>(rootKey)),
                                   path.c_str(), 0, KEY_READ, key.receive());
    if (opened == ERROR_FILE_NOT_FOUND)
        return failed(command, std::string("nothing of ") + name.data() + " in the registry (" +
                                   where + ")");
    if (opened != ERROR_SUCCESS)
        return failed(command, "cannot read " + where + " in " +
                                   storeName(textOnly ? LU_HKEY_CLASSES_ROOT : rootKey) + ": " +
                                   platformErrorText(static_cast<uint32_t>(opened)));
    dumpKey(key.get(), "", textOnly);
    return kExitOk;
}

int runPref(const Command &command, const Args &args) {
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    const bool integer = args.has("int"), migrate = args.has("migrate");
    if (integer && sub.name != "get" && sub.name != "set")
        return usageError(command, "--int goes with get and set only");
    if (migrate && sub.name != "get") return usageError(command, "--migrate goes with get only");
    if (sub.name == "get") return prefGet(command, sub, rootKey, integer, migrate);
    if (sub.name == "set") return prefSet(command, sub, rootKey, integer);
    if (sub.name == "delete") return prefDelete(command, sub, rootKey);
    if (sub.name == "dump") return prefDump(command, sub, rootKey);
    if (sub.name.empty()) return usageError(command, "needs get, set, delete or dump");
    return usageError(command, "unknown sub-command " + sub.name);
}

} // namespace

const Command kPrefCommand = {
    "pref",
    "pref get [--root HKLM|HKCU] [--int] INIFILE SECTION KEY\n"
    "pref get --migrate [--root HKLM|HKCU] [--int] INIFILE SECTION KEY [DEFAULT]\n"
    "pref set [--root HKLM|HKCU] [--int] INIFILE SECTION KEY VALUE\n"
    "pref delete [--root HKLM|HKCU] INIFILE [SECTION]\n"
    "pref dump [--root HKLM|HKCU] INIFILE",
    "string and integer preferences",
    "get prints the preference as the stores hold it and changes nothing: the registry's\n"
    "value, else the INI file's entry; a key in neither exits with 3 and prints nothing.\n"
    "A value stored as an integer is read with --int, one stored as text without it.\n"
    "get --migrate reads as the product does: from the registry, or else from the INI\n"
    "file (else DEFAULT, or empty / 0) and then stores it in the registry, where every\n"
    "later read finds it; a store that cannot take it is an error. set writes the\n"
    "registry only; the INI file is never changed. delete takes one section, or every\n"
    "section of INIFILE, out of the registry (their next reads come from the INI file\n"
    "again). dump prints, INI-style, every section and value of INIFILE in the\n"
    "registry, integers in decimal; block records show as sections\n"
    "SECTION\\SIDEFILE\\KEY. On Win32s every value is text below HKCR, and spaces in\n"
    "section and key names are stored (and dumped) as underscores.\n"
    "--int reads or writes a 32-bit integer instead of a string. --root picks the\n"
    "registry root, HKLM by default. INIFILE is passed as given: a name without a\n"
    "directory is read from the Windows directory, and get names on standard error\n"
    "the file it read there.\n",
    kPrefOptions,
    runPref};

} // namespace lutool
