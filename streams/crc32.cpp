// Running CRC-32 over byte ranges: the reflected CRC of polynomial 0xEDB88320, with no
// complement on entry or exit; the caller picks the start value and uses the result
// as it comes.
//
// Three ways to the same value, all bit-identical:
// - byte by byte through the standard table (the reference; used for short tails);
// - slicing by 8: eight bytes per step through eight tables derived from it;
// - carry-less multiplication (PCLMULQDQ), folding 64 bytes per step, or 128 bytes
//   per step on 256-bit lanes (VPCLMULQDQ), where the processor has it (asked once
//   with cpuid).
// Every table is built at compile time and lives in read-only data.
#include "lusys.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include "../os/os.h"
#include <immintrin.h>
#define LUSYS_CRC_CLMUL 1
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing reads words little-endian");

namespace {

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

constexpr CrcTables kCrcTables = makeCrcTables();
constexpr const std::array<uint32_t, 256> &kCrcTable = kCrcTables[0];

static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[2] == 0xEE0E612Cu &&
                  kCrcTable[3] == 0x990951BAu && kCrcTable[255] == 0x2D02EF8Du,
              "standard reflected CRC-32 table");

uint32_t crcBytewise(uint32_t crc, const unsigned char *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

uint32_t crcSlicing8(uint32_t crc, const unsigned char *bytes, std::size_t count) {
    for (; count >= 8; bytes += 8, count -= 8) {
        uint32_t low, high;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        low ^= crc;
        crc = kCrcTables[7][low & 0xFFu] ^ kCrcTables[6][(low >> 8) & 0xFFu] ^
              kCrcTables[5][(low >> 16) & 0xFFu] ^ kCrcTables[4][low >> 24] ^
              kCrcTables[3][high & 0xFFu] ^ kCrcTables[2][(high >> 8) & 0xFFu] ^
              kCrcTables[1][(high >> 16) & 0xFFu] ^ kCrcTables[0][high >> 24];
    }
    return crcBytewise(crc, bytes, count);
}

#ifdef LUSYS_CRC_CLMUL
// Constants of the folding: x^n mod P as the reflected CRC holds it (n steps of the
// table's shift-and-reduce from x^0), moved up one bit for the 33-bit product.
constexpr uint64_t xPowerModP(int n) {
    uint32_t value = 0x80000000u;
    for (int i = 0; i < n; ++i)
        value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
    return uint64_t{value} << 1;
}

// floor(x^64 / P) for the Barrett reduction, bit-reflected over its 33 bits.
constexpr uint64_t barrettQuotient() {
    constexpr uint64_t polynomial = 0x104C11DB7u;   // P with its x^32 term, unreflected
    uint64_t remainder = 0, quotient = 0;
    for (int bit = 64; bit >= 0; --bit) {
        remainder = (remainder << 1) | (bit == 64 ? 1u : 0u);
        quotient <<= 1;
        if (remainder >> 32) {
            remainder ^= polynomial;
            quotient |= 1;
        }
    }
    uint64_t reflected = 0;
    for (int i = 0; i < 33; ++i)
        if ((quotient >> i) & 1u) reflected |= uint64_t{1} << (32 - i);
    return reflected;
}

constexpr uint64_t kFold4Low = xPowerModP(4 * 128 + 32), kFold4High = xPowerModP(4 * 128 - 32);
constexpr uint64_t kFold1Low = xPowerModP(128 + 32), kFold1High = xPowerModP(128 - 32);
constexpr uint64_t kFold32 = xPowerModP(64);
constexpr uint64_t kBarrettP = (uint64_t{kPolynomial} << 1) | 1u, kBarrettU = barrettQuotient();
static_assert(kFold4Low == 0x154442BD4u && kFold4High == 0x1C6E41596u && kFold1Low == 0x1751997D0u &&
                  kFold1High == 0x0CCAA009Eu && kFold32 == 0x163CD6124u &&
                  kBarrettU == 0x1F7011641u,
              "folding constants of the reflected CRC-32");

#define LUSYS_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

LUSYS_CLMUL_TARGET inline __attribute__((always_inline)) __m128i load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// One lane times the two halves of a constant, plus the next 16 bytes.
LUSYS_CLMUL_TARGET inline __attribute__((always_inline)) __m128i fold(__m128i lane, __m128i constants,
                                                                     __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                       _mm_clmulepi64_si128(lane, constants, 0x11)),
                         next);
}

