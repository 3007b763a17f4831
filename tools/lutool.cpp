// lutool: a command-line client of lusys for the people who run and support the
// product. Each command prints what was asked for and nothing else; errors go to
// standard error with a non-zero exit code.
#include <cstdio>
#include <cstring>
#include <string>

#include "lusys.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

const char *platformName(uint32_t code) {
    switch (code) {
    case LU_PLATFORM_WIN32S: return "Win32s";
    case LU_PLATFORM_NT: return "Windows NT";
    case LU_PLATFORM_WIN95: return "Windows 95";
    default: return "other";
    }
}

int usage(FILE *out) {
    std::fputs("usage: lutool COMMAND [ARGS...]\n"
               "commands:\n"
               "  info      platform, version word, memory path, library version, local time\n"
               "  --help    this text\n",
               out);
    return out == stdout ? 0 : 2;
}

int info() {
    uint32_t platform = 0, versionWord = 0;
    LuGetSystemInfo(&platform, &versionWord);
    std::printf("platform: %u (%s)\n", static_cast<unsigned>(platform), platformName(platform));
    std::printf("version word: 0x%04X (%u.%u)\n", static_cast<unsigned>(versionWord),
                static_cast<unsigned>(versionWord & 0xFF),
                static_cast<unsigned>((versionWord >> 8) & 0xFF));
    // The memory family serves Win32s from its own pools, every other system from a
    // private heap.
    std::printf("memory: %s\n", platform == LU_PLATFORM_WIN32S ? "pools of global memory"
                                                               : "private heap");
    char version[LU_PRODUCT_VERSION_TEXT_SIZE] = "";
    void *library = nullptr;
#ifdef _WIN32
    library = GetModuleHandleA("lusys.dll");
#endif
    if (LuGetProductVersion(library, version) == LU_OK)
        std::printf("lusys version: %s\n", version);
    else
        std::printf("lusys version: unknown\n");
    LuLocalTime now{};
    LuGetLocalTime(&now);
    std::printf("local time: %04d-%02d-%02d %02d:%02d:%02d\n", now.tm_year + 1900, now.tm_mon + 1,
                now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return usage(stdout);
    if (command == "info") return info();
    std::fprintf(stderr, "lutool: unknown command '%s'\n", argv[1]);
    return 2;
}
