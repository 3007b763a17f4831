// Side-file I/O and the crash-safe rewrite.
//
// Rewriting a key builds a copy of the side file with every other block moved to the
// front and the key's new bytes after them; the copy then takes the side file's place
// and the records move along. A process may die, or the machine stop, at any instant of
// that, so the rewrite runs in an order from which the store can always be put back:
//
//  1. the copy is built and flushed beside the side file (the side file and every record
//     are untouched);
//  2. the intent record is written and flushed: each record that changes, with its old
//     and new offset and size, closed by a CRC. From here on the rewrite can be undone;
//  3. the side file is renamed to its ".old" companion, the copy to the side file's name;
//  4. the records are changed, and the registry flushed;
//  5. the intent record is deleted: the rewrite is done; the old side file goes after it.
//
// Whoever takes the section next (any block call, in any process, under the section
// lock) and finds an intent record undoes the rewrite it describes: it puts every record
// back, then the old side file, and deletes the copy and the intent. An intent record
// that does not check out was still being written, so nothing had moved yet. Every
// block therefore reads back its last completed write, or for the key in flight its new
// one when the rewrite got past step 5.
#include "block_store.h"
#include "../support/owned_buffer.h"
#include "../support/owned_file.h"
#include "../support/results.h"

#include <algorithm>
#include <cstring>

namespace lusys::blocks {
namespace {

constexpr std::uint32_t kIntentMagic = 0x314A424Cu; // "LBJ1"
// An intent record larger than this was not written by a rewrite.
constexpr std::uint32_t kLargestIntent = 64u << 20;

// One record that the rewrite changes: a block that moves, or the key itself (whose
// size changes too). Missing values are kept as the values that mean "no block".
struct Move {
    registry::Name name;
    std::int32_t oldOffset, newOffset;
    std::int32_t oldSize, newSize;
    bool rewritten; // the key itself: its size is stored too
    // The record, kept open from the listing so that storing it is one call per value;
    // null for a plan read back from an intent record.
    HKEY record;
};

// The records a rewrite changes, in a buffer of the memory family; it closes the record
// keys it was given.
class Plan {
public:
    Plan() = default;
    ~Plan() {
        for (std::uint32_t i = 0; i < count_; ++i) registry::closeKey(moves()[i].record);
    }
    Plan(const Plan &) = delete;
    Plan &operator=(const Plan &) = delete;

