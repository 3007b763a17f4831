// System commands: info, exports (the loaded library's export directory) and sem
// (semaphore sets).
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "../../tests/support/command_line.h"
#include "lutool.h"
#include "module_exports.h"
#include "stores.h"

namespace lutool {

namespace {

constexpr Option kNoOptions[] = {{nullptr, false}};

// ---- info ----

const char *platformName(uint32_t code) {
    switch (code) {
    case LU_PLATFORM_WIN32S: return "Win32s";
    case LU_PLATFORM_NT: return "Windows NT";
    case LU_PLATFORM_WIN95: return "Windows 95";
#ifdef _WIN32
    default: return "other";
#else
    default: return "Linux";
#endif
    }
}

// The product version as the package spells it, major.minor.patch: the library's
// text leaves out trailing zero parts ("1" for 1.0.0).
std::string packageVersion(const char *text) {
    std::string version = text;
    std::size_t parts = 1;
    for (char c : version)
        parts += c == '.';
    for (; parts < 3; ++parts)
        version += ".0";
    return version;
}

int runInfo(const Command &command, const Args &args) {
    if (!args.words.empty()) return usageError(command, "takes no arguments");
    uint32_t platform = 0, versionWord = 0;
    if (LuGetSystemInfo(&platform, &versionWord) != LU_OK)
        return failed(command, "the system information cannot be had");
    std::printf("platform: %u (%s)\n", static_cast<unsigned>(platform), platformName(platform));
    std::printf("version word: 0x%04X (%u.%u)\n", static_cast<unsigned>(versionWord),
                static_cast<unsigned>(versionWord & 0xFF),
                static_cast<unsigned>((versionWord >> 8) & 0xFF));
    // The memory family serves Win32s from its own pools, every other system from a
    // private heap.
    std::printf("memory: %s\n",
                platform == LU_PLATFORM_WIN32S ? "pools of global memory" : "private heap");
    char version[LU_PRODUCT_VERSION_TEXT_SIZE] = "";
    if (LuGetProductVersion(libraryModule(), version) == LU_OK)
        std::printf("lusys version: %s\n", packageVersion(version).c_str());
    else
        std::printf("lusys version: unknown\n");
    LuLocalTime now{};
    LuGetLocalTime(&now);
    std::printf("local time: %04d-%02d-%02d %02d:%02d:%02d\n", static_cast<int>(now.tm_year + 1900),
                static_cast<int>(now.tm_mon + 1), static_cast<int>(now.tm_mday),
                static_cast<int>(now.tm_hour), static_cast<int>(now.tm_min),
                static_cast<int>(now.tm_sec));
    const std::string windows = windowsDirectory();
    std::printf("windows directory: %s\n", windows.empty() ? "unknown" : windows.c_str());
#ifndef _WIN32
    const std::string machine = registryDatabase(LU_HKEY_LOCAL_MACHINE);
    const std::string user = registryDatabase(LU_HKEY_CURRENT_USER);
    std::printf("machine registry: %s%s\n", machine.empty() ? "unknown" : machine.c_str(),
                registryStoreExists(LU_HKEY_LOCAL_MACHINE) ? "" : " (not made yet)");
    std::printf("user registry: %s%s\n", user.empty() ? "unknown" : user.c_str(),
                registryStoreExists(LU_HKEY_CURRENT_USER) ? "" : " (not made yet)");
    std::printf("semaphore table: %s\n", semaphoreTableFile().c_str());
#endif
    return kExitOk;
}

// ---- exports ----

// Ranges of empty ordinals, "121-129 141-149 153 ...".
std::string emptyRanges(const std::vector<Slot> &slots) {
    std::string text;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].filled) continue;
        std::size_t last = i;
        while (last + 1 < slots.size() && !slots[last + 1].filled)
            ++last;
        if (!text.empty()) text += ' ';
        text += std::to_string(slots[i].ordinal);
        if (last > i) text += '-' + std::to_string(slots[last].ordinal);
        i = last;
    }
    return text;
}

