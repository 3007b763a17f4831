// File handles: opening by a one-letter mode, chunked reads and writes, the file
// pointer, size, existence, delete, rename and path stripping. Every other family
// reaches files through these calls. Nothing here keeps state between calls.
//
// A mode fixes access, sharing, whether a missing file is made and whether the call
// waits for another process to let go of the file. A missing file is made with
// create-new semantics and then opened with the mode's own flags, so that a file
// another process made in the meantime is never cut, and no mode ever truncates.
#include "lusys.h"

#include <cstddef>
#include <cstring>

#include "../os/os.h"
#include "../support/path_separator.h"
#include "../support/results.h"

using lusys::kFailure;
using lusys::kSuccess;

static_assert(sizeof(LuOfStruct) == sizeof(OFSTRUCT), "LuOfStruct is the platform's OFSTRUCT");
static_assert(offsetof(LuOfStruct, cBytes) == offsetof(OFSTRUCT, cBytes), "OFSTRUCT layout");
static_assert(offsetof(LuOfStruct, fFixedDisk) == offsetof(OFSTRUCT, fFixedDisk), "OFSTRUCT layout");
static_assert(offsetof(LuOfStruct, nErrCode) == offsetof(OFSTRUCT, nErrCode), "OFSTRUCT layout");
static_assert(offsetof(LuOfStruct, Reserved1) == offsetof(OFSTRUCT, Reserved1), "OFSTRUCT layout");
static_assert(offsetof(LuOfStruct, Reserved2) == offsetof(OFSTRUCT, Reserved2), "OFSTRUCT layout");
static_assert(offsetof(LuOfStruct, szPathName) == offsetof(OFSTRUCT, szPathName), "OFSTRUCT layout");
static_assert(sizeof(LuOfStruct::szPathName) == OFS_MAXPATHNAME, "OFSTRUCT path size");

namespace {

constexpr uint32_t kChunk = 32768;
constexpr UINT kSharingViolation = ERROR_SHARING_VIOLATION;
// The sharing retry sleeps 25, 24, ... 6 ms before its at most 20 further attempts.
constexpr uint32_t kFirstWait = 25;
constexpr uint32_t kLastWait = 6;
constexpr uint32_t kRetrySleepWord = 1;

OFSTRUCT *platform(LuOfStruct *record) { return reinterpret_cast<OFSTRUCT *>(record); }

// OpenFile keeps the full path in a 128-byte field and cannot open a file whose
// full path is longer; such a name is refused before anything is made on disk.
bool fitsRecord(const char *name) {
    if (std::strlen(name) >= OFS_MAXPATHNAME)
        return false;
    char full[OFS_MAXPATHNAME];
    const DWORD length = os::GetFullPathNameA(name, sizeof full, full, nullptr);
    return length != 0 && length < sizeof full;
}
bool recordPathTerminated(const LuOfStruct &record) {
    return std::memchr(record.szPathName, '\0', sizeof record.szPathName) != nullptr;
}

// The path a call opens: the name, or without one (a reopen) the path in the caller's
// record, copied so the record may change under the open. False when neither will do.
bool pickTarget(const char *name, const LuOfStruct *record, char (&target)[OFS_MAXPATHNAME],
                UINT &reopen) {
    if (name != nullptr) {
        if (!fitsRecord(name))
            return false;
        std::memcpy(target, name, std::strlen(name) + 1);
        reopen = 0;
    } else {
        if (record == nullptr || !recordPathTerminated(*record))
            return false;
        std::memcpy(target, record->szPathName, sizeof target);
        reopen = OF_REOPEN;
    }
    return true;
}

bool pathExists(const char *path) {
    struct _stat status;
    return path != nullptr && path[0] != '\0' && std::strlen(path) < LU_MAX_PATH &&
           os::_stat(path, &status) != -1;
}

enum class Letter { ReadShared, ReadWrite, Write, ReadWriteRetry, ReadRetry, ReadWriteShared, None };

struct ModeFlags {
    Letter letter;
    UINT flags;
};

ModeFlags decodeMode(const char *mode) {
    const bool plus = mode[0] != '\0' && mode[1] == '+';
    switch (mode[0]) {
    case 'R': return plus ? ModeFlags{Letter::ReadWrite, OF_READWRITE | OF_SHARE_EXCLUSIVE}
                          : ModeFlags{Letter::ReadShared, OF_READ | OF_SHARE_DENY_WRITE};
    case 'W': return plus ? ModeFlags{Letter::Write, OF_READWRITE | OF_SHARE_EXCLUSIVE}
                          : ModeFlags{Letter::Write, OF_WRITE | OF_SHARE_EXCLUSIVE};
    case 'e': return {Letter::ReadWriteRetry, OF_READWRITE | OF_SHARE_EXCLUSIVE};
    case 'r': return {Letter::ReadRetry, OF_READ | OF_SHARE_DENY_NONE};
    case 'w': return {Letter::ReadWriteShared, OF_READWRITE | OF_SHARE_DENY_NONE};
    default: return {Letter::None, 0};
    }
}

// One open of the call: by name, or (name null) by the full path the record holds.
// A reopen puts the path back before each attempt so that a failed attempt that
// rewrote the record cannot send the next one elsewhere.
class Opener {
public:
    Opener(const char *name, LuOfStruct &record, const char *target, UINT reopen)
        : name_(name), record_(record), target_(target), reopen_(reopen) {}

