// A private buffer of the memory family that its holder gives back on every path.
// Internal to the library.
#pragma once

#include <cstdint>

#include "lusys.h"

namespace lusys {

class OwnedBuffer {
public:
    OwnedBuffer() = default;
    // Takes over a buffer that allocBufferPtr gave (null: none).
    explicit OwnedBuffer(char *data) : data_(data) {}
    explicit OwnedBuffer(std::uint32_t size) : data_(static_cast<char *>(allocBufferPtr(size))) {}
    ~OwnedBuffer() {
        if (data_) freeBufferPtr(data_);
    }
    OwnedBuffer(const OwnedBuffer &) = delete;
    OwnedBuffer &operator=(const OwnedBuffer &) = delete;

    char *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Gives back the buffer held, if any, and takes one of `size` bytes.
    bool allocate(std::uint32_t size) {
        if (data_) freeBufferPtr(data_);
        data_ = static_cast<char *>(allocBufferPtr(size));
        return data_ != nullptr;
    }
    // Takes a buffer of `size` bytes that starts with the first `keep` bytes of the one
    // held; on failure the one held stays.
    bool grow(std::uint32_t size, std::uint32_t keep) {
        char *larger = static_cast<char *>(allocBufferPtr(size));
        if (!larger) return false;
        if (data_) {
            if (keep) LuMemCpy(larger, data_, keep);
            freeBufferPtr(data_);
        }
        data_ = larger;
        return true;
    }

private:
    char *data_ = nullptr;
};

} // namespace lusys
