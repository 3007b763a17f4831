// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API LuAtoi(const char *)
{
    return 0;
}

char *LU_API LuItoa(int32_t, char *)
{
    return nullptr;
}

char *LU_API LuLtos(uint32_t, char *)
{
    return nullptr;
}
