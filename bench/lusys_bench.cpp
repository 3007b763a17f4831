// Benchmarks of lusys against its peers: what a client on the same platform would call
// without the library (peers.h). Each operation's sides run in the same process, batch
// by batch in rounds whose first side rotates; the table gives the median time per
// operation of each side and their ratio (ours / peer) against the goal.
//
// Run in the working directory it may fill with scratch files. As Win32s (under Wine,
// lusys_bench-win31.exe) the memory family takes its pooled path, and the program
// measures that path alone.
//
// With arguments, only the sections named run: memory crc file bufio pref blocks sem lock
// threadmem.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "benchmarks.h"
#include "harness.h"
#include "lusys.h"
#include "peers.h"

int main(int argc, char **argv) {
    using namespace bench;
    if (!peers::readyToRun()) return 2;
    auto wanted = [&](const char *section) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], section) == 0) return true;
        return false;
    };
    std::uint32_t platform = 0, version = 0;
    LuGetSystemInfo(&platform, &version);
    const bool pooledPath = platform == LU_PLATFORM_WIN32S;
    std::printf("lusys benchmarks: %s; platform code %" PRIu32 ", version word 0x%08" PRIX32
                " (%s)\n",
                peers::platformName().c_str(), platform, version,
                pooledPath ? "pooled memory path" : "heap memory path");
    std::fflush(stdout);

    if (pooledPath) {
        if (wanted("memory")) benchMemory(true);
        printTable("Pooled path (Win32s personality)");
    } else {
        if (wanted("memory")) benchMemory(false);
        if (wanted("crc")) benchCrc32();
        if (wanted("file")) benchFileRead();
        if (wanted("bufio")) benchBufferedIo();
        if (wanted("pref")) benchInt32Preference();
        if (wanted("blocks")) benchBlockPreferences();
        if (wanted("sem")) benchSemaphore();
        if (wanted("lock")) benchLock();
        if (wanted("threadmem")) benchThreadMemory();
        printTable("Ours / peer, medians per operation");
        printBlockRewriteCosts();
    }
    // Printed, so that no result of any batch can be left uncomputed.
    std::fprintf(stderr, "sink: %016" PRIx64 "\n", sink);
    return 0;
}
