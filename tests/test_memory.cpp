// Memory buffers, private and shareable, on the path the platform chose: one private
// heap on Windows NT and Windows 95, pools of global memory on Win32s; null handles and
// sizes no buffer can have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "bad_input.h"
#include "lu_test.h"

namespace bad = lu_test::bad_input;

namespace {

using lu_test::pool::rounded;

// Where the two paths differ:
// | path  | platform           | size of a buffer                 | buffer of the other kind's names |
// | heap  | NT, major version 4| exactly the request              | same heap: sized and freed alike |
// | pools | Win32s             | rounded(request), or more when   | other owner: size 0, free ignored |
// |       |                    | the rest was too small to split  |                                   |
bool onHeapPath() { return !lu_test::isWin32s(); }

// Checks a reported size by path. The heap must report the request itself, while a pool is only
// held to a range, because a leftover too small to split stays with the buffer. That is why tests
// that need a capacity read it back with getPtrSize instead of working it out from the request.
void expectCapacity(uint32_t request, uint32_t size) {
    if (onHeapPath()) {
        EXPECT_EQ(size, request);
    } else {
        const lu_test::pool::Layout &layout = lu_test::pool::layout();
        EXPECT_GE(size, rounded(request));
        EXPECT_LE(size, rounded(request) + layout.minimumSplit - layout.blockHeader - layout.grain);
    }
}

// The two kinds of buffer behind one set of names each.
struct Kind {
    // The fields are filled by position in kKinds, so their order here is the order of each row
    // there. A new entry has to be added at the same place in both rows.
    const char *name;
    LuHandle (*allocHandle)(uint32_t);
    void *(*allocPtr)(uint32_t);
    // Has the same signature as allocHandle, so swapping the two in a row would still compile.
    // What it returns is released through the same freeHandle or freePtr.
    LuHandle (*allocLarge)(uint32_t);
    void (*freeHandle)(LuHandle);
    void (*freePtr)(void *);
    uint32_t (*sizeHandle)(LuHandle);
    uint32_t (*sizePtr)(const void *);
    LuHandle (*handleFromPtr)(const void *);
    void *(*lock)(LuHandle);
    int32_t (*unlock)(LuHandle);
    void *(*unlockPtr)(void *);
};

// One row for each set of names. Each row must stay within its own set: on the pooled path a
// buffer given to the other set's free call is ignored and would show up in TearDown as still
// held.
const Kind kKinds[] = {
    {"private", allocBufferHandle, allocBufferPtr, allocLargeBufferHandle, freeBuffer,
     freeBufferPtr, getBufferSize, getPtrSize, getHandleFromPtr, lockBuffer, unlockBuffer,
     unlockBufferPtr},
    {"shareable", allocSysBufferHandle, allocSysBufferPtr, allocSysLargeBufferHandle,
     freeSysBuffer, freeSysBufferPtr, getSysBufferSize, getSysPtrSize, getSysHandleFromPtr,
     lockSysBuffer, unlockSysBuffer, unlockSysBufferPtr},
};

// Every test gives back all it takes: the heap blocks and global blocks the library
// holds afterwards are those it held before (the pool table, once made, stays).
class Memory : public ::testing::Test {
protected:
    // Takes and returns one byte of each kind before counting, so whatever the library sets up on
    // first use and keeps is already part of before_. Without this, the first test to run would
    // seem to leave it behind.
    void SetUp() override {
        freeBufferPtr(allocBufferPtr(1));
        freeSysBufferPtr(allocSysBufferPtr(1));
        before_ = lu_test::live();
    }
    // Runs after the body, so a test has to free its buffers itself before it ends. The second
    // check also demands that no pool outlives its last buffer; on the heap path the count is
    // expected to be 0 as well.
    void TearDown() override {
        EXPECT_EQ(lu_test::live(), before_) << lu_test::live().describe();
        EXPECT_EQ(lu_test::pool::count(), 0u);
    }
    // Counts taken after the warm-up allocations in SetUp, not before them.
    lu_test::Live before_{};
};

// Takes one buffer from the ordinary and one from the large call, puts both through each
// conversion, then frees the first by handle and the second by pointer, so both release routes are
// used for each kind.
TEST_F(Memory, HandlesArePointersAndConversionsChangeNothing) {
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        LuHandle handles[] = {kind.allocHandle(64), kind.allocLarge(64)};
        for (LuHandle h : handles) {
            ASSERT_NE(h, 0u);
            void *p = kind.lock(h);
            // A handle is the buffer's address as a number, which is what lets lock, unlock and
            // the handle lookup be plain conversions.
            EXPECT_EQ(p, reinterpret_cast<void *>(h));
            EXPECT_EQ(kind.handleFromPtr(p), h);
            EXPECT_EQ(kind.unlockPtr(p), p);
            EXPECT_EQ(kind.unlock(h), 1);
            std::memset(p, 0x5A, 64);   // the whole request is writable
            expectCapacity(64, kind.sizeHandle(h));
            EXPECT_EQ(kind.sizePtr(p), kind.sizeHandle(h));
        }
        kind.freeHandle(handles[0]);
        kind.freePtr(kind.lock(handles[1]));
        EXPECT_EQ(kind.unlock(0x80000001u), 1);   // any nonzero value, never looked at
    }
}

