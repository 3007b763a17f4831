// Allocator stress shared by test_stress (in its own process) and helpers/stress_alloc
// (a fresh process put on the pooled path): threads mixing private and shareable
// buffers of every size up to 64 KiB, allocating, growing and freeing at random. Each
// buffer is filled with a pattern of its thread and sequence number and checked before
// it is grown or freed, so that a block handed out twice, or overwritten by the
// allocator, shows.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lusys.h"
#include "stress_random.h"

namespace stress {

struct AllocatorFigures {
    std::uint64_t operations = 0;
    std::uint32_t problems = 0;
    std::string firstProblem;
};

namespace detail {

inline std::uint32_t word(std::uint32_t tag, std::uint32_t i) { return tag ^ (i * 0x9E3779B9u); }

inline void fill(unsigned char *p, std::uint32_t size, std::uint32_t tag) {
    for (std::uint32_t i = 0; i < size; ++i)
        p[i] = static_cast<unsigned char>(word(tag, i >> 2) >> ((i & 3) * 8));
}

inline bool intact(const unsigned char *p, std::uint32_t size, std::uint32_t tag) {
    for (std::uint32_t i = 0; i < size; ++i)
        if (p[i] != static_cast<unsigned char>(word(tag, i >> 2) >> ((i & 3) * 8))) return false;
    return true;
}

// Mostly small requests, some of a pool's general size, a few of a pool of their own.
inline std::uint32_t requestSize(std::uint32_t &state) {
    const std::uint32_t r = next(state) % 100;
    if (r < 55) return next(state) % 257;
    if (r < 82) return next(state) % 4097;
    if (r < 96) return next(state) % 16385;
    return 16385 + next(state) % (65536 - 16385 + 1);
}

struct Held {
    unsigned char *p;
    std::uint32_t size;
    std::uint32_t tag;
    bool shareable;
};

} // namespace detail

// Runs `threads` threads of at most `operations` steps each, stopping early after
// `milliseconds`; every buffer is given back at the end.
inline AllocatorFigures stressAllocator(unsigned threads, unsigned operations,
                                        unsigned milliseconds) {
    using namespace detail;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint32_t> problems{0};
    std::atomic<bool> go{false};
    std::string firstProblem;
    std::atomic_flag firstTaken = ATOMIC_FLAG_INIT;
    const DWORD start = GetTickCount();

    auto report = [&](const std::string &what) {
        if (problems.fetch_add(1) == 0 && !firstTaken.test_and_set()) firstProblem = what;
    };

    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            std::uint32_t state = 0x12345678u ^ (t * 0x01000193u) ^ GetCurrentThreadId();
            if (!state) state = 1;
            std::vector<Held> held;
            std::uint32_t sequence = 0;
            unsigned step = 0;
            auto release = [&](std::size_t i) {
                Held h = held[i];
                if (!intact(h.p, h.size, h.tag)) report("a buffer changed under its owner");
                if (h.shareable) {
                    if (next(state) & 1)
                        freeSysBufferPtr(h.p);
                    else
                        freeSysBuffer(getSysHandleFromPtr(h.p));
                } else {
                    if (next(state) & 1)
                        freeBufferPtr(h.p);
                    else
                        freeBuffer(getHandleFromPtr(h.p));
                }
                held[i] = held.back();
                held.pop_back();
            };
            for (; step < operations; ++step) {
                if ((step & 31) == 0 && GetTickCount() - start > milliseconds) break;
                const std::uint32_t r = next(state) % 100;
                if (held.empty() || (r < 50 && held.size() < 24)) {
                    const bool shareable = next(state) & 1;
                    const std::uint32_t size = requestSize(state);
                    void *p = nullptr;
                    switch (next(state) % 3) {
                    case 0:
                        p = shareable ? allocSysBufferPtr(size) : allocBufferPtr(size);
                        break;
                    case 1:
                        p = reinterpret_cast<void *>(shareable ? allocSysBufferHandle(size)
                                                               : allocBufferHandle(size));
                        break;
                    default:
                        p = reinterpret_cast<void *>(shareable ? allocSysLargeBufferHandle(size)
                                                               : allocLargeBufferHandle(size));
                    }
                    if (!p) {
                        report("an allocation of " + std::to_string(size) + " bytes failed");
                        continue;
                    }
                    const std::uint32_t capacity = shareable ? getSysPtrSize(p) : getPtrSize(p);
                    if (capacity < size) report("a buffer smaller than asked");
                    const std::uint32_t tag = (t << 24) | (++sequence & 0xFFFFFF);
                    fill(static_cast<unsigned char *>(p), size, tag);
                    held.push_back({static_cast<unsigned char *>(p), size, tag, shareable});
                } else if (r < 62) {
                    // Grow a private buffer: the old bytes move along.
                    Held &h = held[next(state) % held.size()];
                    if (h.shareable) continue;
                    if (!intact(h.p, h.size, h.tag)) report("a buffer changed under its owner");
                    const std::uint32_t grown = h.size + next(state) % 3000;
                    void *q = reallocBufferPtr(h.p, grown);
                    if (!q) {
                        report("a reallocation failed");
                        continue;
                    }
                    h.p = static_cast<unsigned char *>(q);
                    if (!intact(h.p, h.size, h.tag)) report("a reallocation lost bytes");
                    h.size = grown;
                    h.tag = (t << 24) | (++sequence & 0xFFFFFF);
                    fill(h.p, h.size, h.tag);
                } else {
                    release(next(state) % held.size());
                }
            }
            while (!held.empty()) release(held.size() - 1);
            done.fetch_add(step);
        });
    }
    go = true;
    for (std::thread &worker : workers) worker.join();
    AllocatorFigures figures;
    figures.operations = done.load();
    figures.problems = problems.load();
    figures.firstProblem = firstProblem;
    return figures;
}

} // namespace stress
