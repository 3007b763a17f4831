// Files opened by OpenFile and moved with the _l calls, directory listing, read-only
// mappings, and the few path services the families need: the file rows of
// ../calls.inc (OpenFile, _stat and CreateFileMappingA are in ../by_hand.h).
#pragma once

#include "platform.h"

#include <sys/stat.h> // struct _stat

namespace os::win32 {

// Creates a file only when no file of that name exists (CREATE_NEW), so that a file
// another process made in the meantime is never cut. Answers true when this call
// made the file; the handle is closed at once.
inline bool CreateNewFile(LPCSTR name) {
    HANDLE file = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

} // namespace os::win32

namespace os {
#define LU_OS_SECTION_FILES
#include "../calls.inc"
} // namespace os
