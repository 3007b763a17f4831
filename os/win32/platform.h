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
// and the only one a family splits at (the library has always split at it alone).
constexpr char kPathSeparator = '\\';
constexpr bool isPathSeparator(char c) { return c == '\\'; }
} // namespace os

#define LU_PLATFORM_SET_LAST_ERROR(code) ::SetLastError(code)

#include "../fault.h"
