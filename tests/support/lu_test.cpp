#include "lu_test.h"

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <sstream>
#include <vector>
#ifndef _WIN32
#include <cstring>
extern char **environ;
#endif

namespace lu_test {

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
    if (!result.empty() && result.back() != kPathSeparator) result += kPathSeparator;
    return result + name;
}

std::string platformPath(std::string path) {
    for (char &c : path)
        if (c == '\\') c = kPathSeparator;
    return path;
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
#else
std::string exeName(const std::string &stem) { return stem; }
std::string libraryName(const std::string &stem) {
    return stem == "lusys" ? "liblusys.so" : stem + ".so";
}
#endif

std::string personalityProgram(const std::string &stem) {
    const Personality running = personality();
    if (running == Personality::NT || running == Personality::Native) return stem;
    return stem + "-" + personalityName();
}


std::string uniqueName(const std::string &stem) {
    return stem + "_" + personalityName() + "_" + std::to_string(GetCurrentProcessId());
}

#ifndef _WIN32
namespace {
// One program serves every personality here. A name that ends in one ("fault_fresh-win95",
// as personalityProgram makes it) runs the program in that personality, any other name
// in the platform's own, as Wine runs a program not named for a personality. The
// environment block of the child, with the name cut to the program's.
std::vector<char> helperEnvironment(std::string &name) {
    static const char kSetting[] = "LUSYS_PERSONALITY=";
    std::string shown;
    for (const std::string suffix : {"-win95", "-win31"}) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            name.resize(name.size() - suffix.size());
            shown = suffix.substr(1);
        }
    }
    std::vector<char> block;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, kSetting, sizeof kSetting - 1) == 0) continue;
        block.insert(block.end(), *entry, *entry + std::strlen(*entry) + 1);
    }
    if (!shown.empty()) {
        const std::string setting = kSetting + shown;
        block.insert(block.end(), setting.c_str(), setting.c_str() + setting.size() + 1);
    }
    block.push_back('\0');
    return block;
}
} // namespace
#endif

void *startHelper(const std::string &name, const std::string &arguments) {
#ifdef _WIN32
    std::string exe = programDirectory() + exeName(name);
    void *environment = nullptr;
#else
    std::string program = name;
    std::vector<char> block = helperEnvironment(program);
    std::string exe = programDirectory() + exeName(program);
    void *environment = block.data();
#endif
    std::string commandLine = "\"" + exe + "\" " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, environment,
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

std::vector<std::string> fileNames(const std::string &directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA((directory + kPathSeparator + "*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
    return names;
}

bool fileExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string bytePattern(std::size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

namespace pool {
std::uint32_t count() {
    std::uint32_t pools = 0;
    EXPECT_EQ(LuTest_PoolCheck(&pools, nullptr, nullptr), 1) << "a pool invariant is broken";
    return pools;
}
} // namespace pool

bool writeFile(const std::string &path, const std::string &contents) {
    // The platform's calls take '\' as a separator; the C library's may not.
    FILE *file = std::fopen(platformPath(path).c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return std::fclose(file) == 0 && ok;
}

std::string readFile(const std::string &path) {
    std::string result;
    FILE *file = std::fopen(platformPath(path).c_str(), "rb");
    if (!file) return result;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) result.append(chunk, got);
    std::fclose(file);
    return result;
}

} // namespace lu_test
