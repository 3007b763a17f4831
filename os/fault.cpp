// Test-build half of the seam: armed failures and resource counts, and the C entry
// points through which tests drive them. Not part of the shipped library.
#ifdef LUSYS_FAULTS

#include "fault.h"

#include "lusys.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace os::fault {
namespace {

// The calls of the seam, from its table, and what their hook does.
enum class Hook { None, Counts, Fails };
struct SeamCall {
    const char *name;
    Hook hook;
};

#define LU_OS_HOOK_OF_FAILS(value, code) Hook::Fails
#define LU_OS_HOOK_OF_CAN_FAIL Hook::Fails
#define LU_OS_HOOK_OF_COUNTED Hook::Counts
#define LU_OS_HOOK_OF_NEVER Hook::None
#define LU_OS_CALL(type, name, parameters, arguments, failure, resource)                    \
    {#name, LU_OS_HOOK_OF_##failure},
#define LU_OS_OWN LU_OS_CALL
#define LU_OS_BY_HAND(name, failure) {#name, LU_OS_HOOK_OF_##failure},
constexpr SeamCall kSeamCalls[] = {
#define LU_OS_SECTION_ALL
#include "calls.inc"
};
#undef LU_OS_HOOK_OF_FAILS
#undef LU_OS_HOOK_OF_CAN_FAIL
#undef LU_OS_HOOK_OF_COUNTED
#undef LU_OS_HOOK_OF_NEVER
#undef LU_OS_CALL
#undef LU_OS_OWN
#undef LU_OS_BY_HAND

// Bytes of every call the hooks see, comma-separated, with a terminator.
constexpr std::size_t everyCallBytes() {
    std::size_t bytes = 0;
    for (const SeamCall &call : kSeamCalls) {
        if (call.hook == Hook::None) continue;
        for (const char *c = call.name; *c; ++c) ++bytes;
        ++bytes;
    }
    return bytes;
}

constexpr std::size_t kPatternBytes = 2048;
static_assert(everyCallBytes() <= kPatternBytes, "a pattern can name every call");
char armedCalls[kPatternBytes];          // comma-separated names; "Name*" matches a prefix
std::atomic<bool> armed{false};
std::atomic<bool> persistent{false};
std::atomic<std::uint32_t> failAt{0};     // 1-based number of the matching call to fail
std::atomic<std::uint32_t> crashAt{0};    // 1-based number of the matching call to die at
std::atomic<std::uint32_t> matchingCalls{0};
std::atomic<std::uint32_t> injected{0};
std::atomic<long> live[static_cast<int>(Resource::Count)];
// Injected failures of each call of the table since the process started, whatever was
// armed since: what lets a test tell which calls its runs have failed.
constexpr std::size_t kCallCount = sizeof kSeamCalls / sizeof *kSeamCalls;
std::atomic<std::uint32_t> failuresOf[kCallCount];

// The call's place in the table, or kCallCount for a name that is none.
std::size_t indexOf(const char *call) {
    std::size_t i = 0;
    while (i < kCallCount && std::strcmp(kSeamCalls[i].name, call) != 0) ++i;
    return i;
}

struct HandleKind { void *handle; Resource kind; };
constexpr std::size_t kRemembered = 4096;
HandleKind remembered[kRemembered];
std::atomic_flag rememberedBusy = ATOMIC_FLAG_INIT;

struct SpinGuard {
    SpinGuard() { while (rememberedBusy.test_and_set(std::memory_order_acquire)) {} }
    ~SpinGuard() { rememberedBusy.clear(std::memory_order_release); }
};

bool matches(const char *call) {
    const char *p = armedCalls;
    const std::size_t callLength = std::strlen(call);
    while (*p) {
        const char *end = std::strchr(p, ',');
        std::size_t length = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (length > 0 && p[length - 1] == '*') {
            if (callLength >= length - 1 && std::strncmp(call, p, length - 1) == 0) return true;
        } else if (length == callLength && std::strncmp(call, p, length) == 0) {
            return true;
        }
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// The exit code of a process ended by an armed crash.
constexpr unsigned kCrashExitCode = 86;

// Ends the process where it stands, as a power cut or a kill would: no destructors, no
// handlers, no buffers flushed, no files closed by the library.
[[noreturn]] void crashNow() {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
    std::_Exit(static_cast<int>(kCrashExitCode)); // not reached
#else
    ::_exit(static_cast<int>(kCrashExitCode));
#endif
}

void arm(const char *calls, std::uint32_t failNth, bool persist, std::uint32_t crashNth) {
    armed.store(false);
    std::strncpy(armedCalls, calls ? calls : "", kPatternBytes - 1);
    armedCalls[kPatternBytes - 1] = '\0';
    failAt.store(failNth);
    crashAt.store(crashNth);
    persistent.store(persist);
    matchingCalls.store(0);
    injected.store(0);
    armed.store(true, std::memory_order_release);
}

const char *const kResourceNames[] = {"heap", "global", "key", "file", "find",
                                      "mapping", "view", "semaphore"};
static_assert(sizeof kResourceNames / sizeof *kResourceNames ==
              static_cast<std::size_t>(Resource::Count));

} // namespace

bool fails(const char *call) {
    if (!armed.load(std::memory_order_acquire) || !matches(call)) return false;
    std::uint32_t n = matchingCalls.fetch_add(1) + 1;
    if (n == crashAt.load()) crashNow();
    std::uint32_t due = failAt.load();
    if (n == due || (persistent.load() && n > due)) {
        injected.fetch_add(1);
        const std::size_t at = indexOf(call);
        if (at < kCallCount) failuresOf[at].fetch_add(1);
        return true;
    }
    return false;
}

void track(Resource kind, int delta) { live[static_cast<int>(kind)].fetch_add(delta); }

void remember(void *handle, Resource kind) {
    SpinGuard guard;
    for (auto &slot : remembered) {
        if (!slot.handle) { slot = {handle, kind}; return; }
    }
}

void forget(void *handle) {
    SpinGuard guard;
    for (auto &slot : remembered) {
        if (slot.handle == handle) {
            live[static_cast<int>(slot.kind)].fetch_sub(1);
            slot.handle = nullptr;
            return;
        }
    }
}

} // namespace os::fault

using namespace os::fault;

extern "C" {

// Fail the nth call (1-based) of the named platform functions from now on; with
// persist set, every matching call after it fails too. nth 0 counts without failing.
void LU_API LuFault_Arm(const char *calls, std::uint32_t nth, std::int32_t persist) {
    arm(calls, nth, persist != 0, 0);
}

// End the process at once, before the call is made, at the nth call (1-based) of the
// named platform functions from now on: the crash that a recovery must survive. It
// replaces an armed failure, and LuFault_Calls counts as after LuFault_Arm.
void LU_API LuFault_ArmCrash(const char *calls, std::uint32_t nth) { arm(calls, 0, false, nth); }

void LU_API LuFault_Disarm(void) { armed.store(false); }

// Matching calls seen, and failures injected, since the last arm.
std::uint32_t LU_API LuFault_Calls(void) { return matchingCalls.load(); }
std::uint32_t LU_API LuFault_Injected(void) { return injected.load(); }

// The seam call after `previous` (null: the first) among those whose hook LuFault_Arm
// can arm, in the order of the seam's table; null after the last and for a name that is
// none of them. *canFail (when not null) tells a call that an armed failure makes fail
// from one whose hook only counts it (Sleep).
const char *LU_API LuFault_NextCall(const char *previous, std::int32_t *canFail) {
    bool passed = previous == nullptr;
    for (const SeamCall &call : kSeamCalls) {
        if (call.hook == Hook::None) continue;
        if (passed) {
            if (canFail) *canFail = call.hook == Hook::Fails;
            return call.name;
        }
        passed = std::strcmp(call.name, previous) == 0;
    }
    return nullptr;
}

// Injected failures of the named seam call since the process started, across every
// arm; 0 for a null name or one that is not in the seam's table.
std::uint32_t LU_API LuFault_Failures(const char *call) {
    if (!call) return 0;
    const std::size_t at = indexOf(call);
    return at < kCallCount ? failuresOf[at].load() : 0;
}

// Resources of one kind that the library holds now ("heap", "global", "key", "file",
// "find", "mapping", "view", "semaphore"); -1 for an unknown kind.
long LU_API LuFault_Live(const char *kind) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Resource::Count); ++i) {
        if (kind && std::strcmp(kind, kResourceNames[i]) == 0) return live[i].load();
    }
    return -1;
}

} // extern "C"

#endif // LUSYS_FAULTS
