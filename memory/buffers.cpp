// Memory buffers, private and shareable, addressed by handle or by pointer. A handle
// is the buffer's address, so conversions cost nothing and take no lock. Allocate,
// free and size each hold the allocator lock exactly once, for their whole work: the
// platform answer and the lazy creation of the heap or the pools happen inside it.
// Where the platform has a private heap, one serves both kinds; elsewhere (Win32s) the
// work goes to the pooled allocator.
#include "lusys.h"

#include <cstring>

#include "../os/os.h"
#include "../support/lock_record.h"
#include "../support/platform_features.h"
#include "../support/results.h"
#include "allocator_lock.h"
#include "buffer_handles.h"
#include "buffer_limit.h"
#include "pool.h"

#ifdef LUSYS_FAULTS
#include <atomic>
#endif

namespace {

// Whether a call works on a shareable buffer, rather than a private one.
constexpr bool kPrivate = false;
constexpr bool kShareable = true;
constexpr SIZE_T kInitialHeapBytes = 0x100000;

// Made by the first call that needs it; read and written under the lock only.
HANDLE privateHeap = nullptr;

#ifdef LUSYS_FAULTS
std::atomic<uint32_t> allocatorEnters{0};
#endif

// The private heap, created on first need; a failed creation is retried next time.
HANDLE heap() {
    if (!privateHeap) privateHeap = os::HeapCreate(0, kInitialHeapBytes, 0);
    return privateHeap;
}

// Holds the allocator lock for one operation; `held` is false when the lock is not
// ready (the library was never attached), and the operation must then fail.
class AllocatorGuard {
public:
    AllocatorGuard() : held_(lusys::lock_record::enter(&lusys::allocatorLock)) {
#ifdef LUSYS_FAULTS
        if (held_) ++allocatorEnters;
#endif
    }
    ~AllocatorGuard() {
        if (held_) lusys::lock_record::leave(&lusys::allocatorLock);
    }
    AllocatorGuard(const AllocatorGuard &) = delete;
    AllocatorGuard &operator=(const AllocatorGuard &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

void *allocate(bool shareable, uint32_t size) {
    if (size > lusys::kLargestBuffer) return nullptr;
    AllocatorGuard guard;
    if (!guard.held()) return nullptr;
    if (!lusys::features::heapMemory()) return lusys::poolAllocBuffer(shareable, size);
    HANDLE h = heap();
    return h ? os::HeapAlloc(h, 0, size) : nullptr;
}

void release(bool shareable, void *address) {
    if (!address) return;
    AllocatorGuard guard;
    if (!guard.held()) return;
    if (!lusys::features::heapMemory()) {
        lusys::poolFreeBuffer(shareable, address);
        return;
    }
    if (HANDLE h = heap()) os::HeapFree(h, 0, address);
}

uint32_t sizeOf(bool shareable, const void *address) {
    if (!address) return lusys::kNoSize;
    AllocatorGuard guard;
    if (!guard.held()) return lusys::kNoSize;
    if (!lusys::features::heapMemory()) return lusys::poolGetBufferSize(shareable, address);
    HANDLE h = heap();
    if (!h) return lusys::kNoSize;
    const SIZE_T size = os::HeapSize(h, 0, address);
    // The heap answers (SIZE_T)-1 for a block it does not know: that is no size.
    return size == static_cast<SIZE_T>(-1) ? lusys::kNoSize : static_cast<uint32_t>(size);
}

// Grows only: three separate locked calls with the copy between them.
void *reallocate(bool shareable, void *address, uint32_t newSize) {
    const uint32_t oldSize = sizeOf(shareable, address);
    if (newSize <= oldSize) return address;
    void *grown = allocate(shareable, newSize);
    if (!grown) return nullptr;
    if (oldSize) std::memcpy(grown, address, oldSize);
    release(shareable, address);
    return grown;
}

using lusys::buffers::unlocked;
LuHandle toHandle(const void *address) { return lusys::buffers::handleOf(address); }
void *toPointer(LuHandle handle) { return lusys::buffers::addressOf(handle); }

} // namespace

extern "C" {

LuHandle LU_API allocBufferHandle(uint32_t size) { return toHandle(allocate(kPrivate, size)); }
void *LU_API allocBufferPtr(uint32_t size) { return allocate(kPrivate, size); }
LuHandle LU_API allocLargeBufferHandle(uint32_t size) { return toHandle(allocate(kPrivate, size)); }
void LU_API freeBuffer(LuHandle handle) { release(kPrivate, toPointer(handle)); }
void LU_API freeBufferPtr(void *ptr) { release(kPrivate, ptr); }
uint32_t LU_API getBufferSize(LuHandle handle) { return sizeOf(kPrivate, toPointer(handle)); }
LuHandle LU_API getHandleFromPtr(const void *ptr) { return toHandle(ptr); }
uint32_t LU_API getPtrSize(const void *ptr) { return sizeOf(kPrivate, ptr); }
void *LU_API lockBuffer(LuHandle handle) { return toPointer(handle); }
int32_t LU_API unlockBuffer(LuHandle handle) { return unlocked(handle); }
void *LU_API unlockBufferPtr(void *ptr) { return ptr; }
void *LU_API reallocBufferPtr(void *ptr, uint32_t newSize) { return reallocate(kPrivate, ptr, newSize); }

LuHandle LU_API allocSysBufferHandle(uint32_t size) { return toHandle(allocate(kShareable, size)); }
void *LU_API allocSysBufferPtr(uint32_t size) { return allocate(kShareable, size); }
LuHandle LU_API allocSysLargeBufferHandle(uint32_t size) { return toHandle(allocate(kShareable, size)); }
void LU_API freeSysBuffer(LuHandle handle) { release(kShareable, toPointer(handle)); }
void LU_API freeSysBufferPtr(void *ptr) { release(kShareable, ptr); }
uint32_t LU_API getSysBufferSize(LuHandle handle) { return sizeOf(kShareable, toPointer(handle)); }
LuHandle LU_API getSysHandleFromPtr(const void *ptr) { return toHandle(ptr); }
uint32_t LU_API getSysPtrSize(const void *ptr) { return sizeOf(kShareable, ptr); }
void *LU_API lockSysBuffer(LuHandle handle) { return toPointer(handle); }
int32_t LU_API unlockSysBuffer(LuHandle handle) { return unlocked(handle); }
void *LU_API unlockSysBufferPtr(void *ptr) { return ptr; }

#ifdef LUSYS_FAULTS
// Test build only: inspection and steering of the allocator.

// Fixes the platform answer to the pooled path if no memory call has asked it yet.
// Answers 1 when the pooled path is in use from now on.
int32_t LU_API LuTest_ForcePooledPath(void) {
    AllocatorGuard guard;
    if (!guard.held()) return 0;
    return lusys::features::forceNoHeapMemory() ? 1 : 0;
}

// The allocator lock itself, so a test can take it out of the ready state.
LuCriticalSection *LU_API LuTest_AllocatorLock(void) { return &lusys::allocatorLock; }

// Successful entries of the allocator lock since the library was loaded.
uint32_t LU_API LuTest_AllocatorEnters(void) { return allocatorEnters.load(); }
#endif

} // extern "C"
