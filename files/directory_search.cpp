// Directory search through a caller's function, entry counting, and file copy.
//
// The two searches and the count walk the platform's wildcard listing with a find
// record taken from the memory family for the length of one call; the copy opens,
// measures, reads and writes through the file-handle family. Nothing is kept between
// calls.
//
// The outcome of a search is decided from what this call saw: a callback answer other
// than kGoOn is a stop, and the reason a listing ended is the last-error code read at the
// moment FindNextFileA failed, never one left over from earlier (or from the callback).
#include "lusys.h"

#include "../os/os.h"
#include "../support/file_handle.h"
#include "../support/owned_buffer.h"
#include "../support/owned_file.h"
#include "../support/path_separator.h"
#include "../support/results.h"

#include <cstring>

using lusys::kFailure;
using lusys::kSuccess;

namespace {

constexpr uint32_t kFindRecordBytes = 320;
static_assert(sizeof(WIN32_FIND_DATAA) == kFindRecordBytes, "find record of the listing");
static_assert(sizeof(WIN32_FIND_DATAA::cFileName) == LU_MAX_PATH, "entry names fit a name field");

constexpr uint32_t kCopyBlockBytes = 4096;
constexpr char kEveryName[] = "*.*";
constexpr char kSeparator = os::kPathSeparator;
// A search callback's answer that asks for the next entry; any other stops the search.
constexpr int32_t kGoOn = 1;

// Length of a string held in a field of `capacity` bytes; `capacity` when the field
// holds no terminator (such a field is refused, never read past).
std::size_t fieldLength(const char *field, std::size_t capacity = LU_MAX_PATH) {
    const void *end = std::memchr(field, '\0', capacity);
    return end ? static_cast<std::size_t>(static_cast<const char *>(end) - field) : capacity;
}

bool isDirectory(const WIN32_FIND_DATAA &entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The find record and the listing of one call; both are given back on every path.
class Listing {
public:
    Listing() : record_(static_cast<WIN32_FIND_DATAA *>(allocBufferPtr(kFindRecordBytes))) {}
    ~Listing() { release(); }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    bool allocated() const { return record_ != nullptr; }
    bool began() const { return handle_ != INVALID_HANDLE_VALUE; }
    WIN32_FIND_DATAA &entry() { return *record_; }

    bool begin(const char *searchPath) {
        handle_ = os::FindFirstFileA(searchPath, record_);
        return began();
    }

    // Moves to the next entry; when there is none, remembers why.
    bool next() {
        os::SetLastError(ERROR_SUCCESS);
        if (os::FindNextFileA(handle_, record_)) return true;
        lastError_ = os::GetLastError();
        return false;
    }

    // True when the latest next() failed because the listing simply ran out.
    bool ranOut() const { return lastError_ == ERROR_NO_MORE_FILES; }

    void release() {
        if (began()) os::FindClose(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        if (record_) freeBufferPtr(record_);
        record_ = nullptr;
    }

private:
    WIN32_FIND_DATAA *record_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD lastError_ = ERROR_SUCCESS;
};

// Cuts the destination at `length` so that nothing of an older, longer file is left.
int32_t cutAt(LuFileHandle file, uint32_t length) {
    if (LuFilePosition(file, LU_ORIGIN_START, static_cast<int32_t>(length)) != kSuccess)
        return kFailure;
    return os::SetEndOfFile(lusys::platformHandle(file)) ? kSuccess : kFailure;
}

} // namespace

extern "C" {

int16_t LU_API LuFileFind(LuFileFindContext *context, LuUserWord userWord,
                          LuFileFindCallback callback) {
    if (!context || context->size != LU_FILE_FIND_CONTEXT_SIZE || !callback) return kFailure;
    Listing listing;
    if (!listing.allocated()) return kFailure;

    const bool reportFiles = context->directoriesOnly == 0;
    const bool reportDirectories = context->directoriesOnly != 0 || context->filesOnly == 0;
    const bool quiet = context->quiet != 0;

    // The search path, directory '\' pattern, must fit the path field with
    // its terminator; anything longer is refused before the record is touched.
    const std::size_t directoryLength = fieldLength(context->path);
    std::size_t patternLength = fieldLength(context->pattern);
    if (directoryLength >= LU_MAX_PATH || patternLength >= LU_MAX_PATH) return kFailure;
    const bool defaultPattern = patternLength == 0;
    if (defaultPattern) patternLength = sizeof kEveryName - 1;
    if (directoryLength + 1 + patternLength >= LU_MAX_PATH) return kFailure;

    std::memcpy(context->directory, context->path, directoryLength + 1);
    if (defaultPattern) std::memcpy(context->pattern, kEveryName, sizeof kEveryName);
    context->path[directoryLength] = kSeparator;
    std::memcpy(context->path + directoryLength + 1, context->pattern, patternLength + 1);
    if (!listing.begin(context->path)) return kFailure;

    if (!quiet) {
        context->state = LU_FIND_START;
        if (callback(context, userWord) != kGoOn) return kFailure;
        context->state = LU_FIND_FIRST;
    } else {
        context->state = LU_FIND_NEXT;
    }

    bool stopped = false;
    do {
        WIN32_FIND_DATAA &entry = listing.entry();
        // The callback may have rewritten the directory field: measure it again.
        const std::size_t baseLength = fieldLength(context->directory);
        const std::size_t nameLength = fieldLength(entry.cFileName, sizeof entry.cFileName);
        if (baseLength + 1 + nameLength >= LU_MAX_PATH) return kFailure;
        std::memmove(context->path, context->directory, baseLength);
        context->path[baseLength] = kSeparator;
        std::memcpy(context->path + baseLength + 1, entry.cFileName, nameLength);
        context->path[baseLength + 1 + nameLength] = '\0';
        context->findData = &entry;

        const bool reported = isDirectory(entry)
                                  ? reportDirectories && entry.cFileName[0] != '.'
                                  : reportFiles;
        if (reported) {
            stopped = callback(context, userWord) != kGoOn;
            context->state = LU_FIND_NEXT;
        }
    } while (!stopped && listing.next());

    if (!stopped && !listing.ranOut()) {
        context->state = LU_FIND_ERROR;
        callback(context, userWord);
        return kFailure;
    }
    if (!quiet) {
        context->state = LU_FIND_END;
        callback(context, userWord);
    }
    return kSuccess;
}

int32_t LU_API ioFileFind(ioFileFindContext *context, LuUserWord userWord,
                          ioFileFindCallback callback) {
    if (!context || context->size != LU_IO_FILE_FIND_CONTEXT_SIZE || !callback) return kFailure;
    if (fieldLength(context->name) >= LU_MAX_PATH) return kFailure;
    Listing listing;
    if (!listing.allocated()) return kFailure;

    const bool directoriesOnly = (context->attributes & LU_FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool noDirectories = (context->excludeAttributes & LU_FILE_ATTRIBUTE_DIRECTORY) != 0;

    const char *cut = lusys::lastSeparator(context->name);
    const std::size_t directoryLength =
        cut ? static_cast<std::size_t>(cut - context->name) + 1 : 0;
    std::memcpy(context->directory, context->name, directoryLength);
    context->directory[directoryLength] = '\0';

    context->state = LU_FIND_START;
    if (callback(context, userWord) != kGoOn) return kFailure;

    // The start callback may have changed the search path; an unterminated one
    // cannot be listed.
    const bool began =
        fieldLength(context->name) < LU_MAX_PATH && listing.begin(context->name);
    context->state = began ? LU_FIND_FIRST : LU_FIND_ERROR;

    bool stopped = false;
    if (began) {
        do {
            const WIN32_FIND_DATAA &entry = listing.entry();
            const bool directory = isDirectory(entry);
            context->attributes = directory ? LU_FILE_ATTRIBUTE_DIRECTORY : 0;
            const std::size_t nameLength =
                fieldLength(entry.cFileName, sizeof entry.cFileName - 1);
            std::memcpy(context->name, entry.cFileName, nameLength);
            context->name[nameLength] = '\0';
            if ((!directoriesOnly || directory) && !(noDirectories && directory)) {
                stopped = callback(context, userWord) != kGoOn;
                context->state = LU_FIND_NEXT;
            }
        } while (!stopped && listing.next());
    }

    // A stop by the callback means the listing did not run out.
    const bool ranOut = began && !stopped && listing.ranOut();
    context->state = ranOut ? LU_FIND_END : LU_FIND_ERROR;
    context->name[0] = '\0';
    listing.release();
    callback(context, userWord);
    return ranOut ? kSuccess : kFailure;
}

int32_t LU_API LuFileDirCount(const char *directory, uint32_t, uint32_t *count) {
    if (!count) return kFailure;
    *count = 0;
    if (!directory) return kFailure;
    Listing listing;
    if (!listing.allocated()) return kFailure;

    static constexpr char kEverything[] = {kSeparator, '*', '.', '*', '\0'};
    const std::size_t length = std::strlen(directory);
    // A path too long answers the status code LU_FAILED, which is not kFailure.
    if (length + sizeof kEverything > LU_MAX_PATH) return LU_FAILED;
    char searchPath[LU_MAX_PATH];
    std::memcpy(searchPath, directory, length);
    std::memcpy(searchPath + length, kEverything, sizeof kEverything);
    if (!listing.begin(searchPath)) return kFailure;

    uint32_t entries = 1;
    while (listing.next()) ++entries;
    *count = entries;
    return listing.ranOut() ? LU_FOUND : LU_NOT_FOUND;
}

int32_t LU_API LuFileCopy(LuOfStruct *record, const char *sourceName,
                          const char *destinationName) {
    if (!sourceName || !destinationName) return kFailure;
    lusys::OwnedFile source;
    int32_t result = source.open(sourceName, "r", record);
    if (result != kSuccess) return result;
    lusys::OwnedFile destination;
    result = destination.open(destinationName, "w", record);
    if (result != kSuccess) return result;
    uint32_t size = 0;
    result = LuFileSize(sourceName, record, &size);
    if (result != kSuccess) return result;
    lusys::OwnedBuffer block(kCopyBlockBytes);
    if (!block) return kFailure;

    // Never ask for more than the size measured: a source that grows meanwhile
    // cannot run the remaining count below zero.
    uint32_t remaining = size;
    while (remaining > 0 && result == kSuccess) {
        uint32_t count = remaining < kCopyBlockBytes ? remaining : kCopyBlockBytes;
        result = LuFileRead(source.get(), block.get(), &count);
        remaining -= count;
        if (result == kSuccess && count > 0)
            result = LuFileWrite(destination.get(), block.get(), static_cast<int32_t>(count));
    }
    if (result == kSuccess) result = cutAt(destination.get(), size);
    return result;
}

int32_t LU_API ioFileCopy(const char *sourceName, const char *destinationName) {
    LuOfStruct scratch{};
    return LuFileCopy(&scratch, sourceName, destinationName);
}

} // extern "C"
