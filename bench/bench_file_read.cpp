#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"
#include "scratch_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

// The file family reads in chunks of 32768 bytes: the platform's read in the same
// chunks shows what the family adds to them, its read in one request what the chunking
// costs.
void benchFileRead() {
    const char *name = "lusys_bench_read.bin";
    const std::uint32_t bytes = 64u << 20;
    constexpr std::uint32_t kChunk = 32768;
    if (!makeScratchFile(name, bytes)) {
        std::fprintf(stderr, "cannot make %s\n", name);
        return;
    }
    std::vector<unsigned char> destination(bytes);
    LuFileHandle file = LU_INVALID_FILE;
    if (LuFileOpen(name, "r", nullptr, &file) != 1 || file == LU_INVALID_FILE) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return;
    }
    unsigned char *into = destination.data();
    const Side ours{[=] {
        std::uint32_t count = bytes;
        LuFilePosition(file, LU_ORIGIN_START, 0);
        if (LuFileRead(file, into, &count) != 1 || count != bytes) std::abort();
        use(into[bytes - 1]);
        return static_cast<std::size_t>(1);
    }};
    compareRows("LuFileRead of a 64 MiB file", 11, ours,
                peers::fileReads(name, into, bytes, kChunk));
    LuFileClose(file);
    std::remove(name);
}

} // namespace bench
