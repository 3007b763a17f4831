// A block store written by hand, the peer of the block preferences: one side file that
// holds the blocks back to back and one index file of fixed records (key, offset,
// size), both opened for every call as a stateless store must. A new key's block is
// appended to the side file, which is synced, and its record appended to the index. A
// key on record is rewritten as the library does it: every other block is copied into
// a fresh file, the new block after them, the copy is synced and renamed over the side
// file, and the index is rewritten in place and synced. It keeps no lock between
// processes.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class HandBlockStore {
public:
    // The store's files: `base` with ".dat", ".idx" and, during a rewrite, ".new".
    explicit HandBlockStore(const std::string &base);
    ~HandBlockStore();
    HandBlockStore(const HandBlockStore &) = delete;
    HandBlockStore &operator=(const HandBlockStore &) = delete;

    bool write(const char *key, const void *block, std::uint32_t size);
    // Reads the key's block into `destination` of `*size` bytes; *size ends as its size.
    bool read(const char *key, void *destination, std::uint32_t *size);
    // Every block gone.
    void clear();

private:
    std::string side_, index_, copy_;
};

} // namespace bench
