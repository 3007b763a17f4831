// Placeholder until this family is implemented.

#include "lusys.h"

void *LU_API LuMemCpy(void *, const void *, uint32_t)
{
    return nullptr;
}

int32_t LU_API LuMemCmp(const void *, const void *, uint32_t)
{
    return 0;
}

void *LU_API LuMemSet(void *, int32_t, uint32_t)
{
    return nullptr;
}
