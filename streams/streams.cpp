// Streams: one caller-owned record that reads and writes a file, a fixed memory block or
// a CRC-32 sink, chosen by the mode letter at open.
#include "lusys.h"

#include <cstdint>

#include "../support/results.h"

using lusys::kFailure;
using lusys::kSuccess;

namespace {

// A CRC stream keeps its running value in the record's handle field, and this is what that field
// holds before the first write.
constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

// Relies on the kind constants being ordered, with closed the lowest and CRC the highest. A closed
// record passes, so each caller must still sort out the kinds it serves.
bool isStream(const LuStream *stream)
{
    return stream != nullptr && stream->kind >= LU_STREAM_CLOSED && stream->kind <= LU_STREAM_CRC;
}

// Meaningful only for a memory stream, whose handle field holds the block's address. With the
// position at the end of the block this points one past the last byte, where only a count of zero
// is accepted.
uint8_t *memoryAt(const LuStream *stream)
{
    return reinterpret_cast<uint8_t *>(stream->handle) + stream->position;
}

// The position a memory-stream move of `count` bytes would reach, or -1 when the move
// would leave the block: past its end, or before its start.
int64_t movedPosition(const LuStream *stream, int32_t count)
{
    // The sum is taken in 64 bits so that a large count cannot wrap round. With a size of 10 and a
    // position of 8, a count of 2 reaches 10 and is accepted, while 3 gives 11 and returns -1.
    int64_t reached = int64_t{stream->position} + count;
    return (reached < 0 || reached > stream->size) ? -1 : reached;
}

// Only the first letter of the mode picks the kind here, while a file open passes the whole string
// on. A null mode or an unusable block returns before the record is touched; an unknown letter or
// a failed file open marks it closed.
int32_t openStream(const char *path, const char *mode, LuStream *stream, LuOfStruct *record,
                   void *block, int32_t blockSize, bool ownRecord)
{
    if (stream == nullptr || mode == nullptr)
        return kFailure;
    switch (mode[0]) {
    case 'c':
        stream->kind = LU_STREAM_CRC;
        stream->handle = kCrcStart;
        return kSuccess;
    case 'm':
        // A block that cannot be a stream leaves the record as it was.
        if (block == nullptr || blockSize < 1)
            return kFailure;
        stream->handle = reinterpret_cast<uintptr_t>(block);
        stream->size = blockSize;
        stream->position = 0;
        stream->kind = LU_STREAM_MEMORY;
        return kSuccess;
    case 'e':
        // This letter works only through Lu_open; from LuOpen it ends as an unknown mode does.
        if (!ownRecord)
            break;
        [[fallthrough]];
    case 'r':
    case 'w': {
        LuFileHandle file = LU_INVALID_FILE;
        int32_t opened = kFailure;
        if (ownRecord) {
            // Without the caller's record there is nothing to reopen from: a path is needed.
            LuOfStruct scratch{};
            if (path != nullptr)
                opened = LuFileOpen(path, mode, &scratch, &file);
        } else {
            opened = LuFileOpen(path, mode, record, &file);
        }
        // Stored before the result is looked at, so a failed open overwrites the old handle too.
        // The 32-bit cast leaves the upper half clear where the field is wider.
        stream->handle = static_cast<uintptr_t>(static_cast<uint32_t>(file));
        if (opened == kSuccess) {
            stream->kind = LU_STREAM_FILE;
            return kSuccess;
        }
        stream->kind = LU_STREAM_CLOSED;
        return kFailure;
    }
    default:
        break;
    }
    stream->kind = LU_STREAM_CLOSED;
    return kFailure;
}

} // namespace

int32_t LU_API LuOpen(const char *path, const char *mode, LuStream *stream, LuOfStruct *record, void *block,
                      int32_t blockSize)
{
    return openStream(path, mode, stream, record, block, blockSize, false);
}

int32_t LU_API Lu_open(const char *path, const char *mode, LuStream *stream, LuOfStruct *, void *block,
                       int32_t blockSize)
{
    return openStream(path, mode, stream, nullptr, block, blockSize, true);
}

