// Placeholder until this family is implemented.

#include "lusys.h"

void LU_API LuGetLocalTime(LuLocalTime *)
{
}

LuStatus LU_API LuGetSystemInfo(uint32_t *, uint32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuGetCString(void *, uint32_t, uint32_t, char *, uint32_t)
{
    return LU_NO_STRING;
}

LuStatus LU_API LuGetProductVersion(void *, char *)
{
    return LU_FAILED;
}
