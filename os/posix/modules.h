// The file a loaded module came from, for the layer's module and resource calls.
#pragma once

#include <cstddef>

#include "resources.h" // HMODULE

namespace os::posix {

// The file of a module: null and the main program by /proc/self/exe, others by the name
// they were loaded by, made absolute when it is not. False when it does not fit.
bool modulePath(HMODULE module, char *path, std::size_t capacity);

} // namespace os::posix