    HFILE open(UINT flags) {
        if (reopen_ != 0)
            std::memcpy(record_.szPathName, target_, std::strlen(target_) + 1);
        return os::OpenFile(name_, platform(&record_), flags | reopen_);
    }
    bool sharingViolation() const { return record_.nErrCode == kSharingViolation; }
    const char *target() const { return target_; }

    // Waiting form of the sharing retry: the file exists and is held; sleep before
    // each further attempt until it opens or the waits run out.
    HFILE waitFor(UINT flags) {
        HFILE file = HFILE_ERROR;
        for (uint32_t wait = kFirstWait; file == HFILE_ERROR && wait >= kLastWait; --wait) {
            LuSleep(wait, kRetrySleepWord);
            file = open(flags);
        }
        return file;
    }

    // Creating form: a held file is waited for, a missing one is made (only if it is
    // still missing) and opened at once without sleeping.
    HFILE createOrWaitFor(UINT flags) {
        HFILE file = HFILE_ERROR;
        for (uint32_t wait = kFirstWait; file == HFILE_ERROR && wait >= kLastWait; --wait) {
            if (pathExists(target_))
                LuSleep(wait, kRetrySleepWord);
            else
                os::CreateNewFile(target_);
            file = open(flags);
        }
        return file;
    }

private:
    const char *name_;
    LuOfStruct &record_;
    const char *target_;
    UINT reopen_;
};

int32_t sharingResult(const Opener &opener) {
    return opener.sharingViolation() ? LU_SHARING_VIOLATION : kFailure;
}

} // namespace

int32_t LU_API LuFileOpen(const char *name, const char *mode, LuOfStruct *record,
                          LuFileHandle *file)
{
    if (file == nullptr)
        return kFailure;
    *file = LU_INVALID_FILE;
    if (mode == nullptr)
        return kFailure;
    const ModeFlags decoded = decodeMode(mode);
    if (decoded.letter == Letter::None)
        return kFailure;

    // The target is the path tested for existence and made when missing: the name,
    // or for a reopen the path in the caller's record, copied before any open.
    char target[OFS_MAXPATHNAME];
    UINT reopen = 0;
    if (!pickTarget(name, record, target, reopen))
        return kFailure;

    LuOfStruct scratch{};
    Opener opener(name, record != nullptr ? *record : scratch, target, reopen);
    const UINT flags = decoded.flags;

    HFILE handle = opener.open(flags);
    int32_t failure = kFailure;
    switch (decoded.letter) {
    case Letter::ReadShared:
    case Letter::ReadWrite:
        failure = sharingResult(opener);
        break;
    case Letter::Write:
        if (handle == HFILE_ERROR && !opener.sharingViolation()) {
            os::CreateNewFile(target);
            handle = opener.open(flags);
        }
        failure = sharingResult(opener);
        break;
    case Letter::ReadWriteRetry:
    case Letter::ReadWriteShared:
        if (handle == HFILE_ERROR)
            handle = opener.createOrWaitFor(flags);
        break;
    case Letter::ReadRetry:
        if (handle == HFILE_ERROR && pathExists(target))
            handle = opener.waitFor(flags);
        break;
    case Letter::None:
        break;
    }

    *file = static_cast<LuFileHandle>(handle);
    return handle != HFILE_ERROR ? kSuccess : failure;
}

