// Block preferences: byte blocks of any length named like every other preference (INI
// file path, section, key). One side file per section holds the section's blocks back to
// back; the registry keeps only the bookkeeping, as ordinary preferences: the side file's
// path in the section's "BinaryFile", and below the section, the side-file name and the
// block key, each block's "Offset" and "BlkSize".
//
// Rewriting a key copies every other block into "~lutmp.tmp" and appends the new bytes,
// so the side file never holds dead space. The copy is made safe against failure: the
// records move only once the copy is complete and has taken the side file's place, and a
// failure after that puts the old file and every offset back.
#include "lusys.h"

#include "registry.h"
#include "scratch.h"
#include "../files/path_separator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lusys {
namespace {

constexpr char kBinaryFile[] = "BinaryFile";
constexpr char kOffset[] = "Offset";
constexpr char kBlkSize[] = "BlkSize";
constexpr char kSideFileDirName[] = {os::kPathSeparator, 'l', 'u', 'd', 'a', 't',
                                     os::kPathSeparator, '\0'};
constexpr char kTempName[] = "~lutmp.tmp";
// The old side file waits here while the records move to the copy.
constexpr char kBackupName[] = "~lutmp.bak";
constexpr char kSideFileExtension[] = ".bin";
// The lock file of a section's block operations, beside its side file.
constexpr char kLockExtension[] = ".lck";
static_assert(sizeof kLockExtension == sizeof kSideFileExtension, "same length");

constexpr std::int32_t kNoOffset = -1;
constexpr std::uint32_t kMaxBlockSize = 0x7FFFFFFFu; // file writes take a signed count
constexpr std::size_t kUserNameRoom = 257;           // any user name the system allows

using Path = char[LU_MAX_PATH];

// A file opened by LuFileOpen, closed when it goes out of scope.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile() {
        if (handle_ != LU_INVALID_FILE) LuFileClose(handle_);
    }
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    bool open(const char *path, const char *mode) {
        return LuFileOpen(path, mode, nullptr, &handle_) == 1 && handle_ != LU_INVALID_FILE;
    }
    LuFileHandle get() const { return handle_; }

private:
    LuFileHandle handle_ = LU_INVALID_FILE;
};

// Appends text to a path of `length` bytes; false when it and its terminator would not
// fit the 260-byte buffer.
bool appendText(char *path, std::size_t &length, const char *text) {
    const std::size_t extra = std::strlen(text);
    if (extra >= LU_MAX_PATH - length) return false;
    std::memcpy(path + length, text, extra + 1);
    length += extra;
    return true;
}

bool composePath(Path &path, const char *first, const char *second) {
    std::size_t length = 0;
    path[0] = '\0';
    return appendText(path, length, first) && appendText(path, length, second);
}

// The INI file name as the registry keeps it; false for a path that no 260-byte
// buffer holds.
bool iniFileName(const char *iniFile, Path &name) {
    if (std::strlen(iniFile) >= LU_MAX_PATH) return false;
    LuFileStripPath(iniFile, name);
    return true;
}

// Whether the block record's key path, as the layer composes it (base path, INI file
// name, section, side-file name, key), stays within 260 bytes with its terminator; the
// section key above it is shorter still. Checked before anything is written, so that
// no bookkeeping is left half done by a refusal deep inside the layer.
bool keyPathsFit(const char *iniFile, const char *section, const char *sideName,
                 const char *key) {
    Path iniName;
    if (!iniFileName(iniFile, iniName)) return false;
    const std::size_t size = std::strlen(kPreferenceBasePath) + 1 + std::strlen(iniName) + 1 +
                             std::strlen(section) + 1 + std::strlen(sideName) + 1 +
                             std::strlen(key) + 1;
    return size <= kRegNameSize;
}

// The longest side-file name the library makes: eight hexadecimal digits and ".bin".
constexpr char kLongestSideName[] = "ffffffff.bin";

// Checked before anything is read or written: the caller's names must leave room for
// the side file and the records that the library would make for them.
bool requestFits(const char *iniFile, const char *section, const char *key) {
    if (std::strlen(iniFile) >= LU_MAX_PATH) return false;
    const char *cut = lastSeparator(iniFile);
    if (!cut) cut = std::strrchr(iniFile, ':');
    const std::size_t directory = cut ? static_cast<std::size_t>(cut - iniFile) + 1 : 0;
    return directory + std::strlen(kLongestSideName) < LU_MAX_PATH &&
           keyPathsFit(iniFile, section, kLongestSideName, key);
}

