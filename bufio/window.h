// The window of a buffered file (LuIoBuffer): the stretch of the file from fileOffset,
// validLength bytes long, as the caller sees it: the file's bytes with the caller's
// unwritten ones laid over them. The three ways its bytes meet the file (a load, a tail
// read, a write-back), and what the record says between calls of where the file pointer
// stands, so that the file is positioned only when it is not there already.
//
// The file is read only for bytes the caller may see. A window that a write is about to
// cover wholly, and the window a writer moves on to from a full one, start empty: their
// write-back writes only the bytes written, and the file's bytes after them (up to the
// capacity) are read in by a tail read, only when a read or a seek reaches them while
// the window is there. Any window with room left may have such bytes after it; for one
// loaded up to the end of the file the tail read finds none, as a load there would.
//
// Where the file pointer stands between calls: at the end of a clean window, at the
// start of a dirty one marked kDirtyAtStart (begun where the last write-back ended), and
// anywhere otherwise. A call reads it with restingPointer, keeps it up to date in a
// FilePointer while it moves bytes, and leaves it in the record with settle.
#pragma once

#include <cstdint>

#include "lusys.h"
#include "../support/results.h"

namespace lusys::bufio {

// The dirty word.
constexpr std::uint16_t kClean = 0;
constexpr std::uint16_t kDirty = 1;
constexpr std::uint16_t kDirtyAtStart = 2;

// Stores the result of an operation in the status field and answers it.
inline std::int32_t finish(LuIoBuffer *buffer, std::int32_t status)
{
    buffer->status = status;
    return status;
}

// File offsets are signed 32-bit words that add as unsigned ones.
inline std::int32_t offsetPlus(std::int32_t offset, std::int32_t count)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(count));
}

inline std::int32_t windowEnd(const LuIoBuffer *buffer)
{
    return offsetPlus(buffer->fileOffset, buffer->validLength);
}

inline bool inWindow(const LuIoBuffer *buffer, std::int64_t offset)
{
    return !buffer->needsFill && buffer->fileOffset <= offset && offset < windowEnd(buffer);
}

// Where the file pointer stands, as far as the running call knows.
struct FilePointer {
    bool known = false;
    std::int32_t at = 0;

    bool isAt(std::int32_t offset) const { return known && at == offset; }
};

FilePointer restingPointer(const LuIoBuffer *buffer);

// Leaves in the record what restingPointer reads back: a clean window whose end the
// pointer has left is given up (nothing unwritten is lost; the next move reloads it),
// a dirty one says whether its write-back must position the file first.
void settle(LuIoBuffer *buffer, const FilePointer &pointer);

// Moves the file pointer to `offset` unless it stands there; false when that fails,
// which leaves it where it was.
bool positionAt(LuIoBuffer *buffer, FilePointer &pointer, std::int32_t offset);

// Writes a dirty window back; status kSuccess, or kFailure with the window still dirty.
std::int32_t writeBack(LuIoBuffer *buffer, FilePointer &pointer);

// How a tail read ended: the block is full, the file ends at the window's (new) end, or
// the read failed (the window's bytes are untouched).
enum class Tail { kFull, kFileEnds, kFailed };

// Reads the file's bytes after the window's end into the rest of the block.
Tail readTail(LuIoBuffer *buffer, FilePointer &pointer);

// Where a new window's bytes come from: the file, or nowhere (a write is about to cover
// it, or the file holds no byte where it starts).
enum class Fill { kFromFile, kEmpty };

// Makes the window start at `target`, writing back a dirty one first; the status.
std::int32_t loadWindow(LuIoBuffer *buffer, FilePointer &pointer, std::int32_t target, Fill fill);

} // namespace lusys::bufio
