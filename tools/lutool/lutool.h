// lutool's commands and the pieces they share: the command table entry, parsed
// arguments, the one-line error messages and the exit codes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lusys.h"

namespace lutool {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1; // the operation failed
constexpr int kExitUsage = 2;  // the command line was wrong

// An option a command accepts: "--name" alone, or "--name VALUE" / "--name=VALUE".
struct Option {
    const char *name;
    bool takesValue;
};

struct Args;

struct Command {
    const char *name;
    const char *synopsis;  // what follows "usage: lutool ", one line per form
    const char *summary;   // one line for the program's own help
    const char *details;   // the rest of the command's help
    const Option *options; // ends with a null name
    int (*run)(const Command &command, const Args &args);
};

// A command's words after its options were taken out, in order.
struct Args {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;

    bool has(const char *name) const;
    // The value of the last occurrence of a valued option, or null.
    const std::string *value(const char *name) const;
};

// "lutool CMD: message" on standard error; answers kExitFailed.
int failed(const Command &command, const std::string &message);
// "lutool CMD: message (see lutool CMD --help)" on standard error; answers kExitUsage.
int usageError(const Command &command, const std::string &message);

// Whole-word number parsing; no sign, spaces or trailing characters outside the range.
bool parseInt32(const std::string &text, int32_t &value);
bool parseUint32(const std::string &text, uint32_t &value);

// The --root option: HKLM (the default) or HKCU, short or long form, any case.
// False when the option names another root.
bool parseRoot(const Args &args, uint32_t &rootKey);
const char *rootName(uint32_t rootKey);

// What a status code of the library means, for messages.
std::string statusText(LuStatus status);

// Whole files through the library's file functions. Empty message on success.
std::string readWholeFile(const std::string &name, std::vector<uint8_t> &contents);
// Replaces the file (an existing one is deleted first: no open mode cuts a file).
std::string writeWholeFile(const std::string &name, const std::vector<uint8_t> &contents);

extern const Command kInfoCommand;
extern const Command kCrcCommand;
extern const Command kCopyCommand;
extern const Command kFindCommand;
extern const Command kMapCommand;
extern const Command kPrefCommand;
extern const Command kBlockCommand;
extern const Command kRegstrCommand;
extern const Command kExportsCommand;
extern const Command kSemCommand;

} // namespace lutool
