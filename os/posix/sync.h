// Critical sections, identity, sleeping, and the closing of handles (the atomics are
// the compiler's, in ../by_hand.h).
//
// A critical section is a recursive lock private to the process over one futex word:
// entering and leaving an uncontended section is inline, one atomic operation each,
// and while the process has only the one thread, none. Thread identifiers are the
// kernel's thread ids, process identifiers the process ids; neither is ever 0.
#pragma once

#include "platform.h"

#include <atomic>
#include <cstdint>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define LU_OS_KNOWS_SINGLE_THREADED 1
#endif

// Its holder is named by the thread pointer, which is distinct for every live thread
// and costs a register read (the kernel's thread id would cost a thread-local lookup).
struct CRITICAL_SECTION {
    std::atomic<std::uint32_t> word; // a SectionWord
    std::uint32_t depth;             // entries by the holder, which alone touches it
    std::atomic<std::uintptr_t> holder;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION *;

// It lives in the six pointer-sized words that the library's lock record keeps for it.
static_assert(sizeof(CRITICAL_SECTION) <= 6 * sizeof(void *) &&
                  alignof(CRITICAL_SECTION) <= alignof(void *),
              "a critical section fits the lock record");

namespace os::posix {

enum SectionWord : std::uint32_t { kSectionFree = 0, kSectionHeld = 1, kSectionContended = 2 };

namespace section {
inline std::uintptr_t self() { return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()); }
// True while the process has never had a second thread: then nobody else can look at
// a section, and plain loads and stores take and free it. The C library clears it
// before a second thread starts.
inline bool alone() {
#ifdef LU_OS_KNOWS_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}
// The slow halves, out of line: sleep until the word is free and take it as
// contended; wake one sleeper.
void waitAndTake(CRITICAL_SECTION *section);
void wakeOne(CRITICAL_SECTION *section);
} // namespace section

void InitializeCriticalSection(CRITICAL_SECTION *section);

// The holder may enter again and leaves as often as it entered.
inline void EnterCriticalSection(CRITICAL_SECTION *section) {
    const std::uintptr_t self = section::self();
    if (section->holder.load(std::memory_order_relaxed) == self) {
        ++section->depth;
        return;
    }
    std::uint32_t free = kSectionFree;
    if (section::alone() && section->word.load(std::memory_order_relaxed) == kSectionFree)
        section->word.store(kSectionHeld, std::memory_order_relaxed);
    else if (!section->word.compare_exchange_strong(free, kSectionHeld, std::memory_order_acquire,
                                                    std::memory_order_relaxed))
        section::waitAndTake(section);
    section->holder.store(self, std::memory_order_relaxed);
    section->depth = 1;
}

// A thread that does not hold the section leaves it alone.
inline void LeaveCriticalSection(CRITICAL_SECTION *section) {
    if (section->holder.load(std::memory_order_relaxed) != section::self()) return;
    if (--section->depth) return;
    section->holder.store(0, std::memory_order_relaxed);
    if (section::alone())
        section->word.store(kSectionFree, std::memory_order_relaxed);   // nobody sleeps on it
    else if (section->word.exchange(kSectionFree, std::memory_order_release) == kSectionContended)
        section::wakeOne(section);
}

void DeleteCriticalSection(CRITICAL_SECTION *section);

// 0 gives up the rest of the time slice; 0xFFFFFFFF (INFINITE) never returns.
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
// Asked of the kernel once, and again in a forked child.
DWORD GetCurrentProcessId();

// Closes a handle of any kind of object (see posix::KernelObject): FALSE with
// ERROR_INVALID_HANDLE for null, INVALID_HANDLE_VALUE and anything that is not a
// live object of this layer.
BOOL CloseHandle(HANDLE handle);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_SYNC
#include "../calls.inc"
} // namespace os