// Folds the rest in 16 bytes at a time into the 128-bit lane, then reduces it to the
// 32-bit CRC: to 64 bits (appending the 32 zero bits the CRC definition implies), to
// 32 more, and a Barrett reduction.
LUSYS_CLMUL_TARGET inline __attribute__((always_inline)) uint32_t finishFold(
    __m128i x0, const unsigned char *bytes, std::size_t count) {
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    const __m128i fold32 = _mm_set_epi64x(0, kFold32);
    const __m128i barrett = _mm_set_epi64x(kBarrettU, kBarrettP);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    for (; count >= 16; bytes += 16, count -= 16)
        x0 = fold(x0, fold1, load(bytes));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(fold1, x0, 0x01));
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x0, low32), fold32, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

// Folding by carry-less multiplication. Four 128-bit lanes run over the data, each
// step multiplying a lane by x^512 (in two 64-bit halves) and adding the next 64
// bytes; the lanes are then folded into one. Takes a multiple of 16 bytes, at least
// 64. The stack may come 4-byte aligned from 32-bit callers, hence the realignment
// for any vector spill.
LUSYS_CLMUL_TARGET __attribute__((force_align_arg_pointer))
uint32_t crcFold(uint32_t crc, const unsigned char *bytes, std::size_t count) {
    const __m128i fold4 = _mm_set_epi64x(kFold4High, kFold4Low);
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
    bytes += 64;
    count -= 64;
    for (; count >= 64; bytes += 64, count -= 64) {
        x0 = fold(x0, fold4, load(bytes));
        x1 = fold(x1, fold4, load(bytes + 16));
        x2 = fold(x2, fold4, load(bytes + 32));
        x3 = fold(x3, fold4, load(bytes + 48));
    }
    x0 = fold(x0, fold1, x1);
    x0 = fold(x0, fold1, x2);
    x0 = fold(x0, fold1, x3);
    return finishFold(x0, bytes, count);
}

#define LUSYS_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

LUSYS_WIDE_TARGET inline __attribute__((always_inline)) __m256i fold(__m256i lane, __m256i constants,
                                                                    __m256i next) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(lane, constants, 0x00),
                                             _mm256_clmulepi64_epi128(lane, constants, 0x11)),
                            next);
}

LUSYS_WIDE_TARGET inline __attribute__((always_inline)) __m256i wide(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

constexpr uint64_t kFold8Low = xPowerModP(8 * 128 + 32), kFold8High = xPowerModP(8 * 128 - 32);
constexpr uint64_t kFold2Low = xPowerModP(2 * 128 + 32), kFold2High = xPowerModP(2 * 128 - 32);

// The same folding on 256-bit lanes (two 128-bit lanes each): four of them take 128
// bytes per step. Takes a multiple of 16 bytes, at least 128.
LUSYS_WIDE_TARGET __attribute__((force_align_arg_pointer))
uint32_t crcFoldWide(uint32_t crc, const unsigned char *bytes, std::size_t count) {
    const __m256i fold8 = _mm256_set_epi64x(kFold8High, kFold8Low, kFold8High, kFold8Low);
    const __m256i fold2 = _mm256_set_epi64x(kFold2High, kFold2Low, kFold2High, kFold2Low);
    __m256i y0 = _mm256_xor_si256(wide(bytes), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i y1 = wide(bytes + 32), y2 = wide(bytes + 64), y3 = wide(bytes + 96);
    bytes += 128;
    count -= 128;
    for (; count >= 128; bytes += 128, count -= 128) {
        y0 = fold(y0, fold8, wide(bytes));
        y1 = fold(y1, fold8, wide(bytes + 32));
        y2 = fold(y2, fold8, wide(bytes + 64));
        y3 = fold(y3, fold8, wide(bytes + 96));
    }
    y0 = fold(y0, fold2, y1);
    y0 = fold(y0, fold2, y2);
    y0 = fold(y0, fold2, y3);
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    __m128i x0 = fold(_mm256_castsi256_si128(y0), fold1, _mm256_extracti128_si256(y0, 1));
    return finishFold(x0, bytes, count);
}

// The processor's word alone is not enough: a system that does not save the SSE
// registers (Windows 95 on a newer processor) must keep to the integer variants.
bool processorHasClmul() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1) && (edx & bit_SSE2) &&
           os::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);
}

