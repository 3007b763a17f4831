// Heaps and global memory: the memory rows of ../calls.inc.
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_MEMORY
#include "../calls.inc"
} // namespace os
