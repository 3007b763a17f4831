// Folding by carry-less multiplication (PCLMULQDQ; VPCLMULQDQ on 256-bit lanes, and
// with AVX-512 on 512-bit ones), bit-identical to the table: the data are taken as a
// polynomial over GF(2), and lanes of it are multiplied ahead by x^n mod P, so that
// many lanes run side by side; the last one left is reduced to the 32-bit CRC. Each
// variant has its own target attribute, and is called only where the processor has
// it (asked with cpuid) and the system saves its registers.
#include "crc32.h"

#ifdef LUSYS_CRC_CLMUL
#include <cpuid.h>
#include <immintrin.h>

#include "../os/os.h"

namespace lusys::crc {
namespace {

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

// What a pair of constants must do: the carry-less products of a 128-bit lane's low
// half with the first and its high half with the second, added, have the CRC (from 0)
// of the lane followed by `bits` / 8 zero bytes, so they stand for the lane that many
// bits further on. Checked on two lanes.
constexpr bool movesLane(uint64_t low, uint64_t high, int bits) {
    const uint64_t lanes[2][2] = {{0x0123456789ABCDEFu, 0xFEDCBA9876543210u},
                                  {0x8000000000000001u, 0x5A5A5A5AC3C3C3C3u}};
    for (const auto &lane : lanes) {
        uint64_t product[2] = {0, 0};
        for (int i = 0; i < 64; ++i) {
            if ((low >> i) & 1u) {
                product[0] ^= lane[0] << i;
                product[1] ^= i ? lane[0] >> (64 - i) : 0;
            }
            if ((high >> i) & 1u) {
                product[0] ^= lane[1] << i;
                product[1] ^= i ? lane[1] >> (64 - i) : 0;
            }
        }
        uint32_t moved = 0, folded = 0;
        for (int i = 0; i < 16 + bits / 8; ++i) {
            const uint32_t byte = i < 16 ? static_cast<uint32_t>(lane[i / 8] >> (8 * (i % 8))) & 0xFFu : 0;
            moved = kCrcTable[(moved ^ byte) & 0xFFu] ^ (moved >> 8);
        }
        for (int i = 0; i < 16; ++i)
            folded = kCrcTable[(folded ^ (product[i / 8] >> (8 * (i % 8)))) & 0xFFu] ^ (folded >> 8);
        if (moved != folded) return false;
    }
    return true;
}
static_assert(movesLane(kFold4Low, kFold4High, 4 * 128) && movesLane(kFold1Low, kFold1High, 128),
              "folding constants move a lane on");

#define LUSYS_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))
// The stack may come 4-byte aligned from 32-bit callers, hence the realignment for any
// vector spill.
#ifdef __i386__
#define LUSYS_REALIGN __attribute__((force_align_arg_pointer))
#else
#define LUSYS_REALIGN
#endif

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

// The CRC (from 0) of a lane, given moved on by 64 bits as a pair of constants moves it,
// in the low 96 bits: those folded to 64 bits, then a Barrett reduction.
LUSYS_CLMUL_TARGET inline __attribute__((always_inline)) uint32_t reduce96(__m128i x0) {
    const __m128i fold32 = _mm_set_epi64x(0, kFold32);
    const __m128i barrett = _mm_set_epi64x(kBarrettU, kBarrettP);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x0, low32), fold32, 0x00));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x0, t), 1));
}

// Folds the rest in 16 bytes at a time into the 128-bit lane, then reduces it to the
// 32-bit CRC, the first step moving it on by 64 bits.
LUSYS_CLMUL_TARGET inline __attribute__((always_inline)) uint32_t finishFold(
    __m128i x0, const unsigned char *bytes, std::size_t count) {
    const __m128i fold1 = _mm_set_epi64x(kFold1High, kFold1Low);
    for (; count >= 16; bytes += 16, count -= 16)
        x0 = fold(x0, fold1, load(bytes));
    return reduce96(_mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(fold1, x0, 0x01)));
}

// Folding by carry-less multiplication. Four 128-bit lanes run over the data, each
// step multiplying a lane by x^512 (in two 64-bit halves) and adding the next 64
// bytes; the lanes are then folded into one. Takes a multiple of 16 bytes, at least
// 64.
LUSYS_CLMUL_TARGET LUSYS_REALIGN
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
static_assert(kFold8Low == 0x1E88EF372u && kFold8High == 0x14A7FE880u && kFold2Low == 0x0F1DA05AAu &&
                  kFold2High == 0x15A546366u && movesLane(kFold8Low, kFold8High, 8 * 128) &&
                  movesLane(kFold2Low, kFold2High, 2 * 128),
              "folding constants of the 256-bit lanes");

