#include "lu_test.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <sstream>
#if UINTPTR_MAX != 0xFFFFFFFFu
#include <mutex>
#include <vector>
#endif

namespace lu_test {

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
// The platform's calls take '\' as a separator; the C library's do not.
std::string nativePath(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}
#endif

} // namespace

Personality personality() {
    DWORD version = GetVersion();
    if ((version & 0xFF) == 4) return Personality::Win95;
    if (version & 0x80000000u) return Personality::Win32s;
#ifdef _WIN32
    return Personality::NT;
#else
    return Personality::Native;
#endif
}

const char *personalityName() {
    switch (personality()) {
    case Personality::Win32s: return "win31";
    case Personality::Win95: return "win95";
    case Personality::Native: return "native";
    default: return "nt";
    }
}

bool Live::operator==(const Live &o) const {
    return heap == o.heap && global == o.global && key == o.key && file == o.file &&
           find == o.find && mapping == o.mapping && view == o.view && semaphore == o.semaphore;
}

std::string Live::describe() const {
    std::ostringstream out;
    out << "heap " << heap << ", global " << global << ", key " << key << ", file " << file
        << ", find " << find << ", mapping " << mapping << ", view " << view << ", semaphore "
        << semaphore;
    return out.str();
}

Live live() {
    return {LuFault_Live("heap"),    LuFault_Live("global"), LuFault_Live("key"),
            LuFault_Live("file"),    LuFault_Live("find"),   LuFault_Live("mapping"),
            LuFault_Live("view"),    LuFault_Live("semaphore")};
}

std::string programDirectory() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string result(path, length);
    return result.substr(0, result.find_last_of("\\/") + 1);
}

std::string scratchPath(const std::string &name) {
    char directory[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
    std::string result(directory, length);
    if (!result.empty() && result.back() != kSeparator) result += kSeparator;
    return result + name;
}

std::string hostPath(const std::string &unixPath) {
#ifdef _WIN32
    std::string result = "Z:" + unixPath;
    for (char &c : result) if (c == '/') c = '\\';
    return result;
#else
    return unixPath;
#endif
}

#ifdef _WIN32
std::string exeName(const std::string &stem) { return stem + ".exe"; }
std::string libraryName(const std::string &stem) { return stem + ".dll"; }
std::string personalityProgram(const std::string &stem) {
    return personality() == Personality::NT ? stem : stem + "-" + personalityName();
}
#else
std::string exeName(const std::string &stem) { return stem; }
std::string libraryName(const std::string &stem) {
    return stem == "lusys" ? "liblusys.so" : stem + ".so";
}
std::string personalityProgram(const std::string &stem) { return stem; }
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
std::uint32_t wordOf(void *pointer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
void *pointerOf(std::uint32_t word) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(word)); }
#else
namespace {
std::mutex &wordLock() {
    static std::mutex lock;
    return lock;
}
std::vector<void *> &words() {
    static std::vector<void *> table;
    return table;
}
} // namespace

std::uint32_t wordOf(void *pointer) {
    std::lock_guard<std::mutex> guard(wordLock());
    std::vector<void *> &table = words();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == pointer) return static_cast<std::uint32_t>(i);
    table.push_back(pointer);
    return static_cast<std::uint32_t>(table.size() - 1);
}

void *pointerOf(std::uint32_t word) {
    std::lock_guard<std::mutex> guard(wordLock());
    return word < words().size() ? words()[word] : nullptr;
}
#endif

std::string uniqueName(const std::string &stem) {
    return stem + "_" + personalityName() + "_" + std::to_string(GetCurrentProcessId());
}

void *startHelper(const std::string &name, const std::string &arguments) {
    std::string exe = programDirectory() + exeName(name);
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

int waitHelper(void *process, unsigned milliseconds) {
    if (!process) return -1;
    int result = -1;
    if (WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process, &code)) result = static_cast<int>(code);
    } else {
        TerminateProcess(process, 255);
    }
    CloseHandle(process);
    return result;
}

int runHelper(const std::string &name, const std::string &arguments, unsigned milliseconds) {
    return waitHelper(startHelper(name, arguments), milliseconds);
}

bool writeFile(const std::string &path, const std::string &contents) {
#ifdef _WIN32
    FILE *file = std::fopen(path.c_str(), "wb");
#else
    FILE *file = std::fopen(nativePath(path).c_str(), "wb");
#endif
    if (!file) return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return std::fclose(file) == 0 && ok;
}

std::string readFile(const std::string &path) {
    std::string result;
#ifdef _WIN32
    FILE *file = std::fopen(path.c_str(), "rb");
#else
    FILE *file = std::fopen(nativePath(path).c_str(), "rb");
#endif
    if (!file) return result;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) result.append(chunk, got);
    std::fclose(file);
    return result;
}

} // namespace lu_test
