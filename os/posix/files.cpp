// Files opened by OpenFile, read and written with the _l calls, cut, renamed, made.
//
// Sharing between opens is kept with open-file-description locks on byte ranges far
// past any data a file can hold, one range per fact about an open: it reads, it writes,
// it denies reading, it denies writing. Each open marks its facts with a lock of its
// own description, so the marks live exactly as long as the open (in this process or
// any other) and go with it when it is closed or its process ends. A new open first
// asks whether any mark forbids it (its access against the others' denials, its denials
// against the others' access), then sets its own, under an exclusive flock of its own
// description so that two opens never decide at once. Delete and rename take the same
// lock and refuse a file that any open holds, as Windows does.
#include "files_common.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix {
namespace {

using files::errorFor;
using files::errorOf;
using files::fullPath;
using files::nativePath;
using files::notFoundError;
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

// ---- sharing marks --------------------------------------------------------------------

constexpr off_t kMarkBase = off_t(1) << 62;
constexpr off_t kMarkSlots = off_t(1) << 24;
constexpr int kMarkProbes = 4096;
// The exclusive flock is held for a few system calls; waiting longer means someone
// outside this layer holds it.
constexpr int kGateTries = 10000;
constexpr long kGatePauseNanoseconds = 100000;
// Opens made again because the name was deleted or replaced under the first one.
constexpr int kOpenAttempts = 16;

enum Mark { Reads, Writes, DeniesRead, DeniesWrite };

off_t markStart(Mark mark) { return kMarkBase + static_cast<off_t>(mark) * kMarkSlots; }

// Errors of a file system that keeps no locks: its files are opened without sharing.
bool locksUnsupported(int error) {
    return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// Whether any open of the file holds the mark. False when it cannot be asked.
bool markHeld(int fd, Mark mark, bool &held) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = markStart(mark);
    probe.l_len = kMarkSlots;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    held = probe.l_type != F_UNLCK;
    return true;
}

std::atomic<std::uint32_t> markSequence{0};

// Sets a mark. Opens that can read share the mark's first byte; one that only writes
// cannot hold a shared lock and takes a byte of its own.
bool setMark(int fd, Mark mark, bool readable) {
    off_t slot = 0;
    if (!readable) {
        const std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u +
                                   markSequence.fetch_add(1, std::memory_order_relaxed);
        slot = 1 + static_cast<off_t>(seed % static_cast<std::uint64_t>(kMarkSlots - 1));
    }
    for (int probe = 0; probe < kMarkProbes; ++probe) {
        struct flock lock {};
        lock.l_type = readable ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = markStart(mark) + slot;
        lock.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        slot = 1 + slot % (kMarkSlots - 1);
    }
    errno = ENOLCK;
    return false;
}

// The access and sharing that an OpenFile style asks for.
struct Sharing {
    bool reads, writes, sharesRead, sharesWrite;
};

Sharing sharingOf(UINT style) {
    const UINT access = style & 0x3;
    Sharing sharing{access != OF_WRITE, access != OF_READ, true, true};
    switch (style & 0x70) {
    case OF_SHARE_EXCLUSIVE: sharing.sharesRead = sharing.sharesWrite = false; break;
    case OF_SHARE_DENY_WRITE: sharing.sharesWrite = false; break;
    case OF_SHARE_DENY_READ: sharing.sharesRead = false; break;
    default: break; // compatibility and deny-none share both, as on Windows NT
    }
    return sharing;
}

// The exclusive flock under which an open decides; given back when it goes.
class Gate {
public:
    explicit Gate(int fd) : fd_(fd) {}
    ~Gate() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    bool enter() {
        for (int attempt = 0; attempt < kGateTries; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return true;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return false;
            const timespec pause{0, kGatePauseNanoseconds};
            ::nanosleep(&pause, nullptr);
        }
        errno = EWOULDBLOCK;
        return false;
    }

