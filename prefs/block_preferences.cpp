// Block preferences: byte blocks of any length named like every other preference (INI
// file path, section, key). One side file per section holds the section's blocks back to
// back; the registry keeps only the bookkeeping, as ordinary preferences: the side file's
// path in the section's "BinaryFile", and below the section, the side-file name and the
// block key, each block's "Offset" and "BlkSize". The store itself (paths, the section
// lock, the records, the crash-safe rewrite) is in block_*.cpp.
#include "lusys.h"

#include "block_store.h"
#include "../support/owned_buffer.h"
#include "../support/results.h"

#include <cstring>

namespace lusys::blocks {
namespace {

// The section's side file as a block call may use it: recorded, its lock held, and any
// rewrite that a stop interrupted undone.
SideFile findSideFile(SectionLock &lock, const char *iniFile, std::uint32_t rootKey,
                      const char *section, Path &sidePath) {
    const SideFile sideFile = readSideFilePath(iniFile, rootKey, section, sidePath);
    if (sideFile != SideFile::Recorded) return sideFile;
    if (!lock.alsoBeside(sidePath) || !recoverSideFile(iniFile, rootKey, section, sidePath))
        return SideFile::Unreadable;
    return SideFile::Recorded;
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
    OwnedBuffer recordSection(joinPath(section, sideName, key));
    if (!recordSection) return false;
    registry::Key record;
    registry::Miss miss = registry::Miss::Unreachable;
    if (registry::openKey(rootKey, record.receive(), registry::kPreferenceBasePath, iniFile,
                          recordSection.get(), &miss) != LU_OK)
        return miss == registry::Miss::Absent;
    std::int32_t offset = kNoOffset;
    std::int32_t size = 0;
    const RecordValue hasOffset = readRecordValue(record.get(), kOffset, offset);
    if (hasOffset != RecordValue::Present) return hasOffset == RecordValue::Missing;
    if (offset == kNoOffset) return true;
    const RecordValue hasSize = readRecordValue(record.get(), kBlkSize, size);
    if (hasSize != RecordValue::Present) return hasSize == RecordValue::Missing;
    return size == 0;
}

// Writes the block of `key` into the side file found for it (None: one to choose).
LuStatus storeBlock(const char *iniFile, std::uint32_t rootKey, const char *section,
                    const char *key, const void *block, std::uint32_t blockSize,
                    SideFile sideFile, Path &sidePath) {
    Path sideName;
    // A side file that starts afresh with this block gets its path recorded only once the
    // block is in it: a side file that cannot be made then leaves no "BinaryFile" behind,
    // which every later write would take for a lost file and clear the section again.
    bool startsAfresh = true;
    if (sideFile == SideFile::None) {
        if (!chooseSideFilePath(sidePath, iniFile, section, rootKey) ||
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
            // The side file is lost: its records describe nothing, and must be gone for
            // good before a new side file takes the path they name.
            if (LuDeleteSectionPreferenceEx(iniFile, rootKey, 0, section) != LU_OK ||
                !commitRecords(rootKey))
                return LU_FAILED;
        } else {
            const Found found = keyHasRecord(iniFile, section, key, sidePath, rootKey);
            if (found == Found::Unknown) return LU_FAILED;
            // A key on record is rewritten in one piece (which clears the leftovers first).
            if (found == Found::Yes)
                return rewriteSideFile(iniFile, rootKey, section, key, sidePath, block, blockSize)
                           ? LU_OK
                           : LU_FAILED;
            startsAfresh = false;
        }
        removeLeftovers(sidePath);
    }

    std::int32_t offset = 0;
    if (!appendBlock(sidePath, block, blockSize, offset)) return LU_FAILED;
    // Without the path on record, the next write would start the file afresh under the
    // block recorded here.
    if (startsAfresh && LuWriteStringPreferenceEx(iniFile, rootKey, 0, 0, 0, section, kBinaryFile,
                                                  sidePath) != LU_OK)
        return LU_FAILED;
    OwnedBuffer record(joinPath(section, sideName, key));
    return record && storeNewRecord(iniFile, rootKey, record.get(), blockSize, offset) ? LU_OK
                                                                                     : LU_FAILED;
}

// Writes the block of `key`; the caller holds the section's lock. The batch starts once
// the side file's own lock is held too: a batch keeps the registry for this thread, and a
// thread that holds that lock for a same-named INI file elsewhere may be waiting for the
// registry. It ends before the section's lock: the next holder finds every record
// committed, and a record the batch could not commit fails the write.
LuStatus writeBlock(SectionLock &lock, const char *iniFile, std::uint32_t rootKey,
                    const char *section, const char *key, const void *block,
                    std::uint32_t blockSize) {
    Path sidePath;
    const SideFile sideFile = findSideFile(lock, iniFile, rootKey, section, sidePath);
    if (sideFile == SideFile::Unreadable) return LU_FAILED;
    registry::Batch batch;
    return batch.end(
        storeBlock(iniFile, rootKey, section, key, block, blockSize, sideFile, sidePath));
}

// A record's value as the preference read gives it, which migrates a missing one; read
// straight from the record key when that is open and holds it.
std::int32_t recordInt32(const registry::Key &record, const char *iniFile, std::uint32_t rootKey,
                         const char *recordSection, const char *name, std::int32_t fallback) {
    std::int32_t value = fallback;
    if (record && readRecordValue(record.get(), name, value) == RecordValue::Present) return value;
    value = fallback;
    LuReadInt32PreferenceEx(iniFile, rootKey, 0, 0, 0, recordSection, name, fallback, &value);
    return value;
}

// Names the caller may use: present, fitting the store's paths, and each key naming
// exactly one record.
bool acceptedNames(const char *iniFile, const char *section, const char *key) {
    return iniFile && section && key && blockKeyHoldable(key) && requestFits(iniFile, section, key);
}

} // namespace
} // namespace lusys::blocks

