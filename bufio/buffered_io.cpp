// Buffered file I/O: one write-back window of a caller-chosen size over an open file.
// The window is the stretch of the file from fileOffset, validLength bytes long; it is
// written back when dirty and the caller moves past it, seeks out of it, flushes,
// destroys or closes the buffer.
#include "lusys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "../support/results.h"

using lusys::kFailure;
using lusys::kSuccess;

namespace {

// A record without a block (zero-filled or destroyed) has no window to work on.
bool hasBlock(const LuIoBuffer *buffer)
{
    return buffer != nullptr && buffer->data != nullptr;
}

int32_t finish(LuIoBuffer *buffer, int32_t status)
{
    buffer->status = status;
    return status;
}

int32_t windowEnd(const LuIoBuffer *buffer)
{
    return static_cast<int32_t>(static_cast<uint32_t>(buffer->fileOffset) +
                                static_cast<uint32_t>(buffer->validLength));
}

int32_t flushWindow(LuIoBuffer *buffer)
{
    if (buffer->dirty) {
        if (LuFilePosition(buffer->fileHandle, LU_ORIGIN_START, buffer->fileOffset) != kSuccess)
            return finish(buffer, kFailure);
        if (LuFileWrite(buffer->fileHandle, buffer->data, buffer->validLength) != kSuccess)
            return finish(buffer, kFailure);
    }
    buffer->dirty = 0;
    return finish(buffer, kSuccess);
}

// Makes the window start at `target`, writing back a dirty one first.
int32_t loadWindow(LuIoBuffer *buffer, int32_t target)
{
    // A write-back leaves the file pointer at the end of the window, so moving on to
    // the next window needs no positioning of its own.
    bool pointerAtTarget = false;
    if (buffer->dirty) {
        if (flushWindow(buffer) != kSuccess)
            return buffer->status;
        pointerAtTarget = windowEnd(buffer) == target;
    }

    if (!buffer->needsFill && buffer->fileOffset == target) {
        // Already there: nothing to read.
    } else {
        if (!pointerAtTarget && LuFilePosition(buffer->fileHandle, LU_ORIGIN_START, target) != kSuccess)
            return finish(buffer, kFailure);
        uint32_t count = static_cast<uint32_t>(buffer->capacity);
        bool read = LuFileRead(buffer->fileHandle, buffer->data, &count) == kSuccess;
        // A failed read with nothing counted is the end of the file; with the count
        // untouched it is a read error.
        bool endOfFile = !read && count == 0 && buffer->capacity > 0;
        if (!read && !endOfFile) {
            // The failed read may have overwritten part of the block: keep the caller's
            // place but let the next move reload instead of trusting the block. The
            // window was clean (flushed above), so nothing unwritten is lost.
            buffer->fileOffset = static_cast<int32_t>(static_cast<uint32_t>(buffer->fileOffset) +
                                                      static_cast<uint32_t>(buffer->position));
            buffer->validLength = 0;
            buffer->position = 0;
            buffer->needsFill = 1;
            return finish(buffer, kFailure);
        }
        buffer->fileOffset = target;
        buffer->validLength = read ? static_cast<int32_t>(count) : 0;
    }
    buffer->position = 0;
    buffer->dirty = 0;
    buffer->needsFill = 0;
    return finish(buffer, kSuccess);
}

} // namespace

int32_t LU_API LuBufferFlush(LuIoBuffer *buffer)
{
    if (!hasBlock(buffer))
        return kFailure;
    return flushWindow(buffer);
}

int32_t LU_API LuBufferDestroy(LuIoBuffer *buffer)
{
    if (!hasBlock(buffer))
        return kFailure;
    if (flushWindow(buffer) == kSuccess) {
        freeBufferPtr(buffer->data);
        buffer->data = nullptr;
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
    buffer->dirty = 0;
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
    bool flushed = flushWindow(buffer) == kSuccess;
    freeBufferPtr(buffer->data);
    buffer->data = nullptr;
    buffer->dirty = 0;
    int32_t closed = LuFileClose(buffer->fileHandle);
    return flushed ? closed : kFailure;
}

int32_t LU_API LuBufferSeek(LuIoBuffer *buffer, int32_t origin, int32_t offset)
{
    if (!hasBlock(buffer))
        return kFailure;

    int32_t moved;
    if (origin == LU_ORIGIN_CURRENT) {
        // Counted from the buffer's own position: the file pointer is wherever the
        // last load or flush left it.
        int64_t target = int64_t{offset} + buffer->fileOffset + buffer->position;
        if (target < INT32_MIN || target > INT32_MAX)
            return finish(buffer, kFailure);
        moved = LuFilePosition(buffer->fileHandle, LU_ORIGIN_START, static_cast<int32_t>(target));
    } else {
        // The end of the file includes the bytes a dirty window holds beyond it only
        // once they are written back.
        if (origin == LU_ORIGIN_END && buffer->dirty && flushWindow(buffer) != kSuccess)
            return buffer->status;
        moved = LuFilePosition(buffer->fileHandle, origin, offset);
    }
    if (finish(buffer, moved) != kSuccess)
        return buffer->status;

    uint32_t reached = 0;
    if (LuFileTell(buffer->fileHandle, &reached) != kSuccess)
        return finish(buffer, kFailure);
    int32_t p = static_cast<int32_t>(reached);
    if (buffer->fileOffset <= p && p < windowEnd(buffer)) {
        buffer->position = p - buffer->fileOffset;
        return finish(buffer, kSuccess);
    }
    return loadWindow(buffer, p);
}

int32_t LU_API LuBufferRead(LuIoBuffer *buffer, void *destination, int32_t *count)
{
    if (!hasBlock(buffer) || destination == nullptr || count == nullptr || *count < 0)
        return kFailure;
    if (buffer->status != kSuccess) {
        *count = 0;
        return finish(buffer, kSuccess);
    }

    auto *out = static_cast<uint8_t *>(destination);
    const int32_t wanted = *count;
    int32_t n = 0;
    while (n < wanted && buffer->status == kSuccess) {
        if (!buffer->needsFill && buffer->position != buffer->validLength) {
            int32_t run = std::min(wanted - n, buffer->validLength - buffer->position);
            std::memcpy(out + n, buffer->data + buffer->position, static_cast<size_t>(run));
            buffer->position += run;
            n += run;
        } else {
            if (loadWindow(buffer, windowEnd(buffer)) != kSuccess) {
                *count = n;
                return buffer->status;
            }
            if (buffer->validLength == 0)
                break;
        }
    }
    *count = n;
    return finish(buffer, kSuccess);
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

    const auto *in = static_cast<const uint8_t *>(source);
    const int32_t wanted = *count;
    int32_t n = 0;
    while (n < wanted && buffer->status == kSuccess) {
        if (!buffer->needsFill && buffer->position != buffer->capacity) {
            int32_t run = std::min(wanted - n, buffer->capacity - buffer->position);
            std::memcpy(buffer->data + buffer->position, in + n, static_cast<size_t>(run));
            buffer->dirty = 1;
            buffer->position += run;
            n += run;
            if (buffer->position > buffer->validLength)
                buffer->validLength = buffer->position;
        } else if (loadWindow(buffer, windowEnd(buffer)) != kSuccess) {
            *count = n;
            return buffer->status;
        }
    }
    *count = n;
    return finish(buffer, kSuccess);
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
