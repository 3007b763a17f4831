// The user's name, as the account database gives it.
#include "registry.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace os::posix {

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The account's name, or its number when the system has no name for it.
    const uid_t user = geteuid();
    std::string name = std::to_string(user);
    std::vector<char> scratch(4096);
    for (;;) {
        passwd entry;
        passwd *found = nullptr;
        const int error = getpwuid_r(user, &entry, scratch.data(), scratch.size(), &found);
        if (error == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        if (error == 0 && found && found->pw_name && found->pw_name[0]) name = found->pw_name;
        break;
    }
    const DWORD needed = static_cast<DWORD>(name.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return TRUE;
}

} // namespace os::posix
