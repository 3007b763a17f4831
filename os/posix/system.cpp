// The presented platform, last-error codes, time, processor features and pointer checks.
#include "system.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace os::posix {
namespace {

// ---- the presented platform ----------------------------------------------------------

struct Presentation {
    DWORD version;       // as GetVersion answers it
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD platformId;
};

constexpr Presentation kNative{0x00000106u, 6, 1, 0, kNativePlatformId};
constexpr Presentation kWindows95{0xC0000004u, 4, 0, 0x040003B6u, VER_PLATFORM_WIN32_WINDOWS};
constexpr Presentation kWin32s{0x80000A03u, 3, 10, 0, VER_PLATFORM_WIN32s};

// 0 until the setting is read; then 1 + the index into kPresentations. A race on
// first use only stores the same answer twice.
constexpr const Presentation *kPresentations[] = {&kNative, &kWindows95, &kWin32s};
std::atomic<int> presentationAsked{0};

const Presentation &presentation() {
    int asked = presentationAsked.load(std::memory_order_relaxed);
    if (!asked) {
        const char *setting = std::getenv("LUSYS_PERSONALITY");
        asked = 1;
        if (setting && std::strcmp(setting, "win95") == 0) asked = 2;
        if (setting && std::strcmp(setting, "win31") == 0) asked = 3;
        presentationAsked.store(asked, std::memory_order_relaxed);
    }
    return *kPresentations[asked - 1];
}

thread_local DWORD lastError = ERROR_SUCCESS;
thread_local struct tm localRecord;

// ---- pointer checks ------------------------------------------------------------------

enum class Answer { Yes, No, Unknown };

std::uintptr_t pageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// madvise's MADV_POPULATE_WRITE, which older C headers do not name.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// Set once process_vm_readv turns out to be refused here (a filter of system calls):
// the checks then go by the maps alone.
std::atomic<bool> probeRefused{false};

// Copies bytes from this process's memory through the kernel, which reports an
// address it cannot read instead of faulting. Unknown when the call is refused.
Answer copyThroughKernel(void *to, std::uintptr_t from, std::size_t bytes) {
    if (probeRefused.load(std::memory_order_relaxed)) return Answer::Unknown;
    iovec local{to, bytes};
    iovec remote{reinterpret_cast<void *>(from), bytes};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(bytes)) return Answer::Yes;
    if (copied < 0 && (errno == ENOSYS || errno == EPERM || errno == EACCES)) {
        probeRefused.store(true, std::memory_order_relaxed);
        return Answer::Unknown;
    }
    return Answer::No;
}

// Whether one byte of every page of [first, last] can be read: one request covers up
// to kBatch pages, and the kernel stops at the first page it cannot read.
Answer pagesReadable(std::uintptr_t first, std::uintptr_t last) {
    if (probeRefused.load(std::memory_order_relaxed)) return Answer::Unknown;
    constexpr std::size_t kBatch = 256;
    const std::uintptr_t page = pageSize();
    char sink[kBatch];
    iovec remote[kBatch];
    std::uintptr_t at = first;
    const std::uintptr_t lastPage = last & ~(page - 1);
    for (;;) {
        std::size_t count = 0;
        bool done = false;
        while (count < kBatch && !done) {
            remote[count++] = iovec{reinterpret_cast<void *>(at), 1};
            const std::uintptr_t thisPage = at & ~(page - 1);
            if (thisPage == lastPage) done = true;
            else at = thisPage + page;
        }
        iovec local{sink, count};
        const ssize_t copied = process_vm_readv(getpid(), &local, 1, remote, count, 0);
        if (copied < 0 && (errno == ENOSYS || errno == EPERM || errno == EACCES)) {
            probeRefused.store(true, std::memory_order_relaxed);
            return Answer::Unknown;
        }
        if (copied != static_cast<ssize_t>(count)) return Answer::No;
        if (done) return Answer::Yes;
    }
}

std::uintptr_t parseHex(const char *&text, const char *end) {
    std::uintptr_t value = 0;
    for (; text < end; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<std::uintptr_t>(digit);
    }
    return value;
}

// One line of /proc/self/maps: "low-high rwxp ...", addresses in lower-case hex.
struct Mapping {
    std::uintptr_t low;
    std::uintptr_t high;   // one past the last byte
    const char *permissions;
};

