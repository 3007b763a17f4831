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
constexpr int kExitFailed = 1;   // the operation failed
constexpr int kExitUsage = 2;    // the command line was wrong
constexpr int kExitNotFound = 3; // the preference, string or block read is not there

// The separator of the paths lutool composes and prints.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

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
    static constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    // How many words came before a "--", or kNoEnd.
    std::size_t endOfOptions = kNoEnd;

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
// What a platform error code (GetLastError, an open record's nErrCode) means.
std::string platformErrorText(uint32_t code);

// Why an open by name through LuFileOpen failed: held by another program, access
// denied, a full path over the 127 bytes of the open record, a missing directory or
// file. `record` is the record the open was given.
std::string openFailure(const std::string &name, int32_t openResult, const LuOfStruct &record);

// The directory part of a path, empty for a bare name.
std::string directoryOf(const std::string &name);
bool isDirectory(const std::string &path);

// Whole files through the library's file functions. Empty message on success.
std::string readWholeFile(const std::string &name, std::vector<uint8_t> &contents);
// The same for the bytes of a block: a file over 2 GiB is refused before it is read.
std::string readBlockFile(const std::string &name, std::vector<uint8_t> &contents);
// Replaces the file (an existing one is deleted first: no open mode cuts a file); a
// symbolic link is refused rather than replaced by a plain file.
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
#ifndef _WIN32
extern const Command kStoreCommand;
#endif

} // namespace lutool