int32_t LU_API LuFileClose(LuFileHandle file)
{
    // _lclose of -1 would close the process pseudo-handle and report success.
    if (file == LU_INVALID_FILE)
        return kFailure;
    return os::_lclose(static_cast<HFILE>(file)) == 0 ? kSuccess : kFailure;
}

int32_t LU_API LuFileRead(LuFileHandle file, void *destination, uint32_t *count)
{
    if (count == nullptr)
        return kFailure;
    uint32_t remaining = *count;
    if (remaining == 0 || destination == nullptr || file == LU_INVALID_FILE)
        return kFailure;

    auto *next = static_cast<char *>(destination);
    uint32_t total = 0;
    while (remaining > 0) {
        const uint32_t request = remaining > kChunk ? kChunk : remaining;
        const auto got = static_cast<int32_t>(os::_lread(static_cast<HFILE>(file), next, request));
        if (got < 0)
            return kFailure;
        total += static_cast<uint32_t>(got);
        if (static_cast<uint32_t>(got) < request)
            break;
        next += request;
        remaining -= request;
    }
    *count = total;
    return total >= 1 ? kSuccess : kFailure;
}

int32_t LU_API LuFileWrite(LuFileHandle file, const void *source, int32_t count)
{
    if (count <= 0)
        return kSuccess;
    if (source == nullptr || file == LU_INVALID_FILE)
        return kFailure;

    const auto *next = static_cast<const char *>(source);
    int32_t remaining = count;
    while (remaining > 0) {
        const int32_t request = remaining > static_cast<int32_t>(kChunk)
                                    ? static_cast<int32_t>(kChunk) : remaining;
        const UINT wrote = os::_lwrite(static_cast<HFILE>(file), next, static_cast<UINT>(request));
        if (wrote != static_cast<UINT>(request))
            return kFailure;
        next += request;
        remaining -= request;
    }
    return kSuccess;
}

int32_t LU_API LuFilePosition(LuFileHandle file, int32_t origin, int32_t offset)
{
    if (file == LU_INVALID_FILE)
        return kFailure;
    const int mapped = (origin == LU_ORIGIN_START || origin == LU_ORIGIN_END) ? origin
                                                                             : LU_ORIGIN_CURRENT;
    return os::_llseek(static_cast<HFILE>(file), offset, mapped) != HFILE_ERROR ? kSuccess : kFailure;
}

int32_t LU_API LuFileTell(LuFileHandle file, uint32_t *position)
{
    if (position == nullptr)
        return kFailure;
    *position = 0;
    if (file == LU_INVALID_FILE)
        return kFailure;
    const LONG reached = os::_llseek(static_cast<HFILE>(file), 0, LU_ORIGIN_CURRENT);
    if (reached == HFILE_ERROR)
        return kFailure;
    *position = static_cast<uint32_t>(reached);
    return kSuccess;
}

int32_t LU_API LuFileSize(const char *name, const LuOfStruct *record, uint32_t *size)
{
    if (size == nullptr)
        return kFailure;

    // The size query opens into a record of its own; a reopen starts from a copy of
    // the caller's, which stays untouched.
    LuOfStruct scratch{};
    char target[OFS_MAXPATHNAME];
    UINT reopen = 0;
    if (!pickTarget(name, record, target, reopen))
        return kFailure;
    if (reopen != 0)
        scratch = *record;

    Opener opener(name, scratch, target, reopen);
    const UINT flags = OF_READ | OF_SHARE_DENY_NONE;
    HFILE handle = opener.open(flags);
    if (handle == HFILE_ERROR) {
        if (!pathExists(target))
            return kFailure;
        handle = opener.waitFor(flags);
        if (handle == HFILE_ERROR)
            return kFailure;
    }

    const LONG end = os::_llseek(handle, 0, LU_ORIGIN_END);
    os::_lclose(handle);
    if (end == HFILE_ERROR)
        return kFailure;
    *size = static_cast<uint32_t>(end);
    return kSuccess;
}