// Counts how often the allocator's lock is entered for each operation. The order of calls matters,
// since each check covers just the calls made after the previous one.
TEST_F(Memory, OneLockEntryPerAllocateFreeAndSize) {
    uint32_t enters = LuTest_AllocatorEnters();
    // Returns the entries since its last use and moves the baseline forward. The unsigned
    // subtraction stays right even if the counter wraps.
    auto entersSince = [&enters] {
        uint32_t now = LuTest_AllocatorEnters();
        uint32_t delta = now - enters;
        enters = now;
        return delta;
    };
    void *p = allocBufferPtr(10);
    EXPECT_EQ(entersSince(), 1u);
    getPtrSize(p);
    EXPECT_EQ(entersSince(), 1u);
    lockBuffer(getHandleFromPtr(p));
    unlockBuffer(getHandleFromPtr(p));
    // The shareable call is given a private buffer on purpose: a conversion does not look at who
    // owns the buffer, so this works on both paths.
    unlockSysBufferPtr(p);
    freeBuffer(0);
    freeSysBufferPtr(nullptr);
    getBufferSize(0);
    getSysPtrSize(nullptr);
    EXPECT_EQ(entersSince(), 0u) << "conversions and null arguments take no lock";
    // Asking for 1 byte of a buffer made for 10 does not grow it, so the work ends after the size
    // lookup and the same pointer comes back.
    p = reallocBufferPtr(p, 1);
    EXPECT_EQ(entersSince(), 1u) << "a reallocation that does not grow only sizes";
    p = reallocBufferPtr(p, 100);
    EXPECT_EQ(entersSince(), 3u) << "size, allocate, free";
    freeBufferPtr(p);
    EXPECT_EQ(entersSince(), 1u);
}

