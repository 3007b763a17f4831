// Lock records that any thread may initialise any number of times, and thin wrappers
// for thread and process identity and sleeping.
//
// Initialisation claims a record only from not initialised (compare-and-exchange), so
// a record that is ready is never marked busy and a concurrent enter on it cannot fail
// spuriously.
#include "lusys.h"

#include "../os/os.h"
#include "../support/lock_record.h"

using namespace lusys::lock_record;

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
    return enter(record) ? LU_OK : LU_FAILED;
}

void LU_API LuLeaveCriticalSection(LuCriticalSection *record) { leave(record); }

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
