// Files opened by OpenFile, read and written with the _l calls, cut and flushed. Opens
// share a file as on Windows (files_sharing.h); deleting and renaming by name are in
// files_names.cpp.
#include "files_sharing.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix {
namespace {

using files::errorFor;
using files::errorOf;
using files::fullPath;
using files::openFile;

// ---- file handles ---------------------------------------------------------------------

// One bit per descriptor that OpenFile gave out. A descriptor past the table (a process
// allowed more than a million open files) is taken on trust.
constexpr int kTrackedHandles = 1 << 20;
std::atomic<std::uint64_t> givenOut[kTrackedHandles / 64];

void markGivenOut(int fd, bool given) {
    if (fd < 0 || fd >= kTrackedHandles) return;
    const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
    if (given)
        givenOut[fd / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        givenOut[fd / 64].fetch_and(~bit, std::memory_order_relaxed);
}

// Sets ERROR_INVALID_HANDLE for a value that is no file handle of this layer.
bool refusedHandle(int fd) {
    if (files::isFileHandle(fd)) return false;
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
}

// ---- opens ----------------------------------------------------------------------------

// Opens made again because the name was deleted or replaced under the first one.
constexpr int kOpenAttempts = 16;

// A descriptor closed when it goes out of scope, unless it is handed on.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Cuts a file just opened with OF_CREATE to length 0. An open that cannot write cuts
// through a second description of its own (without marks).
bool cutToEmpty(int fd, bool writable) {
    if (writable) return ::ftruncate(fd, 0) == 0;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int writer = ::open(self, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (writer < 0) return false;
    const bool cut = ::ftruncate(writer, 0) == 0;
    ::close(writer);
    return cut;
}

// Opens `path` with the style's access, sharing and creation. The descriptor, or
// HFILE_ERROR with `error` set.
HFILE openShared(const std::string &path, UINT style, DWORD &error) {
    const files::Sharing sharing = files::sharingOf(style);
    int flags = sharing.reads && sharing.writes ? O_RDWR : sharing.writes ? O_WRONLY : O_RDONLY;
    if (style & OF_CREATE) flags |= O_CREAT;

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat opened;
        Descriptor file(openFile(path.c_str(), flags, 0666, &opened));
        if (file.get() < 0) {
            error = errorFor(errno, path);
            return HFILE_ERROR;
        }
        if (S_ISDIR(opened.st_mode)) {
            error = ERROR_ACCESS_DENIED;
            return HFILE_ERROR;
        }
        files::Gate gate(file.get());
        if (gate.enter()) {
            error = files::admit(file.get(), sharing);
            if (error != 0) return HFILE_ERROR;
        } else if (!files::locksUnsupported(errno)) {
            error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorOf(errno);
            return HFILE_ERROR;
        }
        // The name may have been deleted or replaced since the open: marks on a file the
        // name no longer reaches guard nothing, so the name is opened again.
        struct stat named;
        if (::stat(path.c_str(), &named) != 0 || !files::sameFile(named, opened)) continue;
        if ((style & OF_CREATE) && opened.st_size != 0 && !cutToEmpty(file.get(), sharing.writes)) {
            error = errorOf(errno);
            return HFILE_ERROR;
        }
        return file.release();
    }
    error = ERROR_SHARING_VIOLATION;
    return HFILE_ERROR;
}

// The error of a call on a descriptor that failed: a handle without the access asked
// for is denied, as on Windows; one that is no descriptor at all is invalid.
DWORD descriptorError(int fd, int error, bool writing) {
    if (error == EBADF || error == EINVAL) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1) return ERROR_INVALID_HANDLE;
        const int access = flags & O_ACCMODE;
        if (writing ? access == O_RDONLY : access == O_WRONLY) return ERROR_ACCESS_DENIED;
    }
    return errorOf(error);
}

void fillRecord(OFSTRUCT &record, const std::string &full) {
    record.cBytes = sizeof(OFSTRUCT);
    record.fFixedDisk = 1;
    record.nErrCode = 0;
    record.Reserved1 = 0;
    record.Reserved2 = 0;
    if (full.size() < sizeof record.szPathName)
        std::memcpy(record.szPathName, full.c_str(), full.size() + 1);
    else
        record.szPathName[0] = '\0';
}

HFILE failOpen(OFSTRUCT *record, DWORD error) {
    if (record) record->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return HFILE_ERROR;
}

} // namespace

