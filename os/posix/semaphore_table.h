// The table of semaphores that the processes of one user share: its layout, its lock,
// and the record of which processes hold which semaphore.
//
// The table holds every semaphore's count and maximum, its name, and for each process
// that holds handles to it the process's id, start time and number of handles. A
// robust process-shared mutex guards every change of who holds what. A count, though,
// lives with its slot's generation in one word that takes and releases change by
// compare-and-swap, so that the uncontended ones need no lock at all; a wait for
// several members at once marks each of their words busy while it decides under the
// lock, and whoever finds a word busy waits for the lock to be let go. Waiters sleep on
// one futex word that every release moves on while anyone sleeps.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

#include <pthread.h>

namespace os::posix::semaphore {

constexpr uint32_t kSlotCount = 4096;
constexpr uint32_t kHoldersPerSlot = 64;
constexpr std::size_t kNameBytes = MAX_PATH + 1;

// A slot's state word: its generation in the high half, the count in the low 31 bits
// (a maximum is at most 0x7fffffff) and above the count the busy mark. Read and
// written only with the compiler's atomics: other processes change it too.
constexpr uint64_t kCountMask = 0x7fffffffu;
constexpr uint64_t kBusy = 0x80000000u;
constexpr uint32_t generationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
constexpr LONG countOf(uint64_t state) { return static_cast<LONG>(state & kCountMask); }
constexpr bool isBusy(uint64_t state) { return (state & kBusy) != 0; }
constexpr uint64_t stateOf(uint32_t generation, LONG count) {
    return static_cast<uint64_t>(generation) << 32 | static_cast<uint64_t>(count);
}

// One process's handles to one semaphore. The pid is written last and cleared when
// the references reach 0, so an entry with a pid is a holder.
struct Holder {
    int32_t pid;
    uint32_t references;
    uint64_t started; // the process's start time, which tells a reused pid apart
};

struct Slot {
    uint64_t state;     // generation, busy mark and count (see above)
    uint32_t used;
    uint32_t nameHash;  // 0 and an empty name for an unnamed semaphore
    LONG maximum;       // fixed while the slot is used
};

struct Table {
    uint64_t magic;     // set last by the process that initialised the table
    uint64_t size;
    pthread_mutex_t lock;
    uint32_t wakeSequence; // futex word: moves on at every release that may wake someone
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

Process currentProcess();

// The table, mapped at the first call of the process; null when it cannot be had.
Table *table();
// The table if this process has mapped it, else null (then no semaphore was made here).
extern Table *mappedTable; // set once
inline Table *attachedTable() { return __atomic_load_n(&mappedTable, __ATOMIC_ACQUIRE); }

// The table lock for the length of one call. A lock whose owner died is made
// consistent, the busy marks it left are cleared and the dead processes' references
// dropped before anything else.
class TableLock {
public:
    explicit TableLock(Table &table) : table_(table) { lock(); }
    ~TableLock() { unlock(); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

    bool held() const { return held_; }
    // Set by an update that sleepers must hear of once the lock is let go.
    bool &wake() { return wake_; }

    void lock();
    // Lets the lock go, then wakes the sleepers that an update asked for.
    void unlock();

private:
    Table &table_;
    bool held_ = false;
    bool wake_ = false;
};

// Waits until no wait for several members holds the table, so that a busy mark seen
// before is gone (or was left by a dead process and has been cleared). False when the
// lock cannot be had.
bool waitOutBusyMarks(Table &table);

// Moves the futex word on when anyone may sleep on it; `wake` says to wake them.
void wakeSleepers(Table &table, bool &wake);
// The same for an update made without the lock, waking them at once.
void wakeAllSleepers(Table &table);
inline void wakeSleepersNow(Table &table) {
    if (__atomic_load_n(&table.sleepers, __ATOMIC_SEQ_CST) != 0) wakeAllSleepers(table);
}

enum class Opening { CreateOrOpen, OpenOnly };

// With the lock held: finds the named semaphore or makes one, and takes a reference to
// it for this process. Answers the last-error code of the outcome, and the slot when
// it succeeded.
DWORD referenceSlot(Table &table, TableLock &lock, Opening opening, LONG initialCount,
                    LONG maximumCount, const char *name, uint32_t *found);
// With the lock held: one reference fewer for the process; the slot is freed with its
// last holder.
void dropReference(Table &table, uint32_t slot, const Process &process, bool &wake);

inline uint64_t loadState(const Slot &slot) { return __atomic_load_n(&slot.state, __ATOMIC_SEQ_CST); }
inline bool slotLive(const Table &table, uint32_t slot, uint32_t generation) {
    return table.slots[slot].used && generationOf(loadState(table.slots[slot])) == generation;
}

// Takes the table's lock and keeps it (see holdSemaphoreTableLock).
bool holdTableLock();

} // namespace os::posix::semaphore
