// Bad input at every entry point: null pointers, names and paths of 259 to 65636 bytes,
// counts and sizes of 0, -1, 0x7FFFFFFF and 0xFFFFFFFF, indices past the end, records of
// the wrong size or kind. Every string ends on the last byte before a page that nobody
// may touch, and so does every destination and record, so that an over-read or an
// over-write faults at once. Each input must get its family's failure answer and leave
// no trace: the same resources held, no file made or removed, nothing new in the
// registry.
//
// Sizes that describe the caller's own memory (a block and its length, an index list
// and its count, a destination and its capacity) are taken at the caller's word, as
// memcpy takes them: they are tried here where the library must refuse or bound them,
// never with less memory behind them than they claim.
//
// Where the personalities differ:
//   registry    full mode (nt, win95): value names pass to the platform unchanged, up to
//               its limit of 16383; text-only mode (win31): the sub-key named by the
//               value takes 255 at most
//   semaphores  nt, win95: real sets; win31: every call does nothing and succeeds (set 1)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifndef _WIN32
#include <csignal>
#include <ucontext.h>

#include "shared_object.h"
#endif

#include "lu_test.h"

namespace {

constexpr std::size_t kPage = 4096;
constexpr char kFill = 'q';
// 259 is the longest path the platform takes; 65636 is what a 16-bit length (the
// platform's counted strings) would take for 100.
constexpr std::size_t kLongLengths[] = {259, 260, 261, 1024, 65536, 65636};
constexpr uint32_t kUser = LU_HKEY_CURRENT_USER;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string bytes(std::size_t length) { return std::to_string(length) + " bytes"; }

// ---- memory at the edge of a guard page ------------------------------------------

// `bytes` of read-write memory followed by a page that faults on any access.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
        const std::size_t span = bytes == 0 ? kPage : (bytes + kPage - 1) / kPage * kPage;
        base_ = static_cast<char *>(
            VirtualAlloc(nullptr, span + kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (base_) VirtualProtect(base_ + span, kPage, PAGE_NOACCESS, &previous);
        data_ = base_ ? base_ + span - bytes : nullptr;
    }
    ~Guarded() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    char *data() const { return data_; }

private:
    char *base_ = nullptr;
    char *data_ = nullptr;
};

std::vector<std::unique_ptr<Guarded>> &arena() {
    static std::vector<std::unique_ptr<Guarded>> blocks;
    return blocks;
}

char *guardedBytes(std::size_t size, char fill = '\0') {
    arena().push_back(std::make_unique<Guarded>(size));
    char *data = arena().back()->data();
    if (data && size) std::memset(data, fill, size);
    return data;
}

// The text with its terminator as the last readable byte.
const char *guardedText(const std::string &text) {
    char *data = guardedBytes(text.size() + 1);
    std::memcpy(data, text.c_str(), text.size() + 1);
    return data;
}

template <typename T> T *guardedRecord(const T &value) {
    T *record = reinterpret_cast<T *>(guardedBytes(sizeof(T)));
    std::memcpy(static_cast<void *>(record), &value, sizeof(T));
    return record;
}

template <typename T> T zeroed() {
    T value;
    std::memset(static_cast<void *>(&value), 0, sizeof value);
    return value;
}

std::string filler(std::size_t length) { return std::string(length, kFill); }

// A name of the filler, `length` bytes without its terminator, at the guard.
const char *longName(std::size_t length) { return guardedText(filler(length)); }

std::string workDirectory() {
    std::string directory = lu_test::scratchPath("");
    if (!directory.empty() && directory.back() == lu_test::kPathSeparator) directory.pop_back();
    return directory;
}

// A full path in the working directory, `length` bytes in all, at the guard.
std::string longPathText(std::size_t length) {
    std::string path = lu_test::scratchPath("");
    if (path.size() < length) path += filler(length - path.size());
    return path;
}
const char *longPath(std::size_t length) { return guardedText(longPathText(length)); }

// A path of `length` bytes in all whose directory takes the filler, with a short file
// name: refused for its directory however deep the working directory is.
const char *longDirectoryPath(std::size_t length) {
    const std::string scratch = lu_test::scratchPath("");
    const std::string name = std::string(1, scratch.back()) + "b.ini";
    return guardedText(scratch + filler(length - scratch.size() - name.size()) + name);
}

// ---- what a call may have left behind --------------------------------------------

std::string tag() { return lu_test::uniqueName("badinput"); }

bool marked(const std::string &text) {
    static const std::string marker(8, kFill);
    return text.find(marker) != std::string::npos || text.find(tag()) != std::string::npos;
}

std::string shortened(const std::string &text) {
    return text.size() <= 120 ? text : text.substr(0, 60) + "..(" + bytes(text.size()) + ").." +
                                           text.substr(text.size() - 40);
}

// Keys and values below "Software\Morva" whose path or name carries this program's
// tag or a run of the filler: whatever a bad input of this program could have made.
void walkRegistry(HKEY parent, const std::string &name, const std::string &shown,
                  std::set<std::string> &out) {
    HKEY key;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    const bool keyMarked = marked(shown);
    if (keyMarked) out.insert(shown);
    static std::vector<char> valueName(32768);
    static std::vector<BYTE> data(4096);
    for (DWORD i = 0;; ++i) {
        DWORD nameSize = static_cast<DWORD>(valueName.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG status = RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type,
                                          data.data(), &dataSize);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
        const std::string valueText(valueName.data(), nameSize);
        if (!keyMarked && !marked(valueText)) continue;
        std::string contents = status == ERROR_SUCCESS
                                   ? std::string(reinterpret_cast<char *>(data.data()), dataSize)
                                   : "<" + bytes(dataSize) + ">";
        out.insert(shown + " | " + valueText + " = " + std::to_string(type) + ":" + contents);
    }
    for (DWORD i = 0;; ++i) {
        char child[1024];
        DWORD childSize = sizeof child;
        if (RegEnumKeyExA(key, i, child, &childSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        walkRegistry(key, child, shown + "\\" + child, out);
    }
    RegCloseKey(key);
}

void listDirectory(const std::string &directory, std::set<std::string> &out) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((directory + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (std::strcmp(entry.cFileName, ".") == 0 || std::strcmp(entry.cFileName, "..") == 0)
            continue;
        out.insert(directory + "\\" + entry.cFileName + " (" + std::to_string(entry.nFileSizeLow) +
                   ")");
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// The working directory is this run's own: files a run before this one left in it
// (an interrupted run, or a library that made files it should have refused) would
// otherwise stand where the table expects no file.
class EmptyWorkDirectory : public ::testing::Environment {
public:
    void SetUp() override {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA(lu_test::scratchPath("*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(lu_test::scratchPath(entry.cFileName).c_str());
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
};
::testing::Environment *const emptyWorkDirectory =
    ::testing::AddGlobalTestEnvironment(new EmptyWorkDirectory);

std::string sideFileDirectory() {
    char windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
    return std::string(windows, length) + lu_test::kPathSeparator + "ludat";
}

struct World {
    lu_test::Live live;
    std::set<std::string> files;
    std::set<std::string> registry;
};

World world() {
    World now{lu_test::live(), {}, {}};
    listDirectory(workDirectory(), now.files);
    listDirectory(sideFileDirectory(), now.files);
    const struct {
        HKEY root;
        const char *name;
    } roots[] = {{HKEY_CURRENT_USER, "HKCU"}, {HKEY_LOCAL_MACHINE, "HKLM"},
                 {HKEY_CLASSES_ROOT, "HKCR"}};
    for (const auto &root : roots)
        walkRegistry(root.root, "Software\\Morva", std::string(root.name) + "\\Software\\Morva",
                     now.registry);
    return now;
}

void describeSets(const char *what, const std::set<std::string> &before,
                  const std::set<std::string> &after, std::string &out) {
    for (const std::string &item : after)
        if (!before.count(item)) out += std::string("\n  new ") + what + ": " + shortened(item);
    for (const std::string &item : before)
        if (!after.count(item)) out += std::string("\n  gone ") + what + ": " + shortened(item);
}

std::string changes(const World &before, const World &after) {
    std::string out;
    if (!(before.live == after.live))
        out += "\n  held before: " + before.live.describe() + "\n  held after:  " +
               after.live.describe();
    describeSets("file", before.files, after.files, out);
    describeSets("registry entry", before.registry, after.registry, out);
    return out;
}

// ---- the tally and the cases -----------------------------------------------------

struct Tally {
    std::set<std::string> entryPoints;
    unsigned inputs = 0;
};
Tally &tally() {
    static Tally counts;
    return counts;
}

// Named in the report of an access violation, which ends the program.
char currentCase[400];
// The pointer checks fault on purpose, inside the platform's own handler.
volatile bool probing = false;

#ifdef _WIN32
LONG CALLBACK reportFault(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    if (!probing && record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        std::fprintf(stderr, "bad input: access violation at %p (%s %p) in %s\n",
                     record->ExceptionAddress,
                     record->ExceptionInformation[0] ? "writing" : "reading",
                     reinterpret_cast<void *>(record->ExceptionInformation[1]), currentCase);
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

bool watchFaults() { return AddVectoredExceptionHandler(1, reportFault) != nullptr; }
#else
// An access violation is a SIGSEGV (or SIGBUS) here: reported, then handed back to the
// handler that was there before (the default, or a sanitizer's), which the retried
// access meets.
struct sigaction previousSegv, previousBus;

void reportFault(int signal, siginfo_t *info, void *context) {
    if (!probing) {
#if defined(__x86_64__)
        const bool writing =
            (static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        const char *how = writing ? "writing" : "reading";
#else
        (void)context;
        const char *how = "touching";
#endif
        std::fprintf(stderr, "bad input: access violation (%s %p) in %s\n", how, info->si_addr,
                     currentCase);
        std::fflush(stderr);
    }
    sigaction(signal, signal == SIGSEGV ? &previousSegv : &previousBus, nullptr);
}

bool watchFaults() {
    struct sigaction action {};
    action.sa_sigaction = reportFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSEGV, &action, &previousSegv) == 0 &&
           sigaction(SIGBUS, &action, &previousBus) == 0;
}
#endif

// One bad input: counted, named in every failure and in a fault report, and checked
// afterwards to have left the world as it found it.
class BadCase {
public:
    BadCase(const char *entryPoint, std::string input)
        : label_(std::string(entryPoint) + ", " + input), before_(world()) {
        static bool watching = false;
        if (!watching) watching = watchFaults();
        tally().entryPoints.insert(entryPoint);
        ++tally().inputs;
        std::snprintf(currentCase, sizeof currentCase, "%s", shortened(label_).c_str());
    }
    ~BadCase() {
        const std::string left = changes(before_, world());
        if (!left.empty()) ADD_FAILURE() << label_ << " left a trace:" << left;
        currentCase[0] = '\0';
    }
    BadCase(const BadCase &) = delete;
    BadCase &operator=(const BadCase &) = delete;
    const std::string &label() const { return label_; }

private:
    std::string label_;
    World before_;
};

#define BAD_INPUT_AS(name, input, ...)                                                          \
    do {                                                                                        \
        BadCase badCase_(name, (input));                                                        \
        SCOPED_TRACE(badCase_.label());                                                         \
        __VA_ARGS__;                                                                            \
    } while (0)
#define BAD_INPUT(entry, input, ...)                                                            \
    do {                                                                                        \
        (void)&entry;                                                                           \
        BAD_INPUT_AS(#entry, input, __VA_ARGS__);                                               \
    } while (0)

// A file of the working directory with known contents, there for the whole program.
std::string presentFile() {
    static const std::string path = [] {
        std::string p = lu_test::scratchPath("present.txt");
        lu_test::writeFile(p, "0123456789");
        return p;
    }();
    return path;
}

// An INI entry that a read reaches only through a name cut short: a key or a section
// of the filler, 100 bytes long, as a 16-bit length would make of 65636.
const std::string &cutShortEntries() {
    static const std::string entries = "[Keep]\r\nValue=5\r\n[Keys]\r\n" + filler(100) + "=5\r\n[" +
                                       filler(100) + "]\r\nValue=5\r\n";
    return entries;
}

// Files whose full paths are the first 100, 127 and 128 bytes of the long paths: a name
// cut short on the way (a 16-bit length, the open-file record's path field) would
// reach one of them. Read as an INI file, each names the value 5.
void makeDecoyFiles() {
    for (std::size_t length : {100u, 127u, 128u}) {
        const std::string path = longPathText(length);
        if (lu_test::readFile(path) != cutShortEntries()) lu_test::writeFile(path, cutShortEntries());
    }
}

// ---- memory buffers --------------------------------------------------------------

TEST(BadInput, MemoryBuffers) {
    struct Allocator {
        const char *name;
        std::function<void *(uint32_t)> allocate;
        std::function<uint32_t(void *)> size;
        std::function<void(void *)> release;
    };
    auto handle = [](LuHandle h) { return reinterpret_cast<void *>(h); };
    auto fromPointer = [](void *p) { return reinterpret_cast<LuHandle>(p); };
    const Allocator allocators[] = {
        {"allocBufferHandle", [&](uint32_t s) { return handle(allocBufferHandle(s)); },
         [&](void *p) { return getBufferSize(fromPointer(p)); }, [&](void *p) { freeBuffer(fromPointer(p)); }},
        {"allocBufferPtr", [](uint32_t s) { return allocBufferPtr(s); },
         [](void *p) { return getPtrSize(p); }, [](void *p) { freeBufferPtr(p); }},
        {"allocLargeBufferHandle", [&](uint32_t s) { return handle(allocLargeBufferHandle(s)); },
         [&](void *p) { return getBufferSize(fromPointer(p)); }, [&](void *p) { freeBuffer(fromPointer(p)); }},
        {"allocSysBufferHandle", [&](uint32_t s) { return handle(allocSysBufferHandle(s)); },
         [&](void *p) { return getSysBufferSize(fromPointer(p)); }, [&](void *p) { freeSysBuffer(fromPointer(p)); }},
        {"allocSysBufferPtr", [](uint32_t s) { return allocSysBufferPtr(s); },
         [](void *p) { return getSysPtrSize(p); }, [](void *p) { freeSysBufferPtr(p); }},
        {"allocSysLargeBufferHandle", [&](uint32_t s) { return handle(allocSysLargeBufferHandle(s)); },
         [&](void *p) { return getSysBufferSize(fromPointer(p)); }, [&](void *p) { freeSysBuffer(fromPointer(p)); }},
    };
    // Warm up: the heap or the process table and a pool exist from the first request on.
    freeBufferPtr(allocBufferPtr(16));
    freeSysBufferPtr(allocSysBufferPtr(16));
    void *keepPrivate = allocBufferPtr(16);
    void *keepShareable = allocSysBufferPtr(16);

    for (const Allocator &a : allocators) {
        // A request of 0 bytes is a buffer of its own that measures 0.
        BAD_INPUT_AS(a.name, "size 0", {
            void *p = a.allocate(0);
            EXPECT_NE(p, nullptr);
            EXPECT_EQ(a.size(p), 0u);
            a.release(p);
        });
        for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFE1u})
            BAD_INPUT_AS(a.name, "size " + hex(size), {
                void *p = a.allocate(size);
                EXPECT_EQ(p, nullptr);
                if (p) a.release(p);
            });
    }

    BAD_INPUT(reallocBufferPtr, "null pointer, size 0", EXPECT_EQ(reallocBufferPtr(nullptr, 0), nullptr));
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu})
        BAD_INPUT(reallocBufferPtr, "null pointer, size " + hex(size),
                  EXPECT_EQ(reallocBufferPtr(nullptr, size), nullptr));
    std::memcpy(keepPrivate, "sixteen bytes..", 16);
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu})
        BAD_INPUT(reallocBufferPtr, "buffer of 16, size " + hex(size), {
            EXPECT_EQ(reallocBufferPtr(keepPrivate, size), nullptr);
            EXPECT_EQ(std::memcmp(keepPrivate, "sixteen bytes..", 16), 0);
            EXPECT_EQ(getPtrSize(keepPrivate), 16u);
        });
    BAD_INPUT(reallocBufferPtr, "buffer of 16, size 0",
              EXPECT_EQ(reallocBufferPtr(keepPrivate, 0), keepPrivate));

    BAD_INPUT(freeBuffer, "handle 0", freeBuffer(0));
    BAD_INPUT(freeBufferPtr, "null", freeBufferPtr(nullptr));
    BAD_INPUT(freeSysBuffer, "handle 0", freeSysBuffer(0));
    BAD_INPUT(freeSysBufferPtr, "null", freeSysBufferPtr(nullptr));
    BAD_INPUT(getBufferSize, "handle 0", EXPECT_EQ(getBufferSize(0), 0u));
    BAD_INPUT(getPtrSize, "null", EXPECT_EQ(getPtrSize(nullptr), 0u));
    BAD_INPUT(getSysBufferSize, "handle 0", EXPECT_EQ(getSysBufferSize(0), 0u));
    BAD_INPUT(getSysPtrSize, "null", EXPECT_EQ(getSysPtrSize(nullptr), 0u));
    BAD_INPUT(getHandleFromPtr, "null", EXPECT_EQ(getHandleFromPtr(nullptr), 0u));
    BAD_INPUT(getSysHandleFromPtr, "null", EXPECT_EQ(getSysHandleFromPtr(nullptr), 0u));
    BAD_INPUT(lockBuffer, "handle 0", EXPECT_EQ(lockBuffer(0), nullptr));
    BAD_INPUT(lockSysBuffer, "handle 0", EXPECT_EQ(lockSysBuffer(0), nullptr));
    BAD_INPUT(unlockBuffer, "handle 0", EXPECT_EQ(unlockBuffer(0), 0));
    BAD_INPUT(unlockSysBuffer, "handle 0", EXPECT_EQ(unlockSysBuffer(0), 0));
    BAD_INPUT(unlockBufferPtr, "null", EXPECT_EQ(unlockBufferPtr(nullptr), nullptr));
    BAD_INPUT(unlockSysBufferPtr, "null", EXPECT_EQ(unlockSysBufferPtr(nullptr), nullptr));

    freeBufferPtr(keepPrivate);
    freeSysBufferPtr(keepShareable);
}

// ---- lock records, identity, thread memory ---------------------------------------

TEST(BadInput, LockRecordsAndIdentity) {
    BAD_INPUT(LuInitializeCriticalSection, "null", LuInitializeCriticalSection(nullptr));
    BAD_INPUT(LuEnterCriticalSection, "null", EXPECT_EQ(LuEnterCriticalSection(nullptr), LU_FAILED));
    BAD_INPUT(LuLeaveCriticalSection, "null", LuLeaveCriticalSection(nullptr));
    BAD_INPUT(LuDeleteCriticalSection, "null", LuDeleteCriticalSection(nullptr));

    // Records that are not ready: never initialised, or busy at this moment.
    for (int32_t state : {LU_CS_NOT_INITIALISED, LU_CS_BUSY, 7}) {
        LuCriticalSection *record = guardedRecord(zeroed<LuCriticalSection>());
        record->state = state;
        BAD_INPUT(LuEnterCriticalSection, "record in state " + std::to_string(state), {
            EXPECT_EQ(LuEnterCriticalSection(record), LU_FAILED);
            EXPECT_EQ(record->state, state);
        });
    }
    LuCriticalSection *never = guardedRecord(zeroed<LuCriticalSection>());
    BAD_INPUT(LuDeleteCriticalSection, "record never initialised", {
        LuDeleteCriticalSection(never);
        EXPECT_EQ(never->state, LU_CS_NOT_INITIALISED);
    });

    // No pointers and no counts: the unused word of the sleep takes any value.
    BAD_INPUT(LuGetCurrentThreadId, "no arguments", EXPECT_EQ(LuGetCurrentThreadId(), GetCurrentThreadId()));
    BAD_INPUT(LuGetCurrentProcessId, "no arguments", EXPECT_EQ(LuGetCurrentProcessId(), GetCurrentProcessId()));
    for (uint32_t word : {0xFFFFFFFFu, 0x7FFFFFFFu})
        BAD_INPUT(LuSleep, "0 ms, second word " + hex(word), LuSleep(0, word));
}

TEST(BadInput, ThreadMemory) {
    // An entry of our own keeps the table in place, so that the counts stay put.
    constexpr uint32_t kKept = 0xBAD00001u;
    constexpr uint32_t kKey = 0xBAD00002u;
    ASSERT_NE(LuThreadMemCreate(kKept, LU_THREADMEM_PER_PROCESS, 8), nullptr);

    for (int32_t scope : {LU_THREADMEM_PER_THREAD, LU_THREADMEM_PER_PROCESS, -1, 0x7FFFFFFF}) {
        const std::string where = ", scope " + std::to_string(scope);
        for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            BAD_INPUT(LuThreadMemCreate, "size " + hex(size) + where, {
                EXPECT_EQ(LuThreadMemCreate(kKey, scope, size), nullptr);
                EXPECT_EQ(LuThreadMemFind(kKey, scope), nullptr);
            });
        BAD_INPUT(LuThreadMemCreate, "size 0" + where, {
            EXPECT_NE(LuThreadMemCreate(kKey, scope, 0), nullptr);
            EXPECT_EQ(LuThreadMemDestroy(kKey, scope), LU_OK);
        });
        BAD_INPUT(LuThreadMemFind, "key never created" + where,
                  EXPECT_EQ(LuThreadMemFind(0xFFFFFFFFu, scope), nullptr));
        BAD_INPUT(LuThreadMemUnlock, "key never created" + where, LuThreadMemUnlock(0xFFFFFFFFu, scope));
        BAD_INPUT(LuThreadMemDestroy, "key never created" + where,
                  EXPECT_EQ(LuThreadMemDestroy(0xFFFFFFFFu, scope), LU_FAILED));
    }
    EXPECT_EQ(LuThreadMemDestroy(kKept, LU_THREADMEM_PER_PROCESS), LU_OK);
}

// ---- semaphore sets --------------------------------------------------------------

TEST(BadInput, SemaphoreSets) {
    const bool dummy = lu_test::isWin32s();
    const LuHandle refused = dummy ? LU_SEM_DUMMY_SET : 0;
    const LuStatus refusedStatus = dummy ? LU_OK : LU_FAILED;
    const std::string base = lu_test::uniqueName("badsem");

    BAD_INPUT(LuSemSetInit, "null base name", EXPECT_EQ(LuSemSetInit(nullptr, 2, nullptr), refused));
    for (std::size_t length : kLongLengths)
        BAD_INPUT(LuSemSetInit, "base name of " + bytes(length),
                  EXPECT_EQ(LuSemSetInit(longName(length), 2, nullptr), refused));
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x3FFFFFFFu})
        BAD_INPUT(LuSemSetInit, "count " + hex(count),
                  EXPECT_EQ(LuSemSetInit(guardedText(base + "c"), count, nullptr), refused));
    BAD_INPUT(LuSemSetInit, "count 0: the ready gate alone", {
        LuHandle set = LuSemSetInit(guardedText(base + "z"), 0, nullptr);
        EXPECT_NE(set, 0u);
        EXPECT_EQ(LuSemSetFree(&set), LU_OK);
    });
    // Lists at the guard: the pair past the end of a list is never read.
    const LuSemInitialCount pastEnd[] = {{3, 1}};
    const LuSemInitialCount negative[] = {{1, -1}, {2, 1}};
    const LuSemInitialCount full[] = {{1, 0x7FFFFFFF}, {2, 0x7FFFFFFF}};
    const struct {
        const char *what;
        const LuSemInitialCount *list;
        std::size_t pairs;
        bool works;
    } lists[] = {{"index past the end", pastEnd, 1, false},
                 {"initial count -1", negative, 2, false},
                 {"two pairs for a set of two, no end mark", full, 2, true}};
    for (const auto &l : lists) {
        auto *list = reinterpret_cast<LuSemInitialCount *>(guardedBytes(l.pairs * sizeof *l.list));
        std::memcpy(list, l.list, l.pairs * sizeof *l.list);
        BAD_INPUT(LuSemSetInit, std::string("initial counts: ") + l.what, {
            LuHandle set = LuSemSetInit(guardedText(base + "l"), 2, list);
            if (l.works || dummy) {
                EXPECT_NE(set, 0u);
                EXPECT_EQ(LuSemSetFree(&set), LU_OK);
            } else {
                EXPECT_EQ(set, 0u);
            }
        });
    }

    LuHandle set = LuSemSetInit(guardedText(base), 2, nullptr);
    ASSERT_NE(set, 0u);
    auto indexList = [](std::initializer_list<uint32_t> indices) {
        auto *list = reinterpret_cast<uint32_t *>(guardedBytes(indices.size() * sizeof(uint32_t)));
        std::copy(indices.begin(), indices.end(), list);
        return list;
    };
    // Member 1 can be taken now and then no more: nothing was taken or given meanwhile.
    auto memberUntouched = [&](uint32_t index) {
        if (dummy) return;
        const uint32_t *one = indexList({index});
        EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_OK);
        EXPECT_EQ(LuSemaphoreGet(set, 1, one, 0), LU_FAILED);
        EXPECT_EQ(LuSemaphoreRelease(set, 1, one, 1), LU_OK);
    };

    const uint32_t *good = indexList({1, 2});
    BAD_INPUT(LuSemaphoreGet, "set handle 0", EXPECT_EQ(LuSemaphoreGet(0, 1, good, 0), refusedStatus));
    BAD_INPUT(LuSemaphoreGet, "null index list", EXPECT_EQ(LuSemaphoreGet(set, 2, nullptr, 0), refusedStatus));
    for (uint32_t count : {0u, 65u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT(LuSemaphoreGet, "index count " + hex(count), {
            EXPECT_EQ(LuSemaphoreGet(set, count, good, LU_SEM_WAIT_FOREVER), refusedStatus);
            memberUntouched(1);
        });
    for (uint32_t index : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        BAD_INPUT(LuSemaphoreGet, "member " + hex(index) + " past the end after member 1", {
            EXPECT_EQ(LuSemaphoreGet(set, 2, indexList({1, index}), LU_SEM_WAIT_FOREVER), refusedStatus);
            memberUntouched(1);
        });

    BAD_INPUT(LuSemaphoreRelease, "set handle 0", EXPECT_EQ(LuSemaphoreRelease(0, 1, good, 1), refusedStatus));
    BAD_INPUT(LuSemaphoreRelease, "null index list", EXPECT_EQ(LuSemaphoreRelease(set, 2, nullptr, 1), refusedStatus));
    for (uint32_t index : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        BAD_INPUT(LuSemaphoreRelease, "member " + hex(index) + " past the end",
                  EXPECT_EQ(LuSemaphoreRelease(set, 1, indexList({index}), 1), refusedStatus));
    // A release by 0 is the platform's to refuse or not; it releases nothing either way.
    BAD_INPUT(LuSemaphoreRelease, "release count 0", {
        LuSemaphoreRelease(set, 1, indexList({2}), 0);
        memberUntouched(2);
    });
    for (uint32_t count : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        BAD_INPUT(LuSemaphoreRelease, "release count " + hex(count), {
            EXPECT_EQ(LuSemaphoreRelease(set, 1, indexList({2}), static_cast<int32_t>(count)),
                      refusedStatus);
            memberUntouched(2);
        });

    BAD_INPUT(LuSemSetFree, "null", EXPECT_EQ(LuSemSetFree(nullptr), refusedStatus));
    LuHandle *none = guardedRecord(LuHandle{0});
    BAD_INPUT(LuSemSetFree, "set handle 0", EXPECT_EQ(LuSemSetFree(none), refusedStatus));
    EXPECT_EQ(LuSemSetFree(&set), LU_OK);
}

// ---- files -----------------------------------------------------------------------

// The file calls under one of their two names.
struct FileCalls {
    const char *open, *close, *read, *write, *position, *tell, *size, *exists, *erase, *rename,
        *strip, *copy;
    std::function<int32_t(const char *, const char *, LuOfStruct *, LuFileHandle *)> doOpen;
    std::function<int32_t(LuFileHandle)> doClose;
    std::function<int32_t(LuFileHandle, void *, uint32_t *)> doRead;
    std::function<int32_t(LuFileHandle, const void *, int32_t)> doWrite;
    std::function<int32_t(LuFileHandle, int32_t, int32_t)> doPosition;
    std::function<int32_t(LuFileHandle, uint32_t *)> doTell;
    std::function<int32_t(const char *, const LuOfStruct *, uint32_t *)> doSize;
    std::function<int32_t(const char *, int32_t *)> doExists;   // flag widened to 32 bits
    std::function<int32_t(const char *, LuOfStruct *)> doDelete;
    std::function<int32_t(const char *, const char *)> doRename;
    std::function<uint32_t(const char *, char *)> doStrip;
    std::function<int32_t(const char *, const char *)> doCopy;
};

FileCalls luFileCalls() {
    FileCalls c;
    c.open = "LuFileOpen"; c.close = "LuFileClose"; c.read = "LuFileRead"; c.write = "LuFileWrite";
    c.position = "LuFilePosition"; c.tell = "LuFileTell"; c.size = "LuFileSize";
    c.exists = "LuFileExists"; c.erase = "LuFileDelete"; c.rename = "LuFileRename";
    c.strip = "LuFileStripPath"; c.copy = "LuFileCopy";
    c.doOpen = LuFileOpen; c.doClose = LuFileClose; c.doRead = LuFileRead; c.doWrite = LuFileWrite;
    c.doPosition = LuFilePosition; c.doTell = LuFileTell; c.doSize = LuFileSize;
    c.doExists = [](const char *name, int32_t *flag) {
        if (!flag) return LuFileExists(name, nullptr, nullptr);
        int16_t *narrow = guardedRecord(int16_t{7});
        const int32_t result = LuFileExists(name, nullptr, narrow);
        *flag = *narrow;
        return result;
    };
    c.doDelete = LuFileDelete;
    c.doRename = [](const char *from, const char *to) {
        LuOfStruct *ignored = guardedRecord(zeroed<LuOfStruct>());
        return LuFileRename(ignored, from, to);
    };
    c.doStrip = LuFileStripPath;
    c.doCopy = [](const char *from, const char *to) {
        LuOfStruct *record = guardedRecord(zeroed<LuOfStruct>());
        return LuFileCopy(record, from, to);
    };
    return c;
}

FileCalls ioFileCalls() {
    FileCalls c;
    c.open = "ioFileOpen"; c.close = "ioFileClose"; c.read = "ioFileRead"; c.write = "ioFileWrite";
    c.position = "ioFilePosition"; c.tell = "ioFileTell"; c.size = "ioFileSize";
    c.exists = "ioFileExists"; c.erase = "ioFileDelete"; c.rename = "ioFileRename";
    c.strip = "ioFileStripPath"; c.copy = "ioFileCopy";
    c.doOpen = ioFileOpen; c.doClose = ioFileClose; c.doRead = ioFileRead; c.doWrite = ioFileWrite;
    c.doPosition = ioFilePosition; c.doTell = ioFileTell; c.doSize = ioFileSize;
    c.doExists = [](const char *name, int32_t *flag) {
        if (!flag) return ioFileExists(name, nullptr, nullptr);
        int32_t *wide = guardedRecord(int32_t{7});
        const int32_t result = ioFileExists(name, nullptr, wide);
        *flag = *wide;
        return result;
    };
    c.doDelete = ioFileDelete;
    c.doRename = ioFileRename;
    c.doStrip = ioFileStripPath;
    c.doCopy = ioFileCopy;
    return c;
}

void fileCases(const FileCalls &c) {
    const std::string present = presentFile();
    const char *presentName = guardedText(present);
    const char *freshName = guardedText(lu_test::scratchPath("never-made.txt"));
    LuFileHandle *handle = guardedRecord(LuFileHandle{12345});

    // Open.
    BAD_INPUT_AS(c.open, "null handle slot",
                 EXPECT_EQ(c.doOpen(presentName, "R", nullptr, nullptr), 0));
    BAD_INPUT_AS(c.open, "null mode", {
        EXPECT_EQ(c.doOpen(presentName, nullptr, nullptr, handle), 0);
        EXPECT_EQ(*handle, LU_INVALID_FILE);
    });
    BAD_INPUT_AS(c.open, "null name and null record", {
        EXPECT_EQ(c.doOpen(nullptr, guardedText("R"), nullptr, handle), 0);
        EXPECT_EQ(*handle, LU_INVALID_FILE);
    });
    for (const char *mode : {"", "x", "+"})
        BAD_INPUT_AS(c.open, std::string("mode \"") + mode + "\"", {
            EXPECT_EQ(c.doOpen(freshName, guardedText(mode), nullptr, handle), 0);
            EXPECT_EQ(*handle, LU_INVALID_FILE);
        });
    // A reopen from a record whose path field holds no terminator.
    LuOfStruct unterminated = zeroed<LuOfStruct>();
    std::memset(unterminated.szPathName, kFill, sizeof unterminated.szPathName);
    LuOfStruct *badRecord = guardedRecord(unterminated);
    BAD_INPUT_AS(c.open, "reopen from a record without a terminated path", {
        EXPECT_EQ(c.doOpen(nullptr, guardedText("W"), badRecord, handle), 0);
        EXPECT_EQ(*handle, LU_INVALID_FILE);
    });
    for (const char *mode : {"R", "R+", "W", "W+", "e", "r", "w"})
        for (std::size_t length : kLongLengths) {
            LuOfStruct *record = guardedRecord(zeroed<LuOfStruct>());
            BAD_INPUT_AS(c.open, std::string("mode ") + mode + ", name of " + bytes(length), {
                EXPECT_EQ(c.doOpen(longPath(length), guardedText(mode), record, handle), 0);
                EXPECT_EQ(*handle, LU_INVALID_FILE);
            });
        }

    // Close, read, write, position and tell on no file, and with bad counts.
    BAD_INPUT_AS(c.close, "handle -1", EXPECT_EQ(c.doClose(LU_INVALID_FILE), 0));
    uint32_t *count = guardedRecord(uint32_t{16});
    char *sixteen = guardedBytes(16, 'x');
    BAD_INPUT_AS(c.read, "handle -1", {
        *count = 16;
        EXPECT_EQ(c.doRead(LU_INVALID_FILE, sixteen, count), 0);
        EXPECT_EQ(*count, 16u);
    });
    LuFileHandle file = LU_INVALID_FILE;
    ASSERT_EQ(LuFileOpen(present.c_str(), "r", nullptr, &file), 1);
    BAD_INPUT_AS(c.read, "null count", EXPECT_EQ(c.doRead(file, sixteen, nullptr), 0));
    BAD_INPUT_AS(c.read, "null destination", {
        *count = 16;
        EXPECT_EQ(c.doRead(file, nullptr, count), 0);
    });
    BAD_INPUT_AS(c.read, "count 0", {
        *count = 0;
        EXPECT_EQ(c.doRead(file, sixteen, count), 0);
        EXPECT_EQ(*count, 0u);
    });
    for (int32_t origin : {-1, 3, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)})
        BAD_INPUT_AS(c.position, "origin " + std::to_string(origin) + " (from the current position)", {
            ASSERT_EQ(LuFilePosition(file, LU_ORIGIN_START, 4), 1);
            EXPECT_EQ(c.doPosition(file, origin, 1), 1);
            uint32_t at = 0;
            EXPECT_EQ(LuFileTell(file, &at), 1);
            EXPECT_EQ(at, 5u);
        });
    for (int32_t offset : {-1, static_cast<int32_t>(0x80000000u)})
        BAD_INPUT_AS(c.position, "offset " + std::to_string(offset) + " from the start",
                     EXPECT_EQ(c.doPosition(file, LU_ORIGIN_START, offset), 0));
    BAD_INPUT_AS(c.position, "handle -1", EXPECT_EQ(c.doPosition(LU_INVALID_FILE, 0, 0), 0));
    BAD_INPUT_AS(c.tell, "null position", EXPECT_EQ(c.doTell(file, nullptr), 0));
    BAD_INPUT_AS(c.tell, "handle -1", {
        *count = 77;
        EXPECT_EQ(c.doTell(LU_INVALID_FILE, count), 0);
        EXPECT_EQ(*count, 0u);
    });
    LuFileClose(file);

    const std::string scratch = lu_test::scratchPath("write-target.txt");
    lu_test::writeFile(scratch, "");
    ASSERT_EQ(LuFileOpen(scratch.c_str(), "w", nullptr, &file), 1);
    BAD_INPUT_AS(c.write, "handle -1", EXPECT_EQ(c.doWrite(LU_INVALID_FILE, sixteen, 16), 0));
    BAD_INPUT_AS(c.write, "null source", EXPECT_EQ(c.doWrite(file, nullptr, 16), 0));
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.write, "count " + hex(n) + " writes nothing",
                     EXPECT_EQ(c.doWrite(file, sixteen, static_cast<int32_t>(n)), 1));
    LuFileClose(file);

    // Size, exists, delete, rename, strip, copy.
    uint32_t *size = guardedRecord(uint32_t{77});
    BAD_INPUT_AS(c.size, "null size", EXPECT_EQ(c.doSize(presentName, nullptr, nullptr), 0));
    BAD_INPUT_AS(c.size, "null name and null record", {
        EXPECT_EQ(c.doSize(nullptr, nullptr, size), 0);
        EXPECT_EQ(*size, 77u);
    });
    BAD_INPUT_AS(c.size, "reopen from a record without a terminated path", {
        EXPECT_EQ(c.doSize(nullptr, badRecord, size), 0);
        EXPECT_EQ(*size, 77u);
    });
    int32_t flag = 7;
    BAD_INPUT_AS(c.exists, "null name", {
        EXPECT_EQ(c.doExists(nullptr, &flag), LU_NOT_FOUND);
        EXPECT_EQ(flag, 0);
    });
    BAD_INPUT_AS(c.exists, "null flag", EXPECT_EQ(c.doExists(presentName, nullptr), LU_NOT_FOUND));
    BAD_INPUT_AS(c.erase, "null name",
                 EXPECT_EQ(c.doDelete(nullptr, guardedRecord(zeroed<LuOfStruct>())), 0));
    BAD_INPUT_AS(c.erase, "null record", EXPECT_EQ(c.doDelete(presentName, nullptr), 0));
    BAD_INPUT_AS(c.rename, "null old name", EXPECT_EQ(c.doRename(nullptr, freshName), 0));
    BAD_INPUT_AS(c.rename, "null new name", EXPECT_EQ(c.doRename(presentName, nullptr), 0));
    char *sink = guardedBytes(8, 'x');
    BAD_INPUT_AS(c.strip, "null destination", EXPECT_EQ(c.doStrip(presentName, nullptr), 0u));
    BAD_INPUT_AS(c.strip, "null path", {
        EXPECT_EQ(c.doStrip(nullptr, sink), 0u);
        EXPECT_EQ(sink[0], '\0');
    });
    BAD_INPUT_AS(c.copy, "null source", EXPECT_EQ(c.doCopy(nullptr, freshName), 0));
    BAD_INPUT_AS(c.copy, "null destination", EXPECT_EQ(c.doCopy(presentName, nullptr), 0));

    for (std::size_t length : kLongLengths) {
        const std::string of = " of " + bytes(length);
        BAD_INPUT_AS(c.size, "name" + of, {
            EXPECT_EQ(c.doSize(longPath(length), guardedRecord(zeroed<LuOfStruct>()), size), 0);
            EXPECT_EQ(*size, 77u);
        });
        BAD_INPUT_AS(c.exists, "name" + of, {
            flag = 7;
            EXPECT_EQ(c.doExists(longPath(length), &flag), LU_NOT_FOUND);
            EXPECT_EQ(flag, 0);
        });
        BAD_INPUT_AS(c.erase, "name" + of,
                     EXPECT_EQ(c.doDelete(longPath(length), guardedRecord(zeroed<LuOfStruct>())), 0));
        BAD_INPUT_AS(c.rename, "old name" + of, EXPECT_EQ(c.doRename(longPath(length), freshName), 0));
        if (length > 259)
            BAD_INPUT_AS(c.rename, "new name" + of, EXPECT_EQ(c.doRename(presentName, longPath(length)), 0));
        BAD_INPUT_AS(c.copy, "source" + of, EXPECT_EQ(c.doCopy(longPath(length), freshName), 0));
        BAD_INPUT_AS(c.copy, "destination" + of, EXPECT_EQ(c.doCopy(presentName, longPath(length)), 0));
        // The destination holds what the path holds, as the caller must give it.
        const std::string path = longPathText(length);
        char *name = guardedBytes(path.size() + 1, 'x');
        BAD_INPUT_AS(c.strip, "path" + of + " into a destination of its size", {
            const std::size_t cut = path.find_last_of("\\/") + 1;
            EXPECT_EQ(c.doStrip(guardedText(path), name), path.size() - cut);
            EXPECT_EQ(std::string(name, path.size() - cut), path.substr(cut));
            EXPECT_EQ(name[path.size() - cut], '\0');
        });
    }
}

TEST(BadInput, FileHandles) {
    presentFile();
    makeDecoyFiles();
    fileCases(luFileCalls());
    fileCases(ioFileCalls());
}

// ---- directory search, count, mapped files ---------------------------------------

int callbackCalls = 0;
int16_t LU_API countingFind(LuFileFindContext *, LuUserWord) { return ++callbackCalls, 1; }
int32_t LU_API countingIoFind(ioFileFindContext *, LuUserWord) { return ++callbackCalls, 1; }

LuFileFindContext findContext(const std::string &directory, const std::string &pattern) {
    LuFileFindContext context = zeroed<LuFileFindContext>();
    context.size = LU_FILE_FIND_CONTEXT_SIZE;
    std::memcpy(context.path, directory.c_str(), std::min(directory.size() + 1, sizeof context.path));
    std::memcpy(context.pattern, pattern.c_str(), std::min(pattern.size() + 1, sizeof context.pattern));
    return context;
}

template <typename T> bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// With 64-bit handles a stream record has padding, which copies need not keep.
bool sameBytes(const LuStream &a, const LuStream &b) {
    return a.kind == b.kind && a.handle == b.handle && a.size == b.size && a.position == b.position;
}

TEST(BadInput, DirectorySearch) {
    makeDecoyFiles();
    const std::string directory = workDirectory();

    // LuFileFind: record sizes, null arguments, fields without a terminator, lengths.
    const LuFileFindContext good = findContext(directory, "*.txt");
    BAD_INPUT(LuFileFind, "null record", EXPECT_EQ(LuFileFind(nullptr, 0, countingFind), 0));
    BAD_INPUT(LuFileFind, "null callback", {
        LuFileFindContext *context = guardedRecord(good);
        EXPECT_EQ(LuFileFind(context, 0, nullptr), 0);
        EXPECT_TRUE(sameBytes(*context, good));
    });
    for (uint32_t size : {0u, 803u, 805u, 540u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        LuFileFindContext wrong = good;
        wrong.size = size;
        LuFileFindContext *context = guardedRecord(wrong);
        BAD_INPUT(LuFileFind, "record size " + hex(size), {
            callbackCalls = 0;
            EXPECT_EQ(LuFileFind(context, 0, countingFind), 0);
            EXPECT_EQ(callbackCalls, 0);
            EXPECT_TRUE(sameBytes(*context, wrong));
        });
    }
    struct FindCase {
        std::string what;
        LuFileFindContext context;
    };
    std::vector<FindCase> refusals;
    {
        LuFileFindContext c = good;
        std::memset(c.path, kFill, sizeof c.path);
        refusals.push_back({"path without a terminator", c});
        c = good;
        std::memset(c.pattern, kFill, sizeof c.pattern);
        refusals.push_back({"pattern without a terminator", c});
        refusals.push_back({"path of 259 bytes", findContext(filler(259), "*.*")});
        refusals.push_back({"pattern of 259 bytes", findContext(directory, filler(259))});
        refusals.push_back({"path of 256 and the default pattern", findContext(filler(256), "")});
        refusals.push_back({"path and pattern of 130 bytes each",
                            findContext(filler(130), filler(130))});
    }
    for (const FindCase &f : refusals) {
        LuFileFindContext *context = guardedRecord(f.context);
        BAD_INPUT(LuFileFind, f.what, {
            callbackCalls = 0;
            EXPECT_EQ(LuFileFind(context, 0, countingFind), 0);
            EXPECT_EQ(callbackCalls, 0);
            EXPECT_TRUE(sameBytes(*context, f.context));
        });
    }

    // ioFileFind.
    ioFileFindContext ioGood = zeroed<ioFileFindContext>();
    ioGood.size = LU_IO_FILE_FIND_CONTEXT_SIZE;
    std::snprintf(ioGood.name, sizeof ioGood.name, "%s\\*.txt", directory.c_str());
    BAD_INPUT(ioFileFind, "null record", EXPECT_EQ(ioFileFind(nullptr, 0, countingIoFind), 0));
    BAD_INPUT(ioFileFind, "null callback", {
        ioFileFindContext *context = guardedRecord(ioGood);
        EXPECT_EQ(ioFileFind(context, 0, nullptr), 0);
        EXPECT_TRUE(sameBytes(*context, ioGood));
    });
    for (uint32_t size : {0u, 539u, 541u, 804u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        ioFileFindContext wrong = ioGood;
        wrong.size = size;
        ioFileFindContext *context = guardedRecord(wrong);
        BAD_INPUT(ioFileFind, "record size " + hex(size), {
            callbackCalls = 0;
            EXPECT_EQ(ioFileFind(context, 0, countingIoFind), 0);
            EXPECT_EQ(callbackCalls, 0);
            EXPECT_TRUE(sameBytes(*context, wrong));
        });
    }
    {
        ioFileFindContext unterminated = ioGood;
        std::memset(unterminated.name, kFill, sizeof unterminated.name);
        ioFileFindContext *context = guardedRecord(unterminated);
        BAD_INPUT(ioFileFind, "name without a terminator", {
            callbackCalls = 0;
            EXPECT_EQ(ioFileFind(context, 0, countingIoFind), 0);
            EXPECT_EQ(callbackCalls, 0);
            EXPECT_TRUE(sameBytes(*context, unterminated));
        });
    }

    // LuFileDirCount.
    uint32_t *count = guardedRecord(uint32_t{77});
    BAD_INPUT(LuFileDirCount, "null count", EXPECT_EQ(LuFileDirCount(guardedText(directory), 0, nullptr), 0));
    BAD_INPUT(LuFileDirCount, "null directory", {
        EXPECT_EQ(LuFileDirCount(nullptr, 0, count), 0);
        EXPECT_EQ(*count, 0u);
    });
    for (std::size_t length : {256u, 259u, 260u, 261u, 1024u, 65536u})
        BAD_INPUT(LuFileDirCount, "directory of " + bytes(length), {
            *count = 77;
            EXPECT_EQ(LuFileDirCount(longPath(length), 0, count), LU_FAILED);
            EXPECT_EQ(*count, 0u);
        });
}

TEST(BadInput, MappedFiles) {
    const char *present = guardedText(presentFile());
    const LuMappedFile untouched{reinterpret_cast<void *>(0x1111), 0x2222, 0x3333,
                                 reinterpret_cast<const void *>(0x4444)};
    using Map = const void *(LU_API *)(const char *, const LuOfStruct *, const char *, LuMappedFile *);
    const struct {
        const char *name;
        Map map;
    } maps[] = {{"LuMapFileEx", LuMapFileEx}, {"LuMapFile", LuMapFile}};
    for (const auto &m : maps) {
        LuMappedFile *record = guardedRecord(untouched);
        BAD_INPUT_AS(m.name, "null name", EXPECT_EQ(m.map(nullptr, nullptr, guardedText("R"), record), nullptr));
        BAD_INPUT_AS(m.name, "null mode", EXPECT_EQ(m.map(present, nullptr, nullptr, record), nullptr));
        BAD_INPUT_AS(m.name, "null record", EXPECT_EQ(m.map(present, nullptr, guardedText("R"), nullptr), nullptr));
        for (const char *mode : {"", "W", "x"})
            BAD_INPUT_AS(m.name, std::string("mode \"") + mode + "\"", {
                EXPECT_EQ(m.map(present, nullptr, guardedText(mode), record), nullptr);
                EXPECT_TRUE(sameBytes(*record, untouched));
            });
        for (std::size_t length : kLongLengths)
            BAD_INPUT_AS(m.name, "name of " + bytes(length),
                         EXPECT_EQ(m.map(longPath(length), nullptr, guardedText("R"), record), nullptr));
    }
    BAD_INPUT(LuUnMapFile, "null", EXPECT_EQ(LuUnMapFile(nullptr), 0));
    BAD_INPUT(LuUnMapFile, "record of zeros",
              EXPECT_EQ(LuUnMapFile(guardedRecord(zeroed<LuMappedFile>())), 0));
}

// ---- buffered I/O ----------------------------------------------------------------

struct BufferCalls {
    const char *open, *create, *flush, *destroy, *close, *seek, *read, *write;
    int32_t(LU_API *doOpen)(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *doCreate)(LuFileHandle, const char *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *doFlush)(LuIoBuffer *);
    int32_t(LU_API *doDestroy)(LuIoBuffer *);
    int32_t(LU_API *doClose)(LuIoBuffer *);
    int32_t(LU_API *doSeek)(LuIoBuffer *, int32_t, int32_t);
    int32_t(LU_API *doRead)(LuIoBuffer *, void *, int32_t *);
    int32_t(LU_API *doWrite)(LuIoBuffer *, const void *, int32_t *);
};

constexpr BufferCalls kLuBuffer{"LuBufferOpen", "LuBufferCreate", "LuBufferFlush", "LuBufferDestroy",
                                "LuBufferClose", "LuBufferSeek", "LuBufferRead", "LuBufferWrite",
                                LuBufferOpen, LuBufferCreate, LuBufferFlush, LuBufferDestroy,
                                LuBufferClose, LuBufferSeek, LuBufferRead, LuBufferWrite};
constexpr BufferCalls kIoBuffer{"ioBufferOpen", "ioBufferCreate", "ioBufferFlush", "ioBufferDestroy",
                                "ioBufferClose", "ioBufferSeek", "ioBufferRead", "ioBufferWrite",
                                ioBufferOpen, ioBufferCreate, ioBufferFlush, ioBufferDestroy,
                                ioBufferClose, ioBufferSeek, ioBufferRead, ioBufferWrite};

void bufferCases(const BufferCalls &c) {
    const std::string present = presentFile();
    const char *freshName = guardedText(lu_test::scratchPath("never-buffered.txt"));
    int32_t *count = guardedRecord(int32_t{0});
    char *ten = guardedBytes(10);

    // Records without a block: zero-filled, or closed.
    const LuIoBuffer empty = zeroed<LuIoBuffer>();
    for (const bool closed : {false, true}) {
        LuIoBuffer *record = guardedRecord(empty);
        if (closed) {
            ASSERT_EQ(c.doOpen(present.c_str(), "r", nullptr, record, 16), 1);
            ASSERT_EQ(c.doClose(record), 1);
        }
        const LuIoBuffer before = *record;
        const std::string what = closed ? "closed record" : "record of zeros";
        BAD_INPUT_AS(c.flush, what, EXPECT_EQ(c.doFlush(record), 0));
        BAD_INPUT_AS(c.destroy, what, EXPECT_EQ(c.doDestroy(record), 0));
        BAD_INPUT_AS(c.close, what, EXPECT_EQ(c.doClose(record), 0));
        BAD_INPUT_AS(c.seek, what, EXPECT_EQ(c.doSeek(record, LU_ORIGIN_START, 0), 0));
        BAD_INPUT_AS(c.read, what, {
            *count = 10;
            EXPECT_EQ(c.doRead(record, ten, count), 0);
        });
        BAD_INPUT_AS(c.write, what, {
            *count = 10;
            EXPECT_EQ(c.doWrite(record, ten, count), 0);
        });
        EXPECT_EQ(record->data, nullptr);
        EXPECT_EQ(record->fileHandle, before.fileHandle);
    }
    BAD_INPUT_AS(c.flush, "null record", EXPECT_EQ(c.doFlush(nullptr), 0));
    BAD_INPUT_AS(c.destroy, "null record", EXPECT_EQ(c.doDestroy(nullptr), 0));
    BAD_INPUT_AS(c.close, "null record", EXPECT_EQ(c.doClose(nullptr), 0));
    BAD_INPUT_AS(c.seek, "null record", EXPECT_EQ(c.doSeek(nullptr, 0, 0), 0));
    BAD_INPUT_AS(c.read, "null record", EXPECT_EQ(c.doRead(nullptr, ten, count), 0));
    BAD_INPUT_AS(c.write, "null record", EXPECT_EQ(c.doWrite(nullptr, ten, count), 0));

    // Open and create.
    LuIoBuffer *record = guardedRecord(empty);
    BAD_INPUT_AS(c.open, "null record", EXPECT_EQ(c.doOpen(present.c_str(), "r", nullptr, nullptr, 16), 0));
    BAD_INPUT_AS(c.open, "null mode", EXPECT_EQ(c.doOpen(present.c_str(), nullptr, nullptr, record, 16), 0));
    BAD_INPUT_AS(c.open, "null name and null record", EXPECT_EQ(c.doOpen(nullptr, "r", nullptr, record, 16), 0));
    for (std::size_t length : kLongLengths)
        BAD_INPUT_AS(c.open, "mode W, name of " + bytes(length), {
            EXPECT_EQ(c.doOpen(longPath(length), guardedText("W"), nullptr, record, 16), 0);
            EXPECT_EQ(record->data, nullptr);
        });
    for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.open, "capacity " + hex(capacity) + " over an existing file", {
            EXPECT_EQ(c.doOpen(present.c_str(), guardedText("r"), nullptr, record, capacity), 0);
            EXPECT_EQ(record->data, nullptr);
        });
    // A capacity past the signed range is refused before mode W can make the file. (One
    // that merely cannot be allocated fails after the open, as any allocation would.)
    for (uint32_t capacity : {0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.open, "mode W, capacity " + hex(capacity) + " over a missing file", {
            EXPECT_EQ(c.doOpen(freshName, guardedText("W"), nullptr, record, capacity), 0);
            EXPECT_EQ(record->data, nullptr);
        });

    LuFileHandle file = LU_INVALID_FILE;
    ASSERT_EQ(LuFileOpen(present.c_str(), "r", nullptr, &file), 1);
    BAD_INPUT_AS(c.create, "null record", EXPECT_EQ(c.doCreate(file, "r", nullptr, 16), 0));
    BAD_INPUT_AS(c.create, "null mode", EXPECT_EQ(c.doCreate(file, nullptr, record, 16), 0));
    BAD_INPUT_AS(c.create, "handle -1", {
        EXPECT_EQ(c.doCreate(LU_INVALID_FILE, guardedText("r"), record, 16), 0);
        EXPECT_EQ(record->data, nullptr);
    });
    for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.create, "capacity " + hex(capacity), {
            EXPECT_EQ(c.doCreate(file, guardedText("r"), record, capacity), 0);
            EXPECT_EQ(record->data, nullptr);
        });
    // With a capacity of 0 every load fails: a read or a write (that follows no failure)
    // gives 0 with count 0.
    BAD_INPUT_AS(c.create, "capacity 0", {
        ASSERT_EQ(c.doCreate(file, guardedText("w"), record, 0), 1);
        *count = 10;
        EXPECT_EQ(c.doRead(record, ten, count), 0);
        EXPECT_EQ(*count, 0);
        EXPECT_EQ(c.doDestroy(record), 1);
        ASSERT_EQ(c.doCreate(file, guardedText("w"), record, 0), 1);
        *count = 10;
        EXPECT_EQ(c.doWrite(record, ten, count), 0);
        EXPECT_EQ(*count, 0);
        EXPECT_EQ(c.doDestroy(record), 1);
    });

    // Seek, read and write over a buffer with a block.
    ASSERT_EQ(c.doCreate(file, "r", record, 4), 1);
    BAD_INPUT_AS(c.read, "null destination", {
        *count = 4;
        EXPECT_EQ(c.doRead(record, nullptr, count), 0);
    });
    BAD_INPUT_AS(c.read, "null count", EXPECT_EQ(c.doRead(record, ten, nullptr), 0));
    for (uint32_t n : {0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.read, "count " + hex(n), {
            *count = static_cast<int32_t>(n);
            EXPECT_EQ(c.doRead(record, ten, count), 0);
        });
    BAD_INPUT_AS(c.read, "count 0x7FFFFFFF over a file of 10 bytes", {
        ASSERT_EQ(c.doSeek(record, LU_ORIGIN_START, 0), 1);
        *count = 0x7FFFFFFF;
        EXPECT_EQ(c.doRead(record, ten, count), 1);
        EXPECT_EQ(*count, 10);
        EXPECT_EQ(std::memcmp(ten, "0123456789", 10), 0);
    });
    BAD_INPUT_AS(c.write, "null source", {
        *count = 4;
        EXPECT_EQ(c.doWrite(record, nullptr, count), 0);
    });
    BAD_INPUT_AS(c.write, "null count", EXPECT_EQ(c.doWrite(record, ten, nullptr), 0));
    for (uint32_t n : {0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT_AS(c.write, "count " + hex(n), {
            *count = static_cast<int32_t>(n);
            EXPECT_EQ(c.doWrite(record, ten, count), 0);
        });
    for (int32_t offset : {-1, static_cast<int32_t>(0x80000000u)})
        BAD_INPUT_AS(c.seek, "offset " + std::to_string(offset) + " from the start",
                     EXPECT_EQ(c.doSeek(record, LU_ORIGIN_START, offset), 0));
    BAD_INPUT_AS(c.seek, "offset below the 32-bit range from the current position", {
        ASSERT_EQ(c.doSeek(record, LU_ORIGIN_START, 2), 1);
        EXPECT_EQ(c.doSeek(record, LU_ORIGIN_CURRENT, static_cast<int32_t>(0x80000000u)), 0);
    });
    for (int32_t origin : {-1, 3, 0x7FFFFFFF})
        BAD_INPUT_AS(c.seek, "origin " + std::to_string(origin) + " (from the current position)", {
            ASSERT_EQ(c.doSeek(record, LU_ORIGIN_START, 2), 1);
            EXPECT_EQ(c.doSeek(record, origin, 1), 1);
            *count = 1;
            EXPECT_EQ(c.doRead(record, ten, count), 1);
            EXPECT_EQ(ten[0], '3');
        });
    EXPECT_EQ(c.doDestroy(record), 1);
    LuFileClose(file);
}

TEST(BadInput, BufferedIo) {
    presentFile();
    makeDecoyFiles();
    bufferCases(kLuBuffer);
    bufferCases(kIoBuffer);
}

// ---- streams ---------------------------------------------------------------------

TEST(BadInput, Streams) {
    const char *present = guardedText(presentFile());
    using Open = int32_t(LU_API *)(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t);
    const struct {
        const char *name;
        Open open;
    } opens[] = {{"Lu_open", Lu_open}, {"LuOpen", LuOpen}};
    const LuStream untouched{0xDEADu, 0x1234u, 56, 78};
    char *block = guardedBytes(16, 'b');
    for (const auto &o : opens) {
        LuStream *stream = guardedRecord(untouched);
        BAD_INPUT_AS(o.name, "null stream", EXPECT_EQ(o.open(present, "r", nullptr, nullptr, nullptr, 0), 0));
        BAD_INPUT_AS(o.name, "null mode", {
            EXPECT_EQ(o.open(present, nullptr, stream, nullptr, nullptr, 0), 0);
            EXPECT_TRUE(sameBytes(*stream, untouched));
        });
        BAD_INPUT_AS(o.name, "mode m, null block", {
            EXPECT_EQ(o.open(nullptr, guardedText("m"), stream, nullptr, nullptr, 16), 0);
            EXPECT_TRUE(sameBytes(*stream, untouched));
        });
        for (uint32_t size : {0u, 0xFFFFFFFFu, 0x80000000u})
            BAD_INPUT_AS(o.name, "mode m, block size " + hex(size), {
                EXPECT_EQ(o.open(nullptr, guardedText("m"), stream, nullptr, block, static_cast<int32_t>(size)), 0);
                EXPECT_TRUE(sameBytes(*stream, untouched));
            });
        for (const char *mode : {"r", "w", "e"})
            BAD_INPUT_AS(o.name, std::string("mode ") + mode + ", null path and null record", {
                EXPECT_EQ(o.open(nullptr, guardedText(mode), stream, nullptr, nullptr, 0), 0);
                EXPECT_EQ(stream->kind, LU_STREAM_CLOSED);
            });
        for (std::size_t length : kLongLengths)
            BAD_INPUT_AS(o.name, "mode w, path of " + bytes(length), {
                EXPECT_EQ(o.open(longPath(length), guardedText("w"), stream, nullptr, nullptr, 0), 0);
                EXPECT_EQ(stream->kind, LU_STREAM_CLOSED);
            });
        for (const char *mode : {"", "x"})
            BAD_INPUT_AS(o.name, std::string("mode \"") + mode + "\"", {
                EXPECT_EQ(o.open(present, guardedText(mode), stream, nullptr, nullptr, 0), 0);
                EXPECT_EQ(stream->kind, LU_STREAM_CLOSED);
            });
    }

    // Records that are no stream: each call refuses them and leaves them as they are.
    for (uint32_t kind : {0u, 31401u, 31406u, 0xFFFFFFFFu}) {
        const LuStream wrong{kind, reinterpret_cast<uintptr_t>(block), 16, 0};
        LuStream *stream = guardedRecord(wrong);
        const std::string what = "record of kind " + std::to_string(kind);
        uint32_t *crc = guardedRecord(uint32_t{5});
        BAD_INPUT(Lu_close, what, EXPECT_EQ(Lu_close(stream), 0));
        BAD_INPUT(Lu_write, what, EXPECT_EQ(Lu_write(stream, block, 4), 0));
        BAD_INPUT(Lu_read, what, EXPECT_EQ(Lu_read(stream, block, 4), 0));
        BAD_INPUT(Lu_skip, what, EXPECT_EQ(Lu_skip(stream, 4), 0));
        BAD_INPUT(Lu_get_crc, what, {
            EXPECT_EQ(Lu_get_crc(stream, crc), 0);
            EXPECT_EQ(*crc, 5u);
        });
        EXPECT_TRUE(sameBytes(*stream, wrong));
    }
    BAD_INPUT(Lu_close, "null", EXPECT_EQ(Lu_close(nullptr), 0));
    BAD_INPUT(Lu_write, "null stream", EXPECT_EQ(Lu_write(nullptr, block, 4), 0));
    BAD_INPUT(Lu_read, "null stream", EXPECT_EQ(Lu_read(nullptr, block, 4), 0));
    BAD_INPUT(Lu_skip, "null stream", EXPECT_EQ(Lu_skip(nullptr, 4), 0));
    BAD_INPUT(Lu_get_crc, "null stream", EXPECT_EQ(Lu_get_crc(nullptr, guardedRecord(uint32_t{0})), 0));
    LuStream *crcStream = guardedRecord(zeroed<LuStream>());
    ASSERT_EQ(Lu_open(nullptr, "c", crcStream, nullptr, nullptr, 0), 1);
    BAD_INPUT(Lu_get_crc, "null result", EXPECT_EQ(Lu_get_crc(crcStream, nullptr), 0));

    // A memory stream over 16 bytes at the guard: no move leaves the block. The stream
    // asks the platform's pointer checks, which fault on purpose.
    probing = true;
    char *destination = guardedBytes(16);
    LuStream *memory = guardedRecord(zeroed<LuStream>());
    ASSERT_EQ(Lu_open(nullptr, "m", memory, nullptr, block, 16), 1);
    BAD_INPUT(Lu_read, "null destination", EXPECT_EQ(Lu_read(memory, nullptr, 4), 0));
    BAD_INPUT(Lu_write, "null source", EXPECT_EQ(Lu_write(memory, nullptr, 4), 0));
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 17u}) {
        const std::string what = "count " + hex(n) + " over a block of 16";
        BAD_INPUT(Lu_read, what, {
            EXPECT_EQ(Lu_read(memory, destination, static_cast<int32_t>(n)), 0);
            EXPECT_EQ(memory->position, 0);
        });
        BAD_INPUT(Lu_write, what, {
            EXPECT_EQ(Lu_write(memory, destination, static_cast<int32_t>(n)), 0);
            EXPECT_EQ(memory->position, 0);
        });
        BAD_INPUT(Lu_skip, what, {
            EXPECT_EQ(Lu_skip(memory, static_cast<int32_t>(n)), 0);
            EXPECT_EQ(memory->position, 0);
        });
    }
    // A block size the block does not have: the memory itself is checked before a move.
    ASSERT_EQ(Lu_open(nullptr, "m", memory, nullptr, block, 0x7FFFFFFF), 1);
    BAD_INPUT(Lu_read, "32 bytes from a block of 16 given as 0x7FFFFFFF",
              EXPECT_EQ(Lu_read(memory, guardedBytes(32), 32), 0));
    BAD_INPUT(Lu_write, "32 bytes into a block of 16 given as 0x7FFFFFFF",
              EXPECT_EQ(Lu_write(memory, guardedBytes(32), 32), 0));
    probing = false;
    EXPECT_EQ(Lu_close(memory), 1);
    EXPECT_EQ(Lu_close(crcStream), 1);
}

// ---- CRC, byte order, number text, memory operations, pointer checks --------------

TEST(BadInput, DataUtilities) {
    char *sixteen = guardedBytes(16, 's');
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u})
        BAD_INPUT(Lu_Crc32, "count " + hex(n), EXPECT_EQ(Lu_Crc32(0x1234u, static_cast<int32_t>(n), sixteen), 0x1234u));
    BAD_INPUT(Lu_Crc32, "null data", EXPECT_EQ(Lu_Crc32(0x1234u, 16, nullptr), 0x1234u));
    BAD_INPUT(Lu_Crc32, "16 bytes at the guard", {
        EXPECT_EQ(Lu_Crc32(0xFFFFFFFFu, 16, sixteen),
                  Lu_Crc32(0xFFFFFFFFu, 16, std::string(16, 's').data()));
    });

    BAD_INPUT(Lu_swab32, "null", Lu_swab32(nullptr, 4));
    BAD_INPUT(Lu_swab16, "null", Lu_swab16(nullptr, 4));
    for (uint32_t n : {0u, 0xFFFFFFFFu, 0x80000000u}) {
        BAD_INPUT(Lu_swab32, "count " + hex(n), {
            Lu_swab32(sixteen, static_cast<int32_t>(n));
            EXPECT_EQ(std::string(sixteen, 16), std::string(16, 's'));
        });
        BAD_INPUT(Lu_swab16, "count " + hex(n), {
            Lu_swab16(sixteen, static_cast<int32_t>(n));
            EXPECT_EQ(std::string(sixteen, 16), std::string(16, 's'));
        });
    }
    char *items = guardedBytes(8);
    BAD_INPUT(Lu_swab32, "two items at the guard", {
        std::memcpy(items, "abcdefgh", 8);
        Lu_swab32(items, 2);
        EXPECT_EQ(std::string(items, 8), "dcbahgfe");
    });
    BAD_INPUT(Lu_swab16, "four items at the guard", {
        std::memcpy(items, "abcdefgh", 8);
        Lu_swab16(items, 4);
        EXPECT_EQ(std::string(items, 8), "badcfehg");
    });

    BAD_INPUT(LuAtoi, "null", EXPECT_EQ(LuAtoi(nullptr), 0));
    for (const char *text : {"", "-", "+", "--"})
        BAD_INPUT(LuAtoi, std::string("text \"") + text + "\"", EXPECT_EQ(LuAtoi(guardedText(text)), 0));
    for (std::size_t length : kLongLengths)
        BAD_INPUT(LuAtoi, "text of " + bytes(length), {
            std::string digits(length, '7');
            digits[0] = '-';
            EXPECT_EQ(LuAtoi(guardedText(digits)), LuAtoi(digits.c_str()));
        });
    // Destinations of exactly the documented sizes end at the guard.
    BAD_INPUT(LuItoa, "most negative value into 12 bytes", {
        char *text = guardedBytes(LU_DECIMAL_TEXT_SIZE, 'x');
        EXPECT_EQ(LuItoa(INT32_MIN, text), text);
        EXPECT_EQ(std::memcmp(text, "-2147483648", LU_DECIMAL_TEXT_SIZE), 0);
    });
    BAD_INPUT(LuLtos, "0xFFFFFFFF into 9 bytes", {
        char *text = guardedBytes(LU_HEX_TEXT_SIZE, 'x');
        EXPECT_EQ(LuLtos(0xFFFFFFFFu, text), text);
        EXPECT_EQ(std::memcmp(text, "FFFFFFFF", LU_HEX_TEXT_SIZE), 0);
    });

    // The plain memory operations: counts of 0 touch nothing, even at the guard itself.
    char *edge = guardedBytes(0);
    BAD_INPUT(LuMemCpy, "count 0 at the guard", EXPECT_EQ(LuMemCpy(edge, edge, 0), edge));
    BAD_INPUT(LuMemCmp, "count 0 at the guard", EXPECT_EQ(LuMemCmp(edge, edge, 0), 0));
    BAD_INPUT(LuMemSet, "count 0 at the guard", EXPECT_EQ(LuMemSet(edge, 'z', 0), edge));
    char *copy = guardedBytes(16);
    BAD_INPUT(LuMemCpy, "16 bytes ending at the guard", {
        LuMemCpy(copy, sixteen, 16);
        EXPECT_EQ(std::memcmp(copy, sixteen, 16), 0);
    });
    BAD_INPUT(LuMemCmp, "16 bytes ending at the guard", EXPECT_EQ(LuMemCmp(copy, sixteen, 16), 0));
    BAD_INPUT(LuMemSet, "16 bytes ending at the guard", {
        LuMemSet(copy, 0x1234, 16);
        EXPECT_EQ(std::string(copy, 16), std::string(16, '\x34'));
    });

    // Pointer checks: the platform's answer, nonzero for any range that reaches the guard.
    probing = true;
    for (uint32_t n : {17u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}) {
        const std::string what = hex(n) + " bytes from 16 before the guard";
        BAD_INPUT(Lu_IsBadReadPtr, what, EXPECT_NE(Lu_IsBadReadPtr(sixteen, n), 0));
        BAD_INPUT(Lu_IsBadWritePtr, what, EXPECT_NE(Lu_IsBadWritePtr(sixteen, n), 0));
        BAD_INPUT(Lu_IsBadHugeReadPtr, what, EXPECT_NE(Lu_IsBadHugeReadPtr(sixteen, n), 0));
        BAD_INPUT(Lu_IsBadHugeWritePtr, what, EXPECT_NE(Lu_IsBadHugeWritePtr(sixteen, n), 0));
    }
    BAD_INPUT(Lu_IsBadReadPtr, "null", EXPECT_NE(Lu_IsBadReadPtr(nullptr, 1), 0));
    BAD_INPUT(Lu_IsBadWritePtr, "null", EXPECT_NE(Lu_IsBadWritePtr(nullptr, 1), 0));
    BAD_INPUT(Lu_IsBadHugeReadPtr, "null", EXPECT_NE(Lu_IsBadHugeReadPtr(nullptr, 1), 0));
    BAD_INPUT(Lu_IsBadHugeWritePtr, "null", EXPECT_NE(Lu_IsBadHugeWritePtr(nullptr, 1), 0));
    BAD_INPUT(Lu_IsBadCodePtr, "null", EXPECT_NE(Lu_IsBadCodePtr(nullptr), 0));
    BAD_INPUT(Lu_IsBadStringPtr, "null", EXPECT_NE(Lu_IsBadStringPtr(nullptr, 16), 0));
    for (uint32_t n : {0xFFFFFFFFu, 0x7FFFFFFFu, 17u})
        BAD_INPUT(Lu_IsBadStringPtr, "16 bytes without a terminator, limit " + hex(n),
                  EXPECT_NE(Lu_IsBadStringPtr(sixteen, n), 0));
    probing = false;
}

// ---- system information, strings, version, time, rectangles ----------------------

TEST(BadInput, SystemInformation) {
    uint32_t *word = guardedRecord(uint32_t{77});
    BAD_INPUT(LuGetSystemInfo, "null platform code", {
        EXPECT_EQ(LuGetSystemInfo(nullptr, word), LU_FAILED);
        EXPECT_EQ(*word, 77u);
    });
    BAD_INPUT(LuGetSystemInfo, "null version word", {
        EXPECT_EQ(LuGetSystemInfo(word, nullptr), LU_FAILED);
        EXPECT_EQ(*word, 77u);
    });

    const std::string fixture = lu_test::libraryName("strfix");
    HMODULE strings = LoadLibraryA((lu_test::programDirectory() + fixture).c_str());
    ASSERT_NE(strings, nullptr) << fixture << " beside the tests";
    BAD_INPUT(LuGetCString, "null buffer", EXPECT_EQ(LuGetCString(strings, 1000, 0, nullptr, 16), LU_NO_STRING));
    BAD_INPUT(LuGetCString, "buffer size 0",
              EXPECT_EQ(LuGetCString(strings, 1000, 0, guardedBytes(16, 'x'), 0), LU_NO_STRING));
    for (uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        BAD_INPUT(LuGetCString, "buffer size " + hex(size) + " for a buffer the string fills", {
            char *text = guardedBytes(sizeof "base string", 'x');
            EXPECT_EQ(LuGetCString(strings, 1000, 0, text, size), LU_OK);
            EXPECT_EQ(std::memcmp(text, "base string", sizeof "base string"), 0);
        });
    BAD_INPUT(LuGetCString, "string longer than the buffer", {
        char *text = guardedBytes(5, 'x');
        EXPECT_EQ(LuGetCString(strings, 1005, 0, text, 5), LU_OK);
        EXPECT_EQ(std::memcmp(text, "fixt", 5), 0);
    });
    for (uint32_t offset : {1u, 0xFFFFu, 0x7FFFFFFFu})
        BAD_INPUT(LuGetCString, "offset " + hex(offset) + " past the last string",
                  EXPECT_EQ(LuGetCString(strings, 1007, offset, guardedBytes(16), 16), LU_NO_STRING));
    FreeLibrary(strings);

    HMODULE library = GetModuleHandleA(lu_test::libraryName("lusys").c_str());
    ASSERT_NE(library, nullptr);
    BAD_INPUT(LuGetProductVersion, "null text", EXPECT_EQ(LuGetProductVersion(library, nullptr), LU_FAILED));
    BAD_INPUT(LuGetProductVersion, "text of 24 bytes at the guard", {
        char *text = guardedBytes(LU_PRODUCT_VERSION_TEXT_SIZE, 'x');
        EXPECT_EQ(LuGetProductVersion(library, text), LU_OK);
        EXPECT_NE(std::memchr(text, '\0', LU_PRODUCT_VERSION_TEXT_SIZE), nullptr);
    });
    BAD_INPUT(LuGetLocalTime, "null", LuGetLocalTime(nullptr));
}

TEST(BadInput, Rectangles) {
    BAD_INPUT(LuRect_GetWidth, "null", EXPECT_EQ(LuRect_GetWidth(nullptr), 0));
    BAD_INPUT(LuRect_GetHeight, "null", EXPECT_EQ(LuRect_GetHeight(nullptr), 0));
    BAD_INPUT(LuRect_IsEmpty, "null", EXPECT_EQ(LuRect_IsEmpty(nullptr), 0));
    BAD_INPUT(LuRect_IsNull, "null", EXPECT_EQ(LuRect_IsNull(nullptr), 0));
    BAD_INPUT(LuRect_Normalize, "null", LuRect_Normalize(nullptr));
    const LuShortRect shortUntouched{{1, 2, 3, 4}};
    const LuRect untouched{5, 6, 7, 8};
    LuShortRect *shortRect = guardedRecord(shortUntouched);
    LuRect *rect = guardedRecord(untouched);
    BAD_INPUT(LuRect_Export, "null rectangle", {
        EXPECT_EQ(LuRect_Export(nullptr, shortRect, 0), 1);
        EXPECT_TRUE(sameBytes(*shortRect, shortUntouched));
    });
    BAD_INPUT(LuRect_Export, "null 16-bit rectangle", EXPECT_EQ(LuRect_Export(rect, nullptr, 0), 1));
    BAD_INPUT(LuRect_Import, "null rectangle", LuRect_Import(nullptr, shortRect, 0));
    BAD_INPUT(LuRect_Import, "null 16-bit rectangle", {
        LuRect_Import(rect, nullptr, 0);
        EXPECT_TRUE(sameBytes(*rect, untouched));
    });
    // Extreme corners and orders: measured modulo 2^32, exported by their low words.
    LuRect *extreme = guardedRecord(LuRect{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN});
    for (int16_t order : {int16_t{-1}, int16_t{2}, int16_t{0x7FFF}})
        BAD_INPUT(LuRect_Export, "extreme corners, order " + std::to_string(order), {
            EXPECT_EQ(LuRect_Export(extreme, shortRect, order), 1);
            EXPECT_EQ(shortRect->word[0], static_cast<int16_t>(INT32_MIN & 0xFFFF));
        });
    BAD_INPUT(LuRect_GetWidth, "extreme corners", EXPECT_EQ(LuRect_GetWidth(extreme), 1));
    BAD_INPUT(LuRect_GetHeight, "extreme corners", EXPECT_EQ(LuRect_GetHeight(extreme), 1));
    BAD_INPUT(LuRect_Alloc, "extreme corners", {
        const LuHandle handle = LuRect_Alloc(INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN);
        EXPECT_NE(handle, 0u);
        freeBuffer(handle);
    });
}

// ---- registry strings, preferences, block preferences ----------------------------

bool fullMode() { return !lu_test::isWin32s(); }

// Whether the registry takes a value name of this many bytes: the platform's own limit,
// 16383 for a value name (full mode), 255 for the sub-key that holds the value in
// text-only mode.
bool valueNameAccepted(std::size_t length) { return fullMode() ? length <= 16383 : length <= 255; }

class RegistryStrings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LuWriteRegistryString(kUser, (sub_ + "\\Keep").c_str(), "Value", "kept"), LU_OK);
    }
    void TearDown() override { LuDeleteRegistry(kUser, sub_.c_str()); }
    const std::string sub_ = tag();
};

TEST_F(RegistryStrings, BadInput) {
    const char *keep = guardedText(sub_ + "\\Keep");
    const char *names = guardedText(sub_ + "\\Names");
    const char *value = guardedText("Value");
    char *five = guardedBytes(5, 'x');
    uint32_t *size = guardedRecord(uint32_t{5});

    BAD_INPUT(LuWriteRegistryString, "null sub-path", EXPECT_EQ(LuWriteRegistryString(kUser, nullptr, value, "x"), LU_FAILED));
    BAD_INPUT(LuWriteRegistryString, "null text", EXPECT_EQ(LuWriteRegistryString(kUser, names, value, nullptr), LU_FAILED));
    // A null value name is the key's own value.
    BAD_INPUT(LuWriteRegistryString, "null value name", {
        EXPECT_EQ(LuWriteRegistryString(kUser, names, nullptr, "x"), LU_OK);
        EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
    });
    BAD_INPUT(LuReadRegistryString, "null sub-path", EXPECT_EQ(LuReadRegistryString(kUser, nullptr, value, five, size), LU_FAILED));
    BAD_INPUT(LuReadRegistryString, "null destination", EXPECT_EQ(LuReadRegistryString(kUser, keep, value, nullptr, size), LU_FAILED));
    BAD_INPUT(LuReadRegistryString, "null size", EXPECT_EQ(LuReadRegistryString(kUser, keep, value, five, nullptr), LU_FAILED));
    BAD_INPUT(LuGetRegistryStringSize, "null sub-path", EXPECT_EQ(LuGetRegistryStringSize(kUser, nullptr, value), 0u));
    BAD_INPUT(LuDeleteRegistry, "null sub-path", EXPECT_EQ(LuDeleteRegistry(kUser, nullptr), LU_FAILED));
    for (const char *empty : {"", "\\"})
        BAD_INPUT(LuDeleteRegistry, std::string("sub-path \"") + empty + "\"",
                  EXPECT_EQ(LuDeleteRegistry(kUser, guardedText(empty)), LU_FAILED));

    for (std::size_t length : kLongLengths) {
        const std::string of = " of " + bytes(length);
        BAD_INPUT(LuWriteRegistryString, "sub-path" + of,
                  EXPECT_EQ(LuWriteRegistryString(kUser, longName(length), value, "x"), LU_FAILED));
        BAD_INPUT(LuReadRegistryString, "sub-path" + of, {
            *size = 5;
            EXPECT_EQ(LuReadRegistryString(kUser, longName(length), value, five, size), LU_FAILED);
        });
        BAD_INPUT(LuGetRegistryStringSize, "sub-path" + of,
                  EXPECT_EQ(LuGetRegistryStringSize(kUser, longName(length), value), 0u));
        // Nothing of that name exists, so nothing is deleted either way.
        BAD_INPUT(LuDeleteRegistry, "sub-path" + of, {
            const LuStatus status = LuDeleteRegistry(kUser, longName(length));
            EXPECT_TRUE(status == LU_OK || status == LU_FAILED) << status;
        });
        BAD_INPUT(LuWriteRegistryString, "value name" + of, {
            const LuStatus status = LuWriteRegistryString(kUser, names, longName(length), "x");
            EXPECT_EQ(status, valueNameAccepted(length) ? LU_OK : LU_FAILED);
            if (status == LU_OK) {
                EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
            }
        });
        BAD_INPUT(LuReadRegistryString, "value name" + of, {
            *size = 5;
            EXPECT_EQ(LuReadRegistryString(kUser, keep, longName(length), five, size), LU_FAILED);
        });
        BAD_INPUT(LuGetRegistryStringSize, "value name" + of,
                  EXPECT_EQ(LuGetRegistryStringSize(kUser, keep, longName(length)), 0u));
    }

    // Either side of the platform's own limit: refused before the key is made.
    const std::size_t limit = fullMode() ? 16383 : 255;
    for (std::size_t length : {limit, limit + 1})
        BAD_INPUT(LuWriteRegistryString, "value name of " + bytes(length) + ", the limit being " +
                                             bytes(limit), {
            const LuStatus status = LuWriteRegistryString(kUser, names, longName(length), "x");
            EXPECT_EQ(status, length <= limit ? LU_OK : LU_FAILED);
            if (status == LU_OK) {
                EXPECT_EQ(LuGetRegistryStringSize(kUser, names, longName(length)), 2u);
                EXPECT_EQ(LuDeleteRegistry(kUser, names), LU_OK);
            }
        });

    // Capacities against the stored "kept" (5 bytes with its terminator).
    BAD_INPUT(LuReadRegistryString, "capacity 0", {
        *size = 0;
        EXPECT_EQ(LuReadRegistryString(kUser, keep, value, five, size), LU_BUFFER_TOO_SMALL);
        EXPECT_EQ(*size, 5u);
    });
    BAD_INPUT(LuReadRegistryString, "capacity 3 for a destination of 3", {
        *size = 3;
        EXPECT_EQ(LuReadRegistryString(kUser, keep, value, guardedBytes(3), size), LU_BUFFER_TOO_SMALL);
        EXPECT_EQ(*size, 5u);
    });
    for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
        BAD_INPUT(LuReadRegistryString, "capacity " + hex(capacity) + " for a destination the text fills", {
            *size = capacity;
            EXPECT_EQ(LuReadRegistryString(kUser, keep, value, five, size), LU_OK);
            EXPECT_EQ(*size, 5u);
            EXPECT_EQ(std::memcmp(five, "kept", 5), 0);
        });
}

// The preference calls with the names under test: the result (status or size) and
// whether a read delivered its default.
struct Outcome {
    uint32_t result;
    bool deliveredDefault;
};
enum class Kind { Write, Read, Size, Delete };

struct PreferenceCall {
    const char *name;
    Kind kind;
    bool takesSection, takesKey;
    std::function<Outcome(const char *ini, const char *section, const char *key)> call;
};

std::vector<PreferenceCall> preferenceCalls() {
    auto status = [](LuStatus s) { return Outcome{static_cast<uint32_t>(s), false}; };
    return {
        {"LuWriteBooleanPreference", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteBooleanPreference(i, 0, 0, 0, s, k, 1)); }},
        {"LuWriteBooleanPreferenceEx", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteBooleanPreferenceEx(i, kUser, 0, 0, 0, s, k, 1)); }},
        {"LuWriteInt16Preference", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt16Preference(i, 0, 0, 0, s, k, -1)); }},
        {"LuWriteInt16PreferenceEx", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt16PreferenceEx(i, kUser, 0, 0, 0, s, k, -1)); }},
        {"LuWriteInt32Preference", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt32Preference(i, 0, 0, 0, s, k, 7)); }},
        {"LuWriteInt32PreferenceEx", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteInt32PreferenceEx(i, kUser, 0, 0, 0, s, k, 7)); }},
        {"LuWriteStringPreference", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteStringPreference(i, 0, 0, 0, s, k, "v")); }},
        {"LuWriteStringPreferenceEx", Kind::Write, true, true, [=](auto i, auto s, auto k) { return status(LuWriteStringPreferenceEx(i, kUser, 0, 0, 0, s, k, "v")); }},
        {"LuReadBooleanPreference", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int16_t *r = guardedRecord(int16_t{0});
             const LuStatus got = LuReadBooleanPreference(i, 0, 0, 0, s, k, 3, r);
             return Outcome{static_cast<uint32_t>(got), *r == 3}; }},
        {"LuReadBooleanPreferenceEx", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int16_t *r = guardedRecord(int16_t{0});
             const LuStatus got = LuReadBooleanPreferenceEx(i, kUser, 0, 0, 0, s, k, 3, r);
             return Outcome{static_cast<uint32_t>(got), *r == 3}; }},
        {"LuReadInt16Preference", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt16Preference(i, 0, 0, 0, s, k, -3, r);
             return Outcome{static_cast<uint32_t>(got), *r == -3}; }},
        {"LuReadInt16PreferenceEx", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt16PreferenceEx(i, kUser, 0, 0, 0, s, k, -3, r);
             return Outcome{static_cast<uint32_t>(got), *r == -3}; }},
        {"LuReadInt32Preference", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt32Preference(i, 0, 0, 0, s, k, INT32_MIN, r);
             return Outcome{static_cast<uint32_t>(got), *r == INT32_MIN}; }},
        {"LuReadInt32PreferenceEx", Kind::Read, true, true, [](auto i, auto s, auto k) {
             int32_t *r = guardedRecord(int32_t{0});
             const LuStatus got = LuReadInt32PreferenceEx(i, kUser, 0, 0, 0, s, k, INT32_MIN, r);
             return Outcome{static_cast<uint32_t>(got), *r == INT32_MIN}; }},
        {"LuReadStringPreference", Kind::Read, true, true, [](auto i, auto s, auto k) {
             char *text = guardedBytes(4, 'x');
             uint32_t *size = guardedRecord(uint32_t{4});
             const LuStatus got = LuReadStringPreference(i, 0, 0, 0, s, k, "def", text, size);
             return Outcome{static_cast<uint32_t>(got), *size == 4 && std::memcmp(text, "def", 4) == 0}; }},
        {"LuReadStringPreferenceEx", Kind::Read, true, true, [](auto i, auto s, auto k) {
             char *text = guardedBytes(4, 'x');
             uint32_t *size = guardedRecord(uint32_t{4});
             const LuStatus got = LuReadStringPreferenceEx(i, kUser, 0, 0, 0, s, k, "def", text, size);
             return Outcome{static_cast<uint32_t>(got), *size == 4 && std::memcmp(text, "def", 4) == 0}; }},
        {"LuGetStringSizePreference", Kind::Size, true, true, [](auto i, auto s, auto k) { return Outcome{LuGetStringSizePreference(i, 0, 0, 0, s, k), false}; }},
        {"LuGetStringSizePreferenceEx", Kind::Size, true, true, [](auto i, auto s, auto k) { return Outcome{LuGetStringSizePreferenceEx(i, kUser, 0, 0, 0, s, k), false}; }},
        {"LuDeleteSectionPreference", Kind::Delete, true, false, [=](auto i, auto s, auto) { return status(LuDeleteSectionPreference(i, 0, s)); }},
        {"LuDeleteSectionPreferenceEx", Kind::Delete, true, false, [=](auto i, auto s, auto) { return status(LuDeleteSectionPreferenceEx(i, kUser, 0, s)); }},
        {"LuDeletePreferences", Kind::Delete, false, false, [=](auto i, auto, auto) { return status(LuDeletePreferences(i, 0)); }},
        {"LuDeletePreferencesEx", Kind::Delete, false, false, [=](auto i, auto, auto) { return status(LuDeletePreferencesEx(i, kUser, 0)); }},
    };
}

