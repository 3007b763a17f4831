/*
 * Replays one allocation script through allocBufferPtr and its peers; pooledPath picks the label
 * and the peers here, but does not itself switch the allocator.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

namespace bench {

void benchMemory(bool pooledPath) {
    static const AllocationScript script;
    const Side ours = allocationSide(
        script, [](std::uint32_t size) { return allocBufferPtr(size); },
        [](void *block) { freeBufferPtr(block); });
    compareRows(std::string("allocBufferPtr + freeBufferPtr, 16..4096 B, 1000 live, ") +
                    (pooledPath ? "pooled" : "heap") + " path",
                15, ours, peers::allocators(script, pooledPath));
}

} // namespace bench
