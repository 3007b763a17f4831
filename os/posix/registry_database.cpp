// The registry's database files and their connections.
//
// Two SQLite databases, the user's (HKEY_CURRENT_USER) and the machine's (the other
// roots), each opened on first use with the path its setting names, the directories
// above it and its tables made when missing. The connection waits for other processes up
// to a busy timeout and keeps its log in WAL mode, so that readers and the writer do not
// wait for each other.
#include "registry_database.h"

#include "files_common.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix::registry {
namespace {

// Long enough that only a stuck process, never a busy one, makes a call fail.
constexpr int kBusyMilliseconds = 60000;

std::string setting(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// "<base>/lusys<leaf>", the base from an XDG setting (only an absolute one counts) or
// the home directory and the XDG default below it; empty when there is neither.
std::string userPlace(const char *xdgSetting, const char *belowHome, const char *leaf) {
    std::string base = setting(xdgSetting);
    if (base.empty() || base[0] != '/') {
        const std::string home = files::homeDirectory();
        if (home.empty()) return {};
        base = home + belowHome;
    }
    return base + "/lusys" + leaf;
}

// Makes the directories above a file; whatever fails shows when the file is opened.
void makeParents(const std::string &path, mode_t mode) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) files::makeDirectories(path.substr(0, slash), mode);
}

// Whether the files SQLite opens by the database's name are files: a FIFO in the place
// of the journal would hold the first transaction, which reads it.
bool companionsOpenable(const std::string &path) {
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        struct stat status;
        if (::stat((path + suffix).c_str(), &status) == 0 && !files::openable(status.st_mode))
            return false;
    }
    return true;
}

} // namespace

LONG errorOf(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_BADDB;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

std::uint64_t now() {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    // Windows counts 100-nanosecond intervals from 1601, 11644473600 s before 1970.
    return (static_cast<std::uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
           static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

std::string databasePath(bool machine) {
    std::string path = setting(machine ? "LUSYS_MACHINE_REGISTRY" : "LUSYS_USER_REGISTRY");
    if (!path.empty()) return path;
    if (!machine) return userPlace("XDG_CONFIG_HOME", "/.config", "/user.db");
    if (geteuid() == 0) return "/var/lib/lusys/machine.db";
    return userPlace("XDG_DATA_HOME", "/.local/share", "/machine.db");
}

void closeDatabase(Database &database) {
    for (sqlite3_stmt *&statement : database.statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_close(database.connection);
    database.connection = nullptr;
    for (KeyId &root : database.roots) root = 0;
    database.pending = false;
    database.writing = false;
    database.seen = 0;
}

bool openDatabase(Database &database, bool machine) {
    const std::string path = databasePath(machine);
    if (path.empty()) return false;
    makeParents(path, machine ? 0755 : 0700);
    // Made here when missing, so that the user's keys are the user's alone (the journal
    // files take the database's permissions) and the machine's readable by everyone.
    const int made = files::openFile(path.c_str(), O_RDONLY | O_CREAT, machine ? 0644 : 0600);
    // A database that is no file (a FIFO) would hold SQLite's first read of it.
    if (made < 0 && errno == ENXIO) return false;
    if (made >= 0) ::close(made);
    if (!companionsOpenable(path)) return false;
    sqlite3 *connection = nullptr;
    if (sqlite3_open_v2(path.c_str(), &connection,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(connection);
        return false;
    }
    sqlite3_busy_timeout(connection, kBusyMilliseconds);
    // Readers and the writer do not wait for each other; a store that cannot take
    // the journal mode (read only) keeps its own.
    sqlite3_exec(connection, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(connection, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    database.connection = connection;
    if (prepareSchema(database, machine)) return true;
    closeDatabase(database);
    return false;
}

} // namespace os::posix::registry
