/*
 * Times Lu_Crc32 on six sizes from 16 bytes to 1 MiB against zlib, further CRC peers and a plain
 * memcpy of the same bytes. The data comes from a generator with a fixed seed, so each run hashes
 * the same bytes. Before a size is timed its result is compared with zlib's; a mismatch is
 * reported on stderr, but the rows are still measured.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

namespace bench {

// Each batch chains the CRC over the same bytes, about 4 MiB of them in all.
void benchCrc32() {
    constexpr std::size_t kLargest = 1u << 20;
    static std::vector<unsigned char> data(kLargest), copy(kLargest);
    std::mt19937 random(99u);
    for (auto &byte : data) byte = static_cast<unsigned char>(random());

    struct Size {
        std::size_t bytes;
        const char *name;
    };
    const Size sizes[] = {{16, "16 B"},    {64, "64 B"},      {256, "256 B"},
                          {4096, "4 KiB"}, {65536, "64 KiB"}, {kLargest, "1 MiB"}};
    for (const Size &size : sizes) {
        const std::size_t n = size.bytes;
        const unsigned char *bytes = data.data();
        // The cap matters just for the smallest size: 4 MiB / 16 would be 262144 calls and is cut
        // to 200000, while 64 bytes give 65536 calls and 1 MiB gives 4.
        const int batch = static_cast<int>(std::min<std::size_t>(200000, (4u << 20) / n));
        // Ours complements on neither side, zlib on both.
        if ((Lu_Crc32(0xFFFFFFFFu, static_cast<std::int32_t>(n), bytes) ^ 0xFFFFFFFFu) !=
            crc32(0, bytes, static_cast<uInt>(n)))
            std::fprintf(stderr, "  Lu_Crc32 and zlib disagree on %zu bytes\n", n);
        const Side ours{[=] {
            std::uint32_t crc = 0xFFFFFFFFu;
            // Each call starts from the CRC before it, so no call can be dropped or moved out of
            // the loop.
            for (int i = 0; i < batch; ++i)
                crc = Lu_Crc32(crc, static_cast<std::int32_t>(n), bytes);
            use(crc);
            return static_cast<std::size_t>(batch);
        }};
        std::vector<Peer> rivals{{"zlib crc32",
                                  {[=] {
                                      uLong crc = 0;
                                      for (int i = 0; i < batch; ++i)
                                          crc = crc32(crc, bytes, static_cast<uInt>(n));
                                      use(crc);
                                      return static_cast<std::size_t>(batch);
                                  }},
                                  peers::zlibCrcGoal(n)}};
        for (const Peer &peer : peers::crc32Peers(bytes, n, batch)) rivals.push_back(peer);
        unsigned char *into = copy.data();
        // A limit of 0 means no goal: the table shows the note instead and a dash under "met".
        rivals.push_back({"memcpy",
                          {[=] {
                              for (int i = 0; i < batch; ++i) {
                                  std::memcpy(into, bytes, n);
                                  // Reading one copied byte per round keeps the copy from being
                                  // optimised away; the remainder keeps the index inside the n
                                  // bytes, so round 17 of a 16-byte copy reads byte 1.
                                  use(into[i % n]);
                              }
                              return static_cast<std::size_t>(batch);
                          }},
                          {0, "(memory speed)"}});
        compareRows(std::string("Lu_Crc32 of ") + size.name, 15, ours, rivals);
    }
}

} // namespace bench
