/*
 * Stores one integer preference, checks that it reads back, then times batches of 2000 reads and
 * 200 writes against the platform's peers. The reads are measured first because the write batches
 * replace the stored value. The preferences and the ini file are deleted at the end.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"

#include <cstdio>

namespace bench {

// A value the library holds in its registry store, read and written through the
// preference calls; the peers keep the same value in the platform's store.
void benchInt32Preference() {
    const char *iniName = "lusys_bench.ini";
    const std::string ini = peers::workPath(iniName);
    const char *section = "Bench Section";
    const char *key = "Answer";
    constexpr std::int32_t kValue = 42;
    // Clears what an earlier run may have left, so that the check below sees this run's write.
    LuDeletePreferences(ini.c_str(), 0);
    std::int32_t value = 0;
    // The default of -1 differs from kValue, so a missing key cannot pass for the stored 42.
    if (LuWriteInt32Preference(ini.c_str(), 0, 0, 0, section, key, kValue) != LU_OK ||
        LuReadInt32Preference(ini.c_str(), 0, 0, 0, section, key, -1, &value) != LU_OK ||
        value != kValue) {
        std::fprintf(stderr, "the preference cannot be stored\n");
        return;
    }
    constexpr int kReads = 2000;
    constexpr int kWrites = 200;
    const peers::PreferencePeers platform =
        peers::int32Preferences({iniName, section, key, kValue}, kReads, kWrites);
    const Side read{[=] {
        for (int i = 0; i < kReads; ++i) {
            std::int32_t got = 0;
            use(static_cast<std::uint32_t>(
                LuReadInt32Preference(ini.c_str(), 0, 0, 0, section, key, -1, &got)));
            use(static_cast<std::uint32_t>(got));
        }
        return static_cast<std::size_t>(kReads);
    }};
    compareRows("LuReadInt32Preference of a stored value", 11, read, platform.reads);
    const Side write{[=] {
        // Writing i makes each write change the value: a batch ends on 199 and the next begins
        // with 0.
        for (int i = 0; i < kWrites; ++i)
            use(static_cast<std::uint32_t>(
                LuWriteInt32Preference(ini.c_str(), 0, 0, 0, section, key, i)));
        return static_cast<std::size_t>(kWrites);
    }};
    compareRows("LuWriteInt32Preference", 11, write, platform.writes);
    LuDeletePreferences(ini.c_str(), 0);
    std::remove(ini.c_str());
}

} // namespace bench
