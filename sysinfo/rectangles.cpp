// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API LuRect_GetWidth(const LuRect *)
{
    return 0;
}

int32_t LU_API LuRect_GetHeight(const LuRect *)
{
    return 0;
}

int16_t LU_API LuRect_IsEmpty(const LuRect *)
{
    return 0;
}

int32_t LU_API LuRect_IsNull(const LuRect *)
{
    return 0;
}

LuHandle LU_API LuRect_Alloc(int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

void LU_API LuRect_Normalize(LuRect *)
{
}

int16_t LU_API LuRect_Export(const LuRect *, LuShortRect *, int16_t)
{
    return 1;
}

void LU_API LuRect_Import(LuRect *, const LuShortRect *, int16_t)
{
}
