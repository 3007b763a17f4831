// A bounds-checked reader of the export directory of a PE image of the build's own width
// (PE32 in a 32-bit build, PE32+ in a 64-bit one), shared by lutool and the tests. The image is either as the loader mapped it (an RVA is an offset from the
// base) or as laid out in its file (an RVA goes through the section table). Every
// offset is checked by subtraction against the image size, so that a damaged header
// can never send a read past the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace pe_exports {

class Image {
public:
    // A module as loaded: its headers and every page up to SizeOfImage are mapped.
    static Image mapped(HMODULE module) {
        Image image(reinterpret_cast<const char *>(module), 0, false);
        if (!module) return image;
        image.size_ = sizeof(IMAGE_DOS_HEADER);
        const IMAGE_DOS_HEADER *dos = image.dos();
        if (!dos) return image;
        // The NT headers are mapped with the DOS header; SizeOfImage then bounds the rest.
        image.size_ = static_cast<std::uint64_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS);
        const IMAGE_NT_HEADERS *headers = image.nt();
        image.size_ = headers ? headers->OptionalHeader.SizeOfImage : sizeof(IMAGE_DOS_HEADER);
        return image;
    }
    // A module file's bytes, which the caller keeps alive.
    static Image file(const std::string &bytes) { return Image(bytes.data(), bytes.size(), true); }

    // The DOS header, null when there is none.
    const IMAGE_DOS_HEADER *dos() const {
        const auto *header = reinterpret_cast<const IMAGE_DOS_HEADER *>(span(0, sizeof(IMAGE_DOS_HEADER)));
        return header && header->e_magic == IMAGE_DOS_SIGNATURE ? header : nullptr;
    }

    // The PE headers, null when there are none or they are of the other width (whose
    // optional header lays its directories out elsewhere).
    const IMAGE_NT_HEADERS *nt() const {
        const IMAGE_DOS_HEADER *header = dos();
        if (!header || header->e_lfanew < 0) return nullptr;
        const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(
            span(static_cast<std::uint64_t>(header->e_lfanew), sizeof(IMAGE_NT_HEADERS)));
        return headers && headers->Signature == IMAGE_NT_SIGNATURE &&
                       headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC
                   ? headers : nullptr;
    }

    // `count` bytes at an RVA, null unless the image holds all of them.
    const void *at(std::uint32_t rva, std::uint64_t count) const {
        if (!inFile_) return span(rva, count);
        const IMAGE_NT_HEADERS *headers = nt();
        if (!headers) return nullptr;
        const std::uint64_t table = static_cast<std::uint64_t>(dos()->e_lfanew) +
                                    offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                    headers->FileHeader.SizeOfOptionalHeader;
        for (unsigned i = 0; i < headers->FileHeader.NumberOfSections; ++i) {
            const auto *section = static_cast<const IMAGE_SECTION_HEADER *>(
                span(table + i * sizeof(IMAGE_SECTION_HEADER), sizeof(IMAGE_SECTION_HEADER)));
            if (!section) return nullptr;
            const std::uint32_t start = section->VirtualAddress;
            const std::uint32_t length = section->Misc.VirtualSize > section->SizeOfRawData
                                             ? section->Misc.VirtualSize : section->SizeOfRawData;
            if (rva < start || rva - start >= length) continue;
            if (count > length - (rva - start)) return nullptr;
            const std::uint64_t offset = static_cast<std::uint64_t>(section->PointerToRawData) + (rva - start);
            return span(offset, count);
        }
        return nullptr;
    }

    template <typename T> const T *at(std::uint32_t rva, std::uint64_t count = 1) const {
        if (count > UINT64_MAX / sizeof(T)) return nullptr;
        return static_cast<const T *>(at(rva, count * sizeof(T)));
    }

    // The NUL-terminated string at an RVA, null unless the image holds it with its NUL.
    const char *text(std::uint32_t rva) const {
        const char *start = at<char>(rva);
        if (!start) return nullptr;
        for (std::uint32_t length = 1; at<char>(rva, length); ++length)
            if (start[length - 1] == '\0') return start;
        return nullptr;
    }

private:
    Image(const char *base, std::uint64_t size, bool inFile) : base_(base), size_(size), inFile_(inFile) {}

    const void *span(std::uint64_t offset, std::uint64_t count) const {
        if (!base_ || offset > size_ || count > size_ - offset) return nullptr;
        return base_ + offset;
    }

    const char *base_;
    std::uint64_t size_;
    bool inFile_;
};

// The export directory and its three arrays, each checked to lie inside the image.
struct Directory {
    const IMAGE_EXPORT_DIRECTORY *header = nullptr;
    const DWORD *functions = nullptr;
    const DWORD *names = nullptr;
    const WORD *nameSlots = nullptr;
};

enum class Result { found, noDosHeader, noPeHeader, noExports, damaged };

inline Result readDirectory(const Image &image, Directory &out) {
    if (!image.dos()) return Result::noDosHeader;
    const IMAGE_NT_HEADERS *headers = image.nt();
    if (!headers) return Result::noPeHeader;
    const IMAGE_DATA_DIRECTORY &entry = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0) return Result::noExports;
    out.header = image.at<IMAGE_EXPORT_DIRECTORY>(entry.VirtualAddress);
    if (!out.header) return Result::damaged;
    out.functions = image.at<DWORD>(out.header->AddressOfFunctions, out.header->NumberOfFunctions);
    out.names = image.at<DWORD>(out.header->AddressOfNames, out.header->NumberOfNames);
    out.nameSlots = image.at<WORD>(out.header->AddressOfNameOrdinals, out.header->NumberOfNames);
    if ((out.header->NumberOfFunctions && !out.functions) || (out.header->NumberOfNames && (!out.names || !out.nameSlots)))
        return Result::damaged;
    return Result::found;
}

} // namespace pe_exports
