// Linux's peers: glibc's malloc, ISA-L's CRC-32, read(2), SQLite, POSIX named
// semaphores and pthread mutexes.
#include "peers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <isa-l/crc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace bench::peers {

// Builds the sides that time what a Linux program would call in place of the library, and supplies
// the raw file calls for the block store. Each factory sets up its resource once, outside the
// timing, and holds it in a shared pointer that the batch lambdas copy, so a descriptor, database
// or lock lives as long as the last side using it. Batches feed results to the sink and answer how
// many operations they made. A factory whose resource cannot be made prints why and answers an
// empty list, which leaves its rows out.
std::string platformName() {
    return std::string("Linux; glibc ") + gnu_get_libc_version() + ", zlib " + zlibVersion() +
           ", SQLite " + sqlite3_libversion() + ", ISA-L";
}

// The library keeps its registry, Windows directory and semaphore table where these
// say; without them it would use the user's own.
bool readyToRun() {
    // Each of these must name a place; a variable set to the empty string counts as not set.
    const char *settings[] = {"LUSYS_USER_REGISTRY", "LUSYS_MACHINE_REGISTRY", "LUSYS_WINDOWS_DIR",
                              "LUSYS_SEMAPHORES"};
    // The loop goes on after a missing setting, so one run names them all and the advice is
    // printed once.
    bool ready = true;
    for (const char *setting : settings) {
        const char *value = std::getenv(setting);
        if (value && *value) continue;
        std::fprintf(stderr, "lusys_bench: %s is not set\n", setting);
        ready = false;
    }
    if (!ready)
        std::fprintf(stderr, "lusys_bench: point the library's settings into a scratch directory "
                             "(tools/bench.sh does), so that the benchmark leaves your own stores "
                             "alone\n");
    return ready;
}

std::string workPath(const char *name) {
    char directory[4096];
    // Without a readable working directory the bare name is answered; it is relative, and still
    // resolves against the same directory.
    if (!::getcwd(directory, sizeof directory)) return name;
    return std::string(directory) + "/" + name;
}

// ---- memory

std::vector<Peer> allocators(const AllocationScript &script, bool) {
    // A limit of 1.1 lets ours take a tenth longer: against a peer of 20 ns per operation, up to
    // 22 ns passes.
    return {{"malloc + free",
             allocationSide(
                 script, [](std::uint32_t size) { return std::malloc(size); },
                 [](void *block) { std::free(block); }),
             {1.1}}};
}

// ---- CRC-32

Goal zlibCrcGoal(std::size_t) { return {1.0}; }

// The lambda keeps the pointer and not the bytes, so `data` must outlive the side. A disagreement
// with zlib is only reported; the row is still measured.
std::vector<Peer> crc32Peers(const unsigned char *data, std::size_t bytes, int batch) {
    // crc32_gzip_refl complements on entry and exit, as zlib does.
    if (crc32_gzip_refl(0, data, bytes) != crc32(0, data, static_cast<uInt>(bytes)))
        std::fprintf(stderr, "  ISA-L and zlib disagree on %zu bytes\n", bytes);
    // Only the 4 KiB and 1 MiB runs are held to a goal. Other sizes get a limit of 0 and are shown
    // without judgement.
    const bool goalSize = bytes == 4096 || bytes == (1u << 20);
    return {{"ISA-L crc32_gzip_refl",
             {[=] {
                 std::uint32_t crc = 0;
                 // Each run starts from the checksum of the run before, so the runs depend on one
                 // another and none can be dropped or computed just once. One operation is one
                 // pass over `bytes`.
                 for (int i = 0; i < batch; ++i) crc = crc32_gzip_refl(crc, data, bytes);
                 use(crc);
                 return static_cast<std::size_t>(batch);
             }},
             goalSize ? Goal{1.0} : Goal{}}};
}

// ---- file reads

namespace {

// A descriptor closed when the last side that reads it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by then it might belong to another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

// Reads `count` bytes from the descriptor's position in requests of at most `chunk`.
void readAll(int fd, unsigned char *destination, std::uint32_t count, std::uint32_t chunk) {
    // The sides share one descriptor and so one file position; each batch must rewind, or it would
    // start where the last one ended.
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    for (std::uint32_t done = 0; done < count;) {
        // The last request shrinks to what is left: 100 bytes in chunks of 64 ask for 64, then 36,
        // and never write past the destination.
        const std::uint32_t request = count - done < chunk ? count - done : chunk;
        const ssize_t got = ::read(fd, destination + done, request);
        // An error or an early end of file stops the program: a zero would otherwise repeat this
        // loop for ever, and a partial read has no meaningful time.
        if (got <= 0) std::abort();
        // A short read is no failure; the next request continues after the bytes that came.
        done += static_cast<std::uint32_t>(got);
    }
}

} // namespace

