// Counting semaphores, named ones shared between processes, and the waits on them.
//
// Named semaphores live in one shared-memory table per user (the LUSYS_SEMAPHORES
// setting names it, "/lusys-semaphores-<uid>" by default). A semaphore lives while
// some process holds a handle to it: when the last holder closes it, or dies, it is
// gone, and the next create of its name starts afresh. Unnamed ones are private to
// the process that made them. Handles are closed with CloseHandle.
#pragma once

#include "platform.h"

enum : DWORD {
    WAIT_OBJECT_0 = 0,
    WAIT_ABANDONED = 0x80,
    WAIT_TIMEOUT = 0x102,
    WAIT_FAILED = 0xFFFFFFFF,
    INFINITE = 0xFFFFFFFF,
    MAXIMUM_WAIT_OBJECTS = 64,
    SEMAPHORE_MODIFY_STATE = 0x0002,
    SEMAPHORE_ALL_ACCESS = 0x1F0003,
};

namespace os::posix {

// A second create of a name hands back the existing semaphore with its count
// unchanged and the last error ERROR_ALREADY_EXISTS. Names are at most MAX_PATH bytes.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                        LONG maximumCount, LPCSTR name);
// An existing named semaphore, or null with ERROR_FILE_NOT_FOUND.
HANDLE OpenSemaphoreA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Refused with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
// 1 to MAXIMUM_WAIT_OBJECTS semaphores. Waiting for all takes one unit from each of
// them at once or from none; waiting for any takes from the first one that has a unit.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// For the recovery tests: takes the table's lock and keeps it, as a process killed in
// the middle of an update would; with `markedBusy`, in the middle of a wait for several
// members that semaphore is one of. False when the table or the handle cannot be had.
bool holdSemaphoreTableLock(HANDLE markedBusy = nullptr);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_SEMAPHORES
#include "../calls.inc"
} // namespace os
