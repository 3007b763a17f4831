// Resources: what the build embeds in a module's "lusys_resources" section (the version
// block and the string table), read from the module's file (modules.cpp finds the file).
#include "resources.h"

#include "elf_image.h"
#include "files_common.h"
#include "modules.h"
#include "resource_layout.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace layout = os::posix::resource_layout;

namespace {

// ------------------------------------------------------------------ module files

// 16 MiB: more than any resources this build embeds; a larger claim is damage.
constexpr std::uint64_t kMostResourceBytes = 16u << 20;

// A module file opened for reading, read on demand with every read checked against
// its size: the image that the ELF reader walks.
class ModuleFile {
public:
    ModuleFile() = default;
    ~ModuleFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;

    // ERROR_SUCCESS, or why the file cannot be read as a module.
    DWORD open(const char *path) {
        // Non-blocking, so that a FIFO of that name cannot hold the call.
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0) return os::posix::files::errorOf(errno);
        struct stat info {};
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_BAD_FORMAT;
        size_ = static_cast<std::uint64_t>(info.st_size);
        return ERROR_SUCCESS;
    }

    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t offset, void *out, std::uint64_t size) const {
        if (offset > size_ || size > size_ - offset) return false;
        auto *to = static_cast<unsigned char *>(out);
        while (size > 0) {
            const ssize_t got = ::pread(fd_, to, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// A module file's resources, read on demand with every offset checked: first against
// the file, then against the resources' own size. A failure leaves error() set.
class ResourceFile {
public:
    explicit ResourceFile(const char *path) {
        if (path == nullptr) {
            error_ = ERROR_INVALID_PARAMETER;
            return;
        }
        error_ = file_.open(path);
        if (error_ == ERROR_SUCCESS) error_ = locate();
    }

    DWORD error() const { return error_; }
    const layout::SectionHeader &header() const { return header_; }

    // Bytes [offset, offset + size) of the resources.
    bool read(std::uint64_t offset, void *out, std::uint64_t size) const {
        if (offset > header_.size || size > header_.size - offset) return false;
        return file_.read(sectionOffset_ + offset, out, size);
    }

private:
    // Finds the resource section through the section headers of a 64-bit
    // little-endian ELF file, and checks the resources' header.
    DWORD locate() {
        const os::posix::elf::Image<ModuleFile> image(file_);
        Elf64_Ehdr elf{};
        if (!image.header(elf) || !os::posix::elf::isElf64(elf) || elf.e_ident[EI_DATA] != ELFDATA2LSB ||
            elf.e_ident[EI_VERSION] != EV_CURRENT)
            return ERROR_BAD_FORMAT;
        if (elf.e_shoff == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;  // no sections at all
        if (elf.e_shentsize != sizeof(Elf64_Shdr)) return ERROR_BAD_FORMAT;
        Elf64_Shdr first{};
        if (!image.section(elf, 0, first)) return ERROR_BAD_FORMAT;
        // Counts too large for the ELF header are kept in the first section header.
        const std::uint64_t count = elf.e_shnum != 0 ? elf.e_shnum : first.sh_size;
        const std::uint64_t namesIndex = elf.e_shstrndx != SHN_XINDEX ? elf.e_shstrndx : first.sh_link;
        if (count > (image.size() - elf.e_shoff) / sizeof(Elf64_Shdr) || namesIndex >= count)
            return ERROR_BAD_FORMAT;
        Elf64_Shdr names{};
        if (!image.section(elf, namesIndex, names) || names.sh_type != SHT_STRTAB || !image.holds(names))
            return ERROR_BAD_FORMAT;
        for (std::uint64_t i = 1; i < count; ++i) {
            Elf64_Shdr section{};
            if (!image.section(elf, i, section)) return ERROR_BAD_FORMAT;
            char name[sizeof layout::kSectionName] = {};
            if (!image.read(names, section.sh_name, name, sizeof name) ||
                std::memcmp(name, layout::kSectionName, sizeof name) != 0)
                continue;
            if (section.sh_type != SHT_PROGBITS || !image.holds(section) || section.sh_size < sizeof header_ ||
                section.sh_size > kMostResourceBytes)
                return ERROR_BAD_FORMAT;
            sectionOffset_ = section.sh_offset;
            if (!file_.read(sectionOffset_, &header_, sizeof header_) ||
                std::memcmp(header_.magic, layout::kSectionMagic, sizeof header_.magic) != 0 ||
                header_.layoutVersion != layout::kLayoutVersion || header_.size < sizeof header_ ||
                header_.size > section.sh_size)
                return ERROR_BAD_FORMAT;
            return ERROR_SUCCESS;
        }
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }

    ModuleFile file_;
    std::uint64_t sectionOffset_ = 0;
    layout::SectionHeader header_{};
    DWORD error_ = ERROR_SUCCESS;
};

// The version block's header, checked against the resources; ERROR_SUCCESS or why not.
DWORD versionHeader(const ResourceFile &file, layout::VersionHeader &out) {
    if (file.error() != ERROR_SUCCESS) return file.error();
    const layout::SectionHeader &header = file.header();
    if (header.versionOffset == 0) return ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (header.versionOffset > header.size || header.versionSize > header.size - header.versionOffset ||
        header.versionSize < sizeof out || !file.read(header.versionOffset, &out, sizeof out) ||
        std::memcmp(out.magic, layout::kVersionMagic, sizeof out.magic) != 0 || out.size != header.versionSize)
        return ERROR_BAD_FORMAT;
    return ERROR_SUCCESS;
}

// ------------------------------------------------------------------ version queries

bool sameName(const char *a, const char *b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
        if (lower(x) != lower(y)) return false;
    }
    return true;
}

// The next backslash-separated part of a query; false at the end.
bool nextPart(const char *&cursor, const char *&part, size_t &length) {
    while (*cursor == '\\') ++cursor;
    if (*cursor == '\0') return false;
    part = cursor;
    while (*cursor != '\0' && *cursor != '\\') ++cursor;
    length = static_cast<size_t>(cursor - part);
    return true;
}

bool partIs(const char *part, size_t length, const char *word) {
    return length == std::strlen(word) && sameName(part, word, length);
}

bool hexWord(const char *part, size_t length, std::uint32_t &value) {
    if (length != 8) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = part[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else return false;
        value = value << 4 | digit;
    }
    return true;
}

// Whether [offset, offset + count * size) lies in a block of blockSize bytes.
bool inBlock(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t blockSize) {
    return offset <= blockSize && count <= (blockSize - offset) / size;
}

// A zero-terminated name at offset that lies wholly in the block and equals the part.
bool nameAt(const unsigned char *block, std::uint64_t blockSize, std::uint64_t offset, const char *part,
            size_t length) {
    return offset < blockSize && length < blockSize - offset &&
           sameName(reinterpret_cast<const char *>(block + offset), part, length) && block[offset + length] == 0;
}

} // namespace

namespace os::posix {


DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle) {
    if (handle != nullptr) *handle = 0;
    const ResourceFile resources(file);
    layout::VersionHeader version{};
    const DWORD error = versionHeader(resources, version);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return version.size;
}

BOOL GetFileVersionInfoA(LPCSTR file, DWORD, DWORD size, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A block too small for its own header could not be queried at all.
    if (size < sizeof(layout::VersionHeader)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const ResourceFile resources(file);
    layout::VersionHeader version{};
    DWORD error = versionHeader(resources, version);
    const DWORD copied = size < version.size ? size : version.size;
    if (error == ERROR_SUCCESS && !resources.read(resources.header().versionOffset, data, copied))
        error = ERROR_READ_FAULT;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // A cut block says so in its own size, so that no query reads past it.
    version.size = copied;
    std::memcpy(static_cast<unsigned char *>(data) + offsetof(layout::VersionHeader, size), &version.size,
                sizeof version.size);
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID *value, PUINT length) {
    if (block == nullptr || subBlock == nullptr || value == nullptr || length == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto *bytes = static_cast<const unsigned char *>(block);
    layout::VersionHeader header{};
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, layout::kVersionMagic, sizeof header.magic) != 0 || header.size < sizeof header) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const char *cursor = subBlock;
    const char *part = nullptr;
    size_t partLength = 0;
    if (!nextPart(cursor, part, partLength)) {
        *value = const_cast<unsigned char *>(bytes + offsetof(layout::VersionHeader, fixed));
        *length = sizeof(VS_FIXEDFILEINFO);
        return TRUE;
    }
    if (partIs(part, partLength, "VarFileInfo") && nextPart(cursor, part, partLength) &&
        partIs(part, partLength, "Translation") && !nextPart(cursor, part, partLength)) {
        if (header.translationCount != 0 &&
            inBlock(header.translationOffset, header.translationCount, sizeof(DWORD), header.size)) {
            *value = const_cast<unsigned char *>(bytes + header.translationOffset);
            *length = header.translationCount * static_cast<UINT>(sizeof(DWORD));
            return TRUE;
        }
    } else if (partIs(part, partLength, "StringFileInfo") && nextPart(cursor, part, partLength)) {
        std::uint32_t table = 0;
        const char *name = nullptr;
        size_t nameLength = 0;
        if (hexWord(part, partLength, table) && nextPart(cursor, name, nameLength) &&
            !nextPart(cursor, part, partLength) &&
            inBlock(header.valueOffset, header.valueCount, sizeof(layout::VersionValue), header.size)) {
            for (std::uint32_t i = 0; i < header.valueCount; ++i) {
                layout::VersionValue entry{};
                std::memcpy(&entry, bytes + header.valueOffset + i * sizeof entry, sizeof entry);
                if (entry.table != table || !nameAt(bytes, header.size, entry.nameOffset, name, nameLength))
                    continue;
                if (entry.textOffset >= header.size || entry.textLength >= header.size - entry.textOffset ||
                    bytes[entry.textOffset + entry.textLength] != 0)
                    break;  // a text that runs past the block
                *value = const_cast<unsigned char *>(bytes + entry.textOffset);
                *length = entry.textLength + 1;
                return TRUE;
            }
        }
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = '\0';
    char path[PATH_MAX];
    if (!modulePath(module, path, sizeof path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const ResourceFile resources(path);
    if (resources.error() != ERROR_SUCCESS) {
        SetLastError(resources.error());
        return 0;
    }
    const layout::SectionHeader &header = resources.header();
    const std::uint32_t wanted = id & 0xFFFFu;
    // Entries are in ascending id order: halve the range until the id is met.
    std::uint64_t low = 0, high = header.stringsOffset != 0 ? header.stringCount : 0;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        layout::StringEntry entry{};
        if (!resources.read(header.stringsOffset + middle * sizeof entry, &entry, sizeof entry)) {
            SetLastError(ERROR_BAD_FORMAT);
            return 0;
        }
        if (entry.id < wanted) {
            low = middle + 1;
        } else if (entry.id > wanted) {
            high = middle;
        } else {
            if (entry.length == 0) break;  // an empty string counts as none
            if (entry.textOffset > header.size || entry.length >= header.size - entry.textOffset) {
                SetLastError(ERROR_BAD_FORMAT);
                return 0;
            }
            const std::uint64_t copied = entry.length < static_cast<std::uint64_t>(size) - 1
                                             ? entry.length
                                             : static_cast<std::uint64_t>(size) - 1;
            if (!resources.read(entry.textOffset, buffer, copied)) {
                buffer[0] = '\0';
                SetLastError(ERROR_BAD_FORMAT);
                return 0;
            }
            buffer[copied] = '\0';
            return static_cast<int>(copied);
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}


} // namespace os::posix
