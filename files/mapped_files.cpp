// Placeholder until this family is implemented.

#include "lusys.h"

const void *LU_API LuMapFile(const char *, const LuOfStruct *, const char *, LuMappedFile *)
{
    return nullptr;
}

int32_t LU_API LuUnMapFile(const LuMappedFile *)
{
    return 0;
}

const void *LU_API LuMapFileEx(const char *, const LuOfStruct *, const char *, LuMappedFile *)
{
    return nullptr;
}