    Move *moves() const { return reinterpret_cast<Move *>(buffer_.get()); }
    std::uint32_t count() const { return count_; }
    // Takes the move's record key, added or not.
    bool add(const Move &move) {
        if (count_ == capacity_) {
            const std::uint32_t more = capacity_ ? capacity_ * 2 : 16;
            if (more > kLargestIntent / sizeof(Move) ||
                !buffer_.grow(more * static_cast<std::uint32_t>(sizeof(Move)),
                              count_ * static_cast<std::uint32_t>(sizeof(Move)))) {
                registry::closeKey(move.record);
                return false;
            }
            capacity_ = more;
        }
        moves()[count_++] = move;
        return true;
    }
    void dropLast() { registry::closeKey(moves()[--count_].record); }

private:
    OwnedBuffer buffer_;
    std::uint32_t count_ = 0, capacity_ = 0;
};

struct Companions {
    Path copy, old, intent;
};

bool companionsOf(const char *sidePath, Companions &paths) {
    return companionPath(sidePath, Companion::Copy, paths.copy) &&
           companionPath(sidePath, Companion::Old, paths.old) &&
           companionPath(sidePath, Companion::Intent, paths.intent);
}

bool deleteFile(const char *path) {
    LuOfStruct record{};
    return LuFileDelete(path, &record) == kSuccess;
}

bool renameFile(const char *from, const char *to) {
    LuOfStruct record{};
    return LuFileRename(&record, from, to) == kSuccess;
}

// The key's size with its offset, as for a new key; the other blocks keep their sizes.
bool storeValues(HKEY record, const Move &move, bool forward) {
    const std::int32_t size = forward ? move.newSize : move.oldSize;
    return storeSizeThenOffset(record, move.rewritten ? &size : nullptr,
                               forward ? move.newOffset : move.oldOffset);
}

// Stores one record's values. A record that is gone (its section was deleted under the
// rewrite) has nothing to put back or move: that counts as done.
bool storeRecord(HKEY records, const Move &move, bool forward) {
    if (move.record && storeValues(move.record, move, forward)) return true;
    registry::Key record;
    registry::Miss miss = registry::Miss::Unreachable;
    if (registry::openSubKey(records, move.name, record.receive(), &miss) != LU_OK)
        return miss == registry::Miss::Absent;
    // A record that is still there refused the values through the key held open.
    return !move.record && storeValues(record.get(), move, forward);
}

bool storeMoves(HKEY records, const Plan &plan, bool forward) {
    for (std::uint32_t i = 0; i < plan.count(); ++i) {
        const Move &move = plan.moves()[i];
        if (!move.rewritten && move.oldOffset == move.newOffset) continue;
        if (!storeRecord(records, move, forward)) return false;
    }
    return registry::flushKey(records) == LU_OK;
}

// ---- the intent record: magic, count, per move (name length, name, flag, old and new
// offset and size), CRC of all before it; little-endian. ----

void put32(unsigned char *&at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t get32(const unsigned char *&at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(*at++) << (8 * i);
    return value;
}

bool writeIntent(const char *path, const Plan &plan) {
    std::uint64_t size = 12;
    for (std::uint32_t i = 0; i < plan.count(); ++i)
        size += 2 + std::strlen(plan.moves()[i].name) + 1 + 16;
    if (size > kLargestIntent) return false;
    OwnedBuffer bytes(static_cast<std::uint32_t>(size));
    if (!bytes) return false;
    unsigned char *at = reinterpret_cast<unsigned char *>(bytes.get());
    put32(at, kIntentMagic);
    put32(at, plan.count());
    for (std::uint32_t i = 0; i < plan.count(); ++i) {
        const Move &move = plan.moves()[i];
        const std::size_t length = std::strlen(move.name);
        *at++ = static_cast<unsigned char>(length);
        *at++ = static_cast<unsigned char>(length >> 8);
        std::memcpy(at, move.name, length);
        at += length;
        *at++ = move.rewritten ? 1 : 0;
        put32(at, static_cast<std::uint32_t>(move.oldOffset));
        put32(at, static_cast<std::uint32_t>(move.newOffset));
        put32(at, static_cast<std::uint32_t>(move.oldSize));
        put32(at, static_cast<std::uint32_t>(move.newSize));
    }
    const std::int32_t body = static_cast<std::int32_t>(size - 4);
    put32(at, Lu_Crc32(0, body, bytes.get()));

    OwnedFile file;
    return file.open(path, "W+") == kSuccess &&
           LuFileWrite(file.get(), bytes.get(), static_cast<std::int32_t>(size)) == kSuccess &&
           file.flush() && file.close();
}

enum class Intent { Valid, Torn, Unreadable };

// Reads the intent record back. Torn: it does not check out, so the rewrite stopped
// while writing it, before anything moved.
Intent readIntent(const char *path, Plan &plan) {
    OwnedFile file;
    std::uint32_t size = 0;
    if (file.open(path, "R") != kSuccess ||
        LuFilePosition(file.get(), LU_ORIGIN_END, 0) != kSuccess ||
        LuFileTell(file.get(), &size) != kSuccess ||
        LuFilePosition(file.get(), LU_ORIGIN_START, 0) != kSuccess)
        return Intent::Unreadable;
    if (size < 12 || size > kLargestIntent) return Intent::Torn;
    OwnedBuffer bytes(size);
    if (!bytes) return Intent::Unreadable;
    std::uint32_t count = size;
    if (LuFileRead(file.get(), bytes.get(), &count) != kSuccess || count != size)
        return Intent::Unreadable;

    const unsigned char *at = reinterpret_cast<const unsigned char *>(bytes.get());
    const unsigned char *const end = at + size - 4;
    const unsigned char *crcAt = end;
    if (get32(crcAt) != Lu_Crc32(0, static_cast<std::int32_t>(size - 4), bytes.get()) ||
        get32(at) != kIntentMagic)
        return Intent::Torn;
    const std::uint32_t moves = get32(at);
    for (std::uint32_t i = 0; i < moves; ++i) {
        if (end - at < 2) return Intent::Torn;
        const std::size_t length = at[0] | (static_cast<std::size_t>(at[1]) << 8);
        at += 2;
        if (length >= registry::kNameSize || static_cast<std::size_t>(end - at) < length + 17)
            return Intent::Torn;
        Move move{};
        std::memcpy(move.name, at, length);
        move.name[length] = '\0';
        at += length;
        move.rewritten = *at++ != 0;
        move.oldOffset = static_cast<std::int32_t>(get32(at));
        move.newOffset = static_cast<std::int32_t>(get32(at));
        move.oldSize = static_cast<std::int32_t>(get32(at));
        move.newSize = static_cast<std::int32_t>(get32(at));
        if (!plan.add(move)) return Intent::Unreadable;
    }
    return at == end ? Intent::Valid : Intent::Torn;
}

// Puts the store back as it was before the rewrite that `plan` describes: the records,
// flushed, then the old side file; then the copy and the intent go. Each step can be run
// again after a stop in the middle of this one.
bool undoRewrite(const char *iniFile, std::uint32_t rootKey, const char *section,
                 const char *sidePath, const Companions &paths, const Plan &plan) {
    Path sideName;
    if (!sideFileName(sidePath, sideName)) return false;
    registry::Key records;
    registry::Miss miss = registry::Miss::Unreachable;
    if (openRecords(iniFile, section, sideName, rootKey, records, &miss) == LU_OK) {
        if (!storeMoves(records.get(), plan, false)) return false;
    } else if (miss != registry::Miss::Absent) {
        return false; // with no records left there is nothing to put back
    }
    const OnDisk old = fileOnDisk(paths.old);
    if (old == OnDisk::Unknown) return false;
    if (old == OnDisk::Present &&
        (!removeIfPresent(sidePath) || !renameFile(paths.old, sidePath)))
        return false;
    return removeIfPresent(paths.copy) && removeIfPresent(paths.intent);
}

// The records below the side file, listed once: every other block in the order of its
// offset, and the key itself last, each with its record key open. Records that describe
// no block are passed over (reads of absent keys leave them).
bool planRewrite(HKEY records, const char *key, std::uint32_t blockSize, Plan &plan) {
    registry::Name wanted;
    if (!registry::storedName(key, wanted)) return false;
    std::uint32_t rewritten = 0;
    bool found = false;
    for (DWORD index = 0;; ++index) {
        Move move{};
        const registry::Enumerated listed = registry::enumerateSubKey(records, index, move.name);
        if (listed == registry::Enumerated::NoneLeft) break;
        if (listed == registry::Enumerated::Failed) return false;
        if (registry::openSubKey(records, move.name, &move.record) != LU_OK) return false;
        if (!plan.add(move)) return false; // the plan holds the record key from here
        Move &last = plan.moves()[plan.count() - 1];
        last.oldOffset = kNoOffset;
        const RecordValue offset = readRecordValue(last.record, kOffset, last.oldOffset);
        const RecordValue size = readRecordValue(last.record, kBlkSize, last.oldSize);
        if (offset == RecordValue::Unreadable || size == RecordValue::Unreadable) return false;
        if (offset == RecordValue::Missing) last.oldOffset = kNoOffset;
        if (size == RecordValue::Missing) last.oldSize = 0;
        if (sameName(last.name, wanted)) {
            last.rewritten = true;
            last.newSize = static_cast<std::int32_t>(blockSize);
            rewritten = plan.count() - 1;
            found = true;
            continue;
        }
        if (last.oldOffset == kNoOffset || last.oldSize == 0) {
            plan.dropLast();
            continue;
        }
        if (last.oldOffset < 0 || last.oldSize < 0) return false;
        last.newSize = last.oldSize;
    }
    if (!found) return false;
    Move *moves = plan.moves();
    const std::uint32_t others = plan.count() - 1;
    std::rotate(moves + rewritten, moves + rewritten + 1, moves + plan.count());
    std::stable_sort(moves, moves + others,
                     [](const Move &a, const Move &b) { return a.oldOffset < b.oldOffset; });
    std::int64_t at = 0;
    for (std::uint32_t i = 0; i < others; ++i) {
        moves[i].newOffset = static_cast<std::int32_t>(at);
        at += moves[i].oldSize;
    }
    if (at + blockSize > static_cast<std::int64_t>(kMaxBlockSize)) return false;
    moves[others].newOffset = static_cast<std::int32_t>(at);
    return true;
}

// Copies `length` bytes of the side file from `from` to the end of the copy; what lies
// past the side file's end of `sideSize` bytes is copied as zeros.
bool copyRun(LuFileHandle side, LuFileHandle copy, std::uint32_t from, std::uint64_t length,
             std::uint32_t sideSize, OwnedBuffer &chunk, std::uint32_t chunkSize) {
    if (LuFilePosition(side, LU_ORIGIN_START, static_cast<std::int32_t>(from)) != kSuccess)
        return false;
    std::uint64_t present = std::min<std::uint64_t>(length, sideSize - from);
    while (length > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, chunkSize));
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, present));
        std::uint32_t count = wanted;
        if (wanted > 0 && LuFileRead(side, chunk.get(), &count) != kSuccess) return false;
        if (count < piece) std::memset(chunk.get() + count, 0, piece - count);
        if (LuFileWrite(copy, chunk.get(), static_cast<std::int32_t>(piece)) != kSuccess)
            return false;
        present = count < wanted ? 0 : present - count;
        length -= piece;
    }
    return true;
}

