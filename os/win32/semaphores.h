// Semaphores and the waits on them: the semaphore rows of ../calls.inc
// (CreateSemaphoreA is in ../by_hand.h).
#pragma once

#include "platform.h"

namespace os {
#define LU_OS_SECTION_SEMAPHORES
#include "../calls.inc"
} // namespace os
