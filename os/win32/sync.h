// Critical sections, identity, sleeping and the closing of handles: the sync rows of
// ../calls.inc (the atomics and CloseHandle are in ../by_hand.h).
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_SYNC
#include "../calls.inc"
} // namespace os
