// The shared table: mapping it, its lock and its recovery, and who holds what.
//
// When a process dies holding the lock, the next one to take it drops the references
// of every dead process; a semaphore whose holders are all gone is freed, so its name
// starts afresh. A killed process leaves nothing to repair beyond that and its busy
// marks: each update keeps the table readable at every step, and the units a dead
// process took are lost just as they are when it dies after its wait.
#include "semaphore_table.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os::posix::semaphore {
namespace {

constexpr uint64_t kTableMagic = 0x3242544D4553554Cull; // "LUSEMTB2"

// This process's copy of the layer: the mapped table, set once and kept for the
// process's life.
pthread_mutex_t attachLock = PTHREAD_MUTEX_INITIALIZER;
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

bool holds(const Holder &holder) { return holder.pid != 0 && holder.references != 0; }

void freeSlot(Table &table, uint32_t slot, bool &wake) {
    for (Holder &holder : table.holders[slot]) holder = Holder{};
    Slot &entry = table.slots[slot];
    entry.nameHash = 0;
    // A new generation: what a stale handle still tries on the slot fails.
    const uint32_t next = generationOf(loadState(entry)) + 1;
    __atomic_store_n(&entry.state, stateOf(next, 0), __ATOMIC_SEQ_CST);
    entry.used = 0;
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

// Busy marks are made only under the lock: once its owner is dead, any left are its.
void clearBusyMarks(Table &table) {
    for (Slot &slot : table.slots)
        if (isBusy(loadState(slot))) __atomic_fetch_and(&slot.state, ~kBusy, __ATOMIC_SEQ_CST);
}

void futexWake(uint32_t *word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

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

Holder *holderOf(Table &table, uint32_t slot, const Process &process) {
    for (Holder &holder : table.holders[slot])
        if (holds(holder) && holder.pid == process.pid && holder.started == process.started)
            return &holder;
    return nullptr;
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

} // namespace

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

Table *mappedTable;

Table *table() {
    Table *table = attachedTable();
    if (table) return table;
    ::pthread_mutex_lock(&attachLock);
    table = mappedTable;
    if (!table) {
        table = mapTable();
        if (table) {
            {
                // Semaphores whose holders all died while nobody looked are freed now.
                TableLock lock(*table);
                if (lock.held()) dropAllDeadHolders(*table, lock.wake());
            }
            __atomic_store_n(&mappedTable, table, __ATOMIC_RELEASE);
        }
    }
    ::pthread_mutex_unlock(&attachLock);
    return table;
}

void TableLock::lock() {
    const int result = ::pthread_mutex_lock(&table_.lock);
    if (result == EOWNERDEAD) {
        ::pthread_mutex_consistent(&table_.lock);
        held_ = true;
        clearBusyMarks(table_);
        dropAllDeadHolders(table_, wake_);
    } else {
        held_ = result == 0;
    }
}

void TableLock::unlock() {
    if (!held_) return;
    held_ = false;
    ::pthread_mutex_unlock(&table_.lock);
    if (wake_) futexWake(&table_.wakeSequence);
    wake_ = false;
}

bool waitOutBusyMarks(Table &table) {
    TableLock lock(table);
    return lock.held();
}

void wakeSleepers(Table &table, bool &wake) {
    if (__atomic_load_n(&table.sleepers, __ATOMIC_SEQ_CST) == 0) return;
    __atomic_fetch_add(&table.wakeSequence, 1, __ATOMIC_SEQ_CST);
    wake = true;
}

void wakeAllSleepers(Table &table) {
    bool wake = false;
    wakeSleepers(table, wake);
    if (wake) futexWake(&table.wakeSequence);
}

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
        entry.maximum = maximumCount;
        const uint32_t generation = generationOf(loadState(entry)) + 1;
        __atomic_store_n(&entry.state, stateOf(generation, initialCount), __ATOMIC_SEQ_CST);
        entry.used = 1;
    }
    if (!addReference(t, slot, me)) {
        if (!existed) freeSlot(t, slot, lock.wake());
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *found = slot;
    return existed && opening == Opening::CreateOrOpen ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

void dropReference(Table &table, uint32_t slot, const Process &process, bool &wake) {
    Holder *holder = holderOf(table, slot, process);
    if (!holder) return;
    if (--holder->references == 0) holder->pid = 0;
    for (const Holder &other : table.holders[slot])
        if (holds(other)) return;
    freeSlot(table, slot, wake);
}

bool holdTableLock() {
    Table *shared = table();
    if (!shared) return false;
    const int result = ::pthread_mutex_lock(&shared->lock);
    if (result == EOWNERDEAD) return ::pthread_mutex_consistent(&shared->lock) == 0;
    return result == 0;
}

} // namespace os::posix::semaphore
