// Counting semaphores over one shared-memory table per user.
//
// The table holds every semaphore's count and maximum, its name, and for each process
// that holds handles to it the process's id, start time and number of handles. A
// robust process-shared mutex guards the whole table; waiters sleep on one futex word
// that every release moves on. When a process dies holding the lock, the next one to
// take it drops the references of every dead process; a semaphore whose holders are
// all gone is freed, so its name starts afresh. A killed process leaves nothing to
// repair beyond that: each update keeps the table readable at every step, and the
// units a dead process took are lost just as they are when it dies after its wait.
#include "semaphores.h"
#include "handle_table.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os::posix {
namespace {

constexpr uint32_t kSlotCount = 4096;
constexpr uint32_t kHoldersPerSlot = 64;
constexpr std::size_t kNameBytes = MAX_PATH + 1;
constexpr uint64_t kTableMagic = 0x3142544D4553554Cull; // "LUSEMTB1"

// One process's handles to one semaphore. The pid is written last and cleared when
// the references reach 0, so an entry with a pid is a holder.
struct Holder {
    int32_t pid;
    uint32_t references;
    uint64_t started; // the process's start time, which tells a reused pid apart
};

struct Slot {
    uint32_t used;
    uint32_t generation; // moves on whenever the slot is freed or taken
    uint32_t nameHash;   // 0 and an empty name for an unnamed semaphore
    LONG count;
    LONG maximum;
};

struct Table {
    uint64_t magic;     // set last by the process that initialised the table
    uint64_t size;
    pthread_mutex_t lock;
    uint32_t wakeSequence; // futex word: moves on at every release
    uint32_t sleepers;     // waiters that may be asleep on it
    Slot slots[kSlotCount];
    Holder holders[kSlotCount][kHoldersPerSlot];
    char names[kSlotCount][kNameBytes];
};

// A process as the table records it.
struct Process {
    int32_t pid;
    uint64_t started;
    bool operator==(const Process &other) const {
        return pid == other.pid && started == other.started;
    }
};

class SemaphoreHandle final : public KernelObject {
public:
    SemaphoreHandle() = default;
    bool close() override;

    uint32_t slot = 0;
    uint32_t generation = 0;
    Process holder{}; // a child made by fork holds nothing through its parent's handles
    SemaphoreHandle *previous = nullptr;
    SemaphoreHandle *next = nullptr;
};

// This process's copy of the layer: the mapped table, set once and kept for the
// process's life, and the handles it gave out (guarded by the table lock).
pthread_mutex_t attachLock = PTHREAD_MUTEX_INITIALIZER;
Table *attachedTable;
HandleTable<SemaphoreHandle, GuardedByCaller> liveHandles;
Process self;

// State letter and start time from /proc/<pid>/stat; false when it cannot be read.
bool readProcessStat(int32_t pid, char *state, uint64_t *started) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return false;
    text[length] = '\0';
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const char *field = std::strrchr(text, ')');
    if (!field) return false;
    // Field 3 is the state, field 22 the start time.
    unsigned long long start = 0;
    int fieldNumber = 2;
    for (const char *p = field + 1; *p; ++p) {
        if (*p != ' ') continue;
        ++fieldNumber;
        if (fieldNumber == 3) *state = p[1];
        if (fieldNumber == 22) {
            if (std::sscanf(p + 1, "%llu", &start) != 1) return false;
            *started = start;
            return true;
        }
    }
    return false;
}

Process currentProcess() {
    const int32_t pid = static_cast<int32_t>(::getpid());
    if (self.pid != pid) {
        char state = 0;
        uint64_t started = 0;
        if (!readProcessStat(pid, &state, &started)) started = 0;
        self = Process{pid, started};
    }
    return self;
}

bool processAlive(const Process &process) {
    if (process.pid <= 0) return false;
    if (::kill(process.pid, 0) != 0 && errno == ESRCH) return false;
    char state = 0;
    uint64_t started = 0;
    if (!readProcessStat(process.pid, &state, &started))
        return ::kill(process.pid, 0) == 0 || errno == EPERM;
    if (state == 'Z' || state == 'X') return false; // ended, not yet reaped
    return process.started == 0 || started == 0 || started == process.started;
}

uint32_t hashName(const char *name) {
    uint32_t hash = 2166136261u;
    for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619u;
    return hash | 1; // never 0, the hash of no name
}

