// Named strings below the maker's registry key.
#include "lusys.h"

#include <cstring>

#include "registry.h"
#include "../support/results.h"

using namespace lusys;

namespace {

// "Software\Morva" \ sub-path: one backslash between them whether or not the caller
// began the sub-path with one. False when it would not fit 260 bytes.
bool makerKeyPath(registry::Name &path, const char *subPath) {
    const std::size_t baseLength = sizeof registry::kMakerBasePath - 1;
    const bool needsSeparator = subPath[0] != '\\';
    const std::size_t length = baseLength + (needsSeparator ? 1 : 0) + std::strlen(subPath);
    if (length >= registry::kNameSize) return false;
    std::memcpy(path, registry::kMakerBasePath, baseLength);
    std::size_t at = baseLength;
    if (needsSeparator) path[at++] = '\\';
    std::strcpy(path + at, subPath);
    return true;
}

} // namespace

LuStatus LU_API LuWriteRegistryString(uint32_t rootKey, const char *subPath,
                                      const char *valueName, const char *text)
{
    if (!subPath || !text || !registry::valueNameFits(valueName)) return LU_FAILED;
    registry::Name path;
    if (!makerKeyPath(path, subPath)) return LU_FAILED;
    registry::Batch batch;
    registry::Key key;
    const LuStatus created = registry::createKey(rootKey, key.receive(), path, nullptr, nullptr);
    if (created != LU_OK) return created;
    return batch.end(registry::setValue(key.get(), valueName, text,
                                        static_cast<uint32_t>(std::strlen(text) + 1),
                                        registry::kText));
}

LuStatus LU_API LuReadRegistryString(uint32_t rootKey, const char *subPath,
                                     const char *valueName, char *destination, uint32_t *size)
{
    if (!subPath || !destination || !size) return LU_FAILED;
    registry::Name path;
    if (!makerKeyPath(path, subPath)) return LU_FAILED;
    registry::Batch batch;
    registry::Key key;
    const LuStatus opened = registry::openKey(rootKey, key.receive(), path, nullptr, nullptr);
    if (opened != LU_OK) return opened;
    return registry::queryValue(key.get(), valueName, destination, size, registry::kText);
}

uint32_t LU_API LuGetRegistryStringSize(uint32_t rootKey, const char *subPath,
                                        const char *valueName)
{
    if (!subPath) return kNoSize;
    registry::Name path;
    if (!makerKeyPath(path, subPath)) return kNoSize;
    registry::Batch batch;
    registry::Key key;
    if (registry::openKey(rootKey, key.receive(), path, nullptr, nullptr) != LU_OK) return kNoSize;
    return registry::valueSize(key.get(), valueName);
}

LuStatus LU_API LuDeleteRegistry(uint32_t rootKey, const char *subPath)
{
    if (!subPath) return LU_FAILED;
    if (subPath[0] == '\\') ++subPath;
    // An empty sub-path would stand for the maker's key itself, every preference with it.
    if (subPath[0] == '\0') return LU_FAILED;
    // Nor may one that no other call could address: the platform would cut it to its
    // 16-bit counted length, down to nothing or to some other key.
    registry::Name path;
    if (!makerKeyPath(path, subPath)) return LU_FAILED;
    registry::Batch batch;
    registry::Key maker;
    const LuStatus opened =
        registry::openKey(rootKey, maker.receive(), registry::kMakerBasePath, nullptr, nullptr);
    if (opened != LU_OK) return opened;

    return batch.end(registry::deleteTreeIfPresent(maker.get(), subPath));
}
