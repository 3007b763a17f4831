/*
 * Times taking and releasing the single member of a semaphore set, 2000 pairs a batch, against the
 * platform's semaphores. A set that cannot be made skips the benchmark with a message.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

#include <cstdio>

namespace bench {

// One member of a set taken and given back, uncontended.
void benchSemaphore() {
    // The process id keeps two runs at the same time from using one set name.
    const std::string base = "lusys_bench_sem_" + std::to_string(LuGetCurrentProcessId()) + "_";
    LuHandle set = LuSemSetInit(base.c_str(), 1, nullptr);
    if (set == 0) {
        std::fprintf(stderr, "cannot make the semaphore set\n");
        return;
    }
    constexpr int kBatch = 2000;
    const Side ours{[=] {
        static const std::uint32_t member[] = {1};
        for (int i = 0; i < kBatch; ++i) {
            use(static_cast<std::uint32_t>(LuSemaphoreGet(set, 1, member, LU_SEM_WAIT_FOREVER)));
            use(static_cast<std::uint32_t>(LuSemaphoreRelease(set, 1, member, 1)));
        }
        return static_cast<std::size_t>(kBatch);
    }};
    compareRows("LuSemaphoreGet + Release, one member", 11, ours, peers::semaphores(kBatch));
    LuSemSetFree(&set);
}

} // namespace bench