int32_t LU_API LuFileExists(const char *name, const LuOfStruct *, int16_t *exists)
{
    if (exists == nullptr)
        return LU_NOT_FOUND;
    const bool found = pathExists(name);
    *exists = found ? 1 : 0;
    return found ? LU_FOUND : LU_NOT_FOUND;
}

int32_t LU_API LuFileDelete(const char *name, LuOfStruct *record)
{
    if (name == nullptr || record == nullptr || !fitsRecord(name))
        return kFailure;
    return os::OpenFile(name, platform(record), OF_DELETE) != HFILE_ERROR ? kSuccess : kFailure;
}

int32_t LU_API LuFileRename(const LuOfStruct *, const char *oldName, const char *newName)
{
    // A name past 259 bytes is refused here: the platform may take it, or cut it to its
    // 16-bit counted length and rename some other file.
    if (oldName == nullptr || newName == nullptr || std::strlen(oldName) >= LU_MAX_PATH ||
        std::strlen(newName) >= LU_MAX_PATH)
        return kFailure;
    return os::MoveFileA(oldName, newName) ? kSuccess : kFailure;
}

uint32_t LU_API LuFileStripPath(const char *path, char *destination)
{
    // The result is the length of the name left: none without a destination or a path.
    if (destination == nullptr)
        return 0;
    if (path == nullptr) {
        destination[0] = '\0';
        return 0;
    }

    // Found before the destination is written, so that it may be the path itself.
    const char *directoryEnd = lusys::directoryEnd(path);
    const char *fileName = directoryEnd != nullptr ? directoryEnd : path;
    const size_t length = std::strlen(fileName);
    std::memmove(destination, fileName, length + 1);
    return static_cast<uint32_t>(length);
}

// Second names: the same calls under their io names.

int32_t LU_API ioFileOpen(const char *name, const char *mode, LuOfStruct *record, LuFileHandle *file)
{
    return LuFileOpen(name, mode, record, file);
}

int32_t LU_API ioFileClose(LuFileHandle file)
{
    return LuFileClose(file);
}

int32_t LU_API ioFileRead(LuFileHandle file, void *destination, uint32_t *count)
{
    return LuFileRead(file, destination, count);
}

int32_t LU_API ioFileWrite(LuFileHandle file, const void *source, int32_t count)
{
    return LuFileWrite(file, source, count);
}

int32_t LU_API ioFilePosition(LuFileHandle file, int32_t origin, int32_t offset)
{
    return LuFilePosition(file, origin, offset);
}

int32_t LU_API ioFileTell(LuFileHandle file, uint32_t *position)
{
    return LuFileTell(file, position);
}

int32_t LU_API ioFileSize(const char *name, const LuOfStruct *record, uint32_t *size)
{
    return LuFileSize(name, record, size);
}

int32_t LU_API ioFileExists(const char *name, const LuOfStruct *ignored, int32_t *exists)
{
    if (exists == nullptr)
        return LU_NOT_FOUND;
    int16_t flag = 0;
    const int32_t result = LuFileExists(name, ignored, &flag);
    *exists = flag;
    return result;
}

int32_t LU_API ioFileDelete(const char *name, LuOfStruct *record)
{
    return LuFileDelete(name, record);
}

int32_t LU_API ioFileRename(const char *oldName, const char *newName)
{
    LuOfStruct scratch{};
    return LuFileRename(&scratch, oldName, newName);
}

uint32_t LU_API ioFileStripPath(const char *path, char *destination)
{
    return LuFileStripPath(path, destination);
}
