// The platform's handle behind a file handle of the files family (an HFILE holds the
// handle's value), for the calls that take a HANDLE. Internal to the library.
#pragma once

#include <cstdint>

#include "lusys.h"
#include "../os/os.h"

namespace lusys {

inline HANDLE platformHandle(LuFileHandle file) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(file));
}

} // namespace lusys
