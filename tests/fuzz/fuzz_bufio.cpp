// Buffered I/O over one file against a model of what the caller sees: the file's bytes
// with the window's unwritten bytes laid over them, and a position in it. Random
// reads, writes, seeks of every origin, flushes, and a destroy followed by a new
// create, in every mode class (plain, read-only, append) and with windows from none
// to a few hundred bytes. Every result, count and byte read must match the model, the
// record must keep its invariants, and after a flush, a new create and the final close
// the file on disk must hold exactly the model's bytes; the close leaves no file or
// memory block held. Some steps meet one failing file call (the test build's fault
// hooks): such a step may stop early, with status 0, a failed flush keeping its window
// dirty, but no byte the caller wrote is lost or changed and the caller keeps its place.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_support.h"

namespace {

std::string fileName;   // in the scratch directory
constexpr int64_t kLargestFile = 1 << 16;

struct Model {
    std::string bytes;   // what the file holds once the window is written back
    int64_t position = 0;
    int32_t status = 1;
    uint32_t capacity = 0;
    bool readOnly = false;
    bool append = false;
};

// FUZZ_TRACE=1 prints every step, to follow a saved input by hand.
bool tracing = false;

void trace(const char *format, ...) {
    if (!tracing) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void traceRecord(const LuIoBuffer &b, const Model &m) {
    trace("    record: offset %d valid %d position %d dirty %u fill %u status %d | model size %zu at %lld\n",
          b.fileOffset, b.validLength, b.position, b.dirty, b.needsFill, b.status, m.bytes.size(),
          static_cast<long long>(m.position));
}

struct Calls {
    bool io;   // the io names for create, open, flush, destroy and close
};

std::string fileOnDisk() {
    std::string contents;
    FILE *f = std::fopen(fileName.c_str(), "rb");
    FUZZ_CHECK(f != nullptr, "the file cannot be read back");
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) contents.append(chunk, n);
    std::fclose(f);
    return contents;
}

void expectDisk(const Model &m, const char *when) {
    const std::string disk = fileOnDisk();
    if (disk == m.bytes) return;
    size_t at = 0;
    while (at < disk.size() && at < m.bytes.size() && disk[at] == m.bytes[at]) ++at;
    fuzz::fail("%s: the file holds %zu bytes, the model %zu; they differ from byte %zu", when,
               disk.size(), m.bytes.size(), at);
}

void expectRecord(const LuIoBuffer &b, const Model &m, int32_t result, const char *what) {
    FUZZ_CHECK(b.data != nullptr, "%s: the record lost its block", what);
    FUZZ_CHECK(b.status == result, "%s: status %d but result %d", what, b.status, result);
    FUZZ_CHECK(b.position >= 0 && b.position <= b.validLength && b.validLength >= 0 &&
                   b.validLength <= b.capacity,
               "%s: position %d, valid length %d, capacity %d", what, b.position, b.validLength,
               b.capacity);
    FUZZ_CHECK(!(b.dirty && b.needsFill), "%s: dirty and waiting for a fill at once", what);
    FUZZ_CHECK(b.capacity == static_cast<int32_t>(m.capacity), "%s: capacity changed", what);
    FUZZ_CHECK(result == m.status, "%s: result %d, the model expects %d", what, result, m.status);
}

// Bytes laid into the model at its position, the gap before them read as zeros.
void modelWrite(Model &m, const std::string &data) {
    if (data.empty()) return;   // no byte, no gap: the file keeps its length
    const size_t at = static_cast<size_t>(m.position);
    if (m.bytes.size() < at) m.bytes.resize(at, '\0');
    if (m.bytes.size() < at + data.size()) m.bytes.resize(at + data.size(), '\0');
    m.bytes.replace(at, data.size(), data);
    m.position += static_cast<int64_t>(data.size());
}

// One failing platform call armed around a step (none without calls).
lu_test::FailingCall pendingFault;
bool faultInjected = false;

template <typename Call>
int32_t underFault(Call call) {
    int32_t result = 0;
    faultInjected = pendingFault.run([&] { result = call(); });
    if (pendingFault.armed())
        trace("    (call %u of %s failing: %s)\n", pendingFault.nth, pendingFault.calls,
              faultInjected ? "failed one" : "none failed");
    return result;
}

// The step failed because of the armed fault: it may have moved fewer bytes than asked,
// but never lost or changed one.
bool failedByFault(int32_t result) { return faultInjected && result == 0; }

// Where the caller stands, from the record: in the window, or where the next load goes.
int64_t recordPosition(const LuIoBuffer &b) {
    return static_cast<int64_t>(b.fileOffset) + (b.needsFill ? b.validLength : b.position);
}

void readStep(fuzz::Input &in, LuIoBuffer &b, Model &m) {
    const int32_t wanted = static_cast<int32_t>(in.below(3 * m.capacity + 24));
    std::string out(static_cast<size_t>(wanted) + 1, '\xEE');
    int32_t count = wanted;
    const bool luName = in.flag();
    const int32_t result = underFault([&] {
        return luName ? LuBufferRead(&b, &out[0], &count) : ioBufferRead(&b, &out[0], &count);
    });
    trace("read %d: result %d count %d\n", wanted, result, count);
    traceRecord(b, m);
    int32_t expectedCount = 0;
    if (failedByFault(result)) {
        // Some of the bytes, those the window held before the failing load.
        const int64_t there = std::max<int64_t>(0, static_cast<int64_t>(m.bytes.size()) - m.position);
        expectedCount = count >= 0 && count <= there && count <= wanted ? count : -1;
        m.status = 0;
    } else if (m.status != 1) {
        m.status = 1;
    } else if (m.capacity == 0) {
        m.status = wanted == 0 ? 1 : 0;
    } else {
        const int64_t there = static_cast<int64_t>(m.bytes.size()) - m.position;
        expectedCount = static_cast<int32_t>(there < 0 ? 0 : there < wanted ? there : wanted);
    }
    expectRecord(b, m, result, "read");
    FUZZ_CHECK(count == expectedCount, "read of %d at %lld gave %d bytes, the model %d", wanted,
               static_cast<long long>(m.position), count, expectedCount);
    if (expectedCount > 0)
        FUZZ_CHECK(std::memcmp(out.data(), m.bytes.data() + m.position, static_cast<size_t>(count)) == 0,
                   "read of %d at %lld delivered other bytes than the file holds", count,
                   static_cast<long long>(m.position));
    FUZZ_CHECK(out[static_cast<size_t>(count)] == '\xEE', "read wrote past its count");
    m.position += count;
}

// Expected outcome of a seek, applied to the model; false when it fails.
bool modelSeek(Model &m, int32_t origin, int32_t offset) {
    int64_t target;
    if (origin == LU_ORIGIN_START) target = offset;
    else if (origin == LU_ORIGIN_END) target = static_cast<int64_t>(m.bytes.size()) + offset;
    else target = m.position + offset;
    // A window of no bytes can never be loaded: every move out of it fails in place.
    if (target < 0 || target > INT32_MAX || m.capacity == 0) {
        m.status = 0;
        return false;
    }
    m.position = target;
    m.status = 1;
    return true;
}

void writeStep(fuzz::Input &in, LuIoBuffer &b, Model &m) {
    std::string data = in.bytes(3 * m.capacity + 24);
    if (m.position + static_cast<int64_t>(data.size()) > kLargestFile) data.clear();
    int32_t count = static_cast<int32_t>(data.size());
    const int32_t result = underFault([&] { return LuBufferWrite(&b, data.data(), &count); });
    trace("write %zu: result %d count %d\n", data.size(), result, count);
    traceRecord(b, m);
    int32_t expectedCount = 0;
    if (failedByFault(result)) {
        // The first bytes taken, at the end of the file in append mode (once its positioning
        // went through), else where the caller stood.
        FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) <= data.size(),
                   "a failed write of %zu took %d bytes", data.size(), count);
        const int64_t at = recordPosition(b) - count;
        FUZZ_CHECK(at == m.position || (m.append && at == static_cast<int64_t>(m.bytes.size())),
                   "a failed write of %d bytes from %lld left the caller at %lld", count,
                   static_cast<long long>(m.position), static_cast<long long>(recordPosition(b)));
        m.position = at;
        modelWrite(m, data.substr(0, static_cast<size_t>(count)));
        expectedCount = count;
        m.status = 0;
    } else if (m.readOnly) {
        m.status = 0;
    } else if (m.append && !modelSeek(m, LU_ORIGIN_END, 0)) {
        // The write stops with the failed positioning.
    } else if (!m.append && m.status != 1) {
        m.status = 1;
    } else if (m.capacity == 0) {
        m.status = data.empty() ? 1 : 0;
    } else {
        expectedCount = static_cast<int32_t>(data.size());
        modelWrite(m, data);
        m.status = 1;
    }
    expectRecord(b, m, result, m.append ? "append" : "write");
    FUZZ_CHECK(count == expectedCount, "write of %zu took %d bytes, the model %d", data.size(),
               count, expectedCount);
}

