// Second process of the fault sweep: its very first library calls run with the Nth seam
// call failing, so that every piece of lazily made state (the heap or the pool table, the
// registry mode, the thread-memory table) meets a failure while it is being made.
//   fault_fresh N INI
// INI's section F holds "Stored" in the registry (written by the test) and nothing else.
// Exit code: 0 a failure was injected and everything held, 1 nothing failed and everything
// held, 10 and up the number of the first check that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lu_test.h"

namespace {

constexpr uint32_t kKey = 0xF7E5;

int failed = 0;

void check(int number, bool holds) {
    if (!holds && !failed) {
        std::fprintf(stderr, "fault_fresh: check %d failed\n", number);
        failed = number;
    }
}

std::string readStored(const char *ini, LuStatus &status) {
    char text[64] = "";
    uint32_t size = sizeof text;
    status = LuReadStringPreference(ini, 0, 0, 0, "F", "Stored", "dflt", text, &size);
    return text;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const uint32_t nth = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const char *ini = argv[2];

    LuFault_Arm(lu_test::seamCalls().canFail.c_str(), nth, 0);
    LuStatus status = LU_FAILED;
    const std::string first = readStored(ini, status);
    void *block = allocBufferPtr(100);
    void *shared = allocSysBufferPtr(100);
    void *slot = LuThreadMemCreate(kKey, LU_THREADMEM_PER_PROCESS, 32);
    const LuStatus written = LuWriteStringPreference(ini, 0, 0, 0, "F", "Written", "w");
    const bool injected = LuFault_Injected() != 0;
    LuFault_Disarm();

    // What the faulted calls gave: the stored value, or after a failure the fallback.
    check(10, status == LU_OK);
    check(11, first == "stored value" || (injected && first == "dflt"));
    check(12, injected || (block && shared && slot && written == LU_OK));
    freeBufferPtr(block);
    freeSysBufferPtr(shared);
    if (slot) check(13, LuThreadMemDestroy(kKey, LU_THREADMEM_PER_PROCESS) == LU_OK);

    // Whatever failed, the process works on as if it had not: the registry is found
    // where it was, memory and thread memory come.
    check(14, readStored(ini, status) == "stored value" && status == LU_OK);
    if (written == LU_OK) {
        char text[8] = "";
        uint32_t size = sizeof text;
        check(15, LuReadStringPreference(ini, 0, 0, 0, "F", "Written", "", text, &size) == LU_OK &&
                      std::strcmp(text, "w") == 0);
    }
    block = allocBufferPtr(1000);
    check(16, block != nullptr);
    freeBufferPtr(block);
    slot = LuThreadMemCreate(kKey, LU_THREADMEM_PER_PROCESS, 32);
    check(17, slot != nullptr && LuThreadMemFind(kKey, LU_THREADMEM_PER_PROCESS) == slot);
    LuThreadMemUnlock(kKey, LU_THREADMEM_PER_PROCESS);
    check(18, LuThreadMemDestroy(kKey, LU_THREADMEM_PER_PROCESS) == LU_OK);

    // Nothing held: the pool table may stay, nothing else.
    check(19, LuFault_Live("heap") == 0 && LuFault_Live("key") == 0 && LuFault_Live("file") == 0);
    check(20, LuFault_Live("global") <= 1);
    if (failed) return failed;
    return injected ? 0 : 1;
}
