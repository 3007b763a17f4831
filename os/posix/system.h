// Platform and version queries, time, processor features and pointer checks.
//
// The platform this layer presents is chosen by the LUSYS_PERSONALITY setting, read
// once per process:
//
//   setting          GetVersion    GetVersionExA: version, build, dwPlatformId
//   unset or empty   0x00000106    6.1, build 0, 3 (no Windows platform: this one)
//   win95            0xC0000004    4.0, build 0x040003B6 (950), 1 VER_PLATFORM_WIN32_WINDOWS
//   win31            0x80000A03    3.10, build 0, 0 VER_PLATFORM_WIN32s
//
// Any other value counts as unset. The native version 6.1 is the one the Windows
// suite sees on its NT platform: callers that compare versions find a current system.
//
// Pointer checks ask the kernel (they never touch the memory themselves, so they
// cannot fault): a range is readable when every page of it can be read through
// process_vm_readv on this process; writable when madvise(MADV_POPULATE_WRITE) can
// fault all of it in for writing, which writes nothing but does what a first write
// would (memory is committed, a shared page copied, a file page marked dirty), as the
// Windows check that writes to each page does; executable when /proc/self/maps shows
// it executable. A page that is mapped but has nothing behind it (a file mapping past
// the end of its file) is neither readable nor writable. Where the kernel refuses a
// call (older kernels, filters of system calls), the maps alone decide.
#pragma once

#include "platform.h"

#include <ctime>

using FARPROC = LONG_PTR (*)();

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA *;
static_assert(sizeof(OSVERSIONINFOA) == 148, "the Windows record");

enum : DWORD {
    VER_PLATFORM_WIN32s = 0,
    VER_PLATFORM_WIN32_WINDOWS = 1,
    VER_PLATFORM_WIN32_NT = 2,
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME *;

// Processor features that IsProcessorFeaturePresent answers from the processor.
enum : DWORD {
    PF_COMPARE_EXCHANGE_DOUBLE = 2,
    PF_MMX_INSTRUCTIONS_AVAILABLE = 3,
    PF_XMMI_INSTRUCTIONS_AVAILABLE = 6,
    PF_RDTSC_INSTRUCTION_AVAILABLE = 8,
    PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10,
    PF_SSE3_INSTRUCTIONS_AVAILABLE = 13,
    PF_COMPARE_EXCHANGE128 = 14,
};

namespace os::posix {

DWORD GetVersion();
// Fills the record when its size field is sizeof(OSVERSIONINFOA); otherwise FALSE
// with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

void GetLocalTime(LPSYSTEMTIME time);

// x86-64 always has SSE2 (and the system saves its registers); the other features
// listed above are read from the processor; any other feature answers FALSE.
BOOL IsProcessorFeaturePresent(DWORD feature);

// The run-time's calendar time, behind the seam so that a failed conversion can be
// forced. localtime answers a record of the calling thread's own.
time_t time(time_t *now);
struct tm *localtime(const time_t *when);

// Nonzero when the range cannot be accessed in the way named. A count of 0 answers 0,
// even for null; null with any other count is bad, as is a range that wraps around
// the end of the address space.
BOOL IsBadReadPtr(const void *address, UINT_PTR bytes);
BOOL IsBadWritePtr(void *address, UINT_PTR bytes);
BOOL IsBadHugeReadPtr(const void *address, UINT_PTR bytes);
BOOL IsBadHugeWritePtr(void *address, UINT_PTR bytes);
BOOL IsBadCodePtr(FARPROC address);
// The characters up to the terminator, or the first `bytes` when no terminator comes
// before, must be readable; a count of 0 answers 0.
BOOL IsBadStringPtrA(LPCSTR address, UINT_PTR bytes);

// The platform identifier that GetVersionExA reports natively: none of Windows'.
constexpr DWORD kNativePlatformId = 3;

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_SYSTEM
#include "../calls.inc"
} // namespace os
