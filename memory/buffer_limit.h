// The largest buffer the memory family hands out, on every platform and width.
#pragma once

#include <cstdint>

namespace lusys {

// Every buffer is smaller than 0x7FFE0000 bytes, the most that 32-bit Windows gives one
// block. A 64-bit process could be given more, but a larger request fails on every
// platform and width alike, before any memory is touched, so that no buffer's size passes
// the 31 bits of the signed sizes and positions that the buffered-I/O and stream records
// carry.
constexpr std::uint32_t kLargestBuffer = 0x7FFDFFFFu;

} // namespace lusys
