// Placeholder until this family is implemented.

#include "lusys.h"

LuHandle LU_API LuSemSetInit(const char *, uint32_t, const LuSemInitialCount *)
{
    return 0;
}

LuStatus LU_API LuSemSetFree(LuHandle *)
{
    return LU_FAILED;
}

LuStatus LU_API LuSemaphoreGet(LuHandle, uint32_t, const uint32_t *, uint32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuSemaphoreRelease(LuHandle, uint32_t, const uint32_t *, int32_t)
{
    return LU_FAILED;
}
