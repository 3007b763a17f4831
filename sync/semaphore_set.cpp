// Semaphore sets: numbered groups of named counting semaphores that processes share
// by name, taken several at a time by one atomic wait.
//
// A set of count c has members 0 to c. Member 0 is the ready gate: it starts at 0 and
// gains one unit at the end of every completed initialisation, in any process, so a
// client can wait for another process to finish setting the set up. Where the platform
// has no semaphores (Win32s) every call does nothing and reports success.
#include "lusys.h"

#include <algorithm>
#include <cstddef>

#include "../os/os.h"
#include "../support/platform_features.h"
#include "../support/results.h"
#include "../memory/buffer_handles.h"

using lusys::kNoHandle;

namespace {

constexpr std::size_t kMaxNameBytes = 256;  // a member's name with its terminator
constexpr LONG kMaxMemberCount = 0x7fffffff;
constexpr uint32_t kMaxWaitMembers = MAXIMUM_WAIT_OBJECTS;
// Largest c whose c + 1 handle words still have a byte length that fits 32 bits.
constexpr uint32_t kMaxSetCount = UINT32_MAX / sizeof(HANDLE) - 1;

// The handle array's words hold platform handles: 32 bits on Windows, as wide as a
// pointer where handles are.
static_assert(sizeof(HANDLE) == sizeof(LuHandle), "handle array of handle-sized words");

// Set record, the buffer behind the caller's set handle.
struct SetRecord {
    uint32_t members;     // c + 1
    LuHandle handleArray; // c + 1 platform handles, null for none
};
static_assert(sizeof(SetRecord) == 2 * sizeof(LuHandle), "two handle-sized words");

// A set's record and handle array, for the length of one call: their addresses, as a lock
// of the buffers would give them, without the trip through the memory family's exports.
class OpenSet {
public:
    explicit OpenSet(LuHandle set) {
        record_ = static_cast<SetRecord *>(lusys::buffers::addressOf(set));
        if (!record_) return;
        handles_ = static_cast<HANDLE *>(lusys::buffers::addressOf(record_->handleArray));
    }
    // Buffers never move, so there is no unlock to make when the call is done with them.
    OpenSet(const OpenSet &) = delete;
    OpenSet &operator=(const OpenSet &) = delete;

    bool valid() const { return handles_ != nullptr; }
    uint32_t members() const { return record_->members; }
    LuHandle handleArray() const { return record_->handleArray; }
    HANDLE member(uint32_t index) const { return handles_[index]; }

private:
    SetRecord *record_ = nullptr;
    HANDLE *handles_ = nullptr;
};

// What an initialisation has taken so far; given back unless the set is kept.
class PendingSet {
public:
    PendingSet() = default;
    ~PendingSet() {
        if (kept) return;
        if (handles) {
            for (uint32_t i = 0; i < members; ++i)
                if (handles[i]) os::CloseHandle(handles[i]);
            unlockBuffer(handleArray);
        }
        freeBuffer(handleArray);
        freeBufferPtr(counts);
        freeBuffer(record);
    }
    PendingSet(const PendingSet &) = delete;
    PendingSet &operator=(const PendingSet &) = delete;

    LuHandle handleArray = kNoHandle;
    HANDLE *handles = nullptr;
    uint32_t members = 0;
    LONG *counts = nullptr;
    LuHandle record = kNoHandle;
    bool kept = false;
};

// Applies the caller's (index, count) pairs: the list ends at an index below 1 or
// after c pairs; an index above c refuses the whole set.
bool applyInitialCounts(LONG *counts, uint32_t count, const LuSemInitialCount *list) {
    if (!list) return true;
    for (uint32_t pair = 0; pair < count; ++pair) {
        const int32_t index = list[pair].index;
        if (index < 1) break;
        if (static_cast<uint32_t>(index) > count) return false;
        counts[index] = list[pair].initialCount;
    }
    return true;
}

std::size_t boundedLength(const char *text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length]) ++length;
    return length;
}

// Base name followed by the member's decimal index; false when that will not fit.
bool buildMemberName(const char *base, std::size_t baseLength, uint32_t index,
                     char (&name)[kMaxNameBytes]) {
    char digits[LU_DECIMAL_TEXT_SIZE] = {};
    if (!LuItoa(static_cast<int32_t>(index), digits)) return false;
    const std::size_t digitsLength = boundedLength(digits, sizeof digits);
    if (baseLength + digitsLength + 1 > kMaxNameBytes) return false;
    std::copy_n(base, baseLength, name);
    std::copy_n(digits, digitsLength, name + baseLength);
    name[baseLength + digitsLength] = '\0';
    return true;
}

} // namespace

