// Profile (INI file) reads: the file read whole, then looked up as profile.h describes.
#include "profile.h"
#include "files_common.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os::posix {
namespace {

// Answers profile queries without building a table: each look-up walks the text from its start
// and, when one value is wanted, stops at it. Lines turns the bytes into sections and entries
// whose spans point into the text, so the text has to outlive them. profileLookup matches them and
// fills the caller's buffer through copyText or NameList; profileInteger parses what that look-up
// copied. The two exported calls keep a ProfileFile alive around the look-up and pass null text
// when it could not be read, which makes such a file behave like an empty one.
struct Span {
    const char *begin;
    const char *end;
    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    bool empty() const { return begin == end; }
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// An all-blank span ends up empty: the first loop brings begin up to end, and the second then has
// nothing to do.
Span trimmed(Span span) {
    while (span.begin < span.end && blank(*span.begin)) ++span.begin;
    while (span.end > span.begin && blank(span.end[-1])) --span.end;
    return span;
}

Span spanOf(const char *text) { return {text, text + std::strlen(text)}; }

// Folds ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// unchanged and have to match exactly.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(Span a, Span b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a.begin[i]) != upper(b.begin[i])) return false;
    return true;
}

// One line of the text, as it means something.
struct Line {
    enum Kind { Section, Entry } kind;
    Span name;
    Span value;
};

class Lines {
public:
    Lines(const char *text, std::size_t length)
        : cursor_(text ? text : ""), end_(text ? text + length : cursor_) {
        // The length is tested first so that memcmp never reads past a text shorter than the mark.
        if (end_ - cursor_ >= 3 && std::memcmp(cursor_, "\xEF\xBB\xBF", 3) == 0) cursor_ += 3;
    }

    // The next section or entry; false at the end of the text.
    bool next(Line &line) {
        while (cursor_ < end_) {
            // A NUL ends a line just as '\n' does, so no span handed out holds a NUL, and a name
            // in a NUL-terminated list cannot be mistaken for two.
            const char *start = cursor_;
            while (cursor_ < end_ && *cursor_ != '\n' && *cursor_ != '\0') ++cursor_;
            const Span text = trimmed({start, cursor_});
            if (cursor_ < end_) ++cursor_;
            if (text.empty() || *text.begin == ';') continue;
            // A '[' with no ']' after it leaves close null, and the line is then tried as an
            // entry: "[a=b" gives the name "[a" and the value "b".
            const void *close =
                *text.begin == '[' ? std::memchr(text.begin + 1, ']', text.size() - 1) : nullptr;
            if (close) {
                line = {Line::Section, trimmed({text.begin + 1, static_cast<const char *>(close)}),
                        {text.end, text.end}};
                return true;
            }
            // The first '=' splits the line, so "a = b=c" has the name "a" and the value "b=c".
            const void *equals = std::memchr(text.begin, '=', text.size());
            if (!equals) continue;
            const char *at = static_cast<const char *>(equals);
            line = {Line::Entry, trimmed({text.begin, at}), trimmed({at + 1, text.end})};
            return true;
        }
        return false;
    }

private:
    // Declared before end_ because members are initialised in this order and end_ starts from
    // cursor_ when the text is null.
    const char *cursor_;
    const char *end_;
};

DWORD copyText(Span text, char *buffer, DWORD size) {
    // Size 0 leaves here, before size - 1 could wrap round to the largest DWORD.
    if (size == 0) return 0;
    // One byte is kept for the terminator: "hello" with size 4 copies "hel" and answers 3.
    const std::size_t copied = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.begin, copied);
    buffer[copied] = '\0';
    return static_cast<DWORD>(copied);
}

// A list of names, each terminated, with one more terminator at its end.
class NameList {
public:
    NameList(char *buffer, DWORD size) : buffer_(buffer), size_(size) {}

