// The platform features that the families depend on, each decided once per process and
// asked for by name: no family reads the version bits itself. Internal to the library.
#pragma once

namespace lusys::features {

// A private heap for the memory buffers; without one (Win32s) they come from pools of
// global memory.
bool heapMemory();

// Named counting semaphores; without them (Win32s) semaphore sets do nothing.
bool semaphores();

// The extended registry calls, below any root key and with typed values; without them
// (Win32s) the registry layer keeps every value as text below HKEY_CLASSES_ROOT.
bool registryTypedMode();

#ifdef LUSYS_FAULTS
// Test build: fixes heapMemory() to false if nothing has asked it yet. True when it
// answers false from now on.
bool forceNoHeapMemory();
#endif

} // namespace lusys::features
