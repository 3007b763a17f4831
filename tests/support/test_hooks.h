// The controls that the test build of the library exports besides the interface:
// fault injection and resource counts (os/fault.cpp), the pooled allocator's checks and
// layout (memory/pool_check.cpp), the allocator's lock (memory/buffers.cpp) and the CRC's ways
// (streams/crc32.cpp). Declared once here, for the test programs and the fuzz targets.
#pragma once

#include <cstdint>

#include "lusys.h"

extern "C" {
void LU_API LuFault_Arm(const char *calls, std::uint32_t nth, std::int32_t persist);
// Ends the process at once (exit code lu_test::kCrashExitCode), before the nth
// matching call is made; LuFault_Disarm disarms it.
void LU_API LuFault_ArmCrash(const char *calls, std::uint32_t nth);
void LU_API LuFault_Disarm(void);
std::uint32_t LU_API LuFault_Calls(void);
std::uint32_t LU_API LuFault_Injected(void);
long LU_API LuFault_Live(const char *kind);
// The seam call after `previous` (null: the first) that LuFault_Arm can arm, null after
// the last; *canFail is 0 for a call that is only counted (Sleep).
const char *LU_API LuFault_NextCall(const char *previous, std::int32_t *canFail);
// Injected failures of one seam call since the process started, across every arm; 0
// for a name the table does not have.
std::uint32_t LU_API LuFault_Failures(const char *call);
// The pooled allocator's hooks: the invariant walk over every pool (1 when sound), one
// block's pool, the switch that puts a fresh process on the pooled path, and the
// allocator's constants.
int32_t LU_API LuTest_PoolCheck(uint32_t *pools, uint32_t *tableCapacity, uint32_t *tableCount);
int32_t LU_API LuTest_PoolOf(uint32_t shareable, const void *address, uint32_t *blockCount,
                              uint32_t *freeCount, uint32_t *poolSize);
int32_t LU_API LuTest_ForcePooledPath(void);
void LU_API LuTest_PoolLayout(uint32_t *granularity, uint32_t *blockHeader, uint32_t *poolHeader,
                              uint32_t *minimumSplit, uint32_t *generalPayload, uint32_t *largestRequest);
// The memory family's lock, and how often the allocator has entered it.
LuCriticalSection *LU_API LuTest_AllocatorLock(void);
uint32_t LU_API LuTest_AllocatorEnters(void);
// Forces one way of computing the CRC by its number (0: back to the automatic choice);
// 0 when this processor or system lacks it.
int32_t LU_API LuTest_Crc32Variant(int32_t forced);
}
