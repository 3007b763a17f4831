// Modules and their resources on this platform: module handles, module file names,
// version information and string tables.
//
// A module handle stands for a loaded ELF module by its load base (the address its
// image is placed at, as a Windows module handle is its base address); null is the
// main program. Any address inside a module's loaded image stands for that module too.
//
// The build embeds a module's resources in its "lusys_resources" section (see
// resource_layout.h and cmake/lusysResources.cmake). Version information is read from
// the module's file, as on Windows; strings are read from the file of the loaded module.
#pragma once

#include "platform.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__ *;
using HMODULE = HINSTANCE;

// Fixed file information of a version resource, in the Windows layout.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu

// Last-error codes of module lookups, with their Windows numbers.
enum : DWORD {
    ERROR_BAD_FORMAT = 11,
    ERROR_MOD_NOT_FOUND = 126,
};

namespace os::posix {

// Path of the module's file: the main program's for null. The length copied without
// the terminator; a name that does not fit is cut to size - 1 characters and
// terminated, the result is size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

// Bytes of the file's version information, 0 when it has none (handle set to 0).
DWORD GetFileVersionInfoSizeA(LPCSTR file, LPDWORD handle);

// Copies the file's version information into data; a smaller size takes the first
// size bytes, and queries then find only what lies within them.
BOOL GetFileVersionInfoA(LPCSTR file, DWORD handle, DWORD size, LPVOID data);

// "\" gives the VS_FIXEDFILEINFO (length in bytes), "\VarFileInfo\Translation" the
// language and code page pairs (length in bytes), "\StringFileInfo\<language and code
// page in 8 hex digits>\<name>" a text (length in characters, terminator included).
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID *value, PUINT length);

// Copies string id (its low 16 bits, as resource string ids are 16-bit) into buffer,
// cut to size - 1 characters and terminated; the characters copied. 0 when the module
// has no such string (the buffer then holds an empty string), and 0 with nothing
// written when buffer is null or size is not positive.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// The module handle of a module opened with dlopen: what LoadLibraryA answers on
// Windows. Null when the handle is not one (null also stands for the main program).
HMODULE moduleFromDlHandle(void *dlHandle);

} // namespace os::posix

namespace os {
#define LU_OS_SECTION_RESOURCES
#include "../calls.inc"
} // namespace os
