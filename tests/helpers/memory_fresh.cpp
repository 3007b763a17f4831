// A process whose first memory calls are under test: the lazy creation of the private
// heap ("heap") or of the pool table and its growth ("pools").
// Exits 0 when every check holds, otherwise the number of the first failed check.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lu_test.h"

namespace {

int failed = 0;

void check(int number, bool holds) {
    if (!holds && !failed) {
        std::fprintf(stderr, "memory_fresh: check %d failed\n", number);
        failed = number;
    }
}

struct Table { uint32_t pools, capacity, count; bool sound; };

Table table() {
    Table t{};
    t.sound = LuTest_PoolCheck(&t.pools, &t.capacity, &t.count) == 1;
    return t;
}

bool tableIs(uint32_t pools, uint32_t capacity, uint32_t count) {
    Table t = table();
    return t.sound && t.pools == pools && t.capacity == capacity && t.count == count;
}

void heapPath() {
    LuFault_Arm("HeapCreate", 1, 0);
    check(1, allocBufferPtr(10) == nullptr);
    check(2, LuFault_Injected() == 1 && LuFault_Live("heap") == 0);
    LuFault_Arm("HeapCreate", 0, 0);   // count only
    void *p = allocBufferPtr(10);
    check(3, p != nullptr && getPtrSize(p) == 10);
    check(4, LuFault_Calls() == 1);     // the failed creation was retried
    void *q = allocSysBufferPtr(20);
    freeBufferPtr(q);
    freeBufferPtr(p);
    check(5, LuFault_Calls() == 1);     // and the heap kept
    LuFault_Disarm();
    check(6, LuFault_Live("heap") == 0);
    check(7, LuTest_ForcePooledPath() == 0);   // the first call fixed the path
}

void pooledPath() {
    check(10, LuTest_ForcePooledPath() == 1);
    check(11, tableIs(0, 0, 0));

    // The table cannot be had: nothing is made.
    for (const char *call : {"GlobalAlloc", "GlobalLock"}) {
        LuFault_Arm(call, 1, 0);
        check(12, allocBufferPtr(10) == nullptr);
        check(13, tableIs(0, 0, 0) && LuFault_Live("global") == 0);
    }
    // The table is made, the pool cannot be had: the table and its entry stay.
    LuFault_Arm("GlobalAlloc", 2, 0);
    check(14, allocBufferPtr(10) == nullptr);
    LuFault_Disarm();
    check(15, tableIs(0, 1, 1) && LuFault_Live("global") == 1);

    void *p = allocBufferPtr(10);
    check(16, p != nullptr && getPtrSize(p) == lu_test::pool::rounded(10));
    check(17, tableIs(1, 1, 1) && LuFault_Live("global") == 2);
    std::memset(p, 0x42, lu_test::pool::rounded(10));

    // A second owner (the shareable one) needs room the table lacks: a failed
    // growth keeps the old table as it was.
    for (const char *call : {"GlobalAlloc", "GlobalLock"}) {
        LuFault_Arm(call, 1, 0);
        check(18, allocSysBufferPtr(10) == nullptr);
        LuFault_Disarm();
        check(19, tableIs(1, 1, 1) && LuFault_Live("global") == 2 &&
                      getPtrSize(p) == lu_test::pool::rounded(10));
    }
    void *s = allocSysBufferPtr(10);
    check(20, s != nullptr && getSysPtrSize(s) == lu_test::pool::rounded(10));
    check(21, tableIs(2, 6, 2) && LuFault_Live("global") == 3);

    // The private ring was moved to the new table: its pool is still found and used.
    void *q = allocBufferPtr(20);
    uint32_t blocks = 0, freeBlocks = 0;
    check(22, LuTest_PoolOf(0, q, &blocks, &freeBlocks, nullptr) == 1 && blocks == 3 &&
                  freeBlocks == 1);
    check(23, LuTest_PoolOf(0, p, nullptr, nullptr, nullptr) == 1 &&
                  getPtrSize(q) == lu_test::pool::rounded(20));
    const unsigned char *bytes = static_cast<const unsigned char *>(p);
    for (uint32_t i = 0; i < lu_test::pool::rounded(10); ++i) check(24, bytes[i] == 0x42);

    freeBufferPtr(p);
    freeSysBufferPtr(s);
    check(25, tableIs(1, 6, 2));
    freeBufferPtr(q);
    check(26, tableIs(0, 6, 2) && LuFault_Live("global") == 1);   // the table alone
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 100;
    if (std::strcmp(argv[1], "heap") == 0)
        heapPath();
    else if (std::strcmp(argv[1], "pools") == 0)
        pooledPath();
    else
        return 100;
    return failed;
}
