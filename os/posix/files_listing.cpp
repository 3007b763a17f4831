// Directory listing by wildcard pattern, as FindFirstFileA lists.
//
// The pattern is the last component of the search path, matched without regard to
// case (ASCII letters) by the wildcard rules of the Windows listing: `*` matches any
// run of characters; a `*` before a dot stops at the name's last dot; `?` matches one
// character other than a dot, and a run of them may match fewer at a dot or at the end
// of the name; a dot before `*`, `?` or the end of the pattern matches a dot or the end
// of the name. So "*.*" matches every name, "*." the names without a dot, "a?.txt"
// "a.txt" too. A subdirectory lists "." and ".." first, as Windows does; the root of
// the file system has neither.
#include "files_common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace os::posix {
namespace {

using files::adopt;
using files::errorOf;
using files::FileObject;
using files::liveAs;
using files::nativePath;
using files::retire;

// Pattern tokens: a plain character is its byte value (folded), the wildcards follow.
using Tokens = std::vector<int>;
constexpr int kStar = 256;    // any run
constexpr int kDosStar = 257; // any run up to the name's last dot
constexpr int kDosQm = 258;   // one character but a dot; nothing at a dot or the end
constexpr int kDosDot = 259;  // a dot, or nothing at the end

int folded(char c) {
    const int byte = static_cast<unsigned char>(c);
    return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}

Tokens compilePattern(const std::string &pattern) {
    Tokens tokens;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '?')
            tokens.push_back(kDosQm);
        else if (c == '*')
            tokens.push_back(next == '.' ? kDosStar : kStar);
        else if (c == '.' && (next == '*' || next == '?' || next == '\0'))
            tokens.push_back(kDosDot);
        else
            tokens.push_back(folded(c));
    }
    return tokens;
}

// Runs the pattern over the name as a set of positions in the pattern, every token
// moving forward only, so one pass per character decides.
bool matches(const Tokens &tokens, const char *name) {
    const std::size_t count = tokens.size();
    const std::size_t length = std::strlen(name);
    const char *lastDot = std::strrchr(name, '.');
    std::string live(count + 1, '\0');
    std::string stepped(count + 1, '\0');
    live[0] = 1;
    for (std::size_t at = 0;; ++at) {
        const bool atEnd = at == length;
        const char c = atEnd ? '\0' : name[at];
        // Tokens that may match nothing here.
        for (std::size_t t = 0; t < count; ++t) {
            if (!live[t]) continue;
            const int token = tokens[t];
            if (token == kStar || token == kDosStar || (token == kDosDot && atEnd)) {
                live[t + 1] = 1;
            } else if (token == kDosQm && (atEnd || c == '.')) {
                std::size_t after = t;
                while (after < count && tokens[after] == kDosQm) ++after;
                live[after] = 1;
            }
        }
        if (atEnd) return live[count] != 0;
        std::fill(stepped.begin(), stepped.end(), '\0');
        bool any = false;
        for (std::size_t t = 0; t < count; ++t) {
            if (!live[t]) continue;
            const int token = tokens[t];
            std::size_t to = count + 1;
            if (token == kStar || (token == kDosStar && name + at != lastDot))
                to = t;
            else if ((token == kDosQm && c != '.') || (token == kDosDot && c == '.') ||
                     (token < kStar && token == folded(c)))
                to = t + 1;
            if (to <= count) {
                stepped[to] = 1;
                any = true;
            }
        }
        if (!any) return false;
        live.swap(stepped);
    }
}

constexpr std::uint64_t kEpochDifference = 11644473600ull; // 1601 to 1970, in seconds

FILETIME fileTime(std::int64_t seconds, std::uint32_t nanoseconds) {
    std::uint64_t ticks = 0;
    if (seconds > -static_cast<std::int64_t>(kEpochDifference))
        ticks = (static_cast<std::uint64_t>(seconds + static_cast<std::int64_t>(kEpochDifference))) *
                    10000000u +
                nanoseconds / 100u;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Fills the find record for one entry; false when the entry is gone meanwhile.
bool describe(const std::string &path, const char *name, WIN32_FIND_DATAA &found) {
    struct statx status;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0 &&
        ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &status) != 0)
        return false;
    std::memset(&found, 0, sizeof found);
    const bool directory = S_ISDIR(status.stx_mode);
    const bool dotName = name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
    DWORD attributes = 0;
    if (directory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!directory && !(status.stx_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (dotName) attributes |= FILE_ATTRIBUTE_HIDDEN;
    found.dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    const statx_timestamp &born =
        (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    found.ftCreationTime = fileTime(born.tv_sec, born.tv_nsec);
    found.ftLastAccessTime = fileTime(status.stx_atime.tv_sec, status.stx_atime.tv_nsec);
    found.ftLastWriteTime = fileTime(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
    const std::uint64_t size = S_ISREG(status.stx_mode) ? status.stx_size : 0;
    found.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    found.nFileSizeLow = static_cast<DWORD>(size);
    std::strncpy(found.cFileName, name, sizeof found.cFileName - 1);
    return true;
}

class Listing final : public FileObject {
public:
    Listing(DIR *directory, std::string base, Tokens tokens, bool dots)
        : directory_(directory), base_(std::move(base)), tokens_(std::move(tokens)),
          dotsLeft_(dots ? 2 : 0) {}
    ~Listing() override { ::closedir(directory_); }

    bool close() override {
        retire(this);
        delete this;
        return true;
    }

    // The next entry that matches; false with ERROR_NO_MORE_FILES at the end, or the
    // error that ended the listing.
    bool next(WIN32_FIND_DATAA &found, DWORD &error) {
        while (dotsLeft_ > 0) {
            const char *name = dotsLeft_-- == 2 ? "." : "..";
            if (matches(tokens_, name) && describe(base_ + name, name, found)) return true;
        }
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(directory_);
            if (!entry) {
                error = errno != 0 ? errorOf(errno) : ERROR_NO_MORE_FILES;
                return false;
            }
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (matches(tokens_, name) && describe(base_ + name, name, found)) return true;
        }
    }

private:
    DIR *directory_;
    std::string base_;   // the directory's path with a final '/'
    Tokens tokens_;      // the compiled pattern
    int dotsLeft_;
};

} // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
    if (!pattern || !found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = nativePath(pattern);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::size_t cut = path.rfind('/');
    const std::string directory = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    DIR *opened = ::opendir(directory.c_str());
    if (!opened) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : errorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    const std::string base = directory.back() == '/' ? directory : directory + '/';
    // The root has no parent to list: its ".." is itself.
    struct stat self, parent;
    const bool root = ::stat(directory.c_str(), &self) == 0 &&
                      ::stat((base + "..").c_str(), &parent) == 0 && self.st_dev == parent.st_dev &&
                      self.st_ino == parent.st_ino;
    auto *listing = new (std::nothrow) Listing(opened, base, compilePattern(last), !root);
    if (!listing) {
        ::closedir(opened);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    if (!listing->next(*found, error)) {
        delete listing;
        SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = adopt(listing);
    return handle;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA found) {
    Listing *listing = liveAs<Listing>(handle);
    if (!listing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!found) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = 0;
    if (listing->next(*found, error)) return TRUE;
    SetLastError(error);
    return FALSE;
}

BOOL FindClose(HANDLE handle) {
    Listing *listing = liveAs<Listing>(handle);
    if (!listing) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    listing->close();
    return TRUE;
}

} // namespace os::posix
