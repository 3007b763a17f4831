// The objects behind the handles that the test-side Windows calls make themselves
// (processes, threads, pipes and files, shared memory). Their handles are their
// addresses, kept in one table, so that CloseHandle and the waits can tell them from
// the platform layer's handles, which they pass on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace winapi {

class Object {
public:
    virtual ~Object() = default;
    // Waits until the object is signalled (a process or thread has ended); true when it
    // is within the time. Objects that are never signalled answer false at once.
    virtual bool wait(DWORD milliseconds) {
        (void)milliseconds;
        return false;
    }
    virtual bool waitable() const { return false; }
    // The descriptor of a pipe end or file, -1 for none.
    virtual int descriptor() const { return -1; }
};

// A pipe end or an open file, closed with its handle.
class Descriptor : public Object {
public:
    Descriptor(int descriptor, bool pipe) : descriptor_(descriptor), pipe_(pipe) {}
    ~Descriptor() override;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int descriptor() const override { return descriptor_; }
    bool pipe() const { return pipe_; }

private:
    int descriptor_;
    bool pipe_;
};

// Registers an object and answers its handle.
HANDLE adopt(Object *object);
// The object of a handle made here, or null.
Object *objectOf(HANDLE handle);
template <typename T> T *objectAs(HANDLE handle) { return dynamic_cast<T *>(objectOf(handle)); }
// Unregisters and deletes; false when the handle is not one made here.
bool dispose(HANDLE handle);

// Sets the last error from errno, by the platform layer's map (an EEXIST is
// ERROR_FILE_EXISTS, as for a file made new).
void setLastErrorFromErrno(int error);
// A path in this platform's form: '\' turned to '/'.
std::string nativePath(const char *path);
// Monotonic milliseconds.
std::uint64_t nowMilliseconds();

} // namespace winapi
