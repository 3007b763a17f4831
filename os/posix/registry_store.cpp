// The registry's databases.
//
// Two SQLite databases, the user's (HKEY_CURRENT_USER) and the machine's (the other
// roots), each opened on first use with the path its setting names, the directories
// above it and its tables made when missing. A key is a row naming its parent; the
// roots are the rows without one. Names are kept as written and found by their ASCII
// upper-case form, which also gives the order of sub-keys. Values hang off their key,
// in the order they were first written.
//
// One connection per database and process, used under a lock for the whole of one
// transaction; other processes meet it through SQLite's own locking, waiting for each
// other up to a busy timeout. The connections are closed before every fork and opened
// again on the next call, in parent and child alike, so that no SQLite state (which
// holds the process's file locks) is ever carried into a child.
#include "registry_store.h"

#include "files_common.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix::registry {
namespace {

// Long enough that only a stuck process, never a busy one, makes a call fail.
constexpr int kBusyMilliseconds = 60000;

enum Statement : int {
    Begin, BeginWrite, Commit, Rollback,
    KeyExists, Child, AddChild, HasChildren, ChildAt, RemoveValues, RemoveKey, TouchParent,
    Value, PutValue, RemoveValue, ValueAt, KeyInfo, ValueInfo, Written, Touch, Root,
    StatementCount
};

constexpr const char *kStatements[StatementCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4)",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = (SELECT parent FROM keys WHERE id = ?1)",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
    "FROM vals WHERE key = ?1",
    "SELECT written FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT id FROM keys WHERE parent = 0 AND folded = ?1",
};

// Names are blobs, so that any byte of an 8-bit name is kept and compared as it is.
constexpr const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " written INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB,"
    " UNIQUE(key, folded));"
    "PRAGMA user_version = 1;";

constexpr const char *kRootNames[static_cast<int>(Hive::Count)] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

bool inMachineDatabase(Hive hive) { return hive != Hive::CurrentUser; }

} // namespace

struct Transaction::Database {
    std::mutex lock;
    sqlite3 *connection = nullptr;
    sqlite3_stmt *statements[StatementCount] = {};
    KeyId roots[static_cast<int>(Hive::Count)] = {};
};

namespace {

using Database = Transaction::Database;

Database userDatabase;
Database machineDatabase;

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

std::string databasePath(bool machine) {
    std::string path = setting(machine ? "LUSYS_MACHINE_REGISTRY" : "LUSYS_USER_REGISTRY");
    if (!path.empty()) return path;
    if (!machine) return userPlace("XDG_CONFIG_HOME", "/.config", "/user.db");
    if (geteuid() == 0) return "/var/lib/lusys/machine.db";
    return userPlace("XDG_DATA_HOME", "/.local/share", "/machine.db");
}

// Makes the directories above a file; whatever fails shows when the file is opened.
void makeParents(const std::string &path, mode_t mode) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) files::makeDirectories(path.substr(0, slash), mode);
}

std::uint64_t now() {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    // Windows counts 100-nanosecond intervals from 1601, 11644473600 s before 1970.
    return (static_cast<std::uint64_t>(time.tv_sec) + 11644473600ull) * 10000000ull +
           static_cast<std::uint64_t>(time.tv_nsec) / 100;
}

