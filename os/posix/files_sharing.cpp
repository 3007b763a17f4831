// The sharing marks of opens, the gate they are decided under, and the claim of a name
// that is deleted or renamed (files_sharing.h).
#include "files_sharing.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix::files {
namespace {

constexpr off_t kMarkBase = off_t(1) << 62;
constexpr off_t kMarkSlots = off_t(1) << 24;
constexpr int kMarkProbes = 4096;
// The exclusive flock is held for a few system calls; waiting longer means someone
// outside this layer holds it.
constexpr int kGateTries = 10000;
constexpr long kGatePauseNanoseconds = 100000;

// In the order of their ranges, which lie back to back.
enum Mark { Reads, Writes, DeniesRead, DeniesWrite, kMarks };

off_t markStart(int mark) { return kMarkBase + static_cast<off_t>(mark) * kMarkSlots; }

// Whether any open of the file holds a mark from `first` to `last`, asked at once. False
// when it cannot be asked.
bool marksHeld(int fd, int first, int last, bool &held) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = markStart(first);
    probe.l_len = markStart(last) + kMarkSlots - probe.l_start;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    held = probe.l_type != F_UNLCK;
    return true;
}

// Whether any of the marks asked for is held; each run of adjacent ones is one question.
// 0, or the Windows error code.
DWORD anyHeld(int fd, const bool (&asked)[kMarks]) {
    for (int first = 0; first < kMarks; ++first) {
        if (!asked[first]) continue;
        int last = first;
        while (last + 1 < kMarks && asked[last + 1]) ++last;
        bool held = false;
        if (!marksHeld(fd, first, last, held)) return locksUnsupported(errno) ? 0 : errorOf(errno);
        if (held) return ERROR_SHARING_VIOLATION;
        first = last;
    }
    return 0;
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

} // namespace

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

bool locksUnsupported(int error) {
    return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

Gate::~Gate() {
    if (held_) ::flock(fd_, LOCK_UN);
}

bool Gate::enter() {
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

DWORD admit(int fd, const Sharing &sharing) {
    // Its access against the others' denials, its denials against the others' access.
    const bool forbidding[kMarks] = {!sharing.sharesRead, !sharing.sharesWrite, sharing.reads,
                                     sharing.writes};
    if (const DWORD refused = anyHeld(fd, forbidding)) return refused;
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

Claim::~Claim() {
    if (gated_) ::flock(fd_, LOCK_UN);
    if (fd_ >= 0) ::close(fd_);
}

DWORD Claim::take(const std::string &path, bool &directory) {
    directory = false;
    struct stat opened;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd_ < 0) {
        if (errno == ENOENT) return notFoundError(path);
        // A link, or a name this process cannot open: told apart by the name alone.
        if (::lstat(path.c_str(), &opened) != 0) return errorFor(errno, path);
        directory = S_ISDIR(opened.st_mode);
        return 0;
    }
    if (::fstat(fd_, &opened) != 0) return 0;
    directory = S_ISDIR(opened.st_mode);
    if (!S_ISREG(opened.st_mode)) return 0;
    Gate gate(fd_);
    if (!gate.enter()) return locksUnsupported(errno) ? DWORD{0} : DWORD{ERROR_SHARING_VIOLATION};
    gated_ = gate.handOver();
    const bool opens[kMarks] = {true, true, false, false};
    if (const DWORD refused = anyHeld(fd_, opens)) return refused;
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(named, opened))
        return ERROR_SHARING_VIOLATION;
    return 0;
}

} // namespace os::posix::files
