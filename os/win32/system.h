// Platform and version queries, module and resource services, time, pointer checks.
#pragma once

#include "platform.h"

#include <ctime>

namespace os {

inline DWORD GetVersion() { return ::GetVersion(); }

inline BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    LU_OS_FAULT(GetVersionExA, ERROR_INVALID_PARAMETER, FALSE);
    return ::GetVersionExA(info);
}

inline DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    LU_OS_FAULT(GetModuleFileNameA, ERROR_INVALID_HANDLE, 0);
    return ::GetModuleFileNameA(module, buffer, size);
}

inline DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
    LU_OS_FAULT(GetFileVersionInfoSizeA, ERROR_RESOURCE_DATA_NOT_FOUND, 0);
    return ::GetFileVersionInfoSizeA(file, handle);
}

inline BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data) {
    LU_OS_FAULT(GetFileVersionInfoA, ERROR_RESOURCE_DATA_NOT_FOUND, FALSE);
    return ::GetFileVersionInfoA(file, handle, size, data);
}

inline BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID *value, PUINT length) {
    LU_OS_FAULT(VerQueryValueA, ERROR_RESOURCE_DATA_NOT_FOUND, FALSE);
    return ::VerQueryValueA(block, subBlock, value, length);
}

inline int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    LU_OS_FAULT(LoadStringA, ERROR_RESOURCE_NAME_NOT_FOUND, 0);
    return ::LoadStringA(module, id, buffer, size);
}

inline void GetLocalTime(LPSYSTEMTIME time) { ::GetLocalTime(time); }

// Whether the system supports a processor feature (for SSE, that it saves the
// registers across task switches). Looked up at run time: systems before Windows 98
// and NT 4 lack the call, and answer no.
inline BOOL IsProcessorFeaturePresent(DWORD feature) {
    using Query = BOOL(WINAPI *)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto query = kernel ? reinterpret_cast<Query>(
                              reinterpret_cast<void *>(::GetProcAddress(kernel, "IsProcessorFeaturePresent")))
                        : nullptr;
    return query ? query(feature) : FALSE;
}

// The run-time's calendar time, behind the seam so that a failed conversion can be forced.
inline time_t time(time_t *now) { return ::time(now); }

inline struct tm *localtime(const time_t *when) {
    LU_OS_FAULT(localtime, ERROR_INVALID_PARAMETER, nullptr);
    return ::localtime(when);
}

inline BOOL IsBadReadPtr(const void *address, UINT_PTR bytes) { return ::IsBadReadPtr(address, bytes); }
inline BOOL IsBadWritePtr(void *address, UINT_PTR bytes) { return ::IsBadWritePtr(address, bytes); }
inline BOOL IsBadHugeReadPtr(const void *address, UINT_PTR bytes) { return ::IsBadHugeReadPtr(address, bytes); }
inline BOOL IsBadHugeWritePtr(void *address, UINT_PTR bytes) { return ::IsBadHugeWritePtr(address, bytes); }
inline BOOL IsBadCodePtr(FARPROC address) { return ::IsBadCodePtr(address); }
inline BOOL IsBadStringPtrA(LPCSTR address, UINT_PTR bytes) { return ::IsBadStringPtrA(address, bytes); }

} // namespace os
