// The window of a buffered file: loads, tail reads, write-backs, and where the file
// pointer stands between calls (window.h).
#include "window.h"

namespace lusys::bufio {
namespace {

// Gives up the window's bytes but keeps the caller's place: the next move loads there.
// Only for a clean window, whose bytes are all in the file.
void dropWindow(LuIoBuffer *buffer)
{
    buffer->fileOffset = offsetPlus(buffer->fileOffset, buffer->position);
    buffer->validLength = 0;
    buffer->position = 0;
    buffer->needsFill = 1;
}

// Reads up to `count` bytes of the file at `offset` into the block from `into`; `got` is
// 0 at the end of the file. False on a failure, after which the block from `into` may
// hold anything.
bool readFile(LuIoBuffer *buffer, FilePointer &pointer, std::int32_t offset, std::int32_t into,
              std::int32_t count, std::int32_t &got)
{
    got = 0;
    if (!positionAt(buffer, pointer, offset))
        return false;
    std::uint32_t n = static_cast<std::uint32_t>(count);
    const bool read = LuFileRead(buffer->fileHandle, buffer->data + into, &n) == kSuccess;
    // A failed read with nothing counted is the end of the file; with the count
    // untouched it is a read error.
    if (!read && !(n == 0 && count > 0)) {
        pointer = {};
        return false;
    }
    got = read ? static_cast<std::int32_t>(n) : 0;
    pointer = {true, offsetPlus(offset, got)};
    return true;
}

} // namespace

FilePointer restingPointer(const LuIoBuffer *buffer)
{
    if (buffer->needsFill)
        return {};
    if (buffer->dirty == kClean)
        return {true, windowEnd(buffer)};
    if (buffer->dirty == kDirtyAtStart)
        return {true, buffer->fileOffset};
    return {};
}

void settle(LuIoBuffer *buffer, const FilePointer &pointer)
{
    if (buffer->needsFill)
        return;
    if (buffer->dirty != kClean)
        buffer->dirty = pointer.isAt(buffer->fileOffset) ? kDirtyAtStart : kDirty;
    else if (!pointer.isAt(windowEnd(buffer)))
        dropWindow(buffer);
}

bool positionAt(LuIoBuffer *buffer, FilePointer &pointer, std::int32_t offset)
{
    if (pointer.isAt(offset))
        return true;
    // A positioning that fails leaves the pointer where it was.
    if (LuFilePosition(buffer->fileHandle, LU_ORIGIN_START, offset) != kSuccess)
        return false;
    pointer = {true, offset};
    return true;
}

std::int32_t writeBack(LuIoBuffer *buffer, FilePointer &pointer)
{
    if (buffer->dirty != kClean) {
        if (!positionAt(buffer, pointer, buffer->fileOffset))
            return finish(buffer, kFailure);
        if (LuFileWrite(buffer->fileHandle, buffer->data, buffer->validLength) != kSuccess) {
            pointer = {};
            return finish(buffer, kFailure);
        }
        pointer = {true, windowEnd(buffer)};
    }
    buffer->dirty = kClean;
    return finish(buffer, kSuccess);
}

Tail readTail(LuIoBuffer *buffer, FilePointer &pointer)
{
    const std::int32_t room = buffer->capacity - buffer->validLength;
    std::int32_t got = 0;
    if (!readFile(buffer, pointer, windowEnd(buffer), buffer->validLength, room, got))
        return Tail::kFailed;
    buffer->validLength += got;
    return got < room ? Tail::kFileEnds : Tail::kFull;
}

std::int32_t loadWindow(LuIoBuffer *buffer, FilePointer &pointer, std::int32_t target, Fill fill)
{
    if (writeBack(buffer, pointer) != kSuccess)
        return buffer->status;

    if (!buffer->needsFill && buffer->fileOffset == target) {
        // Already there: nothing to read.
    } else if (buffer->capacity == 0) {
        return finish(buffer, kFailure);
    } else if (fill == Fill::kEmpty) {
        buffer->fileOffset = target;
        buffer->validLength = 0;
    } else {
        std::int32_t got = 0;
        if (!readFile(buffer, pointer, target, 0, buffer->capacity, got)) {
            // The failed read may have overwritten part of the block: keep the caller's
            // place but let the next move reload instead of trusting the block. The
            // window was clean (written back above), so nothing unwritten is lost.
            dropWindow(buffer);
            return finish(buffer, kFailure);
        }
        buffer->fileOffset = target;
        buffer->validLength = got;
    }
    buffer->position = 0;
    buffer->needsFill = 0;
    return finish(buffer, kSuccess);
}

} // namespace lusys::bufio
