// Where the stores are, and natively the store command, which removes the current
// user's.
#include "stores.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "lutool.h"

namespace lutool {

// Works out where the library's lasting data lives, and on builds other than Windows also offers a
// command that removes some of it. There, registry roots map to database paths taken from
// environment settings, with places below the home directory as fallback. Existence checks,
// messages and the clean command all go through registryDatabase, so they agree on the path. An
// empty path means that no place can be had, and has to be tested before use.
std::string windowsDirectory() {
    char directory[LU_MAX_PATH] = "";
    const UINT length = GetWindowsDirectoryA(directory, sizeof directory);
    // The call gives 0 on failure, and the needed size when the buffer is too small; in both cases
    // the buffer holds no usable path.
    if (length == 0 || length >= sizeof directory) return {};
    std::string text(directory, length);
    // Stops at one character so that a bare "/" survives.
    while (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

bool isBareName(const std::string &path) {
    // The colon counts too, so "c:my.ini" is not bare although it has no slash.
    return path.find_first_of("\\/:") == std::string::npos;
}

bool textOnlyRegistry() {
    // Preset so that a call that fills in nothing leaves the full registry mode in force.
    uint32_t platform = LU_PLATFORM_NT, versionWord = 0;
    LuGetSystemInfo(&platform, &versionWord);
    return platform == LU_PLATFORM_WIN32S;
}

#ifdef _WIN32

bool registryStoreExists(uint32_t) { return true; }

std::string storeName(uint32_t rootKey) { return rootName(rootKey); }

#else

namespace {

// The settings as docs/linux.md gives them; only an absolute XDG directory counts.
std::string setting(const char *name) {
    // Unset and empty settings both come back as an empty string, so callers treat them alike.
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string homeDirectory() {
    const std::string home = setting("HOME");
    if (!home.empty()) return home;
    // Used only when HOME is unset or empty. The directory is copied into a string, as getpwuid's
    // result may be overwritten by a later call.
    const passwd *entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string userPlace(const char *xdgSetting, const char *belowHome, const char *leaf) {
    std::string base = setting(xdgSetting);
    // A relative directory is ignored like a missing one. With HOME as /home/u and no usable
    // XDG_CONFIG_HOME, the user database becomes /home/u/.config/lusys/user.db.
    if (base.empty() || base[0] != '/') {
        const std::string home = homeDirectory();
        if (home.empty()) return {};
        base = home + belowHome;
    }
    return base + "/lusys" + leaf;
}

bool fileExists(const std::string &path) {
    struct stat status;
    // Any stat failure counts as absent, including a directory that may not be searched.
    return stat(path.c_str(), &status) == 0;
}

std::string semaphoreTableName() {
    const std::string given = setting("LUSYS_SEMAPHORES");
    // Shared-memory names start with a slash, so a given "mine" becomes "/mine". The default
    // carries the real user id, giving each user a separate table.
    if (!given.empty()) return given[0] == '/' ? given : "/" + given;
    return "/lusys-semaphores-" + std::to_string(static_cast<unsigned>(getuid()));
}

} // namespace

std::string registryDatabase(uint32_t rootKey) {
    // Only HKCU in full mode has the user's database. Every other root, and every root in
    // text-only mode, shares the machine one.
    if (rootKey == LU_HKEY_CURRENT_USER && !textOnlyRegistry()) {
        const std::string given = setting("LUSYS_USER_REGISTRY");
        return !given.empty() ? given : userPlace("XDG_CONFIG_HOME", "/.config", "/user.db");
    }
    const std::string given = setting("LUSYS_MACHINE_REGISTRY");
    if (!given.empty()) return given;
    // Tested after the setting, so an explicit path wins even for root. Other users get a machine
    // database of their own below their data directory.
    if (geteuid() == 0) return "/var/lib/lusys/machine.db";
    return userPlace("XDG_DATA_HOME", "/.local/share", "/machine.db");
}

// Linux shows shared-memory objects as files here. This path serves for checks and messages;
// removal goes by the object's name.
std::string semaphoreTableFile() { return "/dev/shm" + semaphoreTableName(); }

bool registryStoreExists(uint32_t rootKey) {
    const std::string path = registryDatabase(rootKey);
    return !path.empty() && fileExists(path);
}

std::string storeName(uint32_t rootKey) {
    const std::string path = registryDatabase(rootKey);
    const char *root = textOnlyRegistry() ? "HKCR" : rootName(rootKey);
    return std::string(root) + " (" + (path.empty() ? "no database can be had" : path) + ")";
}

namespace {

// ---- store clean ----

bool confirmed(const std::vector<std::string> &paths) {
    // The question goes to stderr, which leaves only the "removed" lines on stdout.
    std::fputs("lutool store: remove", stderr);
    for (const std::string &path : paths)
        std::fprintf(stderr, " %s", path.c_str());
    std::fputs("? [y/N] ", stderr);
    char answer[16] = "";
    // End of input counts as no. Otherwise the first character decides, so an empty line is a no
    // as well.
    if (!std::fgets(answer, sizeof answer, stdin)) return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

int storeClean(const Command &command, const Args &args) {
    // Without a terminal and without --yes the command stops here, before any path is looked up.
    const bool ask = !args.has("yes");
    if (ask && !isatty(STDIN_FILENO))
        return failed(command, "standard input is no terminal to ask on: give --yes");
    const std::string database = registryDatabase(LU_HKEY_CURRENT_USER);
    if (database.empty()) return failed(command, "the user's database cannot be found");
    // SQLite's companions go with the database.
    std::vector<std::string> present;
    // The empty suffix stands for the database itself; the others give names such as user.db-wal.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        if (fileExists(database + suffix)) present.push_back(database + suffix);
    const std::string table = semaphoreTableFile();
    const bool tablePresent = fileExists(table);
    if (tablePresent) present.push_back(table);
    // Nothing to remove is a success, and no question is asked.
    if (present.empty()) return kExitOk;
    if (ask && !confirmed(present)) return failed(command, "nothing removed");
    int result = kExitOk;
    for (const std::string &path : present) {
        // The table is a shared-memory object and is removed by name with shm_unlink; the rest are
        // plain files.
        const bool removed = path == table && tablePresent
                                 ? shm_unlink(semaphoreTableName().c_str()) == 0
                                 : unlink(path.c_str()) == 0;
        // A file that vanished after the check counts as removed, since the wanted state is
        // reached. Any other error is kept in the result while the loop goes on with the remaining
        // paths.
        if (!removed && errno != ENOENT) {
            result = failed(command, path + ": " + std::strerror(errno));
            continue;
        }
        std::printf("removed %s\n", path.c_str());
    }
    return result;
}

int runStore(const Command &command, const Args &args) {
    if (args.words.empty()) return usageError(command, "needs clean");
    if (args.words[0] != "clean")
        return usageError(command, "unknown sub-command " + args.words[0]);
    if (args.words.size() > 1) return usageError(command, "clean takes no arguments");
    return storeClean(command, args);
}

// The false marks --yes as a plain flag that takes no value, unlike --root of regstr.
constexpr Option kStoreOptions[] = {{"yes", false}, {nullptr, false}};

} // namespace

const Command kStoreCommand = {
    "store",
    "store clean [--yes]",
    "remove this user's registry database and semaphore table",
    "clean removes the current user's registry database (HKCU, with SQLite's companion\n"
    "files) and the user's semaphore table, after asking on the terminal; --yes removes\n"
    "them without asking, and without a terminal nothing is removed unless --yes is\n"
    "given. Prints \"removed PATH\" for each. The machine's database and the Windows\n"
    "directory are left alone; lutool info shows where all of them are.\n",
    kStoreOptions,
    runStore};

#endif

} // namespace lutool