// A null INI file path or section: refused outright, with 1 or size 0.
bool refusedOutright(Kind kind, const Outcome &o) {
    return kind == Kind::Size ? o.result == 0 : o.result == LU_FAILED;
}

// A name that does not fit: writes refuse it; reads cannot fail and deliver the
// default without migrating it; sizes are 0; a delete finds nothing to delete.
bool refusedName(Kind kind, const Outcome &o) {
    switch (kind) {
    case Kind::Write: return o.result != LU_OK;
    case Kind::Read: return o.result == LU_OK && o.deliveredDefault;
    case Kind::Size: return o.result == 0;
    case Kind::Delete:
        return o.result == LU_OK || o.result == LU_FAILED || o.result == LU_KEY_NOT_FOUND;
    }
    return false;
}

class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        makeDecoyFiles();
        ASSERT_TRUE(lu_test::writeFile(ini_, cutShortEntries()));
        ASSERT_EQ(LuWriteStringPreferenceEx(ini_.c_str(), kUser, 0, 0, 0, "Keep", "Value", "kept"), LU_OK);
        ASSERT_EQ(LuWriteStringPreference(ini_.c_str(), 0, 0, 0, "Keep", "Value", "kept"), LU_OK);
    }
    void TearDown() override {
        LuDeletePreferencesEx(ini_.c_str(), kUser, 0);
        LuDeletePreferences(ini_.c_str(), 0);
        DeleteFileA(ini_.c_str());
    }
    // Whether a long INI path fits 260 bytes, and "Software\Morva\IniFileMapping", its
    // file name and the section "Keep" make a key path that does too.
    static bool iniNameFits(std::size_t length) {
        const std::size_t name = length - lu_test::scratchPath("").size();
        return length < 260 && std::strlen("Software\\Morva\\IniFileMapping") + 1 + name + 1 + 4 + 1 <= 260;
    }
    void forgetFile(const char *path) {
        LuDeletePreferencesEx(path, kUser, 0);
        LuDeletePreferences(path, 0);
    }
    // Removes what a call stored under the section of the accepted names.
    void forget(const char *section) {
        LuDeleteSectionPreferenceEx(ini_.c_str(), kUser, 0, section);
        LuDeleteSectionPreference(ini_.c_str(), 0, section);
    }
    const std::string ini_ = lu_test::scratchPath(tag() + ".ini");
};

