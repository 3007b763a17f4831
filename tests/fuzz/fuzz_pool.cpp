// The pooled allocator (the Win32s personality) driven through the public memory calls
// by random sequences of allocations of every size class, frees, size queries, handle
// conversions, reallocations, frees with the wrong kind or an inner address, requests
// past the 32-bit range, and global memory now and then refused. After every step the
// allocator's own invariant walk must hold; no block may overlap a live one; every block
// keeps the fill pattern written into its whole capacity; a refused request leaves the
// pools as they were; and once everything is freed no pool is left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "fuzz_support.h"

namespace {

struct Block {
    uint32_t shareable;
    uint32_t requested;
    uint32_t capacity;
    uint8_t seed;
};

// Live blocks by address.
std::map<uintptr_t, Block> live;
size_t liveBytes = 0;
uint8_t nextSeed = 1;

constexpr size_t kMostBlocks = 96;
constexpr size_t kMostBytes = 1u << 20;
constexpr uint32_t kLargestSize = 16385 + 60000;

// Fill patterns: each block holds a window of one random-looking sequence, starting at
// a place chosen by its seed, so that bytes moved, shifted or mixed up all show.
constexpr size_t kPatternBytes = 256 * 251 + kLargestSize + 64;
uint8_t pattern[kPatternBytes];

const uint8_t *patternOf(uint8_t seed) { return pattern + seed * 251u; }

void fill(uintptr_t address, const Block &b) {
    std::memcpy(reinterpret_cast<void *>(address), patternOf(b.seed), b.capacity);
}

void verify(uintptr_t address, const Block &b, const char *when) {
    const auto *p = reinterpret_cast<const uint8_t *>(address);
    if (std::memcmp(p, patternOf(b.seed), b.capacity) == 0) return;
    uint32_t i = 0;
    while (p[i] == patternOf(b.seed)[i]) ++i;
    fuzz::fail("%s: byte %u of the %s block at %p (size %u) was overwritten", when, i,
               b.shareable ? "shareable" : "private", static_cast<const void *>(p), b.capacity);
}

void verifyAll(const char *when) {
    for (const auto &[address, block] : live) verify(address, block, when);
}

uint32_t pools() {
    uint32_t count = 0, capacity = 0, entries = 0;
    FUZZ_CHECK(LuTest_PoolCheck(&count, &capacity, &entries) == 1,
               "the pool invariant walk failed (%u pools, table %u/%u)", count, entries, capacity);
    return count;
}

uint32_t sizeOf(uint32_t shareable, uintptr_t address, bool byHandle) {
    if (shareable)
        return byHandle ? getSysBufferSize(address) : getSysPtrSize(reinterpret_cast<void *>(address));
    return byHandle ? getBufferSize(address) : getPtrSize(reinterpret_cast<void *>(address));
}

void release(uint32_t shareable, uintptr_t address, bool byHandle) {
    if (shareable) {
        if (byHandle) freeSysBuffer(address);
        else freeSysBufferPtr(reinterpret_cast<void *>(address));
    } else {
        if (byHandle) freeBuffer(address);
        else freeBufferPtr(reinterpret_cast<void *>(address));
    }
}

// Sizes of every class: small, medium, around the general pool's payload, dedicated.
uint32_t pickSize(fuzz::Input &in) {
    switch (in.u8() % 6) {
    case 0: return in.u8() % 64;
    case 1: return in.u16() % 1024;
    case 2: return 16384 - 48 + in.u8() % 97;
    case 3: return in.u16() % 16385;
    case 4: return 16385 + in.u32() % (kLargestSize - 16385);
    default: return in.u8() % 4 * 16 + in.u8() % 2;
    }
}

// A new block: non-null, aligned for any type, its capacity at least the request and
// not wildly more, overlapping no live block, held by a pool of its own kind.
void adopt(uint32_t shareable, void *p, uint32_t requested, const char *how) {
    FUZZ_CHECK(p != nullptr, "%s(%u) failed", how, requested);
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    FUZZ_CHECK(address % alignof(std::max_align_t) == 0, "%s(%u) gave the unaligned %p", how,
               requested, p);
    const uint32_t capacity = sizeOf(shareable, address, false);
    FUZZ_CHECK(capacity >= requested && capacity - requested < 64,
               "%s(%u) gave a block of capacity %u", how, requested, capacity);
    FUZZ_CHECK(sizeOf(!shareable, address, false) == 0,
               "%s(%u): the other kind also sizes %p", how, requested, p);
    uint32_t blocks = 0, freeBlocks = 0, poolSize = 0;
    FUZZ_CHECK(LuTest_PoolOf(shareable, p, &blocks, &freeBlocks, &poolSize) == 1,
               "%s(%u): no pool holds %p", how, requested, p);
    FUZZ_CHECK(live.find(address) == live.end(), "%s(%u) handed out the live block %p again", how,
               requested, p);
    auto after = live.lower_bound(address);
    if (after != live.end())
        FUZZ_CHECK(address + capacity <= after->first, "%s(%u): %p+%u overlaps the live block %p",
                   how, requested, p, capacity, reinterpret_cast<void *>(after->first));
    if (after != live.begin()) {
        auto before = std::prev(after);
        FUZZ_CHECK(before->first + before->second.capacity <= address,
                   "%s(%u): %p lies in the live block %p+%u", how, requested, p,
                   reinterpret_cast<void *>(before->first), before->second.capacity);
    }
    Block b{shareable, requested, capacity, nextSeed++};
    if (nextSeed == 0) nextSeed = 1;
    fill(address, b);
    live.emplace(address, b);
    liveBytes += capacity;
}

void forget(std::map<uintptr_t, Block>::iterator it) {
    liveBytes -= it->second.capacity;
    live.erase(it);
}

std::map<uintptr_t, Block>::iterator pick(fuzz::Input &in) {
    auto it = live.begin();
    std::advance(it, in.below(static_cast<uint32_t>(live.size())));
    return it;
}

uint32_t pools();

void allocateStep(fuzz::Input &in, uint32_t shareable) {
    const uint32_t size = pickSize(in);
    if (live.size() >= kMostBlocks || liveBytes + size > kMostBytes) return;
    // Now and then global memory is refused once: the request may fail, and then the
    // table and every pool stay as they were.
    const bool refused = in.u8() % 8 == 0;
    const uint32_t poolsBefore = refused ? pools() : 0;
    const lu_test::FailingCall refusal =
        refused ? lu_test::FailingCall{in.flag() ? "GlobalAlloc" : "GlobalLock", 1 + in.u8() % 2u}
                : lu_test::FailingCall{};
    const uint8_t form = in.u8() % 3;
    void *p = nullptr;
    const char *how;
    if (shareable)
        how = form == 0 ? "allocSysBufferPtr" : form == 1 ? "allocSysBufferHandle" : "allocSysLargeBufferHandle";
    else
        how = form == 0 ? "allocBufferPtr" : form == 1 ? "allocBufferHandle" : "allocLargeBufferHandle";
    const bool injected = refusal.run([&] {
        if (shareable)
            p = form == 0   ? allocSysBufferPtr(size)
                : form == 1 ? reinterpret_cast<void *>(allocSysBufferHandle(size))
                            : reinterpret_cast<void *>(allocSysLargeBufferHandle(size));
        else
            p = form == 0   ? allocBufferPtr(size)
                : form == 1 ? reinterpret_cast<void *>(allocBufferHandle(size))
                            : reinterpret_cast<void *>(allocLargeBufferHandle(size));
    });
    if (refusal.armed() && !p) {
        FUZZ_CHECK(injected, "%s(%u) failed with no refusal", how, size);
        FUZZ_CHECK(pools() == poolsBefore, "a refused %s(%u) changed the pools", how, size);
        return;
    }
    adopt(shareable, p, size, how);
}

void freeStep(fuzz::Input &in) {
    if (live.empty()) return;
    auto it = pick(in);
    verify(it->first, it->second, "before its free");
    release(it->second.shareable, it->first, in.flag());
    forget(it);
}

void sizeStep(fuzz::Input &in) {
    if (live.empty()) return;
    auto it = pick(in);
    const uint32_t got = sizeOf(it->second.shareable, it->first, in.flag());
    FUZZ_CHECK(got == it->second.capacity, "the block at %p changed its size from %u to %u",
               reinterpret_cast<void *>(it->first), it->second.capacity, got);
}

void handleStep(fuzz::Input &in) {
    FUZZ_CHECK(unlockBuffer(0) == 0 && unlockSysBuffer(0) == 0, "unlocking handle 0 succeeded");
    if (live.empty()) return;
    auto it = pick(in);
    void *p = reinterpret_cast<void *>(it->first);
    const LuHandle h = it->first;
    if (it->second.shareable) {
        FUZZ_CHECK(lockSysBuffer(h) == p && getSysHandleFromPtr(p) == h && unlockSysBuffer(h) == 1 &&
                       unlockSysBufferPtr(p) == p,
                   "a shareable handle conversion changed %p", p);
    } else {
        FUZZ_CHECK(lockBuffer(h) == p && getHandleFromPtr(p) == h && unlockBuffer(h) == 1 &&
                       unlockBufferPtr(p) == p,
                   "a private handle conversion changed %p", p);
    }
    verify(it->first, it->second, "after its handle conversions");
}

void reallocStep(fuzz::Input &in) {
    const uint32_t size = pickSize(in);
    if (live.empty() || in.u8() % 8 == 0) {
        // A null pointer: an allocation of the new size, or null for 0.
        if (live.size() >= kMostBlocks || liveBytes + size > kMostBytes) return;
        void *p = reallocBufferPtr(nullptr, size);
        if (size == 0) {
            FUZZ_CHECK(p == nullptr, "reallocBufferPtr(null, 0) gave %p", p);
            return;
        }
        adopt(0, p, size, "reallocBufferPtr(null)");
        return;
    }
    auto it = pick(in);
    if (it->second.shareable) return;   // there is no shareable reallocate
    const uintptr_t old = it->first;
    const Block was = it->second;
    verify(old, was, "before its reallocation");
    if (size <= was.capacity) {
        void *same = reallocBufferPtr(reinterpret_cast<void *>(old), size);
        FUZZ_CHECK(same == reinterpret_cast<void *>(old),
                   "reallocBufferPtr(%p, %u) within capacity %u moved it to %p",
                   reinterpret_cast<void *>(old), size, was.capacity, same);
        verify(old, was, "after a reallocation within its capacity");
        return;
    }
    if (liveBytes + size > kMostBytes) return;
    void *grown = reallocBufferPtr(reinterpret_cast<void *>(old), size);
    FUZZ_CHECK(grown != nullptr, "reallocBufferPtr(%p, %u) failed", reinterpret_cast<void *>(old), size);
    forget(it);
    // The old capacity's bytes moved with it.
    const auto *q = static_cast<const uint8_t *>(grown);
    FUZZ_CHECK(std::memcmp(q, patternOf(was.seed), was.capacity) == 0,
               "reallocBufferPtr lost bytes of the %u it held", was.capacity);
    adopt(0, grown, size, "reallocBufferPtr");
}

// Frees that must be ignored: the other kind's call, and an address inside a block.
void strayFreeStep(fuzz::Input &in) {
    if (live.empty()) return;
    auto it = pick(in);
    const Block &b = it->second;
    if (in.flag() || b.capacity < 2) {
        release(!b.shareable, it->first, in.flag());
    } else {
        const uintptr_t inner = it->first + 1 + in.below(b.capacity - 1);
        FUZZ_CHECK(sizeOf(b.shareable, inner, false) == 0, "an inner address of %p has a size",
                   reinterpret_cast<void *>(it->first));
        release(b.shareable, inner, in.flag());
    }
    FUZZ_CHECK(sizeOf(b.shareable, it->first, false) == b.capacity,
               "a stray free changed the block at %p", reinterpret_cast<void *>(it->first));
    verify(it->first, b, "after a stray free");
}

// Requests whose headers or rounding pass 32 bits are refused.
void hugeStep(fuzz::Input &in) {
    const uint32_t size = 0xFFFFFFE4u + in.below(28);
    const bool shareable = in.flag();
    void *p = shareable ? allocSysBufferPtr(size) : allocBufferPtr(size);
    FUZZ_CHECK(p == nullptr, "a request of %u bytes gave %p", size, p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    uint32_t state = 0x9E3779B9u;
    for (uint8_t &byte : pattern) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    setenv("LUSYS_PERSONALITY", "win31", 1);
    fuzz::privateSettings();
    FUZZ_CHECK(fuzz::textOnlyRegistry(), "LUSYS_PERSONALITY=win31 did not present Win32s");
    FUZZ_CHECK(LuTest_ForcePooledPath() == 1, "the memory family is not on the pooled path");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        switch (in.u8() % 12) {
        case 0: case 1: allocateStep(in, 0); break;
        case 2: case 3: allocateStep(in, 1); break;
        case 4: case 5: freeStep(in); break;
        case 6: sizeStep(in); break;
        case 7: handleStep(in); break;
        case 8: reallocStep(in); break;
        case 9: strayFreeStep(in); break;
        case 10: hugeStep(in); break;
        default: verifyAll("on a full check"); break;
        }
        pools();
    }
    verifyAll("at the end of the run");
    while (!live.empty()) {
        release(live.begin()->second.shareable, live.begin()->first, false);
        forget(live.begin());
        pools();
    }
    const uint32_t left = pools();
    FUZZ_CHECK(left == 0, "%u pools are left with every block freed", left);
    return 0;
}
