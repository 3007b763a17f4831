// Critical sections, atomics, identity, sleeping, semaphores and waits.
#pragma once

#include "platform.h"

namespace os {

inline void InitializeCriticalSection(CRITICAL_SECTION *section) { ::InitializeCriticalSection(section); }
inline void EnterCriticalSection(CRITICAL_SECTION *section) { ::EnterCriticalSection(section); }
inline void LeaveCriticalSection(CRITICAL_SECTION *section) { ::LeaveCriticalSection(section); }
inline void DeleteCriticalSection(CRITICAL_SECTION *section) { ::DeleteCriticalSection(section); }

// Full-barrier atomic exchange; answers the previous value.
inline LONG InterlockedExchange(LONG volatile *target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Full-barrier compare-and-exchange; answers the previous value.
inline LONG InterlockedCompareExchange(LONG volatile *target, LONG value, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// Sleeping cannot fail; the hook only counts the calls, so that tests can see waits.
inline void Sleep(DWORD milliseconds) {
    (void)fault::fails("Sleep");
    ::Sleep(milliseconds);
}
inline DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }
inline DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

inline HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                               LONG maximumCount, LPCSTR name) {
    LU_OS_FAULT(CreateSemaphoreA, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    HANDLE semaphore = ::CreateSemaphoreA(attributes, initialCount, maximumCount, name);
    if (semaphore) {
        fault::track(fault::Resource::Semaphore, +1);
        fault::remember(semaphore, fault::Resource::Semaphore);
    }
    return semaphore;
}

inline DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                                    DWORD milliseconds) {
    LU_OS_FAULT(WaitForMultipleObjects, ERROR_INVALID_HANDLE, WAIT_FAILED);
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

inline BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    LU_OS_FAULT(ReleaseSemaphore, ERROR_TOO_MANY_POSTS, FALSE);
    return ::ReleaseSemaphore(semaphore, releaseCount, previousCount);
}

inline BOOL CloseHandle(HANDLE handle) {
    BOOL closed = ::CloseHandle(handle);
    if (closed) fault::forget(handle);
    return closed;
}

} // namespace os