// Builds the copy: every other block at its new offset, then the new bytes; flushed.
// Blocks that lay back to back are copied as one run. A block must start inside the
// side file; one that the file ends in gets zeros for the missing tail, so that the
// copy keeps every block at its recorded size and no block runs into the next.
bool buildCopy(const char *sidePath, const char *copyPath, const Plan &plan, const void *block,
               std::uint32_t blockSize) {
    constexpr std::uint32_t kCopyChunk = 64u << 10;
    OwnedFile side;
    OwnedFile copy;
    std::uint32_t sideSize = 0;
    if (side.open(sidePath, "R") != kSuccess || copy.open(copyPath, "W+") != kSuccess ||
        LuFilePosition(side.get(), LU_ORIGIN_END, 0) != kSuccess ||
        LuFileTell(side.get(), &sideSize) != kSuccess)
        return false;
    const Move *moves = plan.moves();
    const std::uint32_t others = plan.count() - 1;
    // The blocks end where the key's new bytes start.
    const std::uint32_t chunkSize = static_cast<std::uint32_t>(
        std::min<std::int64_t>(kCopyChunk, std::max<std::int64_t>(moves[others].newOffset, 1)));
    OwnedBuffer chunk;
    if (others > 0 && !chunk.allocate(chunkSize)) return false;
    for (std::uint32_t i = 0; i < others;) {
        const std::uint32_t from = static_cast<std::uint32_t>(moves[i].oldOffset);
        if (from >= sideSize) return false;
        std::uint64_t end = from + static_cast<std::uint64_t>(moves[i].oldSize);
        for (++i; i < others && static_cast<std::uint64_t>(moves[i].oldOffset) == end &&
                  end < sideSize;
             ++i)
            end += static_cast<std::uint32_t>(moves[i].oldSize);
        if (!copyRun(side.get(), copy.get(), from, end - from, sideSize, chunk, chunkSize))
            return false;
    }
    return LuFileWrite(copy.get(), block, static_cast<std::int32_t>(blockSize)) == kSuccess &&
           copy.flush() && copy.close() && side.close();
}

