// Running CRC-32 over byte ranges: the reflected CRC of polynomial 0xEDB88320, with no
// complement on entry or exit; the caller picks the start value and uses the result
// as it comes.
//
// Ways to the same value, all bit-identical:
// - byte by byte through the standard table (the reference; used for short tails);
// - slicing by 8: eight bytes per step through eight tables derived from it;
// - carry-less multiplication (crc32_fold.cpp): PCLMULQDQ folding 64 bytes per step,
//   or 128 bytes per step on 256-bit lanes (VPCLMULQDQ), or 256 bytes per step on
//   512-bit lanes (AVX-512 with VPCLMULQDQ), where the processor has it.
// The fastest the processor and system allow is chosen once. Every table and constant
// is built at compile time and lives in read-only data.
#include "crc32.h"

#include "lusys.h"

#include <atomic>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "slicing reads words little-endian");

namespace lusys::crc {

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

namespace {

// The numbers are those of the test build's LuTest_Crc32Variant.
enum Variant : int {
    kUnchosen = 0,
    kBytewise = 1,
    kSlicing8 = 2,
    kClmul = 3,       // carry-less multiplication on 128-bit lanes
    kWideClmul = 4,   // on 256-bit lanes
    kClmul512 = 5,    // on 512-bit lanes
};

std::atomic<int> chosenVariant{kUnchosen};

bool available(int variant) {
#ifdef LUSYS_CRC_CLMUL
    if (variant == kClmul) return foldsOn(Lanes::k128);
    if (variant == kWideClmul) return foldsOn(Lanes::k256);
    if (variant == kClmul512) return foldsOn(Lanes::k512);
#endif
    return variant == kBytewise || variant == kSlicing8;
}

// Chosen on first use, out of the way of every later call; a race only stores the
// same answer twice.
__attribute__((noinline)) int chooseVariant() {
    const int chosen = available(kClmul512)    ? kClmul512
                       : available(kWideClmul) ? kWideClmul
                       : available(kClmul)     ? kClmul
                                               : kSlicing8;
    chosenVariant.store(chosen, std::memory_order_relaxed);
    return chosen;
}

int variant() {
    const int chosen = chosenVariant.load(std::memory_order_relaxed);
    return chosen != kUnchosen ? chosen : chooseVariant();
}

} // namespace
} // namespace lusys::crc

using namespace lusys::crc;

uint32_t LU_API Lu_Crc32(uint32_t crc, int32_t count, const void *data)
{
    if (count < 1 || data == nullptr)
        return crc;
    const auto *bytes = static_cast<const unsigned char *>(data);
    const auto length = static_cast<std::size_t>(count);
    switch (variant()) {
#ifdef LUSYS_CRC_CLMUL
    case kClmul512: return crcClmul(crc, bytes, length, Lanes::k512);
    case kWideClmul: return crcClmul(crc, bytes, length, Lanes::k256);
    case kClmul: return crcClmul(crc, bytes, length, Lanes::k128);
#endif
    case kBytewise: return crcBytewise(crc, bytes, length);
    default: return crcSlicing8(crc, bytes, length);
    }
}

#ifdef LUSYS_FAULTS
// Test build only: forces one way of computing the CRC, by its Variant number (0 goes
// back to the automatic choice). Answers 1 when that way is in use from now on, 0 when
// this processor or system lacks it or there is no such way (nothing changes).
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
