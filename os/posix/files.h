// Files opened by OpenFile and moved with the _l calls, directory listing, read-only
// mappings, and the few path services the families need, over POSIX.
//
// Paths: '\' is taken as a directory separator as well as '/', so that a name built the
// Windows way reaches the same file. Names are otherwise compared as the file system
// does, case-sensitively, except in a listing's wildcard pattern, which matches without
// regard to case as the Windows listing does.
//
// Sharing: an open made by OpenFile is refused with ERROR_SHARING_VIOLATION when the
// access or sharing of another open of the same file, in this process or any other
// that uses this layer, forbids it, as on Windows. A file that is open cannot be
// deleted (OF_DELETE) or renamed (MoveFileA) either.
#pragma once

#include "platform.h"

// Last-error codes of the file calls, with their Windows numbers.
enum : DWORD {
    ERROR_NOT_SAME_DEVICE = 17,
    ERROR_INVALID_ADDRESS = 487,
    ERROR_FILE_INVALID = 1006,
    ERROR_MAPPED_ALIGNMENT = 1132,
};

// A file handle of OpenFile: the file descriptor.
using HFILE = int;
constexpr HFILE HFILE_ERROR = -1;

constexpr int OFS_MAXPATHNAME = 128;

// The open-file record, in the Windows layout (136 bytes). szPathName receives the
// full path of every name opened with it; nErrCode the error code of a failed call.
struct OFSTRUCT {
    BYTE cBytes;
    BYTE fFixedDisk;
    WORD nErrCode;
    WORD Reserved1;
    WORD Reserved2;
    CHAR szPathName[OFS_MAXPATHNAME];
};
using LPOFSTRUCT = OFSTRUCT *;
static_assert(sizeof(OFSTRUCT) == 136, "OFSTRUCT in the Windows layout");

// OpenFile styles, with the values of the Windows API.
constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_SHARE_COMPAT = 0x0000;
constexpr UINT OF_SHARE_EXCLUSIVE = 0x0010;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr UINT OF_SHARE_DENY_READ = 0x0030;
constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
constexpr UINT OF_PARSE = 0x0100;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_EXIST = 0x4000;
constexpr UINT OF_REOPEN = 0x8000;

// A point in time as Windows keeps it: 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;

// One entry of a listing, in the Windows layout (320 bytes).
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA *;
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA in the Windows layout");

// Mapping protection and view access, with the values of the Windows API.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;

// The status block of _stat: the run-time library's fields, at this platform's widths.
// The times are left out: this platform's <sys/stat.h> spells st_atime and its kin as
// macros.
struct _stat {
    std::uint64_t st_dev;
    std::uint64_t st_ino;
    std::uint32_t st_mode;
    std::uint32_t st_nlink;
    std::uint32_t st_uid;
    std::uint32_t st_gid;
    std::uint64_t st_rdev;
    std::int64_t st_size;
};

namespace os::posix {

// Opens (or with OF_CREATE makes or cuts), deletes (OF_DELETE), tests (OF_EXIST, which
// answers 1 and keeps nothing open) or parses (OF_PARSE, answers 0) a file; OF_REOPEN
// takes the name from the record. Only a real open leaves a handle behind. An open (and
// OF_EXIST) of a name that reaches neither a regular file nor a character device fails
// with ERROR_ACCESS_DENIED, without waiting: a directory, a FIFO, a socket, a block
// device.
HFILE OpenFile(LPCSTR name, LPOFSTRUCT record, UINT style);
HFILE _lclose(HFILE file);
UINT _lread(HFILE file, LPVOID buffer, UINT bytes);
// Writing 0 bytes cuts or extends the file at the current position.
UINT _lwrite(HFILE file, LPCCH buffer, UINT bytes);
LONG _llseek(HFILE file, LONG offset, int origin);

// Cuts an open file at its current position; the handle is the HFILE widened.
BOOL SetEndOfFile(HANDLE file);

// Writes what the system holds of an open file through to the disk (fsync); the handle
// is the HFILE widened.
BOOL FlushFileBuffers(HANDLE file);

// Renames a file or directory; never replaces a name that exists.
BOOL MoveFileA(LPCSTR oldName, LPCSTR newName);

// Creates a file only when no file of that name exists, so that a file another process
// made in the meantime is never cut. Answers true when this call made the file.
bool CreateNewFile(LPCSTR name);

// Length of the full path of a name (without the terminator when it fits `size`, with
// it when it does not), 0 on failure.
DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart);

// Like the run-time's, a failure sets errno: ENOENT alone means there is no such name.
int _stat(const char *name, struct _stat *status);

// Listing by a wildcard pattern (`*`, `?`, "*.*" for every name); the handle is closed
// by FindClose.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found);
BOOL FindNextFileA(HANDLE listing, LPWIN32_FIND_DATAA found);
BOOL FindClose(HANDLE listing);

// Read-only mappings of a file opened by OpenFile; the mapping is closed by CloseHandle.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);

// The directory that stands for the Windows directory (the LUSYS_WINDOWS_DIR setting,
// else the layer's data directory), made when missing.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_FILES
#include "../calls.inc"
} // namespace os
