// Library entry. The C run-time's own start-up (DllMainCRTStartup) runs before
// DllMain and refuses the load when it fails; DllMain is the library's attach step.
#include "lusys.h"

#include "../memory/allocator_lock.h"
#include "../os/os.h"

namespace lusys {

#if defined(_WIN32)
constexpr DWORD kProcessAttachReason = DLL_PROCESS_ATTACH;
#else
constexpr DWORD kProcessAttachReason = 1;
#endif

// Runs for every notification and cannot fail. Only a process attach does work:
// it makes the allocator lock ready (a lock already ready is left as it is).
// Nothing is torn down at detach: the heap, the pools and the locks live on until
// the process ends.
BOOL attach(DWORD reason) {
    if (reason == kProcessAttachReason) LuInitializeCriticalSection(&allocatorLock);
    return TRUE;
}

} // namespace lusys

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return lusys::attach(reason);
}
#else
// A shared object has no DllMain: its constructor stands for the process attach, run
// by the loader before any entry point can be called.
namespace {
__attribute__((constructor)) void attachOnLoad() { lusys::attach(lusys::kProcessAttachReason); }
} // namespace
#endif
