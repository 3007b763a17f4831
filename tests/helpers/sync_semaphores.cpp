// Second process of the semaphore-set tests: joins a set that the test created and
// works on its shared counts.
//   sync_semaphores join NAME COUNT [LISTINDEX]   init (list {LISTINDEX, 9}), free; 0 if init worked
//   sync_semaphores take NAME COUNT INDEX MOST    take INDEX up to MOST times without waiting;
//                                                 exit code = units taken
//   sync_semaphores pair NAME                     the wait-all scenario of the atomicity test
#include <cstdlib>
#include <cstring>

#include "lusys.h"

namespace {

enum Exit { kOk = 0, kUsage = 2, kInitFailed = 10, kTimedGetTook = 11, kSignalFailed = 12,
            kPairGetFailed = 13 };

uint32_t number(const char *text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 10)); }

int join(const char *name, uint32_t count, int32_t listIndex) {
    // A joiner's own initial counts must not change a set that exists.
    const LuSemInitialCount list[] = {{listIndex, 9}, {0, 0}};
    LuHandle set = LuSemSetInit(name, count, list);
    if (!set) return kInitFailed;
    LuSemSetFree(&set);
    return kOk;
}

int take(const char *name, uint32_t count, uint32_t index, uint32_t most) {
    LuHandle set = LuSemSetInit(name, count, nullptr);
    if (!set) return -1;
    int taken = 0;
    while (static_cast<uint32_t>(taken) < most && LuSemaphoreGet(set, 1, &index, 0) == LU_OK) ++taken;
    LuSemSetFree(&set);
    return taken;
}

// The test holds member 2 and waits on member 4. A get of 1 and 2 must time out
// having taken nothing; member 4 then tells the test so, and the same get, now
// without limit, completes once the test lets member 2 go.
int pair(const char *name) {
    const LuSemInitialCount list[] = {{4, 0}, {0, 0}};
    LuHandle set = LuSemSetInit(name, 4, list);
    if (!set) return kInitFailed;
    const uint32_t both[] = {1, 2};
    const uint32_t signal[] = {4};
    int result = kOk;
    if (LuSemaphoreGet(set, 2, both, 50) != LU_FAILED) result = kTimedGetTook;
    else if (LuSemaphoreRelease(set, 1, signal, 1) != LU_OK) result = kSignalFailed;
    else if (LuSemaphoreGet(set, 2, both, LU_SEM_WAIT_FOREVER) != LU_OK) result = kPairGetFailed;
    // Members 1 and 2 stay taken: the test checks that they were.
    LuSemSetFree(&set);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "join") == 0)
        return join(argv[2], number(argv[3]), argc >= 5 ? static_cast<int32_t>(number(argv[4])) : 1);
    if (argc >= 6 && std::strcmp(argv[1], "take") == 0)
        return take(argv[2], number(argv[3]), number(argv[4]), number(argv[5]));
    if (argc >= 3 && std::strcmp(argv[1], "pair") == 0) return pair(argv[2]);
    return kUsage;
}