std::uint32_t crcOfText(std::uint32_t crc, const char *text) {
    return Lu_Crc32(crc, static_cast<std::int32_t>(std::strlen(text)), text);
}

// Registry names compare without regard to case, as the registry itself does: a key
// written as "Pos" and rewritten as "POS" is one record.
bool sameName(const char *a, const char *b) {
    auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    for (;; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0') return true;
    }
}

// The block key as the records' enumeration spells it: mapped in text-only mode.
bool enumeratedKeyName(const char *key, RegName &name) {
    if (LuRegIsFullMode()) {
        std::size_t length = 0;
        name[0] = '\0';
        return appendText(name, length, key);
    }
    return LuRegMapNameInto(key, name);
}

// Whether a file is there. A test that fails without saying that the name is missing
// says nothing either way: it must never be taken for a lost side file.
enum class OnDisk { Present, Missing, Unknown };

OnDisk fileOnDisk(const char *path) {
    struct _stat status;
    errno = 0;
    if (os::_stat(path, &status) != -1) return OnDisk::Present;
    return errno == ENOENT ? OnDisk::Missing : OnDisk::Unknown;
}

bool removeIfPresent(const char *path) {
    if (fileOnDisk(path) == OnDisk::Missing) return true;
    LuOfStruct record{};
    return LuFileDelete(path, &record) == 1 || fileOnDisk(path) == OnDisk::Missing;
}

enum class Found { Yes, No, Unknown };

// "Offset" or "BlkSize" of a block record: its value, missing altogether, or there but
// unreadable just now (which must never be taken for missing).
enum class RecordValue { Present, Missing, Unreadable };

RecordValue readRecordValue(HKEY record, const char *name, std::int32_t &value) {
    std::uint32_t size = sizeof value;
    RegMiss miss = RegMiss::Unreachable;
    if (LuRegQueryValue(record, name, &value, &size, kRegInt32, &miss) == LU_OK)
        return RecordValue::Present;
    return miss == RegMiss::Absent ? RecordValue::Missing : RecordValue::Unreadable;
}

// Where the section's side-file path stands: recorded, not chosen yet, or not readable
// now. A registry that cannot be read this moment must not pass for "no side file yet":
// the next write would start a new side file under every other block of the section.
enum class SideFile { Recorded, None, Unreadable };

SideFile readSideFilePath(const char *iniFile, std::uint32_t rootKey, const char *section,
                          Path &path) {
    path[0] = '\0';
    {
        RegKey key;
        RegMiss miss = RegMiss::Unreachable;
        if (LuRegOpenKey(rootKey, key.receive(), kPreferenceBasePath, iniFile, section, &miss) ==
            LU_OK) {
            std::uint32_t size = sizeof path;
            const LuStatus read =
                LuRegQueryValue(key.get(), kBinaryFile, path, &size, kRegText, &miss);
            if (read == LU_OK) return path[0] ? SideFile::Recorded : SideFile::None;
            path[0] = '\0';
            // Longer than any path, or there and unreadable.
            if (read == LU_BUFFER_TOO_SMALL || miss != RegMiss::Absent) return SideFile::Unreadable;
        } else if (miss != RegMiss::Absent) {
            return SideFile::Unreadable;
        }
    }
    // Not in the registry yet: the INI file's entry names it, or nothing does; either
    // way the answer migrates into the registry.
    std::uint32_t size = sizeof path;
    if (LuReadStringPreferenceEx(iniFile, rootKey, 0, 0, 0, section, kBinaryFile, "", path,
                                 &size) != LU_OK) {
        path[0] = '\0';
        return SideFile::Unreadable;
    }
    // An INI entry longer than any path arrives cut; the cut text names no side file.
    if (size >= sizeof path &&
        LuGetStringSizePreferenceEx(iniFile, rootKey, 0, 0, 0, section, kBinaryFile) !=
            sizeof path) {
        path[0] = '\0';
        return SideFile::Unreadable;
    }
    return path[0] ? SideFile::Recorded : SideFile::None;
}

