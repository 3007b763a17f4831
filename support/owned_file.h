// A file opened through the files family that its holder closes on every path.
// Internal to the library.
#pragma once

#include <cstdint>

#include "lusys.h"
#include "file_handle.h"
#include "results.h"

namespace lusys {

class OwnedFile {
public:
    OwnedFile() = default;
    ~OwnedFile() { close(); }
    OwnedFile(const OwnedFile &) = delete;
    OwnedFile &operator=(const OwnedFile &) = delete;

    // LuFileOpen's result: kSuccess, LU_SHARING_VIOLATION or kFailure.
    std::int32_t open(const char *path, const char *mode, LuOfStruct *record = nullptr) {
        close();
        return LuFileOpen(path, mode, record, &handle_);
    }
    LuFileHandle get() const { return handle_; }

    // Through to the disk: what follows may rely on these bytes surviving a stop.
    bool flush() const { return os::FlushFileBuffers(platformHandle(handle_)) != 0; }

    // False when the close failed; the file is given up either way.
    bool close() {
        if (handle_ == LU_INVALID_FILE) return true;
        const bool closed = LuFileClose(handle_) == kSuccess;
        handle_ = LU_INVALID_FILE;
        return closed;
    }

private:
    LuFileHandle handle_ = LU_INVALID_FILE;
};

} // namespace lusys
