/*
 * Runs calls with deliberately bad arguments and judges each by its answer, by an optional check
 * of the memory it was given and by what it left behind. The builders put strings and records
 * against a no-access page, so an overrun faults at once. For each row the runner takes a snapshot
 * of resources, files and, on request, registry entries, makes the call, takes a second snapshot
 * and reports the difference as text. A fault handler shares the current row's label with the
 * runner, so it can name the row before the fault takes its usual course. Leftovers of earlier
 * runs are deleted before the first test.
 */
#include "bad_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifndef _WIN32
#include <csignal>
#include <ucontext.h>
#endif

#include "lu_test.h"

namespace lu_test::bad_input {

namespace {

constexpr std::size_t kPage = 4096;

// `bytes` of read-write memory followed by a page that faults on any access.
class Guarded {
public:
    explicit Guarded(std::size_t bytes) {
        // Rounds up to whole pages, because protection applies to whole pages: 5000 bytes give a
        // span of 8192, and data_ starts 3192 bytes in, so that its end meets the guard. For 0
        // bytes one page is still taken and data_ points at the guard itself, so even a one-byte
        // read faults.
        const std::size_t span = bytes == 0 ? kPage : (bytes + kPage - 1) / kPage * kPage;
        base_ = static_cast<char *>(
            VirtualAlloc(nullptr, span + kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD previous = 0;
        if (base_) VirtualProtect(base_ + span, kPage, PAGE_NOACCESS, &previous);
        // The end is page-aligned, so a record whose size is a multiple of its alignment also
        // starts aligned.
        data_ = base_ ? base_ + span - bytes : nullptr;
    }
    ~Guarded() {
        // MEM_RELEASE takes the address VirtualAlloc returned and a size of 0, which is why base_
        // is kept beside data_.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    char *data() const { return data_; }

private:
    char *base_ = nullptr;
    char *data_ = nullptr;
};

// Owns the guarded blocks until the program exits. Growth of the vector moves the pointers, not
// the blocks, so addresses already handed out stay valid.
std::vector<std::unique_ptr<Guarded>> &arena() {
    static std::vector<std::unique_ptr<Guarded>> blocks;
    return blocks;
}

// ---- what a call may have left behind --------------------------------------------

bool marked(const std::string &text) {
    // Eight filler bytes in a row are needed, so a stray 'q' in an ordinary name does not count as
    // a mark.
    static const std::string marker(8, kFill);
    return text.find(marker) != std::string::npos || text.find(tag()) != std::string::npos;
}

std::string shortened(const std::string &text) {
    // A text of 200 bytes becomes its first 60, "..(200 bytes)..", and its last 40; up to 120
    // bytes it stays whole.
    return text.size() <= 120 ? text : text.substr(0, 60) + "..(" + byteCount(text.size()) + ").." +
                                           text.substr(text.size() - 40);
}

// Keys and values below `name` whose path or name carries this program's tag or a run
// of the filler: whatever a bad input of this program could have made.
void walkRegistry(HKEY parent, const std::string &name, const std::string &shown,
                  std::set<std::string> &out) {
    HKEY key;
    // A key that is absent or cannot be opened adds nothing to the set, and that is not an error.
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // The test covers the whole path, so everything below a marked key counts as marked too.
    const bool keyMarked = marked(shown);
    if (keyMarked) out.insert(shown);
    // Static, so that the recursion does not take a fresh pair per level. Sharing is possible
    // because the value loop ends before the first subkey is entered.
    static std::vector<char> valueName(32768);
    static std::vector<BYTE> data(4096);
    for (DWORD i = 0;; ++i) {
        // RegEnumValueA overwrites both sizes with the lengths it found, so they must be reset to
        // the full capacity on each pass.
        DWORD nameSize = static_cast<DWORD>(valueName.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG status = RegEnumValueA(key, i, valueName.data(), &nameSize, nullptr, &type,
                                          data.data(), &dataSize);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) break;
        const std::string valueText(valueName.data(), nameSize);
        if (!keyMarked && !marked(valueText)) continue;
        // Data beyond the 4096-byte buffer is recorded by its size, so a 5000-byte value reads
        // "<5000 bytes>" and the walk goes on.
        std::string contents = status == ERROR_SUCCESS
                                   ? std::string(reinterpret_cast<char *>(data.data()), dataSize)
                                   : "<" + byteCount(dataSize) + ">";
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
        // The size is part of the entry, so a file that grows from 10 to 12 bytes shows up as one
        // entry gone and one new. Subdirectories are listed but not entered.
        out.insert(directory + "\\" + entry.cFileName + " (" + std::to_string(entry.nFileSizeLow) +
                   ")");
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// The stem of every name the rows give files and registry keys of their own.
constexpr char kStem[] = "badinput";

// What a row could have left in the working directory is there from the start: files
// a run before this one left in it (an interrupted run, or a library that made files
// it should have refused) would otherwise stand where a row expects no file. Only
// names the rows could have made are removed: those that carry the stem or a run of
// the filler.
class ForgetEarlierRuns : public ::testing::Environment {
public:
    // GoogleTest calls this before the first test but after static initialization. A file with the
    // stem or filler in its name must therefore not be made earlier, or it is deleted here.
    void SetUp() override {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA(lu_test::scratchPath("*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            const std::string name = entry.cFileName;
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                (name.find(kStem) != std::string::npos || marked(name)))
                DeleteFileA(lu_test::scratchPath(name).c_str());
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
};
::testing::Environment *const forgetEarlierRuns =
    ::testing::AddGlobalTestEnvironment(new ForgetEarlierRuns);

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

// The two snapshots of a row must be taken with the same `watched`; otherwise the shared stores
// would appear as wholly new or gone.
World world(Watched watched) {
    World now{lu_test::live(), {}, {}};
    listDirectory(workDirectory(), now.files);
    if (watched == Watched::OwnFilesOnly) return now;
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

// An empty result means that nothing differed, and run() relies on that. A registry value with
// altered contents gives two lines, one new and one gone.
std::string changes(const World &before, const World &after) {
    std::string out;
    if (!(before.live == after.live))
        out += "\n  held before: " + before.live.describe() + "\n  held after:  " +
               after.live.describe();
    describeSets("file", before.files, after.files, out);
    describeSets("registry entry", before.registry, after.registry, out);
    return out;
}

// ---- a fault names its row -------------------------------------------------------

// Named in the report of an access violation, which ends the program.
char currentCase[400];
volatile bool probing = false;

#ifdef _WIN32
// A vectored handler runs before frame-based ones, so it also sees faults that a probe is about to
// catch; `probing` silences those. It never handles the exception itself: the search goes on as if
// it were not there.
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
        // Bit 1 of the x86 page-fault error code is set for a write and clear for a read.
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
    // Returning from the handler repeats the faulting instruction, so the earlier disposition must
    // be back in place first, or the same fault would land here again.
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

// Values from -9 to 9 stand alone; others add their low 32 bits in hex, so -10 reads "-10
// (0xFFFFFFF6)".
std::string shown(Result value) {
    std::string text = std::to_string(value);
    if (value > 9 || value < -9) text += " (" + hex(static_cast<std::uint32_t>(value)) + ")";
    return text;
}

} // namespace

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string byteCount(std::size_t length) { return std::to_string(length) + " bytes"; }

char *guardedBytes(std::size_t size, char fill) {
    arena().push_back(std::make_unique<Guarded>(size));
    char *data = arena().back()->data();
    if (data && size) std::memset(data, fill, size);
    return data;
}

const char *guardedText(const std::string &text) {
    char *data = guardedBytes(text.size() + 1);
    std::memcpy(data, text.c_str(), text.size() + 1);
    return data;
}

// Overload resolution prefers this non-template to the memcmp template when both arguments are
// LuStream.
bool sameBytes(const LuStream &a, const LuStream &b) {
    return a.kind == b.kind && a.handle == b.handle && a.size == b.size && a.position == b.position;
}

Probing::Probing() { probing = true; }
Probing::~Probing() { probing = false; }

std::string filler(std::size_t length) { return std::string(length, kFill); }

const char *longName(std::size_t length) { return guardedText(filler(length)); }

std::string workDirectory() {
    std::string directory = lu_test::scratchPath("");
    if (!directory.empty() && directory.back() == lu_test::kPathSeparator) directory.pop_back();
    return directory;
}

std::string longPathText(std::size_t length) {
    std::string path = lu_test::scratchPath("");
    // A directory already as long as `length` is returned uncut, so the result can be longer than
    // asked.
    if (path.size() < length) path += filler(length - path.size());
    return path;
}

const char *longPath(std::size_t length) { return guardedText(longPathText(length)); }

const char *longDirectoryPath(std::size_t length) {
    const std::string scratch = lu_test::scratchPath("");
    const std::string name = std::string(1, scratch.back()) + "b.ini";
    // `name` takes 6 bytes: with a 30-byte scratch path and a length of 260, 224 filler bytes go
    // between. `length` must be at least the scratch path plus 6, since the subtraction is
    // unsigned.
    return guardedText(scratch + filler(length - scratch.size() - name.size()) + name);
}

std::string tag() { return lu_test::uniqueName(kStem); }

const char *freshPath(const std::string &name) {
    return guardedText(lu_test::scratchPath(std::string(kStem) + "-" + name));
}

const std::string &presentFile() {
    // The file is written on the first call. That call must come before a row's first snapshot, or
    // the row is charged with a new file.
    static const std::string path = [] {
        std::string p = lu_test::scratchPath(std::string(kStem) + "-present.txt");
        lu_test::writeFile(p, "0123456789");
        return p;
    }();
    return path;
}

const std::string &cutShortEntries() {
    static const std::string entries = "[Keep]\r\nValue=5\r\n[Keys]\r\n" + filler(100) + "=5\r\n[" +
                                       filler(100) + "]\r\nValue=5\r\n";
    return entries;
}

void makeDecoyFiles() {
    for (std::size_t length : {100u, 127u, 128u}) {
        // The long paths share this directory and filler, so when the directory is shorter than
        // `length`, this is exactly what cutting one of them to `length` bytes gives.
        const std::string path = longPathText(length);
        if (lu_test::readFile(path) != cutShortEntries()) lu_test::writeFile(path, cutShortEntries());
    }
}

bool Expected::matches(Result got) const {
    bool listed = false;
    for (Result value : values_) listed = listed || value == got;
    // With values {0} and a result of 5, `listed` is false: oneOf refuses it and noneOf accepts
    // it. An empty noneOf accepts any result, which is how anything() works.
    return listed == accepted_;
}

std::string Expected::describe() const {
    if (values_.empty()) return accepted_ ? "nothing" : "anything";
    std::string text = accepted_ ? "" : "not ";
    for (std::size_t i = 0; i < values_.size(); ++i)
        text += (i == 0 ? "" : " or ") + shown(values_[i]);
    return text;
}

void run(const std::vector<Row> &rows, Watched watched) {
    // Installed once per program. A second sigaction would save reportFault as the previous
    // handler, and a fault would then return to it endlessly.
    static const bool watching = watchFaults();
    EXPECT_TRUE(watching) << "no report of a fault";
    for (const Row &row : rows) {
        const std::string label = shortened(std::string(row.entryPoint) + ", " + row.input);
        SCOPED_TRACE(label);
        // Taken anew for each row, so what one row leaves behind is not charged to the next.
        const World before = world(watched);
        std::snprintf(currentCase, sizeof currentCase, "%s", label.c_str());
        const Result got = row.call();
        EXPECT_TRUE(row.expected.matches(got))
            << "got " << shown(got) << ", expected " << row.expected.describe();
        // Runs before the second snapshot, so whatever the check itself makes or releases counts
        // towards the row's trace.
        if (row.check) row.check();
        const std::string left = changes(before, world(watched));
        if (!left.empty()) ADD_FAILURE() << "left a trace:" << left;
        // Cleared only here, so a fault in the check or in the second snapshot still names this
        // row.
        currentCase[0] = '\0';
    }
}

} // namespace lu_test::bad_input