// Closing an already closed record succeeds and changes nothing.
int32_t LU_API Lu_close(LuStream *stream)
{
    if (!isStream(stream))
        return kFailure;
    int32_t result = kSuccess;
    switch (stream->kind) {
    case LU_STREAM_FILE:
        if (LuFileClose(static_cast<LuFileHandle>(stream->handle)) != kSuccess)
            result = kFailure;
        break;
    case LU_STREAM_MEMORY:
        // The block stays the caller's: it is forgotten here, not freed.
        stream->handle = 0xFFFFFFFFu;
        stream->size = 0;
        stream->position = 0;
        break;
    case LU_STREAM_CRC:
        // The running value is lost here, so Lu_get_crc has to be called before the close.
        stream->handle = 0;
        break;
    default:
        break;
    }
    // Closed even after a failed file close, so that the handle is not closed twice.
    stream->kind = LU_STREAM_CLOSED;
    return result;
}

int32_t LU_API Lu_read(LuStream *stream, void *destination, int32_t count)
{
    if (!isStream(stream) || count < 0)
        return kFailure;
    const auto bytes = static_cast<uint32_t>(count);
    if (Lu_IsBadHugeWritePtr(destination, bytes))
        return kFailure;
    switch (stream->kind) {
    case LU_STREAM_FILE: {
        uint32_t got = bytes;
        return LuFileRead(static_cast<LuFileHandle>(stream->handle), destination, &got) == kSuccess
                   ? kSuccess
                   : kFailure;
    }
    case LU_STREAM_MEMORY: {
        int64_t reached = movedPosition(stream, count);
        // Both checks come before the copy and the position moves after it, so a refused read
        // transfers nothing and can be retried with a smaller count.
        if (reached < 0 || Lu_IsBadHugeReadPtr(memoryAt(stream), bytes))
            return kFailure;
        if (bytes > 0)
            LuMemCpy(destination, memoryAt(stream), bytes);
        stream->position = static_cast<int32_t>(reached);
        return kSuccess;
    }
    default:
        return kFailure;
    }
}

int32_t LU_API Lu_write(LuStream *stream, const void *source, int32_t count)
{
    if (!isStream(stream) || count < 0)
        return kFailure;
    const auto bytes = static_cast<uint32_t>(count);
    if (Lu_IsBadHugeReadPtr(source, bytes))
        return kFailure;
    switch (stream->kind) {
    case LU_STREAM_FILE:
        return LuFileWrite(static_cast<LuFileHandle>(stream->handle), source, count) == kSuccess
                   ? kSuccess
                   : kFailure;
    case LU_STREAM_MEMORY: {
        int64_t reached = movedPosition(stream, count);
        if (reached < 0 || Lu_IsBadHugeWritePtr(memoryAt(stream), bytes))
            return kFailure;
        if (bytes > 0)
            LuMemCpy(memoryAt(stream), source, bytes);
        stream->position = static_cast<int32_t>(reached);
        return kSuccess;
    }
    case LU_STREAM_CRC:
        // The previous result is the next starting value, so pieces must be written in the order
        // of the data.
        stream->handle = Lu_Crc32(static_cast<uint32_t>(stream->handle), count, source);
        return kSuccess;
    default:
        return kFailure;
    }
}

// Moves the position that reads and writes share, backwards for a negative count: from 6, a count
// of -4 gives 2, while -7 is refused and leaves it at 6.
int32_t LU_API Lu_skip(LuStream *stream, int32_t count)
{
    if (!isStream(stream) || stream->kind != LU_STREAM_MEMORY)
        return kFailure;
    int64_t reached = movedPosition(stream, count);
    if (reached < 0)
        return kFailure;
    stream->position = static_cast<int32_t>(reached);
    return kSuccess;
}

// Leaves the stream unchanged, so the value can be taken between writes as well as at the end.
int32_t LU_API Lu_get_crc(const LuStream *stream, uint32_t *crc)
{
    if (!isStream(stream) || stream->kind != LU_STREAM_CRC || crc == nullptr)
        return kFailure;
    *crc = static_cast<uint32_t>(stream->handle);
    return kSuccess;
}