// Steps 3 to 5 of a rewrite; false leaves it to be undone.
bool swapIn(const char *sidePath, const Companions &paths, HKEY records, const Plan &plan) {
    if (!renameFile(sidePath, paths.old) || !renameFile(paths.copy, sidePath) ||
        !storeMoves(records, plan, true))
        return false;
    if (!deleteFile(paths.intent) && fileOnDisk(paths.intent) != OnDisk::Missing) return false;
    // Done: the old side file is no longer needed, and one left behind harms nothing.
    deleteFile(paths.old);
    return true;
}

} // namespace

bool appendBlock(const char *path, const void *bytes, std::uint32_t count, std::int32_t &offset) {
    if (count > kMaxBlockSize) return false;
    OwnedFile file;
    if (file.open(path, "W+") != kSuccess) return false;
    std::uint32_t position = 0;
    if (LuFilePosition(file.get(), LU_ORIGIN_END, 0) != kSuccess ||
        LuFileTell(file.get(), &position) != kSuccess ||
        position > static_cast<std::uint32_t>(INT32_MAX) - count ||
        LuFileWrite(file.get(), bytes, static_cast<std::int32_t>(count)) != kSuccess ||
        !file.flush() || !file.close())
        return false;
    offset = static_cast<std::int32_t>(position);
    return true;
}