int runExports(const Command &command, const Args &args) {
    if (!args.words.empty()) return usageError(command, "takes no arguments");
    const HMODULE module = libraryModule();
    std::vector<Slot> slots;
    const std::string error = readExports(module, slots);
    if (!error.empty()) return failed(command, error);

    // What the directory says is checked against what the loader resolves: every name
    // and its ordinal reach the same code, and an empty slot reaches nothing.
    std::string mismatch;
    std::size_t named = 0, filled = 0;
    for (const Slot &slot : slots) {
        const void *byOrdinal = resolveOrdinal(module, slot);
        if (slot.filled) ++filled;
        if (!slot.filled && byOrdinal && mismatch.empty())
            mismatch = "empty ordinal " + std::to_string(slot.ordinal) + " resolves";
        if (slot.filled && !byOrdinal && mismatch.empty())
            mismatch = "ordinal " + std::to_string(slot.ordinal) + " does not resolve";
        for (const std::string &name : slot.names) {
            ++named;
            if (resolveName(module, name) != byOrdinal && mismatch.empty())
                mismatch = name + " does not resolve to ordinal " + std::to_string(slot.ordinal);
        }
    }
    if (!mismatch.empty()) return failed(command, mismatch);

    if (args.has("summary")) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        std::printf("module: %s\n", path);
        std::printf("ordinals: %u-%u (%u slots)\n", slots.empty() ? 0u : slots.front().ordinal,
                    slots.empty() ? 0u : slots.back().ordinal, static_cast<unsigned>(slots.size()));
        std::printf("named entry points: %u\n", static_cast<unsigned>(named));
        std::printf("filled slots: %u\n", static_cast<unsigned>(filled));
        std::printf("empty slots: %u (%s)\n", static_cast<unsigned>(slots.size() - filled),
                    emptyRanges(slots).c_str());
        return kExitOk;
    }
    for (const Slot &slot : slots) {
        if (!slot.filled) {
            std::printf("%u -\n", slot.ordinal);
        } else if (slot.names.empty()) {
            std::printf("%u (no name)\n", slot.ordinal);
        } else {
            for (const std::string &name : slot.names)
                std::printf("%u %s\n", slot.ordinal, name.c_str());
        }
    }
    return kExitOk;
}

// ---- sem ----

// Probing stops here: a count this high is shown as "N+".
constexpr uint32_t kProbeLimit = 1000;
constexpr uint32_t kMaxMembers = 1024;

struct SemAction {
    enum Kind { Get, Release, Counts } kind;
    std::vector<uint32_t> indices;
};

// The set of this call, freed on every path.
class SemSet {
public:
    SemSet(const std::string &name, uint32_t count)
        : set_(LuSemSetInit(name.c_str(), count, nullptr)) {}
    ~SemSet() {
        if (set_) LuSemSetFree(&set_);
    }
    SemSet(const SemSet &) = delete;
    SemSet &operator=(const SemSet &) = delete;
    LuHandle get() const { return set_; }

private:
    LuHandle set_;
};

std::string memberList(const std::vector<uint32_t> &indices) {
    std::string text = indices.size() == 1 ? "member" : "members";
    for (uint32_t index : indices)
        text += " " + std::to_string(index);
    return text;
}

bool parseTimeout(const Args &args, uint32_t &timeout) {
    timeout = 0;
    const std::string *given = args.value("timeout");
    if (!given) return true;
    if (*given == "infinite") {
        timeout = LU_SEM_WAIT_FOREVER;
        return true;
    }
    return parseUint32(*given, timeout) && timeout != LU_SEM_WAIT_FOREVER;
}

std::string withinText(uint32_t timeout) {
    return timeout == LU_SEM_WAIT_FOREVER ? std::string()
                                          : " within " + std::to_string(timeout) + " ms";
}

