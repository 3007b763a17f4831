// The slow halves of critical sections, identity, sleeping, CloseHandle and the storage
// of the objects that handles stand for.
#include "sync.h"
#include "system.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace os::posix {
namespace {

// The process id, and the calling thread's id per thread, asked of the kernel once. A
// forked child has new ids: the handler below makes it ask again. It is installed
// before either is first kept, so no child keeps its parent's.
std::atomic<DWORD> cachedProcessId{0};
thread_local DWORD cachedThreadId = 0;
pthread_once_t forkHandlerOnce = PTHREAD_ONCE_INIT;

void forgetIdsInChild() {
    cachedProcessId.store(0, std::memory_order_relaxed);
    cachedThreadId = 0;
}
void installForkHandler() { pthread_atfork(nullptr, nullptr, forgetIdsInChild); }

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a section's word is a futex word");

std::uint32_t *futexWord(CRITICAL_SECTION *section) {
    return reinterpret_cast<std::uint32_t *>(&section->word);
}

// Where a live object keeps its tag, from the object's start (the class has a vtable,
// so offsetof does not apply).
std::ptrdiff_t tagOffset() {
    struct Probe final : KernelObject {
        bool close() override { return false; }
    } probe;
    const KernelObject *object = &probe;
    return reinterpret_cast<const char *>(&object->tag) - reinterpret_cast<const char *>(object);
}

// Storage of kernel objects that are gone, one list per size; a block's first word
// links it to the next (the tag, past the vtable pointer, stays cleared).
struct ObjectStorage {
    std::size_t bytes;
    void *first;
};
constexpr std::size_t kStorageSizes = 32;
ObjectStorage objectStorage[kStorageSizes];
pthread_mutex_t objectStorageLock = PTHREAD_MUTEX_INITIALIZER;

struct StorageGuard {
    StorageGuard() { pthread_mutex_lock(&objectStorageLock); }
    ~StorageGuard() { pthread_mutex_unlock(&objectStorageLock); }
    StorageGuard(const StorageGuard &) = delete;
    StorageGuard &operator=(const StorageGuard &) = delete;
};

void *reusedStorage(std::size_t bytes) {
    StorageGuard guard;
    for (ObjectStorage &list : objectStorage) {
        if (list.bytes != bytes || !list.first) continue;
        void *storage = list.first;
        std::memcpy(&list.first, storage, sizeof list.first);
        return storage;
    }
    return nullptr;
}

} // namespace

void *KernelObject::operator new(std::size_t bytes) {
    void *storage = reusedStorage(bytes);
    return storage ? storage : ::operator new(bytes);
}

void *KernelObject::operator new(std::size_t bytes, const std::nothrow_t &) noexcept {
    void *storage = reusedStorage(bytes);
    return storage ? storage : ::operator new(bytes, std::nothrow);
}

void KernelObject::operator delete(void *storage, std::size_t bytes) noexcept {
    if (!storage) return;
    const std::uint32_t cleared = 0;
    std::memcpy(static_cast<char *>(storage) + tagOffset(), &cleared, sizeof cleared);
    StorageGuard guard;
    for (ObjectStorage &list : objectStorage) {
        if (list.bytes != bytes && list.bytes != 0) continue;
        list.bytes = bytes;
        std::memcpy(storage, &list.first, sizeof list.first);
        list.first = storage;
        return;
    }
    // More sizes than lists: the block stays out of use, its tag cleared.
}

// Whoever finds the word taken marks it contended before sleeping, so that the
// holder's leave knows to wake someone; a thread woken takes it contended too, since
// others may still sleep.
void section::waitAndTake(CRITICAL_SECTION *section) {
    while (section->word.exchange(kSectionContended, std::memory_order_acquire) != kSectionFree)
        syscall(SYS_futex, futexWord(section), FUTEX_WAIT_PRIVATE, kSectionContended, nullptr,
                nullptr, 0);
}

void section::wakeOne(CRITICAL_SECTION *section) {
    syscall(SYS_futex, futexWord(section), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void InitializeCriticalSection(CRITICAL_SECTION *section) {
    section->word.store(kSectionFree, std::memory_order_relaxed);
    section->depth = 0;
    section->holder.store(0, std::memory_order_relaxed);
}

// Nothing to give back: the section is its three words.
void DeleteCriticalSection(CRITICAL_SECTION *) {}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == 0xFFFFFFFFu) {
        for (;;) pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

DWORD GetCurrentThreadId() {
    if (!cachedThreadId) {
        pthread_once(&forkHandlerOnce, installForkHandler);
        cachedThreadId = static_cast<DWORD>(syscall(SYS_gettid));
    }
    return cachedThreadId;
}

DWORD GetCurrentProcessId() {
    DWORD id = cachedProcessId.load(std::memory_order_relaxed);
    if (!id) {
        pthread_once(&forkHandlerOnce, installForkHandler);
        id = static_cast<DWORD>(getpid());
        // Released: a child that sees it kept sees the handler installed too.
        cachedProcessId.store(id, std::memory_order_release);
    }
    return id;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject *object = objectOf(handle);
    if (!object || !object->close()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// A handle is an object's address; whatever else it is (an HFILE number, a stale or
// foreign pointer) is looked at only where it can be read, and only its tag is read
// before it is known to be an object.
KernelObject *objectOf(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (reinterpret_cast<std::uintptr_t>(handle) % alignof(KernelObject)) return nullptr;
    if (IsBadReadPtr(handle, sizeof(KernelObject))) return nullptr;
    std::uint32_t tag = 0;
    std::memcpy(&tag, static_cast<const char *>(handle) + tagOffset(), sizeof tag);
    return tag == KernelObject::kLiveTag ? static_cast<KernelObject *>(handle) : nullptr;
}

} // namespace os::posix