bool parseMapping(const char *text, std::size_t length, Mapping &mapping) {
    const char *end = text + length;
    mapping.low = parseHex(text, end);
    if (text >= end || *text++ != '-') return false;
    mapping.high = parseHex(text, end);
    if (end - text < 5 || *text != ' ') return false;
    mapping.permissions = text + 1;
    return mapping.high > mapping.low;
}

// Closes a descriptor on every path out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Whether /proc/self/maps shows [first, last] mapped without a gap and with the
// permission at `column` of the "rwxp" field. The maps are in address order, so the
// reading stops as soon as the range is decided; of each line only its start counts.
Answer mapsAllow(std::uintptr_t first, std::uintptr_t last, int column) {
    const char permission = "rwx"[column];
    Descriptor maps{open("/proc/self/maps", O_RDONLY | O_CLOEXEC)};
    if (maps.fd < 0) return Answer::Unknown;
    char buffer[4096];
    char line[64];
    std::size_t length = 0;
    std::uintptr_t needed = first;  // lowest address not yet shown allowed
    for (;;) {
        const ssize_t got = read(maps.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Answer::Unknown;
        if (got == 0) return Answer::No;  // the maps end before the range does
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                if (length < sizeof line) line[length++] = buffer[i];
                continue;
            }
            Mapping mapping{};
            if (!parseMapping(line, length, mapping)) return Answer::Unknown;
            length = 0;
            if (mapping.high <= needed) continue;
            if (mapping.low > needed || mapping.permissions[column] != permission) return Answer::No;
            if (mapping.high - 1 >= last) return Answer::Yes;
            needed = mapping.high;
        }
    }
}

// The last byte of a non-empty range; false when the range wraps around.
bool lastByte(const void *address, UINT_PTR bytes, std::uintptr_t &last) {
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    last = first + (bytes - 1);
    return last >= first;
}

// When neither the kernel copy nor the maps can be had, nothing is known: the range
// is taken as good, since answering bad would refuse every use of the memory.
bool readable(const void *address, UINT_PTR bytes) {
    if (!bytes) return true;
    std::uintptr_t last = 0;
    if (!address || !lastByte(address, bytes, last)) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    Answer answer = pagesReadable(first, last);
    if (answer == Answer::Unknown) answer = mapsAllow(first, last, 0);
    return answer != Answer::No;
}

// Whether the kernel can fault every page of [first, last] in for writing, without
// writing to it. Unknown where the kernel has no such advice (before Linux 5.14) or
// refuses it; the answer of support is kept once known.
std::atomic<int> populateSupport{0};   // 0 not asked, 1 supported, 2 not

Answer pagesWritable(std::uintptr_t first, std::uintptr_t last) {
    const std::uintptr_t page = pageSize();
    int support = populateSupport.load(std::memory_order_relaxed);
    if (!support) {
        char here = 0;   // the page of the stack now in use is surely writable
        const auto own = reinterpret_cast<std::uintptr_t>(&here) & ~(page - 1);
        support = madvise(reinterpret_cast<void *>(own), page, kPopulateWrite) == 0 ? 1 : 2;
        populateSupport.store(support, std::memory_order_relaxed);
    }
    if (support != 1) return Answer::Unknown;
    const std::uintptr_t start = first & ~(page - 1);
    const std::uintptr_t end = (last & ~(page - 1)) + page;
    if (end == 0) return Answer::No;   // the last page of the address space is never ours
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (madvise(reinterpret_cast<void *>(start), end - start, kPopulateWrite) == 0)
            return Answer::Yes;
        if (errno == EPERM || errno == ENOSYS) {
            populateSupport.store(2, std::memory_order_relaxed);
            return Answer::Unknown;
        }
        // EINVAL: no write permission (or memory that cannot be faulted in); ENOMEM:
        // not mapped; EFAULT: nothing behind the page.
        if (errno != EINTR && errno != EAGAIN) return Answer::No;
    }
    return Answer::Unknown;
}

bool writable(void *address, UINT_PTR bytes) {
    if (!bytes) return true;
    std::uintptr_t last = 0;
    if (!address || !lastByte(address, bytes, last)) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    const Answer answer = pagesWritable(first, last);
    if (answer != Answer::Unknown) return answer == Answer::Yes;
    if (mapsAllow(first, last, 1) == Answer::No) return false;
    // Mapped writable is not enough: the pages must have something behind them.
    return pagesReadable(first, last) != Answer::No;
}

