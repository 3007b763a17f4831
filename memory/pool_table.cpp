// The pooled allocator's process table: one entry per owner, each the head of that
// owner's ring of pools, in shareable global memory that grows by kTableGrowth
// entries. Growing moves the entries, so the rings are linked again to their new heads.
#include "pool_records.h"

#include "../os/os.h"

namespace lusys {
namespace pools {
namespace {

constexpr uint32_t kTableGrowth = 5;

constexpr UINT kShareableMemory = GMEM_SHARE;  // the table and the shareable pools
constexpr UINT kPrivateMemory = GMEM_MOVEABLE; // private pools, locked for their whole life

// The owner of every shareable pool, whichever process made it.
constexpr uint32_t kShareableOwner = 0;

uint32_t tableBytes(uint32_t capacity) {
    return sizeof(ProcessTable) + capacity * sizeof(OwnerEntry);
}

} // namespace

ProcessTable *processTable = nullptr;

void *obtainGlobal(bool shareable, uint32_t bytes) {
    HGLOBAL memory = os::GlobalAlloc(shareable ? kShareableMemory : kPrivateMemory, bytes);
    if (!memory) return nullptr;
    void *p = os::GlobalLock(memory);
    if (!p) os::GlobalFree(memory);
    return p;
}

void releaseGlobal(void *p) { os::GlobalFree(os::GlobalHandle(p)); }

uint32_t ownerKey(bool shareable) { return shareable ? kShareableOwner : LuGetCurrentProcessId(); }

OwnerEntry *findEntry(uint32_t key) {
    if (!processTable) return nullptr;
    OwnerEntry *entries = entriesOf(processTable);
    for (uint32_t i = 0; i < processTable->count; ++i)
        if (entries[i].ownerKey == key) return &entries[i];
    return nullptr;
}

OwnerEntry *addEntry(uint32_t key) {
    if (!processTable) {
        auto *table = static_cast<ProcessTable *>(obtainGlobal(true, tableBytes(1)));
        if (!table) return nullptr;
        table->capacity = 1;
        table->count = 0;
        processTable = table;
    }
    if (processTable->count == processTable->capacity) {
        const uint32_t capacity = processTable->capacity + kTableGrowth;
        auto *grown = static_cast<ProcessTable *>(obtainGlobal(true, tableBytes(capacity)));
        if (!grown) return nullptr;
        grown->capacity = capacity;
        grown->count = processTable->count;
        OwnerEntry *from = entriesOf(processTable);
        OwnerEntry *to = entriesOf(grown);
        for (uint32_t i = 0; i < grown->count; ++i) {
            to[i] = from[i];
            PoolLinks *oldHead = &from[i].ring;
            PoolLinks *newHead = &to[i].ring;
            if (from[i].ring.next == oldHead) {
                newHead->next = newHead->prev = newHead;
            } else {
                newHead->next->prev = newHead;
                newHead->prev->next = newHead;
            }
        }
        releaseGlobal(processTable);
        processTable = grown;
    }
    OwnerEntry *entry = &entriesOf(processTable)[processTable->count++];
    entry->ownerKey = key;
    entry->ring.next = entry->ring.prev = &entry->ring;
    return entry;
}

} // namespace pools
} // namespace lusys