// The same folding on 256-bit lanes (two 128-bit lanes each): four of them take 128
// bytes per step. Takes a multiple of 16 bytes, at least 128.
LUSYS_WIDE_TARGET LUSYS_REALIGN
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

#define LUSYS_ZMM_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,avx2,pclmul,sse4.1")))

// Both products and the next 64 bytes in one three-way exclusive or.
LUSYS_ZMM_TARGET inline __attribute__((always_inline)) __m512i fold(__m512i lane, __m512i constants,
                                                                   __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, constants, 0x00),
                                     _mm512_clmulepi64_epi128(lane, constants, 0x11), next, 0x96);
}

LUSYS_ZMM_TARGET inline __attribute__((always_inline)) __m512i zmm(const unsigned char *p) {
    return _mm512_loadu_si512(p);
}

// One 128-bit part of a 512-bit lane. (GCC 12's headers make the unmasked extraction
// warn of an uninitialized value.)
template <int kPart>
LUSYS_ZMM_TARGET inline __attribute__((always_inline)) __m128i part(__m512i lane) {
    return _mm512_maskz_extracti32x4_epi32(0xF, lane, kPart);
}

// The words of `later` moved up by `index`'s shift, those of `earlier` coming in below.
LUSYS_ZMM_TARGET inline __attribute__((always_inline)) __m512i shiftIn(__m512i earlier, __m512i later,
                                                                      __m512i index) {
    return _mm512_permutex2var_epi32(earlier, index, later);
}

constexpr uint64_t kFold16Low = xPowerModP(16 * 128 + 32), kFold16High = xPowerModP(16 * 128 - 32);
static_assert(kFold16Low == 0x11542778Au && kFold16High == 0x1322D1430u &&
                  movesLane(kFold16Low, kFold16High, 16 * 128),
              "folding constants of the 512-bit lanes");

// The final reduction takes all sixteen 128-bit lanes of the four accumulators at
// once: lane n (15 the last) is moved on by (15 - n) lanes and 64 bits, to where the
// first step of the reduction would put the last lane. Its pair is part n % 4 of
// accumulator n / 4's constants.
struct LaneConstants {
    alignas(64) uint64_t pairs[4][8];
};

constexpr int toReduction(int lane) { return (15 - lane) * 128 + 64; }

constexpr LaneConstants makeToReduction() {
    LaneConstants constants{};
    for (int lane = 0; lane < 16; ++lane) {
        constants.pairs[lane / 4][2 * (lane % 4)] = xPowerModP(toReduction(lane) + 32);
        constants.pairs[lane / 4][2 * (lane % 4) + 1] = xPowerModP(toReduction(lane) - 32);
    }
    return constants;
}

constexpr LaneConstants kToReduction = makeToReduction();

constexpr bool movesEveryLane() {
    for (int lane = 0; lane < 16; ++lane)
        if (!movesLane(kToReduction.pairs[lane / 4][2 * (lane % 4)],
                       kToReduction.pairs[lane / 4][2 * (lane % 4) + 1], toReduction(lane)))
            return false;
    return true;
}
static_assert(kToReduction.pairs[3][6] == kFold1High && kToReduction.pairs[3][7] == 0x1DB710640u &&
                  kToReduction.pairs[0][0] == 0x1322D1430u && movesEveryLane(),
              "constants of the final reduction on 512-bit lanes");

