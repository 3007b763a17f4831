// The board that the semaphore stress shares between the test and its helper processes,
// in a named mapping of the paging file.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace stress {

constexpr unsigned kBoardMembers = 16;

struct SemBoard {
    LONG capacity[kBoardMembers];  // units of each member at the start
    LONG occupancy[kBoardMembers]; // units of each member that some process holds now
    LONG violations;               // a member held beyond its units
    LONG failures;                 // a release of what was taken that failed
    LONG gets, timeouts;
};

} // namespace stress
