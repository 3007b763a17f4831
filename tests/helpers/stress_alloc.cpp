// Second process of the allocator stress: puts itself on the pooled path before its first
// memory call, runs the shared allocator stress, and checks every pool invariant after.
//   stress_alloc THREADS OPERATIONS MILLISECONDS RESULT
// Writes "operations problems" to the file RESULT. Exit code: 0 all held, 1 the pooled path
// could not be had, 2 a problem during the run, 3 a pool invariant broken or a pool left,
// 4 bad arguments.
#include <cstdio>
#include <cstdlib>

#include "lu_test.h"
#include "stress_allocator.h"

int main(int argc, char **argv) {
    if (argc != 5) return 4;
    if (LuTest_ForcePooledPath() != 1) return 1;
    const auto figures = stress::stressAllocator(static_cast<unsigned>(std::atoi(argv[1])),
                                                 static_cast<unsigned>(std::atoi(argv[2])),
                                                 static_cast<unsigned>(std::atoi(argv[3])));
    if (FILE *out = std::fopen(argv[4], "w")) {
        std::fprintf(out, "%llu %u %s\n", static_cast<unsigned long long>(figures.operations),
                     figures.problems, figures.firstProblem.c_str());
        std::fclose(out);
    }
    if (figures.problems) return 2;
    // Every buffer is back: every pool is given back, and the rest is sound.
    uint32_t pools = 99;
    if (LuTest_PoolCheck(&pools, nullptr, nullptr) != 1 || pools != 0) return 3;
    return 0;
}
