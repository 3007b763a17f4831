// The one seam between the library and the platform. Every family reaches the
// operating system through the os:: functions declared by the headers below, each
// named and spelt like the platform call it stands for. They are made from the table
// calls.inc (see forwarders.h) and by_hand.h; the test build can make any of them fail
// (see fault.h). Each area has a header of the same name on both platforms.
#pragma once

#if defined(_WIN32)
#include "win32/platform.h"
#include "win32/memory.h"
#include "win32/sync.h"
#include "win32/semaphores.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/profile.h"
#include "win32/system.h"
#include "win32/resources.h"
#elif defined(__unix__)
#include "posix/platform.h"
#include "posix/memory.h"
#include "posix/sync.h"
#include "posix/semaphores.h"
#include "posix/files.h"
#include "posix/registry.h"
#include "posix/profile.h"
#include "posix/system.h"
#include "posix/resources.h"
#else
#error "no platform layer for this target"
#endif

#include "by_hand.h"