void futexWake(uint32_t *word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word still holds `seen`, until woken or the absolute monotonic
// deadline (none: without limit). Any return is a reason to look again.
void futexWait(uint32_t *word, uint32_t seen, const timespec *deadline) {
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, seen, deadline, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void wakeSleepers(Table &table, bool &wake) {
    if (table.sleepers == 0) return;
    ++table.wakeSequence;
    wake = true;
}

bool holds(const Holder &holder) { return holder.pid != 0 && holder.references != 0; }

void freeSlot(Table &table, uint32_t slot, bool &wake) {
    for (Holder &holder : table.holders[slot]) holder = Holder{};
    table.slots[slot].nameHash = 0;
    ++table.slots[slot].generation;
    table.slots[slot].used = 0;
    wakeSleepers(table, wake); // a waiter on a handle closed under it gives up
}

// Drops the references of the slot's dead holders; frees the slot when none is left.
void dropDeadHolders(Table &table, uint32_t slot, const Process &me, bool &wake) {
    bool anyLeft = false;
    for (Holder &holder : table.holders[slot]) {
        if (!holds(holder)) continue;
        const Process process{holder.pid, holder.started};
        if (process == me || processAlive(process)) {
            anyLeft = true;
        } else {
            holder = Holder{};
        }
    }
    if (!anyLeft) freeSlot(table, slot, wake);
}

void dropAllDeadHolders(Table &table, bool &wake) {
    const Process me = currentProcess();
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (table.slots[slot].used) dropDeadHolders(table, slot, me, wake);
}

// The table lock for the length of one call. A lock whose owner died is made
// consistent and the dead processes' references dropped before anything else.
class TableLock {
public:
    explicit TableLock(Table &table) : table_(table) { lock(); }
    ~TableLock() { unlock(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    bool held() const { return held_; }
    bool &wake() { return wake_; }

    void lock() {
        const int result = ::pthread_mutex_lock(&table_.lock);
        if (result == EOWNERDEAD) {
            ::pthread_mutex_consistent(&table_.lock);
            held_ = true;
            dropAllDeadHolders(table_, wake_);
        } else {
            held_ = result == 0;
        }
    }
    // Lets the lock go, then wakes the sleepers that an update asked for.
    void unlock() {
        if (!held_) return;
        held_ = false;
        ::pthread_mutex_unlock(&table_.lock);
        if (wake_) futexWake(&table_.wakeSequence);
        wake_ = false;
    }

private:
    Table &table_;
    bool held_ = false;
    bool wake_ = false;
};

bool initialiseTable(Table &table) {
    std::memset(&table, 0, offsetof(Table, holders));
    pthread_mutexattr_t attributes;
    if (::pthread_mutexattr_init(&attributes) != 0) return false;
    bool made = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                ::pthread_mutex_init(&table.lock, &attributes) == 0;
    ::pthread_mutexattr_destroy(&attributes);
    if (!made) return false;
    table.size = sizeof(Table);
    table.magic = kTableMagic;
    return true;
}

bool tableName(char (&name)[256]) {
    const char *setting = std::getenv("LUSYS_SEMAPHORES");
    int length;
    if (setting && *setting) {
        length = std::snprintf(name, sizeof name, "%s%s", setting[0] == '/' ? "" : "/", setting);
    } else {
        length = std::snprintf(name, sizeof name, "/lusys-semaphores-%u",
                               static_cast<unsigned>(::getuid()));
    }
    return length > 0 && static_cast<std::size_t>(length) < sizeof name;
}

// Maps the table, making it when this is its first user. The first user initialises
// it under a lock on the file, which goes with a process that dies doing so; the next
// one finds no magic and starts again.
Table *mapTable() {
    char name[256];
    if (!tableName(name)) return nullptr;
    const int fd = ::shm_open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int locked;
    do locked = ::fcntl(fd, F_OFD_SETLKW, &whole);
    while (locked != 0 && errno == EINTR);

    Table *table = nullptr;
    struct stat status {};
    if (locked == 0 && ::fstat(fd, &status) == 0 &&
        (status.st_size == static_cast<off_t>(sizeof(Table)) ||
         (status.st_size == 0 && ::ftruncate(fd, sizeof(Table)) == 0))) {
        void *view = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) table = static_cast<Table *>(view);
    }
    if (table) {
        const bool ready = table->magic == kTableMagic && table->size == sizeof(Table);
        // A table of another layout is left to its users; a half-made one is made again.
        if (!ready && (table->magic != 0 || !initialiseTable(*table))) {
            ::munmap(table, sizeof(Table));
            table = nullptr;
        }
    }
    if (locked == 0) {
        whole.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &whole);
    }
    ::close(fd);
    return table;
}

// The table, mapped at the first call of the process; null when it cannot be had.
Table *table() {
    Table *table = __atomic_load_n(&attachedTable, __ATOMIC_ACQUIRE);
    if (table) return table;
    ::pthread_mutex_lock(&attachLock);
    table = attachedTable;
    if (!table) {
        table = mapTable();
        if (table) {
            {
                // Semaphores whose holders all died while nobody looked are freed now.
                TableLock lock(*table);
                if (lock.held()) dropAllDeadHolders(*table, lock.wake());
            }
            __atomic_store_n(&attachedTable, table, __ATOMIC_RELEASE);
        }
    }
    ::pthread_mutex_unlock(&attachLock);
    return table;
}

Holder *holderOf(Table &table, uint32_t slot, const Process &process) {
    for (Holder &holder : table.holders[slot])
        if (holds(holder) && holder.pid == process.pid && holder.started == process.started)
            return &holder;
    return nullptr;
}

// One reference fewer for the process; the slot is freed with its last holder.
void dropReference(Table &table, uint32_t slot, const Process &process, bool &wake) {
    Holder *holder = holderOf(table, slot, process);
    if (!holder) return;
    if (--holder->references == 0) holder->pid = 0;
    for (const Holder &other : table.holders[slot])
        if (holds(other)) return;
    freeSlot(table, slot, wake);
}

bool addReference(Table &table, uint32_t slot, const Process &process) {
    if (Holder *holder = holderOf(table, slot, process)) {
        if (holder->references == UINT32_MAX) return false;
        ++holder->references;
        return true;
    }
    for (Holder &holder : table.holders[slot]) {
        if (holds(holder)) continue;
        holder.started = process.started;
        holder.references = 1;
        holder.pid = process.pid;
        return true;
    }
    return false;
}

// A live, named slot of that name, or kSlotCount.
uint32_t findName(Table &table, const char *name, uint32_t hash) {
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        const Slot &entry = table.slots[slot];
        if (entry.used && entry.nameHash == hash && std::strcmp(table.names[slot], name) == 0)
            return slot;
    }
    return kSlotCount;
}

uint32_t findFreeSlot(const Table &table) {
    for (uint32_t slot = 0; slot < kSlotCount; ++slot)
        if (!table.slots[slot].used) return slot;
    return kSlotCount;
}

bool slotLive(const Table &table, uint32_t slot, uint32_t generation) {
    return table.slots[slot].used && table.slots[slot].generation == generation;
}

// The semaphore behind a handle of this process's, or null. Call with the lock held.
SemaphoreHandle *semaphoreOf(Table &table, HANDLE handle) {
    SemaphoreHandle *semaphore = liveHandles.find(handle);
    return semaphore && slotLive(table, semaphore->slot, semaphore->generation) ? semaphore : nullptr;
}

enum class Opening { CreateOrOpen, OpenOnly };

// Finds the named semaphore or makes one, and takes a reference to it for this
// process. Answers the last-error code of the outcome; the slot when it succeeded.
DWORD referenceSlot(Table &t, TableLock &lock, Opening opening, LONG initialCount,
                    LONG maximumCount, const char *name, uint32_t *found) {
    const Process me = currentProcess();
    const bool named = *name != '\0';
    const uint32_t hash = named ? hashName(name) : 0;
    uint32_t slot = named ? findName(t, name, hash) : kSlotCount;
    if (slot != kSlotCount) {
        // Only a semaphore that a live process still holds is found.
        dropDeadHolders(t, slot, me, lock.wake());
        if (!t.slots[slot].used) slot = kSlotCount;
    }
    const bool existed = slot != kSlotCount;
    if (!existed) {
        if (opening == Opening::OpenOnly) return ERROR_FILE_NOT_FOUND;
        slot = findFreeSlot(t);
        if (slot == kSlotCount) {
            dropAllDeadHolders(t, lock.wake());
            slot = findFreeSlot(t);
        }
        if (slot == kSlotCount) return ERROR_NOT_ENOUGH_MEMORY;
        Slot &entry = t.slots[slot];
        std::strcpy(t.names[slot], name);
        entry.nameHash = hash;
        entry.count = initialCount;
        entry.maximum = maximumCount;
        ++entry.generation;
        entry.used = 1;
    }
    if (!addReference(t, slot, me)) {
        if (!existed) freeSlot(t, slot, lock.wake());
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *found = slot;
    return existed && opening == Opening::CreateOrOpen ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

HANDLE openSemaphore(Opening opening, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (name && ::strnlen(name, kNameBytes) == kNameBytes) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const bool named = name && *name;
    const bool badCounts = maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount;
    if (opening == Opening::CreateOrOpen ? badCounts : !named) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Table *shared = table();
    auto *semaphore = shared ? new (std::nothrow) SemaphoreHandle : nullptr;
    if (!semaphore) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    {
        TableLock lock(*shared);
        uint32_t slot = kSlotCount;
        if (lock.held())
            error = referenceSlot(*shared, lock, opening, initialCount, maximumCount,
                                  named ? name : "", &slot);
        if (slot != kSlotCount) {
            liveHandles.add(semaphore);
            semaphore->slot = slot;
            semaphore->generation = shared->slots[slot].generation;
            semaphore->holder = currentProcess();
        } else {
            delete semaphore;
            semaphore = nullptr;
        }
    }
    SetLastError(error);
    return semaphore;
}

timespec deadlineAfter(DWORD milliseconds) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

bool passed(const timespec &deadline) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

DWORD waitFor(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Table *shared = __atomic_load_n(&attachedTable, __ATOMIC_ACQUIRE);
    if (!shared) { // no semaphore was ever made here, so none of these is one
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const timespec deadline = deadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
    Table &t = *shared;
    // Read before the lock is taken, so that a bad array cannot end us holding it.
    HANDLE list[MAXIMUM_WAIT_OBJECTS];
    std::memcpy(list, handles, count * sizeof(HANDLE));
    uint32_t slots[MAXIMUM_WAIT_OBJECTS];
    uint32_t generations[MAXIMUM_WAIT_OBJECTS];

    TableLock lock(t);
    if (!lock.held()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        const SemaphoreHandle *semaphore = semaphoreOf(t, list[i]);
        if (!semaphore) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        slots[i] = semaphore->slot;
        generations[i] = semaphore->generation;
        // Waiting for all of one semaphore twice can never be met by one unit each.
        for (DWORD j = 0; waitAll && j < i; ++j) {
            if (slots[j] == slots[i]) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
    }
    for (;;) {
        DWORD ready = 0;
        DWORD first = count;
        for (DWORD i = 0; i < count; ++i) {
            if (!slotLive(t, slots[i], generations[i])) { // closed while we slept
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (t.slots[slots[i]].count > 0) {
                ++ready;
                if (first == count) first = i;
            }
        }
        if (waitAll && ready == count) {
            for (DWORD i = 0; i < count; ++i) --t.slots[slots[i]].count;
            return WAIT_OBJECT_0;
        }
        if (!waitAll && first < count) {
            --t.slots[slots[first]].count;
            return WAIT_OBJECT_0 + first;
        }
        if (milliseconds == 0 || (milliseconds != INFINITE && passed(deadline)))
            return WAIT_TIMEOUT;
        const uint32_t seen = t.wakeSequence;
        ++t.sleepers;
        lock.unlock();
        futexWait(&t.wakeSequence, seen, milliseconds == INFINITE ? nullptr : &deadline);
        lock.lock();
        if (!lock.held()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        --t.sleepers;
    }
}

bool SemaphoreHandle::close() {
    Table *shared = __atomic_load_n(&attachedTable, __ATOMIC_ACQUIRE);
    if (!shared) return false;
    {
        TableLock lock(*shared);
        if (!lock.held() || !liveHandles.take(this)) return false;
        if (holder == currentProcess() && slotLive(*shared, slot, generation))
            dropReference(*shared, slot, holder, lock.wake());
    }
    delete this;
    return true;
}

} // namespace

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                        LPCSTR name) {
    return openSemaphore(Opening::CreateOrOpen, initialCount, maximumCount, name);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return openSemaphore(Opening::OpenOnly, 0, 0, name);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Table *shared = __atomic_load_n(&attachedTable, __ATOMIC_ACQUIRE);
    if (!shared) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LONG previous = 0;
    {
        TableLock lock(*shared);
        const SemaphoreHandle *handle = lock.held() ? semaphoreOf(*shared, semaphore) : nullptr;
        if (!handle) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        Slot &entry = shared->slots[handle->slot];
        if (static_cast<int64_t>(entry.count) + releaseCount > entry.maximum) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        previous = entry.count;
        entry.count += releaseCount;
        wakeSleepers(*shared, lock.wake());
    }
    // Written once the lock is let go: a bad pointer must not kill us holding it.
    if (previousCount) *previousCount = previous;
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds) {
    return waitFor(count, handles, waitAll, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return waitFor(1, &handle, TRUE, milliseconds);
}

bool holdSemaphoreTableLock() {
    Table *shared = table();
    if (!shared) return false;
    const int result = ::pthread_mutex_lock(&shared->lock);
    if (result == EOWNERDEAD) return ::pthread_mutex_consistent(&shared->lock) == 0;
    return result == 0;
}

} // namespace os::posix
