// The pooled allocator: buffers carved out of pools of global memory, one ring of
// pools per owner (the calling process for private buffers, owner 0 for shareable
// ones). Used by the memory family on Win32s, always inside the allocator lock.
#pragma once

#include <cstdint>

namespace lusys {

// `shareable`: a shareable buffer (owner 0) rather than one of the calling process;
// `size` at most kLargestBuffer (buffer_limit.h). Null when the memory cannot be had.
void *poolAllocBuffer(bool shareable, uint32_t size);
// An address that no pool of the owner holds is ignored.
void poolFreeBuffer(bool shareable, const void *address);
// Payload capacity of the block holding the address, kNoSize when no pool of the owner
// has it.
uint32_t poolGetBufferSize(bool shareable, const void *address);

} // namespace lusys
