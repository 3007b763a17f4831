// This process's semaphore handles. A handle is the address of its record, and records
// live in blocks that are never given back, so that a wait or a release can tell one of
// its handles from a stale or foreign one by arithmetic alone, without a lock and
// without reading memory that may not be there.
#pragma once

#include "semaphore_table.h"

namespace os::posix::semaphore {

// What an open handle stands for: a slot of the table in one of its generations.
struct Binding {
    uint32_t slot;
    uint32_t generation;
};

constexpr uint64_t kBound = uint64_t{1} << 31; // above every slot number

// A power of two in size, so that telling a record's address apart costs a mask.
class alignas(64) SemaphoreHandle final : public KernelObject {
public:
    SemaphoreHandle() = default;
    bool close() override;

    // Bound while the handle is open; read by waits and releases without the lock.
    void bind(Binding binding) {
        const uint64_t word = static_cast<uint64_t>(binding.generation) << 32 | kBound | binding.slot;
        __atomic_store_n(&binding_, word, __ATOMIC_RELEASE);
    }
    void unbind() { __atomic_store_n(&binding_, uint64_t{0}, __ATOMIC_RELEASE); }
    // The binding of an open handle; false once it is closed.
    bool bound(Binding *binding) const {
        const uint64_t word = __atomic_load_n(&binding_, __ATOMIC_ACQUIRE);
        binding->slot = static_cast<uint32_t>(word & (kBound - 1));
        binding->generation = static_cast<uint32_t>(word >> 32);
        return (word & kBound) != 0;
    }

    Process holder{}; // a child made by fork holds nothing through its parent's handles
    SemaphoreHandle *nextFree = nullptr;

private:
    uint64_t binding_ = 0; // the slot, generation and kBound
};

// Block k holds kFirstBlockRecords << k records: a few blocks hold every handle a
// process could open. Each is published once, in order, and read without a lock.
constexpr uint32_t kFirstBlockRecords = 64;
constexpr uint32_t kBlockCount = 24;
constexpr std::size_t recordsIn(uint32_t block) {
    return static_cast<std::size_t>(kFirstBlockRecords) << block;
}
extern SemaphoreHandle *handleBlocks[kBlockCount];
static_assert(sizeof(SemaphoreHandle) == 64, "a record is 64 bytes");

// With the table lock held: a record for a new handle, or null when no memory is left.
SemaphoreHandle *takeHandleRecord();
// With the table lock held: gives an unbound record back for a later handle (as
// Windows reuses handle values).
void giveHandleRecord(SemaphoreHandle *record);

// The binding of one of this process's open semaphore handles; false for anything else.
// Only addresses are compared until the handle is known to be a record.
inline bool bindingOf(HANDLE handle, Binding *binding) {
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    for (uint32_t k = 0; k < kBlockCount; ++k) {
        const SemaphoreHandle *block = __atomic_load_n(&handleBlocks[k], __ATOMIC_ACQUIRE);
        if (!block) return false;
        const auto first = reinterpret_cast<std::uintptr_t>(block);
        const std::uintptr_t offset = address - first;
        if (address < first || offset >= recordsIn(k) * sizeof(SemaphoreHandle)) continue;
        return offset % sizeof(SemaphoreHandle) == 0 &&
               block[offset / sizeof(SemaphoreHandle)].bound(binding);
    }
    return false;
}

} // namespace os::posix::semaphore
