// Where a file path's directory part ends, for the families that split paths. Internal
// to the library.
#pragma once

#include <cstring>

#include "../os/os.h"

namespace lusys {

// The last directory separator of a path (the platform's: '\\' on Windows), or null.
inline const char *lastSeparator(const char *path) {
    const char *last = nullptr;
    for (const char *c = path; *c != '\0'; ++c)
        if (os::isPathSeparator(*c)) last = c;
    return last;
}

// Where the directory part of a path ends: after its last separator, or else after its
// last colon (a drive name); null when it has neither.
inline const char *directoryEnd(const char *path) {
    const char *cut = lastSeparator(path);
    if (!cut) cut = std::strrchr(path, ':');
    return cut ? cut + 1 : nullptr;
}

} // namespace lusys
