// The regstr command: registry strings below the maker's key.
#include <cstdio>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lutool.h"
#include "stores.h"
#include "subcommand.h"

namespace lutool {

namespace {

// Runs one command with three actions on registry strings. runRegstr settles the root, splits off
// the sub-command and passes both to a handler. Each handler checks its word count before touching
// sub.words, makes its library calls and turns the status into a message and exit code. Only get
// asks first whether the store exists; set and delete go straight to the library.
constexpr Option kRootOnly[] = {{"root", true}, {nullptr, false}};

// ---- regstr ----

int regstrGet(const Command &command, const Subcommand &sub, uint32_t rootKey) {
    // needs gives a negative number when the count fits; anything from zero up is an exit code to
    // return at once. Indexing sub.words is valid only after this check.
    const int wrong = needs(command, sub, 2, 2, "SUBPATH NAME");
    if (wrong >= 0) return wrong;
    const std::string &path = sub.words[0], &name = sub.words[1];
    // Text-only mode keeps every value below HKCR, so the check must ask about that root, whatever
    // --root said.
    if (!registryStoreExists(textOnlyRegistry() ? LU_HKEY_CLASSES_ROOT : rootKey))
        return notFound(command,
                        "no key " + path + ": " + storeName(rootKey) + " holds nothing yet");
    // This size is only a first guess, since the string can change before the read. Zero still
    // gives a one-byte buffer, so the read gets a valid pointer.
    const uint32_t expected = LuGetRegistryStringSize(rootKey, path.c_str(), name.c_str());
    std::vector<char> text(expected ? expected : 1);
    for (int round = 0; round < kReadRounds; ++round) {
        uint32_t size = static_cast<uint32_t>(text.size());
        const LuStatus status =
            LuReadRegistryString(rootKey, path.c_str(), name.c_str(), text.data(), &size);
        // Retries only if the reported size exceeds the buffer: with 6 bytes held and 10 reported,
        // the next round reads into 10. Otherwise the status falls through to the failure below.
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
    // Reached only when every round asked for a larger buffer.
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
    // A missing key goes through failed here, while get reports it through notFound.
    if (status == LU_KEY_NOT_FOUND)
        return failed(command, "no key " + sub.words[0] + " (status 15)");
    if (status != LU_OK)
        return failed(command, "cannot delete " + sub.words[0] + ": " + statusText(status));
    return kExitOk;
}

int runRegstr(const Command &command, const Args &args) {
    uint32_t rootKey;
    // rootKey has no value until parseRoot succeeds, so this comes before any handler; a bad
    // --root is therefore reported even when the sub-command is wrong too.
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    if (sub.name == "get") return regstrGet(command, sub, rootKey);
    if (sub.name == "set") return regstrSet(command, sub, rootKey);
    if (sub.name == "delete") return regstrDelete(command, sub, rootKey);
    if (sub.name.empty()) return usageError(command, "needs get, set or delete");
    return usageError(command, "unknown sub-command " + sub.name);
}

} // namespace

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
