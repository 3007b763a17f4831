// Critical sections, identity, sleeping, and the closing of handles (the atomics are
// the compiler's, in ../by_hand.h).
//
// A critical section is a recursive mutex private to the process. Thread identifiers
// are the kernel's thread ids, process identifiers the process ids; neither is ever 0.
#pragma once

#include "platform.h"

#include <pthread.h>

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION *;

// It lives in the six pointer-sized words that the library's lock record keeps for it.
static_assert(sizeof(CRITICAL_SECTION) <= 6 * sizeof(void *) &&
                  alignof(CRITICAL_SECTION) <= alignof(void *),
              "a critical section fits the lock record");

namespace os::posix {

void InitializeCriticalSection(CRITICAL_SECTION *section);
// The holder may enter again and leaves as often as it entered.
void EnterCriticalSection(CRITICAL_SECTION *section);
void LeaveCriticalSection(CRITICAL_SECTION *section);
void DeleteCriticalSection(CRITICAL_SECTION *section);

// 0 gives up the rest of the time slice; 0xFFFFFFFF (INFINITE) never returns.
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
// Asked of the kernel once, and again in a forked child.
DWORD GetCurrentProcessId();

// Closes a handle of any kind of object (see posix::KernelObject): FALSE with
// ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE and anything that is not a
// live object of this layer.
BOOL CloseHandle(HANDLE handle);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_SYNC
#include "../calls.inc"
} // namespace os
