/*
 * Fills one 1 MiB block from a fixed seed and writes it repeatedly until the requested length is
 * reached.
 */
#include "scratch_file.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace bench {

bool makeScratchFile(const char *name, std::size_t bytes) {
    std::FILE *file = std::fopen(name, "wb");
    if (!file) return false;
    std::vector<unsigned char> chunk(1u << 20);
    std::mt19937 random(5u);
    for (auto &byte : chunk) byte = static_cast<unsigned char>(random());
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes; done += chunk.size()) {
        const std::size_t piece = std::min(chunk.size(), bytes - done);
        ok = std::fwrite(chunk.data(), 1, piece, file) == piece;
    }
    // fclose stands first so that the file is closed even after a short write, and a failed last
    // flush also answers false.
    return std::fclose(file) == 0 && ok;
}

} // namespace bench
