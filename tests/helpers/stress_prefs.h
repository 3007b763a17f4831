// What the preference stress writes: blocks, strings and integers that describe
// themselves, so that any reader can tell a whole value from a torn or foreign one.
// Shared by helpers/stress_prefs.cpp (the writers) and test_stress (the final check).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace stress {

constexpr unsigned kPrefKeys = 5;
constexpr char kPrefSection[] = "Shared";
constexpr std::uint32_t kBlockMagic = 0x4B42554Cu; // "LUBK"

struct BlockHeader {
    std::uint32_t magic, key, writer, sequence, length, check;
};

inline unsigned char payloadByte(const BlockHeader &h, std::uint32_t i) {
    return static_cast<unsigned char>(h.key * 31 + h.writer * 7 + h.sequence * 13 + i);
}

inline std::string makeBlock(std::uint32_t key, std::uint32_t writer, std::uint32_t sequence,
                             std::uint32_t length) {
    if (length < sizeof(BlockHeader)) length = sizeof(BlockHeader);
    BlockHeader h{kBlockMagic, key, writer, sequence, length, 0};
    h.check = h.magic ^ h.key ^ (h.writer << 8) ^ (h.sequence << 12) ^ h.length;
    std::string bytes(length, '\0');
    std::memcpy(&bytes[0], &h, sizeof h);
    for (std::uint32_t i = sizeof h; i < length; ++i)
        bytes[i] = static_cast<char>(payloadByte(h, i));
    return bytes;
}

// True when the bytes are one whole block of `key`, as some writer wrote it.
inline bool wholeBlock(const char *bytes, std::uint32_t size, std::uint32_t key) {
    if (size < sizeof(BlockHeader)) return false;
    BlockHeader h;
    std::memcpy(&h, bytes, sizeof h);
    if (h.magic != kBlockMagic || h.key != key || h.length != size ||
        h.check != (h.magic ^ h.key ^ (h.writer << 8) ^ (h.sequence << 12) ^ h.length))
        return false;
    for (std::uint32_t i = sizeof h; i < size; ++i)
        if (static_cast<unsigned char>(bytes[i]) != payloadByte(h, i)) return false;
    return true;
}

inline std::string makeText(std::uint32_t key, std::uint32_t writer, std::uint32_t sequence) {
    char text[64];
    std::snprintf(text, sizeof text, "v-%u-%u-%u-%u", key, writer, sequence,
                  (writer * 7919u + sequence * 104729u + key) % 100000u);
    return text;
}

inline bool wholeText(const std::string &text, std::uint32_t key) {
    unsigned k = 0, writer = 0, sequence = 0, check = 0;
    if (std::sscanf(text.c_str(), "v-%u-%u-%u-%u", &k, &writer, &sequence, &check) != 4)
        return false;
    return k == key && makeText(k, writer, sequence) == text;
}

inline std::string keyName(const char *stem, unsigned key) { return stem + std::to_string(key); }

} // namespace stress