bool readBlock(const char *path, void *destination, std::uint32_t *count, std::int32_t offset) {
    OwnedFile file;
    return file.open(path, "R") == kSuccess &&
           LuFilePosition(file.get(), LU_ORIGIN_START, offset) == kSuccess &&
           LuFileRead(file.get(), destination, count) == kSuccess;
}

bool recoverSideFile(const char *iniFile, std::uint32_t rootKey, const char *section,
                     const char *sidePath) {
    Companions paths;
    // A side file whose companions cannot be named was never rewritten.
    if (!companionsOf(sidePath, paths)) return true;
    const OnDisk intent = fileOnDisk(paths.intent);
    if (intent != OnDisk::Present) return intent == OnDisk::Missing;
    Plan plan;
    switch (readIntent(paths.intent, plan)) {
    case Intent::Valid:
        return undoRewrite(iniFile, rootKey, section, sidePath, paths, plan);
    case Intent::Torn:
        return removeIfPresent(paths.copy) && removeIfPresent(paths.intent);
    case Intent::Unreadable:
        break;
    }
    return false;
}

bool removeLeftovers(const char *sidePath) {
    Companions paths;
    return companionsOf(sidePath, paths) && fileOnDisk(paths.intent) == OnDisk::Missing &&
           removeIfPresent(paths.copy) && removeIfPresent(paths.old);
}

bool rewriteSideFile(const char *iniFile, std::uint32_t rootKey, const char *section,
                     const char *key, const char *sidePath, const void *block,
                     std::uint32_t blockSize) {
    Companions paths;
    Path sideName;
    // A copy left behind is never built on; an intent record here would be a rewrite
    // still to undo, which the caller recovers first.
    if (!companionsOf(sidePath, paths) || !sideFileName(sidePath, sideName) ||
        !removeLeftovers(sidePath))
        return false;

    registry::Key records;
    Plan plan;
    if (openRecords(iniFile, section, sideName, rootKey, records) != LU_OK ||
        !planRewrite(records.get(), key, blockSize, plan))
        return false;
    if (!buildCopy(sidePath, paths.copy, plan, block, blockSize)) {
        removeIfPresent(paths.copy);
        return false;
    }
    if (!writeIntent(paths.intent, plan)) {
        removeIfPresent(paths.intent);
        removeIfPresent(paths.copy);
        return false;
    }
    if (swapIn(sidePath, paths, records.get(), plan)) return true;
    // Undone now; should that fail too, the intent stays for the next call to undo.
    undoRewrite(iniFile, rootKey, section, sidePath, paths, plan);
    return false;
}

} // namespace lusys::blocks
