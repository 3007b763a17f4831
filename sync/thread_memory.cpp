// Placeholder until this family is implemented.

#include "lusys.h"

void *LU_API LuThreadMemCreate(uint32_t, int32_t, uint32_t)
{
    return nullptr;
}

LuStatus LU_API LuThreadMemDestroy(uint32_t, int32_t)
{
    return LU_FAILED;
}

void *LU_API LuThreadMemFind(uint32_t, int32_t)
{
    return nullptr;
}

void LU_API LuThreadMemUnlock(uint32_t, int32_t)
{
}
