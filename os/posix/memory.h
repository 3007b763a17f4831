// Heaps and global memory.
//
// A heap hands out blocks from the C allocator, each with a small header that names
// its heap and keeps the size that was asked for; blocks are aligned like malloc's.
// Global memory is kept apart from the heaps: every live block is known to a table, so
// that a handle or an address that is not one of ours is refused rather than followed.
// A fixed block's handle is its address; a moveable block's handle is a distinct
// value (as on Windows) that GlobalLock turns into the address, which never changes.
// GMEM_SHARE is accepted and has no effect: global memory is private to the process,
// as on Windows NT.
//
// Every block is smaller than 0x7FFE0000 bytes, the user address space that the 32-bit
// system leaves between its two 64 KiB no-access regions: a request that system could
// never meet fails here too (ERROR_NOT_ENOUGH_MEMORY), whatever this platform could map.
#pragma once

#include "platform.h"

using HGLOBAL = HANDLE;

enum : DWORD {
    HEAP_NO_SERIALIZE = 0x00000001,
    HEAP_GENERATE_EXCEPTIONS = 0x00000004,
    HEAP_ZERO_MEMORY = 0x00000008,
};

enum : UINT {
    GMEM_FIXED = 0x0000,
    GMEM_MOVEABLE = 0x0002,
    GMEM_ZEROINIT = 0x0040,
    GMEM_SHARE = 0x2000,
    GHND = GMEM_MOVEABLE | GMEM_ZEROINIT,
    GPTR = GMEM_FIXED | GMEM_ZEROINIT,
};

// Unlocking a moveable block that is not locked.
enum : DWORD { ERROR_NOT_LOCKED = 158 };

namespace os::posix {

// A growable heap when maximumSize is 0; otherwise the live blocks of the heap may
// together take at most maximumSize bytes. initialSize is only a hint.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
// HEAP_ZERO_MEMORY clears the block; the other flags change nothing here.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// Null is freed without complaint; a block of another heap is refused.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
// The size asked for when the block was made; (SIZE_T)-1 for a block that is not
// one of the heap's.
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);

// GMEM_ZEROINIT clears the block. A moveable block starts unlocked.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; a moveable block's lock count goes up by one (a fixed block's
// stays 0). Null with ERROR_INVALID_HANDLE for a handle that is not a live block.
LPVOID GlobalLock(HGLOBAL memory);
// Moveable: the count goes down; nonzero while it is still locked, 0 with the last
// error ERROR_SUCCESS when it is not, 0 with ERROR_NOT_LOCKED when it was not
// locked. Fixed: nonzero.
BOOL GlobalUnlock(HGLOBAL memory);
// The handle of the block at this address, null when no live block begins there.
HGLOBAL GlobalHandle(LPCVOID address);
// Null when the block is freed, locked or not; the handle itself, with
// ERROR_INVALID_HANDLE, when it is not a live block.
HGLOBAL GlobalFree(HGLOBAL memory);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_MEMORY
#include "../calls.inc"
} // namespace os