void seekStep(fuzz::Input &in, LuIoBuffer &b, Model &m) {
    const uint8_t pick = in.u8() % 3;
    const int32_t origin = pick == 0 ? LU_ORIGIN_START : pick == 1 ? LU_ORIGIN_CURRENT : LU_ORIGIN_END;
    const int32_t span = static_cast<int32_t>(m.bytes.size()) + 64;
    int32_t offset = static_cast<int32_t>(in.below(static_cast<uint32_t>(2 * span + 1))) - span;
    // Out of every range: before the start, or past the signed 32-bit offsets.
    if (in.u8() == 0xFF && origin != LU_ORIGIN_END) offset = in.flag() ? INT32_MIN : INT32_MAX;
    Model expected = m;
    modelSeek(expected, origin, offset);
    if (expected.position > kLargestFile) return;
    const bool luName = in.flag();
    const int32_t result = underFault([&] {
        return luName ? LuBufferSeek(&b, origin, offset) : ioBufferSeek(&b, origin, offset);
    });
    trace("seek %d from %d: result %d\n", offset, origin, result);
    traceRecord(b, m);
    if (failedByFault(result)) {
        // The caller keeps the place it had.
        expected = m;
        expected.status = 0;
    }
    m = expected;
    expectRecord(b, m, result, "seek");
    FUZZ_CHECK(recordPosition(b) == m.position || m.capacity == 0,
               "after a seek the record stands at %lld, the model at %lld",
               static_cast<long long>(recordPosition(b)), static_cast<long long>(m.position));
}

