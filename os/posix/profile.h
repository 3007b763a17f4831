// Profile (INI file) reads, read only, as documented for Windows.
//
// Profile reads take '\' as a directory separator as well as '/'; a bare file name is
// looked for in the directory standing for the Windows directory (LUSYS_WINDOWS_DIR).
// Only a regular file is read: any other (a FIFO, a device, a directory) is taken for
// a missing file, without waiting for it.
//
// The text is read by pure functions over the bytes of a file, so that they can be
// tested and fuzzed without files:
// - Lines end at '\n' (a NUL byte ends one too); blanks (space, tab, CR, VT, FF)
//   around every line, name and value are dropped; a UTF-8 byte order mark at the
//   start is skipped.
// - "[name]" starts a section (text after the ']' is ignored; without a ']' the line
//   is no section); the entries before the first section are those of the section "".
// - A line starting with ';' is a comment. A line "key=value" is an entry; a line
//   without '=' is nothing.
// - Sections and keys are found without regard to ASCII case; of several with the
//   same name the first one counts.
// - One pair of quotes around a value, '"' or '\'', is dropped.
#pragma once

#include <cstddef>

#include "platform.h"

namespace os::posix {

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                               DWORD size, LPCSTR file);

// GetPrivateProfileStringA over `length` bytes of text (null text: no file). The
// value of `key` in `section`, or the fallback (null: "") with its trailing blanks
// dropped, cut to size - 1 characters and terminated; answers the number of
// characters copied, size - 1 when cut. A null section lists the names of all
// sections, a null key those of the section's keys (the fallback, as a value, when the
// section has none or is missing): each name terminated and one more terminator after
// the last; a list that does not fit ends with the last name cut and two terminators,
// and answers size - 2. Nothing is written when size is 0 or buffer is null.
DWORD profileLookup(const char *text, std::size_t length, const char *section, const char *key,
                    const char *fallback, char *buffer, DWORD size);

// GetPrivateProfileIntA over the text: the leading number of the value (an optional
// sign, then decimal digits, or hexadecimal ones after "0x"; 0 when there are none),
// or the fallback when the value is missing or empty.
UINT profileInteger(const char *text, std::size_t length, const char *section, const char *key,
                    INT fallback);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_PROFILE
#include "../calls.inc"
} // namespace os
