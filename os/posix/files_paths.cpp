// Paths and directories: the full path of a name, _stat, the Windows directory and
// directory creation; and what the file calls share (error codes, live handles).
#include "files_common.h"
#include "handle_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix::files {

// Only the separators change: case, drive letters and repeated slashes pass through as they are.
// The name is read without a check, so callers must reject null first.
std::string nativePath(const char *name) {
    std::string path = name;
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

// Works on the text alone, apart from asking for the current directory: the name need not exist,
// and links are not followed, so "link/.." simply drops "link". From /home/u, "a\.\b\..\c\" is
// joined as "/home/u/a/./b/../c/" and becomes "/home/u/a/c/". On failure errno is set and `full`
// is left untouched.
bool fullPath(const char *name, std::string &full) {
    const std::string path = nativePath(name);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    std::string joined;
    if (path[0] != '/') {
        // With a null buffer the C library allocates one of the right size, which is why it goes
        // back through free.
        char *current = ::getcwd(nullptr, 0);
        if (!current) return false;
        joined = current;
        std::free(current);
        joined += '/';
    }
    joined += path;

    std::string result;
    std::size_t at = 0;
    while (at < joined.size()) {
        std::size_t end = joined.find('/', at);
        if (end == std::string::npos) end = joined.size();
        const std::size_t length = end - at;
        // Cuts the last component together with its slash: "/a/b" becomes "/a". With nothing left
        // to cut, the result stays empty, so ".." at the root remains at the root.
        if (length == 2 && joined.compare(at, 2, "..") == 0) {
            const std::size_t cut = result.rfind('/');
            result.erase(cut == std::string::npos ? 0 : cut);
        } else if (length != 0 && !(length == 1 && joined[at] == '.')) {
            result += '/';
            result.append(joined, at, length);
        }
        at = end + 1;
    }
    if (result.empty())
        result = "/";
    else if (joined.back() == '/')
        result += '/';
    full = result;
    return true;
}

bool openable(mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode) || S_ISDIR(mode); }

// O_NONBLOCK keeps the open from waiting, as it would on a FIFO without a peer, until the type is
// known and refused with ENXIO. O_NOCTTY keeps a terminal from becoming the controlling one.
int openFile(const char *path, int flags, mode_t mode, struct stat *opened) {
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (fd < 0) return -1;
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (!openable(status.st_mode)) {
        error = ENXIO;
    } else if (!(flags & O_NONBLOCK) && !S_ISREG(status.st_mode)) {
        // F_SETFL replaces the whole set of status flags, so the current ones are read first and
        // just the added one is cleared; otherwise O_APPEND, for one, would be lost. A caller that
        // asked for O_NONBLOCK itself keeps it.
        const int now = ::fcntl(fd, F_GETFL);
        if (now == -1 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0) {
        if (opened) *opened = status;
        return fd;
    }
    ::close(fd);
    errno = error;
    return -1;
}

// `existing` is the answer for EEXIST, which differs by call: CreateDirectoryA and MoveFileA pass
// ERROR_ALREADY_EXISTS. ENOENT is taken here as a missing file; callers that must tell a missing
// directory apart use errorFor or test for it themselves.
DWORD errorOf(int error, DWORD existing) {
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ENXIO:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return existing;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ESPIPE: return ERROR_SEEK;
    case ENOLCK: return ERROR_LOCK_VIOLATION;
    case EPIPE: return ERROR_BROKEN_PIPE;
    default: return ERROR_GEN_FAILURE;
    }
}

// ENOENT does not say which component is missing, so the parent is looked up: for "/x/y/z" that is
// "/x/y", for "/z" the root, for "z" the current directory. The lookup may change errno.
DWORD notFoundError(const std::string &path) {
    const std::size_t cut = path.rfind('/');
    const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    struct stat status;
    return ::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                         : ERROR_PATH_NOT_FOUND;
}

DWORD errorFor(int error, const std::string &path) {
    return error == ENOENT ? notFoundError(path) : errorOf(error);
}

// The live objects of this area, in one table.
namespace {
// An object is listed from adopt until retire. Its close() must retire it before deleting it, or
// the table would keep a pointer to freed memory.
HandleTable<FileObject> liveObjects;
} // namespace

