// Library entry. The C run-time's own start-up (DllMainCRTStartup) runs before
// DllMain and refuses the load when it fails; DllMain is the library's attach step.
#include "lusys.h"

#include "../memory/allocator_lock.h"
#include "../os/win32/platform.h"

namespace lusys {

// Runs for every notification and cannot fail. Only a process attach does work:
// it makes the allocator lock ready (a lock already ready is left as it is).
// Nothing is torn down at detach: the heap, the pools and the locks live on until
// the process ends.
BOOL attach(DWORD reason) {
    if (reason == DLL_PROCESS_ATTACH) LuInitializeCriticalSection(&allocatorLock);
    return TRUE;
}

} // namespace lusys

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return lusys::attach(reason);
}
