// The registry and named semaphores: the platform layer's own calls, so that a test
// reads and writes the same databases and objects as the library.
#include "windows_objects.h"

// Passes registry and semaphore calls straight to the functions of the same name in os::posix.
// Arguments go through unchanged and in order, and the result comes back as it is, with no checks,
// conversion or state kept here. The calls are written with their namespace, so that they reach
// the platform layer and not the global function being defined.
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return os::posix::RegOpenKeyExA(root, subKey, options, access, result);
}

LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return os::posix::RegOpenKeyA(root, subKey, result);
}

// The class name and attributes are handed on like the rest; what is done with them is up to the
// platform layer.
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     LPDWORD disposition) {
    return os::posix::RegCreateKeyExA(root, subKey, reserved, className, options, access,
                                      attributes, result, disposition);
}

LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result) {
    return os::posix::RegCreateKeyA(root, subKey, result);
}

// Registry keys are not entered in the test side's own object table, so closing one does not go
// through dispose.
LONG RegCloseKey(HKEY key) { return os::posix::RegCloseKey(key); }

// The size pointer goes through untouched, so what it holds on entry and on return is between the
// caller and the platform layer.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    return os::posix::RegQueryValueExA(key, name, reserved, type, data, size);
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size) {
    return os::posix::RegQueryValueA(key, subKey, data, size);
}

// The size is the caller's count; no length is measured here and no terminating null is added for
// strings.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD size) {
    return os::posix::RegSetValueExA(key, name, reserved, type, data, size);
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size) {
    return os::posix::RegSetValueA(key, subKey, type, data, size);
}

// Takes the buffer size by value, so unlike RegEnumKeyExA it has no way to hand a length back
// through that argument.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    return os::posix::RegEnumKeyA(key, index, name, size);
}

// The position is the caller's index; nothing about an enumeration is remembered between calls
// here.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR className, LPDWORD classSize, FILETIME *lastWrite) {
    return os::posix::RegEnumKeyExA(key, index, name, nameSize, reserved, className, classSize,
                                    lastWrite);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    return os::posix::RegEnumValueA(key, index, name, nameSize, reserved, type, data, dataSize);
}

// Takes the same argument types as RegDeleteValueA, so mixing the two up would still compile.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) { return os::posix::RegDeleteKeyA(key, subKey); }

LONG RegDeleteValueA(HKEY key, LPCSTR name) { return os::posix::RegDeleteValueA(key, name); }

// Many neighbouring arguments share the type LPDWORD, so the compiler would not notice two of them
// swapped; their order has to be kept by hand.
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                      LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptorSize, FILETIME *lastWrite) {
    return os::posix::RegQueryInfoKeyA(key, className, classSize, reserved, subKeys,
                                       maxSubKeyLength, maxClassLength, values,
                                       maxValueNameLength, maxValueLength,
                                       securityDescriptorSize, lastWrite);
}

// The handle comes from the platform layer and is not adopted here, so objectOf is not the way to
// find it. The two counts have the same type, initial before maximum.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name) {
    return os::posix::CreateSemaphoreA(attributes, initialCount, maximumCount, name);
}

HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name) {
    return os::posix::OpenSemaphoreA(access, inherit, name);
}

// The previous count is written, if at all, by the platform layer; this call does not look at the
// pointer.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    return os::posix::ReleaseSemaphore(semaphore, releaseCount, previousCount);
}
