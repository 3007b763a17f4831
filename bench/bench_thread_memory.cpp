/*
 * Creates 64 thread memory slots, times finding and unlocking them by key, and destroys them
 * afterwards. The peers get the same key sequence to search for.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

#include <cstdio>
#include <random>
#include <vector>

namespace bench {

// A table of 64 per-process slots, found by key in a shuffled order.
void benchThreadMemory() {
    constexpr std::uint32_t kSlots = 64;
    constexpr std::uint32_t kFirstKey = 0x5107000;
    for (std::uint32_t k = 0; k < kSlots; ++k)
        if (!LuThreadMemCreate(kFirstKey + k, LU_THREADMEM_PER_PROCESS, 16)) {
            std::fprintf(stderr, "cannot make the thread memory\n");
            return;
        }
    // Drawn before timing, so the generator costs the batch nothing. Keys run from 0x5107000 to
    // 0x510703F and may repeat, as 4096 draws fall on 64 slots.
    std::vector<std::uint32_t> order;
    std::mt19937 random(64u);
    for (int i = 0; i < 4096; ++i) order.push_back(kFirstKey + random() % kSlots);
    const Side ours{[order] {
        for (std::uint32_t key : order) {
            // Each find is paired with an unlock of the same key, so no hold builds up over the
            // batch.
            use(LuThreadMemFind(key, LU_THREADMEM_PER_PROCESS));
            LuThreadMemUnlock(key, LU_THREADMEM_PER_PROCESS);
        }
        return order.size();
    }};
    compareRows("LuThreadMemFind + Unlock among 64", 11, ours,
                peers::slotScans(order, kFirstKey, kSlots));
    for (std::uint32_t k = 0; k < kSlots; ++k)
        LuThreadMemDestroy(kFirstKey + k, LU_THREADMEM_PER_PROCESS);
}

} // namespace bench