// section [\ second [\ third]] in a new memory buffer, or null.
char *LuPrefJoinPath(const char *first, const char *second, const char *third) {
    if (!first) return nullptr;
    std::size_t size = std::strlen(first) + 1;
    if (second) size += 1 + std::strlen(second);
    if (second && third) size += 1 + std::strlen(third);
    char *joined = static_cast<char *>(allocBufferPtr(static_cast<std::uint32_t>(size)));
    if (!joined) return nullptr;
    std::strcpy(joined, first);
    if (second) {
        std::strcat(joined, "\\");
        std::strcat(joined, second);
        if (third) {
            std::strcat(joined, "\\");
            std::strcat(joined, third);
        }
    }
    return joined;
}

// The directory of a side file: the path's own up to its last backslash (or colon), or
// else "\ludat\" below the Windows directory, created when missing; empty when that
// cannot be had. False only when the path's own directory passes the capacity.
bool LuPrefSideFileDir(const char *path, char *destination, std::size_t capacity) {
    destination[0] = '\0';
    const char *cut = lastSeparator(path);
    if (!cut) cut = std::strrchr(path, ':');
    if (cut) {
        const std::size_t length = static_cast<std::size_t>(cut - path) + 1;
        if (length >= capacity) return false;
        std::memcpy(destination, path, length);
        destination[length] = '\0';
        return true;
    }

    const UINT length = os::GetWindowsDirectoryA(destination, static_cast<UINT>(capacity));
    const std::size_t total = length + std::strlen(kSideFileDirName);
    if (length == 0 || length >= capacity || total >= capacity) {
        destination[0] = '\0';
        return true;
    }
    std::strcpy(destination + length, kSideFileDirName);
    destination[total - 1] = '\0'; // the directory itself, without its final backslash
    const bool made = os::CreateDirectoryA(destination, nullptr) ||
                      os::GetLastError() == ERROR_ALREADY_EXISTS;
    destination[total - 1] = os::kPathSeparator;
    if (!made) destination[0] = '\0';
    return true;
}

// The side-file path that a section gets when it has none yet: its directory, and the
// CRC of the name text in hexadecimal with ".bin". 0, or 1 when the user name cannot be
// had or the path passes 260 bytes.
LuStatus LuPrefSideFilePath(Path &destination, const char *iniFile, const char *section,
                            std::uint32_t rootKey) {
    destination[0] = '\0';
    Path directory;
    Path iniName;
    if (!LuPrefSideFileDir(iniFile, directory, sizeof directory) || !iniFileName(iniFile, iniName))
        return LU_FAILED;

    // The CRC runs over the pieces of the name text one after another, which gives the
    // CRC of the whole text: no buffer bounds its length.
    std::uint32_t crc = 0;
    if (LuRegIsFullMode()) {
        char rootText[LU_DECIMAL_TEXT_SIZE];
        std::snprintf(rootText, sizeof rootText, "%x", static_cast<unsigned>(rootKey));
        crc = crcOfText(crc, rootText);
        crc = crcOfText(crc, iniName);
        crc = crcOfText(crc, section);
        if (rootKey == LU_HKEY_CURRENT_USER) {
            char user[kUserNameRoom];
            DWORD size = sizeof user;
            Scratch longer;
            const char *name = user;
            if (!os::GetUserNameA(user, &size)) {
                if (os::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= sizeof user)
                    return LU_FAILED;
                if (!longer.allocate(static_cast<std::uint32_t>(size)) ||
                    !os::GetUserNameA(longer.get(), &size))
                    return LU_FAILED;
                name = longer.get();
            }
            crc = crcOfText(crc, name);
        }
    } else {
        crc = crcOfText(crc, iniName);
        crc = crcOfText(crc, section);
    }

    char fileName[16];
    std::snprintf(fileName, sizeof fileName, "%x%s", static_cast<unsigned>(crc),
                  kSideFileExtension);
    if (!composePath(destination, directory, fileName)) {
        destination[0] = '\0';
        return LU_FAILED;
    }
    return LU_OK;
}

