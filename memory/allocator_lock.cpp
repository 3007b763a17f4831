#include "allocator_lock.h"

namespace lusys {
LuCriticalSection allocatorLock;   // zero-initialised: not ready until attach
}
