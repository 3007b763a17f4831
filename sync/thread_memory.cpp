// Thread memory: blocks that a client finds again by a key of its own, per thread or
// per process.
//
// One process-wide table of entries (process, thread or 0, lock count, key, block)
// serves every thread. It is created on first use, grows by 64 entries and is given
// back when its last entry goes. Every call holds the thread-memory lock for its whole
// work and allocates through the memory family under it: this lock first, the
// allocator's second, never the other way round.
#include "lusys.h"

#include <algorithm>

#include "../os/os.h"
#include "../support/lock_record.h"
#include "../support/results.h"

namespace {

struct Entry {
    uint32_t processId;
    uint32_t threadId; // 0 for a per-process entry
    int32_t lockCount;
    uint32_t key;
    LuHandle buffer; // kNoHandle once freed
};
static_assert(sizeof(Entry) == 4 * sizeof(uint32_t) + sizeof(LuHandle), "four 32-bit words and a handle");

struct TableHeader {
    uint32_t capacity;
    uint32_t count;       // entries 0 to count - 1, no gaps
    LuHandle arrayHandle; // shareable buffer of capacity entries
    Entry *entries;       // arrayHandle locked by the current call
};

constexpr uint32_t kGrowth = 64;
// Largest capacity that can still grow without its byte length passing 32 bits.
constexpr uint32_t kMaxGrowableCapacity = UINT32_MAX / sizeof(Entry) - kGrowth;

LuCriticalSection threadMemoryLock;
TableHeader tableHeader;
TableHeader *table; // null: no table

uint32_t threadIdFor(int32_t scope) {
    return scope == LU_THREADMEM_PER_THREAD ? os::GetCurrentThreadId() : 0;
}

// One call's hold on the lock and on the open table.
class TableSession {
public:
    TableSession() : locked_(lusys::lock_record::enter(&threadMemoryLock)) {}
    ~TableSession() {
        if (opened_ && table) unlockSysBuffer(table->arrayHandle);
        if (locked_) lusys::lock_record::leave(&threadMemoryLock);
    }
    TableSession(const TableSession &) = delete;
    TableSession &operator=(const TableSession &) = delete;

    bool locked() const { return locked_; }

    // Creates the table when there is none and locks its array; false: no table.
    bool open() {
        if (!table) {
            tableHeader = TableHeader{kGrowth, 0, lusys::kNoHandle, nullptr};
            tableHeader.arrayHandle = allocSysBufferHandle(kGrowth * sizeof(Entry));
            if (!tableHeader.arrayHandle) return false;
            table = &tableHeader;
        }
        table->entries = static_cast<Entry *>(lockSysBuffer(table->arrayHandle));
        if (!table->entries) return false;
        opened_ = true;
        return true;
    }

private:
    bool locked_;
    bool opened_ = false;
};

// Where each (thread, key) was last found, by a hash of the two. The table holds at
// most one entry per process, thread and key, so an entry that matches at the
// remembered position is the one the scan would find; a stale or colliding position
// just fails the match (removals move entries) and the scan runs as always.
constexpr uint32_t kRememberedSlots = 256;
uint32_t rememberedPosition[kRememberedSlots];

uint32_t &remembered(uint32_t threadId, uint32_t key) {
    return rememberedPosition[((key ^ threadId) * 2654435761u) >> 24];
}
static_assert(kRememberedSlots == 1u << (32 - 24), "the slot takes the hash's top bits");

Entry *findEntry(uint32_t processId, uint32_t threadId, uint32_t key) {
    auto matches = [&](const Entry &entry) {
        return entry.key == key && entry.threadId == threadId && entry.processId == processId;
    };
    Entry *first = table->entries;
    Entry *last = first + table->count;
    uint32_t &position = remembered(threadId, key);
    if (position < table->count && matches(first[position])) return first + position;
    Entry *found = std::find_if(first, last, matches);
    if (found == last) return nullptr;
    position = static_cast<uint32_t>(found - first);
    return found;
}

bool growTable() {
    if (table->capacity > kMaxGrowableCapacity) return false;
    const uint32_t capacity = table->capacity + kGrowth;
    auto *grown = static_cast<Entry *>(allocSysBufferPtr(capacity * sizeof(Entry)));
    if (!grown) return false;
    std::copy_n(table->entries, table->count, grown);
    freeSysBufferPtr(table->entries);
    table->entries = grown;
    table->arrayHandle = getSysHandleFromPtr(grown);
    table->capacity = capacity;
    return true;
}

// Frees the entry's block and fills the gap with the last entry.
void removeAt(uint32_t position) {
    Entry &entry = table->entries[position];
    if (entry.buffer) {
        unlockBuffer(entry.buffer);
        freeBuffer(entry.buffer);
        entry.buffer = lusys::kNoHandle;
    }
    --table->count;
    if (position != table->count) entry = table->entries[table->count];
}

} // namespace

