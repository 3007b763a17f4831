// Memory copy, compare and fill: plain pass-throughs to the run-time library.
#include "lusys.h"

#include <cstring>

void *LU_API LuMemCpy(void *destination, const void *source, uint32_t count)
{
    return std::memcpy(destination, source, count);
}

int32_t LU_API LuMemCmp(const void *first, const void *second, uint32_t count)
{
    return std::memcmp(first, second, count);
}

void *LU_API LuMemSet(void *destination, int32_t value, uint32_t count)
{
    return std::memset(destination, value & 0xFF, count);
}