std::string folded(Name name) {
    std::string text(name.text, name.length);
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// One prepared statement in use: bound, stepped, and reset when it goes.
class Query {
public:
    Query(Database &database, Statement which) {
        sqlite3_stmt *&slot = database.statements[which];
        if (!slot) {
            const int code = sqlite3_prepare_v3(database.connection, kStatements[which], -1,
                                                SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
            if (code != SQLITE_OK) {
                sqlite3_finalize(slot);
                slot = nullptr;
                status_ = errorOf(code);
            }
        }
        statement_ = slot;
    }
    ~Query() {
        if (statement_) {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int index, std::int64_t value) {
        if (statement_ && status_ == ERROR_SUCCESS)
            note(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // Never a null pointer, so that an empty name is an empty blob and not NULL.
    Query &bind(int index, const void *bytes, std::size_t length) {
        if (length > static_cast<std::size_t>(INT_MAX)) {
            status_ = ERROR_NOT_ENOUGH_MEMORY;
            return *this;
        }
        if (statement_ && status_ == ERROR_SUCCESS)
            note(sqlite3_bind_blob(statement_, index, length ? bytes : "",
                                   static_cast<int>(length), SQLITE_TRANSIENT));
        return *this;
    }
    Query &bind(int index, const std::string &bytes) {
        return bind(index, bytes.data(), bytes.size());
    }
    Query &bind(int index, Name name) { return bind(index, name.text, name.length); }

    // True for a row; false at the end or on failure (status() tells which).
    bool step() {
        if (!statement_ || status_ != ERROR_SUCCESS) return false;
        const int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) return true;
        if (code != SQLITE_DONE) note(code);
        return false;
    }
    LONG run() {
        step();
        return status_;
    }
    LONG status() const { return status_; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string bytes(int column) const {
        const void *data = sqlite3_column_blob(statement_, column);
        const int length = sqlite3_column_bytes(statement_, column);
        return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(length))
                    : std::string();
    }

private:
    void note(int code) {
        if (code != SQLITE_OK && status_ == ERROR_SUCCESS) status_ = errorOf(code);
    }

    sqlite3_stmt *statement_ = nullptr;
    LONG status_ = ERROR_SUCCESS;
};

void close(Database &database) {
    for (sqlite3_stmt *&statement : database.statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_close(database.connection);
    database.connection = nullptr;
    for (KeyId &root : database.roots) root = 0;
}

// The root rows of the database's trees; false when any is missing.
bool findRoots(Database &database, bool machine) {
    for (int hive = 0; hive < static_cast<int>(Hive::Count); ++hive) {
        if (inMachineDatabase(static_cast<Hive>(hive)) != machine) continue;
        Query root(database, Root);
        const char *name = kRootNames[hive];
        root.bind(1, name, std::strlen(name));
        if (!root.step()) return false;
        database.roots[hive] = root.integer(0);
    }
    return true;
}

// Tables and root rows, made by whichever process comes first.
bool makeSchema(Database &database, bool machine) {
    sqlite3 *connection = database.connection;
    if (sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    bool made = sqlite3_exec(connection, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    if (made)
        made = sqlite3_prepare_v2(connection,
                                  "INSERT OR IGNORE INTO keys(parent, name, folded, written) "
                                  "VALUES(0, ?1, ?1, ?2)",
                                  -1, &insert, nullptr) == SQLITE_OK;
    for (int hive = 0; made && hive < static_cast<int>(Hive::Count); ++hive) {
        if (inMachineDatabase(static_cast<Hive>(hive)) != machine) continue;
        const char *name = kRootNames[hive];
        sqlite3_bind_blob(insert, 1, name, static_cast<int>(std::strlen(name)), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(now()));
        made = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    made = made && sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!made) sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    return made;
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

bool open(Database &database, bool machine) {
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
    if (findRoots(database, machine) || (makeSchema(database, machine) && findRoots(database, machine)))
        return true;
    close(database);
    return false;
}

void closeBeforeFork() {
    userDatabase.lock.lock();
    machineDatabase.lock.lock();
    close(userDatabase);
    close(machineDatabase);
}

void releaseAfterFork() {
    machineDatabase.lock.unlock();
    userDatabase.lock.unlock();
}

pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

void registerForkHandlers() {
    pthread_atfork(closeBeforeFork, releaseAfterFork, releaseAfterFork);
}

} // namespace

KeyId Transaction::resolve(KeyId key) const {
    return key ? key : database_.roots[static_cast<int>(hive_)];
}

LONG Transaction::touch(KeyId key) {
    return Query(database_, Touch).bind(1, resolve(key)).bind(2, static_cast<std::int64_t>(now())).run();
}

LONG Transaction::check(KeyId key) {
    if (!key) return ERROR_SUCCESS;
    Query exists(database_, KeyExists);
    exists.bind(1, key);
    if (exists.step()) return ERROR_SUCCESS;
    if (exists.status() != ERROR_SUCCESS) return exists.status();
    return ERROR_KEY_DELETED;
}

LONG Transaction::child(KeyId parent, Name name, KeyId &found) {
    Query child(database_, Child);
    child.bind(1, resolve(parent)).bind(2, folded(name));
    found = child.step() ? child.integer(0) : 0;
    return child.status();
}

LONG Transaction::addChild(KeyId parent, Name name, KeyId &made) {
    const std::int64_t written = static_cast<std::int64_t>(now());
    LONG status = Query(database_, AddChild)
                      .bind(1, resolve(parent))
                      .bind(2, name)
                      .bind(3, folded(name))
                      .bind(4, written)
                      .run();
    if (status != ERROR_SUCCESS) return status;
    made = sqlite3_last_insert_rowid(database_.connection);
    return touch(parent);
}

LONG Transaction::hasChildren(KeyId key, bool &any) {
    Query children(database_, HasChildren);
    children.bind(1, resolve(key));
    any = children.step();
    return children.status();
}

LONG Transaction::childAt(KeyId parent, DWORD index, bool &found, std::string &name,
                          std::uint64_t &written) {
    Query child(database_, ChildAt);
    child.bind(1, resolve(parent)).bind(2, static_cast<std::int64_t>(index));
    found = child.step();
    if (found) {
        name = child.bytes(0);
        written = static_cast<std::uint64_t>(child.integer(1));
    }
    return child.status();
}

LONG Transaction::removeKey(KeyId key) {
    const std::int64_t written = static_cast<std::int64_t>(now());
    LONG status = Query(database_, TouchParent).bind(1, key).bind(2, written).run();
    if (status == ERROR_SUCCESS) status = Query(database_, RemoveValues).bind(1, key).run();
    if (status == ERROR_SUCCESS) status = Query(database_, RemoveKey).bind(1, key).run();
    return status;
}

LONG Transaction::value(KeyId key, Name name, bool &found, DWORD &type, std::string &data) {
    Query value(database_, Value);
    value.bind(1, resolve(key)).bind(2, folded(name));
    found = value.step();
    if (found) {
        type = static_cast<DWORD>(value.integer(0));
        data = value.bytes(1);
    }
    return value.status();
}

LONG Transaction::putValue(KeyId key, Name name, DWORD type, const BYTE *data, DWORD size) {
    const LONG status = Query(database_, PutValue)
                            .bind(1, resolve(key))
                            .bind(2, name)
                            .bind(3, folded(name))
                            .bind(4, static_cast<std::int64_t>(type))
                            .bind(5, data, size)
                            .run();
    return status == ERROR_SUCCESS ? touch(key) : status;
}

LONG Transaction::removeValue(KeyId key, Name name, bool &found) {
    const LONG status =
        Query(database_, RemoveValue).bind(1, resolve(key)).bind(2, folded(name)).run();
    found = status == ERROR_SUCCESS && sqlite3_changes(database_.connection) > 0;
    return found ? touch(key) : status;
}

LONG Transaction::valueAt(KeyId key, DWORD index, bool &found, std::string &name, DWORD &type,
                          std::string &data) {
    Query value(database_, ValueAt);
    value.bind(1, resolve(key)).bind(2, static_cast<std::int64_t>(index));
    found = value.step();
    if (found) {
        name = value.bytes(0);
        type = static_cast<DWORD>(value.integer(1));
        data = value.bytes(2);
    }
    return value.status();
}

LONG Transaction::counts(KeyId key, KeyCounts &counts) {
    const KeyId id = resolve(key);
    Query keys(database_, KeyInfo);
    keys.bind(1, id);
    if (keys.step()) {
        counts.subKeys = static_cast<DWORD>(keys.integer(0));
        counts.longestSubKey = static_cast<DWORD>(keys.integer(1));
    }
    if (keys.status() != ERROR_SUCCESS) return keys.status();
    Query values(database_, ValueInfo);
    values.bind(1, id);
    if (values.step()) {
        counts.values = static_cast<DWORD>(values.integer(0));
        counts.longestValueName = static_cast<DWORD>(values.integer(1));
        counts.longestValueData = static_cast<DWORD>(values.integer(2));
    }
    if (values.status() != ERROR_SUCCESS) return values.status();
    Query written(database_, Written);
    written.bind(1, id);
    if (written.step()) counts.written = static_cast<std::uint64_t>(written.integer(0));
    return written.status();
}

LONG transact(Hive hive, bool write, LONG (*body)(Transaction &, void *), void *context) {
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    const bool machine = inMachineDatabase(hive);
    Database &database = machine ? machineDatabase : userDatabase;
    std::lock_guard<std::mutex> guard(database.lock);
    if (!database.connection && !open(database, machine)) return ERROR_ACCESS_DENIED;

    LONG status = Query(database, write ? BeginWrite : Begin).run();
    if (status != ERROR_SUCCESS) return status;
    Transaction transaction(database, hive);
    status = body(transaction, context);
    if (status == ERROR_SUCCESS) {
        status = Query(database, Commit).run();
        if (status == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    // A failed statement may have ended the transaction already; then this one fails.
    Query(database, Rollback).run();
    // A connection left inside a transaction would refuse every later one.
    if (!sqlite3_get_autocommit(database.connection)) close(database);
    return status;
}

// The store keeps its last commits in the write-ahead log without syncing it (synchronous
// NORMAL); syncing the log and the database makes every commit so far durable.
LONG flush(Hive hive) {
    const bool machine = inMachineDatabase(hive);
    Database &database = machine ? machineDatabase : userDatabase;
    std::lock_guard<std::mutex> guard(database.lock);
    const std::string path = databasePath(machine);
    if (path.empty()) return ERROR_ACCESS_DENIED;
    for (const std::string &file : {path, path + "-wal"}) {
        const int fd = files::openFile(file.c_str(), O_RDONLY);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return ERROR_ACCESS_DENIED;
        }
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) return ERROR_WRITE_FAULT;
    }
    return ERROR_SUCCESS;
}

} // namespace os::posix::registry
