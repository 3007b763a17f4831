// The registry's transactions and batches.
//
// One connection per database and process, used under a lock for the whole of one
// transaction; other processes meet it through SQLite's own locking, waiting for each
// other up to a busy timeout. A batch of a thread keeps the lock of each database it
// uses, and that database's transaction open, from the first call on it to the
// outermost end; other threads wait for it as for a long call. A batch that needs the
// user's database while it holds the machine's commits the machine's first, so that the
// locks are always taken user first and two batches never wait for each other.
//
// The connections are closed before every fork and opened again on the next call, in
// parent and child alike, so that no SQLite state (which holds the process's file locks)
// is ever carried into a child.
#include "registry_database.h"

#include "files_common.h"

#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace os::posix::registry {
namespace {

Database userDatabase;
Database machineDatabase;

Database &databaseOf(bool machine) { return machine ? machineDatabase : userDatabase; }

// This thread's batch: its depth, the databases whose locks it holds, and whether changes
// that its calls reported made were lost since it began (a commit that failed, or a
// transaction that SQLite ended on a failure after earlier changes in it).
struct BatchState {
    int depth = 0;
    bool holds[2] = {};
    bool lostChanges = false;
};
thread_local BatchState batch;

int indexOf(bool machine) { return machine ? 1 : 0; }

// Ends a batch's transaction: committed, or undone when it cannot be (false).
bool settle(Database &database) {
    bool committed = true;
    if (database.connection && database.pending) {
        committed = Query(database, Commit).run() == ERROR_SUCCESS;
        if (!committed) Query(database, Rollback).run();
        // A connection left inside a transaction would refuse every later one.
        if (!sqlite3_get_autocommit(database.connection)) closeDatabase(database);
    }
    database.pending = false;
    database.writing = false;
    database.seen = 0;
    return committed;
}

void releaseFromBatch(bool machine) {
    Database &database = databaseOf(machine);
    const bool wrote = database.pending && database.writing;
    if (!settle(database) && wrote) batch.lostChanges = true;
    batch.holds[indexOf(machine)] = false;
    database.lock.unlock();
}

// The database's lock for one call: taken and given back with it, or, in a batch, taken
// at the batch's first call on the database and kept until its end.
class Hold {
public:
    explicit Hold(bool machine) : database_(databaseOf(machine)) {
        if (batch.depth == 0) {
            database_.lock.lock();
            own_ = true;
            return;
        }
        if (batch.holds[indexOf(machine)]) return;
        if (!machine && batch.holds[indexOf(true)]) releaseFromBatch(true);
        database_.lock.lock();
        batch.holds[indexOf(machine)] = true;
    }
    ~Hold() {
        if (own_) database_.lock.unlock();
    }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    Database &database_;
    bool own_ = false;
};

// A transaction of one call.
LONG alone(Database &database, Work work, Transaction &transaction,
           LONG (*body)(Transaction &, void *), void *context) {
    if (work == Work::ReadOnce || work == Work::WriteOnce) return body(transaction, context);
    LONG status = Query(database, work == Work::Write ? BeginWrite : Begin).run();
    if (status != ERROR_SUCCESS) return status;
    status = body(transaction, context);
    if (status == ERROR_SUCCESS) {
        status = Query(database, Commit).run();
        if (status == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    // A failed statement may have ended the transaction already; then this one fails.
    Query(database, Rollback).run();
    if (!sqlite3_get_autocommit(database.connection)) closeDatabase(database);
    return status;
}

// A change inside a batch's transaction; one of several statements runs between a
// savepoint and its release, so that a failing one leaves the batch's earlier changes as
// they were. The SQLite code of its failure in `failure`.
LONG change(Database &database, Work work, Transaction &transaction,
            LONG (*body)(Transaction &, void *), void *context, int &failure) {
    database.failure = SQLITE_OK;
    if (work == Work::WriteOnce) {
        const LONG status = body(transaction, context);
        failure = database.failure;
        return status;
    }
    LONG status = Query(database, Mark).run();
    if (status == ERROR_SUCCESS) status = body(transaction, context);
    if (status == ERROR_SUCCESS) status = Query(database, Release).run();
    failure = database.failure;
    if (status != ERROR_SUCCESS) {
        database.seen = 0;
        Query(database, Undo).run();
        Query(database, Release).run();
    }
    return status;
}

// A call inside the batch's transaction, which it opens when it is the first.
LONG batched(Database &database, Work work, Transaction &transaction,
             LONG (*body)(Transaction &, void *), void *context) {
    const bool write = work == Work::Write || work == Work::WriteOnce;
    if (!database.pending) {
        const LONG status = Query(database, write ? BeginWrite : Begin).run();
        if (status != ERROR_SUCCESS) return status;
        database.pending = true;
        database.writing = write;
        database.seen = 0;
    }
    LONG status = ERROR_SUCCESS;
    if (!write) {
        status = body(transaction, context);
    } else {
        int failure = SQLITE_OK;
        const bool onlyRead = !database.writing;
        status = change(database, work, transaction, body, context, failure);
        // A batch that has only read takes the write lock with its first change, which
        // fails at once when another process is writing or has written since the batch
        // began reading: then it starts afresh as a writer, having nothing to lose.
        if (status != ERROR_SUCCESS && onlyRead && (failure & 0xFF) == SQLITE_BUSY &&
            !sqlite3_get_autocommit(database.connection)) {
            Query(database, Rollback).run();
            database.seen = 0;
            status = Query(database, BeginWrite).run();
            if (status == ERROR_SUCCESS)
                status = change(database, work, transaction, body, context, failure);
        }
        if (status == ERROR_SUCCESS) database.writing = true;
    }
    // A failure SQLite ended the whole transaction for leaves none to join, and takes the
    // batch's earlier changes with it.
    if (database.connection && sqlite3_get_autocommit(database.connection)) {
        if (database.writing) batch.lostChanges = true;
        database.pending = false;
        database.writing = false;
        database.seen = 0;
    }
    return status;
}

void closeBeforeFork() {
    userDatabase.lock.lock();
    machineDatabase.lock.lock();
    closeDatabase(userDatabase);
    closeDatabase(machineDatabase);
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

LONG transact(Hive hive, Work work, LONG (*body)(Transaction &, void *), void *context) {
    pthread_once(&forkHandlersOnce, registerForkHandlers);
    const bool machine = inMachineDatabase(hive);
    Database &database = databaseOf(machine);
    Hold hold(machine);
    if (!database.connection && !openDatabase(database, machine)) return ERROR_ACCESS_DENIED;
    Transaction transaction(database, hive);
    if (batch.depth > 0) return batched(database, work, transaction, body, context);
    return alone(database, work, transaction, body, context);
}

void beginBatch() {
    if (batch.depth++ == 0) batch.lostChanges = false;
}

LONG endBatch() {
    if (batch.depth == 0 || --batch.depth > 0) return ERROR_SUCCESS;
    for (bool machine : {true, false})
        if (batch.holds[indexOf(machine)]) releaseFromBatch(machine);
    return batch.lostChanges ? ERROR_REGISTRY_IO_FAILED : ERROR_SUCCESS;
}

// The store keeps its last commits in the write-ahead log without syncing it (synchronous
// NORMAL); syncing the log and the database makes every commit so far durable.
LONG flush(Hive hive) {
    const bool machine = inMachineDatabase(hive);
    Database &database = databaseOf(machine);
    Hold hold(machine);
    const bool wrote = database.pending && database.writing;
    if (!settle(database)) {
        // The batch's changes so far are gone: its end must say so too.
        if (wrote) batch.lostChanges = true;
        return ERROR_REGISTRY_IO_FAILED;
    }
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
