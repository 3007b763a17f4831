// Heaps over the C allocator, and global memory whose live blocks are kept in a table.
#include "memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <pthread.h>

namespace os::posix {
namespace {

// Largest block plus one: see memory.h.
constexpr SIZE_T kBlockLimit = 0x7FFE0000u;

// ---- heaps ---------------------------------------------------------------------------

constexpr std::uint32_t kHeapBlockTag = 0x4B4C4248u;  // "HBLK"
constexpr std::uint32_t kFreedTag = 0x44455246u;      // "FRED"

struct Heap {
    SIZE_T maximum;              // 0: grows as needed
    std::atomic<SIZE_T> used;    // bytes of the live blocks, counted only with a maximum
    Heap *next;                  // every heap made, newest first; heaps are never destroyed
};

// In front of every heap block; its size keeps the block aligned like malloc's, and is
// no more than that, so that a block costs the C allocator as few bytes as it can.
struct alignas(16) HeapBlock {
    Heap *heap;
    std::uint32_t bytes; // below kBlockLimit
    std::uint32_t tag;
};
static_assert(sizeof(HeapBlock) % alignof(std::max_align_t) == 0, "blocks aligned like malloc's");
static_assert(sizeof(HeapBlock) == 16, "a header as small as the alignment allows");
static_assert(kBlockLimit <= UINT32_MAX, "a block's size fits its header");

std::atomic<Heap *> heaps{nullptr};

Heap *heapOf(HANDLE handle) {
    for (Heap *heap = heaps.load(std::memory_order_acquire); heap; heap = heap->next)
        if (heap == handle) return heap;
    return nullptr;
}

HeapBlock *headerOf(const void *block) {
    return reinterpret_cast<HeapBlock *>(const_cast<char *>(static_cast<const char *>(block)) -
                                         sizeof(HeapBlock));
}

// The block's header when the block is a live one of this heap.
HeapBlock *liveBlock(Heap *heap, const void *block) {
    if (!heap || !block || reinterpret_cast<std::uintptr_t>(block) % alignof(HeapBlock)) return nullptr;
    HeapBlock *header = headerOf(block);
    return header->tag == kHeapBlockTag && header->heap == heap ? header : nullptr;
}

bool reserve(Heap *heap, SIZE_T bytes) {
    if (!heap->maximum) return true;
    SIZE_T used = heap->used.load(std::memory_order_relaxed);
    do {
        if (bytes > heap->maximum - used) return false;
    } while (!heap->used.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void giveBack(Heap *heap, SIZE_T bytes) {
    if (heap->maximum) heap->used.fetch_sub(bytes, std::memory_order_relaxed);
}

// ---- global memory -------------------------------------------------------------------

// In front of every global block. A moveable block's handle is the address of this
// record, whose first word holds the block's address, as a Windows handle table does.
struct alignas(16) GlobalBlock {
    void *address;
    UINT flags;
    UINT locks;
};
static_assert(sizeof(GlobalBlock) % alignof(std::max_align_t) == 0, "blocks aligned like malloc's");

// The live global blocks: an open-addressing set of their records, linear probing,
// at most half full. Read and changed under globalLock only.
pthread_mutex_t globalLock = PTHREAD_MUTEX_INITIALIZER;
GlobalBlock **slots = nullptr;
std::size_t slotCount = 0;   // a power of two, or 0 before the first block
std::size_t liveCount = 0;

class GlobalGuard {
public:
    GlobalGuard() { pthread_mutex_lock(&globalLock); }
    ~GlobalGuard() { pthread_mutex_unlock(&globalLock); }
    GlobalGuard(const GlobalGuard &) = delete;
    GlobalGuard &operator=(const GlobalGuard &) = delete;
};

std::size_t slotOf(std::uintptr_t record, std::size_t count) {
    return static_cast<std::size_t>((record >> 4) * 0x9E3779B97F4A7C15ull) & (count - 1);
}

// Index of the record's slot, or slotCount when it is not in the set. The record is
// only compared, never read: it may be any value.
std::size_t find(std::uintptr_t record) {
    if (!slotCount) return 0;
    for (std::size_t i = slotOf(record, slotCount);; i = (i + 1) & (slotCount - 1)) {
        if (!slots[i]) return slotCount;
        if (reinterpret_cast<std::uintptr_t>(slots[i]) == record) return i;
    }
}

void place(GlobalBlock **table, std::size_t count, GlobalBlock *block) {
    std::size_t i = slotOf(reinterpret_cast<std::uintptr_t>(block), count);
    while (table[i]) i = (i + 1) & (count - 1);
    table[i] = block;
}

bool insert(GlobalBlock *block) {
    if ((liveCount + 1) * 2 > slotCount) {
        const std::size_t count = slotCount ? slotCount * 2 : 64;
        auto **grown = static_cast<GlobalBlock **>(std::calloc(count, sizeof(GlobalBlock *)));
        if (!grown) return false;
        for (std::size_t i = 0; i < slotCount; ++i)
            if (slots[i]) place(grown, count, slots[i]);
        std::free(slots);
        slots = grown;
        slotCount = count;
    }
    place(slots, slotCount, block);
    ++liveCount;
    return true;
}

// Empties slot i and moves up the records of the same probe run behind it.
void erase(std::size_t i) {
    slots[i] = nullptr;
    --liveCount;
    for (std::size_t j = (i + 1) & (slotCount - 1); slots[j]; j = (j + 1) & (slotCount - 1)) {
        const std::size_t home = slotOf(reinterpret_cast<std::uintptr_t>(slots[j]), slotCount);
        // The record at j may fill the hole at i unless its home lies cyclically in (i, j].
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            slots[i] = slots[j];
            slots[j] = nullptr;
            i = j;
        }
    }
}

std::uintptr_t recordBefore(const void *address) {
    return reinterpret_cast<std::uintptr_t>(address) - sizeof(GlobalBlock);
}

// The live block that a handle names (a fixed block's address or a moveable block's
// record), or null.
GlobalBlock *blockOfHandle(HGLOBAL memory) {
    if (!memory) return nullptr;
    std::size_t i = find(reinterpret_cast<std::uintptr_t>(memory));
    if (i != slotCount && (slots[i]->flags & GMEM_MOVEABLE)) return slots[i];
    i = find(recordBefore(memory));
    if (i != slotCount && !(slots[i]->flags & GMEM_MOVEABLE)) return slots[i];
    return nullptr;
}

HGLOBAL handleOf(GlobalBlock *block) {
    return (block->flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(block) : block->address;
}

} // namespace

// ---- heaps ---------------------------------------------------------------------------

HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    (void)options;
    (void)initialSize;
    auto *heap = new (std::nothrow) Heap{maximumSize, {0}, heaps.load(std::memory_order_relaxed)};
    if (!heap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    while (!heaps.compare_exchange_weak(heap->next, heap, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
    return heap;
}

LPVOID HeapAlloc(HANDLE heapHandle, DWORD flags, SIZE_T bytes) {
    Heap *heap = heapOf(heapHandle);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (bytes >= kBlockLimit || !reserve(heap, bytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T total = sizeof(HeapBlock) + bytes;
    void *memory = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, total) : std::malloc(total);
    if (!memory) {
        giveBack(heap, bytes);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *header = static_cast<HeapBlock *>(memory);
    header->heap = heap;
    header->bytes = static_cast<std::uint32_t>(bytes);
    header->tag = kHeapBlockTag;
    return header + 1;
}

BOOL HeapFree(HANDLE heapHandle, DWORD flags, LPVOID block) {
    (void)flags;
    Heap *heap = heapOf(heapHandle);
    if (!heap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!block) return TRUE;
    HeapBlock *header = liveBlock(heap, block);
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    header->tag = kFreedTag;
    giveBack(heap, header->bytes);
    std::free(header);
    return TRUE;
}

SIZE_T HeapSize(HANDLE heapHandle, DWORD flags, LPCVOID block) {
    (void)flags;
    HeapBlock *header = liveBlock(heapOf(heapHandle), block);
    if (!header) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return header->bytes;
}

// ---- global memory -------------------------------------------------------------------

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes >= kBlockLimit) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T total = sizeof(GlobalBlock) + bytes;
    void *memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total);
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto *block = static_cast<GlobalBlock *>(memory);
    block->address = block + 1;
    block->flags = flags;
    block->locks = 0;
    {
        GlobalGuard guard;
        if (!insert(block)) {
            std::free(block);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return handleOf(block);
}

LPVOID GlobalLock(HGLOBAL memory) {
    GlobalGuard guard;
    GlobalBlock *block = blockOfHandle(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((block->flags & GMEM_MOVEABLE) && block->locks < 0xFFFFFFFFu) ++block->locks;
    return block->address;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    GlobalGuard guard;
    GlobalBlock *block = blockOfHandle(memory);
    if (!block) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(block->flags & GMEM_MOVEABLE)) return TRUE;
    if (!block->locks) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--block->locks) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

HGLOBAL GlobalHandle(LPCVOID address) {
    GlobalGuard guard;
    const std::size_t i = address ? find(recordBefore(address)) : slotCount;
    if (i == slotCount) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handleOf(slots[i]);
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    if (!memory) return nullptr;
    {
        GlobalGuard guard;
        GlobalBlock *block = blockOfHandle(memory);
        if (!block) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        erase(find(reinterpret_cast<std::uintptr_t>(block)));
        std::free(block);
    }
    return nullptr;
}

} // namespace os::posix
