// Platform and version queries, time, processor features and pointer checks: the
// system rows of ../calls.inc.
#pragma once

#include "platform.h"

#include <ctime>

namespace os::win32 {

// Whether the system supports a processor feature (for SSE, that it saves the
// registers across task switches). Looked up at run time: systems before Windows 98
// and NT 4 lack the call, and answer no.
inline BOOL IsProcessorFeaturePresent(DWORD feature) {
    using Query = BOOL(WINAPI *)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    auto query = kernel ? reinterpret_cast<Query>(
                              reinterpret_cast<void *>(::GetProcAddress(kernel, "IsProcessorFeaturePresent")))
                        : nullptr;
    return query ? query(feature) : FALSE;
}

} // namespace os::win32

namespace os {
#define LU_OS_SECTION_SYSTEM
#include "../calls.inc"
} // namespace os
