// The registry (extended and classic calls) and the user's name: the registry rows of
// ../calls.inc.
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_REGISTRY
#include "../calls.inc"
} // namespace os
