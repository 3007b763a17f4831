// The registry (extended and classic calls) and the user's name, over this platform.
//
// The registry is kept in SQLite databases: HKEY_CURRENT_USER in the user's database
// (the LUSYS_USER_REGISTRY setting), HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT and
// HKEY_USERS, each its own tree, in the machine's (LUSYS_MACHINE_REGISTRY). A missing
// database, and the directories above it, are made on first use. Every call is one
// transaction, or joins the transaction of the batch it is made in, so processes and
// threads may use the same keys at once.
//
// Keys and values behave as the Windows NT calls document them: key paths are split at
// '\' (a '/' is an ordinary character of a name), names compare without regard to ASCII
// case and keep the case they were first written with, sub-keys are enumerated in that
// order, a key with sub-keys cannot be deleted, and a key deleted under an open handle
// fails every later call on it with ERROR_KEY_DELETED. A store that cannot be opened or
// written fails the calls with ERROR_ACCESS_DENIED, and so does one whose database,
// journal or log is no file (a FIFO, a socket), which would hold the calls.
#pragma once

#include "platform.h"

struct HKEY__;
using HKEY = HKEY__ *;
using PHKEY = HKEY *;
using REGSAM = DWORD;
using LSTATUS = LONG;

// The time of a key's last change in RegQueryInfoKeyA, in the Windows layout (two
// DWORDs, 100-nanosecond intervals since 1601).
struct FILETIME;
using PFILETIME = FILETIME *;

// The predefined roots, with their 32-bit Windows values (the root-key words that the
// library's callers pass). Their sign-extended forms are taken as well.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

// Access rights of a key handle, with the values of the Windows API.
enum : REGSAM {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_EXECUTE = 0x20019,
    KEY_ALL_ACCESS = 0xF003F,
};

// Value types.
enum : DWORD {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

// The dispositions of RegCreateKeyExA (every key is kept: the create options are not
// looked at).
enum : DWORD {
    REG_CREATED_NEW_KEY = 1,
    REG_OPENED_EXISTING_KEY = 2,
};

namespace os::posix {

// Keys. A create makes every missing key along the path. With a null or empty sub-key,
// the classic calls hand back the key they were given, the extended calls open a new
// handle to it.
LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                     LPDWORD disposition);
LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);

// Values. A null or empty name is the key's unnamed value.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                    DWORD size);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
// The unnamed text value of a sub-key (made when missing on a set); the size of a set
// is measured from the text, terminator included.
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD size);
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
// Makes every change of the key's tree so far durable.
LONG RegFlushKey(HKEY key);

// Groups the calls of this thread between them (nested pairs count as one) into one
// transaction of each database they use, committed at the outermost end; nothing but a
// flush, or a call on the user's database after the machine's (which commits the
// machine's first), makes them visible to another process before it. Other threads wait for the
// batch to end before they use those databases. No fork within a batch. The outermost
// end answers ERROR_REGISTRY_IO_FAILED when a change that a call of the batch reported
// made was lost (its commit failed), ERROR_SUCCESS otherwise.
void BeginRegistryBatch();
LONG EndRegistryBatch();

// Sub-keys by index, in name order without regard to case; ERROR_NO_MORE_ITEMS past
// the end. Only a key without sub-keys can be deleted.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR className, LPDWORD classSize, PFILETIME lastWrite);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);

// Values by index, in the order they were first written.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
// Counts and longest names and data of a key's sub-keys and values. Keys keep no class.
LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD longestSubKey, LPDWORD longestClass,
                      LPDWORD values, LPDWORD longestValueName, LPDWORD longestValueData,
                      LPDWORD securityDescriptorSize, PFILETIME lastWrite);

// The name of the user running the process (its effective user id). The size is in:
// the capacity, out: the length with the terminator, or the size needed with
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_REGISTRY
#include "../calls.inc"
} // namespace os
