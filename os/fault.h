// Fault injection and resource accounting behind the platform seam.
//
// The shipped library is built without LUSYS_FAULTS: every hook below is an empty
// inline function and each os:: forwarder (forwarders.h, by_hand.h) compiles down to
// the platform call itself. The test build defines LUSYS_FAULTS; a test then arms a
// failure of the Nth call of chosen platform functions and counts the resources (heap
// blocks, keys, handles) that the library holds, so that every failure path can be
// forced and checked.
#pragma once

#include <cstdint>

namespace os::fault {

// Kinds of resource that the seam counts while the library holds them.
enum class Resource : int {
    HeapBlock, GlobalBlock, RegistryKey, File, FindHandle, Mapping, View, Semaphore,
    Count
};

#ifdef LUSYS_FAULTS
// Counts a call of the named platform function; true when the armed failure is due.
bool fails(const char *call);
// Records that a resource was taken (+1) or given back (-1).
void track(Resource kind, int delta);
// Remembers which resource a kernel handle stands for, so that CloseHandle can
// account for it; forget() answers the kind of a handle that is closed.
void remember(void *handle, Resource kind);
void forget(void *handle);
#else
constexpr bool fails(const char *) { return false; }
inline void track(Resource, int) {}
inline void remember(void *, Resource) {}
inline void forget(void *) {}
#endif

} // namespace os::fault
