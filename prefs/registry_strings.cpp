// Placeholder until this family is implemented.

#include "lusys.h"

LuStatus LU_API LuWriteRegistryString(uint32_t, const char *, const char *, const char *)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadRegistryString(uint32_t, const char *, const char *, char *, uint32_t *)
{
    return LU_FAILED;
}

uint32_t LU_API LuGetRegistryStringSize(uint32_t, const char *, const char *)
{
    return 0;
}

LuStatus LU_API LuDeleteRegistry(uint32_t, const char *)
{
    return LU_FAILED;
}