// Serialises the block operations on one section among processes. A write holds the
// section's lock file open exclusively from its first look at the bookkeeping to its
// last change, and so does a read, so that it never meets a compaction half done: the
// sharing of the side file alone guards one append or one read, not the records around
// it. The lock file is the section's own side-file name with ".lck", and goes when the
// operation ends. Another process waits for it as long as the sharing retry of the file
// calls does (about 310 ms), then gets the sharing failure.
class SectionLock {
public:
    SectionLock() = default;
    ~SectionLock() {
        if (handle_ == LU_INVALID_FILE) return;
        LuFileClose(handle_);
        // Refused while another process holds it already; then it stays for that one.
        LuOfStruct record{};
        LuFileDelete(path_, &record);
    }
    SectionLock(const SectionLock &) = delete;
    SectionLock &operator=(const SectionLock &) = delete;

    bool take(const char *iniFile, const char *section, std::uint32_t rootKey) {
        if (LuPrefSideFilePath(path_, iniFile, section, rootKey) != LU_OK) return false;
        char *extension = std::strrchr(path_, '.');
        if (!extension || std::strcmp(extension, kSideFileExtension) != 0) return false;
        std::memcpy(extension, kLockExtension, sizeof kLockExtension);
        return LuFileOpen(path_, "e", nullptr, &handle_) == 1;
    }

private:
    Path path_ = "";
    LuFileHandle handle_ = LU_INVALID_FILE;
};

// Appends the bytes at the end of the side file (created when missing); *offset
// receives where they start. 0, or 1 on any failure.
LuStatus LuPrefAppendBlock(const char *path, const void *bytes, std::uint32_t count,
                           std::int32_t *offset) {
    if (count > kMaxBlockSize) return LU_FAILED;
    OpenedFile file;
    if (!file.open(path, "W+")) return LU_FAILED;
    std::uint32_t position = 0;
    if (!LuFilePosition(file.get(), LU_ORIGIN_END, 0) || !LuFileTell(file.get(), &position) ||
        position > static_cast<std::uint32_t>(INT32_MAX) ||
        !LuFileWrite(file.get(), bytes, static_cast<std::int32_t>(count)))
        return LU_FAILED;
    *offset = static_cast<std::int32_t>(position);
    return LU_OK;
}

// Reads *count bytes from the offset; *count ends as the bytes read (fewer when the file
// ends early). 0 when at least one byte was read, else 1.
LuStatus LuPrefReadBlock(const char *path, void *destination, std::uint32_t *count,
                         std::int32_t offset) {
    OpenedFile file;
    if (!file.open(path, "R")) return LU_FAILED;
    if (!LuFilePosition(file.get(), LU_ORIGIN_START, offset) ||
        !LuFileRead(file.get(), destination, count))
        return LU_FAILED;
    return LU_OK;
}

// Opens the key that holds the records of one side file: section \ side-file name.
LuStatus openRecords(const char *iniFile, const char *section, const char *sideName,
                     std::uint32_t rootKey, RegKey &records, RegMiss *miss = nullptr) {
    Scratch joined(LuPrefJoinPath(section, sideName, nullptr));
    if (!joined) return LU_FAILED;
    return LuRegOpenKey(rootKey, records.receive(), kPreferenceBasePath, iniFile, joined.get(),
                        miss);
}

bool sideFileName(const char *sidePath, Path &name) {
    if (std::strlen(sidePath) >= LU_MAX_PATH) return false;
    LuFileStripPath(sidePath, name);
    return true;
}

// Whether the block key has a record below the side file. Unknown when the records
// cannot be looked through: the caller must not go on as if the key were new.
Found LuPrefBlockKeyExists(const char *iniFile, const char *section, const char *key,
                           const char *sidePath, std::uint32_t rootKey) {
    Path sideName;
    RegName wanted;
    if (!sideFileName(sidePath, sideName) || !enumeratedKeyName(key, wanted)) return Found::Unknown;
    RegKey records;
    RegMiss miss = RegMiss::Unreachable;
    if (openRecords(iniFile, section, sideName, rootKey, records, &miss) != LU_OK)
        return miss == RegMiss::Absent ? Found::No : Found::Unknown;
    RegName name;
    for (DWORD index = 0;; ++index) {
        const LONG status = os::RegEnumKeyA(records.get(), index, name, kRegNameSize);
        if (status == ERROR_NO_MORE_ITEMS) return Found::No;
        if (status != ERROR_SUCCESS) return Found::Unknown;
        if (sameName(name, wanted)) return Found::Yes;
    }
}

