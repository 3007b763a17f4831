// A bounds-checked reader of 64-bit ELF images, shared by the module resources, lutool's
// export listing and the tests. Every offset is checked by subtraction against the image
// size, so that a damaged header can neither wrap a sum back inside the image nor send a
// read past its end. Header-only, so that lutool and the tests use it as the library does.
//
// An image is any source with `std::uint64_t size() const` and
// `bool read(std::uint64_t offset, void *out, std::uint64_t size) const`, which fails
// rather than reading past size(): a file read on demand, or bytes in memory (Bytes).
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace os::posix::elf {

// Bytes in memory as an image.
class Bytes {
public:
    Bytes(const char *data, std::uint64_t size) : data_(data), size_(size) {}
    explicit Bytes(const std::string &bytes) : Bytes(bytes.data(), bytes.size()) {}

    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t offset, void *out, std::uint64_t size) const {
        if (offset > size_ || size > size_ - offset) return false;
        std::memcpy(out, data_ + offset, size);
        return true;
    }

private:
    const char *data_;
    std::uint64_t size_;
};

// The ELF magic and the 64-bit class; byte order and version are the caller's to check.
inline bool isElf64(const Elf64_Ehdr &header) {
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64;
}

template <typename Source> class Image {
public:
    explicit Image(const Source &source) : source_(source) {}

    std::uint64_t size() const { return source_.size(); }

    // False when the image is too short for an ELF header.
    bool header(Elf64_Ehdr &out) const { return source_.read(0, &out, sizeof out); }

    // The header of section `index` of the table at e_shoff, when the image holds it.
    // The count of sections is the caller's to check.
    bool section(const Elf64_Ehdr &header, std::uint64_t index, Elf64_Shdr &out) const {
        if (header.e_shoff > size() || index >= (size() - header.e_shoff) / sizeof out) return false;
        return source_.read(header.e_shoff + index * sizeof out, &out, sizeof out);
    }

    // Whether the image holds all of the section's contents.
    bool holds(const Elf64_Shdr &section) const {
        return section.sh_offset <= size() && section.sh_size <= size() - section.sh_offset;
    }

    // Bytes [at, at + count) of the section's contents, when both the section and the
    // image hold them.
    bool read(const Elf64_Shdr &section, std::uint64_t at, void *out, std::uint64_t count) const {
        if (at > section.sh_size || count > section.sh_size - at) return false;
        if (section.sh_offset > size() || at > size() - section.sh_offset) return false;
        return source_.read(section.sh_offset + at, out, count);
    }

    // The string at `offset` of a string table, up to its NUL or the table's end; empty
    // when the image does not hold the table or the offset lies outside it.
    std::string text(const Elf64_Shdr &strings, std::uint64_t offset) const {
        std::string out;
        if (!holds(strings) || offset >= strings.sh_size) return out;
        char chunk[64];
        while (offset < strings.sh_size) {
            const std::uint64_t left = strings.sh_size - offset;
            const std::uint64_t count = left < sizeof chunk ? left : sizeof chunk;
            if (!source_.read(strings.sh_offset + offset, chunk, count)) return out;
            const void *end = std::memchr(chunk, '\0', count);
            if (end) return out.append(chunk, static_cast<const char *>(end) - chunk);
            out.append(chunk, count);
            offset += count;
        }
        return out;
    }

private:
    const Source &source_;
};

} // namespace os::posix::elf
