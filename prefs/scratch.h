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

private:
    char *data_ = nullptr;
};

} // namespace lusys
