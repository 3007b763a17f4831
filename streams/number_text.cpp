// Signed decimal text to and from 32-bit integers, and eight-digit hexadecimal text.
// The caller sizes the destination buffers (12 and 9 bytes).
#include "lusys.h"

#include <algorithm>

char *LU_API LuItoa(int32_t value, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // Work on the unsigned magnitude so that INT32_MIN has its digits too.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char *end = buffer;
    do {
        *end++ = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        *end++ = '-';
    *end = '\0';
    std::reverse(buffer, end);
    return buffer;
}

int32_t LU_API LuAtoi(const char *text)
{
    if (text == nullptr)
        return 0;
    // A sign counts only in the first position; every non-digit after it is skipped,
    // not taken as the end of the number. Arithmetic wraps modulo 2^32.
    uint32_t sign = 1;
    if (*text == '-')
        sign = 0xFFFFFFFFu;
    if (*text == '-' || *text == '+')
        ++text;
    uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text >= '0' && *text <= '9')
            value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    return static_cast<int32_t>(value * sign);
}

char *LU_API LuLtos(uint32_t value, char *buffer)
{
    if (buffer == nullptr)
        return nullptr;
    constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i) {
        buffer[i] = kDigits[value & 0xFu];
        value >>= 4;
    }
    buffer[8] = '\0';
    return buffer;
}
