// The random numbers of the stress programs: xorshift32 over one state word of the
// caller's (never 0), so that every thread or process draws its own sequence.
#pragma once

#include <cstdint>

namespace stress {

inline std::uint32_t next(std::uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace stress
