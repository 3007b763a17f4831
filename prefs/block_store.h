// The block store behind the block preferences: side files, the section lock, the block
// records in the registry, and the crash-safe rewrite. Internal to prefs/.
//
// A section's blocks lie back to back in its side file; the registry records, below
// section \ side-file name \ key, each block's "Offset" and "BlkSize". Beside the side
// file stand, for the length of one operation, its companions: the lock file, the copy
// that a rewrite builds, the old side file while the copy takes its place, and the
// rewrite's intent record (block_rewrite.cpp says how they make a rewrite crash-safe).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lusys.h"
#include "registry.h"
#include "../support/owned_file.h"

namespace lusys::blocks {

constexpr char kBinaryFile[] = "BinaryFile";
constexpr char kOffset[] = "Offset";
constexpr char kBlkSize[] = "BlkSize";

constexpr std::int32_t kNoOffset = -1;
constexpr std::uint32_t kMaxBlockSize = 0x7FFFFFFFu; // file writes take a signed count

using Path = char[LU_MAX_PATH];

// ---- paths (block_paths.cpp) ----

// Whether a block key names exactly one record: not empty and without a backslash,
// which the registry would take for a path and store the record somewhere else.
bool blockKeyHoldable(const char *key);

// Checked before anything is read or written: the caller's names must leave room for
// the side file, its companions and the records that the library would make for them.
bool requestFits(const char *iniFile, const char *section, const char *key);

// Whether the record key path (base path, INI file name, section, side-file name, key)
// stays within 260 bytes with its terminator.
bool keyPathsFit(const char *iniFile, const char *section, const char *sideName,
                 const char *key);

// The directory of a side file: the path's own up to its last separator (or colon), or
// else "\ludat\" below the Windows directory, created when missing; empty when that
// cannot be had. False only when the path's own directory passes the capacity.
bool sideFileDirectory(const char *path, char *destination, std::size_t capacity);

// The side-file path that a section gets when it has none yet: its directory, and the
// CRC of the name text in hexadecimal with ".bin". False when the user name cannot be
// had or the path passes 259 bytes.
bool chooseSideFilePath(Path &destination, const char *iniFile, const char *section,
                        std::uint32_t rootKey);

// The name of the section's lock file: the CRC, in hexadecimal with ".lck", of the root
// key (full mode), the INI file name and the section, as the registry tells them apart
// (without regard to case; text-only mode: spaces as underscores), and for
// LU_HKEY_CURRENT_USER the user: every spelling that reaches the same registry key
// names the same lock.
using LockName = char[16];
bool lockFileName(LockName &name, const char *iniFile, const char *section,
                  std::uint32_t rootKey);

// The side file's name, cut from its path.
bool sideFileName(const char *sidePath, Path &name);

// The companions of a side file: the side-file path with its extension replaced (added
// when it has none, or when it already is that extension).
enum class Companion { Copy, Old, Intent };
bool companionPath(const char *sidePath, Companion which, Path &path);

// section [\ second [\ third]] in a new memory buffer, or null.
char *joinPath(const char *first, const char *second, const char *third);

// Whether the two names are one registry name: compared without regard to case, as the
// registry compares them.
bool sameName(const char *a, const char *b);

// Where a file stands. A test that fails without saying that the name is missing says
// nothing either way: it must never be taken for a lost side file.
enum class OnDisk { Present, Missing, Unknown };
OnDisk fileOnDisk(const char *path);
// Deletes a file that may be there; true when it is gone.
bool removeIfPresent(const char *path);

// ---- the section lock (block_lock.cpp) ----

// Serialises the block operations on one section among processes, whatever the
// spelling of its names (see block_lock.cpp).
class SectionLock {
public:
    SectionLock() = default;
    ~SectionLock();
    SectionLock(const SectionLock &) = delete;
    SectionLock &operator=(const SectionLock &) = delete;

    // The lock beside the side file that the section would choose.
    bool take(const char *iniFile, const char *section, std::uint32_t rootKey);
    // Also the lock beside the recorded side file, where that lies in another directory.
    bool alsoBeside(const char *sidePath);

private:
    struct Held {
        Path path = "";
        OwnedFile file;
    };
    bool takeIn(Held &held, const char *directory);
    void release(Held &held);

    LockName name_ = "";
    Held first_, second_;
};

// ---- records (block_records.cpp) ----

// Where the section's side-file path stands: recorded, not chosen yet, or not readable
// now. A registry that cannot be read this moment must not pass for "no side file yet":
// the next write would start a new side file under every other block of the section.
enum class SideFile { Recorded, None, Unreadable };
SideFile readSideFilePath(const char *iniFile, std::uint32_t rootKey, const char *section,
                          Path &path);

// "Offset" or "BlkSize" of a block record: its value, missing altogether, or there but
// unreadable just now (which must never be taken for missing).
enum class RecordValue { Present, Missing, Unreadable };
RecordValue readRecordValue(HKEY record, const char *name, std::int32_t &value);

// Opens the key that holds the records of one side file: section \ side-file name.
LuStatus openRecords(const char *iniFile, const char *section, const char *sideName,
                     std::uint32_t rootKey, registry::Key &records,
                     registry::Miss *miss = nullptr);

// Stores a block's size, then its offset, into an open record: until the offset is
// stored the record still says "no block", so a failure in between never pairs an offset
// with the wrong size. `size` null: the offset only (the block keeps its size).
bool storeSizeThenOffset(HKEY record, const std::int32_t *size, std::int32_t offset);

// Stores a new block's record below `recordSection` (section \ side-file name \ key).
bool storeNewRecord(const char *iniFile, std::uint32_t rootKey, const char *recordSection,
                    std::uint32_t size, std::int32_t offset);

// Commits and flushes every registry change made so far, also inside a registry::Batch:
// for a change that must stand before the side files change.
bool commitRecords(std::uint32_t rootKey);

enum class Found { Yes, No, Unknown };
// Whether the block key has a record below the side file. Unknown when the records
// cannot be looked through: the caller must not go on as if the key were new.
Found keyHasRecord(const char *iniFile, const char *section, const char *key,
                   const char *sidePath, std::uint32_t rootKey);

// ---- side-file I/O and the rewrite (block_rewrite.cpp) ----

// Appends the bytes at the end of the side file (created when missing) and flushes
// them; *offset receives where they start.
bool appendBlock(const char *path, const void *bytes, std::uint32_t count, std::int32_t &offset);

// Reads *count bytes from the offset; *count ends as the bytes read (fewer when the file
// ends early). True when at least one byte was read.
bool readBlock(const char *path, void *destination, std::uint32_t *count, std::int32_t offset);

// Finishes what a rewrite that stopped half way left behind (a process that died, a
// machine that stopped): afterwards the side file and every record agree again. Run
// under the section lock before anything else looks at the side file. False when that
// cannot be done now; nothing may then be read or written.
bool recoverSideFile(const char *iniFile, std::uint32_t rootKey, const char *section,
                     const char *sidePath);

// Deletes what a rewrite that stopped before its intent record (the copy), or after it
// completed (the old side file), left beside the side file; nothing refers to either.
// True when neither is left and no intent record waits to be undone (recoverSideFile
// runs first).
bool removeLeftovers(const char *sidePath);

// Rewrites the side file with every other block moved to the front and the new bytes of
// `key` after them, and moves the records along. True, or false with the side file and
// every record as they were, the key's own included.
bool rewriteSideFile(const char *iniFile, std::uint32_t rootKey, const char *section,
                     const char *key, const char *sidePath, const void *block,
                     std::uint32_t blockSize);

} // namespace lusys::blocks