    void add(Span name) {
        // With fewer than two bytes the closing terminators cannot fit. Setting cut_ still records
        // that a name existed, so empty() is false and profileLookup does not turn to the default.
        if (cut_ || size_ < 2) {
            cut_ = true;
            return;
        }
        // The - 1 keeps a byte for the list's own terminator: with size 5 "abc" takes four bytes
        // and just fits; with size 4 it is cut to "ab".
        if (used_ + name.size() + 1 <= size_ - 1) {
            std::memcpy(buffer_ + used_, name.begin, name.size());
            used_ += name.size();
            buffer_[used_++] = '\0';
            return;
        }
        // The last name cut, then two terminators.
        const std::size_t room = size_ - 2 > used_ ? size_ - 2 - used_ : 0;
        // room is 0 when the earlier names leave no space before the two closing terminators, and
        // it never exceeds the length of name, because the test above failed. finish() writes the
        // terminators.
        std::memcpy(buffer_ + used_, name.begin, room);
        cut_ = true;
    }
    bool empty() const { return !cut_ && used_ == 0; }
    DWORD finish() {
        if (size_ == 0) return 0;
        if (size_ == 1) {
            buffer_[0] = '\0';
            return 0;
        }
        if (cut_) {
            buffer_[size_ - 2] = '\0';
            buffer_[size_ - 1] = '\0';
            return size_ - 2;
        }
        buffer_[used_] = '\0';
        // An empty list gets both its terminators; size_ is at least 2 here.
        if (used_ == 0) buffer_[1] = '\0';
        return static_cast<DWORD>(used_);
    }

private:
    char *buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool cut_ = false;
};

Span unquoted(Span value) {
    // At least two characters are asked for, so a lone quote is kept. Trimming came earlier, so
    // blanks inside the quotes survive.
    if (value.size() >= 2 && (*value.begin == '"' || *value.begin == '\'') &&
        value.end[-1] == *value.begin)
        return {value.begin + 1, value.end - 1};
    return value;
}

} // namespace

DWORD profileLookup(const char *text, std::size_t length, const char *section, const char *key,
                    const char *fallback, char *buffer, DWORD size) {
    if (!buffer) return 0;
    Lines lines(text, length);
    Line line;
    if (!section) {
        NameList list(buffer, size);
        while (lines.next(line))
            if (line.kind == Line::Section) list.add(line.name);
        return list.finish();
    }

    // Names from the text arrive trimmed, so the wanted ones are trimmed too; otherwise a key
    // asked for as " Key " could never match.
    const Span wantedSection = trimmed(spanOf(section));
    const Span wantedKey = trimmed(spanOf(key ? key : ""));
    // The entries before the first section are those of the section named "".
    bool inSection = wantedSection.empty();
    bool seen = false; // the section was found (and, being the first, is the one)
    NameList list(buffer, size);
    while (lines.next(line)) {
        if (line.kind == Line::Section) {
            // Any section line after the matching one ends the search, even if a later section
            // bears the same name and holds the key.
            if (seen) break;
            inSection = seen = sameName(line.name, wantedSection);
            continue;
        }
        if (!inSection) continue;
        // This matters for the section "": once an entry before the first section was met, the
        // next section line ends the search. For a named section seen is already true.
        seen = true;
        if (!key) {
            list.add(line.name);
        } else if (sameName(line.name, wantedKey)) {
            return copyText(unquoted(line.value), buffer, size);
        }
    }
    // A section without keys, like a missing one, gives the default.
    if (!key && !list.empty()) return list.finish();

    // Unlike a value from the text, the default keeps its leading blanks and its quotes.
    Span defaultText = spanOf(fallback ? fallback : "");
    while (defaultText.end > defaultText.begin && blank(defaultText.end[-1])) --defaultText.end;
    return copyText(defaultText, buffer, size);
}

