// Second process of the preference stress: several of it write and read blocks, strings
// and integers of one section at the same time. Sharing failures are allowed (a write
// gives 1); anything a read delivers must be a whole value.
//   stress_prefs INI WRITER SEED OPERATIONS MILLISECONDS RESULT [SECTION]
// SECTION is the section's spelling, kPrefSection unless given.
// Writes to RESULT: operations, block writes that worked, block writes refused, block
// reads that delivered, torn block reads, bad strings, bad integers, unexpected results,
// and the mask of block keys written. Exit code: 0 ran, 2 bad arguments.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lusys.h"
#include "stress_prefs.h"
#include "stress_random.h"

namespace {

struct Figures {
    unsigned long operations = 0, blockWrites = 0, blockRefused = 0, blockReads = 0, torn = 0,
                  badText = 0, badInt = 0, unexpected = 0, written = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 7 && argc != 8) return 2;
    const char *ini = argv[1];
    const char *section = argc == 8 ? argv[7] : stress::kPrefSection;
    const uint32_t writer = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    uint32_t state = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) | 1;
    const unsigned long operations = std::strtoul(argv[4], nullptr, 10);
    const DWORD limit = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
    auto next = [&state] { return stress::next(state); };

    using namespace stress;
    Figures f;
    uint32_t sequence = 0;
    static char bytes[8192];
    const DWORD start = GetTickCount();
    for (; f.operations < operations && GetTickCount() - start < limit; ++f.operations) {
        const unsigned key = next() % kPrefKeys;
        const std::string block = keyName("Block", key);
        const std::string text = keyName("Text", key);
        const std::string number = keyName("Number", key);
        const unsigned r = next() % 100;
        if (r < 30) {
            const std::string value = makeBlock(key, writer, ++sequence, 24 + next() % 1500);
            const LuStatus s =
                LuWriteBlockPreference(ini, 0, 0, 0, section, block.c_str(), value.data(),
                                       static_cast<uint32_t>(value.size()));
            if (s == LU_OK) {
                ++f.blockWrites;
                f.written |= 1ul << key;
            } else if (s == LU_FAILED) {
                ++f.blockRefused;
            } else {
                ++f.unexpected;
            }
        } else if (r < 60) {
            uint32_t size = sizeof bytes;
            const LuStatus s = LuReadBlockPreference(ini, 0, 0, 0, section, block.c_str(),
                                                     nullptr, 0, bytes, &size);
            if (s == LU_OK) {
                ++f.blockReads;
                if (!wholeBlock(bytes, size, key)) ++f.torn;
            } else if (s != LU_FAILED) {
                ++f.unexpected;
            }
        } else if (r < 70) {
            const uint32_t size =
                LuGetBlockSizePreference(ini, 0, 0, 0, section, block.c_str());
            if (size != 0 && (size < sizeof(BlockHeader) || size > 24 + 1500)) ++f.torn;
        } else if (r < 80) {
            const std::string value = makeText(key, writer, ++sequence);
            if (LuWriteStringPreference(ini, 0, 0, 0, section, text.c_str(), value.c_str()) !=
                LU_OK)
                ++f.unexpected;
        } else if (r < 90) {
            char value[128];
            uint32_t size = sizeof value;
            if (LuReadStringPreference(ini, 0, 0, 0, section, text.c_str(), "none", value,
                                       &size) != LU_OK)
                ++f.unexpected;
            else if (std::string(value) != "none" && !wholeText(value, key))
                ++f.badText;
        } else if (r < 95) {
            const int32_t value = static_cast<int32_t>(writer * 1000000u + (++sequence % 1000000u));
            if (LuWriteInt32Preference(ini, 0, 0, 0, section, number.c_str(), value) != LU_OK)
                ++f.unexpected;
        } else {
            int32_t value = 0;
            if (LuReadInt32Preference(ini, 0, 0, 0, section, number.c_str(), -1, &value) !=
                LU_OK)
                ++f.unexpected;
            else if (value != -1 && (value < 0 || value / 1000000 > 15))
                ++f.badInt;
        }
    }
    if (FILE *out = std::fopen(argv[6], "w")) {
        std::fprintf(out, "%lu %lu %lu %lu %lu %lu %lu %lu %lu\n", f.operations, f.blockWrites,
                     f.blockRefused, f.blockReads, f.torn, f.badText, f.badInt, f.unexpected,
                     f.written);
        std::fclose(out);
    }
    return 0;
}
