// Second process of the block crash tests: one block operation of block_crash.h with the
// process set to end at its Nth platform call, or rewrites of the fixture's blocks and
// scalars until it is killed.
//   block_crash OPERATION INI N                    (N 0: no crash)
//   block_crash churn INI SEED MILLISECONDS READY  (READY is made after the first write)
// Exit code: 0 the operation completed (the churn ran its time), 3 it failed, 2 bad
// arguments; a crash ends the process with lu_test::kCrashExitCode.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "block_crash.h"
#include "lu_test.h"
#include "stress_random.h"

namespace {

using namespace block_crash;

int churn(const char *ini, std::uint32_t state, DWORD milliseconds, const char *ready) {
    std::uint32_t sequence = 0;
    bool signalled = false;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        const std::uint32_t r = stress::next(state) % 100;
        ++sequence;
        if (r < 70) {
            const unsigned key = stress::next(state) % kFixtureKeys;
            const std::string bytes =
                blockOf(key, Churn, 1 + stress::next(state) % kLargestBlock, sequence);
            LuWriteBlockPreference(ini, 0, 0, 0, kSection, keyName(key).c_str(), bytes.data(),
                                   static_cast<std::uint32_t>(bytes.size()));
        } else if (r < 85) {
            LuWriteStringPreference(ini, 0, 0, 0, kSection, kText,
                                    stress::makeText(0, Churn, sequence).c_str());
        } else {
            LuWriteInt32Preference(ini, 0, 0, 0, kSection, kNumber,
                                   kNumberValue + static_cast<std::int32_t>(sequence));
        }
        if (!signalled) {
            if (FILE *file = std::fopen(ready, "w")) std::fclose(file);
            signalled = true;
        }
    }
    return Completed;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 6 && std::strcmp(argv[1], "churn") == 0)
        return churn(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) | 1,
                     static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)), argv[5]);
    const Operation *operation = argc == 4 ? operationNamed(argv[1]) : nullptr;
    if (!operation) return BadArguments;
    const char *ini = argv[2];
    const auto nth = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));

    // The process's own first use of the library (the registry mode, the heap) is over
    // before the count starts; it touches no block.
    std::int32_t number = 0;
    LuReadInt32Preference(ini, 0, 0, 0, kSection, kNumber, 0, &number);
    if (nth > 0) LuFault_ArmCrash(kEveryCall, nth);
    const bool completed = perform(ini, *operation);
    LuFault_Disarm();
    return completed ? Completed : OperationFailed;
}
