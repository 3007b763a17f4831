// Where a file path's directory part ends, for the families that split paths.
#pragma once

#include "../os/os.h"

namespace lusys {

// The last directory separator of a path (the platform's: '\\' on Windows), or null.
inline const char *lastSeparator(const char *path) {
    const char *last = nullptr;
    for (const char *c = path; *c != '\0'; ++c)
        if (os::isPathSeparator(*c)) last = c;
    return last;
}

} // namespace lusys
