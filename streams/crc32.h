// The CRC-32's tables and the ways of computing it that the carry-less variants
// share with the rest: crc32.cpp holds the table ways and the choice among them all,
// crc32_fold.cpp the folding by carry-less multiplication. Internal to streams/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define LUSYS_CRC_CLMUL 1
#endif

namespace lusys::crc {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the standard table; tables[k][n] is the CRC of byte n followed by k
// zero bytes, so eight table lookups advance the value over eight bytes at once.
constexpr CrcTables makeCrcTables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t value = n;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        tables[0][n] = value;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFu];
    return tables;
}

inline constexpr CrcTables kCrcTables = makeCrcTables();
inline constexpr const std::array<uint32_t, 256> &kCrcTable = kCrcTables[0];

static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[2] == 0xEE0E612Cu &&
                  kCrcTable[3] == 0x990951BAu && kCrcTable[255] == 0x2D02EF8Du,
              "standard reflected CRC-32 table");

uint32_t crcBytewise(uint32_t crc, const unsigned char *bytes, std::size_t count);
uint32_t crcSlicing8(uint32_t crc, const unsigned char *bytes, std::size_t count);

#ifdef LUSYS_CRC_CLMUL
// The widest lanes a folding may use.
enum class Lanes { k128, k256, k512 };

// Whether the processor has the instructions for folding on these lanes and the
// system saves the registers they use.
bool foldsOn(Lanes lanes);

// Any count: the folding on lanes up to `widest` where it pays, the tables elsewhere.
uint32_t crcClmul(uint32_t crc, const unsigned char *bytes, std::size_t count, Lanes widest);
#endif

} // namespace lusys::crc