// One record whose "Offset" the compaction changes: a survivor, which gets its place in
// the copy.
struct MovedRecord {
    RegName name;
    std::int32_t before;
    std::int32_t after;
};

bool storeValue(HKEY records, const char *name, const char *valueName, std::int32_t value) {
    RegKey record;
    if (os::RegOpenKeyA(records, name, record.receive()) != ERROR_SUCCESS) return false;
    return LuRegSetValue(record.get(), valueName, &value, sizeof value, kRegInt32) == LU_OK;
}

bool storeOffset(HKEY records, const char *name, std::int32_t offset) {
    return storeValue(records, name, kOffset, offset);
}

// Copies one block from the side file to the end of the copy. A side file that ends
// early gives zeros for the missing tail, so that the copy keeps every block at its
// recorded size and no block runs into the next.
bool copyBlock(const char *sidePath, const char *copyPath, std::int32_t offset,
               std::uint32_t size, std::int32_t &newOffset) {
    Scratch bytes(size);
    if (!bytes) return false;
    std::uint32_t count = size;
    if (LuPrefReadBlock(sidePath, bytes.get(), &count, offset) != LU_OK) return false;
    if (count < size) std::memset(bytes.get() + count, 0, size - count);
    return LuPrefAppendBlock(copyPath, bytes.get(), size, &newOffset) == LU_OK;
}

