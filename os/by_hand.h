// The forwarders that a row of calls.inc cannot make, written once for both platforms,
// each saying why. Included by os.h after every area's header.
#pragma once

#include <cerrno>

namespace os {

// ---- sync ----------------------------------------------------------------------------

// Full-barrier atomic exchange; answers the previous value. The compiler's atomics on
// every platform: there is no platform call to forward to.
inline LONG InterlockedExchange(LONG volatile *target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Full-barrier compare-and-exchange; answers the previous value.
inline LONG InterlockedCompareExchange(LONG volatile *target, LONG value, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

namespace detail {
// A handle that CloseHandle gives back is counted and remembered with its kind: the
// one CloseHandle closes handles of every kind.
inline HANDLE heldUntilClosed(HANDLE handle, fault::Resource kind) {
    if (handle) {
        fault::track(kind, +1);
        fault::remember(handle, kind);
    }
    return handle;
}
} // namespace detail

// What it gives back is the kind remembered for the handle (see heldUntilClosed).
inline BOOL CloseHandle(HANDLE handle) {
    const BOOL closed = LU_OS_PLATFORM_CALL(CloseHandle)(handle);
    if (closed) fault::forget(handle);
    return closed;
}

// ---- semaphores ----------------------------------------------------------------------

inline HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                               LONG maximumCount, LPCSTR name) {
    LU_OS_FAIL_IF_ARMED("CreateSemaphoreA", ERROR_NOT_ENOUGH_MEMORY, nullptr)
    return detail::heldUntilClosed(
        LU_OS_PLATFORM_CALL(CreateSemaphoreA)(attributes, initialCount, maximumCount, name),
        fault::Resource::Semaphore);
}

// ---- files ---------------------------------------------------------------------------

// A failure writes its code into the record as well as the last error; and OpenFile
// also deletes (OF_DELETE), tests (OF_EXIST) and parses (OF_PARSE), so only a real open
// leaves a file behind to count.
inline HFILE OpenFile(LPCSTR name, LPOFSTRUCT record, UINT style) {
    if (fault::fails("OpenFile")) {
        if (record) record->nErrCode = ERROR_ACCESS_DENIED;
        LU_PLATFORM_SET_LAST_ERROR(ERROR_ACCESS_DENIED);
        return HFILE_ERROR;
    }
    const HFILE file = LU_OS_PLATFORM_CALL(OpenFile)(name, record, style);
    if (file != HFILE_ERROR && !(style & (OF_DELETE | OF_EXIST | OF_PARSE)))
        fault::track(fault::Resource::File, +1);
    return file;
}

// Like the run-time's, a failure sets errno, not the last error: ENOENT alone means
// there is no such name.
inline int _stat(const char *name, struct _stat *status) {
    if (fault::fails("_stat")) {
        errno = EACCES;
        return -1;
    }
    return LU_OS_PLATFORM_CALL(_stat)(name, status);
}

inline HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
    LU_OS_FAIL_IF_ARMED("CreateFileMappingA", ERROR_NOT_ENOUGH_MEMORY, nullptr)
    return detail::heldUntilClosed(LU_OS_PLATFORM_CALL(CreateFileMappingA)(
                                       file, attributes, protect, sizeHigh, sizeLow, name),
                                   fault::Resource::Mapping);
}

} // namespace os
