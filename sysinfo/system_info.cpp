// Platform and version queries, a module's product version as text, resource strings
// and the local time. Nothing is cached: every call asks the platform afresh.
#include "lusys.h"

#include "../os/os.h"
#include "../support/owned_buffer.h"

#include <climits>
#include <cstdio>

namespace {

uint32_t platformCodeOf(DWORD platformId) {
    switch (platformId) {
    case VER_PLATFORM_WIN32s: return LU_PLATFORM_WIN32S;
    case VER_PLATFORM_WIN32_NT: return LU_PLATFORM_NT;
    case VER_PLATFORM_WIN32_WINDOWS: return LU_PLATFORM_WIN95;
    default: return LU_PLATFORM_OTHER;
    }
}

// Module names need 300 bytes or fewer, terminator included.
constexpr DWORD kModuleNameSize = 300;

// Dotted text of the product version, trailing zero parts dropped; each part is an
// unsigned 16-bit number, so the text never exceeds 23 characters.
void formatVersion(const VS_FIXEDFILEINFO &info, char *text) {
    const unsigned major = HIWORD(info.dwProductVersionMS);
    const unsigned minor = LOWORD(info.dwProductVersionMS);
    const unsigned build = HIWORD(info.dwProductVersionLS);
    const unsigned revision = LOWORD(info.dwProductVersionLS);
    const size_t size = LU_PRODUCT_VERSION_TEXT_SIZE;
    if (revision != 0)
        std::snprintf(text, size, "%u.%u.%u.%u", major, minor, build, revision);
    else if (build != 0)
        std::snprintf(text, size, "%u.%u.%u", major, minor, build);
    else if (minor != 0)
        std::snprintf(text, size, "%u.%u", major, minor);
    else
        std::snprintf(text, size, "%u", major);
}

} // namespace

LuStatus LU_API LuGetSystemInfo(uint32_t *platformCode, uint32_t *versionWord)
{
    if (platformCode == nullptr || versionWord == nullptr)
        return LU_FAILED;
    *versionWord = os::GetVersion() & 0xFFFFu;
    // Zeroed first: a failed query leaves the identifier 0 and reports Win32s.
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    os::GetVersionExA(&info);
    *platformCode = platformCodeOf(info.dwPlatformId);
    return LU_OK;
}

LuStatus LU_API LuGetProductVersion(void *module, char *text)
{
    if (text == nullptr)
        return LU_FAILED;
    char fileName[kModuleNameSize];
    const DWORD length = os::GetModuleFileNameA(static_cast<HMODULE>(module), fileName, kModuleNameSize);
    if (length == 0 || length >= kModuleNameSize)
        return LU_FAILED;
    DWORD handleWord = 0;
    const DWORD size = os::GetFileVersionInfoSizeA(fileName, &handleWord);
    if (size == 0)
        return LU_FAILED;
    lusys::OwnedBuffer block(size);
    if (!block)
        return LU_FAILED;
    if (!os::GetFileVersionInfoA(fileName, handleWord, size, block.get()))
        return LU_FAILED;
    void *value = nullptr;
    UINT valueLength = 0;
    if (!os::VerQueryValueA(block.get(), "\\", &value, &valueLength) || value == nullptr ||
        valueLength < sizeof(VS_FIXEDFILEINFO))
        return LU_FAILED;
    formatVersion(*static_cast<const VS_FIXEDFILEINFO *>(value), text);
    return LU_OK;
}

LuStatus LU_API LuGetCString(void *module, uint32_t baseId, uint32_t offset, char *buffer, uint32_t bufferSize)
{
    // A zero size would ask the platform for a pointer into the resource instead of a copy.
    if (buffer == nullptr || bufferSize == 0)
        return LU_NO_STRING;
    const int size = bufferSize > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(bufferSize);
    const int copied = os::LoadStringA(static_cast<HINSTANCE>(module), baseId + offset, buffer, size);
    return copied > 0 ? LU_OK : LU_NO_STRING;
}

void LU_API LuGetLocalTime(LuLocalTime *localTime)
{
    if (localTime == nullptr)
        return;
    const time_t now = os::time(nullptr);
    if (const struct tm *local = os::localtime(&now)) {
        *localTime = {local->tm_sec,  local->tm_min,  local->tm_hour,
                      local->tm_mday, local->tm_mon,  local->tm_year,
                      local->tm_wday, local->tm_yday, local->tm_isdst};
        return;
    }
    SYSTEMTIME system{};
    os::GetLocalTime(&system);
    *localTime = {system.wSecond, system.wMinute, system.wHour,
                  system.wDay,    system.wMonth - 1, system.wYear - 1900,
                  system.wDayOfWeek, 0, -1};
}
