// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API Lu_IsBadHugeReadPtr(const void *, uint32_t)
{
    return 1;
}

int32_t LU_API Lu_IsBadHugeWritePtr(void *, uint32_t)
{
    return 1;
}

int32_t LU_API Lu_IsBadReadPtr(const void *, uint32_t)
{
    return 1;
}

int32_t LU_API Lu_IsBadWritePtr(void *, uint32_t)
{
    return 1;
}

int32_t LU_API Lu_IsBadStringPtr(const char *, uint32_t)
{
    return 1;
}

int32_t LU_API Lu_IsBadCodePtr(const void *)
{
    return 1;
}
