// Running CRC-32 over byte ranges: the reflected table of polynomial 0xEDB88320,
// built at compile time so it lives in read-only data. No complement on entry or
// exit; the caller picks the start value and uses the result as it comes.
#include "lusys.h"

#include <array>
#include <cstddef>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        table[n] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[2] == 0xEE0E612Cu &&
                  kCrcTable[3] == 0x990951BAu && kCrcTable[255] == 0x2D02EF8Du,
              "standard reflected CRC-32 table");

} // namespace

uint32_t LU_API Lu_Crc32(uint32_t crc, int32_t count, const void *data)
{
    if (count < 1 || data == nullptr)
        return crc;
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (int32_t i = 0; i < count; ++i)
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}
