// Number text: LuAtoi against a parse written from its rules (a sign only in the first
// place, every other non-digit passed over, arithmetic modulo 2^32), read from a heap
// copy of exactly the input and its terminator so that a read past the end is caught;
// LuItoa and LuLtos into buffers of exactly their documented sizes, their texts
// checked against the standard formatting and read back.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz_support.h"

namespace {

// The documented parse, independent of the library's own code path.
int32_t referenceAtoi(const char *text) {
    const size_t length = std::strlen(text);
    uint64_t magnitude = 0;                        // kept modulo 2^32 below
    size_t first = 0;
    bool negative = false;
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        first = 1;
    }
    for (size_t i = first; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') continue;
        magnitude = (magnitude * 10 + (c - '0')) & 0xFFFFFFFFu;
    }
    const uint32_t value = static_cast<uint32_t>(magnitude);
    const uint32_t result = negative ? static_cast<uint32_t>(0u - value) : value;
    int32_t signedResult;
    std::memcpy(&signedResult, &result, sizeof result);
    return signedResult;
}

// An exactly sized heap copy: the text and its terminator, nothing more.
std::unique_ptr<char[]> exactCopy(const char *text, size_t length) {
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

void checkItoa(int32_t value) {
    std::unique_ptr<char[]> buffer(new char[LU_DECIMAL_TEXT_SIZE]);
    char *answer = LuItoa(value, buffer.get());
    FUZZ_CHECK(answer == buffer.get(), "LuItoa(%" PRId32 ") did not return its buffer", value);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRId32, value);
    FUZZ_CHECK(std::strcmp(buffer.get(), expected) == 0, "LuItoa(%" PRId32 ") gave \"%s\"", value,
               buffer.get());
    FUZZ_CHECK(LuAtoi(buffer.get()) == value, "LuAtoi(LuItoa(%" PRId32 ")) gave %" PRId32, value,
               LuAtoi(buffer.get()));
}

void checkLtos(uint32_t value) {
    std::unique_ptr<char[]> buffer(new char[LU_HEX_TEXT_SIZE]);
    char *answer = LuLtos(value, buffer.get());
    FUZZ_CHECK(answer == buffer.get(), "LuLtos(%08" PRIX32 ") did not return its buffer", value);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08" PRIX32, value);
    FUZZ_CHECK(std::strcmp(buffer.get(), expected) == 0, "LuLtos(%08" PRIX32 ") gave \"%s\"",
               value, buffer.get());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FUZZ_CHECK(LuAtoi(nullptr) == 0, "LuAtoi(null) is not 0");
    FUZZ_CHECK(LuItoa(5, nullptr) == nullptr && LuLtos(5, nullptr) == nullptr,
               "a null buffer was not refused");
    const int32_t limits[] = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MIN + 1, 10, -10};
    for (int32_t v : limits) checkItoa(v);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The whole input as text: up to its first zero byte, as the library sees it.
    const char *raw = reinterpret_cast<const char *>(data);
    const size_t length = strnlen(raw, size);
    std::unique_ptr<char[]> text = exactCopy(raw, length);
    const int32_t parsed = LuAtoi(text.get());
    const int32_t expected = referenceAtoi(text.get());
    FUZZ_CHECK(parsed == expected, "LuAtoi(\"%s\") gave %" PRId32 ", the rules give %" PRId32,
               text.get(), parsed, expected);

    // Every text of a parsed value reads back as that value.
    checkItoa(parsed);

    // Values straight from the bytes, for LuItoa and LuLtos.
    fuzz::Input in(data, size);
    while (in.left() >= 4) {
        const uint32_t bits = in.u32();
        int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        checkItoa(value);
        checkLtos(bits);
    }
    return 0;
}
