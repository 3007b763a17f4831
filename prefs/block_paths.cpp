// Names of the block store: the side-file path a section chooses, its directory, its
// companions, the record sections, and the checks that the caller's names fit them.
#include "block_store.h"
#include "../support/owned_buffer.h"
#include "../support/path_separator.h"
#include "../support/results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lusys::blocks {
namespace {

constexpr char kSideFileDirName[] = {os::kPathSeparator, 'l', 'u', 'd', 'a', 't',
                                     os::kPathSeparator, '\0'};
constexpr char kSideFileExtension[] = ".bin";
// The companions' extensions; each as long as the side file's own, so that a name the
// library chose leaves room for them whenever it leaves room for the side file.
constexpr const char *kCompanionExtension[] = {".tmp", ".old", ".jnl"};
static_assert(sizeof ".tmp" == sizeof kSideFileExtension && sizeof ".old" == sizeof ".tmp" &&
              sizeof ".jnl" == sizeof ".tmp");
// The longest side-file name the library makes: eight hexadecimal digits and ".bin".
constexpr char kLongestSideName[] = "ffffffff.bin";
constexpr std::size_t kUserNameRoom = 257; // any user name the system allows

// Appends text to a path of `length` bytes; false when it and its terminator would not
// fit the 260-byte buffer.
bool appendText(char *path, std::size_t &length, const char *text) {
    const std::size_t extra = std::strlen(text);
    if (extra >= LU_MAX_PATH - length) return false;
    std::memcpy(path + length, text, extra + 1);
    length += extra;
    return true;
}

// The INI file name as the registry keeps it; false for a path that no 260-byte buffer
// holds.
bool iniFileName(const char *iniFile, Path &name) {
    if (std::strlen(iniFile) >= LU_MAX_PATH) return false;
    LuFileStripPath(iniFile, name);
    return true;
}

std::uint32_t crcOfText(std::uint32_t crc, const char *text) {
    return Lu_Crc32(crc, static_cast<std::int32_t>(std::strlen(text)), text);
}

// Runs the CRC on over the name of the user running the process.
bool crcOfUserName(std::uint32_t &crc) {
    char user[kUserNameRoom];
    DWORD size = sizeof user;
    OwnedBuffer longer;
    const char *name = user;
    if (!os::GetUserNameA(user, &size)) {
        if (os::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= sizeof user) return false;
        if (!longer.allocate(static_cast<std::uint32_t>(size)) ||
            !os::GetUserNameA(longer.get(), &size))
            return false;
        name = longer.get();
    }
    crc = crcOfText(crc, name);
    return true;
}

// Runs the CRC on over a name as the registry tells names apart: without regard to
// case, and in text-only mode with spaces as underscores; then over a terminator, so
// that no two lists of names run into the same text.
std::uint32_t crcOfRegistryName(std::uint32_t crc, const char *text, bool mapSpaces) {
    for (const char *c = text;; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
        if (mapSpaces && byte == ' ') byte = '_';
        crc = Lu_Crc32(crc, 1, &byte);
        if (byte == '\0') return crc;
    }
}

} // namespace

bool lockFileName(LockName &name, const char *iniFile, const char *section,
                  std::uint32_t rootKey) {
    Path iniName;
    if (!iniFileName(iniFile, iniName)) return false;
    const bool fullMode = registry::mode() == registry::Mode::Full;
    std::uint32_t crc = 0;
    if (fullMode) {
        char rootText[LU_DECIMAL_TEXT_SIZE];
        std::snprintf(rootText, sizeof rootText, "%x", static_cast<unsigned>(rootKey));
        crc = crcOfText(crc, rootText);
    }
    crc = crcOfRegistryName(crc, iniName, false);
    crc = crcOfRegistryName(crc, section, !fullMode);
    if (fullMode && rootKey == LU_HKEY_CURRENT_USER && !crcOfUserName(crc)) return false;
    std::snprintf(name, sizeof name, "%x.lck", static_cast<unsigned>(crc));
    return true;
}

bool blockKeyHoldable(const char *key) {
    return key[0] != '\0' && std::strchr(key, '\\') == nullptr;
}

