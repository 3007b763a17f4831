// Files and directories: the calls the tests make for markers, clean-up and checks.
// Creating directories, renaming and listing are the platform layer's own calls.
#include "windows_objects.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

// Runs the Windows file calls over POSIX descriptors, with names passed through nativePath so that
// either slash works. An opened file becomes a Descriptor entered in the handle table by adopt,
// and the read, write, seek and size calls find it again with objectAs, answering
// ERROR_INVALID_HANDLE when that gives null. CloseHandle removes the object from the table and
// deletes it, and this destructor then closes the descriptor. Failures are reported as a return
// value plus the last-error code.
Descriptor::~Descriptor() { close(descriptor_); }

namespace {

// The device names of the Windows API that have a counterpart here.
std::string devicePath(const char *name) {
    // The whole name must match, in either case: "nul" opens /dev/null, while "dir\NUL" is an
    // ordinary path.
    if (strcasecmp(name, "NUL") == 0 || strcasecmp(name, "\\\\.\\NUL") == 0) return "/dev/null";
    return nativePath(name);
}

} // namespace

} // namespace winapi

using namespace winapi;

// Translates access and disposition into open flags, opens the file and hands the descriptor to a
// new handle. The last error is set on success too, because callers read it to learn whether the
// file was there before.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    (void)share;
    (void)attributes;
    (void)flags;
    (void)templateFile;
    if (!name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = devicePath(name);
    int mode = O_CLOEXEC;
    const bool reads = access & GENERIC_READ, writes = access & GENERIC_WRITE;
    // A caller that asks for neither read nor write access still gets a read-only descriptor,
    // since open needs one of the three modes.
    mode |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    // O_EXCL makes the open itself fail when the file exists, so the check and the creation are
    // one step.
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    // Without O_CREAT a missing file makes the open fail, as it does for OPEN_EXISTING.
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default: os::posix::SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    struct stat before {};
    // Existence has to be looked up before the open: with O_CREAT the file exists afterwards in
    // either case.
    const bool existed = stat(path.c_str(), &before) == 0;
    // POSIX would let a directory be opened for reading, so it is refused here explicitly.
    if (existed && S_ISDIR(before.st_mode)) {
        os::posix::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int descriptor;
    // The process's umask trims 0666 for a new file. A signal that interrupts the open only causes
    // another try.
    do descriptor = open(path.c_str(), mode, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        setLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = adopt(new Descriptor(descriptor, false));
    // As on Windows: the two dispositions that may find a file say whether they did.
    const bool mayFind = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // OPEN_ALWAYS on an existing file thus returns a valid handle with last error 183, and on a
    // new file one with 0.
    os::posix::SetLastError(mayFind && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Makes one successful read, so it may deliver fewer bytes than asked. At the end of a file it
// returns TRUE with a count of 0, and callers must test the count to stop.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD done, void *overlapped) {
    auto *descriptor = objectAs<Descriptor>(file);
    if (done) *done = 0;
    // Overlapped transfers are not supported. A null buffer is accepted only when no bytes are
    // asked for.
    if (!descriptor || overlapped || (!buffer && bytes)) {
        os::posix::SetLastError(descriptor ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ssize_t got;
    do got = read(descriptor->descriptor(), buffer, bytes);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    if (done) *done = static_cast<DWORD>(got);
    // A pipe whose writers are all gone ends the read with a failure, as on Windows.
    if (got == 0 && bytes > 0 && descriptor->pipe()) {
        os::posix::SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    return TRUE;
}

// Unlike ReadFile, keeps going until every byte is written or an error occurs. If the first write
// takes 4 of 10 bytes, the next one starts at buffer + 4 with 6 left.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD done, void *overlapped) {
    auto *descriptor = objectAs<Descriptor>(file);
    if (done) *done = 0;
    if (!descriptor || overlapped || (!buffer && bytes)) {
        os::posix::SetLastError(descriptor ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD written = 0;
    while (written < bytes) {
        const ssize_t put =
            write(descriptor->descriptor(), static_cast<const char *>(buffer) + written, bytes - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno, so a full device is reported in its place;
            // otherwise the loop could spin forever.
            setLastErrorFromErrno(put < 0 ? errno : ENOSPC);
            // The caller still learns how much went out before the failure.
            if (done) *done = written;
            return FALSE;
        }
        written += static_cast<DWORD>(put);
    }
    if (done) *done = written;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto *descriptor = objectAs<Descriptor>(file);
    if (!descriptor || descriptor->pipe() || method > FILE_END) {
        os::posix::SetLastError(descriptor ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // The low half is made unsigned before the halves are joined, or its sign bits would overwrite
    // the high half: high 1 and low -1 give 0x1FFFFFFFF. Without a high half the distance keeps
    // its sign, so -1 moves one byte back.
    const off_t offset =
        distanceHigh ? static_cast<off_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                          static_cast<DWORD>(distance))
                     : static_cast<off_t>(distance);
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(descriptor->descriptor(), offset, whence);
    if (at < 0) {
        // The method was checked above, so EINVAL here means a position before the start of the
        // file.
        os::posix::SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ERROR_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<std::uint64_t>(at) >> 32);
    // The low half of a valid position may equal INVALID_SET_FILE_POINTER, as at 0x1FFFFFFFF. A
    // cleared last error is how the caller tells that from a failure.
    os::posix::SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(at);
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    auto *descriptor = objectAs<Descriptor>(file);
    struct stat status {};
    if (!descriptor || fstat(descriptor->descriptor(), &status) != 0) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    // Cleared for the same reason as in SetFilePointer: a size whose low half is 0xFFFFFFFF looks
    // like INVALID_FILE_SIZE.
    os::posix::SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL DeleteFileA(LPCSTR name) {
    if (!name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string path = nativePath(name);
    // lstat does not follow links, so a symbolic link to a directory passes the check below and
    // the link itself is removed.
    struct stat status {};
    // A directory is not a file to delete: Windows refuses it as access denied.
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        os::posix::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    if (!name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat status {};
    if (stat(nativePath(name).c_str(), &status) != 0) {
        setLastErrorFromErrno(errno);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    // Read-only is judged by the owner's write bit alone: a file of mode 0444 answers 0x20 | 0x1 =
    // 0x21.
    if (!(status.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes) {
    return os::posix::CreateDirectoryA(name, attributes);
}

BOOL RemoveDirectoryA(LPCSTR name) {
    if (!name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (rmdir(nativePath(name).c_str()) != 0) {
        // POSIX allows either code for a directory that still has entries; they are folded into
        // one so that the caller sees a single error.
        setLastErrorFromErrno(errno == EEXIST ? ENOTEMPTY : errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int source = open(nativePath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    struct stat status {};
    fstat(source, &status);
    // An existing target is either refused by O_EXCL or emptied by O_TRUNC. A new one takes the
    // source's permission bits, less the umask.
    const int target = open(nativePath(to).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC),
                            status.st_mode & 0777);
    if (target < 0) {
        // Kept aside because close may change errno.
        const int error = errno;
        close(source);
        setLastErrorFromErrno(error);
        return FALSE;
    }
    char chunk[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(source, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // A write may take only part of the chunk, so the rest is offered again from where it
        // stopped.
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = write(target, chunk + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                ok = false;
                break;
            }
            put += wrote;
        }
        if (!ok) break;
    }
    const int error = errno;
    close(source);
    // Some file systems report a failed write only at close, so a failure here counts as a failed
    // copy.
    if (close(target) != 0) ok = false;
    if (!ok) setLastErrorFromErrno(error ? error : EIO);
    return ok ? TRUE : FALSE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) { return os::posix::MoveFileA(from, to); }

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *found) {
    return os::posix::FindFirstFileA(pattern, found);
}

BOOL FindNextFileA(HANDLE listing, WIN32_FIND_DATAA *found) {
    return os::posix::FindNextFileA(listing, found);
}

BOOL FindClose(HANDLE listing) { return os::posix::FindClose(listing); }
