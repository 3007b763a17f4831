// The section lock: a write holds the section's lock file open exclusively from its
// first look at the bookkeeping to its last change, and so do a read and a size query,
// so that none meets a rewrite half done: the sharing of the side file alone guards one
// append or one read, not the records around it.
//
// The lock file is named for the section as the registry sees it (lockFileName), so two
// processes that spell the INI file name or the section in other cases still exclude
// each other. It lies in the directory where the section would choose its side file;
// when the recorded side file lies elsewhere (another INI directory chose it, or an
// INI entry named it), the lock of the same name beside the side file is taken as well,
// so that callers who reach one side file from two directories meet there. The file
// goes when the operation ends. Another process waits for it as long as the sharing
// retry of the file calls does (about 310 ms), then gets the sharing failure.
#include "block_store.h"
#include "../support/path_separator.h"
#include "../support/results.h"

#include <cstring>

namespace lusys::blocks {

SectionLock::~SectionLock() {
    release(second_);
    release(first_);
}

bool SectionLock::take(const char *iniFile, const char *section, std::uint32_t rootKey) {
    Path directory;
    return lockFileName(name_, iniFile, section, rootKey) &&
           sideFileDirectory(iniFile, directory, sizeof directory) && takeIn(first_, directory);
}

bool SectionLock::alsoBeside(const char *sidePath) {
    const char *end = directoryEnd(sidePath);
    const std::size_t length = end ? static_cast<std::size_t>(end - sidePath) : 0;
    if (length >= LU_MAX_PATH) return false;
    Path directory;
    std::memcpy(directory, sidePath, length);
    directory[length] = '\0';
    const std::size_t held = std::strlen(first_.path) - std::strlen(name_);
    if (held == length && std::memcmp(first_.path, directory, length) == 0) return true;
    return second_.file.get() != LU_INVALID_FILE || takeIn(second_, directory);
}

bool SectionLock::takeIn(Held &held, const char *directory) {
    const std::size_t length = std::strlen(directory);
    const std::size_t name = std::strlen(name_);
    if (length + name >= LU_MAX_PATH) return false;
    std::memcpy(held.path, directory, length);
    std::memcpy(held.path + length, name_, name + 1);
    return held.file.open(held.path, "e") == kSuccess;
}

void SectionLock::release(Held &held) {
    if (held.file.get() == LU_INVALID_FILE) return;
    held.file.close();
    // Refused while another process holds it already; then it stays for that one.
    LuOfStruct record{};
    LuFileDelete(held.path, &record);
}

} // namespace lusys::blocks
