// What the file calls of this layer share among themselves: paths in this platform's
// form, error codes from errno, and the objects that file handles stand for.
#pragma once

#include "files.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace os::posix::files {

// The name with every '\' turned to '/'.
std::string nativePath(const char *name);

// The absolute form of a name, as GetFullPathNameA gives it: joined to the current
// directory, "." and ".." taken out by their text (never by following links), doubled
// separators folded, a final separator kept. False for an empty name or when the
// current directory cannot be had (errno tells why).
bool fullPath(const char *name, std::string &full);

// The home directory of the effective user: HOME, else the user database's entry;
// empty when there is neither.
std::string homeDirectory();

// Makes a directory and whatever is missing above it; true when it is there at the end
// (errno tells why not).
bool makeDirectories(const std::string &path, mode_t mode);

// The directory standing for the Windows directory, absolute and without a final
// separator, and the mode its missing parts are to be made with: the LUSYS_WINDOWS_DIR
// setting, else root's system-wide directory, else the user's data directory. Makes
// nothing; false (errno set) when no home directory can be found.
bool windowsDirectory(std::string &directory, mode_t &mode);

// Whether a file of this mode may be opened by name: a regular file, a character device
// or a directory (which the callers refuse or take as they see fit). Not a FIFO, whose
// open and reads wait for another process, nor a socket or a block device.
bool openable(mode_t mode);

// open(2) of a name for the file calls, with O_CLOEXEC and O_NOCTTY: it never waits for
// the other end of a FIFO. The name is opened without blocking and kept only when what
// it reaches is openable; anything else fails with ENXIO (ERROR_ACCESS_DENIED), as the
// open of a socket or a FIFO's writing end without a reader does. The descriptor
// answered blocks as usual (a regular file's reads and writes never wait, so its flag is
// left as it is). `opened`, when given, receives its status.
int openFile(const char *path, int flags, mode_t mode = 0, struct stat *opened = nullptr);

// Deletes a file by name that no open holds (files_sharing.h). 0, or the Windows error
// code: ERROR_ACCESS_DENIED for a directory.
DWORD deleteFile(const std::string &path);

// The Windows error code of an errno value: the one map of this layer and of the tests'
// Windows calls over it. EEXIST answers `existing`, as the call that met it does on
// Windows: ERROR_FILE_EXISTS for a file made new (CreateFile's CREATE_NEW, CopyFile),
// ERROR_ALREADY_EXISTS for a directory made or a name moved onto. EROFS is
// ERROR_ACCESS_DENIED, as Windows answers for a read-only volume in most calls.
DWORD errorOf(int error, DWORD existing = ERROR_FILE_EXISTS);

// ERROR_FILE_NOT_FOUND when the directory that would hold `path` is there,
// ERROR_PATH_NOT_FOUND when it is not.
DWORD notFoundError(const std::string &path);

// The Windows error code of an errno value; for "no such name", refined by the path.
DWORD errorFor(int error, const std::string &path);

// Whether a descriptor is a file handle that OpenFile gave out and _lclose has not
// taken back. The calls on file handles refuse any other descriptor, as Windows
// refuses a value that is no file handle, so that a stray value (0, a record of zeros)
// never reaches this process's standard streams or another part's descriptors.
bool isFileHandle(int fd);

// The descriptor of a HANDLE that is a file handle of this layer (see isFileHandle), or
// -1 with ERROR_INVALID_HANDLE set.
int descriptorOf(HANDLE handle);

// Objects that handles of this area stand for (listings, mappings). A handle given to
// one of the area's calls is looked up among the live ones before it is used, so that a
// stale or foreign handle is refused instead of followed.
class FileObject : public KernelObject {
public:
    FileObject *previous = nullptr;
    FileObject *next = nullptr;
};

// Enters an object among the live ones; its address becomes its handle.
HANDLE adopt(FileObject *object);
// Takes it out again (before it is deleted).
void retire(FileObject *object);
// The live object of a handle, or null.
FileObject *liveObject(HANDLE handle);

template <typename T> T *liveAs(HANDLE handle) { return dynamic_cast<T *>(liveObject(handle)); }

} // namespace os::posix::files