TEST_F(Preferences, BadInput) {
    const char *ini = guardedText(ini_);
    const char *section = guardedText("Keep");
    const char *key = guardedText("Value");
    const char *keys = guardedText("Keys");
    const char *otherIni = guardedText(lu_test::scratchPath(tag() + "-other.ini"));

    for (const PreferenceCall &call : preferenceCalls()) {
        BAD_INPUT_AS(call.name, "null INI file path",
                     EXPECT_TRUE(refusedOutright(call.kind, call.call(nullptr, section, key))));
        if (call.takesSection && call.kind != Kind::Delete)
            BAD_INPUT_AS(call.name, "null section",
                         EXPECT_TRUE(refusedOutright(call.kind, call.call(ini, nullptr, key))));
        if (call.takesSection && call.kind == Kind::Delete)
            // No section: the whole INI file's key, here one that holds nothing.
            BAD_INPUT_AS(call.name, "null section",
                         EXPECT_TRUE(refusedName(call.kind, call.call(otherIni, nullptr, nullptr))));
        if (call.takesKey)
            // A null key is passed on to the platform: the section key's own value.
            BAD_INPUT_AS(call.name, "null key", {
                call.call(ini, keys, nullptr);
                forget(keys);
            });

        for (std::size_t length : kLongLengths) {
            const std::string of = " of " + bytes(length);
            BAD_INPUT_AS(call.name, "INI file path" + of, {
                // The longest path may still leave its file name room in the key path.
                const char *path = longPath(length);
                const Outcome o = call.call(path, section, key);
                const bool stores = iniNameFits(length) &&
                                    (call.kind == Kind::Write || call.kind == Kind::Read);
                if (call.kind == Kind::Write && stores)
                    EXPECT_EQ(o.result, static_cast<uint32_t>(LU_OK));
                else
                    EXPECT_TRUE(refusedName(call.kind, o));
                if (stores) forgetFile(path);
            });
            if (call.takesSection)
                BAD_INPUT_AS(call.name, "section" + of,
                             EXPECT_TRUE(refusedName(call.kind, call.call(ini, longName(length), key))));
            if (call.takesKey)
                BAD_INPUT_AS(call.name, "key" + of, {
                    // What the registry takes, writes store and reads migrate.
                    const Outcome o = call.call(ini, keys, longName(length));
                    const bool stores = valueNameAccepted(length) &&
                                        (call.kind == Kind::Write || call.kind == Kind::Read);
                    if (call.kind == Kind::Write && stores)
                        EXPECT_EQ(o.result, static_cast<uint32_t>(LU_OK));
                    else
                        EXPECT_TRUE(refusedName(call.kind, o));
                    if (stores) forget(keys);
                });
        }
    }

    // Null results and destinations; the string calls' other pointers.
    int16_t *flag = guardedRecord(int16_t{0});
    int32_t *number = guardedRecord(int32_t{0});
    char *five = guardedBytes(5, 'x');
    uint32_t *size = guardedRecord(uint32_t{5});
    BAD_INPUT(LuReadBooleanPreference, "null result", EXPECT_EQ(LuReadBooleanPreference(ini, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadBooleanPreferenceEx, "null result", EXPECT_EQ(LuReadBooleanPreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadInt16Preference, "null result", EXPECT_EQ(LuReadInt16Preference(ini, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadInt16PreferenceEx, "null result", EXPECT_EQ(LuReadInt16PreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadInt32Preference, "null result", EXPECT_EQ(LuReadInt32Preference(ini, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadInt32PreferenceEx, "null result", EXPECT_EQ(LuReadInt32PreferenceEx(ini, kUser, 0, 0, 0, section, key, 1, nullptr), LU_FAILED));
    BAD_INPUT(LuReadBooleanPreference, "null INI file path", EXPECT_EQ(LuReadBooleanPreference(nullptr, 0, 0, 0, section, key, 1, flag), LU_FAILED));
    BAD_INPUT(LuReadInt32PreferenceEx, "null section", EXPECT_EQ(LuReadInt32PreferenceEx(ini, kUser, 0, 0, 0, nullptr, key, 1, number), LU_FAILED));
    BAD_INPUT(LuWriteStringPreference, "null value", EXPECT_EQ(LuWriteStringPreference(ini, 0, 0, 0, keys, key, nullptr), LU_FAILED));
    BAD_INPUT(LuWriteStringPreferenceEx, "null value", EXPECT_EQ(LuWriteStringPreferenceEx(ini, kUser, 0, 0, 0, keys, key, nullptr), LU_FAILED));
    BAD_INPUT(LuReadStringPreference, "null destination", EXPECT_EQ(LuReadStringPreference(ini, 0, 0, 0, section, key, "", nullptr, size), LU_FAILED));
    BAD_INPUT(LuReadStringPreferenceEx, "null destination", EXPECT_EQ(LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", nullptr, size), LU_FAILED));
    BAD_INPUT(LuReadStringPreference, "null size", EXPECT_EQ(LuReadStringPreference(ini, 0, 0, 0, section, key, "", five, nullptr), LU_FAILED));
    BAD_INPUT(LuReadStringPreferenceEx, "null size", EXPECT_EQ(LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", five, nullptr), LU_FAILED));
    // A null default is the platform's business: here, the empty text.
    BAD_INPUT(LuReadStringPreferenceEx, "null default", {
        *size = 5;
        EXPECT_EQ(LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, keys, key, nullptr, five, size), LU_OK);
        forget(keys);
    });

    // Capacities of the string reads against the stored "kept" (5 bytes).
    using StringRead = std::function<LuStatus(char *, uint32_t *)>;
    const struct {
        const char *name;
        StringRead read;
    } reads[] = {
        {"LuReadStringPreference", [&](char *d, uint32_t *s) { return LuReadStringPreference(ini, 0, 0, 0, section, key, "", d, s); }},
        {"LuReadStringPreferenceEx", [&](char *d, uint32_t *s) { return LuReadStringPreferenceEx(ini, kUser, 0, 0, 0, section, key, "", d, s); }},
    };
    for (const auto &r : reads) {
        BAD_INPUT_AS(r.name, "capacity 0", {
            *size = 0;
            EXPECT_EQ(r.read(five, size), LU_BUFFER_TOO_SMALL);
            EXPECT_EQ(*size, 5u);
        });
        BAD_INPUT_AS(r.name, "capacity 3 for a destination of 3", {
            *size = 3;
            EXPECT_EQ(r.read(guardedBytes(3), size), LU_BUFFER_TOO_SMALL);
            EXPECT_EQ(*size, 5u);
        });
        for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            BAD_INPUT_AS(r.name, "capacity " + hex(capacity) + " for a destination the text fills", {
                *size = capacity;
                EXPECT_EQ(r.read(five, size), LU_OK);
                EXPECT_EQ(*size, 5u);
                EXPECT_EQ(std::memcmp(five, "kept", 5), 0);
            });
    }
}

class BlockPreferences : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(LuWriteBlockPreferenceEx(ini_.c_str(), kUser, 0, 0, 0, "Keep", "Block", "abcd", 4), LU_OK);
        ASSERT_EQ(LuWriteBlockPreference(ini_.c_str(), 0, 0, 0, "Keep", "Block", "abcd", 4), LU_OK);
    }
    void TearDown() override {
        LuDeletePreferencesEx(ini_.c_str(), kUser, 0);
        LuDeletePreferences(ini_.c_str(), 0);
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA(lu_test::scratchPath("*.bin").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return;
        do DeleteFileA(lu_test::scratchPath(entry.cFileName).c_str());
        while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    const std::string ini_ = lu_test::scratchPath(lu_test::uniqueName("badblocks") + ".ini");
};

TEST_F(BlockPreferences, BadInput) {
    const char *ini = guardedText(ini_);
    const char *section = guardedText("Keep");
    const char *key = guardedText("Block");
    const char *block = guardedText("wxyz");
    char *four = guardedBytes(4, 'x');
    uint32_t *size = guardedRecord(uint32_t{4});

    using Write = std::function<LuStatus(const char *, const char *, const char *, const void *, uint32_t)>;
    using Read = std::function<LuStatus(const char *, const char *, const char *, const void *, uint32_t, void *, uint32_t *)>;
    using Size = std::function<uint32_t(const char *, const char *, const char *)>;
    const struct {
        const char *write, *read, *size;
        Write doWrite;
        Read doRead;
        Size doSize;
    } forms[] = {
        {"LuWriteBlockPreference", "LuReadBlockPreference", "LuGetBlockSizePreference",
         [](auto i, auto s, auto k, auto b, auto n) { return LuWriteBlockPreference(i, 0, 0, 0, s, k, b, n); },
         [](auto i, auto s, auto k, auto d, auto dn, auto o, auto on) { return LuReadBlockPreference(i, 0, 0, 0, s, k, d, dn, o, on); },
         [](auto i, auto s, auto k) { return LuGetBlockSizePreference(i, 0, 0, 0, s, k); }},
        {"LuWriteBlockPreferenceEx", "LuReadBlockPreferenceEx", "LuGetBlockSizePreferenceEx",
         [](auto i, auto s, auto k, auto b, auto n) { return LuWriteBlockPreferenceEx(i, kUser, 0, 0, 0, s, k, b, n); },
         [](auto i, auto s, auto k, auto d, auto dn, auto o, auto on) { return LuReadBlockPreferenceEx(i, kUser, 0, 0, 0, s, k, d, dn, o, on); },
         [](auto i, auto s, auto k) { return LuGetBlockSizePreferenceEx(i, kUser, 0, 0, 0, s, k); }},
    };
    for (const auto &f : forms) {
        // Reads name a default block: a refused read must not write it either.
        auto refusedRead = [&](const char *i, const char *s, const char *k) {
            *size = 4;
            return f.doRead(i, s, k, block, 4, four, size) == LU_FAILED;
        };
        BAD_INPUT_AS(f.write, "null INI file path", EXPECT_EQ(f.doWrite(nullptr, section, key, block, 4), LU_FAILED));
        BAD_INPUT_AS(f.write, "null section", EXPECT_EQ(f.doWrite(ini, nullptr, key, block, 4), LU_FAILED));
        BAD_INPUT_AS(f.write, "null key", EXPECT_EQ(f.doWrite(ini, section, nullptr, block, 4), LU_FAILED));
        BAD_INPUT_AS(f.write, "null block", EXPECT_EQ(f.doWrite(ini, section, key, nullptr, 4), LU_FAILED));
        BAD_INPUT_AS(f.read, "null INI file path", EXPECT_TRUE(refusedRead(nullptr, section, key)));
        BAD_INPUT_AS(f.read, "null section", EXPECT_TRUE(refusedRead(ini, nullptr, key)));
        BAD_INPUT_AS(f.read, "null key", EXPECT_TRUE(refusedRead(ini, section, nullptr)));
        BAD_INPUT_AS(f.read, "null destination", EXPECT_EQ(f.doRead(ini, section, key, block, 4, nullptr, size), LU_FAILED));
        BAD_INPUT_AS(f.read, "null size", EXPECT_EQ(f.doRead(ini, section, key, block, 4, four, nullptr), LU_FAILED));
        BAD_INPUT_AS(f.size, "null INI file path", EXPECT_EQ(f.doSize(nullptr, section, key), 0u));
        BAD_INPUT_AS(f.size, "null section", EXPECT_EQ(f.doSize(ini, nullptr, key), 0u));
        BAD_INPUT_AS(f.size, "null key", EXPECT_EQ(f.doSize(ini, section, nullptr), 0u));

        for (std::size_t length : kLongLengths) {
            const std::string of = " of " + bytes(length);
            BAD_INPUT_AS(f.write, "INI file path" + of, EXPECT_EQ(f.doWrite(longDirectoryPath(length), section, key, block, 4), LU_FAILED));
            BAD_INPUT_AS(f.write, "section" + of, EXPECT_EQ(f.doWrite(ini, longName(length), key, block, 4), LU_FAILED));
            BAD_INPUT_AS(f.write, "key" + of, EXPECT_EQ(f.doWrite(ini, section, longName(length), block, 4), LU_FAILED));
            BAD_INPUT_AS(f.read, "INI file path" + of, EXPECT_TRUE(refusedRead(longDirectoryPath(length), section, key)));
            BAD_INPUT_AS(f.read, "section" + of, EXPECT_TRUE(refusedRead(ini, longName(length), key)));
            BAD_INPUT_AS(f.read, "key" + of, EXPECT_TRUE(refusedRead(ini, section, longName(length))));
            BAD_INPUT_AS(f.size, "INI file path" + of, EXPECT_EQ(f.doSize(longDirectoryPath(length), section, key), 0u));
            BAD_INPUT_AS(f.size, "section" + of, EXPECT_EQ(f.doSize(ini, longName(length), key), 0u));
            BAD_INPUT_AS(f.size, "key" + of, EXPECT_EQ(f.doSize(ini, section, longName(length)), 0u));
        }

        // Block sizes no file write can take; the kept block stays as it was.
        for (uint32_t n : {0xFFFFFFFFu, 0x80000000u})
            BAD_INPUT_AS(f.write, "block size " + hex(n), EXPECT_EQ(f.doWrite(ini, section, key, block, n), LU_FAILED));
        // Capacities against the kept block "abcd".
        BAD_INPUT_AS(f.read, "capacity 0", {
            *size = 0;
            EXPECT_EQ(f.doRead(ini, section, key, nullptr, 0, four, size), LU_BUFFER_TOO_SMALL);
            EXPECT_EQ(*size, 4u);
        });
        BAD_INPUT_AS(f.read, "capacity 3 for a destination of 3", {
            *size = 3;
            EXPECT_EQ(f.doRead(ini, section, key, nullptr, 0, guardedBytes(3), size), LU_BUFFER_TOO_SMALL);
            EXPECT_EQ(*size, 4u);
        });
        for (uint32_t capacity : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u})
            BAD_INPUT_AS(f.read, "capacity " + hex(capacity) + " for a destination the block fills", {
                *size = capacity;
                EXPECT_EQ(f.doRead(ini, section, key, nullptr, 0, four, size), LU_OK);
                EXPECT_EQ(*size, 4u);
                EXPECT_EQ(std::memcmp(four, "abcd", 4), 0);
            });
    }
}

// ---- coverage and the figures ----------------------------------------------------

// The names the loaded library exports at the ordinals of the interface.
std::set<std::string> exportedEntryPoints() {
    std::set<std::string> names;
#ifdef _WIN32
    const auto *base = reinterpret_cast<const BYTE *>(GetModuleHandleA("lusys.dll"));
    if (!base) return names;
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
    const auto *nameOffsets = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    const auto *ordinals = reinterpret_cast<const WORD *>(base + exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD ordinal = exports->Base + ordinals[i];
        if (ordinal >= 110 && ordinal <= 423)
            names.insert(reinterpret_cast<const char *>(base + nameOffsets[i]));
    }
#else
    // A shared object has names only: the test build's fault and test controls, which
    // Windows places past the interface's ordinals, are told by their prefixes, and
    // its last-error calls by their C++ names.
    for (const auto &entry : lu_test::readSharedObject(lu_test::loadedLibraryPath()).exports)
        if (entry.first.rfind("LuFault_", 0) != 0 && entry.first.rfind("LuTest_", 0) != 0 &&
            entry.first.rfind("_Z", 0) != 0)
            names.insert(entry.first);
#endif
    return names;
}

// Runs last: every entry point of the interface had its bad inputs.
TEST(BadInputSummary, EveryEntryPoint) {
    const std::set<std::string> exported = exportedEntryPoints();
    ASSERT_EQ(exported.size(), 150u);
    for (const std::string &name : exported)
        EXPECT_TRUE(tally().entryPoints.count(name)) << name << " had no bad input";
    for (const std::string &name : tally().entryPoints)
        EXPECT_TRUE(exported.count(name)) << name << " is no entry point";
    std::printf("bad input: %u entry points, %u inputs\n",
                static_cast<unsigned>(tally().entryPoints.size()), tally().inputs);
}

} // namespace