bool executable(const void *address) {
    if (!address) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    const Answer answer = mapsAllow(first, first, 2);
    if (answer == Answer::Unknown) return readable(address, 1);
    return answer == Answer::Yes && pagesReadable(first, first) != Answer::No;
}

bool readableString(const char *text, UINT_PTR bytes) {
    if (!bytes) return true;
    if (!text) return false;
    const std::uintptr_t page = pageSize();
    char chunk[4096];
    auto at = reinterpret_cast<std::uintptr_t>(text);
    UINT_PTR left = bytes;
    while (left) {
        std::uintptr_t size = page - (at & (page - 1));
        if (size > sizeof chunk) size = sizeof chunk;
        if (size > left) size = left;
        Answer answer = copyThroughKernel(chunk, at, size);
        if (answer == Answer::Unknown) {
            answer = mapsAllow(at, at + size - 1, 0);
            if (answer != Answer::No) std::memcpy(chunk, reinterpret_cast<const void *>(at), size);
        }
        if (answer == Answer::No) return false;
        if (std::memchr(chunk, 0, size)) return true;
        left -= size;
        at += size;
        if (left && at == 0) return false;  // ran off the end of the address space
    }
    return true;
}

} // namespace

// ---- last error ----------------------------------------------------------------------

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// ---- version -------------------------------------------------------------------------

DWORD GetVersion() { return presentation().version; }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const Presentation &shown = presentation();
    info->dwMajorVersion = shown.major;
    info->dwMinorVersion = shown.minor;
    info->dwBuildNumber = shown.build;
    info->dwPlatformId = shown.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

// ---- time ----------------------------------------------------------------------------

void GetLocalTime(LPSYSTEMTIME time) {
    if (!time) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local{};
    if (!localtime_r(&now.tv_sec, &local)) gmtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

time_t time(time_t *now) { return ::time(now); }

struct tm *localtime(const time_t *when) {
    if (!when) return nullptr;
    return localtime_r(when, &localRecord);
}

// ---- processor features --------------------------------------------------------------

BOOL IsProcessorFeaturePresent(DWORD feature) {
#if defined(__x86_64__) || defined(__i386__)
    constexpr unsigned kTimeStampCounter = 1u << 4;  // leaf 1, EDX
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
#if defined(__x86_64__)
    if (feature == PF_XMMI64_INSTRUCTIONS_AVAILABLE) return TRUE;
#endif
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return FALSE;
    switch (feature) {
    case PF_COMPARE_EXCHANGE_DOUBLE: return (edx & bit_CMPXCHG8B) != 0;
    case PF_MMX_INSTRUCTIONS_AVAILABLE: return (edx & bit_MMX) != 0;
    case PF_XMMI_INSTRUCTIONS_AVAILABLE: return (edx & bit_SSE) != 0;
    case PF_RDTSC_INSTRUCTION_AVAILABLE: return (edx & kTimeStampCounter) != 0;
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return (edx & bit_SSE2) != 0;
    case PF_SSE3_INSTRUCTIONS_AVAILABLE: return (ecx & bit_SSE3) != 0;
    case PF_COMPARE_EXCHANGE128: return (ecx & bit_CMPXCHG16B) != 0;
    default: return FALSE;
    }
#else
    (void)feature;
    return FALSE;
#endif
}

// ---- pointer checks ------------------------------------------------------------------

BOOL IsBadReadPtr(const void *address, UINT_PTR bytes) { return !readable(address, bytes); }
BOOL IsBadWritePtr(void *address, UINT_PTR bytes) { return !writable(address, bytes); }
BOOL IsBadHugeReadPtr(const void *address, UINT_PTR bytes) { return !readable(address, bytes); }
BOOL IsBadHugeWritePtr(void *address, UINT_PTR bytes) { return !writable(address, bytes); }
BOOL IsBadCodePtr(FARPROC address) {
    return !executable(reinterpret_cast<const void *>(address));
}
BOOL IsBadStringPtrA(LPCSTR address, UINT_PTR bytes) { return !readableString(address, bytes); }

} // namespace os::posix
