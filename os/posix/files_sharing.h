// Sharing between the opens of one file, as Windows keeps it, for every process that
// uses this layer.
//
// Sharing is kept with open-file-description locks on byte ranges far past any data a
// file can hold, one range per fact about an open: it reads, it writes, it denies
// reading, it denies writing. Each open marks its facts with a lock of its own
// description, so the marks live exactly as long as the open (in this process or any
// other) and go with it when it is closed or its process ends. A new open first asks
// whether any mark forbids it (its access against the others' denials, its denials
// against the others' access), then sets its own, under an exclusive flock of its own
// description (the gate) so that two opens never decide at once. Delete and rename take
// the same gate and refuse a file that any open holds (a claim).
#pragma once

#include "files_common.h"

#include <sys/stat.h>

namespace os::posix::files {

inline bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The access and sharing that an OpenFile style asks for.
struct Sharing {
    bool reads, writes, sharesRead, sharesWrite;
};
Sharing sharingOf(UINT style);

// Errors of a file system that keeps no locks: its files are opened without sharing.
bool locksUnsupported(int error);

// The exclusive flock under which an open decides; given back when it goes.
class Gate {
public:
    explicit Gate(int fd) : fd_(fd) {}
    ~Gate();
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    // False with errno set (EWOULDBLOCK: someone outside this layer holds it).
    bool enter();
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

// Whether the open `fd`, its gate entered, may stand beside the file's other opens;
// sets its marks when it may. 0, or the Windows error code.
DWORD admit(int fd, const Sharing &sharing);

// Keeps a file from being opened while it is deleted or renamed, and tells whether any
// open holds it now. Links, directories and files this process cannot read are not
// looked at: no open of this layer can be told on them.
class Claim {
public:
    Claim() = default;
    ~Claim();
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // 0 when the name may go, or the Windows error code (that of a missing name among
    // them); `directory` tells whether it names a directory.
    DWORD take(const std::string &path, bool &directory);

private:
    int fd_ = -1;
    bool gated_ = false;
};

} // namespace os::posix::files
