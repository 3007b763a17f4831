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

#include "lutool.h"

namespace lutool {

namespace {

constexpr char kMappingPath[] = "Software\\Morva\\IniFileMapping";
constexpr uint32_t kFirstCapacity = 1024;
// A value can grow between a size query and the read; a few rounds settle it.
constexpr int kReadRounds = 4;

constexpr Option kPrefOptions[] = {{"root", true}, {"int", false}, {nullptr, false}};
constexpr Option kRootOnly[] = {{"root", true}, {nullptr, false}};

bool textOnlyRegistry() {
    uint32_t platform = LU_PLATFORM_NT, versionWord = 0;
    LuGetSystemInfo(&platform, &versionWord);
    return platform == LU_PLATFORM_WIN32S;
}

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
        return std::string("access denied below ") + rootName(rootKey) + " (status 14)";
    return statusText(status);
}

// ---- pref ----

int prefGet(const Command &command, const Subcommand &sub, uint32_t rootKey, bool integer) {
    const int wrong = needs(command, sub, 3, 4, "INIFILE SECTION KEY [DEFAULT]");
    if (wrong >= 0) return wrong;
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

// Closes a key of the dump on every path.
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
    OpenKey key;
    const LONG opened = textOnly
                            ? RegOpenKeyA(HKEY_CLASSES_ROOT, path.c_str(), key.receive())
                            : RegOpenKeyExA(reinterpret_cast<HKEY>(static_cast<uintptr_t>(rootKey)),
                                            path.c_str(), 0, KEY_READ, key.receive());
    if (opened != ERROR_SUCCESS)
        return failed(command, std::string("nothing of ") + name.data() + " in the registry (" +
                                   (textOnly ? "HKCR" : rootName(rootKey)) + "\\" + path + ")");
    dumpKey(key.get(), "", textOnly);
    return kExitOk;
}

int runPref(const Command &command, const Args &args) {
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    const bool integer = args.has("int");
    if (integer && sub.name != "get" && sub.name != "set")
        return usageError(command, "--int goes with get and set only");
    if (sub.name == "get") return prefGet(command, sub, rootKey, integer);
    if (sub.name == "set") return prefSet(command, sub, rootKey, integer);
    if (sub.name == "delete") return prefDelete(command, sub, rootKey);
    if (sub.name == "dump") return prefDump(command, sub, rootKey);
    if (sub.name.empty()) return usageError(command, "needs get, set, delete or dump");
    return usageError(command, "unknown sub-command " + sub.name);
}

// ---- block ----

int blockGet(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 3, 4, "INIFILE SECTION KEY [FILE]");
    if (wrong >= 0) return wrong;
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    uint32_t expected =
        LuGetBlockSizePreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str());
    std::vector<uint8_t> block(expected ? expected : 1);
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
            return failed(command, "no block " + key + " in section " + section);
        if (status != LU_OK)
            return failed(command, "cannot read " + key + ": " + statusText(status));
        block.resize(size);
        break;
    }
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
    const std::string error = readWholeFile(sub.words[3], block);
    if (!error.empty()) return failed(command, error);
    const uint8_t none = 0;
    const LuStatus status = LuWriteBlockPreferenceEx(
        ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
        block.empty() ? &none : block.data(), static_cast<uint32_t>(block.size()));
    if (status != LU_OK)
        return failed(command, "cannot store " + key + ": " + writeStatusText(status, rootKey));
    return kExitOk;
}

int blockSize(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 3, 3, "INIFILE SECTION KEY");
    if (wrong >= 0) return wrong;
    const uint32_t size = LuGetBlockSizePreferenceEx(sub.words[0].c_str(), rootKey, 0, 0, 0,
                                                     sub.words[1].c_str(), sub.words[2].c_str());
    std::printf("%u\n", static_cast<unsigned>(size));
    return kExitOk;
}

int runBlock(const Command &command, const Args &args) {
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    if (sub.name == "get") return blockGet(command, sub, rootKey);
    if (sub.name == "put") return blockPut(command, sub, rootKey);
    if (sub.name == "size") return blockSize(command, sub, rootKey);
    if (sub.name.empty()) return usageError(command, "needs get, put or size");
    return usageError(command, "unknown sub-command " + sub.name);
}

// ---- regstr ----

int regstrGet(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    const int wrong = needs(command, sub, 2, 2, "SUBPATH NAME");
    if (wrong >= 0) return wrong;
    const std::string &path = sub.words[0], &name = sub.words[1];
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
        if (status == LU_KEY_NOT_FOUND) return failed(command, "no key " + path + " (status 15)");
        if (status == LU_FAILED) return failed(command, "no string " + name + " below " + path);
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
    "pref get [--root HKLM|HKCU] [--int] INIFILE SECTION KEY [DEFAULT]\n"
    "pref set [--root HKLM|HKCU] [--int] INIFILE SECTION KEY VALUE\n"
    "pref delete [--root HKLM|HKCU] INIFILE [SECTION]\n"
    "pref dump [--root HKLM|HKCU] INIFILE",
    "string and integer preferences",
    "get reads a preference as the product does: from the registry, or else from the INI\n"
    "file (else DEFAULT, or empty / 0) and then stores it in the registry, where every\n"
    "later read finds it. set writes the registry only; the INI file is never changed.\n"
    "delete takes one section, or every section of INIFILE, out of the registry (their\n"
    "next reads come from the INI file again). dump prints, INI-style, every section and\n"
    "value of INIFILE in the registry, integers in decimal; block records show as\n"
    "sections SECTION\\SIDEFILE\\KEY. On Win32s every value is text below HKCR, and\n"
    "spaces in section and key names are stored (and dumped) as underscores.\n"
    "--int reads or writes a 32-bit integer instead of a string. --root picks the\n"
    "registry root, HKLM by default. INIFILE is passed as given: a name without a\n"
    "directory is read from the Windows directory.\n",
    kPrefOptions,
    runPref};

const Command kBlockCommand = {
    "block",
    "block get [--root HKLM|HKCU] INIFILE SECTION KEY [FILE]\n"
    "block put [--root HKLM|HKCU] INIFILE SECTION KEY FILE\n"
    "block size [--root HKLM|HKCU] INIFILE SECTION KEY",
    "block preferences",
    "put stores the bytes of FILE as the block preference KEY; get writes the block to\n"
    "FILE (replacing it), or to standard output when FILE is - or missing; size prints\n"
    "the block's size in bytes, 0 when there is none. The blocks of a section live in\n"
    "one side file beside INIFILE (for a name without a directory, in the ludat\n"
    "directory of the Windows directory); the registry keeps where they are.\n",
    kRootOnly,
    runBlock};

const Command kRegstrCommand = {
    "regstr",
    "regstr get [--root HKLM|HKCU] SUBPATH NAME\n"
    "regstr set [--root HKLM|HKCU] SUBPATH NAME VALUE\n"
    "regstr delete [--root HKLM|HKCU] SUBPATH",
    "registry strings below the maker's key",
    "Reads, writes or deletes the named string NAME of the key SUBPATH below the maker's\n"
    "registry key; delete removes SUBPATH with everything below it. --root picks the\n"
    "registry root, HKLM by default (on Win32s everything lives below HKCR).\n",
    kRootOnly,
    runRegstr};

} // namespace lutool