TEST_F(Memory, ReallocateGrowsOnlyAndCopiesTheOldCapacity) {
    void *fresh = reallocBufferPtr(nullptr, 40);   // a null buffer is allocated anew
    ASSERT_NE(fresh, nullptr);
    expectCapacity(40, getPtrSize(fresh));
    freeBufferPtr(fresh);

    auto *p = static_cast<unsigned char *>(allocBufferPtr(100));
    ASSERT_NE(p, nullptr);
    const uint32_t capacity = getPtrSize(p);
    // Fills the full capacity, not just the 100 bytes asked for, because growth copies the old
    // capacity. The values run 1, 8, 15 and so on, and repeat only after 256 bytes, so a copy
    // shifted by a few bytes would be noticed.
    for (uint32_t i = 0; i < capacity; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    // Includes 0, which does not free the buffer, and the exact capacity, which is the largest
    // request that still counts as not growing.
    for (uint32_t smaller : {0u, 1u, 50u, capacity}) {
        SCOPED_TRACE(smaller);
        EXPECT_EQ(reallocBufferPtr(p, smaller), p);
        EXPECT_EQ(getPtrSize(p), capacity);
    }
    auto *q = static_cast<unsigned char *>(reallocBufferPtr(p, 1000));
    ASSERT_NE(q, nullptr);
    // The old buffer is released only after the new one has been allocated and filled, so the two
    // exist together and cannot share an address.
    EXPECT_NE(q, p);
    expectCapacity(1000, getPtrSize(q));
    for (uint32_t i = 0; i < capacity; ++i) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    freeBufferPtr(q);   // the old buffer is gone already: the fixture finds nothing left
}

// A growth that cannot be met must return null and leave the old buffer allocated, with its size
// and contents as they were, so the caller still owns p and has to free it.
TEST_F(Memory, FailedGrowthKeepsTheOldBuffer) {
    auto *p = static_cast<unsigned char *>(allocBufferPtr(32));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xC3, 32);
    const uint32_t capacity = getPtrSize(p);
    const lu_test::Live held = lu_test::live();
    {
        // A request this size needs a new pool on the pooled path.
        lu_test::ScopedFault fault("HeapAlloc,GlobalAlloc", 1);
        EXPECT_EQ(reallocBufferPtr(p, 20000), nullptr);
        // Proves that the null came from the injected failure and not from some earlier refusal.
        EXPECT_EQ(LuFault_Injected(), 1u);
    }
    EXPECT_EQ(lu_test::live(), held);
    EXPECT_EQ(getPtrSize(p), capacity);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(p[i], 0xC3);
    freeBufferPtr(p);
}