bool keyPathsFit(const char *iniFile, const char *section, const char *sideName,
                 const char *key) {
    Path iniName;
    if (!iniFileName(iniFile, iniName)) return false;
    const std::size_t size = std::strlen(registry::kPreferenceBasePath) + 1 +
                             std::strlen(iniName) + 1 + std::strlen(section) + 1 +
                             std::strlen(sideName) + 1 + std::strlen(key) + 1;
    return size <= registry::kNameSize;
}

bool requestFits(const char *iniFile, const char *section, const char *key) {
    if (std::strlen(iniFile) >= LU_MAX_PATH) return false;
    const char *end = directoryEnd(iniFile);
    const std::size_t directory = end ? static_cast<std::size_t>(end - iniFile) : 0;
    return directory + std::strlen(kLongestSideName) < LU_MAX_PATH &&
           keyPathsFit(iniFile, section, kLongestSideName, key);
}

bool sideFileDirectory(const char *path, char *destination, std::size_t capacity) {
    destination[0] = '\0';
    if (const char *end = directoryEnd(path)) {
        const std::size_t length = static_cast<std::size_t>(end - path);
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
    destination[total - 1] = '\0'; // the directory itself, without its final separator
    const bool made = os::CreateDirectoryA(destination, nullptr) ||
                      os::GetLastError() == ERROR_ALREADY_EXISTS;
    destination[total - 1] = os::kPathSeparator;
    if (!made) destination[0] = '\0';
    return true;
}

bool chooseSideFilePath(Path &destination, const char *iniFile, const char *section,
                        std::uint32_t rootKey) {
    destination[0] = '\0';
    Path directory;
    Path iniName;
    if (!sideFileDirectory(iniFile, directory, sizeof directory) || !iniFileName(iniFile, iniName))
        return false;

    // The CRC runs over the pieces of the name text one after another, which gives the
    // CRC of the whole text: no buffer bounds its length.
    std::uint32_t crc = 0;
    if (registry::mode() == registry::Mode::Full) {
        char rootText[LU_DECIMAL_TEXT_SIZE];
        std::snprintf(rootText, sizeof rootText, "%x", static_cast<unsigned>(rootKey));
        crc = crcOfText(crc, rootText);
        crc = crcOfText(crc, iniName);
        crc = crcOfText(crc, section);
        if (rootKey == LU_HKEY_CURRENT_USER && !crcOfUserName(crc)) return false;
    } else {
        crc = crcOfText(crc, iniName);
        crc = crcOfText(crc, section);
    }

    char fileName[16];
    std::snprintf(fileName, sizeof fileName, "%x%s", static_cast<unsigned>(crc),
                  kSideFileExtension);
    std::size_t length = 0;
    if (!appendText(destination, length, directory) || !appendText(destination, length, fileName)) {
        destination[0] = '\0';
        return false;
    }
    return true;
}

bool sideFileName(const char *sidePath, Path &name) {
    if (std::strlen(sidePath) >= LU_MAX_PATH) return false;
    LuFileStripPath(sidePath, name);
    return true;
}

bool companionPath(const char *sidePath, Companion which, Path &path) {
    const char *extension = kCompanionExtension[static_cast<int>(which)];
    const std::size_t length = std::strlen(sidePath);
    if (length >= LU_MAX_PATH) return false;
    const char *nameStart = directoryEnd(sidePath);
    if (!nameStart) nameStart = sidePath;
    const char *dot = std::strrchr(nameStart, '.');
    std::size_t keep = length;
    if (dot && !sameName(dot, extension)) keep = static_cast<std::size_t>(dot - sidePath);
    std::memcpy(path, sidePath, keep);
    path[keep] = '\0';
    return appendText(path, keep, extension);
}

char *joinPath(const char *first, const char *second, const char *third) {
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

bool sameName(const char *a, const char *b) {
    auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    for (;; ++a, ++b) {
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b)))
            return false;
        if (*a == '\0') return true;
    }
}

OnDisk fileOnDisk(const char *path) {
    struct _stat status;
    errno = 0;
    if (os::_stat(path, &status) != -1) return OnDisk::Present;
    return errno == ENOENT ? OnDisk::Missing : OnDisk::Unknown;
}

bool removeIfPresent(const char *path) {
    if (fileOnDisk(path) == OnDisk::Missing) return true;
    LuOfStruct record{};
    return LuFileDelete(path, &record) == kSuccess || fileOnDisk(path) == OnDisk::Missing;
}

} // namespace lusys::blocks
