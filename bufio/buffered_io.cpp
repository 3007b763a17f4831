// Buffered file I/O: one write-back window of a caller-chosen size over an open file
// (window.h), written back when dirty and the caller moves past it, seeks out of it,
// flushes, destroys or closes the buffer. The entry points, and the moves of the caller's
// place that seeks, reads and writes make through the window.
#include "lusys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "window.h"

using namespace lusys::bufio;
using lusys::kFailure;
using lusys::kSuccess;

namespace {

// A record without a block (zero-filled or destroyed) has no window to work on.
bool hasBlock(const LuIoBuffer *buffer)
{
    return buffer != nullptr && buffer->data != nullptr;
}

// Moves the caller's place: from the start of the file (origin 0), from the end (2), or
// from the buffer's own position (any other origin). The file pointer is an inner
// matter, standing wherever the fewest file calls left it, so no origin counts from it.
int32_t seekWindow(LuIoBuffer *buffer, FilePointer &pointer, int32_t origin, int32_t offset)
{
    int32_t reached = 0;
    // The file holds no byte at `reached`: a window there starts empty.
    bool pastTheEnd = false;
    if (origin != LU_ORIGIN_END) {
        const int64_t target = origin == LU_ORIGIN_START
                                   ? int64_t{offset}
                                   : int64_t{offset} + buffer->fileOffset + buffer->position;
        if (target < INT32_MIN || target > INT32_MAX)
            return finish(buffer, kFailure);
        if (!buffer->needsFill && !inWindow(buffer, target) && buffer->fileOffset <= target &&
            target < int64_t{buffer->fileOffset} + buffer->capacity) {
            // Past the window's bytes but within its reach: the file's bytes there may
            // belong to the window.
            if (readTail(buffer, pointer) == Tail::kFailed)
                return finish(buffer, kFailure);
            pastTheEnd = !inWindow(buffer, target);
        }
        if (inWindow(buffer, target)) {
            buffer->position = static_cast<int32_t>(target - buffer->fileOffset);
            return finish(buffer, kSuccess);
        }
        if (LuFilePosition(buffer->fileHandle, LU_ORIGIN_START, static_cast<int32_t>(target)) != kSuccess)
            return finish(buffer, kFailure);
        reached = static_cast<int32_t>(target);
    } else {
        // The end of the file includes the bytes a dirty window holds beyond it only
        // once they are written back.
        if (writeBack(buffer, pointer) != kSuccess)
            return buffer->status;
        if (LuFilePosition(buffer->fileHandle, LU_ORIGIN_END, offset) != kSuccess)
            return finish(buffer, kFailure);
        uint32_t at = 0;
        if (LuFileTell(buffer->fileHandle, &at) != kSuccess) {
            pointer = {};
            return finish(buffer, kFailure);
        }
        reached = static_cast<int32_t>(at);
        pastTheEnd = offset >= 0;
        if (inWindow(buffer, reached)) {
            // The window is clean (written back above) and keeps the pointer at its end.
            buffer->position = reached - buffer->fileOffset;
            pointer = {true, reached};
            positionAt(buffer, pointer, windowEnd(buffer));
            return finish(buffer, kSuccess);
        }
    }
    pointer = {true, reached};
    if (loadWindow(buffer, pointer, reached, pastTheEnd ? Fill::kEmpty : Fill::kFromFile) == kSuccess &&
        pastTheEnd)
        positionAt(buffer, pointer, reached);
    return buffer->status;
}

int32_t readWindow(LuIoBuffer *buffer, FilePointer &pointer, uint8_t *out, int32_t &count)
{
    const int32_t wanted = count;
    int32_t n = 0;
    // The file ends at the window's end, as a read in this call found.
    bool endSeen = false;
    while (n < wanted) {
        if (!buffer->needsFill && buffer->position < buffer->validLength) {
            const int32_t run = std::min(wanted - n, buffer->validLength - buffer->position);
            std::memcpy(out + n, buffer->data + buffer->position, static_cast<size_t>(run));
            buffer->position += run;
            n += run;
        } else if (!buffer->needsFill && buffer->validLength < buffer->capacity) {
            if (!endSeen) {
                const Tail tail = readTail(buffer, pointer);
                if (tail == Tail::kFailed) {
                    count = n;
                    return finish(buffer, kFailure);
                }
                endSeen = tail == Tail::kFileEnds;
                if (buffer->position < buffer->validLength)
                    continue;
            }
            // The end of the file: move on as a load there would, to an empty window.
            if (loadWindow(buffer, pointer, windowEnd(buffer), Fill::kEmpty) != kSuccess) {
                count = n;
                return buffer->status;
            }
            break;
        } else {
            if (loadWindow(buffer, pointer, windowEnd(buffer), Fill::kFromFile) != kSuccess) {
                count = n;
                return buffer->status;
            }
            if (buffer->validLength == 0)
                break;
            endSeen = buffer->validLength < buffer->capacity;
        }
    }
    count = n;
    return finish(buffer, kSuccess);
}

int32_t writeWindow(LuIoBuffer *buffer, FilePointer &pointer, const uint8_t *in, int32_t &count)
{
    const int32_t wanted = count;
    int32_t n = 0;
    while (n < wanted) {
        if (!buffer->needsFill && buffer->position < buffer->capacity) {
            const int32_t run = std::min(wanted - n, buffer->capacity - buffer->position);
            std::memcpy(buffer->data + buffer->position, in + n, static_cast<size_t>(run));
            if (buffer->dirty == kClean)
                buffer->dirty = kDirty;
            buffer->position += run;
            n += run;
            if (buffer->position > buffer->validLength)
                buffer->validLength = buffer->position;
        } else {
            // A writer that filled a window goes on writing the next, and a request that
            // covers a whole window replaces every byte of it: neither needs the file's.
            const bool movingOn = !buffer->needsFill;
            const bool covered = wanted - n >= buffer->capacity;
            if (loadWindow(buffer, pointer, windowEnd(buffer),
                           movingOn || covered ? Fill::kEmpty : Fill::kFromFile) != kSuccess) {
                count = n;
                return buffer->status;
            }
        }
    }
    count = n;
    return finish(buffer, kSuccess);
}

} // namespace

