// Handles of the objects made by the test-side calls, closing, the waits, and the
// shared helpers (errno to last error, path form, clock).
#include "windows_objects.h"

#include "os/posix/files_common.h"

#include <ctime>
#include <mutex>
#include <unordered_set>

namespace winapi {

namespace {

// Keeps the process-wide table of objects behind the test-side handles, and closes and waits on
// them. A handle is the object's address: adopt enters it, objectOf looks it up, and dispose takes
// it out and deletes it. CloseHandle and the waits ask this table first and pass handles it does
// not know to the platform layer. The mutex guards the table, not the objects, so a handle must
// stay open while another call is using it.
std::mutex &tableLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

// Allocated once and not destroyed at exit, like its lock, so handles can still be closed by
// destructors that run late.
std::unordered_set<Object *> &table() {
    static auto *objects = new std::unordered_set<Object *>;
    return *objects;
}

} // namespace

// The table owns the object from here on; dispose deletes it.
HANDLE adopt(Object *object) {
    std::lock_guard<std::mutex> guard(tableLock());
    table().insert(object);
    return object;
}

// Compares addresses without reading through the handle, so a foreign or already closed value
// gives null.
Object *objectOf(HANDLE handle) {
    std::lock_guard<std::mutex> guard(tableLock());
    auto found = table().find(static_cast<Object *>(handle));
    return found == table().end() ? nullptr : *found;
}

bool dispose(HANDLE handle) {
    Object *object = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableLock());
        auto found = table().find(static_cast<Object *>(handle));
        if (found == table().end()) return false;
        object = *found;
        table().erase(found);
    }
    // Deleted after the lock is released, so a destructor does not run under it. The entry is
    // already gone, so a second close of the handle finds nothing.
    delete object;
    return true;
}

void setLastErrorFromErrno(int error) { ::os::posix::SetLastError(::os::posix::files::errorOf(error)); }

std::string nativePath(const char *path) {
    // A null path becomes an empty one.
    std::string result = path ? path : "";
    for (char &c : result)
        if (c == '\\') c = '/';
    return result;
}

std::uint64_t nowMilliseconds() {
    // The monotonic clock keeps timeouts right when the system time is changed. 1 s and 250000000
    // ns give 1250.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

} // namespace winapi

using winapi::Object;

BOOL CloseHandle(HANDLE handle) {
    if (winapi::dispose(handle)) return TRUE;
    return os::posix::CloseHandle(handle);
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
    (void)mask;
    (void)flags;
    // Every descriptor made here closes on exec; a child is given its standard
    // handles explicitly, so inheritance needs no flag.
    if (winapi::objectOf(handle)) return TRUE;
    os::posix::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Object *object = winapi::objectOf(handle);
    if (!object) return os::posix::WaitForSingleObject(handle, milliseconds);
    if (!object->waitable()) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll,
                             DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Object *objects[MAXIMUM_WAIT_OBJECTS];
    DWORD ours = 0;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = winapi::objectOf(handles[i]);
        if (objects[i]) ++ours;
    }
    if (ours == 0) return os::posix::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
    // Processes and threads are waited for here, semaphores by the platform layer: one
    // wait cannot hold both.
    if (ours != count) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]->waitable()) {
            os::posix::SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    const std::uint64_t start = winapi::nowMilliseconds();
    // All waits of one call share a single budget: with 100 ms allowed and 30 spent, the next wait
    // gets 70. It stops at 0 rather than wrapping around.
    auto remaining = [&]() -> DWORD {
        if (milliseconds == INFINITE) return INFINITE;
        const std::uint64_t spent = winapi::nowMilliseconds() - start;
        return spent >= milliseconds ? 0 : static_cast<DWORD>(milliseconds - spent);
    };
    if (waitAll) {
        // Waiting in turn still keeps to the one deadline; once it has passed, the remaining
        // objects are only polled.
        for (DWORD i = 0; i < count; ++i)
            if (!objects[i]->wait(remaining())) return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    for (;;) {
        // The lowest ready index wins. This pass comes before the time check, so a timeout of 0
        // still polls each object once.
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->wait(0)) return WAIT_OBJECT_0 + i;
        const DWORD left = remaining();
        if (left == 0) return WAIT_TIMEOUT;
        // One millisecond between passes keeps the loop from using a whole processor.
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}
