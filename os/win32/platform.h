// Common include of the Win32 forwarders.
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

#include "../fault.h"