int32_t LU_API LuBufferFlush(LuIoBuffer *buffer)
{
    if (!hasBlock(buffer))
        return kFailure;
    FilePointer pointer = restingPointer(buffer);
    writeBack(buffer, pointer);
    settle(buffer, pointer);
    return buffer->status;
}

int32_t LU_API LuBufferDestroy(LuIoBuffer *buffer)
{
    if (!hasBlock(buffer))
        return kFailure;
    FilePointer pointer = restingPointer(buffer);
    if (writeBack(buffer, pointer) == kSuccess) {
        freeBufferPtr(buffer->data);
        buffer->data = nullptr;
    } else {
        settle(buffer, pointer);
    }
    return buffer->status;
}

int32_t LU_API LuBufferCreate(LuFileHandle handle, const char *mode, LuIoBuffer *buffer, uint32_t capacity)
{
    if (buffer == nullptr || mode == nullptr)
        return kFailure;
    // Counters and offsets are signed 32-bit: a larger block could not be addressed.
    if (capacity > static_cast<uint32_t>(INT32_MAX))
        return kFailure;

    buffer->capacity = static_cast<int32_t>(capacity);
    buffer->status = kFailure;
    buffer->fileHandle = handle;
    buffer->data = static_cast<uint8_t *>(allocBufferPtr(capacity));
    if (buffer->data == nullptr)
        return kFailure;

    uint32_t offset = 0;
    if (LuFileTell(handle, &offset) != kSuccess) {
        freeBufferPtr(buffer->data);
        buffer->data = nullptr;
        return kFailure;
    }
    buffer->fileOffset = static_cast<int32_t>(offset);
    buffer->dirty = kClean;
    buffer->validLength = 0;
    buffer->position = 0;
    buffer->needsFill = 1;
    buffer->modeLetter = mode[0];
    buffer->readOnly = (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0) ? 1 : 0;
    return finish(buffer, kSuccess);
}