// The 256-bit lanes also need the system to save the AVX registers (XGETBV).
bool processorHasWideClmul() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!processorHasClmul() || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) return false;   // XMM and YMM state
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX2) && (ecx & bit_VPCLMULQDQ);
}

// Below these sizes, setting up a folding costs more than the step before it.
constexpr std::size_t kFoldMinimum = 64;
constexpr std::size_t kWideFoldMinimum = 256;

uint32_t crcClmul(uint32_t crc, const unsigned char *bytes, std::size_t count, bool wide) {
    if (count < kFoldMinimum) return crcSlicing8(crc, bytes, count);
    const std::size_t folded = count & ~static_cast<std::size_t>(15);
    crc = (wide && folded >= kWideFoldMinimum) ? crcFoldWide(crc, bytes, folded)
                                               : crcFold(crc, bytes, folded);
    return crcBytewise(crc, bytes + folded, count - folded);
}
#endif

enum Variant : int { kUnchosen = 0, kBytewise = 1, kSlicing8 = 2, kClmul = 3, kWideClmul = 4 };

// Chosen on first use; a race only stores the same answer twice.
std::atomic<int> chosenVariant{kUnchosen};

bool available(int variant) {
#ifdef LUSYS_CRC_CLMUL
    if (variant == kClmul) return processorHasClmul();
    if (variant == kWideClmul) return processorHasWideClmul();
#endif
    return variant == kBytewise || variant == kSlicing8;
}

int variant() {
    int chosen = chosenVariant.load(std::memory_order_relaxed);
    if (chosen == kUnchosen) {
        chosen = available(kWideClmul) ? kWideClmul : available(kClmul) ? kClmul : kSlicing8;
        chosenVariant.store(chosen, std::memory_order_relaxed);
    }
    return chosen;
}

} // namespace

uint32_t LU_API Lu_Crc32(uint32_t crc, int32_t count, const void *data)
{
    if (count < 1 || data == nullptr)
        return crc;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const auto length = static_cast<std::size_t>(count);
    switch (variant()) {
#ifdef LUSYS_CRC_CLMUL
    case kWideClmul: return crcClmul(crc, bytes, length, true);
    case kClmul: return crcClmul(crc, bytes, length, false);
#endif
    case kBytewise: return crcBytewise(crc, bytes, length);
    default: return crcSlicing8(crc, bytes, length);
    }
}

#ifdef LUSYS_FAULTS
// Test build only: forces one way of computing the CRC (1 byte by byte, 2 slicing by
// 8, 3 carry-less multiplication, 4 the same on 256-bit lanes; 0 goes back to the automatic choice). Answers 1 when
// that way is in use from now on, 0 when this processor lacks it (nothing changes).
extern "C" int32_t LU_API LuTest_Crc32Variant(int32_t forced) {
    if (forced == kUnchosen) {
        chosenVariant.store(kUnchosen);
        return 1;
    }
    if (!available(forced)) return 0;
    chosenVariant.store(forced);
    return 1;
}
#endif
