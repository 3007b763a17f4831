// The Windows calls that the test programs (and lutool) make themselves, on POSIX.
// Natively `#include <windows.h>` finds this header: it brings the Windows types of the
// platform layer (os/posix/*.h) and declares the calls in the global namespace, as
// the real header does.
//
// Registry, named semaphores, directory listings, the Windows directory, INI reads, version,
// user name, identities, module names and the last-error code forward to the
// platform layer's plain functions (os::posix), so that a test sees the same registry,
// objects and answers as the library. The rest is written here over POSIX: files and directories,
// processes, threads, pipes, virtual memory, named shared memory, modules (dlopen),
// environment, clock, atomics.
//
// Platform differences, decided once here:
//  - Paths may use '\' or '/': every call here takes both, as the platform layer does.
//  - A module handle is the module's load base, as the platform layer has it.
//    GetModuleHandleA matches a loaded object by its file name, a version suffix
//    allowed ("liblusys.so" finds liblusys.so.1). Shared objects have no ordinals:
//    GetProcAddress by ordinal finds nothing, by name only the module's own symbols.
//  - CreateProcessA splits the command line by the rules of the Windows run-time
//    (quotes, backslashes before quotes) into the argument vector; a program named
//    with ".exe" that does not exist is run without the suffix. Every descriptor made
//    here closes on exec, so a child gets only the standard handles given in
//    STARTUPINFOA (with STARTF_USESTDHANDLES) or else this process's own.
//  - A process killed by a signal exits with 128 + the signal number, as in a shell.
//  - CreateFileA does not enforce sharing modes (the tests use it for markers and NUL).
//  - CreateFileMappingA of INVALID_HANDLE_VALUE with a name is POSIX shared memory of
//    that name, removed when the creator's handle closes; OpenFileMappingA opens it.
//  - The calls forwarded here reach the library's own platform layer, which the test
//    build of the library exports: one layer in the process, with one table of
//    handles and one last-error code for the test and the library. They bypass the
//    seam, so a test's own calls are neither failed nor counted. (lutool, beside the
//    shipped library, forwards to a copy of its own.)
//  - Error codes are long constants, as the Windows headers spell them.
#pragma once

#include "os/os.h"

#include <cstdint>

// ---- types and constants that the platform layer has no use for ---------------------

#define CALLBACK

using LPCWSTR = const wchar_t *;
using LPWSTR = wchar_t *;
using PVOID = void *;
using PDWORD = DWORD *;
using LPLONG_PTR = LONG_PTR *;
using FARPROC = LONG_PTR (*)();
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<UINT_PTR>(p) >> 16) == 0)

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA *;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION *;

// Each guarded: the platform layer defines some of them for its own calls.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x1u
#endif
#ifndef FILE_SHARE_WRITE
#define FILE_SHARE_WRITE 0x2u
#endif
#ifndef CREATE_NEW
#define CREATE_NEW 1u
#endif
#ifndef CREATE_ALWAYS
#define CREATE_ALWAYS 2u
#endif
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif
#ifndef OPEN_ALWAYS
#define OPEN_ALWAYS 4u
#endif
#ifndef TRUNCATE_EXISTING
#define TRUNCATE_EXISTING 5u
#endif
#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x1u
#endif
#ifndef FILE_ATTRIBUTE_DIRECTORY
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#endif
#ifndef FILE_ATTRIBUTE_ARCHIVE
#define FILE_ATTRIBUTE_ARCHIVE 0x20u
#endif
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x80u
#endif
#ifndef INVALID_FILE_ATTRIBUTES
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#endif
#ifndef FILE_BEGIN
#define FILE_BEGIN 0u
#endif
#ifndef FILE_CURRENT
#define FILE_CURRENT 1u
#endif
#ifndef FILE_END
#define FILE_END 2u
#endif
#ifndef INVALID_FILE_SIZE
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#endif
#ifndef INVALID_SET_FILE_POINTER
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#endif

