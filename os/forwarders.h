// What a row of calls.inc makes: an inline forwarder in namespace os, spelt like the
// call, that runs the fault hook, makes the platform call and counts the resource it
// took or gave back. Without LUSYS_FAULTS the hook and the count are empty and the
// forwarder is the platform call alone.
//
// Each platform.h names the function a row forwards to before it includes this file:
// LU_OS_PLATFORM_CALL(Name) for LU_OS_CALL rows, LU_OS_OWN_CALL(Name) for LU_OS_OWN rows.
#pragma once

#include "fault.h"

#define LU_OS_CALL(type, name, parameters, arguments, failure, resource)                    \
    LU_OS_FORWARDER(type, name, #name, parameters, LU_OS_PLATFORM_CALL(name) arguments,      \
                    LU_OS_HOOK_##failure, LU_OS_COUNT_##resource)
#define LU_OS_OWN(type, name, parameters, arguments, failure, resource)                     \
    LU_OS_FORWARDER(type, name, #name, parameters, LU_OS_OWN_CALL(name) arguments,           \
                    LU_OS_HOOK_##failure, LU_OS_COUNT_##resource)
#define LU_OS_BY_HAND(name, failure)

// The hook arms by the name as the row spells it (callName): a platform header may
// make the function's own name a macro (Windows spells _stat _stat32).
#define LU_OS_FORWARDER(type, name, callName, parameters, call, hook, count)                \
    inline type name parameters {                                                            \
        [[maybe_unused]] constexpr const char *seamCall = callName;                          \
        hook return count(call);                                                             \
    }

// The hooks.
#define LU_OS_HOOK_FAILS(value, code) LU_OS_FAIL_IF_ARMED(seamCall, code, value)
#define LU_OS_HOOK_COUNTED (void)::os::fault::fails(seamCall);
#define LU_OS_HOOK_NEVER

// When the test build has armed a failure of the call, sets the last-error code and
// answers the call's failure value.
#define LU_OS_FAIL_IF_ARMED(callName, code, value)                                          \
    if (::os::fault::fails(callName)) {                                                      \
        LU_PLATFORM_SET_LAST_ERROR(code);                                                    \
        return value;                                                                        \
    }

// The counts: a function of the call's answer that counts and hands the answer on.
#define LU_OS_COUNT_TAKES(kind, taken) LU_OS_COUNTING(kind, +1, taken)
#define LU_OS_COUNT_GIVES(kind, given) LU_OS_COUNTING(kind, -1, given)
#define LU_OS_COUNT_NONE
#define LU_OS_COUNTING(kind, delta, holds)                                                  \
    [&](auto result) {                                                                       \
        if (holds) ::os::fault::track(::os::fault::Resource::kind, delta);                   \
        return result;                                                                       \
    }
