// What the registry commands (pref, block, regstr) share: a sub-command and its words,
// the check of their number, and the messages of a refused write and of a missing entry.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lutool.h"
#include "stores.h"

namespace lutool {

// A value can grow between a size query and the read; a few rounds settle it.
constexpr int kReadRounds = 4;

// The sub-command and the words after it; an empty sub-command is a usage error.
struct Subcommand {
    std::string name;
    std::vector<std::string> words;
};

inline Subcommand splitSubcommand(const Args &args) {
    Subcommand sub;
    if (!args.words.empty()) {
        sub.name = args.words[0];
        sub.words.assign(args.words.begin() + 1, args.words.end());
    }
    return sub;
}

inline int needs(const Command &command, const Subcommand &sub, std::size_t least, std::size_t most,
          const char *what) {
    if (sub.words.size() < least || sub.words.size() > most)
        return usageError(command, sub.name + " needs " + what);
    return -1;
}

inline std::string writeStatusText(LuStatus status, uint32_t rootKey) {
    if (status == LU_ACCESS_DENIED)
        return "access denied (status 14): " + storeName(rootKey) +
               " cannot be opened or written";
    return statusText(status);
}

inline int notFound(const Command &command, const std::string &message) {
    std::fprintf(stderr, "lutool %s: %s\n", command.name, message.c_str());
    return kExitNotFound;
}

} // namespace lutool