std::vector<Peer> fileReads(const char *path, unsigned char *destination, std::uint32_t bytes,
                            std::uint32_t chunk) {
    // Opened once here, so that the time of open and close stays out of the reads.
    auto file = std::make_shared<Descriptor>(::open(path, O_RDONLY | O_CLOEXEC));
    if (file->fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
        return {};
    }
    // Makes a side for one request size. The inner lambda copies the shared pointer, which keeps
    // the descriptor open after this function returns.
    auto side = [=](std::uint32_t request) {
        return Side{[=] {
            readAll(file->fd, destination, bytes, request);
            // Touches the last byte read, so `bytes` must be at least 1.
            use(destination[bytes - 1]);
            // A batch is one operation, the whole file, whatever the number of requests; that
            // keeps the two rows comparable.
            return static_cast<std::size_t>(1);
        }};
    };
    // A request as long as the file makes the loop in readAll a single call, unless the kernel
    // answers short. This row has a note and no goal.
    return {{"read(2), whole file", side(bytes), {0, "(one request)"}},
            {"read(2) in " + std::to_string(chunk / 1024) + " KiB chunks", side(chunk), {1.05}}};
}

// ---- Int32 preferences: one SQLite table of the registry store's shape (values of a key
// found by its folded name), with its pragmas.

