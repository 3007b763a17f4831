// The one seam between the library and the platform. Every family reaches the
// operating system through the os:: functions declared by the headers below, each
// named and spelt like the platform call it stands for. On Windows they forward to
// the real call; the test build can make any of them fail (see fault.h).
#pragma once

#include "fault.h"

#if defined(_WIN32)
#include "win32/memory.h"
#include "win32/sync.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/system.h"
#elif defined(__unix__)
#include "posix/platform.h"
#include "posix/memory.h"
#include "posix/sync.h"
#include "posix/semaphores.h"
#include "posix/files.h"
#include "posix/registry.h"
#include "posix/system.h"
#include "posix/resources.h"
#else
#error "no platform layer for this target"
#endif