using namespace lusys;
using namespace lusys::blocks;

extern "C" {

LuStatus LU_API LuWriteBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                         uint32_t, uint16_t, const char *section,
                                         const char *key, const void *block, uint32_t blockSize) {
    if (!acceptedNames(iniFile, section, key) || !block || blockSize > kMaxBlockSize)
        return LU_FAILED;

    SectionLock lock;
    if (!lock.take(iniFile, section, rootKey)) return LU_FAILED;
    return writeBlock(lock, iniFile, rootKey, section, key, block, blockSize);
}

LuStatus LU_API LuReadBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                        uint32_t, uint16_t, const char *section, const char *key,
                                        const void *defaultBlock, uint32_t defaultSize,
                                        void *destination, uint32_t *size) {
    if (!acceptedNames(iniFile, section, key) || !destination || !size) return LU_FAILED;
    const std::uint32_t capacity = *size;

    // Held to the end, so that no rewrite in another process moves the block meanwhile.
    SectionLock lock;
    const bool locked = lock.take(iniFile, section, rootKey);
    Path sidePath;
    const SideFile sideFile = locked ? findSideFile(lock, iniFile, rootKey, section, sidePath)
                                     : SideFile::Unreadable;
    if (sideFile == SideFile::Recorded) {
        // After the side file's lock, as a write's.
        registry::Batch batch;
        Path sideName;
        if (!sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
            return LU_FAILED;
        OwnedBuffer record(joinPath(section, sideName, key));
        if (!record) return LU_FAILED;
        registry::Key recordKey;
        registry::openKey(rootKey, recordKey.receive(), registry::kPreferenceBasePath, iniFile,
                          record.get());
        const std::int32_t offset =
            recordInt32(recordKey, iniFile, rootKey, record.get(), kOffset, kNoOffset);
        const std::int32_t stored =
            offset == kNoOffset
                ? 0
                : recordInt32(recordKey, iniFile, rootKey, record.get(), kBlkSize, 0);
        const std::uint32_t blockSize = static_cast<std::uint32_t>(stored);
        if (offset != kNoOffset && blockSize != 0) {
            const bool fits = capacity >= blockSize;
            // A capacity of 0 still proves the block is there, with one byte of our own:
            // the caller learns its size, and the block is not replaced by the default.
            unsigned char probe = 0;
            void *into = capacity > 0 ? destination : &probe;
            std::uint32_t count = fits ? blockSize : (capacity > 0 ? capacity : 1);
            if (readBlock(sidePath, into, &count, offset)) {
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
    // The read's answer is the default it delivered: a store that cannot take it now is
    // asked again by the next read, so the write's answer does not matter.
    if (defaultSize <= kMaxBlockSize &&
        blockAbsent(iniFile, rootKey, section, key, sideFile, sidePath))
        writeBlock(lock, iniFile, rootKey, section, key, defaultBlock, defaultSize);
    return result;
}

uint32_t LU_API LuGetBlockSizePreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t,
                                           uint32_t, uint16_t, const char *section,
                                           const char *key) {
    if (!acceptedNames(iniFile, section, key)) return kNoSize;
    // Held like a read's: a query between a write's size and its offset would migrate a
    // size of 0 over the size just written, and the block would be lost.
    SectionLock lock;
    if (!lock.take(iniFile, section, rootKey)) return kNoSize;
    Path sidePath;
    Path sideName;
    if (findSideFile(lock, iniFile, rootKey, section, sidePath) != SideFile::Recorded ||
        !sideFileName(sidePath, sideName) || !keyPathsFit(iniFile, section, sideName, key))
        return kNoSize;
    // After the side file's lock, as a write's.
    registry::Batch batch;
    OwnedBuffer record(joinPath(section, sideName, key));
    if (!record) return kNoSize;
    registry::Key recordKey;
    const auto openRecord = [&] {
        return registry::openKey(rootKey, recordKey.receive(), registry::kPreferenceBasePath,
                                 iniFile, record.get()) == LU_OK;
    };
    openRecord();
    const std::int32_t stored =
        recordInt32(recordKey, iniFile, rootKey, record.get(), kBlkSize, 0);
    if (stored == 0) return kNoSize;
    // A write stores the size before the offset: a size without its offset is a write
    // that did not finish, and there is no block, as a read finds.
    std::int32_t offset = kNoOffset;
    if ((!recordKey && !openRecord()) ||
        readRecordValue(recordKey.get(), kOffset, offset) != RecordValue::Present ||
        offset == kNoOffset)
        return kNoSize;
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
