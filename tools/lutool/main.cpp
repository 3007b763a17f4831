// lutool: a command-line client of lusys for the people who run and support the
// product. Each command prints what was asked for and nothing else; errors go to
// standard error as one line, with the exit codes of lutool.h.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lutool.h"

namespace lutool {

namespace {

const Command *const kCommands[] = {
    &kInfoCommand, &kCrcCommand,   &kCopyCommand,   &kFindCommand,    &kMapCommand,
    &kPrefCommand, &kBlockCommand, &kRegstrCommand, &kExportsCommand, &kSemCommand,
#ifndef _WIN32
    &kStoreCommand,
#endif
};

const Command *findCommand(const std::string &name) {
    for (const Command *command : kCommands)
        if (name == command->name) return command;
    return nullptr;
}

bool isHelpWord(const char *word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

void printProgramHelp() {
    std::fputs("usage: lutool COMMAND [ARGS...]\n"
               "       lutool COMMAND --help\n"
               "       lutool --version\n"
               "A client of the lusys library: system facts, files, preferences, block\n"
               "preferences, registry strings, the export table and semaphore sets.\n"
               "\n"
               "commands:\n",
               stdout);
    for (const Command *command : kCommands)
        std::printf("  %-9s %s\n", command->name, command->summary);
    std::fputs("\n"
               "Exit codes: 0 done, 1 the operation failed, 2 the command line is wrong,\n"
               "3 the preference, registry string or block read is not there.\n"
               "Errors are one line on standard error; on success only what was asked for\n"
               "is printed. Reads change nothing unless a command says otherwise.\n",
               stdout);
}

void printCommandHelp(const Command &command) {
    const char *line = command.synopsis;
    bool first = true;
    while (*line) {
        const char *end = std::strchr(line, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        std::printf("%s lutool %.*s\n", first ? "usage:" : "      ", static_cast<int>(length),
                    line);
        first = false;
        line += length + (end ? 1 : 0);
    }
    std::fputs(command.details, stdout);
}

const Option *findOption(const Command &command, const std::string &name) {
    for (const Option *option = command.options; option && option->name; ++option)
        if (name == option->name) return option;
    return nullptr;
}

// A word that is an option rather than a value: "-x..." but not "-" (standard
// output) nor a negative number.
bool looksLikeOption(const char *word) {
    if (word[0] != '-' || word[1] == '\0') return false;
    return !(word[1] >= '0' && word[1] <= '9');
}

// -1 when the command is to run; otherwise the exit code (help printed, or usage error).
int parseArguments(const Command &command, int argc, char **argv, Args &args) {
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const char *word = argv[i];
        if (optionsEnded || !looksLikeOption(word)) {
            args.words.emplace_back(word);
            continue;
        }
        if (std::strcmp(word, "--") == 0) {
            optionsEnded = true;
            args.endOfOptions = args.words.size();
            continue;
        }
        if (isHelpWord(word)) {
            printCommandHelp(command);
            return kExitOk;
        }
        std::string name = word[1] == '-' ? word + 2 : word + 1;
        std::string value;
        const std::size_t equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const Option *option = word[1] == '-' ? findOption(command, name) : nullptr;
        if (!option) return usageError(command, std::string("unknown option ") + word);
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= argc) return usageError(command, "--" + name + " needs a value");
            value = argv[++i];
        } else if (!option->takesValue && inlineValue) {
            return usageError(command, "--" + name + " takes no value");
        }
        args.options.emplace_back(name, value);
    }
    return -1;
}

} // namespace

bool Args::has(const char *name) const {
    for (const auto &option : options)
        if (option.first == name) return true;
    return false;
}

const std::string *Args::value(const char *name) const {
    const std::string *found = nullptr;
    for (const auto &option : options)
        if (option.first == name) found = &option.second;
    return found;
}

int failed(const Command &command, const std::string &message) {
    std::fprintf(stderr, "lutool %s: %s\n", command.name, message.c_str());
    return kExitFailed;
}

