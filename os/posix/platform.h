// Common include of the POSIX platform layer: the Windows vocabulary that the
// families are written in (integer widths of the 32-bit API, handles, error codes),
// so that a family compiles unchanged on either platform. Each area header adds the
// records and constants of its own calls and declares them, as plain functions in
// namespace os::posix that the .cpp files beside it implement; the os:: forwarders
// over them come from ../calls.inc, as on Windows.
//
// The layer is written for Linux, not for POSIX at large: it uses open file
// description locks (F_OFD_SETLK), futexes, renameat2, process_vm_readv,
// MADV_POPULATE_WRITE and /proc. A port to another system starts here.
//
// Widths follow the Windows API, not the C types of this platform: DWORD, LONG, UINT
// and INT are 32 bits; handles and SIZE_T are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = int;
using CHAR = char;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;

using LPSTR = char *;
using LPCSTR = const char *;
using LPCCH = const char *;
using LPVOID = void *;
using LPCVOID = const void *;
using LPBYTE = BYTE *;
using LPDWORD = DWORD *;
using LPLONG = LONG *;
using PLONG = LONG *;
using PUINT = UINT *;

using HANDLE = void *;
using PHANDLE = HANDLE *;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES *;

#define WINAPI
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKELONG(low, high)                                                                \
    (static_cast<LONG>(static_cast<WORD>(static_cast<DWORD_PTR>(low) & 0xFFFF) |           \
                       (static_cast<DWORD>(static_cast<WORD>(static_cast<DWORD_PTR>(high) & 0xFFFF)) << 16)))

// Last-error codes, with the numbers of the Windows API: families and callers compare
// against them, so they must not change.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_DATA = 13,
    ERROR_OUTOFMEMORY = 14,
    ERROR_INVALID_DRIVE = 15,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_PROTECT = 19,
    ERROR_SEEK = 25,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_LOCK_VIOLATION = 33,
    ERROR_HANDLE_EOF = 38,
    ERROR_HANDLE_DISK_FULL = 39,
    ERROR_NOT_SUPPORTED = 50,
    ERROR_FILE_EXISTS = 80,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BROKEN_PIPE = 109,
    ERROR_DISK_FULL = 112,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_INVALID_NAME = 123,
    ERROR_NEGATIVE_SEEK = 131,
    ERROR_DIR_NOT_EMPTY = 145,
    ERROR_BAD_PATHNAME = 161,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_FILENAME_EXCED_RANGE = 206,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_TOO_MANY_POSTS = 298,
    ERROR_NOACCESS = 998,
    ERROR_BADDB = 1009,
    ERROR_BADKEY = 1010,
    ERROR_CANTOPEN = 1011,
    ERROR_CANTREAD = 1012,
    ERROR_CANTWRITE = 1013,
    ERROR_REGISTRY_IO_FAILED = 1016,
    ERROR_KEY_DELETED = 1018,
    ERROR_RESOURCE_DATA_NOT_FOUND = 1812,
    ERROR_RESOURCE_TYPE_NOT_FOUND = 1813,
    ERROR_RESOURCE_NAME_NOT_FOUND = 1814,
    ERROR_TIMEOUT = 1460,
};

namespace os {

// Directory separators of this platform's paths: both are accepted, the first is the
// one written when a path is joined.
constexpr char kPathSeparator = '/';
constexpr bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

namespace posix {

// The calling thread's last-error code, as the Windows calls keep it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Base of every object that a HANDLE stands for (semaphores, mappings, listings). The
// handle is the object's address; CloseHandle (or FindClose) ends it through close(),
// which answers false when the handle is not one it can close.
class KernelObject {
public:
    static constexpr std::uint32_t kLiveTag = 0x4C55484Eu; // "LUHN"
    virtual ~KernelObject() = default;
    virtual bool close() = 0;
    // The storage of objects is never given back to the C heap: once an object is gone
    // its tag is cleared and its storage waits for the next object of its size (as
    // Windows reuses handle values), so a handle closed twice is refused instead of
    // being read after it was freed.
    static void *operator new(std::size_t bytes);
    static void *operator new(std::size_t bytes, const std::nothrow_t &) noexcept;
    static void operator delete(void *storage, std::size_t bytes) noexcept;
    std::uint32_t tag = kLiveTag;
};

// The object behind a handle, or null when the handle is none of ours.
KernelObject *objectOf(HANDLE handle);

} // namespace posix
} // namespace os

#define LU_PLATFORM_SET_LAST_ERROR(code) ::os::posix::SetLastError(code)
#define LU_OS_PLATFORM_CALL(name) ::os::posix::name
#define LU_OS_OWN_CALL(name) ::os::posix::name

#include "../forwarders.h"

namespace os {
#define LU_OS_SECTION_PLATFORM
#include "../calls.inc"
} // namespace os