int32_t LU_API LuBufferOpen(const char *name, const char *mode, LuOfStruct *record, LuIoBuffer *buffer,
                            uint32_t capacity)
{
    if (buffer == nullptr || mode == nullptr)
        return kFailure;
    // Refused before the open, which could otherwise make a file for a buffer that
    // can never be.
    if (capacity > static_cast<uint32_t>(INT32_MAX))
        return finish(buffer, kFailure);
    LuFileHandle handle = LU_INVALID_FILE;
    int32_t opened = LuFileOpen(name, mode, record, &handle);
    if (opened != kSuccess)
        return finish(buffer, opened);
    if (LuBufferCreate(handle, mode, buffer, capacity) != kSuccess) {
        LuFileClose(handle);
        return finish(buffer, kFailure);
    }
    return buffer->status;
}

int32_t LU_API LuBufferClose(LuIoBuffer *buffer)
{
    if (!hasBlock(buffer))
        return kFailure;
    // The block goes even when the last flush fails: once the file is closed no later
    // flush could write it anywhere. The caller hears of the lost bytes through the result.
    FilePointer pointer = restingPointer(buffer);
    bool flushed = writeBack(buffer, pointer) == kSuccess;
    freeBufferPtr(buffer->data);
    buffer->data = nullptr;
    buffer->dirty = kClean;
    int32_t closed = LuFileClose(buffer->fileHandle);
    return flushed ? closed : kFailure;
}

int32_t LU_API LuBufferSeek(LuIoBuffer *buffer, int32_t origin, int32_t offset)
{
    if (!hasBlock(buffer))
        return kFailure;
    FilePointer pointer = restingPointer(buffer);
    seekWindow(buffer, pointer, origin, offset);
    settle(buffer, pointer);
    return buffer->status;
}

int32_t LU_API LuBufferRead(LuIoBuffer *buffer, void *destination, int32_t *count)
{
    if (!hasBlock(buffer) || destination == nullptr || count == nullptr || *count < 0)
        return kFailure;
    if (buffer->status != kSuccess) {
        *count = 0;
        return finish(buffer, kSuccess);
    }
    FilePointer pointer = restingPointer(buffer);
    readWindow(buffer, pointer, static_cast<uint8_t *>(destination), *count);
    settle(buffer, pointer);
    return buffer->status;
}

int32_t LU_API LuBufferWrite(LuIoBuffer *buffer, const void *source, int32_t *count)
{
    if (!hasBlock(buffer) || source == nullptr || count == nullptr || *count < 0)
        return kFailure;
    if (buffer->readOnly) {
        *count = 0;
        return finish(buffer, kFailure);
    }
    if (buffer->modeLetter == 'a') {
        // Every append lands after every byte written before it: the seek to the end
        // writes back a dirty window first.
        if (LuBufferSeek(buffer, LU_ORIGIN_END, 0) != kSuccess) {
            *count = 0;
            return buffer->status;
        }
    } else if (buffer->status != kSuccess) {
        *count = 0;
        return finish(buffer, kSuccess);
    }
    FilePointer pointer = restingPointer(buffer);
    writeWindow(buffer, pointer, static_cast<const uint8_t *>(source), *count);
    settle(buffer, pointer);
    return buffer->status;
}

int32_t LU_API ioBufferFlush(LuIoBuffer *buffer)
{
    return LuBufferFlush(buffer);
}

int32_t LU_API ioBufferDestroy(LuIoBuffer *buffer)
{
    return LuBufferDestroy(buffer);
}

int32_t LU_API ioBufferCreate(LuFileHandle file, const char *mode, LuIoBuffer *buffer, uint32_t capacity)
{
    return LuBufferCreate(file, mode, buffer, capacity);
}

int32_t LU_API ioBufferOpen(const char *name, const char *mode, LuOfStruct *record, LuIoBuffer *buffer,
                            uint32_t capacity)
{
    return LuBufferOpen(name, mode, record, buffer, capacity);
}

int32_t LU_API ioBufferClose(LuIoBuffer *buffer)
{
    return LuBufferClose(buffer);
}

// The io names are the Lu operations; a record without a block answers kFailure
// whatever its status field holds.
int32_t LU_API ioBufferSeek(LuIoBuffer *buffer, int32_t origin, int32_t offset)
{
    return LuBufferSeek(buffer, origin, offset);
}

int32_t LU_API ioBufferRead(LuIoBuffer *buffer, void *destination, int32_t *count)
{
    return LuBufferRead(buffer, destination, count);
}

int32_t LU_API ioBufferWrite(LuIoBuffer *buffer, const void *source, int32_t *count)
{
    return LuBufferWrite(buffer, source, count);
}
