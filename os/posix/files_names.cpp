// Files deleted (OpenFile's OF_DELETE), renamed and made by name.
#include "files_sharing.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix {
namespace {

using files::errorFor;
using files::errorOf;
using files::nativePath;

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

} // namespace

namespace files {
DWORD deleteFile(const std::string &path) {
    Claim claim;
    bool directory = false;
    const DWORD refused = claim.take(path, directory);
    if (refused != 0) return refused;
    if (directory) return ERROR_ACCESS_DENIED;
    if (::unlink(path.c_str()) != 0) return errorFor(errno, path);
    return 0;
}
} // namespace files

BOOL MoveFileA(LPCSTR oldName, LPCSTR newName) {
    if (!oldName || !newName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string from = nativePath(oldName);
    const std::string to = nativePath(newName);
    files::Claim claim;
    bool directory = false;
    const DWORD refused = claim.take(from, directory);
    if (refused != 0) {
        SetLastError(refused);
        return FALSE;
    }
    if (renameNoReplace(from.c_str(), to.c_str(), directory) != 0) {
        // A target that is there, file or directory, is one answer, as Windows gives it.
        const int error = errno == ENOTEMPTY ? EEXIST : errno;
        SetLastError(error == ENOENT ? ERROR_PATH_NOT_FOUND
                                     : errorOf(error, ERROR_ALREADY_EXISTS));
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
