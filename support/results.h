// The result kinds of the entry points, each spelt once, for the families that answer
// them and for those that test what another family's call answered. Internal to the
// library.
//
// Three kinds carry a result:
//  - LuStatus: LU_OK (0) for success, and the codes of lusys.h (LU_FAILED, ...) otherwise;
//  - the boolean kind below, where success is the 1 that LuStatus gives for failure;
//  - handles, addresses and sizes, where nothing (0, null) is the failure.
#pragma once

#include <cstdint>

#include "lusys.h"

namespace lusys {

// The boolean kind (int32_t): files, buffered I/O, streams, directory search and copy,
// LuUnMapFile. Where a call of these families has more to say it answers a code of
// lusys.h instead (LU_SHARING_VIOLATION, LU_FOUND, LU_NOT_FOUND).
constexpr std::int32_t kSuccess = 1;
constexpr std::int32_t kFailure = 0;

// The handle and size kind: memory buffers, semaphore sets, LuRect_Alloc, and the size
// queries, which report every failure as no size.
constexpr LuHandle kNoHandle = 0;
constexpr std::uint32_t kNoSize = 0;

} // namespace lusys
