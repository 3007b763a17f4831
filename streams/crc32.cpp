// Placeholder until this family is implemented.

#include "lusys.h"

uint32_t LU_API Lu_Crc32(uint32_t crc, int32_t, const void *)
{
    return crc;
}
