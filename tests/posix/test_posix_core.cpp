// The platform layer's memory, synchronisation and system calls: global handles, lock
// counts and address lookups, heap blocks, recursive critical sections across
// threads, identities after fork, the last error per thread, CloseHandle's refusals,
// the table of live handles, the platform presented under each LUSYS_PERSONALITY setting (asked of a child run
// of this program, since the setting is read once per process), the pointer checks
// on pages of every protection, the user name's size rules, time and processor
// features.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <spawn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "lusys.h"
#include "os/os.h"
#include "os/posix/handle_table.h"

extern char **environ;

namespace {

bool alignedLikeMalloc(const void *p) {
    return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

// ---------------------------------------------------------------- global memory

TEST(GlobalMemory, HandlesLocksAndAddressesRoundTrip) {
    struct Case {
        UINT flags;
        bool moveable;
        bool zeroed;
    };
    const Case cases[] = {
        {GMEM_FIXED, false, false},   {GMEM_MOVEABLE, true, false},
        {GMEM_SHARE, false, false},   {GMEM_MOVEABLE | GMEM_SHARE, true, false},
        {GHND, true, true},           {GPTR, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        HGLOBAL memory = os::GlobalAlloc(c.flags, 100);
        ASSERT_NE(memory, nullptr);
        auto *bytes = static_cast<unsigned char *>(os::GlobalLock(memory));
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(alignedLikeMalloc(bytes));
        for (int i = 0; c.zeroed && i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;
        std::memset(bytes, 0xA5, 100);
        // A fixed block's handle is its address; a moveable block's is not.
        EXPECT_EQ(memory == static_cast<HGLOBAL>(bytes), !c.moveable);
        EXPECT_EQ(os::GlobalHandle(bytes), memory);
        EXPECT_EQ(os::GlobalHandle(bytes + 1), nullptr);
        EXPECT_EQ(os::GlobalLock(memory), bytes);  // the address never changes

        if (c.moveable) {
            // Locked twice: the first unlock leaves it locked, the second unlocks it,
            // a third finds it not locked.
            EXPECT_TRUE(os::GlobalUnlock(memory));
            os::SetLastError(ERROR_INVALID_DATA);
            EXPECT_FALSE(os::GlobalUnlock(memory));
            EXPECT_EQ(os::GetLastError(), ERROR_SUCCESS);
            EXPECT_FALSE(os::GlobalUnlock(memory));
            EXPECT_EQ(os::GetLastError(), ERROR_NOT_LOCKED);
            EXPECT_EQ(os::GlobalLock(memory), bytes);  // freed below while locked
        } else {
            EXPECT_TRUE(os::GlobalUnlock(memory));
        }

        EXPECT_EQ(os::GlobalFree(memory), nullptr);
        // Gone: nothing of it is followed any more.
        EXPECT_EQ(os::GlobalHandle(bytes), nullptr);
        EXPECT_EQ(os::GlobalLock(memory), nullptr);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(os::GlobalFree(memory), memory);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(GlobalMemory, RefusesWhatIsNotALiveBlockAndWhatA32BitSystemCouldNotHold) {
    int local = 0;
    void *notBlocks[] = {&local, reinterpret_cast<void *>(16), reinterpret_cast<void *>(-1)};
    for (void *p : notBlocks) {
        EXPECT_EQ(os::GlobalLock(p), nullptr) << p;
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(os::GlobalUnlock(p)) << p;
        EXPECT_EQ(os::GlobalHandle(p), nullptr) << p;
        EXPECT_EQ(os::GlobalFree(p), p);
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(os::GlobalFree(nullptr), nullptr);
    EXPECT_EQ(os::GlobalLock(nullptr), nullptr);
    EXPECT_EQ(os::GlobalHandle(nullptr), nullptr);

    // A moveable block's address is not its handle.
    HGLOBAL moveable = os::GlobalAlloc(GMEM_MOVEABLE, 8);
    void *address = os::GlobalLock(moveable);
    EXPECT_EQ(os::GlobalFree(address), address);
    EXPECT_EQ(os::GlobalFree(moveable), nullptr);

    for (SIZE_T bytes : {SIZE_T{0x7FFE0000u}, SIZE_T{0xFFFFFFFFu}, ~SIZE_T{0}}) {
        EXPECT_EQ(os::GlobalAlloc(GMEM_MOVEABLE, bytes), nullptr) << bytes;
        EXPECT_EQ(os::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    }
}

// Threads allocate, look up and free blocks at once, each keeping a changing set of
// live blocks, so the table of blocks grows, shrinks and reorders under contention.
TEST(GlobalMemory, BlocksOfManyThreadsAtOnceStayApart) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &faults] {
            std::mt19937 random(static_cast<unsigned>(t));
            struct Held {
                HGLOBAL memory;
                unsigned char *bytes;
                unsigned char mark;
            };
            std::vector<Held> held;
            for (int round = 0; round < kRounds; ++round) {
                if (held.size() < 64 && (held.empty() || random() % 3 != 0)) {
                    const UINT flags = (round % 2) ? GMEM_MOVEABLE : GMEM_SHARE;
                    const SIZE_T size = 1 + random() % 200;
                    HGLOBAL memory = os::GlobalAlloc(flags, size);
                    auto *bytes = static_cast<unsigned char *>(os::GlobalLock(memory));
                    if (!memory || !bytes) {
                        ++faults;
                        continue;
                    }
                    const auto mark = static_cast<unsigned char>(t * 16 + round % 16);
                    bytes[0] = mark;
                    held.push_back({memory, bytes, mark});
                } else {
                    const std::size_t i = random() % held.size();
                    const Held h = held[i];
                    held[i] = held.back();
                    held.pop_back();
                    if (os::GlobalHandle(h.bytes) != h.memory || h.bytes[0] != h.mark ||
                        os::GlobalFree(h.memory) != nullptr)
                        ++faults;
                }
            }
            for (const Held &h : held)
                if (os::GlobalHandle(h.bytes) != h.memory || os::GlobalFree(h.memory) != nullptr)
                    ++faults;
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
}

// ---------------------------------------------------------------- heaps

TEST(Heap, BlocksKeepTheSizeAskedForAndTheirHeap) {
    HANDLE heap = os::HeapCreate(0, 0x100000, 0);
    HANDLE other = os::HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    ASSERT_NE(other, nullptr);
    for (SIZE_T size : {0, 1, 15, 16, 100, 4096, 100000}) {
        auto *block = static_cast<unsigned char *>(os::HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_TRUE(alignedLikeMalloc(block)) << size;
        EXPECT_EQ(os::HeapSize(heap, 0, block), size);
        for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << size << " at " << i;
        // Another heap neither sizes nor frees it.
        EXPECT_EQ(os::HeapSize(other, 0, block), static_cast<SIZE_T>(-1));
        EXPECT_FALSE(os::HeapFree(other, 0, block));
        EXPECT_TRUE(os::HeapFree(heap, 0, block));
    }
    EXPECT_TRUE(os::HeapFree(heap, 0, nullptr));
    EXPECT_EQ(os::HeapSize(heap, 0, nullptr), static_cast<SIZE_T>(-1));
    int local = 0;
    EXPECT_EQ(os::HeapAlloc(&local, 0, 16), nullptr);  // not a heap
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(os::HeapAlloc(heap, 0, 0x7FFE0000u), nullptr);
    EXPECT_EQ(os::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(Heap, ABoundedHeapHoldsNoMoreThanItsMaximum) {
    HANDLE heap = os::HeapCreate(0, 0, 1000);
    ASSERT_NE(heap, nullptr);
    void *first = os::HeapAlloc(heap, 0, 600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(os::HeapAlloc(heap, 0, 600), nullptr);
    void *small = os::HeapAlloc(heap, 0, 400);
    EXPECT_NE(small, nullptr);
    EXPECT_TRUE(os::HeapFree(heap, 0, first));
    void *again = os::HeapAlloc(heap, 0, 600);
    EXPECT_NE(again, nullptr);
    os::HeapFree(heap, 0, again);
    os::HeapFree(heap, 0, small);
}

// ---------------------------------------------------------------- critical sections

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(LuCriticalSection::section),
              "fits the library's lock record");

TEST(CriticalSection, TheHolderEntersAgainAndOtherThreadsWait) {
    CRITICAL_SECTION section;
    os::InitializeCriticalSection(&section);
    long counter = 0;   // plain: only the section keeps the threads apart
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                os::EnterCriticalSection(&section);
                os::EnterCriticalSection(&section);
                const long seen = counter;
                os::LeaveCriticalSection(&section);
                counter = seen + 1;   // still held once
                os::LeaveCriticalSection(&section);
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    os::DeleteCriticalSection(&section);
}

// A leave by a thread that does not hold the section changes nothing: the holder's hold
// stands and another thread still waits for it; a section nobody holds stays free.
TEST(CriticalSection, ALeaveByAThreadThatDoesNotHoldItChangesNothing) {
    CRITICAL_SECTION section;
    os::InitializeCriticalSection(&section);
    os::LeaveCriticalSection(&section);
    os::EnterCriticalSection(&section);
    std::thread([&] {
        os::LeaveCriticalSection(&section);
        os::LeaveCriticalSection(&section);
    }).join();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        os::EnterCriticalSection(&section);
        entered = true;
        os::LeaveCriticalSection(&section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load()) << "entered a section that another thread holds";
    os::LeaveCriticalSection(&section);
    waiter.join();
    EXPECT_TRUE(entered.load());
    os::DeleteCriticalSection(&section);
}

// Run by the test below in a process of its own that has had no second thread yet:
// the section is taken while the process is alone and freed once a second thread has
// come to wait for it, which must then be woken. A waiter never woken is reported after
// five seconds rather than joined.
TEST(CriticalSectionChild, TakenAloneFreedToAWaiter) {
    if (!std::getenv("LUSYS_CORE_ALONE")) GTEST_SKIP() << "run by CriticalSection tests only";
    const bool alone = os::posix::section::alone();
    CRITICAL_SECTION section;
    os::InitializeCriticalSection(&section);
    os::EnterCriticalSection(&section);
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        os::EnterCriticalSection(&section);
        entered = true;
        os::LeaveCriticalSection(&section);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool waited = !entered.load();
    os::LeaveCriticalSection(&section);
    for (int i = 0; i < 500 && !entered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("\nsection alone %d waited %d woken %d\n", alone, waited, entered.load());
    std::fflush(stdout);
    if (!entered.load()) _exit(0);
    waiter.join();
}

TEST(Atomics, ExchangeAndCompareAnswerThePreviousValue) {
    LONG volatile word = 5;
    EXPECT_EQ(os::InterlockedExchange(&word, 7), 5);
    EXPECT_EQ(os::InterlockedCompareExchange(&word, 9, 6), 7);  // no match: unchanged
    EXPECT_EQ(word, 7);
    EXPECT_EQ(os::InterlockedCompareExchange(&word, 9, 7), 7);
    EXPECT_EQ(word, 9);
}

// ---------------------------------------------------------------- identity, last error

TEST(Identity, KernelIdsPerThreadAndAfreshInAForkedChild) {
    const DWORD mine = os::GetCurrentThreadId();
    EXPECT_EQ(mine, static_cast<DWORD>(syscall(SYS_gettid)));
    EXPECT_EQ(os::GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD other = 0, otherKernel = 0;
    std::thread([&] {
        other = os::GetCurrentThreadId();
        otherKernel = static_cast<DWORD>(syscall(SYS_gettid));
    }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
    EXPECT_EQ(other, otherKernel);

    // The child's only thread has an id of its own, that of the child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool right = os::GetCurrentThreadId() == static_cast<DWORD>(getpid()) &&
                           os::GetCurrentThreadId() != mine &&
                           os::GetCurrentProcessId() == static_cast<DWORD>(getpid());
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LastError, BelongsToTheThread) {
    os::SetLastError(ERROR_FILE_NOT_FOUND);
    DWORD seenThere = 1;
    std::thread([&] {
        seenThere = os::GetLastError();
        os::SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(seenThere, ERROR_SUCCESS);
    EXPECT_EQ(os::GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- CloseHandle

class CountedObject final : public os::posix::KernelObject {
public:
    CountedObject(int &closes, bool agrees) : closes_(closes), agrees_(agrees) {}
    bool close() override {
        ++closes_;
        if (!agrees_) return false;
        delete this;
        return true;
    }

private:
    int &closes_;
    bool agrees_;
};

// A page that can be neither read nor written, for the life of the object.
struct Pages {
    unsigned char *base;
    std::size_t size;
    explicit Pages(std::size_t count)
        : base(static_cast<unsigned char *>(mmap(nullptr, count * pageSize(), PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))),
          size(count * pageSize()) {}
    ~Pages() { munmap(base, size); }
    Pages(const Pages &) = delete;
    Pages &operator=(const Pages &) = delete;
    unsigned char *page(std::size_t i) const { return base + i * pageSize(); }
    static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }
};

TEST(CloseHandle, ClosesObjectsAndRefusesEverythingElse) {
    int closes = 0;
    HANDLE agreeing = new CountedObject(closes, true);
    EXPECT_TRUE(os::CloseHandle(agreeing));
    EXPECT_EQ(closes, 1);
    // Closed twice: refused, without reaching the object again.
    os::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(os::CloseHandle(agreeing));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closes, 1);

    auto *refusing = new CountedObject(closes, false);
    os::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(os::CloseHandle(refusing));
    EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closes, 2);
    delete refusing;

    Pages pages(1);
    ASSERT_NE(pages.base, MAP_FAILED);
    ASSERT_EQ(mprotect(pages.base, pages.size, PROT_NONE), 0);
    std::uint64_t plain[4] = {};
    const HANDLE notObjects[] = {
        nullptr, INVALID_HANDLE_VALUE,
        reinterpret_cast<HANDLE>(static_cast<intptr_t>(3)),  // an HFILE in handle form
        plain, reinterpret_cast<unsigned char *>(plain) + 1, pages.base,
    };
    for (HANDLE handle : notObjects) {
        os::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(os::CloseHandle(handle)) << handle;
        EXPECT_EQ(os::GetLastError(), ERROR_INVALID_HANDLE) << handle;
        EXPECT_EQ(os::posix::objectOf(handle), nullptr) << handle;
    }
}

// The table behind each kind's live handles: an entry taken out anywhere in the list
// leaves the others found, and a stale or foreign handle finds nothing.
TEST(HandleTable, FindsLiveEntriesOnlyWhereverOneIsTakenOut) {
    struct Entry {
        int value;
        Entry *previous;
        Entry *next;
    };
    for (int out = 0; out < 3; ++out) {
        Entry entries[3] = {{0, nullptr, nullptr}, {1, nullptr, nullptr}, {2, nullptr, nullptr}};
        os::posix::HandleTable<Entry> table;
        for (Entry &entry : entries) table.add(&entry);
        EXPECT_EQ(table.take(&entries[out]), &entries[out]) << out;
        EXPECT_EQ(table.take(&entries[out]), nullptr) << "taken twice: " << out;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(table.find(&entries[i]), i == out ? nullptr : &entries[i]) << out;
        int seen = -1;
        EXPECT_FALSE(table.visit(&entries[out], [&seen](const Entry &entry) { seen = entry.value; }));
        EXPECT_TRUE(table.visit(&entries[(out + 1) % 3], [&seen](const Entry &entry) { seen = entry.value; }));
        EXPECT_EQ(seen, (out + 1) % 3);
        int foreign = 0;
        EXPECT_EQ(table.find(&foreign), nullptr);
        EXPECT_EQ(table.find(nullptr), nullptr);
        const int last = (out + 2) % 3;
        EXPECT_EQ(table.takeIf([last](const Entry &entry) { return entry.value == last; }), &entries[last]);
        EXPECT_EQ(table.takeIf([last](const Entry &entry) { return entry.value == last; }), nullptr);
    }
}

// ---------------------------------------------------------------- personality

// What a run of this program reports of its platform; used by the test below, which
// starts this program again with a given setting.
TEST(PersonalityChild, Report) {
    if (!std::getenv("LUSYS_CORE_REPORT")) GTEST_SKIP() << "run by Personality tests only";
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(os::GetVersionExA(&info));
    const DWORD version = os::GetVersion();
    // Read once: a later change of the setting changes nothing.
    setenv("LUSYS_PERSONALITY", "win31", 1);
    const DWORD later = os::GetVersion();
    std::printf("\npresented %08x %u %u %08x %u %08x\n", static_cast<unsigned>(version),
                static_cast<unsigned>(info.dwMajorVersion), static_cast<unsigned>(info.dwMinorVersion),
                static_cast<unsigned>(info.dwBuildNumber), static_cast<unsigned>(info.dwPlatformId),
                static_cast<unsigned>(later));
    std::fflush(stdout);
}

std::string programPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Runs one test of this program in a child process, whose environment is this one's
// without LUSYS_PERSONALITY and GTEST_* and with `settings`, and answers the line of
// its output that starts with `marker`.
std::string childReport(const char *test, const std::vector<std::string> &settings,
                        const char *marker) {
    std::vector<std::string> variables;
    for (char **v = environ; *v; ++v)
        if (std::strncmp(*v, "LUSYS_PERSONALITY=", 18) != 0 && std::strncmp(*v, "GTEST_", 6) != 0)
            variables.emplace_back(*v);
    variables.insert(variables.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);

    const std::string program = programPath();
    std::string filter = std::string("--gtest_filter=") + test;
    char *argv[] = {const_cast<char *>(program.c_str()), &filter[0], nullptr};
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0) return "not started";
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t at = output.find(marker);
    if (at == std::string::npos) return "no report: " + output;
    return output.substr(at, output.find('\n', at) - at);
}

// The report above with LUSYS_PERSONALITY set to `setting` (null: unset).
std::string presentedUnder(const char *setting) {
    std::vector<std::string> settings{"LUSYS_CORE_REPORT=1"};
    if (setting) settings.push_back(std::string("LUSYS_PERSONALITY=") + setting);
    return childReport("PersonalityChild.Report", settings, "presented ");
}

TEST(Personality, EachSettingPresentsItsPlatformOncePerProcess) {
    struct Case {
        const char *setting;
        const char *presented;   // version, major, minor, build, platform, version later
    };
    const Case cases[] = {
        {nullptr, "presented 00000106 6 1 00000000 3 00000106"},
        {"", "presented 00000106 6 1 00000000 3 00000106"},
        {"win95", "presented c0000004 4 0 040003b6 1 c0000004"},
        {"win31", "presented 80000a03 3 10 00000000 0 80000a03"},
        {"nt", "presented 00000106 6 1 00000000 3 00000106"},  // unknown: as unset
    };
    for (const Case &c : cases)
        EXPECT_EQ(presentedUnder(c.setting), c.presented) << (c.setting ? c.setting : "(unset)");
}

// A section taken before the process has a second thread, with no atomic operation, is
// still freed to a thread that waits for it.
TEST(CriticalSection, TakenWhileAloneIsFreedToAWaiter) {
    EXPECT_EQ(childReport("CriticalSectionChild.TakenAloneFreedToAWaiter", {"LUSYS_CORE_ALONE=1"},
                          "section "),
              "section alone 1 waited 1 woken 1");
}

TEST(Personality, ExtendedQueryWantsItsOwnRecordSize) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info - 1;
    EXPECT_FALSE(os::GetVersionExA(&info));
    EXPECT_EQ(os::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info.dwPlatformId, 0u);
    EXPECT_FALSE(os::GetVersionExA(nullptr));
}

// ---------------------------------------------------------------- pointer checks

void plainFunction() {}

// Runs the checks over pages of every protection and answers the cases answered wrong.
std::vector<std::string> wrongPointerAnswers() {
    // Pages: 0 read-write, 1 read-only, 2 no access, 3 read-write.
    Pages pages(4);
    if (pages.base == MAP_FAILED) return {"no pages"};
    const std::size_t page = Pages::pageSize();
    std::memset(pages.base, 'x', pages.size);
    pages.page(1)[page / 2] = '\0';
    mprotect(pages.page(1), page, PROT_READ);
    mprotect(pages.page(2), page, PROT_NONE);

    enum Check { Read, Write, HugeRead, HugeWrite, String, Code };
    struct Case {
        const char *what;
        Check check;
        const void *address;
        UINT_PTR bytes;
        bool bad;
    };
    const unsigned char *p0 = pages.page(0), *p1 = pages.page(1), *p2 = pages.page(2), *p3 = pages.page(3);
    const auto *top = reinterpret_cast<const void *>(~std::uintptr_t{0} - 15);
    const Case cases[] = {
        {"read-write page", Read, p0, page, false},
        {"read-only page", Read, p1, page, false},
        {"read-write into read-only", Read, p0 + page - 8, 16, false},
        {"read-only into no access", Read, p1 + page - 8, 16, true},
        {"no access", Read, p2, 1, true},
        {"no access, count 0", Read, p2, 0, false},
        {"null, count 0", Read, nullptr, 0, false},
        {"null", Read, nullptr, 1, true},
        {"across the end of the address space", Read, top, 32, true},
        {"read-write page", Write, p0, page, false},
        {"read-only page", Write, p1, 1, true},
        {"read-write into read-only", Write, p0 + page - 8, 16, true},
        {"no access", Write, p2, 1, true},
        {"read-only, count 0", Write, p1, 0, false},
        {"null", Write, nullptr, 1, true},
        {"last page", Write, p3, page, false},
        {"all four pages", HugeRead, p0, 4 * page, true},
        {"4 GiB from the first page", HugeRead, p0, 0xFFFFFFFFu, true},
        {"first two pages", HugeRead, p0, 2 * page, false},
        {"first two pages", HugeWrite, p0, 2 * page, true},
        {"4 GiB from the last page", HugeWrite, p3, 0xFFFFFFFFu, true},
        {"last page", HugeWrite, p3, page, false},
        {"unterminated up to no access, stopped by the count", String, p2 - 6, 6, false},
        {"unterminated into no access", String, p2 - 6, 100, true},
        {"unterminated, no count to stop it", String, p2 - 6, ~UINT_PTR{0}, true},
        {"terminated before no access, no count to stop it", String, p1 + page / 2 - 6, ~UINT_PTR{0}, false},
        {"no access, count 0", String, p2, 0, false},
        {"null", String, nullptr, 16, true},
        {"null, count 0", String, nullptr, 0, false},
        // Only what may be executed: this platform keeps data from being run.
        {"a function", Code, reinterpret_cast<const void *>(&plainFunction), 0, false},
        {"data", Code, p0, 0, true},
        {"no access", Code, p2, 0, true},
        {"null", Code, nullptr, 0, true},
    };
    static const char *const kChecks[] = {"read", "write", "huge read", "huge write", "string", "code"};
    std::vector<std::string> wrong;
    for (const Case &c : cases) {
        auto *address = const_cast<void *>(c.address);
        BOOL bad = FALSE;
        switch (c.check) {
        case Read: bad = os::IsBadReadPtr(address, c.bytes); break;
        case Write: bad = os::IsBadWritePtr(address, c.bytes); break;
        case HugeRead: bad = os::IsBadHugeReadPtr(address, c.bytes); break;
        case HugeWrite: bad = os::IsBadHugeWritePtr(address, c.bytes); break;
        case String: bad = os::IsBadStringPtrA(static_cast<const char *>(address), c.bytes); break;
        case Code: bad = os::IsBadCodePtr(reinterpret_cast<FARPROC>(address)); break;
        }
        if ((bad != FALSE) != c.bad) wrong.push_back(std::string(kChecks[c.check]) + ": " + c.what);
    }
    return wrong;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

TEST(PointerChecks, AnswerForPagesOfEveryProtection) {
    const std::vector<std::string> wrong = wrongPointerAnswers();
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

// Where a filter of system calls refuses the kernel copy and the write fault-in, the
// maps alone decide: the same answers, in a child whose filter refuses
// process_vm_readv and madvise(MADV_POPULATE_WRITE) with EPERM.
TEST(PointerChecks, TheMapsDecideWhereTheKernelRefusesTheProbes) {
    constexpr unsigned kPopulateWrite = 23;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kPopulateWrite, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(100);
        char byte = 0, source = 1;
        iovec local{&byte, 1}, remote{&source, 1};
        if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != -1 || errno != EPERM) _exit(101);
        Pages own(1);
        if (madvise(own.base, own.size, kPopulateWrite) != -1 || errno != EPERM) _exit(101);
        const std::vector<std::string> wrong = wrongPointerAnswers();
        std::fputs(joined(wrong).c_str(), stderr);
        _exit(static_cast<int>(wrong.size() < 99 ? wrong.size() : 99));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no system-call filters here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers (101: the filter did not take)";
}

TEST(PointerChecks, AMappedPageWithNothingBehindItIsBad) {
    char name[] = "core-mapping-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    unlink(name);
    ASSERT_EQ(write(file, "x", 1), 1);   // one byte: the second page lies past the end
    const std::size_t page = Pages::pageSize();
    auto *view = static_cast<unsigned char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
    close(file);
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_FALSE(os::IsBadReadPtr(view, page));
    EXPECT_FALSE(os::IsBadWritePtr(view, page));
    EXPECT_TRUE(os::IsBadReadPtr(view + page, 1));
    EXPECT_TRUE(os::IsBadWritePtr(view + page, 1));
    EXPECT_TRUE(os::IsBadStringPtrA(reinterpret_cast<const char *>(view + page), 1));
    munmap(view, 2 * page);
}

// ---------------------------------------------------------------- user name

// The password database's name of the user, empty when it has none.
std::string accountName() {
    const passwd *entry = getpwuid(geteuid());
    return entry && entry->pw_name ? entry->pw_name : "";
}

TEST(UserName, TellsTheSizeNeededAndCountsTheTerminator) {
    DWORD needed = 0;
    EXPECT_FALSE(os::GetUserNameA(nullptr, &needed));
    ASSERT_GT(needed, 1u);

    for (DWORD small : {DWORD{0}, needed - 1}) {
        DWORD size = small;
        std::vector<char> room(needed, '?');
        os::SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(os::GetUserNameA(small ? room.data() : nullptr, &size)) << small;
        EXPECT_EQ(os::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(size, needed);
    }
    std::vector<char> buffer(needed, '?');
    DWORD size = needed;
    ASSERT_TRUE(os::GetUserNameA(buffer.data(), &size));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(std::strlen(buffer.data()) + 1, needed);
    const std::string account = accountName();
    if (!account.empty()) {
        EXPECT_EQ(std::string(buffer.data()), account);
    }
    EXPECT_FALSE(os::GetUserNameA(buffer.data(), nullptr));
}

// ---------------------------------------------------------------- time, features

TEST(Time, LocalTimeRecordsBelongToTheThreadAndAgreeWithTheClock) {
    const time_t when = 86400 * 365;
    struct tm expected{};
    localtime_r(&when, &expected);
    const struct tm *mine = os::localtime(&when);
    ASSERT_NE(mine, nullptr);
    const struct tm *theirs = nullptr;
    std::thread([&] { theirs = os::localtime(&when); }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->tm_year, expected.tm_year);
    EXPECT_EQ(mine->tm_yday, expected.tm_yday);
    EXPECT_EQ(mine->tm_hour, expected.tm_hour);
    EXPECT_EQ(os::localtime(nullptr), nullptr);

    // The system time, read until both clock readings fall in the same second. They are
    // read from the clock GetLocalTime reads: time() may lag it by a tick.
    const auto second = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const time_t before = second();
        SYSTEMTIME now{};
        os::GetLocalTime(&now);
        if (second() != before) continue;
        struct tm local{};
        localtime_r(&before, &local);
        EXPECT_EQ(now.wYear, local.tm_year + 1900);
        EXPECT_EQ(now.wMonth, local.tm_mon + 1);
        EXPECT_EQ(now.wDay, local.tm_mday);
        EXPECT_EQ(now.wDayOfWeek, local.tm_wday);
        EXPECT_EQ(now.wHour, local.tm_hour);
        EXPECT_EQ(now.wMinute, local.tm_min);
        EXPECT_EQ(now.wSecond, local.tm_sec);
        EXPECT_LT(now.wMilliseconds, 1000);
        return;
    }
    ADD_FAILURE() << "the clock never held still for a second";
}

TEST(ProcessorFeatures, AnswerFromTheProcessor) {
#if defined(__x86_64__)
    EXPECT_TRUE(os::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE));
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    EXPECT_EQ(os::IsProcessorFeaturePresent(PF_SSE3_INSTRUCTIONS_AVAILABLE) != FALSE, (ecx & bit_SSE3) != 0);
    EXPECT_EQ(os::IsProcessorFeaturePresent(PF_COMPARE_EXCHANGE128) != FALSE, (ecx & bit_CMPXCHG16B) != 0);
#endif
    EXPECT_FALSE(os::IsProcessorFeaturePresent(0xFFFF));
}

} // namespace
