// A lock record's enter and leave, inline for the families that hold a record in every
// call (the allocator, thread memory), so that they pay no call through the library's
// export table; the exported LuEnterCriticalSection and LuLeaveCriticalSection are
// these. Internal to the library.
//
// The state word moves only by atomic exchange: not initialised, busy (some thread is
// creating or deleting the section), ready (LU_CS_*).
#pragma once

#include "lusys.h"
#include "../os/os.h"

namespace lusys::lock_record {

constexpr LONG kNotInitialised = LU_CS_NOT_INITIALISED;
constexpr LONG kBusy = LU_CS_BUSY;
constexpr LONG kReady = LU_CS_READY;

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LuCriticalSection::section),
              "room for the platform's critical section");

inline LONG volatile *stateOf(LuCriticalSection *record) {
    return reinterpret_cast<LONG volatile *>(&record->state);
}

inline CRITICAL_SECTION *sectionOf(LuCriticalSection *record) {
    return reinterpret_cast<CRITICAL_SECTION *>(record->section);
}

inline LONG readState(LuCriticalSection *record) {
    return __atomic_load_n(stateOf(record), __ATOMIC_ACQUIRE);
}

// False, and nothing held, for a null record or one that is not ready.
inline bool enter(LuCriticalSection *record) {
    if (!record || readState(record) != kReady) return false;
    os::EnterCriticalSection(sectionOf(record));
    return true;
}

inline void leave(LuCriticalSection *record) {
    if (record) os::LeaveCriticalSection(sectionOf(record));
}

} // namespace lusys::lock_record