namespace files {
bool isFileHandle(int fd) {
    if (fd < 0) return false;
    if (fd >= kTrackedHandles) return true;
    return (givenOut[fd / 64].load(std::memory_order_relaxed) >> (fd % 64)) & 1u;
}

int descriptorOf(HANDLE handle) {
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    if (value < 0 || value > INT_MAX || !isFileHandle(static_cast<int>(value))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(value);
}
} // namespace files

HFILE OpenFile(LPCSTR name, LPOFSTRUCT record, UINT style) {
    if (!record) return failOpen(record, ERROR_INVALID_PARAMETER);

    // A reopen names the file by the record's path; copied, as the record is rewritten.
    char reopened[OFS_MAXPATHNAME];
    if (style & OF_REOPEN) {
        if (!std::memchr(record->szPathName, '\0', sizeof record->szPathName))
            return failOpen(record, ERROR_INVALID_PARAMETER);
        std::memcpy(reopened, record->szPathName, sizeof reopened);
        name = reopened;
    }
    if (!name) return failOpen(record, ERROR_INVALID_PARAMETER);

    std::string full;
    if (!fullPath(name, full)) return failOpen(record, *name ? errorOf(errno) : ERROR_FILE_NOT_FOUND);
    fillRecord(*record, full);
    // The record holds the full path: a longer one cannot be opened, as on Windows.
    if (full.size() >= sizeof record->szPathName)
        return failOpen(record, ERROR_FILENAME_EXCED_RANGE);
    if (style & OF_PARSE) return 0;

    if (style & OF_DELETE) {
        const DWORD error = files::deleteFile(full);
        return error != 0 ? failOpen(record, error) : 1;
    }

    DWORD error = 0;
    const HFILE file = openShared(full, style, error);
    if (file == HFILE_ERROR) return failOpen(record, error);
    if (style & OF_EXIST) {
        ::close(file);
        return 1;
    }
    markGivenOut(file, true);
    return file;
}

HFILE _lclose(HFILE file) {
    if (refusedHandle(file)) return HFILE_ERROR;
    // Taken out of the table before it is closed, so that an open on another thread
    // that gets the same number keeps its mark.
    markGivenOut(file, false);
    // The descriptor is given back whatever else close() reports, but for one that
    // was none.
    if (::close(file) != 0 && errno == EBADF) {
        SetLastError(ERROR_INVALID_HANDLE);
        return HFILE_ERROR;
    }
    return 0;
}

UINT _lread(HFILE file, LPVOID buffer, UINT bytes) {
    if (refusedHandle(file)) return static_cast<UINT>(HFILE_ERROR);
    if (bytes != 0 && !buffer) {
        SetLastError(ERROR_NOACCESS);
        return static_cast<UINT>(HFILE_ERROR);
    }
    auto *into = static_cast<char *>(buffer);
    UINT done = 0;
    while (done < bytes) {
        const ssize_t got = ::read(file, into + done, bytes - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            SetLastError(descriptorError(file, errno, false));
            return static_cast<UINT>(HFILE_ERROR);
        }
        if (got == 0) break;
        done += static_cast<UINT>(got);
    }
    return done;
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT bytes) {
    if (refusedHandle(file)) return static_cast<UINT>(HFILE_ERROR);
    if (bytes == 0) {
        const off_t at = ::lseek(file, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(file, at) != 0) {
            SetLastError(descriptorError(file, errno, true));
            return static_cast<UINT>(HFILE_ERROR);
        }
        return 0;
    }
    if (!buffer) {
        SetLastError(ERROR_NOACCESS);
        return static_cast<UINT>(HFILE_ERROR);
    }
    UINT done = 0;
    while (done < bytes) {
        const ssize_t wrote = ::write(file, buffer + done, bytes - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            SetLastError(descriptorError(file, errno, true));
            return static_cast<UINT>(HFILE_ERROR);
        }
        done += static_cast<UINT>(wrote);
    }
    return done;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    if (refusedHandle(file)) return HFILE_ERROR;
    off_t base = 0;
    if (origin == 1) {
        base = ::lseek(file, 0, SEEK_CUR);
    } else if (origin == 2) {
        struct stat status;
        base = ::fstat(file, &status) == 0 ? status.st_size : -1;
    } else if (origin != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    if (base < 0) {
        SetLastError(descriptorError(file, errno, false));
        return HFILE_ERROR;
    }
    // As SetFilePointer without a high word: the position must fit 32 bits.
    const off_t target = base + offset;
    if (target < 0 || target > static_cast<off_t>(0xFFFFFFFEu)) {
        SetLastError(target < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    if (::lseek(file, target, SEEK_SET) < 0) {
        SetLastError(descriptorError(file, errno, false));
        return HFILE_ERROR;
    }
    return static_cast<LONG>(static_cast<DWORD>(target));
}

BOOL FlushFileBuffers(HANDLE file) {
    const int fd = files::descriptorOf(file);
    if (fd < 0) return FALSE;
    if (::fsync(fd) != 0) {
        SetLastError(descriptorError(fd, errno, true));
        return FALSE;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    const int fd = files::descriptorOf(file);
    if (fd < 0) return FALSE;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd, at) != 0) {
        SetLastError(descriptorError(fd, errno, true));
        return FALSE;
    }
    return TRUE;
}

} // namespace os::posix
