// The block store's bookkeeping in the registry: the section's "BinaryFile", and below
// section \ side-file name one record per block key with its "Offset" and "BlkSize".
// Records are read through the registry layer as they stand, never through the
// migrating preference reads.
#include "block_store.h"
#include "../support/owned_buffer.h"

#include <cstring>

namespace lusys::blocks {

SideFile readSideFilePath(const char *iniFile, std::uint32_t rootKey, const char *section,
                          Path &path) {
    path[0] = '\0';
    {
        registry::Key key;
        registry::Miss miss = registry::Miss::Unreachable;
        if (registry::openKey(rootKey, key.receive(), registry::kPreferenceBasePath, iniFile,
                              section, &miss) == LU_OK) {
            std::uint32_t size = sizeof path;
            const LuStatus read =
                registry::queryValue(key.get(), kBinaryFile, path, &size, registry::kText, &miss);
            if (read == LU_OK) return path[0] ? SideFile::Recorded : SideFile::None;
            path[0] = '\0';
            // Longer than any path, or there and unreadable.
            if (read == LU_BUFFER_TOO_SMALL || miss != registry::Miss::Absent)
                return SideFile::Unreadable;
        } else if (miss != registry::Miss::Absent) {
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

RecordValue readRecordValue(HKEY record, const char *name, std::int32_t &value) {
    std::uint32_t size = sizeof value;
    registry::Miss miss = registry::Miss::Unreachable;
    if (registry::queryValue(record, name, &value, &size, registry::kInt32, &miss) == LU_OK)
        return RecordValue::Present;
    return miss == registry::Miss::Absent ? RecordValue::Missing : RecordValue::Unreadable;
}

LuStatus openRecords(const char *iniFile, const char *section, const char *sideName,
                     std::uint32_t rootKey, registry::Key &records, registry::Miss *miss) {
    OwnedBuffer joined(joinPath(section, sideName, nullptr));
    if (!joined) return LU_FAILED;
    return registry::openKey(rootKey, records.receive(), registry::kPreferenceBasePath, iniFile,
                             joined.get(), miss);
}

bool storeSizeThenOffset(HKEY record, const std::int32_t *size, std::int32_t offset) {
    return (!size ||
            registry::setValue(record, kBlkSize, size, sizeof *size, registry::kInt32) == LU_OK) &&
           registry::setValue(record, kOffset, &offset, sizeof offset, registry::kInt32) == LU_OK;
}

bool storeNewRecord(const char *iniFile, std::uint32_t rootKey, const char *recordSection,
                    std::uint32_t size, std::int32_t offset) {
    registry::Key record;
    const std::int32_t stored = static_cast<std::int32_t>(size);
    return registry::createKey(rootKey, record.receive(), registry::kPreferenceBasePath, iniFile,
                               recordSection) == LU_OK &&
           storeSizeThenOffset(record.get(), &stored, offset);
}

bool commitRecords(std::uint32_t rootKey) {
    registry::Key base;
    return registry::openKey(rootKey, base.receive(), registry::kPreferenceBasePath, nullptr,
                             nullptr) == LU_OK &&
           registry::flushKey(base.get()) == LU_OK;
}

Found keyHasRecord(const char *iniFile, const char *section, const char *key,
                   const char *sidePath, std::uint32_t rootKey) {
    Path sideName;
    if (!sideFileName(sidePath, sideName)) return Found::Unknown;
    OwnedBuffer recordSection(joinPath(section, sideName, key));
    if (!recordSection) return Found::Unknown;
    registry::Key record;
    registry::Miss miss = registry::Miss::Unreachable;
    if (registry::openKey(rootKey, record.receive(), registry::kPreferenceBasePath, iniFile,
                          recordSection.get(), &miss) == LU_OK)
        return Found::Yes;
    return miss == registry::Miss::Absent ? Found::No : Found::Unknown;
}

} // namespace lusys::blocks
