// The blocks of handle records: made as more handles are open, never given back.
#include "semaphore_handles.h"

#include <new>

namespace os::posix::semaphore {

SemaphoreHandle *handleBlocks[kBlockCount];

namespace {

// Guarded by the table lock, as are the records' holder and link.
SemaphoreHandle *freeRecords;
uint32_t blocksMade;

bool addBlock() {
    if (blocksMade == kBlockCount) return false;
    auto *block = new (std::nothrow) SemaphoreHandle[recordsIn(blocksMade)];
    if (!block) return false;
    for (std::size_t i = recordsIn(blocksMade); i-- > 0;) {
        block[i].tag = 0; // no handle until it is taken
        block[i].nextFree = freeRecords;
        freeRecords = &block[i];
    }
    __atomic_store_n(&handleBlocks[blocksMade], block, __ATOMIC_RELEASE);
    ++blocksMade;
    return true;
}

} // namespace

SemaphoreHandle *takeHandleRecord() {
    if (!freeRecords && !addBlock()) return nullptr;
    SemaphoreHandle *record = freeRecords;
    freeRecords = record->nextFree;
    record->nextFree = nullptr;
    record->tag = KernelObject::kLiveTag;
    return record;
}

void giveHandleRecord(SemaphoreHandle *record) {
    record->tag = 0; // CloseHandle refuses it from now on
    record->nextFree = freeRecords;
    freeRecords = record;
}

} // namespace os::posix::semaphore
