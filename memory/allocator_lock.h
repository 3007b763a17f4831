// The allocator lock: serialises every allocate, free and size call of the memory
// family. It lives in zero-initialised static storage and is made ready by the
// library's attach step.
#pragma once

#include "lusys.h"

namespace lusys {
extern LuCriticalSection allocatorLock;
}
