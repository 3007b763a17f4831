/*
 * Keeps keyed blocks in a side file, with an index file of fixed-size records saying where each
 * block lies. The object holds only paths: each read or write opens the files anew and loads the
 * whole index. A write appends when the key is new; otherwise it packs the blocks into a fresh
 * copy that replaces the side file. A read looks the key up and fetches its bytes from the
 * recorded offset.
 */
#include "hand_block_store.h"

#include "peers.h"

#include <cstring>
#include <vector>

namespace bench {
namespace {

// Written to disk as raw memory. The key is zero-terminated, so it holds at most 23 characters.
struct Record {
    char key[24];
    std::uint32_t offset, size;
};
// 24 + 4 + 4 bytes leave no padding; readIndex relies on this size to count the records.
static_assert(sizeof(Record) == 32, "index records are 32 bytes");

using peers::FileId;
using peers::kNoFile;

// Closes the file when it goes.
class File {
public:
    File(const std::string &path, peers::Access access) : id_(peers::openFile(path, access)) {}
    ~File() {
        if (id_ != kNoFile) peers::closeFile(id_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    bool ok() const { return id_ != kNoFile; }
    FileId id() const { return id_; }

private:
    FileId id_;
};

bool readIndex(const File &index, std::vector<Record> &records) {
    const std::int64_t size = peers::fileSize(index.id());
    // A file of 96 bytes holds 3 records, while one of 100 is refused as damaged. An empty file is
    // a valid index without records.
    if (size < 0 || size % sizeof(Record) != 0) return false;
    records.resize(static_cast<std::size_t>(size) / sizeof(Record));
    return records.empty() ||
           peers::readAt(index.id(), 0, records.data(), static_cast<std::size_t>(size));
}

// The result points into the vector, so it holds only until the vector changes.
Record *find(std::vector<Record> &records, const char *key) {
    for (Record &record : records)
        if (std::strncmp(record.key, key, sizeof record.key) == 0) return &record;
    return nullptr;
}

} // namespace

HandBlockStore::HandBlockStore(const std::string &base)
    : side_(base + ".dat"), index_(base + ".idx"), copy_(base + ".new") {
    // Files left under the same base by an earlier run would otherwise count as stored blocks.
    clear();
}

HandBlockStore::~HandBlockStore() { clear(); }

void HandBlockStore::clear() {
    for (const std::string *path : {&side_, &index_, &copy_}) peers::removeFile(*path);
}

bool HandBlockStore::write(const char *key, const void *block, std::uint32_t size) {
    // A longer key is refused rather than cut, since two cut keys could match each other.
    if (std::strlen(key) >= sizeof Record::key) return false;
    File index(index_, peers::Access::ReadWrite);
    std::vector<Record> records;
    if (!index.ok() || !readIndex(index, records)) return false;
    Record *found = find(records, key);
    if (!found) {
        File side(side_, peers::Access::ReadWrite);
        // The end of the file becomes the new block's offset: with 256-byte blocks the third lands
        // at 512.
        const std::int64_t end = side.ok() ? peers::fileSize(side.id()) : -1;
        // The block is synced before its record is written, so the index doesn't name bytes that
        // have yet to reach the disk.
        if (end < 0 || !peers::writeAt(side.id(), static_cast<std::uint64_t>(end), block, size) ||
            !peers::syncFile(side.id()))
            return false;
        Record record{};
        std::strncpy(record.key, key, sizeof record.key - 1);
        record.offset = static_cast<std::uint32_t>(end);
        record.size = size;
        return peers::writeAt(index.id(), records.size() * sizeof(Record), &record, sizeof record);
    }

    // A rewrite: every other block to the front of a fresh copy, the new bytes after them.
    Record rewritten = *found;
    // Erasing shifts the later records over this one, which is why it was copied first.
    records.erase(records.begin() + (found - records.data()));
    {
        // The inner scope closes both files before the rename below, which Windows can refuse
        // while they are open.
        File side(side_, peers::Access::Read);
        File copy(copy_, peers::Access::Fresh);
        if (!side.ok() || !copy.ok()) return false;
        std::vector<unsigned char> bytes;
        // Packs the blocks without gaps. With three 256-byte blocks and the second rewritten, the
        // first stays at 0, the third moves to 256 and the new one goes to 512.
        std::uint32_t at = 0;
        for (Record &record : records) {
            bytes.resize(record.size);
            if (!peers::readAt(side.id(), record.offset, bytes.data(), record.size) ||
                !peers::writeAt(copy.id(), at, bytes.data(), record.size))
                return false;
            record.offset = at;
            at += record.size;
        }
        rewritten.offset = at;
        rewritten.size = size;
        records.push_back(rewritten);
        if (!peers::writeAt(copy.id(), at, block, size) || !peers::syncFile(copy.id()))
            return false;
    }
    // The new offsets fit only the new side file, so the index is written after the rename has
    // succeeded. It has as many records as before, so writing from byte 0 leaves no old tail.
    return peers::replaceFile(copy_, side_) &&
           peers::writeAt(index.id(), 0, records.data(), records.size() * sizeof(Record)) &&
           peers::syncFile(index.id());
}

bool HandBlockStore::read(const char *key, void *destination, std::uint32_t *size) {
    std::vector<Record> records;
    const Record *found = nullptr;
    {
        File index(index_, peers::Access::Read);
        if (!index.ok() || !readIndex(index, records)) return false;
        found = find(records, key);
    }
    // A destination that is too small fails the read and leaves *size untouched.
    if (!found || found->size > *size) return false;
    File side(side_, peers::Access::Read);
    if (!side.ok() || !peers::readAt(side.id(), found->offset, destination, found->size))
        return false;
    *size = found->size;
    return true;
}

} // namespace bench
