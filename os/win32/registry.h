// The registry (extended and classic calls) and the user's name: the registry rows of
// ../calls.inc.
#pragma once

#include "platform.h"

namespace os::win32 {

// Each registry call is committed on its own here.
inline void BeginRegistryBatch() {}
inline LONG EndRegistryBatch() { return ERROR_SUCCESS; }

} // namespace os::win32

namespace os {
#define LU_OS_SECTION_REGISTRY
#include "../calls.inc"
} // namespace os