// Rewrites the side file with every other block moved to the front and the new bytes of
// `key` after them, and moves the records along. 0, or 1 with the side file and every
// record as they were, the key's own included: a rewrite that fails keeps the old block.
LuStatus LuPrefCompactSideFile(const char *iniFile, const char *section, const char *key,
                               const char *sidePath, std::uint32_t rootKey, const void *block,
                               std::uint32_t blockSize) {
    Path directory;
    Path copyPath;
    Path backupPath;
    Path sideName;
    RegName leftOut;
    if (!LuPrefSideFileDir(sidePath, directory, sizeof directory) ||
        !composePath(copyPath, directory, kTempName) ||
        !composePath(backupPath, directory, kBackupName) || !sideFileName(sidePath, sideName) ||
        !enumeratedKeyName(key, leftOut))
        return LU_FAILED;
    // Left behind by a compaction that failed: never build on it.
    if (!removeIfPresent(copyPath) || !removeIfPresent(backupPath)) return LU_FAILED;

    RegKey records;
    if (openRecords(iniFile, section, sideName, rootKey, records) != LU_OK)
        return LU_FAILED;

    RegName name;
    DWORD recordCount = 0;
    for (;; ++recordCount) {
        const LONG status = os::RegEnumKeyA(records.get(), recordCount, name, kRegNameSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return LU_FAILED;
    }
    Scratch list;
    if (recordCount > 0 &&
        !list.allocate(static_cast<std::uint32_t>(recordCount * sizeof(MovedRecord))))
        return LU_FAILED;
    MovedRecord *moved = reinterpret_cast<MovedRecord *>(list.get());
    std::size_t movedCount = 0;
    // The record of the key itself, with the values to put back should the rewrite fail.
    struct Rewritten {
        RegName name;
        std::int32_t offset, size;
        bool found;
    } rewritten{};
    rewritten.offset = kNoOffset;

    // Copy every block that survives; nothing recorded changes yet.
    for (DWORD index = 0;; ++index) {
        const LONG status = os::RegEnumKeyA(records.get(), index, name, kRegNameSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || index >= recordCount) return LU_FAILED;
        RegKey record;
        if (os::RegOpenKeyA(records.get(), name, record.receive()) != ERROR_SUCCESS)
            return LU_FAILED;

        if (sameName(name, leftOut)) {
            // Its old bytes stay behind; its record moves to the new ones below.
            std::memcpy(rewritten.name, name, sizeof name);
            rewritten.found = true;
            if (readRecordValue(record.get(), kOffset, rewritten.offset) == RecordValue::Unreadable ||
                readRecordValue(record.get(), kBlkSize, rewritten.size) == RecordValue::Unreadable)
                return LU_FAILED;
            continue;
        }
        // Records that describe no block are passed over: reads of absent keys leave them.
        std::int32_t offset = kNoOffset;
        const RecordValue hasOffset = readRecordValue(record.get(), kOffset, offset);
        if (hasOffset == RecordValue::Unreadable) return LU_FAILED;
        if (hasOffset == RecordValue::Missing || offset == kNoOffset) continue;
        MovedRecord &entry = moved[movedCount];
        std::memcpy(entry.name, name, sizeof name);
        entry.before = offset;
        std::int32_t size = 0;
        const RecordValue hasSize = readRecordValue(record.get(), kBlkSize, size);
        if (hasSize == RecordValue::Unreadable) return LU_FAILED;
        if (hasSize == RecordValue::Missing || size == 0) continue;
        if (offset < 0 || size < 0 ||
            !copyBlock(sidePath, copyPath, offset, static_cast<std::uint32_t>(size), entry.after))
            return LU_FAILED;
        ++movedCount;
    }
    if (!rewritten.found) return LU_FAILED;
    // The new bytes close the copy.
    std::int32_t newOffset = 0;
    if (LuPrefAppendBlock(copyPath, block, blockSize, &newOffset) != LU_OK) return LU_FAILED;

    // The copy is complete: it takes the side file's place, the old file waits aside.
    LuOfStruct scratch{};
    if (LuFileRename(&scratch, sidePath, backupPath) != 1) return LU_FAILED;
    if (LuFileRename(&scratch, copyPath, sidePath) != 1) {
        LuFileRename(&scratch, backupPath, sidePath);
        return LU_FAILED;
    }
    // Then the records: every survivor's offset, last the key's size and offset (the size
    // first, as for a new key). A failure puts back what was changed and the old file.
    auto putBack = [&](std::size_t offsetsMoved, bool sizeMoved) {
        for (std::size_t j = 0; j < offsetsMoved; ++j)
            storeOffset(records.get(), moved[j].name, moved[j].before);
        if (sizeMoved) storeValue(records.get(), rewritten.name, kBlkSize, rewritten.size);
        LuFileDelete(sidePath, &scratch);
        LuFileRename(&scratch, backupPath, sidePath);
        return LU_FAILED;
    };
    for (std::size_t i = 0; i < movedCount; ++i)
        if (!storeOffset(records.get(), moved[i].name, moved[i].after)) return putBack(i, false);
    if (!storeValue(records.get(), rewritten.name, kBlkSize, static_cast<std::int32_t>(blockSize)))
        return putBack(movedCount, false);
    if (!storeOffset(records.get(), rewritten.name, newOffset)) return putBack(movedCount, true);
    LuFileDelete(backupPath, &scratch);
    return LU_OK;
}

// Whether the store surely holds no block for the key: no side file chosen yet, the side
// file gone, or a record that names no block. A store that cannot be read just now may
// well hold one.
bool blockAbsent(const char *iniFile, std::uint32_t rootKey, const char *section,
                 const char *key, SideFile sideFile, const char *sidePath) {
    if (sideFile != SideFile::Recorded) return sideFile == SideFile::None;
    const OnDisk onDisk = fileOnDisk(sidePath);
    if (onDisk != OnDisk::Present) return onDisk == OnDisk::Missing;
    Path sideName;
    if (!sideFileName(sidePath, sideName)) return false;
    Scratch recordSection(LuPrefJoinPath(section, sideName, key));
    if (!recordSection) return false;
    RegKey record;
    RegMiss miss = RegMiss::Unreachable;
    if (LuRegOpenKey(rootKey, record.receive(), kPreferenceBasePath, iniFile, recordSection.get(),
                     &miss) != LU_OK)
        return miss == RegMiss::Absent;
    std::int32_t offset = kNoOffset;
    std::int32_t size = 0;
    const RecordValue hasOffset = readRecordValue(record.get(), kOffset, offset);
    if (hasOffset != RecordValue::Present) return hasOffset == RecordValue::Missing;
    if (offset == kNoOffset) return true;
    const RecordValue hasSize = readRecordValue(record.get(), kBlkSize, size);
    if (hasSize != RecordValue::Present) return hasSize == RecordValue::Missing;
    return size == 0;
}

// Writes the block of `key`; the caller holds the section's lock.
LuStatus writeBlock(const char *iniFile, std::uint32_t rootKey, const char *section,
                    const char *key, const void *block, std::uint32_t blockSize) {
    Path sidePath;
    Path sideName;
    // A side file that starts afresh with this block gets its path recorded only once the
    // block is in it: a side file that cannot be made then leaves no "BinaryFile" behind,
    // which every later write would take for a lost file and clear the section again.
    bool startsAfresh = true;
    const SideFile sideFile = readSideFilePath(iniFile, rootKey, section, sidePath);
    if (sideFile == SideFile::Unreadable) return LU_FAILED;
    if (sideFile == SideFile::None) {
        if (LuPrefSideFilePath(sidePath, iniFile, section, rootKey) != LU_OK ||
            !sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
            return LU_FAILED;
        LuOfStruct scratch{};
        LuFileDelete(sidePath, &scratch);
    } else {
        if (!sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
            return LU_FAILED;
        const OnDisk onDisk = fileOnDisk(sidePath);
        if (onDisk == OnDisk::Unknown) return LU_FAILED;
        if (onDisk == OnDisk::Missing) {
            // The side file is lost: its records describe nothing.
            if (LuDeleteSectionPreferenceEx(iniFile, rootKey, 0, section) != LU_OK)
                return LU_FAILED;
        } else {
            const Found found = LuPrefBlockKeyExists(iniFile, section, key, sidePath, rootKey);
            if (found == Found::Unknown) return LU_FAILED;
            // A key on record is rewritten in one piece, with the compaction.
            if (found == Found::Yes)
                return LuPrefCompactSideFile(iniFile, section, key, sidePath, rootKey, block,
                                             blockSize);
            startsAfresh = false;
        }
    }

    std::int32_t offset = 0;
    if (LuPrefAppendBlock(sidePath, block, blockSize, &offset) != LU_OK) return LU_FAILED;
    // Without the path on record, the next write would start the file afresh under the
    // block recorded here.
    if (startsAfresh && LuWriteStringPreferenceEx(iniFile, rootKey, 0, 0, 0, section, kBinaryFile,
                                                  sidePath) != LU_OK)
        return LU_FAILED;
    Scratch record(LuPrefJoinPath(section, sideName, key));
    if (!record) return LU_FAILED;
    // The size first: until the offset is stored the record still says "no block", so a
    // failure in between never pairs an offset with the wrong size.
    if (LuWriteInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, record.get(), kBlkSize,
                                 static_cast<std::int32_t>(blockSize)) != LU_OK)
        return LU_FAILED;
    return LuWriteInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, record.get(), kOffset, offset) ==
                   LU_OK
               ? LU_OK
               : LU_FAILED;
}

} // namespace
} // namespace lusys

