// In-place byte-order reversal of 16-bit and 32-bit items, byte by byte so that
// no alignment is needed.
#include "lusys.h"

#include <utility>

void LU_API Lu_swab32(void *items, int32_t count)
{
    if (items == nullptr)
        return;
    auto *bytes = static_cast<unsigned char *>(items);
    for (int32_t i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}

void LU_API Lu_swab16(void *items, int32_t count)
{
    if (items == nullptr)
        return;
    auto *bytes = static_cast<unsigned char *>(items);
    for (int32_t i = 0; i < count; ++i, bytes += 2)
        std::swap(bytes[0], bytes[1]);
}
