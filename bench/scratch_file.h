// Scratch files of the working directory, filled with the same random bytes each run.
#pragma once

#include <cstddef>

namespace bench {

// Makes (or replaces) the file with `bytes` bytes; false when it cannot.
bool makeScratchFile(const char *name, std::size_t bytes);

} // namespace bench
