// A buffer from the memory family that the preference families free on every path.
#pragma once

#include <cstdint>

#include "lusys.h"

namespace lusys {

class Scratch {
public:
    Scratch() = default;
    explicit Scratch(char *data) : data_(data) {}
    explicit Scratch(std::uint32_t size) : data_(static_cast<char *>(allocBufferPtr(size))) {}
    ~Scratch() {
        if (data_) freeBufferPtr(data_);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    char *get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Takes a buffer of `size` bytes in place of an empty one.
    bool allocate(std::uint32_t size) {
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