using namespace lusys;

extern "C" {

LuStatus LU_API LuWriteBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                         uint32_t, uint16_t, const char *section,
                                         const char *key, const void *block, uint32_t blockSize) {
    if (!iniFile || !section || !key || !block || blockSize > kMaxBlockSize ||
        !requestFits(iniFile, section, key))
        return LU_FAILED;

    SectionLock lock;
    if (!lock.take(iniFile, section, rootKey)) return LU_FAILED;
    return writeBlock(iniFile, rootKey, section, key, block, blockSize);
}

LuStatus LU_API LuReadBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                        uint32_t, uint16_t, const char *section, const char *key,
                                        const void *defaultBlock, uint32_t defaultSize,
                                        void *destination, uint32_t *size) {
    if (!iniFile || !section || !key || !destination || !size ||
        !requestFits(iniFile, section, key))
        return LU_FAILED;
    const std::uint32_t capacity = *size;

    // Held to the end, so that no compaction in another process moves the block meanwhile.
    SectionLock lock;
    const bool locked = lock.take(iniFile, section, rootKey);
    Path sidePath;
    const SideFile sideFile =
        locked ? readSideFilePath(iniFile, rootKey, section, sidePath) : SideFile::Unreadable;
    if (sideFile == SideFile::Recorded) {
        Path sideName;
        if (!sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
            return LU_FAILED;
        Scratch record(LuPrefJoinPath(section, sideName, key));
        if (!record) return LU_FAILED;
        std::int32_t offset = kNoOffset;
        std::int32_t stored = 0;
        LuReadInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, record.get(), kOffset, kNoOffset,
                                &offset);
        if (offset != kNoOffset)
            LuReadInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, record.get(), kBlkSize, 0, &stored);
        const std::uint32_t blockSize = static_cast<std::uint32_t>(stored);
        if (offset != kNoOffset && blockSize != 0) {
            const bool fits = capacity >= blockSize;
            // A capacity of 0 still proves the block is there, with one byte of our own:
            // the caller learns its size, and the block is not replaced by the default.
            unsigned char probe = 0;
            void *into = capacity > 0 ? destination : &probe;
            std::uint32_t count = fits ? blockSize : (capacity > 0 ? capacity : 1);
            if (LuPrefReadBlock(sidePath, into, &count, offset) == LU_OK) {
                *size = blockSize;
                return fits ? LU_OK : LU_BUFFER_TOO_SMALL;
            }
        }
    }

    // No block to be had: the default block, which becomes the key's block where the store
    // surely holds none, and never over a block that could not be read just now.
    if (!defaultBlock) return LU_FAILED;
    LuStatus result = LU_OK;
    if (defaultSize > capacity) {
        LuMemCpy(destination, defaultBlock, capacity);
        *size = defaultSize;
        result = LU_BUFFER_TOO_SMALL;
    } else {
        LuMemCpy(destination, defaultBlock, defaultSize);
    }
    if (defaultSize <= kMaxBlockSize &&
        blockAbsent(iniFile, rootKey, section, key, sideFile, sidePath))
        writeBlock(iniFile, rootKey, section, key, defaultBlock, defaultSize);
    return result;
}

