// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API ioBufferFlush(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API ioBufferDestroy(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API ioBufferCreate(LuFileHandle, const char *, LuIoBuffer *, uint32_t)
{
    return 0;
}

int32_t LU_API ioBufferOpen(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t)
{
    return 0;
}

int32_t LU_API ioBufferClose(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API ioBufferSeek(LuIoBuffer *, int32_t, int32_t)
{
    return 0;
}

int32_t LU_API ioBufferRead(LuIoBuffer *, void *, int32_t *)
{
    return 0;
}

int32_t LU_API ioBufferWrite(LuIoBuffer *, const void *, int32_t *)
{
    return 0;
}

int32_t LU_API LuBufferFlush(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API LuBufferDestroy(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API LuBufferCreate(LuFileHandle, const char *, LuIoBuffer *, uint32_t)
{
    return 0;
}

int32_t LU_API LuBufferOpen(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t)
{
    return 0;
}

int32_t LU_API LuBufferClose(LuIoBuffer *)
{
    return 0;
}

int32_t LU_API LuBufferSeek(LuIoBuffer *, int32_t, int32_t)
{
    return 0;
}

int32_t LU_API LuBufferRead(LuIoBuffer *, void *, int32_t *)
{
    return 0;
}

int32_t LU_API LuBufferWrite(LuIoBuffer *, const void *, int32_t *)
{
    return 0;
}
