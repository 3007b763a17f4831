// Waits and releases. A wait for one semaphore and every release change the slot's
// state word by compare-and-swap and take no lock; only a wait for several members
// holds the table lock, with their words marked busy while it decides. A waiter that
// must sleep counts itself among the sleepers before its last look at the counts, and
// a release looks at the sleepers after its change, so that one of the two always sees
// the other. The clock is read only once a timed wait has to sleep.
#include "semaphores.h"
#include "semaphore_handles.h"
#include "semaphore_table.h"

#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os::posix {
namespace {

using semaphore::Binding;
using semaphore::Slot;
using semaphore::Table;

// Sleeps while *word still holds `seen`, until woken or the absolute monotonic
// deadline (none: without limit). Any return is a reason to look again.
void futexWait(uint32_t *word, uint32_t seen, const timespec *deadline) {
    ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, seen, deadline, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

// When a wait's time is up, counted from the first time it has to sleep.
class Deadline {
public:
    explicit Deadline(DWORD milliseconds) : milliseconds_(milliseconds) {}

    // Whether the time is up; the first call starts the clock. Never for INFINITE.
    bool passed() {
        if (milliseconds_ == INFINITE) return false;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (!started_) {
            started_ = true;
            at_ = now;
            at_.tv_sec += milliseconds_ / 1000;
            at_.tv_nsec += static_cast<long>(milliseconds_ % 1000) * 1000000L;
            if (at_.tv_nsec >= 1000000000L) {
                at_.tv_nsec -= 1000000000L;
                ++at_.tv_sec;
            }
            return false;
        }
        return now.tv_sec > at_.tv_sec || (now.tv_sec == at_.tv_sec && now.tv_nsec >= at_.tv_nsec);
    }
    const timespec *when() const { return milliseconds_ == INFINITE ? nullptr : &at_; }

private:
    DWORD milliseconds_;
    bool started_ = false;
    timespec at_{};
};

bool compareAndSwap(Slot &slot, uint64_t &expected, uint64_t desired) {
    return __atomic_compare_exchange_n(&slot.state, &expected, desired, true, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

enum class Take { Taken, Empty, Busy, Gone };

Take tryTake(Slot &slot, uint32_t generation) {
    uint64_t state = semaphore::loadState(slot);
    for (;;) {
        if (semaphore::generationOf(state) != generation) return Take::Gone;
        if (semaphore::isBusy(state)) return Take::Busy;
        if (semaphore::countOf(state) == 0) return Take::Empty;
        if (compareAndSwap(slot, state, state - 1)) return Take::Taken;
    }
}

enum class Give { Given, TooManyPosts, Busy, Gone };

Give tryGive(Slot &slot, uint32_t generation, LONG releaseCount, LONG *previous) {
    uint64_t state = semaphore::loadState(slot);
    for (;;) {
        if (semaphore::generationOf(state) != generation) return Give::Gone;
        if (semaphore::isBusy(state)) return Give::Busy;
        const LONG count = semaphore::countOf(state);
        if (static_cast<int64_t>(count) + releaseCount > slot.maximum) return Give::TooManyPosts;
        if (compareAndSwap(slot, state, state + static_cast<uint64_t>(releaseCount))) {
            *previous = count;
            return Give::Given;
        }
    }
}

// A release whose first try found the slot busy tries again once the marks are gone.
__attribute__((noinline)) Give releaseAfter(Give give, Table &t, Binding member,
                                            LONG releaseCount, LONG *previous) {
    while (give == Give::Busy && semaphore::waitOutBusyMarks(t))
        give = tryGive(t.slots[member.slot], member.generation, releaseCount, previous);
    return give == Give::Busy ? Give::Gone : give;
}

DWORD failedWait(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}

// What a wait for one semaphore does when its first try took nothing: kept out of line,
// so that the try that takes a unit at once is a few instructions.
__attribute__((noinline)) DWORD waitForOneAfter(Take take, Table &t, Binding member,
                                                DWORD milliseconds) {
    Slot &slot = t.slots[member.slot];
    Deadline deadline(milliseconds);
    for (;;) {
        if (take == Take::Empty && milliseconds != 0) {
            const uint32_t seen = __atomic_load_n(&t.wakeSequence, __ATOMIC_SEQ_CST);
            __atomic_fetch_add(&t.sleepers, 1, __ATOMIC_SEQ_CST);
            take = tryTake(slot, member.generation);
            const bool sleep = take == Take::Empty && !deadline.passed();
            if (sleep) futexWait(&t.wakeSequence, seen, deadline.when());
            __atomic_fetch_sub(&t.sleepers, 1, __ATOMIC_SEQ_CST);
            if (sleep) {
                take = tryTake(slot, member.generation);
                continue;
            }
        }
        switch (take) {
        case Take::Taken: return WAIT_OBJECT_0;
        case Take::Empty: return WAIT_TIMEOUT;
        case Take::Gone: return failedWait(ERROR_INVALID_HANDLE); // closed while we slept
        case Take::Busy:
            if (!semaphore::waitOutBusyMarks(t)) return failedWait(ERROR_INVALID_HANDLE);
            take = tryTake(slot, member.generation);
            break;
        }
    }
}

DWORD waitForOne(Table &t, Binding member, DWORD milliseconds) {
    const Take take = tryTake(t.slots[member.slot], member.generation);
    return take == Take::Taken ? WAIT_OBJECT_0 : waitForOneAfter(take, t, member, milliseconds);
}

// The distinct slots of a wait for several members, marked busy while the table lock
// is held; a wait for any may name one semaphore twice. A stale handle to a slot taken
// again since stays apart from the live one, so that marking refuses it.
class MarkedMembers {
public:
    MarkedMembers(Table &table, const Binding *members, DWORD count) : table_(table) {
        for (DWORD i = 0; i < count; ++i) {
            DWORD u = 0;
            while (u < distinct_ && (slots_[u].slot != members[i].slot ||
                                     slots_[u].generation != members[i].generation))
                ++u;
            if (u == distinct_) slots_[distinct_++] = members[i];
            distinctOf_[i] = u;
        }
    }

    // Marks every slot busy, keeping its state from before; false when one was closed
    // (then none stays marked).
    bool mark() {
        for (DWORD u = 0; u < distinct_; ++u) {
            Slot &slot = table_.slots[slots_[u].slot];
            uint64_t state = semaphore::loadState(slot);
            for (;;) {
                if (semaphore::generationOf(state) != slots_[u].generation) {
                    unmark(u);
                    return false;
                }
                if (compareAndSwap(slot, state, state | semaphore::kBusy)) break;
            }
            states_[u] = state;
        }
        return true;
    }
    LONG count(DWORD member) const { return semaphore::countOf(states_[distinctOf_[member]]); }
    void take(DWORD member) { --states_[distinctOf_[member]]; }
    // Writes the states back, with what was taken, and lets the marks go.
    void unmark() { unmark(distinct_); }

private:
    void unmark(DWORD marked) {
        for (DWORD u = 0; u < marked; ++u)
            __atomic_store_n(&table_.slots[slots_[u].slot].state, states_[u], __ATOMIC_SEQ_CST);
    }

    Table &table_;
    DWORD distinct_ = 0;
    Binding slots_[MAXIMUM_WAIT_OBJECTS];
    uint64_t states_[MAXIMUM_WAIT_OBJECTS];
    DWORD distinctOf_[MAXIMUM_WAIT_OBJECTS];
};

DWORD waitForSeveral(Table &t, const HANDLE *handles, DWORD count, bool waitAll,
                     DWORD milliseconds) {
    Binding members[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        if (!semaphore::bindingOf(handles[i], &members[i])) return failedWait(ERROR_INVALID_HANDLE);
        // Waiting for all of one semaphore twice can never be met by one unit each.
        for (DWORD j = 0; waitAll && j < i; ++j)
            if (members[j].slot == members[i].slot) return failedWait(ERROR_INVALID_PARAMETER);
    }
    MarkedMembers marked(t, members, count);
    Deadline deadline(milliseconds);
    semaphore::TableLock lock(t);
    for (;;) {
        if (!lock.held() || !marked.mark()) return failedWait(ERROR_INVALID_HANDLE);
        DWORD ready = 0;
        DWORD first = count;
        for (DWORD i = 0; i < count; ++i) {
            if (marked.count(i) > 0) {
                ++ready;
                if (first == count) first = i;
            }
        }
        if (waitAll && ready == count) {
            for (DWORD i = 0; i < count; ++i) marked.take(i);
            marked.unmark();
            return WAIT_OBJECT_0;
        }
        if (!waitAll && first < count) {
            marked.take(first);
            marked.unmark();
            return WAIT_OBJECT_0 + first;
        }
        if (milliseconds == 0 || deadline.passed()) {
            marked.unmark();
            return WAIT_TIMEOUT;
        }
        // Counted among the sleepers before the marks go: a release after that wakes us.
        const uint32_t seen = __atomic_load_n(&t.wakeSequence, __ATOMIC_SEQ_CST);
        __atomic_fetch_add(&t.sleepers, 1, __ATOMIC_SEQ_CST);
        marked.unmark();
        lock.unlock();
        futexWait(&t.wakeSequence, seen, deadline.when());
        __atomic_fetch_sub(&t.sleepers, 1, __ATOMIC_SEQ_CST);
        lock.lock();
    }
}

DWORD waitFor(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return failedWait(ERROR_INVALID_PARAMETER);
    Table *shared = semaphore::attachedTable();
    if (!shared) return failedWait(ERROR_INVALID_HANDLE); // none of these can be ours
    if (count > 1) return waitForSeveral(*shared, handles, count, waitAll != FALSE, milliseconds);
    Binding member{};
    if (!semaphore::bindingOf(handles[0], &member)) return failedWait(ERROR_INVALID_HANDLE);
    return waitForOne(*shared, member, milliseconds);
}

} // namespace

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Binding member{};
    // A bound handle was made after the table was mapped.
    Table *shared = semaphore::bindingOf(semaphore, &member) ? semaphore::attachedTable() : nullptr;
    if (!shared) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LONG previous = 0;
    Give give = tryGive(shared->slots[member.slot], member.generation, releaseCount, &previous);
    if (give != Give::Given) give = releaseAfter(give, *shared, member, releaseCount, &previous);
    if (give != Give::Given) {
        SetLastError(give == Give::TooManyPosts ? ERROR_TOO_MANY_POSTS : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    semaphore::wakeSleepersNow(*shared);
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

} // namespace os::posix
