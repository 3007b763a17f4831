// What a buffer handle is: the buffer's address. Buffers never move, so a lock hands back
// that address and an unlock only says whether there was a buffer. The memory family's
// exported lock calls are these, and a family that locks buffers on a hot path (a
// semaphore get) calls them directly, without a trip through the export table.
#pragma once

#include <cstdint>

#include "lusys.h"
#include "../support/results.h"

namespace lusys::buffers {

inline LuHandle handleOf(const void *address) { return reinterpret_cast<LuHandle>(address); }
inline void *addressOf(LuHandle handle) { return reinterpret_cast<void *>(handle); }
inline std::int32_t unlocked(LuHandle handle) {
    return handle != kNoHandle ? kSuccess : kFailure;
}

} // namespace lusys::buffers