int usageError(const Command &command, const std::string &message) {
    std::fprintf(stderr, "lutool %s: %s (see lutool %s --help)\n", command.name, message.c_str(),
                 command.name);
    return kExitUsage;
}

bool parseInt32(const std::string &text, int32_t &value) {
    if (text.empty() || text.size() > 11) return false;
    std::size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    long long result = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    if (start) result = -result;
    if (result < INT32_MIN || result > INT32_MAX) return false;
    value = static_cast<int32_t>(result);
    return true;
}

bool parseUint32(const std::string &text, uint32_t &value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<unsigned>(c - '0');
    }
    if (result > UINT32_MAX) return false;
    value = static_cast<uint32_t>(result);
    return true;
}

bool parseRoot(const Args &args, uint32_t &rootKey) {
    rootKey = LU_HKEY_LOCAL_MACHINE;
    const std::string *given = args.value("root");
    if (!given) return true;
    std::string name;
    for (char c : *given)
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") return true;
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") {
        rootKey = LU_HKEY_CURRENT_USER;
        return true;
    }
    return false;
}

const char *rootName(uint32_t rootKey) { return rootKey == LU_HKEY_CURRENT_USER ? "HKCU" : "HKLM"; }

std::string statusText(LuStatus status) {
    switch (status) {
    case LU_FAILED: return "failed (status 1)";
    case LU_BUFFER_TOO_SMALL: return "buffer too small (status 13)";
    case LU_ACCESS_DENIED: return "access denied (status 14)";
    case LU_KEY_NOT_FOUND: return "registry key not found (status 15)";
    default: return "status " + std::to_string(status);
    }
}

std::string platformErrorText(uint32_t code) {
    const char *text = nullptr;
    switch (code) {
    case ERROR_FILE_NOT_FOUND: text = "no such file"; break;
    case ERROR_PATH_NOT_FOUND: text = "no such directory"; break;
    case ERROR_ACCESS_DENIED: text = "access denied"; break;
    case ERROR_NOT_ENOUGH_MEMORY: text = "not enough memory"; break;
    case ERROR_WRITE_FAULT: text = "write fault"; break;
    case ERROR_SHARING_VIOLATION: text = "in use by another program"; break;
    case ERROR_DISK_FULL: text = "the disk is full"; break;
    case ERROR_FILENAME_EXCED_RANGE: text = "the name is too long"; break;
    case ERROR_BADDB: text = "the registry store is damaged"; break;
    case ERROR_REGISTRY_IO_FAILED: text = "the registry store cannot be read or written"; break;
    default: break;
    }
    const std::string number = "error " + std::to_string(code);
    return text ? std::string(text) + " (" + number + ")" : number;
}

} // namespace lutool

int main(int argc, char **argv) {
    using namespace lutool;
    if (argc < 2) {
        std::fputs("lutool: no command given (see lutool --help)\n", stderr);
        return kExitUsage;
    }
    if (isHelpWord(argv[1]) || std::strcmp(argv[1], "help") == 0) {
        if (argc > 2) {
            const Command *command = findCommand(argv[2]);
            if (!command) {
                std::fprintf(stderr, "lutool: unknown command '%s' (see lutool --help)\n", argv[2]);
                return kExitUsage;
            }
            printCommandHelp(*command);
        } else {
            printProgramHelp();
        }
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        if (argc > 2) {
            std::fputs("lutool: --version takes no arguments (see lutool --help)\n", stderr);
            return kExitUsage;
        }
        std::printf("lutool %s\n", LUSYS_VERSION_STRING);
        return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    }
    const Command *command = findCommand(argv[1]);
    if (!command) {
        std::fprintf(stderr, "lutool: unknown command '%s' (see lutool --help)\n", argv[1]);
        return kExitUsage;
    }
    Args args;
    int result = parseArguments(*command, argc - 2, argv + 2, args);
    if (result < 0) result = command->run(*command, args);
    // Output that did not reach its reader is a failure too.
    if (std::fflush(stdout) != 0 && result == kExitOk) {
        std::fprintf(stderr, "lutool %s: cannot write standard output\n", command->name);
        result = kExitFailed;
    }
    return result;
}
