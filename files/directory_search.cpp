// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API ioFileCopy(const char *, const char *)
{
    return 0;
}

int32_t LU_API ioFileFind(ioFileFindContext *, uint32_t, ioFileFindCallback)
{
    return 0;
}

int32_t LU_API LuFileCopy(LuOfStruct *, const char *, const char *)
{
    return 0;
}

int16_t LU_API LuFileFind(LuFileFindContext *, uint32_t, LuFileFindCallback)
{
    return 0;
}

int32_t LU_API LuFileDirCount(const char *, uint32_t, uint32_t *)
{
    return 0;
}