extern "C" {

void *LU_API LuThreadMemCreate(uint32_t key, int32_t scope, uint32_t size) {
    LuInitializeCriticalSection(&threadMemoryLock);
    TableSession session;
    if (!session.locked() || !session.open()) return nullptr;
    const uint32_t processId = os::GetCurrentProcessId();
    const uint32_t threadId = threadIdFor(scope);
    if (findEntry(processId, threadId, key)) return nullptr;

    void *block = allocBufferPtr(size);
    if (!block) {
        // A create that fails changes nothing: a table made for this entry goes again.
        if (table->count == 0) {
            freeSysBufferPtr(table->entries);
            table = nullptr;
        }
        return nullptr;
    }
    if (table->count == table->capacity && !growTable()) {
        freeBufferPtr(block);
        return nullptr;
    }
    table->entries[table->count++] = Entry{processId, threadId, 1, key, getHandleFromPtr(block)};
    return block;
}

void *LU_API LuThreadMemFind(uint32_t key, int32_t scope) {
    // Find leaves the lock alone: before the first create it is not ready and the
    // call finds nothing.
    TableSession session;
    if (!session.locked() || !session.open()) return nullptr;
    Entry *entry = findEntry(os::GetCurrentProcessId(), threadIdFor(scope), key);
    if (!entry || !entry->buffer) return nullptr;
    ++entry->lockCount;
    return lockBuffer(entry->buffer);
}

void LU_API LuThreadMemUnlock(uint32_t key, int32_t scope) {
    TableSession session;
    if (!session.locked() || !session.open()) return;
    Entry *entry = findEntry(os::GetCurrentProcessId(), threadIdFor(scope), key);
    if (!entry || !entry->buffer) return;
    if (entry->lockCount == 1) unlockBuffer(entry->buffer);
    if (entry->lockCount > 0) --entry->lockCount;
}

LuStatus LU_API LuThreadMemDestroy(uint32_t key, int32_t scope) {
    TableSession session;
    if (!session.locked() || !table || !session.open()) return LU_FAILED;
    const uint32_t processId = os::GetCurrentProcessId();
    Entry *entry = findEntry(processId, threadIdFor(scope), key);
    if (!entry) return LU_FAILED;
    removeAt(static_cast<uint32_t>(entry - table->entries));

    // A per-process destroy takes every thread's entry of the key with it. A removal
    // moves the last entry into the gap, so the same position is looked at again.
    if (scope != LU_THREADMEM_PER_THREAD) {
        for (uint32_t position = 0; position < table->count;) {
            const Entry &candidate = table->entries[position];
            if (candidate.processId == processId && candidate.key == key)
                removeAt(position);
            else
                ++position;
        }
    }

    if (table->count == 0) {
        freeSysBufferPtr(table->entries);
        table = nullptr;
    }
    return LU_OK;
}

} // extern "C"
