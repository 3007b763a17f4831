// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API Lu_open(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t)
{
    return 0;
}

int32_t LU_API Lu_close(LuStream *)
{
    return 0;
}

int32_t LU_API Lu_write(LuStream *, const void *, int32_t)
{
    return 0;
}

int32_t LU_API Lu_read(LuStream *, void *, int32_t)
{
    return 0;
}

int32_t LU_API Lu_skip(LuStream *, int32_t)
{
    return 0;
}

int32_t LU_API Lu_get_crc(const LuStream *, uint32_t *)
{
    return 0;
}

int32_t LU_API LuOpen(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t)
{
    return 0;
}