// Runs the command line with this program's standard handles; its exit code, or -1
// with the reason when it cannot be started.
int runChild(const std::vector<std::string> &words, std::string &error) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i)
        line += (i ? " " : "") + quotedArgument(words[i], i == 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
#ifdef _WIN32
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
#endif
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        error = "cannot start " + words[0] + ": " + platformErrorText(GetLastError());
        return -1;
    }
    CloseHandle(process.hThread);
    DWORD code = 0;
    const bool waited = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!waited) {
        error = "lost track of " + words[0];
        return -1;
    }
    return static_cast<int>(code);
}

// sem hold NAME INDEX -- COMMAND...: one unit of member INDEX, taken before the command
// starts and given back when it ends, whatever its exit.
int semHold(const Command &command, const Args &args, uint32_t timeout) {
    if (args.endOfOptions != 3 || args.words.size() < 4)
        return usageError(command, "hold needs NAME INDEX -- COMMAND");
    const std::string &name = args.words[1];
    uint32_t index = 0;
    if (!parseUint32(args.words[2], index) || index < 1 || index > kMaxMembers)
        return usageError(command, "INDEX must be 1 to " + std::to_string(kMaxMembers));
    const std::vector<std::string> child(args.words.begin() + 3, args.words.end());
    SemSet set(name, index);
    if (!set.get()) return failed(command, "cannot create or open the set " + name);
    if (LuSemaphoreGet(set.get(), 1, &index, timeout) != LU_OK)
        return failed(command, "member " + std::to_string(index) + " not taken" +
                                   withinText(timeout));
    std::string error;
    const int code = runChild(child, error);
    const bool released = LuSemaphoreRelease(set.get(), 1, &index, 1) == LU_OK;
    if (code < 0) return failed(command, error);
    if (!released) return failed(command, "member " + std::to_string(index) + " not released");
    return code;
}

int runSem(const Command &command, const Args &args) {
    uint32_t timeout = 0;
    if (!parseTimeout(args, timeout))
        return usageError(command, "--timeout takes milliseconds or infinite");
    if (!args.words.empty() && args.words[0] == "hold") return semHold(command, args, timeout);
    if (args.endOfOptions != Args::kNoEnd) return usageError(command, "-- goes with hold only");
    if (args.words.size() < 2) return usageError(command, "needs NAME and COUNT");
    const std::string &name = args.words[0];
    uint32_t count = 0;
    if (!parseUint32(args.words[1], count) || count < 1 || count > kMaxMembers)
        return usageError(command, "COUNT must be 1 to " + std::to_string(kMaxMembers));

    std::vector<SemAction> actions;
    for (std::size_t i = 2; i < args.words.size(); ++i) {
        const std::string &word = args.words[i];
        if (word == "counts") {
            actions.push_back({SemAction::Counts, {}});
        } else if (word == "get" || word == "release") {
            actions.push_back({word == "get" ? SemAction::Get : SemAction::Release, {}});
            uint32_t index = 0;
            while (i + 1 < args.words.size() && parseUint32(args.words[i + 1], index)) {
                if (index > count)
                    return usageError(command, "member " + args.words[i + 1] + " is not 0 to " +
                                                   std::to_string(count));
                actions.back().indices.push_back(index);
                ++i;
            }
            if (actions.back().indices.empty())
                return usageError(command, word + " needs member indices");
            // The platform waits for at most 64 objects at once.
            if (actions.back().indices.size() > 64)
                return usageError(command, word + " takes at most 64 members at once");
        } else {
            return usageError(command, "unknown action " + word);
        }
    }
    if (actions.empty()) actions.push_back({SemAction::Counts, {}});

    SemSet set(name, count);
    if (!set.get()) return failed(command, "cannot create or open the set " + name);
    const bool dummy = set.get() == LU_SEM_DUMMY_SET;
    for (const SemAction &action : actions) {
        const auto k = static_cast<uint32_t>(action.indices.size());
        switch (action.kind) {
        case SemAction::Get:
            if (LuSemaphoreGet(set.get(), k, action.indices.data(), timeout) != LU_OK)
                return failed(command,
                              memberList(action.indices) + " not taken" + withinText(timeout));
            break;
        case SemAction::Release:
            if (LuSemaphoreRelease(set.get(), k, action.indices.data(), 1) != LU_OK)
                return failed(command, memberList(action.indices) + " not all released");
            break;
        case SemAction::Counts:
            if (dummy) return failed(command, "semaphore sets do nothing on this platform");
            for (uint32_t member = 0; member <= count; ++member) {
                uint32_t taken = 0;
                while (taken < kProbeLimit && LuSemaphoreGet(set.get(), 1, &member, 0) == LU_OK)
                    ++taken;
                if (taken &&
                    LuSemaphoreRelease(set.get(), 1, &member, static_cast<int32_t>(taken)) != LU_OK)
                    return failed(command, "member " + std::to_string(member) + " lost " +
                                               std::to_string(taken) + " units while counted");
                std::printf("%u: %u%s\n", static_cast<unsigned>(member),
                            static_cast<unsigned>(taken), taken == kProbeLimit ? "+" : "");
            }
            break;
        }
    }
    return kExitOk;
}