void flushStep(LuIoBuffer &b, Model &m, const Calls &calls) {
    const int32_t result = underFault([&] { return calls.io ? ioBufferFlush(&b) : LuBufferFlush(&b); });
    trace("flush: result %d\n", result);
    if (failedByFault(result)) {
        // The window stays dirty for the next flush to write.
        m.status = 0;
        expectRecord(b, m, result, "failed flush");
        FUZZ_CHECK(b.dirty, "a failed flush left the window clean");
        return;
    }
    m.status = 1;
    expectRecord(b, m, result, "flush");
    FUZZ_CHECK(!b.dirty, "a flush left the window dirty");
    expectDisk(m, "after a flush");
}

const char *pickMode(fuzz::Input &in) {
    static const char *const kModes[] = {"w", "w+", "W+", "R+", "e", "rw", "r", "rb", "a", "ab", "a+", "x"};
    return kModes[in.below(sizeof kModes / sizeof *kModes)];
}

uint32_t pickCapacity(fuzz::Input &in) {
    const uint8_t kind = in.u8();
    if (kind % 16 == 0) return 0;
    if (kind % 2) return 1 + in.u8() % 16;
    return 1 + in.u16() % 300;
}

void adoptMode(Model &m, const char *mode, uint32_t capacity) {
    m.readOnly = std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0;
    m.append = mode[0] == 'a';
    m.capacity = capacity;
    m.status = 1;
}

int32_t create(LuFileHandle file, const char *mode, LuIoBuffer &b, uint32_t capacity, const Calls &calls) {
    return calls.io ? ioBufferCreate(file, mode, &b, capacity) : LuBufferCreate(file, mode, &b, capacity);
}

