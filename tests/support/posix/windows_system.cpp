// Last error, identity, version, clock, directories and environment: the platform
// layer's calls where the library has the same, POSIX otherwise.
#include "windows_objects.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

DWORD GetLastError() { return os::posix::GetLastError(); }
void SetLastError(DWORD code) { os::posix::SetLastError(code); }
DWORD GetVersion() { return os::posix::GetVersion(); }
DWORD GetCurrentThreadId() { return os::posix::GetCurrentThreadId(); }
DWORD GetCurrentProcessId() { return os::posix::GetCurrentProcessId(); }
void Sleep(DWORD milliseconds) { os::posix::Sleep(milliseconds); }
void GetLocalTime(SYSTEMTIME *time) { os::posix::GetLocalTime(time); }
BOOL GetUserNameA(LPSTR buffer, LPDWORD size) { return os::posix::GetUserNameA(buffer, size); }
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return os::posix::GetWindowsDirectoryA(buffer, size);
}
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                               DWORD size, LPCSTR file) {
    return os::posix::GetPrivateProfileStringA(section, key, fallback, buffer, size, file);
}

DWORD GetTickCount() { return static_cast<DWORD>(winapi::nowMilliseconds()); }

// Both answer as Windows does: the length without the terminator when it fits, the
// size needed with it when it does not.
namespace {
DWORD copyOut(const std::string &text, LPSTR buffer, DWORD size) {
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
} // namespace

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char *directory = getcwd(nullptr, 0);
    if (!directory) {
        winapi::setLastErrorFromErrno(errno);
        return 0;
    }
    const std::string text = directory;
    std::free(directory);
    return copyOut(text, buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!path || chdir(winapi::nativePath(path).c_str()) != 0) {
        winapi::setLastErrorFromErrno(path ? errno : EINVAL);
        return FALSE;
    }
    return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    const char *value = name ? std::getenv(name) : nullptr;
    if (!value) {
        os::posix::SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return copyOut(value, buffer, size);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    if (!name || !*name || std::strchr(name, '=')) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int result = value ? setenv(name, value, 1) : unsetenv(name);
    if (result != 0) {
        winapi::setLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
