// The peers of one platform: what a programmer there calls in place of the library,
// and the goals of our calls against them. peers_win32.cpp has Windows' (the Win32
// calls, msvcrt), peers_posix.cpp Linux's (POSIX, glibc, SQLite, ISA-L). The benchmark
// of each operation is written once, in its bench_*.cpp, and asks here for its peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "allocation_script.h"
#include "harness.h"

namespace bench::peers {

// The platform and the peers' libraries, for the heading.
std::string platformName();
// False, having said why, when the program must not run here as it is started.
bool readyToRun();
// The path of a file of the working directory, absolute, in the platform's spelling.
std::string workPath(const char *name);

// ---- memory: the platform's allocator over the same script.
std::vector<Peer> allocators(const AllocationScript &script, bool pooledPath);

// ---- CRC-32 (the checksum of gzip and zlib). zlib's crc32 is a peer everywhere: the
// goal against it at `bytes`; and the platform's other CRC-32 code, chained over
// `batch` runs on the same bytes.
Goal zlibCrcGoal(std::size_t bytes);
std::vector<Peer> crc32Peers(const unsigned char *data, std::size_t bytes, int batch);

// ---- file reads: the platform's read of the whole of a `bytes` long file into
// `destination`, in one request and in requests of `chunk` bytes.
std::vector<Peer> fileReads(const char *path, unsigned char *destination, std::uint32_t bytes,
                            std::uint32_t chunk);

// ---- Int32 preferences: a value that the library stores under the INI file's name,
// section and key (holding `value` now), read and written by the platform's store.
struct Int32Preference {
    std::string iniName; // the file name alone
    std::string section;
    std::string key;
    std::int32_t value;
};
struct PreferencePeers {
    std::vector<Peer> reads, writes; // a write stores the number of the write in its batch
};
PreferencePeers int32Preferences(const Int32Preference &preference, int readBatch, int writeBatch);

// ---- the hand-written block store (hand_block_store.cpp) runs on the platform's own
// file calls, unbuffered; offsets and sizes in bytes. The goals of our block calls
// against it.
struct BlockStoreGoals {
    Goal writeRead, rewrite;
};
BlockStoreGoals handBlockStoreGoals();

using FileId = std::intptr_t;
constexpr FileId kNoFile = -1;
enum class Access { Read, ReadWrite, Fresh }; // Fresh: read-write, made or emptied
FileId openFile(const std::string &path, Access access);
bool readAt(FileId file, std::uint64_t offset, void *bytes, std::size_t count); // all or false
bool writeAt(FileId file, std::uint64_t offset, const void *bytes, std::size_t count);
std::int64_t fileSize(FileId file); // -1 on failure
bool syncFile(FileId file);         // through to the disk
void closeFile(FileId file);
bool replaceFile(const std::string &from, const std::string &to); // atomic rename over
void removeFile(const std::string &path);

// ---- synchronisation: a named semaphore taken and given back; a lock held and let
// go (re-entrant, as our lock records are); each `batch` times.
std::vector<Peer> semaphores(int batch);
std::vector<Peer> locks(int batch);

// ---- thread memory: a table of `slots` per-process entries keyed from `firstKey`,
// scanned under the platform's lock for each key of `order`.
std::vector<Peer> slotScans(const std::vector<std::uint32_t> &order, std::uint32_t firstKey,
                            std::uint32_t slots);

} // namespace bench::peers
