// The registry's databases as the store's files share them: a connection with its
// statements, prepared once and kept, and one statement in use (Query). Internal to the
// store (registry_store.cpp, registry_schema.cpp, registry_transactions.cpp).
#pragma once

#include "registry_store.h"

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

namespace os::posix::registry {

enum Statement : int {
    Begin, BeginWrite, Commit, Rollback, Mark, Release, Undo,
    KeyExists, Lookup, LookupBelowRoot, Child, AddChild, HasChildren, ChildAt, RemoveValues, RemoveKey,
    TouchParent, Value, ValueOfSeenKey, PutValue, RemoveValue, ValueAt, KeyInfo, ValueInfo, Written, Touch,
    Root,
    StatementCount
};

// Paths are the folded names from the tree's root row down, each after a '\' but the
// first; a key's own path is found by the index on it, a sub-key's from its parent's.
// A key's last change is the later of its own time and its values' times, so that
// storing a value changes only the value's row.
constexpr const char *kStatements[StatementCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SAVEPOINT call",
    "RELEASE call",
    "ROLLBACK TO call",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT c.id FROM keys AS k LEFT JOIN keys AS c ON c.path = CAST(k.path || ?2 AS BLOB) "
    "WHERE k.id = ?1",
    "SELECT id FROM keys WHERE path = ?1",
    "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO keys(parent, name, folded, written, path) "
    "SELECT id, ?2, ?3, ?4, CAST(path || x'5C' || ?3 AS BLOB) FROM keys WHERE id = ?1",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    "SELECT name, max(written, coalesce((SELECT max(v.written) FROM vals AS v "
    "WHERE v.key = keys.id), 0)) FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
    "DELETE FROM vals WHERE key = ?1",
    "DELETE FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = (SELECT parent FROM keys WHERE id = ?1)",
    "SELECT v.type, v.data FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND v.folded = ?2 "
    "WHERE k.id = ?1",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO vals(key, name, folded, type, data, written) SELECT id, ?2, ?3, ?4, ?5, ?6 "
    "FROM keys WHERE id = ?1 ON CONFLICT(key, folded) "
    "DO UPDATE SET type = excluded.type, data = excluded.data, written = excluded.written",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2",
    "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1",
    "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
    "FROM vals WHERE key = ?1",
    "SELECT max(written, coalesce((SELECT max(written) FROM vals WHERE key = ?1), 0)) "
    "FROM keys WHERE id = ?1",
    "UPDATE keys SET written = ?2 WHERE id = ?1",
    "SELECT id FROM keys WHERE parent = 0 AND folded = ?1",
};

struct Transaction::Database {
    std::mutex lock;
    sqlite3 *connection = nullptr;
    sqlite3_stmt *statements[StatementCount] = {};
    KeyId roots[static_cast<int>(Hive::Count)] = {};
    // The SQLite code of the last statement that failed.
    int failure = SQLITE_OK;
    // A batch's transaction, open across calls while the batch holds the lock: whether
    // there is one, and whether it has taken the write lock.
    bool pending = false;
    bool writing = false;
    // The key that transaction found or made last, while it has deleted and undone
    // nothing since: known to be there without asking again. 0 for none.
    KeyId seen = 0;
};

using Database = Transaction::Database;

LONG errorOf(int code);

// The time of a change, as a Windows file time.
std::uint64_t now();

// Opens the connection, its tables brought to the current layout; false when the store
// cannot be had. Closing finalizes the statements and forgets the batch's transaction.
bool openDatabase(Database &database, bool machine);
void closeDatabase(Database &database);

// The path the setting (or the default) gives the database; empty when there is none.
std::string databasePath(bool machine);

// Brings the tables and root rows of an open connection to the current layout, in one
// transaction; true when they are there (registry_schema.cpp).
bool prepareSchema(Database &database, bool machine);
// The root rows of the database's trees; false when any is missing.
bool findRoots(Database &database, bool machine);
// The name of a tree's root row, which is also its path.
const char *rootName(Hive hive);

inline bool inMachineDatabase(Hive hive) { return hive != Hive::CurrentUser; }

// One prepared statement in use: bound, stepped, and reset when it goes.
class Query {
public:
    Query(Database &database, Statement which) : database_(database) {
        sqlite3_stmt *&slot = database.statements[which];
        if (!slot) {
            const int code = sqlite3_prepare_v3(database.connection, kStatements[which], -1,
                                                SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
            if (code != SQLITE_OK) {
                sqlite3_finalize(slot);
                slot = nullptr;
                note(code);
            }
        }
        statement_ = slot;
    }
    // Every use binds every parameter again, so the bindings may stay.
    ~Query() {
        if (statement_) sqlite3_reset(statement_);
    }
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(int index, std::int64_t value) {
        if (statement_ && status_ == ERROR_SUCCESS)
            note(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // The bytes are not copied: they stay the caller's until the query goes. Never a
    // null pointer, so that an empty name is an empty blob and not NULL.
    Query &bind(int index, const void *bytes, std::size_t length) {
        if (length > static_cast<std::size_t>(INT_MAX)) {
            status_ = ERROR_NOT_ENOUGH_MEMORY;
            return *this;
        }
        if (statement_ && status_ == ERROR_SUCCESS)
            note(sqlite3_bind_blob(statement_, index, length ? bytes : "",
                                   static_cast<int>(length), SQLITE_STATIC));
        return *this;
    }
    Query &bind(int index, const std::string &bytes) {
        return bind(index, bytes.data(), bytes.size());
    }
    Query &bind(int index, Name name) { return bind(index, name.text, name.length); }
    // A name as it is compared (foldName), kept by the query (one per query).
    Query &bindFolded(int index, Name name) {
        folded_.clear();
        foldName(folded_, name);
        return bind(index, folded_);
    }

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
    bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string bytes(int column) const {
        const void *data = sqlite3_column_blob(statement_, column);
        const int length = sqlite3_column_bytes(statement_, column);
        return data ? std::string(static_cast<const char *>(data), static_cast<std::size_t>(length))
                    : std::string();
    }

private:
    void note(int code) {
        if (code == SQLITE_OK || status_ != ERROR_SUCCESS) return;
        status_ = errorOf(code);
        database_.failure = code;
    }

    Database &database_;
    sqlite3_stmt *statement_ = nullptr;
    LONG status_ = ERROR_SUCCESS;
    std::string folded_;
};

} // namespace os::posix::registry
