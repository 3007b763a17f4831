// Placeholder until this family is implemented.

#include "lusys.h"

LuStatus LU_API LuWriteBlockPreference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, const void *, uint32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadBlockPreference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, const void *, uint32_t, void *, uint32_t *)
{
    return LU_FAILED;
}

uint32_t LU_API LuGetBlockSizePreference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *)
{
    return 0;
}

LuStatus LU_API LuWriteBlockPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, const void *, uint32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadBlockPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, const void *, uint32_t, void *, uint32_t *)
{
    return LU_FAILED;
}

uint32_t LU_API LuGetBlockSizePreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *)
{
    return 0;
}