    // Leaves the flock to the caller, who gives it back; true when it was held.
    bool handOver() {
        const bool held = held_;
        held_ = false;
        return held;
    }

private:
    int fd_;
    bool held_ = false;
};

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

// Whether the open `fd` may stand beside the file's other opens; sets its marks when
// it may. 0, or the Windows error code.
DWORD admit(int fd, const Sharing &sharing) {
    const struct {
        bool asked;
        Mark forbidding;
    } checks[] = {
        {!sharing.sharesRead, Reads},
        {!sharing.sharesWrite, Writes},
        {sharing.reads, DeniesRead},
        {sharing.writes, DeniesWrite},
    };
    for (const auto &check : checks) {
        if (!check.asked) continue;
        bool held = false;
        if (!markHeld(fd, check.forbidding, held)) return locksUnsupported(errno) ? 0 : errorOf(errno);
        if (held) return ERROR_SHARING_VIOLATION;
    }
    const struct {
        bool set;
        Mark mark;
    } marks[] = {
        {sharing.reads, Reads},
        {sharing.writes, Writes},
        {!sharing.sharesRead, DeniesRead},
        {!sharing.sharesWrite, DeniesWrite},
    };
    for (const auto &mark : marks)
        if (mark.set && !setMark(fd, mark.mark, sharing.reads))
            return locksUnsupported(errno) ? 0 : errorOf(errno);
    return 0;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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
    const Sharing sharing = sharingOf(style);
    int flags = sharing.reads && sharing.writes ? O_RDWR : sharing.writes ? O_WRONLY : O_RDONLY;
    if (style & OF_CREATE) flags |= O_CREAT;

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Descriptor file(openFile(path.c_str(), flags, 0666));
        if (file.get() < 0) {
            error = errorFor(errno, path);
            return HFILE_ERROR;
        }
        struct stat opened;
        if (::fstat(file.get(), &opened) != 0) {
            error = errorOf(errno);
            return HFILE_ERROR;
        }
        if (S_ISDIR(opened.st_mode)) {
            error = ERROR_ACCESS_DENIED;
            return HFILE_ERROR;
        }
        Gate gate(file.get());
        if (gate.enter()) {
            error = admit(file.get(), sharing);
            if (error != 0) return HFILE_ERROR;
        } else if (!locksUnsupported(errno)) {
            error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorOf(errno);
            return HFILE_ERROR;
        }
        // The name may have been deleted or replaced since the open: marks on a file the
        // name no longer reaches guard nothing, so the name is opened again.
        struct stat named;
        if (::stat(path.c_str(), &named) != 0 || !sameFile(named, opened)) continue;
        if ((style & OF_CREATE) && opened.st_size != 0 && !cutToEmpty(file.get(), sharing.writes)) {
            error = errorOf(errno);
            return HFILE_ERROR;
        }
        return file.release();
    }
    error = ERROR_SHARING_VIOLATION;
    return HFILE_ERROR;
}

// Keeps a file from being opened while it is deleted or renamed, and tells whether any
// open holds it now. Links, directories and files this process cannot read are not
// looked at: no open of this layer can be told on them.
class Claim {
public:
    Claim() = default;
    ~Claim() {
        if (gated_) ::flock(fd_, LOCK_UN);
        if (fd_ >= 0) ::close(fd_);
    }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // 0 when the name may go, or the Windows error code.
    DWORD take(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0) return errno == ENOENT ? notFoundError(path) : 0;
        struct stat opened;
        if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) return 0;
        Gate gate(fd_);
        if (!gate.enter()) return locksUnsupported(errno) ? DWORD{0} : DWORD{ERROR_SHARING_VIOLATION};
        gated_ = gate.handOver();
        for (Mark mark : {Reads, Writes}) {
            bool held = false;
            if (!markHeld(fd_, mark, held)) return locksUnsupported(errno) ? 0 : errorOf(errno);
            if (held) return ERROR_SHARING_VIOLATION;
        }
        struct stat named;
        if (::lstat(path.c_str(), &named) != 0 || !sameFile(named, opened))
            return ERROR_SHARING_VIOLATION;
        return 0;
    }

private:
    int fd_ = -1;
    bool gated_ = false;
};

// Deletes a file that no open holds. 0, or the Windows error code.
DWORD deleteFile(const std::string &path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return errorFor(errno, path);
    if (S_ISDIR(status.st_mode)) return ERROR_ACCESS_DENIED;
    Claim claim;
    const DWORD refused = claim.take(path);
    if (refused != 0) return refused;
    if (::unlink(path.c_str()) != 0) return errorFor(errno, path);
    return 0;
}

// A rename that never replaces what `to` names. Where the file system cannot refuse
// by itself, a file is linked under the new name and unlinked under the old one (the
// link fails when the name exists); a directory is moved after a look at the name.
int renameNoReplace(const char *from, const char *to, bool directory) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    if (!directory) {
        if (::link(from, to) == 0) {
            if (::unlink(from) == 0) return 0;
            const int error = errno;
            ::unlink(to);
            errno = error;
            return -1;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
    }
    struct stat status;
    if (::lstat(to, &status) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from, to);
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
        const DWORD error = deleteFile(full);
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

BOOL MoveFileA(LPCSTR oldName, LPCSTR newName) {
    if (!oldName || !newName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string from = nativePath(oldName);
    const std::string to = nativePath(newName);
    struct stat status;
    if (::lstat(from.c_str(), &status) != 0) {
        SetLastError(errorFor(errno, from));
        return FALSE;
    }
    Claim claim;
    const DWORD refused = S_ISDIR(status.st_mode) ? 0 : claim.take(from);
    if (refused != 0) {
        SetLastError(refused);
        return FALSE;
    }
    if (renameNoReplace(from.c_str(), to.c_str(), S_ISDIR(status.st_mode)) != 0) {
        switch (errno) {
        case EEXIST:
        case ENOTEMPTY: SetLastError(ERROR_ALREADY_EXISTS); break;
        case ENOENT: SetLastError(ERROR_PATH_NOT_FOUND); break;
        default: SetLastError(errorOf(errno)); break;
        }
        return FALSE;
    }
    return TRUE;
}

bool CreateNewFile(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const std::string path = nativePath(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        SetLastError(errorFor(errno, path));
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace os::posix