// Destroy, then a new create over the same handle where its file pointer stands.
void recreateStep(fuzz::Input &in, LuIoBuffer &b, Model &m, const Calls &calls) {
    traceRecord(b, m);
    const int32_t destroyed = calls.io ? ioBufferDestroy(&b) : LuBufferDestroy(&b);
    trace("destroy: result %d\n", destroyed);
    FUZZ_CHECK(destroyed == 1 && b.data == nullptr, "destroy gave %d and kept its block", destroyed);
    expectDisk(m, "after a destroy");
    FUZZ_CHECK(LuBufferDestroy(&b) == 0 && LuBufferFlush(&b) == 0,
               "a record without a block was destroyed or flushed");
    uint32_t at = 0;
    FUZZ_CHECK(LuFileTell(b.fileHandle, &at) == 1, "the file pointer cannot be read");
    const char *mode = pickMode(in);
    const uint32_t capacity = pickCapacity(in);
    FUZZ_CHECK(create(b.fileHandle, mode, b, capacity, calls) == 1, "create over an open file failed");
    adoptMode(m, mode, capacity);
    m.position = at;
    trace("create \"%s\" capacity %u at %u\n", mode, capacity, at);
    expectRecord(b, m, 1, "create");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::privateSettings();
    fileName = fuzz::scratchPath("fuzz_bufio.dat");
    tracing = std::getenv("FUZZ_TRACE") != nullptr;
    // The memory family's lasting state (the heap, or the pools' table) is made before
    // any count of what a call holds.
    freeBufferPtr(allocBufferPtr(1));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Model m;
    m.bytes = in.bytes(600);
    {
        FILE *f = std::fopen(fileName.c_str(), "wb");
        FUZZ_CHECK(f != nullptr, "the file cannot be made");
        std::fwrite(m.bytes.data(), 1, m.bytes.size(), f);
        std::fclose(f);
    }
    const fuzz::Live before = fuzz::Live::now();
    const Calls calls{in.flag()};
    LuIoBuffer b;
    std::memset(&b, 0, sizeof b);
    const uint32_t capacity = pickCapacity(in);
    if (in.flag()) {
        // Opened by the buffered family itself, with a file mode that reads and writes.
        static const char *const kOpenModes[] = {"W+", "R+", "w", "e"};
        const char *mode = kOpenModes[in.u8() % 4];
        const int32_t opened = calls.io ? ioBufferOpen(fileName.c_str(), mode, nullptr, &b, capacity)
                                        : LuBufferOpen(fileName.c_str(), mode, nullptr, &b, capacity);
        FUZZ_CHECK(opened == 1, "buffered open with mode %s gave %d", mode, opened);
        adoptMode(m, mode, capacity);
    } else {
        LuFileHandle file = LU_INVALID_FILE;
        FUZZ_CHECK(LuFileOpen(fileName.c_str(), "W+", nullptr, &file) == 1, "the file cannot be opened");
        const int32_t start = static_cast<int32_t>(in.below(static_cast<uint32_t>(m.bytes.size()) + 32));
        FUZZ_CHECK(LuFilePosition(file, LU_ORIGIN_START, start) == 1, "positioning at %d failed", start);
        const char *mode = pickMode(in);
        FUZZ_CHECK(create(file, mode, b, capacity, calls) == 1, "create with mode %s failed", mode);
        adoptMode(m, mode, capacity);
        m.position = start;
    }
    trace("start: file of %zu bytes, capacity %u, mode %s%s\n", m.bytes.size(), capacity,
          m.readOnly ? "read-only" : m.append ? "append" : "plain", calls.io ? ", io names" : "");
    expectRecord(b, m, 1, "create");

    for (int step = 0; step < 200 && !in.empty(); ++step) {
        switch (in.u8() % 9) {
        case 0: case 1: readStep(in, b, m); break;
        case 2: case 3: writeStep(in, b, m); break;
        case 4: case 5: seekStep(in, b, m); break;
        case 6: flushStep(b, m, calls); break;
        case 7: recreateStep(in, b, m, calls); break;
        default: {
            // A read, write, seek or flush with one of the file calls failing.
            static const char *const kFileCalls[] = {"_lread", "_lwrite", "_llseek", "_l*"};
            pendingFault = {kFileCalls[in.u8() % 4], 1 + in.u8() % 3u};
            switch (in.u8() % 4) {
            case 0: readStep(in, b, m); break;
            case 1: writeStep(in, b, m); break;
            case 2: seekStep(in, b, m); break;
            default: flushStep(b, m, calls); break;
            }
            pendingFault = {};
            break;
        }
        }
    }

    const int32_t closed = calls.io ? ioBufferClose(&b) : LuBufferClose(&b);
    FUZZ_CHECK(closed == 1, "close gave %d", closed);
    FUZZ_CHECK(b.data == nullptr, "close kept the block");
    expectDisk(m, "after the close");
    fuzz::expectNothingHeld(before, "a buffer from open to close");
    std::remove(fileName.c_str());
    return 0;
}