// The largest buffer is the library's own limit, the same on every platform and width:
// a request past it never reaches the platform, which in a 64-bit process could meet it.
TEST_F(Memory, RequestsPastTheLargestBufferNeverReachThePlatform) {
    const uint32_t largest = lu_test::pool::layout().largestRequest;
    // Pins the limit to a literal, so a change in the layout shows here instead of silently moving
    // the rows below with it.
    ASSERT_EQ(largest, 0x7FFDFFFFu);
    struct Row { uint32_t request; uint32_t platformCalls; };
    const Row rows[] = {{largest, 1}, {largest + 1, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
    for (const Kind &kind : kKinds) {
        for (const Row &row : rows) {
            SCOPED_TRACE(::testing::Message() << kind.name << " " << std::hex << row.request);
            // Failing the first platform call keeps the row at the limit from really taking almost
            // 2 GB. Each row therefore returns null, and only the call count tells a request
            // refused by the library from one passed on: 0x7FFDFFFF makes one call, 0x7FFE0000
            // none.
            lu_test::ScopedFault fault("HeapAlloc,GlobalAlloc", 1);
            EXPECT_EQ(kind.allocPtr(row.request), nullptr);
            EXPECT_EQ(LuFault_Calls(), row.platformCalls);
        }
    }
}

// Passes each buffer to the other kind's calls. The requests differ by one byte, 77 and 78, so on
// the heap path a size read from the wrong buffer would show.
TEST_F(Memory, KindsMeetOnlyOnTheHeap) {
    void *shareable = allocSysBufferPtr(77);
    void *own = allocBufferPtr(78);
    ASSERT_NE(shareable, nullptr);
    ASSERT_NE(own, nullptr);
    expectCapacity(77, getSysPtrSize(shareable));
    expectCapacity(78, getPtrSize(own));
    if (onHeapPath()) {
        EXPECT_EQ(getBufferSize(getSysHandleFromPtr(shareable)), 77u);
        EXPECT_EQ(getPtrSize(shareable), 77u);
        EXPECT_EQ(getSysBufferSize(getHandleFromPtr(own)), 78u);
        EXPECT_EQ(getSysPtrSize(own), 78u);
        freeBufferPtr(shareable);   // one heap: either free call gives it back
        freeSysBufferPtr(own);
    } else {
        EXPECT_EQ(getPtrSize(shareable), 0u);
        EXPECT_EQ(getSysPtrSize(own), 0u);
        freeBufferPtr(shareable);   // another owner's buffer: ignored
        freeSysBufferPtr(own);
        // Both sizes can still be read, which shows that the two frees above changed nothing. The
        // buffers then go back through their own kind's calls.
        EXPECT_EQ(getSysPtrSize(shareable), rounded(77));
        EXPECT_EQ(getPtrSize(own), rounded(78));
        freeSysBufferPtr(shareable);
        freeBufferPtr(own);
    }
}

// Deletes the allocator's lock and checks that calls needing it fail quietly. The capacity and the
// entry count are read beforehand, because neither can be compared later without a value from when
// the lock still worked.
TEST_F(Memory, LockNotReadyFailsEveryLockedCall) {
    auto *p = static_cast<unsigned char *>(allocBufferPtr(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x11, 24);
    const uint32_t capacity = getPtrSize(p);
    const uint32_t enters = LuTest_AllocatorEnters();

    LuCriticalSection *lock = LuTest_AllocatorLock();
    // From here to the initialisation below only EXPECT checks are used: an ASSERT would leave the
    // test with the lock deleted, and TearDown and later tests rely on it.
    LuDeleteCriticalSection(lock);
    EXPECT_EQ(allocBufferPtr(10), nullptr);
    EXPECT_EQ(allocBufferHandle(10), 0u);
    EXPECT_EQ(allocSysBufferPtr(10), nullptr);
    EXPECT_EQ(allocSysLargeBufferHandle(10), 0u);
    EXPECT_EQ(getPtrSize(p), 0u);
    EXPECT_EQ(getSysBufferSize(getHandleFromPtr(p)), 0u);
    freeBufferPtr(p);                           // does nothing
    // With no lock the size reads as 0. A request for 0 does not exceed that, so the pointer is
    // returned unchanged, while the request for 1000 below counts as growth and fails at the
    // allocation.
    EXPECT_EQ(reallocBufferPtr(p, 0), p);
    EXPECT_EQ(reallocBufferPtr(p, 1000), nullptr);
    EXPECT_EQ(reallocBufferPtr(nullptr, 0), nullptr);
    EXPECT_EQ(lockBuffer(getHandleFromPtr(p)), p);   // conversions need no lock
    EXPECT_EQ(unlockBuffer(getHandleFromPtr(p)), 1);
    // Must come before the remaining size and free calls, which enter this lock again.
    LuInitializeCriticalSection(lock);

    // Refused calls are not counted as entries, so the counter stands where it was before the lock
    // was deleted.
    EXPECT_EQ(LuTest_AllocatorEnters(), enters);
    EXPECT_EQ(getPtrSize(p), capacity) << "the free without a lock must not have freed";
    for (int i = 0; i < 24; ++i) EXPECT_EQ(p[i], 0x11);
    freeBufferPtr(p);
}

TEST_F(Memory, InjectedPlatformFailuresGiveNullAndLeaveNothing) {
    // 20000 bytes: a heap block, or a dedicated pool of global memory.
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.name);
        lu_test::Live start = lu_test::live();
        // Repeats the allocation with a different platform call failing each time, and returns how
        // many runs had a failure injected. The second callback compares the live counts for each
        // run.
        uint32_t injected = lu_test::sweepFaults(
            "HeapAlloc,GlobalAlloc,GlobalLock", [&] {
                void *p = kind.allocPtr(20000);
                if (p) {
                    std::memset(p, 0, 20000);
                    kind.freePtr(p);
                }
                // Null must go together with an injected failure, in both directions: a failed
                // platform call may not yield a buffer, and an undisturbed run may not return
                // null.
                EXPECT_EQ(p == nullptr, LuFault_Injected() != 0);
            },
            [&](uint32_t nth, bool) { EXPECT_EQ(lu_test::live(), start) << "run " << nth; });
        // The heap path has one call to fail, the pooled path two. When the second of those fails,
        // what the first obtained has to be given back, which the count comparison above checks.
        EXPECT_EQ(injected, onHeapPath() ? 1u : 2u);
    }
}

// Null handles and pointers, and requests beyond the address space: 0xFFFFFFFC rounds
// up past 32 bits, and the pools' largest request plus one takes both headers past them.
TEST_F(Memory, BadInput) {
    // Gives the handle calls and the pointer calls one shape, so that the same rows can be built
    // for all six allocators. Each entry pairs an allocator with the size and free calls of its
    // own kind.
    struct Allocator {
        const char *name;
        std::function<void *(uint32_t)> allocate;
        std::function<uint32_t(void *)> size;
        std::function<void(void *)> release;
    };
    auto handle = [](LuHandle h) { return reinterpret_cast<void *>(h); };
    auto fromPointer = [](void *p) { return reinterpret_cast<LuHandle>(p); };
    const Allocator allocators[] = {
        {ENTRY_POINT(allocBufferHandle), [=](uint32_t s) { return handle(allocBufferHandle(s)); },
         [=](void *p) { return getBufferSize(fromPointer(p)); }, [=](void *p) { freeBuffer(fromPointer(p)); }},
        {ENTRY_POINT(allocBufferPtr), [](uint32_t s) { return allocBufferPtr(s); },
         [](void *p) { return getPtrSize(p); }, [](void *p) { freeBufferPtr(p); }},
        {ENTRY_POINT(allocLargeBufferHandle), [=](uint32_t s) { return handle(allocLargeBufferHandle(s)); },
         [=](void *p) { return getBufferSize(fromPointer(p)); }, [=](void *p) { freeBuffer(fromPointer(p)); }},
        {ENTRY_POINT(allocSysBufferHandle), [=](uint32_t s) { return handle(allocSysBufferHandle(s)); },
         [=](void *p) { return getSysBufferSize(fromPointer(p)); }, [=](void *p) { freeSysBuffer(fromPointer(p)); }},
        {ENTRY_POINT(allocSysBufferPtr), [](uint32_t s) { return allocSysBufferPtr(s); },
         [](void *p) { return getSysPtrSize(p); }, [](void *p) { freeSysBufferPtr(p); }},
        {ENTRY_POINT(allocSysLargeBufferHandle), [=](uint32_t s) { return handle(allocSysLargeBufferHandle(s)); },
         [=](void *p) { return getSysBufferSize(fromPointer(p)); }, [=](void *p) { freeSysBuffer(fromPointer(p)); }},
    };
    // Buffers of our own keep a pool of each kind in place, so that the counts stay put.
    void *keepPrivate = allocBufferPtr(16);
    void *keepShareable = allocSysBufferPtr(16);

    // 0x7FFDFFFF + 1 = 0x7FFE0000, the smallest request that is refused for its size.
    const uint32_t pastThePools = lu_test::pool::layout().largestRequest + 1;
    std::vector<bad::Row> rows;
    for (const Allocator &a : allocators) {
        // A request of 0 bytes is a buffer of its own that measures 0.
        auto measured = std::make_shared<uint32_t>(0xFFFFFFFFu);
        // The result is shared because both lambdas are only stored here and run later, after this
        // loop has moved on. It starts at 0xFFFFFFFF, so a buffer that was not measured cannot
        // pass for one that measured 0. The pointer returned has already been freed and is only
        // compared with null.
        rows.push_back({a.name, "size 0", [a, measured] {
                            void *p = a.allocate(0);
                            if (p) {
                                *measured = a.size(p);
                                a.release(p);
                            }
                            return p;
                        }, bad::isNot(nullptr), [measured] { EXPECT_EQ(*measured, 0u); }});
        for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFCu, 0x7FFFFFFFu, 0x80000000u, pastThePools})
            rows.push_back({a.name, "size " + bad::hex(size), [a, size] {
                                void *p = a.allocate(size);
                                // Not expected to run, but if a request did succeed, freeing it
                                // keeps that one mistake from upsetting the counts as well.
                                if (p) a.release(p);
                                return p;
                            }, bad::is(nullptr)});
    }

    const char *realloc = ENTRY_POINT(reallocBufferPtr);
    // Null measures 0 and a request for 0 does not grow, so null comes back and no buffer is made.
    // This differs from the allocators above, where size 0 gives a real buffer.
    rows.push_back({realloc, "null pointer, size 0", [] { return reallocBufferPtr(nullptr, 0); }, bad::is(nullptr)});
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu})
        rows.push_back({realloc, "null pointer, size " + bad::hex(size), [=] { return reallocBufferPtr(nullptr, size); },
                        bad::is(nullptr)});
    // The text has 15 characters, and its terminating zero makes 16, so it fills the buffer
    // exactly.
    std::memcpy(keepPrivate, "sixteen bytes..", 16);
    const auto kept = [=] {
        EXPECT_EQ(std::memcmp(keepPrivate, "sixteen bytes..", 16), 0);
        EXPECT_EQ(getPtrSize(keepPrivate), 16u);
    };
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu})
        rows.push_back({realloc, "buffer of 16, size " + bad::hex(size), [=] { return reallocBufferPtr(keepPrivate, size); },
                        bad::is(nullptr), kept});
    // Unlike realloc in the C library, where size 0 may free the block, this must hand back the
    // same buffer with its contents.
    rows.push_back({realloc, "buffer of 16, size 0", [=] { return reallocBufferPtr(keepPrivate, 0); },
                    bad::is(keepPrivate), kept});

    const auto nothing = bad::anything();
    rows.push_back({ENTRY_POINT(freeBuffer), "handle 0", [] { freeBuffer(0); }, nothing});
    rows.push_back({ENTRY_POINT(freeBufferPtr), "null", [] { freeBufferPtr(nullptr); }, nothing});
    rows.push_back({ENTRY_POINT(freeSysBuffer), "handle 0", [] { freeSysBuffer(0); }, nothing});
    rows.push_back({ENTRY_POINT(freeSysBufferPtr), "null", [] { freeSysBufferPtr(nullptr); }, nothing});
    rows.push_back({ENTRY_POINT(getBufferSize), "handle 0", [] { return getBufferSize(0); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(getPtrSize), "null", [] { return getPtrSize(nullptr); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(getSysBufferSize), "handle 0", [] { return getSysBufferSize(0); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(getSysPtrSize), "null", [] { return getSysPtrSize(nullptr); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(getHandleFromPtr), "null", [] { return getHandleFromPtr(nullptr); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(getSysHandleFromPtr), "null", [] { return getSysHandleFromPtr(nullptr); }, bad::is(0u)});
    rows.push_back({ENTRY_POINT(lockBuffer), "handle 0", [] { return lockBuffer(0); }, bad::is(nullptr)});
    rows.push_back({ENTRY_POINT(lockSysBuffer), "handle 0", [] { return lockSysBuffer(0); }, bad::is(nullptr)});
    // Zero is the one handle for which unlocking reports 0; the earlier test gets 1 for a nonzero
    // value that was never allocated.
    rows.push_back({ENTRY_POINT(unlockBuffer), "handle 0", [] { return unlockBuffer(0); }, bad::is(0)});
    rows.push_back({ENTRY_POINT(unlockSysBuffer), "handle 0", [] { return unlockSysBuffer(0); }, bad::is(0)});
    rows.push_back({ENTRY_POINT(unlockBufferPtr), "null", [] { return unlockBufferPtr(nullptr); }, bad::is(nullptr)});
    rows.push_back({ENTRY_POINT(unlockSysBufferPtr), "null", [] { return unlockSysBufferPtr(nullptr); }, bad::is(nullptr)});
    // The rows are only recorded above and run here, so keepPrivate has to stay allocated until
    // this returns.
    bad::run(rows);

    freeBufferPtr(keepPrivate);
    freeSysBufferPtr(keepShareable);
}

// A plain TEST rather than one on the Memory fixture, whose SetUp already allocates. The helper
// process reports success as exit code 0.
TEST(MemoryFreshProcess, HeapCreatedOnFirstNeedAndRetriedAfterAFailure) {
    // A process of its own, so that its first memory call is the one that fails.
    EXPECT_EQ(lu_test::runHelper("memory_fresh", "heap"), 0);
}

// Threads allocate, fill, check and free buffers of both kinds at once; a buffer
// handed out twice, or overlapping another, shows as a broken pattern.
struct ThreadRun {
    // Makes a thread's sequence of requests repeatable, though not how the threads interleave.
    uint32_t seed;
    // A plain int is enough: only the thread given this record writes it, and the test reads it
    // after waiting for the threads.
    int failures;
};

// Thread body: 600 steps that either allocate and mark a buffer or check and free one picked at
// random, then a drain that releases the rest, so the fixture can expect nothing to be left over.
DWORD WINAPI churn(void *argument) {
    auto *run = static_cast<ThreadRun *>(argument);
    struct Held { unsigned char *p; uint32_t size; unsigned char mark; bool shareable; };
    std::vector<Held> held;
    uint32_t state = run->seed;
    // The low 8 bits are dropped because they repeat quickly in a generator of this kind. The
    // lowest one simply alternates, so next() % 2 would otherwise switch kinds in strict turn.
    auto next = [&state] { state = state * 1664525u + 1013904223u; return state >> 8; };
    auto release = [&](std::size_t i) {
        Held h = held[i];
        // Checks each requested byte but stops at the first wrong one, so a damaged buffer counts
        // as one failure however much of it was overwritten.
        for (uint32_t b = 0; b < h.size; ++b)
            if (h.p[b] != h.mark) { ++run->failures; break; }
        // The kind is remembered with the buffer because on the pooled path the other kind's free
        // call would ignore it.
        if (h.shareable) freeSysBufferPtr(h.p); else freeBufferPtr(h.p);
        // Fills the gap with the last entry, so removal shifts nothing; the order of the list does
        // not matter.
        held[i] = held.back();
        held.pop_back();
    };
    for (int step = 0; step < 600; ++step) {
        // Allocates about two times in three while fewer than 24 buffers are held, and without a
        // draw when none are. At 24 it must release, so eight threads hold at most 192 at once.
        if (held.size() < 24 && (held.empty() || next() % 3 != 0)) {
            bool shareable = next() % 2;
            // One request in five can reach 19999 bytes and the others stay below 300, which mixes
            // small buffers with ones of the size that needs a new pool.
            uint32_t size = next() % 5 == 0 ? next() % 20000 : next() % 300;
            auto *p = static_cast<unsigned char *>(shareable ? allocSysBufferPtr(size)
                                                             : allocBufferPtr(size));
            // Runs before the null check below; that is fine because the size of null is 0.
            uint32_t capacity = shareable ? getSysPtrSize(p) : getPtrSize(p);
            if (!p || capacity < size) { ++run->failures; continue; }
            unsigned char mark = static_cast<unsigned char>(next());
            std::memset(p, mark, size);
            held.push_back({p, size, mark, shareable});
        } else {
            release(next() % held.size());
        }
    }
    while (!held.empty()) release(held.size() - 1);
    return 0;
}

// The records live on this stack frame and the threads write to them, so the wait has to come
// before the results are read.
TEST_F(Memory, ManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    ThreadRun runs[kThreads];
    HANDLE threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        // The seeds are 1, 7920, 15839 and so on, so each thread follows its own sequence.
        runs[i] = {static_cast<uint32_t>(i * 7919 + 1), 0};
        threads[i] = CreateThread(nullptr, 0, churn, &runs[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    // TRUE waits for all the threads, for up to 120000 ms, or two minutes, so a deadlock in the
    // allocator shows as a failed check and not as an endless wait.
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, 120000), WAIT_OBJECT_0);
    for (int i = 0; i < kThreads; ++i) {
        CloseHandle(threads[i]);
        EXPECT_EQ(runs[i].failures, 0) << "thread " << i;
    }
}

} // namespace
