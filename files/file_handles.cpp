// Placeholder until this family is implemented.

#include "lusys.h"

int32_t LU_API ioFileClose(LuFileHandle)
{
    return 0;
}

int32_t LU_API ioFileDelete(const char *, LuOfStruct *)
{
    return 0;
}

int32_t LU_API ioFileExists(const char *, const LuOfStruct *, int32_t *)
{
    return LU_NOT_FOUND;
}

int32_t LU_API ioFileOpen(const char *, const char *, LuOfStruct *, LuFileHandle *file)
{
    if (file != nullptr)
        *file = LU_INVALID_FILE;
    return 0;
}

int32_t LU_API ioFilePosition(LuFileHandle, int32_t, int32_t)
{
    return 0;
}

int32_t LU_API ioFileRead(LuFileHandle, void *, uint32_t *)
{
    return 0;
}

int32_t LU_API ioFileRename(const char *, const char *)
{
    return 0;
}

int32_t LU_API ioFileSize(const char *, const LuOfStruct *, uint32_t *)
{
    return 0;
}

int32_t LU_API ioFileTell(LuFileHandle, uint32_t *)
{
    return 0;
}

int32_t LU_API ioFileWrite(LuFileHandle, const void *, int32_t)
{
    return 0;
}

uint32_t LU_API ioFileStripPath(const char *, char *)
{
    return 0;
}

int32_t LU_API LuFileClose(LuFileHandle)
{
    return 0;
}

int32_t LU_API LuFileDelete(const char *, LuOfStruct *)
{
    return 0;
}

int32_t LU_API LuFileExists(const char *, const LuOfStruct *, int16_t *)
{
    return LU_NOT_FOUND;
}

int32_t LU_API LuFileOpen(const char *, const char *, LuOfStruct *, LuFileHandle *file)
{
    if (file != nullptr)
        *file = LU_INVALID_FILE;
    return 0;
}

int32_t LU_API LuFilePosition(LuFileHandle, int32_t, int32_t)
{
    return 0;
}

int32_t LU_API LuFileRead(LuFileHandle, void *, uint32_t *)
{
    return 0;
}

int32_t LU_API LuFileRename(const LuOfStruct *, const char *, const char *)
{
    return 0;
}

int32_t LU_API LuFileSize(const char *, const LuOfStruct *, uint32_t *)
{
    return 0;
}

int32_t LU_API LuFileTell(LuFileHandle, uint32_t *)
{
    return 0;
}

int32_t LU_API LuFileWrite(LuFileHandle, const void *, int32_t)
{
    return 0;
}

uint32_t LU_API LuFileStripPath(const char *, char *)
{
    return 0;
}
