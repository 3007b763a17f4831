// Placeholder until this family is implemented.

#include "lusys.h"

LuStatus LU_API LuWriteStringPreference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, const char *)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadStringPreference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, const char *, char *, uint32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteInt32Preference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, int32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadInt32Preference(const char *, uint32_t, uint32_t, uint16_t, const char *, const char *, int32_t, int32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteInt16Preference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *, int16_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadInt16Preference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *, int16_t, int32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteBooleanPreference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *, int16_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadBooleanPreference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *, int16_t, int16_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuDeleteSectionPreference(const char *, uint32_t, const char *)
{
    return LU_FAILED;
}

uint32_t LU_API LuGetStringSizePreference(const char *, uint32_t, uint32_t, uint32_t, const char *, const char *)
{
    return 0;
}

LuStatus LU_API LuDeletePreferences(const char *, uint32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteStringPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, const char *)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadStringPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, const char *, char *, uint32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteInt32PreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int32_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadInt32PreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int32_t, int32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteInt16PreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int16_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadInt16PreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int16_t, int32_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuWriteBooleanPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int16_t)
{
    return LU_FAILED;
}

LuStatus LU_API LuReadBooleanPreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *, int16_t, int16_t *)
{
    return LU_FAILED;
}

LuStatus LU_API LuDeleteSectionPreferenceEx(const char *, uint32_t, uint32_t, const char *)
{
    return LU_FAILED;
}

uint32_t LU_API LuGetStringSizePreferenceEx(const char *, uint32_t, uint32_t, uint32_t, uint16_t, const char *, const char *)
{
    return 0;
}

LuStatus LU_API LuDeletePreferencesEx(const char *, uint32_t, uint32_t)
{
    return LU_FAILED;
}