#ifndef HANDLE_FLAG_INHERIT
#define HANDLE_FLAG_INHERIT 0x1u
#endif
#ifndef STARTF_USESTDHANDLES
#define STARTF_USESTDHANDLES 0x100u
#endif
#ifndef STILL_ACTIVE
#define STILL_ACTIVE 259u
#endif
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x4u
#endif

#ifndef MEM_COMMIT
#define MEM_COMMIT 0x1000u
#endif
#ifndef MEM_RESERVE
#define MEM_RESERVE 0x2000u
#endif
#ifndef MEM_DECOMMIT
#define MEM_DECOMMIT 0x4000u
#endif
#ifndef MEM_RELEASE
#define MEM_RELEASE 0x8000u
#endif
#ifndef PAGE_NOACCESS
#define PAGE_NOACCESS 0x01u
#endif
#ifndef PAGE_READONLY
#define PAGE_READONLY 0x02u
#endif
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif
#ifndef PAGE_WRITECOPY
#define PAGE_WRITECOPY 0x08u
#endif
#ifndef PAGE_EXECUTE
#define PAGE_EXECUTE 0x10u
#endif
#ifndef PAGE_EXECUTE_READ
#define PAGE_EXECUTE_READ 0x20u
#endif
#ifndef PAGE_EXECUTE_READWRITE
#define PAGE_EXECUTE_READWRITE 0x40u
#endif
#ifndef PAGE_GUARD
#define PAGE_GUARD 0x100u
#endif

#ifndef FILE_MAP_WRITE
#define FILE_MAP_WRITE 0x2u
#endif
#ifndef FILE_MAP_READ
#define FILE_MAP_READ 0x4u
#endif
#ifndef FILE_MAP_ALL_ACCESS
#define FILE_MAP_ALL_ACCESS 0xF001Fu
#endif

// Error codes as the Windows headers spell them, long constants: the registry calls
// answer a LONG, and a test compares it with these as it does on Windows.
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_SEEK 25L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_NOACCESS 998L
#define ERROR_FILE_INVALID 1006L
#define ERROR_KEY_DELETED 1018L
#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

// ---- last error, identity, version, clock --------------------------------------------

DWORD GetLastError();
void SetLastError(DWORD code);
DWORD GetVersion();
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
void GetLocalTime(SYSTEMTIME *time);
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                               DWORD size, LPCSTR file);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
LPSTR GetCommandLineA();
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);

// ---- atomics -------------------------------------------------------------------------

inline LONG InterlockedIncrement(LONG volatile *target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile *target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile *target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile *target, LONG value) {
    return os::InterlockedExchange(target, value);
}
inline LONG InterlockedCompareExchange(LONG volatile *target, LONG value, LONG comparand) {
    return os::InterlockedCompareExchange(target, value, comparand);
}

// ---- registry ------------------------------------------------------------------------

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD size);
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR className, LPDWORD classSize, FILETIME *lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                      LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                      LPDWORD securityDescriptorSize, FILETIME *lastWrite);

// ---- handles, waits, semaphores ------------------------------------------------------

BOOL CloseHandle(HANDLE handle);
BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds);
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// ---- files and directories -----------------------------------------------------------

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD done, void *overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done, void *overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL DeleteFileA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR name);
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *found);
BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA *found);
BOOL FindClose(HANDLE listing);

// ---- mappings ------------------------------------------------------------------------

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// ---- virtual memory ------------------------------------------------------------------

LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect);
BOOL VirtualProtect(LPVOID address, SIZE_T bytes, DWORD protect, PDWORD oldProtect);
BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD type);

// ---- processes and threads -----------------------------------------------------------

BOOL CreatePipe(PHANDLE readEnd, PHANDLE writeEnd, LPSECURITY_ATTRIBUTES attributes,
                DWORD size);
BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION information);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
BOOL TerminateProcess(HANDLE process, UINT code);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);

// ---- modules -------------------------------------------------------------------------

HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
