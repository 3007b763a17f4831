// What a shared object (ELF, 64-bit) exports and needs, read from its file: the native
// counterpart of a DLL's export and import directories.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lu_test {

struct SharedObject {
    bool valid = false;
    std::string soname;
    // Defined global and weak functions and data of the dynamic symbol table, by name,
    // with their addresses relative to the load base.
    std::map<std::string, std::uint64_t> exports;
    // The libraries the object needs (DT_NEEDED), in order.
    std::vector<std::string> needed;
};

SharedObject readSharedObject(const std::string &path);

// The file of the loaded library module (the one this program is linked with).
std::string loadedLibraryPath();

} // namespace lu_test

#endif