constexpr Option kExportsOptions[] = {{"summary", false}, {nullptr, false}};
constexpr Option kSemOptions[] = {{"timeout", true}, {nullptr, false}};

} // namespace

const Command kInfoCommand = {
    "info",
    "info",
    "platform, version, memory path, local time and where the stores are",
    "Prints the platform code and its name, the version word, which memory path the\n"
    "library takes (private heap, or pools of global memory on Win32s), the library's\n"
    "version as its package gives it (major.minor.patch), the local time and the\n"
    "Windows directory (bare INI names, side files' ludat directory), one \"name: value\"\n"
    "line each; natively also both registry databases and the semaphore table.\n",
    kNoOptions,
    runInfo};

const Command kExportsCommand = {
    "exports",
    "exports [--summary]",
    "the library's export table, slot by slot",
#ifdef _WIN32
    "Reads the export directory of the loaded lusys.dll and prints one line per ordinal\n"
    "slot: \"ORDINAL NAME\" for a filled slot, \"ORDINAL -\" for an empty one. Every name\n"
    "and ordinal is checked against what the loader resolves; a mismatch is an error.\n"
#else
    "Reads the dynamic symbols of the loaded liblusys.so and prints one line per ordinal\n"
    "slot of the export table that the Windows build has: \"ORDINAL NAME\" for a filled\n"
    "slot, \"ORDINAL -\" for an empty one. A shared object has no ordinals: every name is\n"
    "checked against what the loader resolves, and a name the table does not have, or\n"
    "one the object lacks, is an error.\n"
#endif
    "--summary prints the module, the ordinal range, the counts and the empty ranges.\n",
    kExportsOptions,
    runExports};

const Command kSemCommand = {
    "sem",
    "sem [--timeout MS|infinite] NAME COUNT [ACTION...]\n"
    "sem [--timeout MS|infinite] hold NAME INDEX -- COMMAND [ARGS...]",
    "create or open a semaphore set, get, release, show counts",
    "Creates (or opens, when another program holds it) the set NAME of COUNT members\n"
    "and runs the actions in order; none given means counts:\n"
    "  get I...      takes one unit of every member I at once, or none (waits up to\n"
    "                --timeout, 0 by default); a get that takes nothing is an error\n"
    "  release I...  gives one unit back to every member I\n"
    "  counts        prints \"I: N\" for members 0 to COUNT, found by taking units with\n"
    "                a zero wait and giving them back (a count of 1000 or more shows as\n"
    "                1000+)\n"
    "Member 0 is the ready gate: every completed creation or opening, this one included,\n"
    "adds one unit. The members live while some program holds the set; units taken by a\n"
    "get stay taken when lutool ends. On Win32s sets do nothing: get and release succeed,\n"
    "counts is an error.\n"
    "hold opens the set NAME of INDEX members, takes one unit of member INDEX (waiting up\n"
    "to --timeout), runs COMMAND with lutool's standard input and output, gives the unit\n"
    "back when it ends and exits with its exit code.\n",
    kSemOptions,
    runSem};

} // namespace lutool
