// What the crash tests of the block preferences store and do: one section with blocks of
// several sizes and two scalars, and the operations that a helper process performs with a
// crash armed. Shared by helpers/block_crash.cpp (the process that dies) and
// test_block_crash (the process that checks what it left).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lusys.h"
#include "stress_prefs.h"

namespace block_crash {

// The crash counts every platform call that has a fault hook.
constexpr char kEveryCall[] = "*";

constexpr char kSection[] = "Crash";
constexpr char kText[] = "Title";
constexpr char kNumber[] = "Count";
constexpr std::int32_t kNumberValue = 4711;

// The fixture's blocks, written in this order: keys 1 and 2 have blocks on both sides.
constexpr unsigned kFixtureKeys = 4;
constexpr std::uint32_t kFixtureSizes[kFixtureKeys] = {1, 3000, 517, 64};
// Keys that only the operations and the checks write.
constexpr unsigned kAppendedKey = 4, kDefaultKey = 5, kFollowUpKey = 6;
constexpr unsigned kKeys = 7;
constexpr std::uint32_t kLargestBlock = 3000;

// Who wrote a block: the generation sits in the block's writer field.
enum Generation : std::uint32_t { Fixture, First, Second, FollowUp, Churn };

inline std::string keyName(unsigned key) { return stress::keyName("Blk", key); }

// The bytes of one key in one generation. Blocks too short for the header of
// stress_prefs.h are one byte repeated, which tells the key and the generation.
constexpr unsigned kShortBase = 0x40, kGenerations = 8;
inline std::string blockOf(unsigned key, std::uint32_t generation, std::uint32_t size,
                           std::uint32_t sequence = 0) {
    if (size < sizeof(stress::BlockHeader))
        return std::string(size, static_cast<char>(kShortBase + key * kGenerations + generation));
    return stress::makeBlock(key, generation, sequence, size);
}

// True when the bytes are one whole block of `key`, of whatever generation and sequence.
inline bool wholeBlockOf(const std::string &bytes, unsigned key) {
    if (bytes.size() >= sizeof(stress::BlockHeader))
        return stress::wholeBlock(bytes.data(), static_cast<std::uint32_t>(bytes.size()), key);
    if (bytes.empty()) return false;
    const unsigned first = static_cast<unsigned char>(bytes[0]);
    return first >= kShortBase && (first - kShortBase) / kGenerations == key &&
           bytes == std::string(bytes.size(), bytes[0]);
}

inline std::string fixtureBlock(unsigned key) {
    return blockOf(key, Fixture, kFixtureSizes[key]);
}
inline std::string fixtureText() { return stress::makeText(0, Fixture, 0); }

// One operation of a helper: a write of `key` with new bytes, or a read of it with those
// bytes as the default block (which stores them, the key having no block).
struct Operation {
    const char *name;
    unsigned key;
    std::uint32_t generation, size;
    bool readsDefault;
    std::string bytes() const { return blockOf(key, generation, size); }
};

constexpr Operation kRewrite{"rewrite", 1, First, 1800, false};
constexpr Operation kAppend{"append", kAppendedKey, First, 700, false};
constexpr Operation kStoreDefault{"default", kDefaultKey, First, 333, true};
// The write that follows an interrupted rewrite, and so has the recovery to do.
constexpr Operation kRewriteAfterCrash{"rewrite-after", 2, Second, 450, false};
constexpr Operation kOperations[] = {kRewrite, kAppend, kStoreDefault, kRewriteAfterCrash};

// Performs the operation; true when it gave 0 (and a read, the default's bytes).
inline bool perform(const char *ini, const Operation &operation) {
    const std::string key = keyName(operation.key);
    const std::string bytes = operation.bytes();
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (!operation.readsDefault)
        return LuWriteBlockPreference(ini, 0, 0, 0, kSection, key.c_str(), bytes.data(), size) ==
               LU_OK;
    static char read[kLargestBlock];
    std::uint32_t capacity = sizeof read;
    return LuReadBlockPreference(ini, 0, 0, 0, kSection, key.c_str(), bytes.data(), size, read,
                                 &capacity) == LU_OK &&
           std::memcmp(read, bytes.data(), size) == 0;
}

inline const Operation *operationNamed(const char *name) {
    for (const Operation &operation : kOperations)
        if (std::strcmp(operation.name, name) == 0) return &operation;
    return nullptr;
}

// Exit codes of the helper, besides the crash's.
enum Exit : int { Completed = 0, BadArguments = 2, OperationFailed = 3 };

} // namespace block_crash
