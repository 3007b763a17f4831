// Files opened by OpenFile and moved with the _l calls, directory listing,
// read-only mappings, and the few path services the families need.
#pragma once

#include "platform.h"

#include <cerrno>
#include <sys/stat.h>

namespace os {

// OpenFile also deletes (OF_DELETE), tests (OF_EXIST) and parses (OF_PARSE); only a
// real open leaves a handle behind.
inline HFILE OpenFile(LPCSTR name, LPOFSTRUCT record, UINT style) {
    if (fault::fails("OpenFile")) {
        if (record) record->nErrCode = ERROR_ACCESS_DENIED;
        ::SetLastError(ERROR_ACCESS_DENIED);
        return HFILE_ERROR;
    }
    HFILE file = ::OpenFile(name, record, style);
    if (file != HFILE_ERROR && !(style & (OF_DELETE | OF_EXIST | OF_PARSE)))
        fault::track(fault::Resource::File, +1);
    return file;
}

inline HFILE _lclose(HFILE file) {
    HFILE result = ::_lclose(file);
    if (result != HFILE_ERROR) fault::track(fault::Resource::File, -1);
    return result;
}

inline UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
    LU_OS_FAULT(_lread, ERROR_READ_FAULT, HFILE_ERROR);
    return ::_lread(file, buffer, bytes);
}

inline UINT _lwrite(HFILE file, LPCCH buffer, UINT bytes) {
    LU_OS_FAULT(_lwrite, ERROR_WRITE_FAULT, HFILE_ERROR);
    return ::_lwrite(file, buffer, bytes);
}

inline LONG _llseek(HFILE file, LONG offset, int origin) {
    LU_OS_FAULT(_llseek, ERROR_SEEK, HFILE_ERROR);
    return ::_llseek(file, offset, origin);
}

// Writes what the system holds of an open file through to the disk.
inline BOOL FlushFileBuffers(HANDLE file) {
    LU_OS_FAULT(FlushFileBuffers, ERROR_WRITE_FAULT, FALSE);
    return ::FlushFileBuffers(file);
}

// Cuts an open file at its current position.
inline BOOL SetEndOfFile(HANDLE file) {
    LU_OS_FAULT(SetEndOfFile, ERROR_WRITE_FAULT, FALSE);
    return ::SetEndOfFile(file);
}

inline BOOL MoveFileA(LPCSTR oldName, LPCSTR newName) {
    LU_OS_FAULT(MoveFileA, ERROR_ACCESS_DENIED, FALSE);
    return ::MoveFileA(oldName, newName);
}

// Creates a file only when no file of that name exists (CREATE_NEW), so that a file
// another process made in the meantime is never cut. Answers true when this call
// made the file; the handle is closed at once.
inline bool CreateNewFile(LPCSTR name) {
    LU_OS_FAULT(CreateFileA, ERROR_ACCESS_DENIED, false);
    HANDLE file = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// Length of the full path of a name (without the terminator when it fits `size`,
// with it when it does not), 0 on failure.
inline DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart) {
    LU_OS_FAULT(GetFullPathNameA, ERROR_INVALID_NAME, 0);
    return ::GetFullPathNameA(name, size, buffer, filePart);
}

// Like the run-time's, a failure sets errno: ENOENT alone means there is no such name.
inline int _stat(const char *name, struct _stat *status) {
    if (fault::fails("_stat")) {
        errno = EACCES;
        return -1;
    }
    return ::_stat(name, status);
}

inline HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    LU_OS_FAULT(FindFirstFileA, ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    HANDLE listing = ::FindFirstFileA(pattern, found);
    if (listing != INVALID_HANDLE_VALUE) fault::track(fault::Resource::FindHandle, +1);
    return listing;
}

inline BOOL FindNextFileA(HANDLE listing, LPWIN32_FIND_DATAA found) {
    LU_OS_FAULT(FindNextFileA, ERROR_ACCESS_DENIED, FALSE);
    return ::FindNextFileA(listing, found);
}

inline BOOL FindClose(HANDLE listing) {
    BOOL closed = ::FindClose(listing);
    if (closed) fault::track(fault::Resource::FindHandle, -1);
    return closed;
}

inline DWORD GetLastError() { return ::GetLastError(); }
inline void SetLastError(DWORD code) { ::SetLastError(code); }

inline HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                 DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
    LU_OS_FAULT(CreateFileMappingA, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    HANDLE mapping = ::CreateFileMappingA(file, attributes, protect, sizeHigh, sizeLow, name);
    if (mapping) {
        fault::track(fault::Resource::Mapping, +1);
        fault::remember(mapping, fault::Resource::Mapping);
    }
    return mapping;
}

inline LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytes) {
    LU_OS_FAULT(MapViewOfFile, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    LPVOID view = ::MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
    if (view) fault::track(fault::Resource::View, +1);
    return view;
}

inline BOOL UnmapViewOfFile(LPCVOID view) {
    BOOL unmapped = ::UnmapViewOfFile(view);
    if (unmapped) fault::track(fault::Resource::View, -1);
    return unmapped;
}

inline UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    LU_OS_FAULT(GetWindowsDirectoryA, ERROR_ACCESS_DENIED, 0);
    return ::GetWindowsDirectoryA(buffer, size);
}

inline BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes) {
    LU_OS_FAULT(CreateDirectoryA, ERROR_ACCESS_DENIED, FALSE);
    return ::CreateDirectoryA(name, attributes);
}

} // namespace os
