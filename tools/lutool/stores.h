// Where the library keeps what outlives a process on this platform: the registry, the
// Windows directory (bare INI names, side files' ludat directory) and, natively, the
// semaphore table.
#pragma once

#include <cstdint>
#include <string>

namespace lutool {

// The directory that stands for the Windows directory, without a final separator;
// empty when the platform cannot say.
std::string windowsDirectory();

// A path without a directory part, which the library looks for in the Windows directory.
bool isBareName(const std::string &path);

// Win32s keeps every value as text below HKCR.
bool textOnlyRegistry();

// False when the root's store was never made: natively a read would make the database
// first, so a read that must change nothing takes it for empty instead.
bool registryStoreExists(uint32_t rootKey);

// The root for messages, natively with its database: "HKLM (/var/lib/lusys/machine.db)".
std::string storeName(uint32_t rootKey);

#ifndef _WIN32
// The SQLite database that holds the root's keys; empty when none can be had.
std::string registryDatabase(uint32_t rootKey);
// The file of the shared-memory table of named semaphores.
std::string semaphoreTableFile();
#endif

} // namespace lutool