extern "C" {

LuHandle LU_API LuSemSetInit(const char *baseName, uint32_t count,
                             const LuSemInitialCount *initialCounts) {
    if (!lusys::features::semaphores()) return LU_SEM_DUMMY_SET;
    if (!baseName || count > kMaxSetCount) return kNoHandle;

    PendingSet pending;
    const uint32_t members = count + 1;
    pending.handleArray = allocBufferHandle(members * sizeof(HANDLE));
    pending.handles = static_cast<HANDLE *>(lockBuffer(pending.handleArray));
    if (!pending.handles) return kNoHandle;
    pending.members = members;
    std::fill_n(pending.handles, members, nullptr);

    pending.counts = static_cast<LONG *>(allocBufferPtr(members * sizeof(LONG)));
    if (!pending.counts) return kNoHandle;
    pending.counts[0] = 0;
    std::fill_n(pending.counts + 1, count, 1);
    if (!applyInitialCounts(pending.counts, count, initialCounts)) return kNoHandle;

    // A member that exists already is handed back with its count unchanged: that is
    // how a second process joins the set of the first.
    const std::size_t baseLength = boundedLength(baseName, kMaxNameBytes);
    for (uint32_t i = 0; i < members; ++i) {
        char name[kMaxNameBytes];
        if (!buildMemberName(baseName, baseLength, i, name)) return kNoHandle;
        pending.handles[i] = os::CreateSemaphoreA(nullptr, pending.counts[i], kMaxMemberCount, name);
        if (!pending.handles[i]) return kNoHandle;
    }
    freeBufferPtr(pending.counts);
    pending.counts = nullptr;

    pending.record = allocBufferHandle(sizeof(SetRecord));
    auto *record = static_cast<SetRecord *>(lockBuffer(pending.record));
    if (!record) return kNoHandle;
    record->members = members;
    record->handleArray = pending.handleArray;
    unlockBuffer(pending.record);

    // Open the gate last, once every member exists.
    const uint32_t gate[] = {0};
    if (LuSemaphoreRelease(pending.record, 1, gate, 1) != LU_OK) return kNoHandle;
    unlockBuffer(pending.handleArray);
    pending.kept = true;
    return pending.record;
}

LuStatus LU_API LuSemSetFree(LuHandle *set) {
    if (!lusys::features::semaphores()) return LU_OK;
    if (!set) return LU_FAILED;
    OpenSet open(*set);
    if (!open.valid()) return LU_FAILED;
    LuStatus result = LU_OK;
    for (uint32_t i = 0; i < open.members(); ++i) {
        if (open.member(i) && !os::CloseHandle(open.member(i))) result = LU_FAILED;
    }
    // A member lives on while another process still holds it.
    const LuHandle handleArray = open.handleArray();
    freeBuffer(handleArray);
    freeBuffer(*set);
    *set = kNoHandle;
    return result;
}

LuStatus LU_API LuSemaphoreGet(LuHandle set, uint32_t indexCount, const uint32_t *indices,
                               uint32_t timeout) {
    if (!lusys::features::semaphores()) return LU_OK;
    OpenSet open(set);
    if (!open.valid()) return LU_FAILED;
    // The platform's wait takes 1 to 64 handles at once; anything else is refused
    // before a single member is taken.
    if (!indices || indexCount == 0 || indexCount > kMaxWaitMembers) return LU_FAILED;

    HANDLE waitList[kMaxWaitMembers]; // on the stack: a get allocates nothing
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= open.members()) return LU_FAILED;
        waitList[i] = open.member(indices[i]);
    }
    // Only a completed wait took the members; a failed or timed-out one took none.
    const DWORD outcome = os::WaitForMultipleObjects(indexCount, waitList, TRUE, timeout);
    return outcome < WAIT_OBJECT_0 + indexCount ? LU_OK : LU_FAILED;
}

LuStatus LU_API LuSemaphoreRelease(LuHandle set, uint32_t indexCount, const uint32_t *indices,
                                   int32_t releaseCount) {
    if (!lusys::features::semaphores()) return LU_OK;
    OpenSet open(set);
    if (!open.valid()) return LU_FAILED;
    if (indexCount > 0 && !indices) return LU_FAILED;
    // Goes through the whole list, so the good indices are released even when
    // another one fails.
    LuStatus result = LU_OK;
    for (uint32_t i = 0; i < indexCount; ++i) {
        if (indices[i] >= open.members()) {
            result = LU_FAILED;
            continue;
        }
        if (!os::ReleaseSemaphore(open.member(indices[i]), releaseCount, nullptr))
            result = LU_FAILED;
    }
    return result;
}

} // extern "C"
