// The registry's tables, their layouts and the step from each layout to the next.
//
// A key is a row naming its parent; the roots are the rows without one. Names are kept
// as written and found by their ASCII upper-case form, which also gives the order of
// sub-keys. Values hang off their key, in the order they were first written. Each key
// also holds its path, the folded names from its root down, indexed, so that a key is
// found by one look-up however deep it lies; each value the time it was stored.
//
// The database's user_version is its layout: 1 without paths and value times, 2 with
// them (a value of a layout-1 database counts as stored no later than its key). A database
// of an older layout is brought up to date when it is opened, by whichever process comes
// first, in one transaction.
#include "registry_database.h"

#include <cstring>

namespace os::posix::registry {
namespace {

constexpr int kCurrentLayout = 2;

// Names are blobs, so that any byte of an 8-bit name is kept and compared as it is.
constexpr const char kFirstLayout[] =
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
    " UNIQUE(key, folded));";

// Paths are filled in a level of the trees at a time, roots first.
constexpr const char kAddPathsAndTimes[] =
    "ALTER TABLE vals ADD COLUMN written INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE keys ADD COLUMN path BLOB;"
    "UPDATE keys SET path = folded WHERE parent = 0;";
constexpr const char kPathsOfNextLevel[] =
    "UPDATE keys SET path = CAST(p.path || x'5C' || keys.folded AS BLOB) FROM keys AS p "
    "WHERE p.id = keys.parent AND keys.path IS NULL AND p.path IS NOT NULL";
constexpr const char kIndexPaths[] = "CREATE UNIQUE INDEX keys_path ON keys(path);";

constexpr const char *kRootNames[static_cast<int>(Hive::Count)] = {
    "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

bool exec(sqlite3 *connection, const char *sql) {
    return sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The layout the database says it has; -1 when it cannot be read.
int layoutOf(sqlite3 *connection) {
    sqlite3_stmt *version = nullptr;
    int layout = -1;
    if (sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &version, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(version) == SQLITE_ROW)
        layout = sqlite3_column_int(version, 0);
    sqlite3_finalize(version);
    return layout;
}

bool setLayout(sqlite3 *connection, int layout) {
    const std::string pragma = "PRAGMA user_version = " + std::to_string(layout);
    return exec(connection, pragma.c_str());
}

bool addPathsAndTimes(sqlite3 *connection) {
    if (!exec(connection, kAddPathsAndTimes)) return false;
    // No tree is deeper than its number of keys.
    for (;;) {
        if (!exec(connection, kPathsOfNextLevel)) return false;
        if (sqlite3_changes(connection) == 0) break;
    }
    return exec(connection, kIndexPaths);
}

bool addRoots(sqlite3 *connection, bool machine) {
    sqlite3_stmt *insert = nullptr;
    bool made = sqlite3_prepare_v2(connection,
                                   "INSERT OR IGNORE INTO keys(parent, name, folded, written, path) "
                                   "VALUES(0, ?1, ?1, ?2, ?1)",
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
    return made;
}

} // namespace

const char *rootName(Hive hive) { return kRootNames[static_cast<int>(hive)]; }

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

bool prepareSchema(Database &database, bool machine) {
    sqlite3 *connection = database.connection;
    // The usual case, and the only one a store that cannot be written allows.
    if (layoutOf(connection) >= kCurrentLayout && findRoots(database, machine)) return true;
    if (!exec(connection, "BEGIN IMMEDIATE")) return false;
    // Asked again under the write lock: another process may have been first.
    const int layout = layoutOf(connection);
    bool made = layout >= 0;
    if (made && layout < 1) made = exec(connection, kFirstLayout);
    if (made && layout < 2) made = addPathsAndTimes(connection);
    made = made && addRoots(connection, machine);
    if (made && layout < kCurrentLayout) made = setLayout(connection, kCurrentLayout);
    made = made && exec(connection, "COMMIT");
    if (!made) exec(connection, "ROLLBACK");
    return made && findRoots(database, machine);
}

} // namespace os::posix::registry
