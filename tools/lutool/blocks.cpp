// The block command: block preferences, read as stored or as the product reads them,
// and written from a file.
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

#include "stored_reads.h"
#include "lutool.h"
#include "stores.h"
#include "subcommand.h"

namespace lutool {

namespace {

// Serves the get, put and size forms of the block command: runBlock settles the root key and the
// sub-command, and the chosen handler checks its word count before it touches a store. Reads take
// one of two paths: with --migrate they go through the library's preference calls, without it
// through lookUpBlock. Handlers and readers return exit codes, and kExitOk from a reader means
// that the block vector holds the bytes to output.
constexpr Option kBlockOptions[] = {{"root", true}, {"migrate", false}, {nullptr, false}};

// ---- block ----

// The block as the product reads it, under the section's lock; the read may migrate
// defaults and finish a rewrite that a stopped process left.
int blockRead(const Command &command, const Subcommand &sub, uint32_t rootKey,
              std::vector<uint8_t> &block) {
    // These three indexes rely on blockGet having called needs with a minimum of three words.
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    const uint32_t expected =
        LuGetBlockSizePreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str());
    // An expected size of 0 still gets a one-byte buffer, so data() is a real address and the read
    // itself, not the size query, decides whether the block is missing.
    block.assign(expected ? expected : 1, 0);
    for (int round = 0;; ++round) {
        if (round == kReadRounds)
            return failed(command, "cannot read " + key + ": its size keeps changing");
        // Goes in as the buffer's capacity and comes back as the size needed or read, so it is set
        // afresh each round.
        uint32_t size = static_cast<uint32_t>(block.size());
        const LuStatus status =
            LuReadBlockPreferenceEx(ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
                                    nullptr, 0, block.data(), &size);
        // The block can grow between two calls. With a 10-byte buffer and a returned size of 25,
        // the buffer becomes 25 bytes and the next round reads again; a too-small status without a
        // larger size is reported as an error below, since a retry would gain nothing.
        if (status == LU_BUFFER_TOO_SMALL && size > block.size()) {
            block.resize(size);
            continue;
        }
        if (status == LU_FAILED)
            return notFound(command, "no block " + key + " in section " + section);
        if (status != LU_OK)
            return failed(command, "cannot read " + key + ": " + statusText(status));
        // Cuts the buffer to what was read, which matters when the block shrank after the size
        // query or when the one-byte placeholder was used.
        block.resize(size);
        return kExitOk;
    }
}

int blockInspect(const Command &command, const Subcommand &sub, uint32_t rootKey,
                 std::vector<uint8_t> &block) {
    const std::string &ini = sub.words[0], &section = sub.words[1], &key = sub.words[2];
    std::string error;
    uint32_t size = 0;
    // The true argument goes with a wanted block; blockSize passes false and uses the size alone.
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
    // Leaving here, before any output, keeps an existing FILE when the block is missing or
    // unreadable, because writeWholeFile deletes the old file before it creates the new one.
    if (read != kExitOk) return read;
    if (sub.words.size() < 4 || sub.words[3] == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY); // bytes as they are, no CR added
#endif
        // An empty block writes nothing and still succeeds; a short count from fwrite is an error.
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
    // readBlockFile refuses more than 0x7FFFFFFF bytes, so the cast of the size to 32 bits below
    // loses nothing.
    const std::string error = readBlockFile(sub.words[3], block);
    if (!error.empty()) return failed(command, error);
    // data() of an empty vector may be null, so an empty block is passed as the address of this
    // byte with a length of 0.
    const uint8_t none = 0;
    const LuStatus status = LuWriteBlockPreferenceEx(
        ini.c_str(), rootKey, 0, 0, 0, section.c_str(), key.c_str(),
        block.empty() ? &none : block.data(), static_cast<uint32_t>(block.size()));
    // The causes are probed after the failure, directory first, then registry store. When neither
    // explains it, control falls through to the general status message.
    if (status == LU_FAILED) {
        // The write gives one failure for every cause; the ones a caller can mend are named.
        const std::string directory = directoryOf(ini);
        // With a text-only registry the store to probe is HKEY_CLASSES_ROOT, whatever --root said.
        const uint32_t store = textOnlyRegistry() ? LU_HKEY_CLASSES_ROOT : rootKey;
        if (!directory.empty() && !isDirectory(directory))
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
        // Only fills the block parameter of lookUpBlock; its contents are not used.
        std::vector<uint8_t> none;
        std::string error;
        // No block has size 0, as the product sees it.
        if (lookUpBlock(rootKey, sub.words[0], sub.words[1], sub.words[2], false, none, size,
                        error) == Lookup::Failed)
            return failed(command, error);
    }
    // A missing block is not an error here: it prints 0 and exits with kExitOk, whereas get
    // reports it through notFound.
    std::printf("%u\n", static_cast<unsigned>(size));
    return kExitOk;
}

int runBlock(const Command &command, const Args &args) {
    // Has no value until parseRoot succeeds, so the failure return must come before any use.
    uint32_t rootKey;
    if (!parseRoot(args, rootKey)) return usageError(command, "--root takes HKLM or HKCU");
    const Subcommand sub = splitSubcommand(args);
    const bool migrate = args.has("migrate");
    // blockPut has no migrate parameter, so the option is refused rather than silently dropped.
    if (migrate && sub.name == "put")
        return usageError(command, "--migrate goes with get and size");
    if (sub.name == "get") return blockGet(command, sub, rootKey, migrate);
    if (sub.name == "put") return blockPut(command, sub, rootKey);
    if (sub.name == "size") return blockSize(command, sub, rootKey, migrate);
    if (sub.name.empty()) return usageError(command, "needs get, put or size");
    return usageError(command, "unknown sub-command " + sub.name);
}

} // namespace

// The help text restates rules kept in code: the size limit in readBlockFile, the refusal of links
// in writeWholeFile and the 0 for a missing block in blockSize. Change them together.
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

} // namespace lutool
