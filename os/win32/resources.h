// Module file names, version information and string resources: the resource rows of
// ../calls.inc.
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_RESOURCES
#include "../calls.inc"
} // namespace os