// The same folding on 512-bit lanes (four 128-bit lanes each): four of them take 256
// bytes per step, enough to cover the multiply's latency, and all sixteen lanes are
// reduced at once. Takes any count from 32 on, with no 16-byte steps at the end: the
// first window of 256 bytes holds whatever there is beyond the whole steps (in whole
// words), after zeros, which change nothing; at most 3 bytes are left for the table.
LUSYS_ZMM_TARGET LUSYS_REALIGN
uint32_t crcFold512(uint32_t crc, const unsigned char *bytes, std::size_t count) {
    const std::size_t tail = count % 4;
    const std::size_t head = (count - tail) % 256;
    __m512i z0, z1, z2, z3;
    if (count >= 256) {
        z0 = zmm(bytes), z1 = zmm(bytes + 64), z2 = zmm(bytes + 128), z3 = zmm(bytes + 192);
    } else {
        // Masked loads neither read nor fault on the words past the range.
        const uint64_t words = (uint64_t{1} << (head / 4)) - 1;
        const auto wordsOf = [words](int accumulator) {
            return static_cast<__mmask16>(words >> (16 * accumulator));
        };
        z0 = _mm512_maskz_loadu_epi32(wordsOf(0), bytes);
        z1 = _mm512_maskz_loadu_epi32(wordsOf(1), bytes + 64);
        z2 = _mm512_maskz_loadu_epi32(wordsOf(2), bytes + 128);
        z3 = _mm512_maskz_loadu_epi32(wordsOf(3), bytes + 192);
    }
    // The running value goes into the first word of the data; only the accumulator
    // that holds it waits for the value.
    const int zeros = head ? static_cast<int>(256 - head) / 4 : 0;   // words before the data
    if (!zeros) {
        z0 = _mm512_xor_si512(z0, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    } else {
        const __m512i index = _mm512_and_si512(
            _mm512_add_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                             _mm512_set1_epi32(16 - zeros % 16)),
            _mm512_set1_epi32(31));
        const __m512i none = _mm512_setzero_si512();
        const __m512i opening = shiftIn(none, z0, index);
        const __m512i begun = _mm512_mask_xor_epi32(opening, static_cast<__mmask16>(1u << (zeros % 16)),
                                                    opening, _mm512_set1_epi32(static_cast<int>(crc)));
        switch (zeros / 16) {
        case 0:
            z3 = shiftIn(z2, z3, index);
            z2 = shiftIn(z1, z2, index);
            z1 = shiftIn(z0, z1, index);
            z0 = begun;
            break;
        case 1:
            z3 = shiftIn(z1, z2, index);
            z2 = shiftIn(z0, z1, index);
            z1 = begun;
            z0 = none;
            break;
        case 2:
            z3 = shiftIn(z0, z1, index);
            z2 = begun;
            z1 = z0 = none;
            break;
        default:
            z3 = begun;
            z2 = z1 = z0 = none;
            break;
        }
    }
    const std::size_t window = head ? head : 256;
    bytes += window;
    const __m512i fold16 = _mm512_set_epi64(kFold16High, kFold16Low, kFold16High, kFold16Low, kFold16High,
                                            kFold16Low, kFold16High, kFold16Low);
    for (std::size_t steps = (count - tail - window) / 256; steps; --steps, bytes += 256) {
        z0 = fold(z0, fold16, zmm(bytes));
        z1 = fold(z1, fold16, zmm(bytes + 64));
        z2 = fold(z2, fold16, zmm(bytes + 128));
        z3 = fold(z3, fold16, zmm(bytes + 192));
    }
    const auto &to = kToReduction.pairs;
    const __m512i c0 = _mm512_load_si512(to[0]), c1 = _mm512_load_si512(to[1]);
    const __m512i c2 = _mm512_load_si512(to[2]), c3 = _mm512_load_si512(to[3]);
    const __m512i all = _mm512_ternarylogic_epi64(
        _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z0, c0, 0x00), _mm512_clmulepi64_epi128(z0, c0, 0x11),
                                  _mm512_clmulepi64_epi128(z1, c1, 0x00), 0x96),
        _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z1, c1, 0x11), _mm512_clmulepi64_epi128(z2, c2, 0x00),
                                  _mm512_clmulepi64_epi128(z2, c2, 0x11), 0x96),
        _mm512_xor_si512(_mm512_clmulepi64_epi128(z3, c3, 0x00), _mm512_clmulepi64_epi128(z3, c3, 0x11)), 0x96);
    const __m128i x0 =
        _mm_xor_si128(_mm_ternarylogic_epi64(part<0>(all), part<1>(all), part<2>(all), 0x96), part<3>(all));
    return crcBytewise(reduce96(x0), bytes, tail);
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

// The 512-bit lanes need the system to save all of the AVX-512 state: opmask
// registers and the upper halves of zmm0-15 as well as zmm16-31 (XGETBV bits 5-7).
bool processorHasClmul512() {
    if (!processorHasWideClmul()) return false;
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0xE6u) != 0xE6u) return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX512F) && (ebx & bit_AVX512VL);
}

// Below these sizes, setting up a folding costs more than the step before it. The
// 512-bit one takes over from the tables early: its cost hardly grows up to 256 bytes.
constexpr std::size_t kFoldMinimum = 64;
constexpr std::size_t kWideFoldMinimum = 256;
constexpr std::size_t kFold512Minimum = 32;

} // namespace

bool foldsOn(Lanes lanes) {
    switch (lanes) {
    case Lanes::k512: return processorHasClmul512();
    case Lanes::k256: return processorHasWideClmul();
    default: return processorHasClmul();
    }
}

uint32_t crcClmul(uint32_t crc, const unsigned char *bytes, std::size_t count, Lanes widest) {
    if (widest == Lanes::k512 && count >= kFold512Minimum) return crcFold512(crc, bytes, count);
    if (count < kFoldMinimum) return crcSlicing8(crc, bytes, count);
    const std::size_t folded = count & ~static_cast<std::size_t>(15);
    crc = (widest != Lanes::k128 && folded >= kWideFoldMinimum) ? crcFoldWide(crc, bytes, folded)
                                                                : crcFold(crc, bytes, folded);
    return crcSlicing8(crc, bytes + folded, count - folded);
}

} // namespace lusys::crc
#endif
