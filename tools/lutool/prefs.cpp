// Registry commands: pref (string and integer preferences, and a dump of what an INI
// file has migrated into the registry), block (block preferences) and regstr
// (registry strings).
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#ifdef _WIN32
#include <io.h>
#endif

#include "inspect.h"
#include "lutool.h"
#include "stores.h"

namespace lutool {

namespace {

constexpr char kMappingPath[] = "Software\\Morva\\IniFileMapping";
constexpr uint32_t kFirstCapacity = 1024;
// A value can grow between a size query and the read; a few rounds settle it.
constexpr int kReadRounds = 4;

constexpr Option kPrefOptions[] = {
    {"root", true}, {"int", false}, {"migrate", false}, {nullptr, false}};
constexpr Option kBlockOptions[] = {{"root", true}, {"migrate", false}, {nullptr, false}};
constexpr Option kRootOnly[] = {{"root", true}, {nullptr, false}};

// The sub-command and the words after it; an empty sub-command is a usage error.
struct Subcommand {
    std::string name;
    std::vector<std::string> words;
};

Subcommand splitSubcommand(const Args &args) {
    Subcommand sub;
    if (!args.words.empty()) {
        sub.name = args.words[0];
        sub.words.assign(args.words.begin() + 1, args.words.end());
    }
    return sub;
}

int needs(const Command &command, const Subcommand &sub, std::size_t least, std::size_t most,
          const char *what) {
    if (sub.words.size() < least || sub.words.size() > most)
        return usageError(command, sub.name + " needs " + what);
    return -1;
}

std::string writeStatusText(LuStatus status, uint32_t rootKey) {
    if (status == LU_ACCESS_DENIED)
        return "access denied (status 14): " + storeName(rootKey) +
               " cannot be opened or written";
    return statusText(status);
}

// "lutool CMD: note: ..." where a bare INI name sent the read to the Windows directory.
void noteWindowsDirectory(const Command &command, const std::string &ini,
                          const std::string &looked) {
    if (isBareName(ini))
        std::fprintf(stderr, "lutool %s: note: %s has no directory: looked for as %s\n",
                     command.name, ini.c_str(), looked.c_str());
}

int notFound(const Command &command, const std::string &message) {
    std::fprintf(stderr, "lutool %s: %s\n", command.name, message.c_str());
    return kExitNotFound;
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
    if (found == Lookup::Missing) {
        noteWindowsDirectory(command, ini, looked);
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
    std::string text = "hex:";
    char digits[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(digits, sizeof digits, i ? ",%02x" : "%02x", data[i]);
        text += digits;
    }
    return text;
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

// ---- block ----

// The block as the product reads it, under the section's lock; the read may migrate
// defaults and finish a rewrite that a stopped process left.
int blockRead(const Command &command, const Subcommand &sub, uint32_t rootKey,
              std::vector<uint8_t> &block) {
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    const uint32_t expected =
        LuGetBlockSizePreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str());
    block.assign(expected ? expected : 1, 0);
    for (int round = 0;; ++round) {
        if (round == kReadRounds)
            return failed(command, "cannot read " + key + ": its size keeps changing");
        uint32_t size = static_cast<uint32_t>(block.size());
        const LuStatus status =
            LuReadBlockPreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
                                    nullptr, 0, block.data(), &size);
        if (status == LU_BUFFER_TOO_SMALL && size > block.size()) {
            block.resize(size);
            continue;
        }
        if (status == LU_FAILED)
            return notFound(command, "no block " + key + " in section " + section);
        if (status != LU_OK)
            return failed(command, "cannot read " + key + ": " + statusText(status));
        block.resize(size);
        return kExitOk;
    }
}

int blockInspect(const Command &command, const Subcommand &sub, uint32_t rootKey,
                 std::vector<uint8_t> &block) {
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    std::string error;
    uint32_t size = 0;
    const Lookup found = lookUpBlock(rootKey, ini, section, key, true, block, size, error);
    if (found == Lookup::Failed) return failed(command, error);
    if (found == Lookup::Missing)
        return notFound(command, "no block " + key + " in section " + section + " (" +
                                     preferenceKeyName(rootKey, ini, section) + ")");
    return kExitOk;
}

int blockGet(const Command &command, const Subcommand &sub, uint32_t rootKey, bool migrate) {
    const int wrong = needs(command, sub, 3, 4, "INIFILE SECTION KEY [FILE]");
    if (wrong >= 0) return wrong;
    std::vector<uint8_t> block;
    const int read = migrate ? blockRead(command, sub, rootKey, block)
                             : blockInspect(command, sub, rootKey, block);
    if (read != kExitOk) return read;
    if (sub.words.size() < 4 || sub.words[3] == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY); // bytes as they are, no CR added
#endif
        if (!block.empty() && std::fwrite(block.data(), 1, block.size(), stdout) != block.size())
            return failed(command, "cannot write standard output");
        return kExitOk;
    }
    const std::string error = writeWholeFile(sub.words[3], block);
    return error.empty() ? kExitOk : failed(command, error);
}

int blockPut(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 4, 4, "INIFILE SECTION KEY FILE");
    if (wrong >= 0) return wrong;
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    std::vector<uint8_t> block;
    const std::string error = readBlockFile(sub.words[3], block);
    if (!error.empty()) return failed(command, error);
    const uint8_t none = 0;
    const LuStatus status = LuWriteBlockPreferenceEx(
        ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
        block.empty() ? &none : block.data(), static_cast<uint32_t>(block.size()));
    if (status == LU_FAILED) {
        // The write gives one failure for every cause; the ones a caller can mend are named.
        const std::size_t slash = ini.find_last_of("\\/:");
        const std::string directory = slash == std::string::npos ? "" : ini.substr(0, slash);
        const DWORD attributes =
            directory.empty() ? 0 : GetFileAttributesA(directory.c_str());
        const uint32_t store = textOnlyRegistry() ? LU_HKEY_CLASSES_ROOT : rootKey;
        if (!directory.empty() && (attributes == INVALID_FILE_ATTRIBUTES ||
                                   !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
            return failed(command, "cannot store " + key + ": no such directory " + directory +
                                       " for the side file");
        if (!registryStoreExists(store))
            return failed(command, "cannot store " + key + ": " + storeName(store) +
                                       " cannot be opened or written");
    }
    if (status != LU_OK)
        return failed(command, "cannot store " + key + ": " + writeStatusText(status, rootKey));
    return kExitOk;
}

int blockSize(const Command &command, const Subcommand &sub, uint32_t rootKey, bool migrate) {
    const int wrong = needs(command, sub, 3, 3, "INIFILE SECTION KEY");
    if (wrong >= 0) return wrong;
    uint32_t size = 0;
    if (migrate) {
        size = LuGetBlockSizePreferenceEx(sub.words[0].c_str(), rootKey, 0, 0, 0,
                                          sub.words[1].c_str(), sub.words[2].c_str());
    } else {
        std::vector<uint8_t> none;
        std::string error;
        // No block has size 0, as the product sees it.
        if (lookUpBlock(rootKey, sub.words[0], sub.words[1], sub.words[2], false, none, size,
                        error) == Lookup::Failed)
            return failed(command, error);
    }
    std::printf("%u\n", static_cast<unsigned>(size));
    return kExitOk;
}

int runBlock(const Command &command, const Args &args) {
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    const bool migrate = args.has("migrate");
    if (migrate && sub.name == "put")
        return usageError(command, "--migrate goes with get and size");
    if (sub.name == "get") return blockGet(command, sub, rootKey, migrate);
    if (sub.name == "put") return blockPut(command, sub, rootKey);
    if (sub.name == "size") return blockSize(command, sub, rootKey, migrate);
    if (sub.name.empty()) return usageError(command, "needs get, put or size");
    return usageError(command, "unknown sub-command " + sub.name);
}

// ---- regstr ----

int regstrGet(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 2, 2, "SUBPATH NAME");
    if (wrong >= 0) return wrong;
    const std::string &path = sub.words[0], &name = sub.words[1];
    if (!registryStoreExists(textOnlyRegistry() ? LU_HKEY_CLASSES_ROOT : rootKey))
        return notFound(command,
                        "no key " + path + ": " + storeName(rootKey) + " holds nothing yet");
    const uint32_t expected = LuGetRegistryStringSize(rootKey, path.c_str(), name.c_str());
    std::vector<char> text(expected ? expected : 1);
    for (int round = 0; round < kReadRounds; ++round) {
        uint32_t size = static_cast<uint32_t>(text.size());
        const LuStatus status =
            LuReadRegistryString(rootKey, path.c_str(), name.c_str(), text.data(), &size);
        if (status == LU_BUFFER_TOO_SMALL && size > text.size()) {
            text.resize(size);
            continue;
        }
        if (status == LU_KEY_NOT_FOUND) return notFound(command, "no key " + path + " (status 15)");
        if (status == LU_FAILED) return notFound(command, "no string " + name + " below " + path);
        if (status != LU_OK)
            return failed(command, "cannot read " + name + ": " + statusText(status));
        std::printf("%s\n", text.data());
        return kExitOk;
    }
    return failed(command, "cannot read " + name + ": its size keeps changing");
}

int regstrSet(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 3, 3, "SUBPATH NAME VALUE");
    if (wrong >= 0) return wrong;
    const LuStatus status = LuWriteRegistryString(rootKey, sub.words[0].c_str(),
                                                  sub.words[1].c_str(), sub.words[2].c_str());
    if (status != LU_OK)
        return failed(command,
                      "cannot write " + sub.words[1] + ": " + writeStatusText(status, rootKey));
    return kExitOk;
}

