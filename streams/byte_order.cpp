// Placeholder until this family is implemented.

#include "lusys.h"

void LU_API Lu_swab32(void *, int32_t)
{
}

void LU_API Lu_swab16(void *, int32_t)
{
}
