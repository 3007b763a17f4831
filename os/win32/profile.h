// Profile (INI file) reads: the profile rows of ../calls.inc.
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_PROFILE
#include "../calls.inc"
} // namespace os
