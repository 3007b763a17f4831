// Modules: shared objects loaded with dlopen, named by their load base as the platform
// layer names them (os::posix::moduleFromDlHandle).
#include "windows_objects.h"

#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace winapi {

namespace {

// Loads shared objects through dlopen and answers for them as Windows modules. LoadLibraryA keeps
// each dlopen handle in a table under the module's handle, and FreeLibrary takes one back out per
// call; both touch the table under one lock. The lookups by name or address borrow a reference and
// close it before they return, so they do not keep a module loaded. Failures found here are
// reported through the platform layer's last error.
std::mutex &moduleLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

// The dlopen handles of each LoadLibraryA, for FreeLibrary to give back one at a time.
std::map<HMODULE, std::vector<void *>> &loaded() {
    // Allocated once and not deleted, so it can still be used while other statics are destroyed at
    // exit.
    static auto *table = new std::map<HMODULE, std::vector<void *>>;
    return *table;
}

std::string baseName(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "liblusys.so" names liblusys.so and its versioned names (liblusys.so.1, ...).
bool namesFile(const std::string &wanted, const std::string &file) {
    if (file == wanted) return true;
    // The length test comes first, so that the index at wanted.size() stays inside file.
    if (file.size() <= wanted.size() || file.compare(0, wanted.size(), wanted) != 0 ||
        file[wanted.size()] != '.')
        return false;
    // The rest may hold digits and dots only: "libx.so" takes "libx.so.1.2", but "libx" does not
    // take "libx.so.1", which fails at the 's'.
    for (std::size_t i = wanted.size(); i < file.size(); ++i)
        if (file[i] != '.' && (file[i] < '0' || file[i] > '9')) return false;
    return true;
}

struct Search {
    std::string wanted;
    bool byPath;
    std::string found;
};

int visit(dl_phdr_info *info, size_t, void *data) {
    auto *search = static_cast<Search *>(data);
    // The main program is listed with an empty name and cannot be asked for by name here.
    if (!info->dlpi_name || !*info->dlpi_name) return 0;
    const std::string name = info->dlpi_name;
    const bool match = search->byPath ? name == search->wanted
                                      : namesFile(search->wanted, baseName(name));
    if (!match) return 0;
    // The full name is kept, not the base name, because the caller opens the object again by it.
    // The nonzero return ends the walk, so the first match wins.
    search->found = name;
    return 1;
}

std::string programDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    // readlink writes no terminating null, so the length has to bound the string. The last '/' is
    // kept: "/opt/t/run" gives "/opt/t/", ready for a file name to be added.
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.find_last_of('/') + 1);
}

// A dlopen handle of the module, which the caller closes; null when it is not loaded.
void *openModule(HMODULE module, Dl_info &info) {
    if (!module || !dladdr(module, &info) || !info.dli_fname) return nullptr;
    // RTLD_NOLOAD loads nothing, but a handle it returns still counts as a reference.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

} // namespace

} // namespace winapi

using namespace winapi;

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = nativePath(name);
    // A bare name is looked for beside the program first, as Windows does.
    if (path.find('/') == std::string::npos) {
        struct stat status {};
        const std::string beside = programDirectory() + path;
        if (stat(beside.c_str(), &status) == 0) path = beside;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        struct stat status {};
        os::posix::SetLastError(stat(path.c_str(), &status) == 0 ? ERROR_BAD_FORMAT
                                                                 : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = os::posix::moduleFromDlHandle(handle);
    if (!module) {
        dlclose(handle);
        os::posix::SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(moduleLock());
    // Loading the same library twice leaves two entries under one module, so it takes two
    // FreeLibrary calls to give both back.
    loaded()[module].push_back(handle);
    return module;
}

BOOL FreeLibrary(HMODULE module) {
    void *handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(moduleLock());
        auto found = loaded().find(module);
        if (found == loaded().end()) {
            os::posix::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = found->second.back();
        found->second.pop_back();
        // An entry in the table has at least one handle; the back() above relies on it.
        if (found->second.empty()) loaded().erase(found);
    }
    // Closed outside the lock, since the library's own destructors may run here and could call
    // back into these functions.
    dlclose(handle);
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) {
        void *self = dlopen(nullptr, RTLD_NOW);
        HMODULE module = os::posix::moduleFromDlHandle(self);
        dlclose(self);
        return module;
    }
    // A name with either kind of slash is compared as a whole path, any other by file name.
    Search search{nativePath(name), std::strchr(name, '/') || std::strchr(name, '\\'), {}};
    dl_iterate_phdr(visit, &search);
    void *handle = search.found.empty() ? nullptr
                                        : dlopen(search.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        os::posix::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = os::posix::moduleFromDlHandle(handle);
    dlclose(handle);
    return module;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Shared objects export names only: no ordinals.
    if (!name || IS_INTRESOURCE(name)) {
        os::posix::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Dl_info info{};
    void *handle = openModule(module, info);
    if (!handle) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void *address = dlsym(handle, name);
    dlclose(handle);
    // dlsym also searches what the module depends on: only its own names count.
    Dl_info owner{};
    // A symbol found in a dependency lies under another load base and counts as not found.
    if (!address || !dladdr(address, &owner) || owner.dli_fbase != info.dli_fbase) {
        os::posix::SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    return os::posix::GetModuleFileNameA(module, buffer, size);
}