// The cast comes before the conversion to HANDLE, so the handle's value is the address of the
// KernelObject base, which need not be that of the whole object.
HANDLE adopt(FileObject *object) {
    liveObjects.add(object);
    return static_cast<KernelObject *>(object);
}

void retire(FileObject *object) { liveObjects.take(object); }

FileObject *liveObject(HANDLE handle) { return liveObjects.find(handle); }

// An empty HOME counts as unset. The password entry's strings lie in the local buffer, so the
// result has to be a copy. Empty when neither source gives a directory.
std::string homeDirectory() {
    const char *home = std::getenv("HOME");
    if (home && *home) return home;
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

// Makes each prefix in turn: for "/a/b" first "/a", then "/a/b". Starting at 1 skips the empty
// prefix before the leading slash. Directories already there keep their mode.
bool makeDirectories(const std::string &path, mode_t mode) {
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    // EEXIST was accepted above for anything of that name, so only this check tells a directory,
    // or a link to one, from a file.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// The directory standing for the Windows directory, without a final separator, and
// the mode its missing parts are made with: the setting's, else root's system-wide
// directory, else the user's data directory (private, as such directories are).
bool windowsDirectory(std::string &directory, mode_t &mode) {
    const char *setting = std::getenv("LUSYS_WINDOWS_DIR");
    std::string chosen;
    mode = 0777;
    if (setting && *setting) {
        chosen = setting;
    } else if (::geteuid() == 0) {
        chosen = "/var/lib/lusys";
        mode = 0755;
    } else {
        mode = 0700;
        const char *data = std::getenv("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored, whereas a relative setting above is resolved
        // against the current directory by fullPath.
        if (data && data[0] == '/') {
            chosen = std::string(data) + "/lusys";
        } else {
            const std::string home = homeDirectory();
            if (home.empty()) {
                // The caller turns errno into the Windows error, and homeDirectory reports failure
                // only by an empty string.
                errno = ENOENT;
                return false;
            }
            chosen = home + "/.local/share/lusys";
        }
    }
    if (!fullPath(chosen.c_str(), directory)) return false;
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return true;
}

} // namespace os::posix::files

namespace os::posix {
namespace {

using files::errorOf;
using files::fullPath;
using files::makeDirectories;
using files::nativePath;

} // namespace

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!*name) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string full;
    if (!fullPath(name, full)) {
        SetLastError(errorOf(errno));
        return 0;
    }
    const DWORD length = static_cast<DWORD>(full.size());
    // For "/tmp/a", 6 characters, a size of 6 returns 7, the room needed with the terminator, and
    // writes nothing; a size of 7 copies and returns 6.
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    if (filePart) *filePart = full.back() == '/' ? nullptr : buffer + full.rfind('/') + 1;
    return length;
}

// Reports through errno, not SetLastError, and follows links.
int _stat(const char *name, struct _stat *status) {
    if (!name || !status) {
        errno = EINVAL;
        return -1;
    }
    struct stat found;
    if (::stat(nativePath(name).c_str(), &found) != 0) {
        // As the run-time's: a path through a file, or too long for any file, names
        // nothing. Every other failure says nothing about whether the name is there.
        if (errno == ENOTDIR || errno == ENAMETOOLONG) errno = ENOENT;
        return -1;
    }
    status->st_dev = found.st_dev;
    status->st_ino = found.st_ino;
    status->st_mode = found.st_mode;
    status->st_nlink = static_cast<unsigned int>(found.st_nlink);
    status->st_uid = found.st_uid;
    status->st_gid = found.st_gid;
    status->st_rdev = found.st_rdev;
    status->st_size = found.st_size;
    return 0;
}

// The directory is made even when the caller only asks for the length.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    std::string directory;
    mode_t mode = 0;
    if (!files::windowsDirectory(directory, mode) || !makeDirectories(directory, mode)) {
        SetLastError(errorOf(errno) == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : errorOf(errno));
        return 0;
    }
    const UINT length = static_cast<UINT>(directory.size());
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return length;
}

// Makes one level only; a missing parent is an error.
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::mkdir(nativePath(name).c_str(), 0777) == 0) return TRUE;
    switch (errno) {
    case ENOENT:
    case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
    default: SetLastError(errorOf(errno, ERROR_ALREADY_EXISTS)); break;
    }
    return FALSE;
}

} // namespace os::posix
