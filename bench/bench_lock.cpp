/*
 * Times 4096 pairs of entering and leaving one critical section on a single thread, against the
 * peers' locks.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

#include <memory>

namespace bench {

// One hold of a lock record, uncontended: what each thread-memory call pays once.
void benchLock() {
    // The deleter tears the critical section down before its memory is freed, once the last lambda
    // copy and this pointer are gone.
    auto record =
        std::shared_ptr<LuCriticalSection>(new LuCriticalSection{}, [](LuCriticalSection *lock) {
            LuDeleteCriticalSection(lock);
            delete lock;
        });
    LuInitializeCriticalSection(record.get());
    constexpr int kBatch = 4096;
    const Side ours{[=] {
        for (int i = 0; i < kBatch; ++i) {
            use(static_cast<std::uint32_t>(LuEnterCriticalSection(record.get())));
            LuLeaveCriticalSection(record.get());
        }
        return static_cast<std::size_t>(kBatch);
    }};
    compareRows("LuEnter + LuLeaveCriticalSection", 11, ours, peers::locks(kBatch));
}

} // namespace bench
