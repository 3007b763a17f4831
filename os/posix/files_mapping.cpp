// Read-only mappings of files opened by OpenFile: the mapping object that
// CreateFileMappingA makes (a handle closed by CloseHandle) and the views of it.
//
// A mapping reads the file through a description of its own, opened again from the
// file's handle: it carries none of that open's sharing, which ends when the file
// handle is closed, as on Windows. A view lives on until it is unmapped, whether or not
// the mapping and the file are still open.
#include "files_common.h"
#include "handle_table.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix {
namespace {

using files::adopt;
using files::errorOf;
using files::FileObject;
using files::liveAs;
using files::retire;

// Views start at multiples of the Windows allocation granularity.
constexpr std::uint64_t kGranularity = 65536;

class Mapping final : public FileObject {
public:
    Mapping(int fd, std::uint64_t size) : fd(fd), size(size) {}
    ~Mapping() override { ::close(fd); }

    bool close() override {
        retire(this);
        delete this;
        return true;
    }

    const int fd;
    const std::uint64_t size;
};

// The views of this process, so that an unmap knows a view's length.
struct View {
    void *address;
    std::size_t length;
    View *previous;
    View *next;
};
HandleTable<View> views;

// A description of the open file of its own for reading.
int readerOf(int fd) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int reader = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return reader >= 0 ? reader : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh,
                          DWORD sizeLow, LPCSTR name) {
    const int fd = files::descriptorOf(file);
    if (fd < 0) return nullptr;
    // Only what the library asks for: an unnamed read-only mapping of a file.
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if ((protect & 0xFF) != PAGE_READONLY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    struct stat status;
    if (flags == -1 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((flags & O_ACCMODE) == O_WRONLY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::uint64_t length = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t maximum = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    // An empty file has nothing to map, and a read-only mapping cannot grow the file.
    if (maximum == 0 && length == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    if (maximum > length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const int reader = readerOf(fd);
    if (reader < 0) {
        SetLastError(errorOf(errno));
        return nullptr;
    }
    auto *mapping = new (std::nothrow) Mapping(reader, maximum != 0 ? maximum : length);
    if (!mapping) {
        ::close(reader);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = adopt(mapping);
    return handle;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
    Mapping *mapping = liveAs<Mapping>(handle);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A copy view may be written, privately; no view writes the file.
    const bool copy = access == FILE_MAP_COPY;
    if (!copy && (access & FILE_MAP_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->size || bytes > mapping->size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(mapping->size - offset);
    void *address = ::mmap(nullptr, length, copy ? PROT_READ | PROT_WRITE : PROT_READ,
                           copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd,
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(errorOf(errno));
        return nullptr;
    }
    auto *view = new (std::nothrow) View{address, length, nullptr, nullptr};
    if (!view) {
        ::munmap(address, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    views.add(view);
    return address;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    View *found = views.takeIf([address](const View &view) { return view.address == address; });
    // A view already taken away (munmap behind this layer's back) is no view any more,
    // as Windows would have it: its record goes, the call fails.
    unsigned char resident = 0;
    const bool mapped = found && ::mincore(found->address, 1, &resident) == 0;
    if (found && mapped) ::munmap(found->address, found->length);
    delete found;
    if (!mapped) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}

} // namespace os::posix
