// Creating, opening and closing semaphores: every change of who holds what is made
// under the table lock (see semaphore_table.h); the waits and releases are in
// semaphore_waits.cpp.
#include "semaphores.h"
#include "semaphore_handles.h"
#include "semaphore_table.h"

#include <cstring>

namespace os::posix {
namespace {

using semaphore::Opening;

// Checks the arguments before touching the table, then takes a handle record and a slot reference
// under one hold of the lock, so a failure leaves neither behind.
HANDLE openSemaphore(Opening opening, LONG initialCount, LONG maximumCount, LPCSTR name) {
    // The terminator must fall within kNameBytes; strnlen reads no further than that, even in an
    // unterminated name.
    if (name && ::strnlen(name, semaphore::kNameBytes) == semaphore::kNameBytes) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    const bool named = name && *name;
    const bool badCounts = maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount;
    // Creating needs valid counts but no name; opening needs a name and ignores the counts, so the
    // 0, 0 from OpenSemaphoreA is not refused.
    if (opening == Opening::CreateOrOpen ? badCounts : !named) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    semaphore::Table *shared = semaphore::table();
    if (!shared) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }

    // Stands if the lock or a handle record cannot be had; otherwise referenceSlot's result
    // replaces it.
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    semaphore::SemaphoreHandle *handle = nullptr;
    {
        semaphore::TableLock lock(*shared);
        handle = lock.held() ? semaphore::takeHandleRecord() : nullptr;
        // One past the last index, meaning no slot was obtained.
        uint32_t slot = semaphore::kSlotCount;
        if (handle)
            error = semaphore::referenceSlot(*shared, lock, opening, initialCount, maximumCount,
                                             named ? name : "", &slot);
        if (slot != semaphore::kSlotCount) {
            handle->holder = semaphore::currentProcess();
            // The generation is read while the lock is still held, so it belongs to the slot just
            // referenced; close() compares it before dropping anything.
            handle->bind({slot, semaphore::generationOf(semaphore::loadState(shared->slots[slot]))});
        } else if (handle) {
            semaphore::giveHandleRecord(handle);
            handle = nullptr;
        }
    }
    SetLastError(error);
    return handle;
}

} // namespace

namespace semaphore {

bool SemaphoreHandle::close() {
    Table *shared = attachedTable();
    if (!shared) return false;
    TableLock lock(*shared);
    Binding binding{};
    // A second close of the same handle from another thread finds it unbound.
    if (!lock.held() || !bound(&binding)) return false;
    unbind();
    // A handle held by another process, or whose slot has moved on to a new generation, gives back
    // its record without touching the slot's references.
    if (holder == currentProcess() && slotLive(*shared, binding.slot, binding.generation))
        dropReference(*shared, binding.slot, holder, lock.wake());
    giveHandleRecord(this);
    return true;
}

} // namespace semaphore

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                        LPCSTR name) {
    return openSemaphore(Opening::CreateOrOpen, initialCount, maximumCount, name);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return openSemaphore(Opening::OpenOnly, 0, 0, name);
}

// The handle is resolved before locking, so a bad one returns false with the lock not taken.
bool holdSemaphoreTableLock(HANDLE markedBusy) {
    semaphore::Binding member{};
    if (markedBusy && !semaphore::bindingOf(markedBusy, &member)) return false;
    if (!semaphore::holdTableLock()) return false;
    if (markedBusy)
        __atomic_fetch_or(&semaphore::table()->slots[member.slot].state, semaphore::kBusy,
                          __ATOMIC_SEQ_CST);
    return true;
}

} // namespace os::posix