uint32_t LU_API LuGetBlockSizePreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                           uint32_t, uint16_t, const char *section,
                                           const char *key) {
    if (!iniFile || !section || !key || !requestFits(iniFile, section, key)) return 0;
    // Held like a read's: a query between a write's size and its offset would migrate a
    // size of 0 over the size just written, and the block would be lost.
    SectionLock lock;
    if (!lock.take(iniFile, section, rootKey)) return 0;
    Path sidePath;
    Path sideName;
    if (readSideFilePath(iniFile, rootKey, section, sidePath) != SideFile::Recorded ||
        !sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
        return 0;
    Scratch record(LuPrefJoinPath(section, sideName, key));
    if (!record) return 0;
    std::int32_t stored = 0;
    LuReadInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, record.get(), kBlkSize, 0, &stored);
    if (stored == 0) return 0;
    // A write stores the size before the offset: a size without its offset is a write
    // that did not finish, and there is no block, as a read finds.
    RegKey recordKey;
    RegMiss miss = RegMiss::Unreachable;
    std::int32_t offset = kNoOffset;
    if (LuRegOpenKey(rootKey, recordKey.receive(), kPreferenceBasePath, iniFile, record.get(),
                     &miss) != LU_OK ||
        readRecordValue(recordKey.get(), kOffset, offset) != RecordValue::Present ||
        offset == kNoOffset)
        return 0;
    return static_cast<std::uint32_t>(stored);
}

LuStatus LU_API LuWriteBlockPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2,
                                       uint16_t reserved3, const char *section, const char *key,
                                       const void *block, uint32_t blockSize) {
    return LuWriteBlockPreferenceEx(iniFile, LU_HKEY_LOCAL_MACHINE, reserved1, reserved2,
                                    reserved3, section, key, block, blockSize);
}

LuStatus LU_API LuReadBlockPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2,
                                      uint16_t reserved3, const char *section, const char *key,
                                      const void *defaultBlock, uint32_t defaultSize,
                                      void *destination, uint32_t *size) {
    return LuReadBlockPreferenceEx(iniFile, LU_HKEY_LOCAL_MACHINE, reserved1, reserved2, reserved3,
                                   section, key, defaultBlock, defaultSize, destination, size);
}

uint32_t LU_API LuGetBlockSizePreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2,
                                         uint32_t reserved3, const char *section, const char *key) {
    return LuGetBlockSizePreferenceEx(iniFile, LU_HKEY_LOCAL_MACHINE, reserved1, reserved2,
                                      static_cast<uint16_t>(reserved3), section, key);
}

} // extern "C"
