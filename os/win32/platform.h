// Common include of the Win32 forwarders: <windows.h>, the path separator, and what a
// row of ../calls.inc forwards to: the Win32 call itself, or for an LU_OS_OWN row the
// layer's own function in namespace os::win32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace os {
// Directory separator of this platform's paths: the one written when a path is joined
// and the only one a family splits at. Callers of LuFileStripPath and the preferences
// already stored rely on that: the INI file name in a preference key and the side-file
// name of a block record are what follows the last '\'.
constexpr char kPathSeparator = '\\';
constexpr bool isPathSeparator(char c) { return c == '\\'; }
} // namespace os

#define LU_PLATFORM_SET_LAST_ERROR(code) ::SetLastError(code)
#define LU_OS_PLATFORM_CALL(name) ::name
#define LU_OS_OWN_CALL(name) ::os::win32::name

#include "../forwarders.h"

namespace os {
#define LU_OS_SECTION_PLATFORM
#include "../calls.inc"
} // namespace os
