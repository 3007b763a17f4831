// Shared pieces of the libFuzzer targets: reading typed values from the fuzzer's bytes,
// failing loudly (libFuzzer keeps the input that aborts), and a private set of the
// platform layer's settings so that a run never touches the user's own registry, files
// or semaphores. A platform call failing now and then is armed through the tests' own
// harness (lu_test::FailingCall, support/fault_rows.h).
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "lusys.h"
#include "../support/fault_rows.h"
#include "../support/test_hooks.h"

namespace fuzz {

// Reports a broken property and aborts, so that libFuzzer saves the input.
[[noreturn]] inline void fail(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("\n*** property broken: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
    va_end(args);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond, ...)                                                              \
    do {                                                                                   \
        if (!(cond)) ::fuzz::fail(__VA_ARGS__);                                            \
    } while (0)

// Consumes the fuzzer's bytes from the front; once they run out every value is 0.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return at_ < size_ ? size_ - at_ : 0; }

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    bool flag() { return (u8() & 1) != 0; }
    // A value in [0, bound), bound at least 1.
    uint32_t below(uint32_t bound) { return bound <= 256 ? u8() % bound : (u32() % bound); }

    // Up to `most` raw bytes (count from the input).
    std::string bytes(size_t most) {
        size_t n = below(static_cast<uint32_t>(most + 1));
        if (n > left()) n = left();
        std::string s(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return s;
    }

    // Up to `most` characters drawn from an alphabet (never a terminator).
    std::string text(size_t most, const char *alphabet) {
        const size_t letters = std::strlen(alphabet);
        size_t n = below(static_cast<uint32_t>(most + 1));
        std::string s;
        for (size_t i = 0; i < n && !empty(); ++i) s += alphabet[u8() % letters];
        return s;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Where a target keeps its own files: the working directory that tools/fuzz.sh gives
// each run, or the temporary directory of a run by hand.
inline std::string &scratchDirectory() {
    static std::string directory;
    return directory;
}

inline std::string scratchPath(const char *name) { return scratchDirectory() + "/" + name; }

// Points every setting of the platform layer that is still unset into a fresh
// temporary directory, so that a target run by hand is as private as one started by
// tools/fuzz.sh. The working directory stays (libFuzzer reads its corpus paths later).
inline void privateSettings() {
    if (std::getenv("LUSYS_USER_REGISTRY") && std::getenv("LUSYS_MACHINE_REGISTRY") &&
        std::getenv("LUSYS_WINDOWS_DIR") && std::getenv("LUSYS_SEMAPHORES")) {
        char here[4096];
        if (!getcwd(here, sizeof here)) fail("no working directory");
        scratchDirectory() = here;
        return;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lusys-fuzz-XXXXXX";
    char *dir = mkdtemp(&templ[0]);
    if (!dir) fail("no temporary directory for the platform settings");
    const std::string base = dir;
    setenv("LUSYS_USER_REGISTRY", (base + "/registry/user.db").c_str(), 0);
    setenv("LUSYS_MACHINE_REGISTRY", (base + "/registry/machine.db").c_str(), 0);
    setenv("LUSYS_WINDOWS_DIR", (base + "/windows").c_str(), 0);
    setenv("LUSYS_SEMAPHORES", ("/lusys-fuzz-" + std::to_string(getpid())).c_str(), 0);
    scratchDirectory() = base;
    std::fprintf(stderr, "fuzz: platform settings and scratch files in %s\n", dir);
}

// What the library holds of every resource kind the test build counts: equal snapshots
// before and after a call mean the call left nothing behind.
struct Live {
    static constexpr const char *kKinds[] = {"heap", "global", "key", "file", "find", "mapping", "view"};
    long count[sizeof kKinds / sizeof *kKinds];

    static Live now() {
        Live l{};
        for (size_t i = 0; i < sizeof kKinds / sizeof *kKinds; ++i) l.count[i] = LuFault_Live(kKinds[i]);
        return l;
    }
    // The first kind that differs, or null.
    const char *differsFrom(const Live &other) const {
        for (size_t i = 0; i < sizeof kKinds / sizeof *kKinds; ++i)
            if (count[i] != other.count[i]) return kKinds[i];
        return nullptr;
    }
};

inline void expectNothingHeld(const Live &before, const char *what) {
    const Live after = Live::now();
    if (const char *kind = after.differsFrom(before)) {
        size_t i = 0;
        while (std::strcmp(Live::kKinds[i], kind) != 0) ++i;
        fail("%s left %ld %s resources held (%ld before, %ld after)", what,
             after.count[i] - before.count[i], kind, before.count[i], after.count[i]);
    }
}

// The leading number of an INI value as the integer profile read takes it: a sign, then
// decimal digits, or hexadecimal ones after "0x"; modulo 2^32.
inline uint32_t leadingNumber(const std::string &value) {
    size_t at = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) ++at;
    uint32_t number = 0;
    if (value.compare(at, 2, "0x") == 0 || value.compare(at, 2, "0X") == 0) {
        for (at += 2; at < value.size() && std::isxdigit(static_cast<unsigned char>(value[at])); ++at) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[at])));
            number = number * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
    } else {
        for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at)
            number = number * 10 + static_cast<uint32_t>(value[at] - '0');
    }
    return negative ? 0u - number : number;
}

// The registry mode this process runs in: true for text-only mode (Win32s).
inline bool textOnlyRegistry() {
    uint32_t platform = LU_PLATFORM_NT, version = 0;
    LuGetSystemInfo(&platform, &version);
    return platform == LU_PLATFORM_WIN32S;
}

} // namespace fuzz