UINT profileInteger(const char *text, std::size_t length, const char *section, const char *key,
                    INT fallback) {
    char value[64];
    // A value that is just a pair of quotes also copies nothing, and so gives the fallback.
    if (profileLookup(text, length, section, key, "", value, sizeof value) == 0)
        return static_cast<UINT>(fallback);
    const char *cursor = value;
    const bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') ++cursor;
    UINT number = 0;
    // The sign is taken first, so "-0x10" is read as hexadecimal. cursor[1] is within the buffer,
    // as cursor[0] is not the terminator.
    if (cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X')) {
        for (cursor += 2;; ++cursor) {
            const char c = *cursor;
            UINT digit;
            if (c >= '0' && c <= '9') digit = static_cast<UINT>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<UINT>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<UINT>(c - 'A' + 10);
            else break;
            // "0x1F" gives 1 * 16 + 15 = 31. The arithmetic is unsigned, so too many digits wrap
            // round instead of overflowing.
            number = number * 16 + digit;
        }
    } else {
        for (; *cursor >= '0' && *cursor <= '9'; ++cursor)
            number = number * 10 + static_cast<UINT>(*cursor - '0');
    }
    // "-5" gives 0u - 5, the unsigned value that stands for -5 when converted to INT.
    return negative ? 0u - number : number;
}

namespace {

// The whole of a profile file, or nothing when it cannot be read. A name without a
// directory (no separator, no drive colon) is looked for in the Windows directory, as
// on Windows; any other is used as it stands.
class ProfileFile {
public:
    explicit ProfileFile(const char *name) {
        // found_ stays false on every early return, which is how a failure reaches the callers.
        if (!name || !*name) return;
        std::string path = files::nativePath(name);
        if (path.find_first_of(":/") == std::string::npos) {
            std::string directory;
            mode_t mode;
            if (!files::windowsDirectory(directory, mode)) return;
            path = directory + "/" + path;
        }
        const int file = files::openFile(path.c_str(), O_RDONLY);
        if (file < 0) return;
        // The type is asked of the open descriptor, not of the path, so the file tested is the one
        // that is read.
        struct stat status;
        if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) read(file, status.st_size);
        ::close(file);
    }
    ~ProfileFile() { std::free(text_); }
    // text_ is owned, and a copy would free it a second time.
    ProfileFile(const ProfileFile &) = delete;
    ProfileFile &operator=(const ProfileFile &) = delete;

    bool found() const { return found_; }
    const char *text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    // Reads to the end, whatever the size the file had when asked.
    void read(int file, off_t expected) {
        // One byte more than the size: a 100-byte file fills 100 of 101 bytes, and the next read
        // has room to answer 0, the end, without growing the block.
        std::size_t capacity = expected > 0 ? static_cast<std::size_t>(expected) + 1 : 4096;
        for (;;) {
            if (length_ == capacity) capacity *= 2;
            // The result goes to a separate pointer because a failed realloc leaves the old block
            // allocated; text_ still holds it for the destructor to free.
            char *grown = static_cast<char *>(std::realloc(text_, capacity));
            if (!grown) return;
            text_ = grown;
            const ssize_t got = ::read(file, text_ + length_, capacity - length_);
            if (got < 0) return;
            if (got == 0) break;
            length_ += static_cast<std::size_t>(got);
        }
        // Reached only at the end of the file, so a read that fails halfway counts as not found.
        found_ = true;
    }

    char *text_ = nullptr;
    std::size_t length_ = 0;
    bool found_ = false;
};

} // namespace

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT fallback, LPCSTR file) {
    const ProfileFile profile(file);
    // Set only when the file could not be read; a missing section or key leaves the last error as
    // it was.
    if (!profile.found()) SetLastError(ERROR_FILE_NOT_FOUND);
    return profileInteger(profile.found() ? profile.text() : nullptr, profile.length(), section,
                          key, fallback);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                               DWORD size, LPCSTR file) {
    const ProfileFile profile(file);
    if (!profile.found()) SetLastError(ERROR_FILE_NOT_FOUND);
    // Null is passed unless the read was complete, so bytes gathered before an error are not
    // searched.
    return profileLookup(profile.found() ? profile.text() : nullptr, profile.length(), section,
                         key, fallback, buffer, size);
}

} // namespace os::posix
