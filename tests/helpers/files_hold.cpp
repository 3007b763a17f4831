// Second process of the file-handle tests: holds a file open so that the test
// program meets another opener's sharing.
//   files_hold FILE MODE READY RELEASE
// Opens FILE with the library's mode letter MODE ("R+" holds it exclusively, "R"
// lets others read only), creates the marker file READY, and keeps the file open
// until the file RELEASE appears or 20 seconds have passed.
// Exit code: 0 held and released, 2 the open failed, 3 the marker could not be made,
// 4 bad arguments.
#include <windows.h>

#include "lusys.h"

int main(int argc, char **argv)
{
    if (argc != 5)
        return 4;
    const char *file = argv[1];
    const char *mode = argv[2];
    const char *ready = argv[3];
    const char *release = argv[4];

    LuFileHandle held = LU_INVALID_FILE;
    if (LuFileOpen(file, mode, nullptr, &held) != 1)
        return 2;

    HANDLE marker = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) {
        LuFileClose(held);
        return 3;
    }
    CloseHandle(marker);

    constexpr DWORD kLimitMs = 20000;
    const DWORD start = GetTickCount();
    while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < kLimitMs)
        Sleep(5);

    LuFileClose(held);
    return 0;
}
