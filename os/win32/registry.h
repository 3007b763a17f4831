// Registry (extended and classic calls) and profile (INI) reads.
#pragma once

#include "platform.h"

namespace os {

namespace detail {
inline LONG keyOpened(LONG status, PHKEY key) {
    if (status == ERROR_SUCCESS && key && *key) fault::track(fault::Resource::RegistryKey, +1);
    return status;
}
} // namespace detail

inline LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR className,
                            DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES attributes,
                            PHKEY result, LPDWORD disposition) {
    LU_OS_FAULT(RegCreateKeyExA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return detail::keyOpened(::RegCreateKeyExA(root, subKey, reserved, className, options,
                                               access, attributes, result, disposition),
                             result);
}

inline LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    LU_OS_FAULT(RegOpenKeyExA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return detail::keyOpened(::RegOpenKeyExA(root, subKey, options, access, result), result);
}

inline LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    LU_OS_FAULT(RegCreateKeyA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return detail::keyOpened(::RegCreateKeyA(root, subKey, result), result);
}

inline LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    LU_OS_FAULT(RegOpenKeyA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return detail::keyOpened(::RegOpenKeyA(root, subKey, result), result);
}

inline LONG RegCloseKey(HKEY key) {
    LONG status = ::RegCloseKey(key);
    if (status == ERROR_SUCCESS) fault::track(fault::Resource::RegistryKey, -1);
    return status;
}

inline LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                           DWORD size) {
    LU_OS_FAULT(RegSetValueExA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegSetValueExA(key, name, reserved, type, data, size);
}

inline LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) {
    LU_OS_FAULT(RegQueryValueExA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegQueryValueExA(key, name, reserved, type, data, size);
}

inline LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size) {
    LU_OS_FAULT(RegSetValueA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegSetValueA(key, subKey, type, data, size);
}

inline LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) {
    LU_OS_FAULT(RegQueryValueA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegQueryValueA(key, subKey, data, size);
}

inline LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    LU_OS_FAULT(RegEnumKeyA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegEnumKeyA(key, index, name, size);
}

// Writes the changes made below a key through to the disk.
inline LONG RegFlushKey(HKEY key) {
    LU_OS_FAULT(RegFlushKey, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegFlushKey(key);
}

inline LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    LU_OS_FAULT(RegDeleteKeyA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegDeleteKeyA(key, subKey);
}

inline LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    LU_OS_FAULT(RegDeleteValueA, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
    return ::RegDeleteValueA(key, name);
}

inline UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file) {
    return ::GetPrivateProfileIntA(section, key, fallback, file);
}

inline DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                                      DWORD size, LPCSTR file) {
    return ::GetPrivateProfileStringA(section, key, fallback, buffer, size, file);
}

inline BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    LU_OS_FAULT(GetUserNameA, ERROR_ACCESS_DENIED, FALSE);
    return ::GetUserNameA(buffer, size);
}

} // namespace os