int regstrDelete(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 1, 1, "SUBPATH");
    if (wrong >= 0) return wrong;
    const LuStatus status = LuDeleteRegistry(rootKey, sub.words[0].c_str());
    if (status == LU_KEY_NOT_FOUND)
        return failed(command, "no key " + sub.words[0] + " (status 15)");
    if (status != LU_OK)
        return failed(command, "cannot delete " + sub.words[0] + ": " + statusText(status));
    return kExitOk;
}

int runRegstr(const Command &command, const Args &args) {
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    if (sub.name == "get") return regstrGet(command, sub, rootKey);
    if (sub.name == "set") return regstrSet(command, sub, rootKey);
    if (sub.name == "delete") return regstrDelete(command, sub, rootKey);
    if (sub.name.empty()) return usageError(command, "needs get, set or delete");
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
    "directory is read from the Windows directory, and get says so on standard error\n"
    "when it finds nothing there.\n",
    kPrefOptions,
    runPref};

const Command kBlockCommand = {
    "block",
    "block get [--migrate] [--root HKLM|HKCU] INIFILE SECTION KEY [FILE]\n"
    "block put [--root HKLM|HKCU] INIFILE SECTION KEY FILE\n"
    "block size [--migrate] [--root HKLM|HKCU] INIFILE SECTION KEY",
    "block preferences",
    "put stores the bytes of FILE (at most 2 GiB) as the block preference KEY; get writes\n"
    "the block to FILE (replacing it; a symbolic link is refused), or to standard output\n"
    "when FILE is - or missing, and exits with 3 when there is no block; size prints the\n"
    "block's size in bytes, 0 when there is none. get and size read the registry's\n"
    "record and the side file as they are and change nothing; with --migrate they read\n"
    "as the product does, under the section's lock file, storing what such reads store.\n"
    "The blocks of a section live in one side file beside INIFILE (for a name without a\n"
    "directory, in the ludat directory of the Windows directory); the registry keeps\n"
    "where they are.\n",
    kBlockOptions,
    runBlock};

const Command kRegstrCommand = {
    "regstr",
    "regstr get [--root HKLM|HKCU] SUBPATH NAME\n"
    "regstr set [--root HKLM|HKCU] SUBPATH NAME VALUE\n"
    "regstr delete [--root HKLM|HKCU] SUBPATH",
    "registry strings below the maker's key",
    "Reads, writes or deletes the named string NAME of the key SUBPATH below the maker's\n"
    "registry key; get exits with 3 when there is no such string. delete removes SUBPATH\n"
    "with everything below it. --root picks the\n"
    "registry root, HKLM by default (on Win32s everything lives below HKCR).\n",
    kRootOnly,
    runRegstr};

} // namespace lutool
