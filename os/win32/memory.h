// Heaps and global memory.
#pragma once

#include "platform.h"

namespace os {

inline HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    LU_OS_FAULT(HeapCreate, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    return ::HeapCreate(options, initialSize, maximumSize);
}

inline LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    LU_OS_FAULT(HeapAlloc, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    LPVOID block = ::HeapAlloc(heap, flags, bytes);
    if (block) fault::track(fault::Resource::HeapBlock, +1);
    return block;
}

inline BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    BOOL freed = ::HeapFree(heap, flags, block);
    if (freed && block) fault::track(fault::Resource::HeapBlock, -1);
    return freed;
}

inline SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block) {
    return ::HeapSize(heap, flags, block);
}

inline HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    LU_OS_FAULT(GlobalAlloc, ERROR_NOT_ENOUGH_MEMORY, nullptr);
    HGLOBAL memory = ::GlobalAlloc(flags, bytes);
    if (memory) fault::track(fault::Resource::GlobalBlock, +1);
    return memory;
}

inline LPVOID GlobalLock(HGLOBAL memory) {
    LU_OS_FAULT(GlobalLock, ERROR_INVALID_HANDLE, nullptr);
    return ::GlobalLock(memory);
}

inline BOOL GlobalUnlock(HGLOBAL memory) { return ::GlobalUnlock(memory); }

inline HGLOBAL GlobalHandle(LPCVOID address) { return ::GlobalHandle(address); }

inline HGLOBAL GlobalFree(HGLOBAL memory) {
    HGLOBAL left = ::GlobalFree(memory);
    if (!left && memory) fault::track(fault::Resource::GlobalBlock, -1);
    return left;
}

} // namespace os
