// Placeholder until this family is implemented.

#include "lusys.h"

LuHandle LU_API allocBufferHandle(uint32_t)
{
    return 0;
}

void *LU_API allocBufferPtr(uint32_t)
{
    return nullptr;
}

LuHandle LU_API allocLargeBufferHandle(uint32_t)
{
    return 0;
}

void LU_API freeBuffer(LuHandle)
{
}

void LU_API freeBufferPtr(void *)
{
}

uint32_t LU_API getBufferSize(LuHandle)
{
    return 0;
}

LuHandle LU_API getHandleFromPtr(const void *)
{
    return 0;
}

uint32_t LU_API getPtrSize(const void *)
{
    return 0;
}

void *LU_API lockBuffer(LuHandle)
{
    return nullptr;
}

int32_t LU_API unlockBuffer(LuHandle)
{
    return 0;
}

void *LU_API unlockBufferPtr(void *)
{
    return nullptr;
}

void *LU_API reallocBufferPtr(void *, uint32_t)
{
    return nullptr;
}

LuHandle LU_API allocSysBufferHandle(uint32_t)
{
    return 0;
}

void *LU_API allocSysBufferPtr(uint32_t)
{
    return nullptr;
}

LuHandle LU_API allocSysLargeBufferHandle(uint32_t)
{
    return 0;
}

void LU_API freeSysBuffer(LuHandle)
{
}

void LU_API freeSysBufferPtr(void *)
{
}

uint32_t LU_API getSysBufferSize(LuHandle)
{
    return 0;
}

LuHandle LU_API getSysHandleFromPtr(const void *)
{
    return 0;
}

uint32_t LU_API getSysPtrSize(const void *)
{
    return 0;
}

void *LU_API lockSysBuffer(LuHandle)
{
    return nullptr;
}

int32_t LU_API unlockSysBuffer(LuHandle)
{
    return 0;
}

void *LU_API unlockSysBufferPtr(void *)
{
    return nullptr;
}
