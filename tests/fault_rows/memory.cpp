// Fault rows of the memory family: every allocate, free and size call of both owners,
// a growth, and the rectangle that the caller's buffer holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fault_sweep.h"

namespace {

// Queues a row for each allocator call of two parallel families, then one for a growth and one for
// a rectangle, and lets sweepAll run them. A row's call leaves its buffer in block_, where the
// check measures it and the tear-down frees it; rows that need a buffer beforehand get it from
// their set-up. The lambdas run long after the loop that made them, so they reach the functions
// through a pointer into the constant table. A buffer must go back through the family that
// allocated it.
struct MemoryKind {
    const char *prefix; // "" or "Sys"
    LuHandle(LU_API *allocHandle)(uint32_t);
    void *(LU_API *allocPtr)(uint32_t);
    LuHandle(LU_API *allocLarge)(uint32_t);
    void(LU_API *freeHandle)(LuHandle);
    void(LU_API *freePtr)(void *);
    uint32_t(LU_API *sizeOfHandle)(LuHandle);
    uint32_t(LU_API *sizeOfPtr)(const void *);
};
// Filled by position. allocHandle and allocLarge have the same type, so swapping them would
// compile and only blur which call a row tests.
const MemoryKind kMemoryKinds[] = {
    {"", allocBufferHandle, allocBufferPtr, allocLargeBufferHandle, freeBuffer, freeBufferPtr,
     getBufferSize, getPtrSize},
    {"Sys", allocSysBufferHandle, allocSysBufferPtr, allocSysLargeBufferHandle, freeSysBuffer,
     freeSysBufferPtr, getSysBufferSize, getSysPtrSize},
};

class MemorySweep : public FaultSweep {
protected:
    // Null means there is nothing to free. Handles are kept here too, cast to a pointer, so that
    // handle and pointer rows share one check and one tear-down.
    void *block_ = nullptr;
    void *grown_ = nullptr;
};

TEST_F(MemorySweep, EveryAllocateFreeAndSizeCall) {
    const Outcome pointer{{kNonZero}, {0}};
    // The frees return void, so their rows report a fixed 0 and list no failure result.
    const Outcome nothing{{0}, {}};
    for (const MemoryKind &kind : kMemoryKinds) {
        const std::string p = kind.prefix;
        const MemoryKind *k = &kind;
        // A refused allocation leaves block_ null and is skipped; clearing it afterwards keeps a
        // later row from freeing the same block twice.
        auto freeBlock = [this, k] {
            if (block_) k->freePtr(block_);
            block_ = nullptr;
        };
        // Only a buffer that is too small is an error, since the size may be rounded up. A null
        // block passes here; the row's outcome judges the refusal.
        auto sized = [this, k](uint32_t wanted) {
            return [this, k, wanted](Result, bool) -> std::string {
                if (block_ && k->sizeOfPtr(block_) < wanted) return "buffer smaller than asked";
                return "";
            };
        };
        Row *r = &add("memory", "alloc" + p + "BufferHandle", "", pointer, [this, k] {
            block_ = reinterpret_cast<void *>(k->allocHandle(100));
            return asResult(block_);
        });
        r->check = sized(100);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "BufferPtr", "", pointer, [this, k] {
            block_ = k->allocPtr(100);
            return asResult(block_);
        });
        r->check = sized(100);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "BufferPtr", "100000 bytes, a pool of its own", pointer,
                 [this, k] {
                     block_ = k->allocPtr(100000);
                     return asResult(block_);
                 });
        r->check = sized(100000);
        r->tearDown = freeBlock;
        r = &add("memory", "alloc" + p + "LargeBufferHandle", "", pointer, [this, k] {
            block_ = reinterpret_cast<void *>(k->allocLarge(70000));
            return asResult(block_);
        });
        // 70000 does not fit in 16 bits: a size cut to 16 bits would be 4464 and fail this check.
        r->check = sized(70000);
        r->tearDown = freeBlock;

        auto allocate = [this, k] { block_ = k->allocPtr(200); };
        // The call itself gives the block back and clears block_, so the two free rows need no
        // tear-down.
        r = &add("memory", "free" + p + "Buffer", "", nothing, [this, k] {
            k->freeHandle(reinterpret_cast<LuHandle>(block_));
            block_ = nullptr;
            return Result{0};
        });
        r->setUp = allocate;
        r = &add("memory", "free" + p + "BufferPtr", "", nothing, [this, k] {
            k->freePtr(block_);
            block_ = nullptr;
            return Result{0};
        });
        r->setUp = allocate;
        r = &add("memory", "get" + p + "BufferSize", "", {{kNonZero}, {}},
                 [this, k] { return Result{k->sizeOfHandle(reinterpret_cast<LuHandle>(block_))}; });
        r->setUp = allocate;
        r->tearDown = freeBlock;
        r = &add("memory", "get" + p + "PtrSize", "", {{kNonZero}, {}},
                 [this, k] { return Result{k->sizeOfPtr(block_)}; });
        r->setUp = allocate;
        r->tearDown = freeBlock;
    }

    // A grown buffer keeps its bytes; a refused growth keeps the old buffer whole.
    const std::string old = lu_test::bytePattern(64, 1);
    Row &grow = add("memory", "reallocBufferPtr", "64 to 5000 bytes", pointer, [this] {
        grown_ = reallocBufferPtr(block_, 5000);
        return asResult(grown_);
    });
    grow.setUp = [this, old] {
        block_ = allocBufferPtr(64);
        std::memcpy(block_, old.data(), old.size());
    };
    // Whichever buffer is live must still start with the 64 pattern bytes: the grown one after
    // success, the old one after a refusal.
    grow.check = [this, old](Result, bool) -> std::string {
        const void *kept = grown_ ? grown_ : block_;
        if (std::memcmp(kept, old.data(), old.size()) != 0) return "the old bytes are lost";
        if (grown_ && getPtrSize(grown_) < 5000) return "grown buffer too small";
        return "";
    };
    // Only one of the two is freed, because a successful growth has already consumed block_.
    grow.tearDown = [this] {
        freeBufferPtr(grown_ ? grown_ : block_);
        block_ = grown_ = nullptr;
    };

    // The rectangle's buffer is the caller's: the call checks and gives it back.
    add("rectangles", "LuRect_Alloc", "", {{1}, {0}}, [] {
        const LuHandle made = LuRect_Alloc(-1, 2, 30000, 4);
        if (!made) return Result{0};
        const LuRect *r = static_cast<const LuRect *>(lockBuffer(made));
        // The fields are compared before freeBuffer, while r still points into a live buffer.
        // Wrong fields give 2, which is in neither result list, so they cannot pass for a refusal.
        const bool right = r->left == -1 && r->top == 2 && r->right == 30000 && r->bottom == 4;
        freeBuffer(made);
        return right ? Result{1} : Result{2};
    });
    sweepAll();
}

} // namespace
