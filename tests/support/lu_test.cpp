#include "lu_test.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <sstream>

namespace lu_test {

Personality personality() {
    DWORD version = GetVersion();
    if ((version & 0xFF) == 4) return Personality::Win95;
    return (version & 0x80000000u) ? Personality::Win32s : Personality::NT;
}

const char *personalityName() {
    switch (personality()) {
    case Personality::Win32s: return "win31";
    case Personality::Win95: return "win95";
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
    if (!result.empty() && result.back() != '\\') result += '\\';
    return result + name;
}

std::string hostPath(const std::string &unixPath) {
    std::string result = "Z:" + unixPath;
    for (char &c : result) if (c == '/') c = '\\';
    return result;
}

std::string uniqueName(const std::string &stem) {
    return stem + "_" + personalityName() + "_" + std::to_string(GetCurrentProcessId());
}

void *startHelper(const std::string &name, const std::string &arguments) {
    std::string exe = programDirectory() + name + ".exe";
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
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return std::fclose(file) == 0 && ok;
}

std::string readFile(const std::string &path) {
    std::string result;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return result;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) result.append(chunk, got);
    std::fclose(file);
    return result;
}

} // namespace lu_test
