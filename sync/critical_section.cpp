// Lock records that any thread may initialise any number of times, and thin wrappers
// for thread and process identity and sleeping.
//
// The state word moves only by atomic exchange: not initialised, busy (some thread is
// creating or deleting the section), ready (LU_CS_*). Initialisation claims a record
// only from not initialised (compare-and-exchange), so a record that is ready is never
// marked busy and a concurrent enter on it cannot fail spuriously.
#include "lusys.h"

#include "../os/os.h"

namespace {

constexpr LONG kNotInitialised = LU_CS_NOT_INITIALISED;
constexpr LONG kBusy = LU_CS_BUSY;
constexpr LONG kReady = LU_CS_READY;

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LuCriticalSection::section),
              "room for the platform's critical section");

LONG volatile *stateOf(LuCriticalSection *record) {
    return reinterpret_cast<LONG volatile *>(&record->state);
}

CRITICAL_SECTION *sectionOf(LuCriticalSection *record) {
    return reinterpret_cast<CRITICAL_SECTION *>(record->section);
}

LONG readState(LuCriticalSection *record) {
    return __atomic_load_n(stateOf(record), __ATOMIC_ACQUIRE);
}

} // namespace

extern "C" {

void LU_API LuInitializeCriticalSection(LuCriticalSection *record) {
    if (!record || readState(record) == kReady) return;
    for (;;) {
        LONG previous = os::InterlockedCompareExchange(stateOf(record), kBusy, kNotInitialised);
        if (previous == kNotInitialised) {
            os::InitializeCriticalSection(sectionOf(record));
            os::InterlockedExchange(stateOf(record), kReady);
            return;
        }
        if (previous == kReady) return;
        // Another thread is creating or deleting the section: wait for it.
        os::Sleep(0);
        if (readState(record) == kReady) return;
    }
}

LuStatus LU_API LuEnterCriticalSection(LuCriticalSection *record) {
    if (!record || readState(record) != kReady) return LU_FAILED;
    os::EnterCriticalSection(sectionOf(record));
    return LU_OK;
}

void LU_API LuLeaveCriticalSection(LuCriticalSection *record) {
    if (!record) return;
    os::LeaveCriticalSection(sectionOf(record));
}

void LU_API LuDeleteCriticalSection(LuCriticalSection *record) {
    if (!record) return;
    for (;;) {
        LONG previous = os::InterlockedExchange(stateOf(record), kBusy);
        if (previous == kReady) {
            os::DeleteCriticalSection(sectionOf(record));
            os::InterlockedExchange(stateOf(record), kNotInitialised);
            return;
        }
        if (previous == kNotInitialised) {
            os::InterlockedExchange(stateOf(record), kNotInitialised);
            return;
        }
        os::Sleep(0);
    }
}

uint32_t LU_API LuGetCurrentThreadId(void) { return os::GetCurrentThreadId(); }

uint32_t LU_API LuGetCurrentProcessId(void) { return os::GetCurrentProcessId(); }

void LU_API LuSleep(uint32_t milliseconds, uint32_t) { os::Sleep(milliseconds); }

} // extern "C"
