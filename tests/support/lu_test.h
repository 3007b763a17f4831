// Shared helpers of the test programs: the running personality, the fault controls of
// the test build (sweeps and rows of failing calls: fault_rows.h), resource counts,
// scratch paths and second processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lusys.h"
#include "fault_rows.h"
#include "test_hooks.h"

namespace lu_test {

// The exit code of a process that LuFault_ArmCrash ended.
constexpr int kCrashExitCode = 86;

// The pooled allocator's layout, as the test build of the library reports it: the
// tests size their expectations by the allocator's own constants (LuTest_PoolLayout),
// and PoolLayout.MatchesThePlatform checks those against the values stated for each
// platform.
namespace pool {
struct Layout {
    std::uint32_t grain;          // blocks start at multiples of it
    std::uint32_t blockHeader;
    std::uint32_t poolHeader;
    std::uint32_t minimumSplit;   // a free block is split when at least this much larger than the request
    std::uint32_t generalPayload; // of every general pool; larger requests get a pool of their own
    std::uint32_t largestRequest; // whose rounding and both headers still fit in 32 bits
};
inline const Layout &layout() {
    static const Layout reported = [] {
        Layout l{};
        LuTest_PoolLayout(&l.grain, &l.blockHeader, &l.poolHeader, &l.minimumSplit, &l.generalPayload,
                          &l.largestRequest);
        return l;
    }();
    return reported;
}
inline std::uint32_t rounded(std::uint32_t x) {
    const std::uint32_t grain = layout().grain;
    return (x + grain - 1) / grain * grain;
}
// The size of a general pool: both headers and its payload.
inline std::uint32_t generalPoolSize() {
    return layout().poolHeader + layout().generalPayload + layout().blockHeader;
}
// The pools that exist now; a failure of the test when the allocator's walk finds an
// invariant broken.
std::uint32_t count();
} // namespace pool

// The values are the platform codes that the library reports for each.
enum class Personality { Win32s = 0, NT = 1, Win95 = 2, Native = 7 };

// The personality of this program, from the platform's own version word: the one Wine
// gives it on Windows; natively the one the platform layer presents (LUSYS_PERSONALITY:
// unset native, win95, win31). Native behaves as NT does, but for its platform code.
Personality personality();
const char *personalityName();
inline bool isWin32s() { return personality() == Personality::Win32s; }

// Counts of every resource kind the library holds now; equal snapshots mean nothing
// was left behind between them.
struct Live {
    long heap, global, key, file, find, mapping, view, semaphore;
    bool operator==(const Live &other) const;
    std::string describe() const;
};
Live live();

// Arms a failure of the nth matching platform call for the life of the object.
struct ScopedFault {
    ScopedFault(const char *calls, std::uint32_t nth, bool persist = false) {
        LuFault_Arm(calls, nth, persist ? 1 : 0);
    }
    ~ScopedFault() { LuFault_Disarm(); }
    ScopedFault(const ScopedFault &) = delete;
    ScopedFault &operator=(const ScopedFault &) = delete;
};

// The directory separator that the library writes when it joins a path: '\' on
// Windows, '/' natively (where it takes both).
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// A path written with '\' between its parts, as the library writes it here.
std::string platformPath(std::string path);

// Directory of this test program (with a final separator), and an absolute path in
// the current working directory, which CTest gives each run of its own.
std::string programDirectory();
std::string scratchPath(const std::string &name);
// Windows form (Z:\...) of a path of the build machine; natively the path itself.
std::string hostPath(const std::string &unixPath);

// File names of programs and libraries of the build: "NAME.exe" and "NAME.dll" on
// Windows; natively programs have no suffix, the fixtures are "NAME.so" and the
// library itself "liblusys.so", as the build names them.
std::string exeName(const std::string &stem);
std::string libraryName(const std::string &stem);
// The name of the helper program STEM that runs in this program's personality: STEM
// itself as Windows NT or native, else STEM-win95 or STEM-win31. On Windows those are
// copies of the program (Wine picks the version by the program's name); natively
// startHelper runs STEM with the personality setting the name asks for. Any other name
// runs as Windows NT, or natively in the platform's own personality.
std::string personalityProgram(const std::string &stem);

// A name unique to this process, for registry keys and named objects that the
// three personalities' runs must not share.
std::string uniqueName(const std::string &stem);

// Starts the helper program NAME (helpers/NAME.cpp) beside this program with the given command line and
// waits up to `milliseconds` for it; answers its exit code, or -1.
int runHelper(const std::string &name, const std::string &arguments,
              unsigned milliseconds = 30000);
// Starts a helper without waiting; wait with waitHelper.
void *startHelper(const std::string &name, const std::string &arguments);
int waitHelper(void *process, unsigned milliseconds = 30000);

// The names of the files (not directories) in a directory.
std::vector<std::string> fileNames(const std::string &directory);

bool writeFile(const std::string &path, const std::string &contents);
std::string readFile(const std::string &path);
// Whether a file or a directory stands at the path.
bool fileExists(const std::string &path);
// `length` bytes that repeat late and differ by seed: file contents whose every byte
// counts.
std::string bytePattern(std::size_t length, unsigned seed = 1);

} // namespace lu_test