namespace {

// All rows use this one key; the unique index on key and folded name then finds the value.
constexpr std::int64_t kSectionKey = 1;

// A scratch database with one value, its statements prepared once and reused by every read and
// write. Callers must check ok() before using it. The connection is opened without SQLite's own
// mutex, so only one thread at a time may use it.
class PreferenceTable {
public:
    PreferenceTable(const std::string &path, const std::string &name, std::int32_t value)
        : path_(path), name_(name), folded_(name) {
        // Folds ASCII letters only: "Width1" becomes "WIDTH1", and bytes outside a to z stay as
        // they are.
        for (char &c : folded_)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // Leftovers of an earlier run go first, the log included, so that the table can be created
        // and no old log is applied to a new database.
        removeFiles();
        // The chain stops at its first failure. Its order matters: the statements that name the
        // table can be prepared only once it exists, and the closing write and read prove the
        // whole path before anything is timed.
        ok_ = sqlite3_open_v2(path.c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK &&
              exec("PRAGMA journal_mode = WAL") && exec("PRAGMA synchronous = NORMAL") &&
              exec("CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                   " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB,"
                   " UNIQUE(key, folded))") &&
              prepare("BEGIN IMMEDIATE", begin_) && prepare("COMMIT", commit_) &&
              prepare("SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", select_) &&
              prepare("INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, 4, ?4) "
                      "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                      " data = excluded.data",
                      upsert_) &&
              write(value) && read() == value;
        if (!ok_) std::fprintf(stderr, "the SQLite peer failed: %s\n", sqlite3_errmsg(db_));
    }
    ~PreferenceTable() {
        // Statements must be finalized before the close, which SQLite refuses while any remain.
        // Finalizing null does nothing, so this also works after a constructor that stopped
        // halfway.
        for (sqlite3_stmt *statement : {begin_, commit_, select_, upsert_})
            sqlite3_finalize(statement);
        sqlite3_close(db_);
        removeFiles();
    }
    PreferenceTable(const PreferenceTable &) = delete;
    PreferenceTable &operator=(const PreferenceTable &) = delete;

    bool ok() const { return ok_; }

    // Answers -1 when the row is missing or its data is not four bytes long.
    std::int32_t read() {
        std::int32_t value = -1;
        sqlite3_bind_int64(select_, 1, kSectionKey);
        // SQLITE_STATIC makes SQLite keep the pointer without a copy; the member string stays
        // unchanged for the life of the statement.
        sqlite3_bind_blob(select_, 2, folded_.data(), static_cast<int>(folded_.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(select_) == SQLITE_ROW && sqlite3_column_bytes(select_, 1) == sizeof value)
            std::memcpy(&value, sqlite3_column_blob(select_, 1), sizeof value);
        // The reset ends the read and invalidates the column's memory, so it must come after the
        // copy above.
        sqlite3_reset(select_);
        return value;
    }

    // One upsert in a transaction of its own.
    bool write(std::int32_t value) {
        // If the transaction cannot begin, the binds below still run, but the && chain skips both
        // the upsert and the commit.
        bool done = step(begin_);
        sqlite3_bind_int64(upsert_, 1, kSectionKey);
        sqlite3_bind_blob(upsert_, 2, name_.data(), static_cast<int>(name_.size()), SQLITE_STATIC);
        sqlite3_bind_blob(upsert_, 3, folded_.data(), static_cast<int>(folded_.size()),
                          SQLITE_STATIC);
        // The value is a parameter that ends with this call, so SQLite is told to take its own
        // copy.
        sqlite3_bind_blob(upsert_, 4, &value, sizeof value, SQLITE_TRANSIENT);
        done = done && step(upsert_) && step(commit_);
        return done;
    }

private:
    bool exec(const char *sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    bool prepare(const char *sql, sqlite3_stmt *&statement) {
        // The persistent flag tells SQLite that the statement will be kept and reused many times;
        // -1 means the text runs to its terminating zero.
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
               SQLITE_OK;
    }
    // For statements that give no rows. Resetting at once, even after a failure, leaves the
    // statement ready for its next binds and step.
    static bool step(sqlite3_stmt *statement) {
        const int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    }
    void removeFiles() {
        // WAL mode keeps two files beside the database. Names that do not exist are passed over,
        // as the results of unlink are ignored.
        for (const char *suffix : {"", "-wal", "-shm"}) ::unlink((path_ + suffix).c_str());
    }

    std::string path_, name_, folded_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *select_ = nullptr, *upsert_ = nullptr;
    bool ok_ = false;
};

} // namespace

PreferencePeers int32Preferences(const Int32Preference &preference, int readBatch, int writeBatch) {
    // Both sides share this one table, so a read after a write batch sees the last number written,
    // writeBatch - 1.
    auto table = std::make_shared<PreferenceTable>(workPath("lusys_bench_peer.db"), preference.key,
                                                   preference.value);
    if (!table->ok()) return {};
    Side read{[=] {
        for (int i = 0; i < readBatch; ++i) use(static_cast<std::uint32_t>(table->read()));
        return static_cast<std::size_t>(readBatch);
    }};
    Side write{[=] {
        // Storing the counter makes successive writes differ, so each one changes the row.
        for (int i = 0; i < writeBatch; ++i) use(table->write(i));
        return static_cast<std::size_t>(writeBatch);
    }};
    return {{{"SQLite prepared SELECT", read, {1.3}}},
            {{"SQLite upsert, a transaction each", write, {1.3}}}};
}

// ---- the hand-written block store's file calls

BlockStoreGoals handBlockStoreGoals() { return {{1.5}, {2.0}}; }

// A failed open gives -1, which is kNoFile, so the result needs no translation. ReadWrite creates
// a missing file but keeps the contents of an existing one; only Fresh empties it.
FileId openFile(const std::string &path, Access access) {
    const int flags = access == Access::Read        ? O_RDONLY
                      : access == Access::ReadWrite ? O_RDWR | O_CREAT
                                                    : O_RDWR | O_CREAT | O_TRUNC;
    return ::open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// The offset goes with the call and the file position stays untouched. Fewer bytes than asked for,
// as at the end of the file, count as failure.
bool readAt(FileId file, std::uint64_t offset, void *bytes, std::size_t count) {
    return ::pread(static_cast<int>(file), bytes, count, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(count);
}

bool writeAt(FileId file, std::uint64_t offset, const void *bytes, std::size_t count) {
    return ::pwrite(static_cast<int>(file), bytes, count, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(count);
}

std::int64_t fileSize(FileId file) {
    struct stat status;
    return ::fstat(static_cast<int>(file), &status) == 0 ? status.st_size : -1;
}

bool syncFile(FileId file) { return ::fsync(static_cast<int>(file)) == 0; }
void closeFile(FileId file) { ::close(static_cast<int>(file)); }
bool replaceFile(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
void removeFile(const std::string &path) { ::unlink(path.c_str()); }

// ---- synchronisation

namespace {

// A semaphore with a count of 1 under a name that carries the process id, so that two benchmarks
// running at once do not share it.
struct NamedSemaphore {
    // Must stay declared before `semaphore`: members are initialised in this order, and sem_open
    // reads the name.
    std::string name;
    sem_t *semaphore;
    NamedSemaphore()
        : name("/lusys-bench-peer-" + std::to_string(::getpid())),
          semaphore(sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1)) {}
    ~NamedSemaphore() {
        // With O_EXCL a name already in use fails to open; that name is not ours to unlink.
        if (semaphore == SEM_FAILED) return;
        sem_close(semaphore);
        sem_unlink(name.c_str());
    }
    NamedSemaphore(const NamedSemaphore &) = delete;
    NamedSemaphore &operator=(const NamedSemaphore &) = delete;
};

struct RecursiveMutex {
    pthread_mutex_t mutex;
    RecursiveMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&mutex, &attributes);
        // The mutex has taken its settings by now and no longer needs the attributes.
        pthread_mutexattr_destroy(&attributes);
    }
    ~RecursiveMutex() { pthread_mutex_destroy(&mutex); }
    RecursiveMutex(const RecursiveMutex &) = delete;
    RecursiveMutex &operator=(const RecursiveMutex &) = delete;
};

} // namespace

std::vector<Peer> semaphores(int batch) {
    auto peer = std::make_shared<NamedSemaphore>();
    if (peer->semaphore == SEM_FAILED) {
        std::fprintf(stderr, "cannot make %s: %s\n", peer->name.c_str(), std::strerror(errno));
        return {};
    }
    return {{"sem_wait + sem_post, named",
             {[=] {
                 for (int i = 0; i < batch; ++i) {
                     // One thread takes the count from 1 to 0 and gives it back, so the wait finds
                     // it free and the row shows the cost without contention.
                     use(static_cast<std::uint32_t>(sem_wait(peer->semaphore)));
                     use(static_cast<std::uint32_t>(sem_post(peer->semaphore)));
                 }
                 return static_cast<std::size_t>(batch);
             }},
             {2.0}}};
}

std::vector<Peer> locks(int batch) {
    auto lock = std::make_shared<RecursiveMutex>();
    return {{"recursive pthread mutex",
             {[=] {
                 for (int i = 0; i < batch; ++i) {
                     use(static_cast<std::uint32_t>(pthread_mutex_lock(&lock->mutex)));
                     pthread_mutex_unlock(&lock->mutex);
                 }
                 return static_cast<std::size_t>(batch);
             }},
             {1.1}}};
}

namespace {

// Finds a block by process, thread and key with a linear scan under the lock, so the cost grows
// with the slot's place.
struct SlotTable {
    struct Slot {
        pid_t process;
        std::uint32_t thread, key;
        void *block;
    };
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // Asked once: getpid is a system call, and a table in the process's own memory has
    // no need to ask again.
    pid_t process = ::getpid();
    std::vector<Slot> slots;
    std::vector<std::uint64_t> blocks;

    // Answers null for an unknown key. The break leads to the one unlock below, so the lock is
    // released whether the key is found or not.
    void *find(std::uint32_t key) {
        pthread_mutex_lock(&lock);
        void *found = nullptr;
        for (const Slot &slot : slots)
            if (slot.key == key && slot.process == process && slot.thread == 0) {
                found = slot.block;
                break;
            }
        pthread_mutex_unlock(&lock);
        return found;
    }
};

} // namespace

std::vector<Peer> slotScans(const std::vector<std::uint32_t> &order, std::uint32_t firstKey,
                            std::uint32_t slots) {
    auto table = std::make_shared<SlotTable>();
    // Sized before the loop takes addresses into it, since a later resize could move the words and
    // leave the slots dangling. Two 8-byte words make a 16-byte block, so slot 3 points at word 6.
    table->blocks.resize(slots * 2);
    for (std::uint32_t k = 0; k < slots; ++k)
        table->slots.push_back({table->process, 0, firstKey + k, &table->blocks[k * 2]});
    // The key order is copied into the batch, so the caller's vector may go. Each lookup is one
    // operation; key firstKey + k is found after k + 1 slots.
    return {{"scan under a pthread mutex",
             {[table, order] {
                 for (std::uint32_t key : order) use(table->find(key));
                 return order.size();
             }},
             {1.5}}};
}

} // namespace bench::peers
