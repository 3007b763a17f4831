// The allocation workload, the same for ours and every peer: each step frees the block
// in a random slot and puts a new block of a random size from 16 to 4096 bytes there;
// the slots hold up to 1000 live blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "harness.h"

namespace bench {

struct AllocationScript {
    static constexpr std::size_t kSlots = 1000;
    static constexpr std::size_t kSteps = 20000;
    std::vector<std::uint32_t> sizes, slots;
    AllocationScript() {
        std::mt19937 random(1234u);
        for (std::size_t i = 0; i < kSteps; ++i) {
            sizes.push_back(16 + random() % (4096 - 16 + 1));
            slots.push_back(static_cast<std::uint32_t>(random() % kSlots));
        }
    }
};

// Replays the script with one allocator; the blocks still live go when it does. Held
// by a shared pointer, since a side's batch is copied.
template <typename Allocate, typename Release> class AllocationReplay {
public:
    AllocationReplay(const AllocationScript &script, Allocate allocate, Release release)
        : script_(script), allocate_(allocate), release_(release),
          live_(AllocationScript::kSlots, nullptr) {}
    ~AllocationReplay() {
        for (void *block : live_)
            if (block) release_(block);
    }
    AllocationReplay(const AllocationReplay &) = delete;
    AllocationReplay &operator=(const AllocationReplay &) = delete;

    std::size_t operator()() {
        for (std::size_t i = 0; i < AllocationScript::kSteps; ++i) {
            void *&slot = live_[script_.slots[i]];
            if (slot) release_(slot);
            slot = allocate_(script_.sizes[i]);
            use(slot);
        }
        return AllocationScript::kSteps;
    }

private:
    const AllocationScript &script_;
    Allocate allocate_;
    Release release_;
    std::vector<void *> live_;
};

// A side that replays the script with the allocator.
template <typename Allocate, typename Release>
Side allocationSide(const AllocationScript &script, Allocate allocate, Release release) {
    auto replay = std::make_shared<AllocationReplay<Allocate, Release>>(script, allocate, release);
    return {[replay] { return (*replay)(); }};
}

} // namespace bench
