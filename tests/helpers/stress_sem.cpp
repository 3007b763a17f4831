// Second process of the semaphore stress: joins a set that the test made and takes and
// releases overlapping lists of its members at random. A board in shared memory counts
// the units every process holds of each member, so that a member held beyond its units
// (a wait that took less than all, or a unit given twice) shows.
//   stress_sem NAME COUNT BOARD SEED OPERATIONS MILLISECONDS
// Exit code: 0 done, 2 bad arguments, 3 the board or the set could not be had.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

#include "lusys.h"
#include "stress_board.h"
#include "stress_random.h"

int main(int argc, char **argv) {
    if (argc != 7) return 2;
    const char *name = argv[1];
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    uint32_t state = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) | 1;
    const long operations = std::strtol(argv[5], nullptr, 10);
    const DWORD limit = static_cast<DWORD>(std::strtoul(argv[6], nullptr, 10));
    if (count < 3 || count >= stress::kBoardMembers) return 2;

    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, argv[3]);
    auto *board =
        mapping
            ? static_cast<stress::SemBoard *>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))
            : nullptr;
    LuHandle set = board ? LuSemSetInit(name, count, nullptr) : 0;
    if (!set) return 3;

    auto next = [&state] { return stress::next(state); };
    const DWORD start = GetTickCount();
    for (long step = 0; step < operations && GetTickCount() - start < limit; ++step) {
        // One to three different members, in any order.
        uint32_t list[3];
        const uint32_t k = 1 + next() % 3;
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t index;
            bool fresh;
            do {
                index = 1 + next() % count;
                fresh = true;
                for (uint32_t j = 0; j < i; ++j) fresh = fresh && list[j] != index;
            } while (!fresh);
            list[i] = index;
        }
        if (LuSemaphoreGet(set, k, list, 50) != LU_OK) {
            InterlockedIncrement(&board->timeouts);
            continue;
        }
        InterlockedIncrement(&board->gets);
        for (uint32_t i = 0; i < k; ++i)
            if (InterlockedIncrement(&board->occupancy[list[i]]) > board->capacity[list[i]])
                InterlockedIncrement(&board->violations);
        if (next() % 4 == 0) Sleep(1);
        for (uint32_t i = 0; i < k; ++i) InterlockedDecrement(&board->occupancy[list[i]]);
        if (LuSemaphoreRelease(set, k, list, 1) != LU_OK) InterlockedIncrement(&board->failures);
    }
    LuSemSetFree(&set);
    UnmapViewOfFile(board);
    CloseHandle(mapping);
    return 0;
}
