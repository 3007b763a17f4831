// Benchmarks of lusys against its peers: the platform calls, zlib and msvcrt that a
// client would use without the library. Each pair runs in the same process, the two
// sides alternating batch by batch (ours, peer, ours, peer, ...), timed with
// QueryPerformanceCounter; the table gives the median time per operation of each
// side and their ratio (ours / peer) against the goal.
//
// Run in the working directory it may fill with scratch files. Under the Win32s
// personality (lusys_bench-win31.exe) the memory family takes its pooled path, and
// the program measures that path alone.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <zlib.h>

#include "lusys.h"

namespace {

// ------------------------------------------------------------------ timing

double ticksPerNanosecond() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1e9;
}

double nowNanoseconds() {
    static const double scale = ticksPerNanosecond();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / scale;
}

// Keeps the compiler from dropping work whose result nobody reads.
template <typename T> void keep(const T &value) { asm volatile("" : : "g"(&value) : "memory"); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Medians {
    double ours, peer;   // nanoseconds per operation
};

// Runs `rounds` rounds of one batch of each side, ours first, after one untimed
// warm-up batch of each. A batch answers the number of operations it made.
template <typename Ours, typename Peer>
Medians compare(int rounds, Ours ours, Peer peer) {
    ours();
    peer();
    std::vector<double> a, b;
    for (int round = 0; round < rounds; ++round) {
        double start = nowNanoseconds();
        double operations = static_cast<double>(ours());
        a.push_back((nowNanoseconds() - start) / operations);
        start = nowNanoseconds();
        operations = static_cast<double>(peer());
        b.push_back((nowNanoseconds() - start) / operations);
    }
    return {median(a), median(b)};
}

// ------------------------------------------------------------------ the table

struct Row {
    std::string what;
    Medians medians;
    double limit;        // goal: ratio at most this; 0 for a row that only informs
    std::string goal;
};

std::vector<Row> rows;

void add(const std::string &what, Medians medians, double limit, const std::string &goal) {
    rows.push_back({what, medians, limit, goal});
    std::fprintf(stderr, "  measured: %s\n", what.c_str());
}

std::string timeText(double nanoseconds) {
    char text[32];
    if (nanoseconds < 1e3)
        std::snprintf(text, sizeof text, "%.1f ns", nanoseconds);
    else if (nanoseconds < 1e6)
        std::snprintf(text, sizeof text, "%.2f us", nanoseconds / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", nanoseconds / 1e6);
    return text;
}

void printTable(const char *title) {
    std::printf("\n%s\n\n", title);
    std::printf("| %-66s | %10s | %10s | %6s | %-19s | %-4s |\n", "What (ours vs peer)", "ours",
                "peer", "ratio", "goal", "met");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(68, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str(), std::string(8, '-').c_str(),
                std::string(21, '-').c_str(), std::string(6, '-').c_str());
    for (const Row &row : rows) {
        const double ratio = row.medians.ours / row.medians.peer;
        const char *met = row.limit <= 0 ? "-" : (ratio <= row.limit ? "yes" : "NO");
        std::printf("| %-66s | %10s | %10s | %6.2f | %-19s | %-4s |\n", row.what.c_str(),
                    timeText(row.medians.ours).c_str(), timeText(row.medians.peer).c_str(), ratio,
                    row.goal.c_str(), met);
    }
    std::fflush(stdout);
}

// ------------------------------------------------------------------ memory

// One step of the workload: free the block in a random slot and put a new block of
// a random size from 16 to 4096 bytes there. The slots hold up to 1000 live blocks.
struct AllocationScript {
    static constexpr size_t kSlots = 1000;
    static constexpr size_t kSteps = 20000;
    std::vector<uint32_t> sizes, slots;
    AllocationScript() {
        std::mt19937 random(1234u);
        for (size_t i = 0; i < kSteps; ++i) {
            sizes.push_back(16 + random() % (4096 - 16 + 1));
            slots.push_back(static_cast<uint32_t>(random() % kSlots));
        }
    }
};

template <typename Alloc, typename Free>
struct AllocationRunner {
    const AllocationScript &script;
    Alloc alloc;
    Free release;
    std::vector<void *> live = std::vector<void *>(AllocationScript::kSlots, nullptr);
    size_t operator()() {
        for (size_t i = 0; i < AllocationScript::kSteps; ++i) {
            void *&slot = live[script.slots[i]];
            if (slot) release(slot);
            slot = alloc(script.sizes[i]);
        }
        return AllocationScript::kSteps;
    }
    void clear() {
        for (void *&slot : live)
            if (slot) release(slot), slot = nullptr;
    }
};

template <typename Alloc, typename Free>
AllocationRunner<Alloc, Free> allocationRunner(const AllocationScript &script, Alloc a, Free f) {
    return {script, a, f};
}

void benchMemory(bool pooled) {
    AllocationScript script;
    HANDLE heap = HeapCreate(0, 0x100000, 0);
    auto ours = allocationRunner(script, [](uint32_t size) { return allocBufferPtr(size); },
                                 [](void *p) { freeBufferPtr(p); });
    auto peer = allocationRunner(script, [heap](uint32_t size) { return HeapAlloc(heap, 0, size); },
                                 [heap](void *p) { HeapFree(heap, 0, p); });
    Medians m = compare(15, std::ref(ours), std::ref(peer));
    ours.clear();
    peer.clear();
    HeapDestroy(heap);
    if (pooled)
        add("allocate + free 16..4096 B, pooled path, 1000 live", m, 2.0, "<= 2.0 HeapAlloc");
    else
        add("allocate + free 16..4096 B, heap path, 1000 live", m, 1.2, "<= 1.2 HeapAlloc");
}

// ------------------------------------------------------------------ CRC-32

void benchCrc() {
    struct Size {
        size_t bytes;
        const char *name;
        int batch;
    };
    const Size sizes[] = {{64, "64 B", 200000}, {4096, "4 KiB", 5000}, {1u << 20, "1 MiB", 20}};
    std::vector<unsigned char> data(1u << 20), copy(1u << 20);
    std::mt19937 random(99u);
    for (auto &byte : data) byte = static_cast<unsigned char>(random());

    for (const Size &size : sizes) {
        const auto n = size.bytes;
        const int batch = size.batch;
        auto ours = [&] {
            uint32_t crc = 0xFFFFFFFFu;
            for (int i = 0; i < batch; ++i) crc = Lu_Crc32(crc, static_cast<int32_t>(n), data.data());
            keep(crc);
            return batch;
        };
        auto zlib = [&] {
            uLong crc = 0;
            for (int i = 0; i < batch; ++i) crc = crc32(crc, data.data(), static_cast<uInt>(n));
            keep(crc);
            return batch;
        };
        auto memoryCopy = [&] {
            for (int i = 0; i < batch; ++i) {
                std::memcpy(copy.data(), data.data(), n);
                keep(copy[0]);
            }
            return batch;
        };
        const bool large = n == (1u << 20);
        add(std::string("CRC-32 of ") + size.name + ": Lu_Crc32 vs zlib crc32", compare(15, ours, zlib),
            large ? 0.25 : 1.0, large ? "<= 0.25 (4x faster)" : "<= 1.0");
        add(std::string("CRC-32 of ") + size.name + ": Lu_Crc32 vs memcpy (memory speed)",
            compare(15, ours, memoryCopy), 0, "(the limit)");
    }
}

// ------------------------------------------------------------------ files

bool makeFile(const char *name, size_t bytes) {
    HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<unsigned char> chunk(1u << 20);
    std::mt19937 random(5u);
    for (auto &byte : chunk) byte = static_cast<unsigned char>(random());
    bool ok = true;
    for (size_t done = 0; ok && done < bytes; done += chunk.size()) {
        DWORD wrote = 0;
        const DWORD piece = static_cast<DWORD>(std::min(chunk.size(), bytes - done));
        ok = WriteFile(file, chunk.data(), piece, &wrote, nullptr) && wrote == piece;
    }
    CloseHandle(file);
    return ok;
}

void benchFileRead() {
    const char *name = "lusys_bench_read.bin";
    const uint32_t bytes = 64u << 20;
    if (!makeFile(name, bytes)) {
        std::fprintf(stderr, "cannot make %s\n", name);
        return;
    }
    std::vector<unsigned char> destination(bytes);
    LuFileHandle ours = LU_INVALID_FILE;
    LuFileOpen(name, "r", nullptr, &ours);
    HANDLE peer = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ours == LU_INVALID_FILE || peer == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s\n", name);
        return;
    }
    const auto readOurs = [&] {
        uint32_t count = bytes;
        LuFilePosition(ours, LU_ORIGIN_START, 0);
        if (!LuFileRead(ours, destination.data(), &count) || count != bytes) std::abort();
        return 1;
    };
    Medians m = compare(
        11,
        readOurs,
        [&] {
            DWORD got = 0;
            SetFilePointer(peer, 0, nullptr, FILE_BEGIN);
            if (!ReadFile(peer, destination.data(), bytes, &got, nullptr) || got != bytes) std::abort();
            return 1;
        });
    add("read a 64 MiB file: LuFileRead vs ReadFile", m, 1.05, "<= 1.05");
    // The file family reads in chunks of 32768 bytes: the same chunks straight from
    // the platform show what the chunking itself costs.
    m = compare(
        11,
        readOurs,
        [&] {
            SetFilePointer(peer, 0, nullptr, FILE_BEGIN);
            for (uint32_t done = 0; done < bytes; done += 32768) {
                DWORD got = 0;
                if (!ReadFile(peer, destination.data() + done, 32768, &got, nullptr) || got != 32768)
                    std::abort();
            }
            return 1;
        });
    add("read a 64 MiB file: LuFileRead vs ReadFile, 32 KiB chunks", m, 0, "(same chunks)");
    LuFileClose(ours);
    CloseHandle(peer);
    DeleteFileA(name);
}

// Both sides keep a window of the same size: msvcrt's own default of 4096 bytes, and
// a larger one over which the platform calls of each window weigh less.
void benchBufferedIo(uint32_t window) {
    const uint32_t fileBytes = 1u << 20;
    const char *oursName = "lusys_bench_bufio_ours.bin";
    const char *peerName = "lusys_bench_bufio_peer.bin";
    if (!makeFile(oursName, fileBytes) || !makeFile(peerName, fileBytes)) {
        std::fprintf(stderr, "cannot make the buffered I/O files\n");
        return;
    }
    LuIoBuffer buffer{};
    if (LuBufferOpen(oursName, "w", nullptr, &buffer, window) != 1) {
        std::fprintf(stderr, "cannot open %s\n", oursName);
        return;
    }
    FILE *stream = std::fopen(peerName, "r+b");
    if (!stream || std::setvbuf(stream, nullptr, _IOFBF, window) != 0) {
        std::fprintf(stderr, "cannot open %s\n", peerName);
        return;
    }
    std::vector<unsigned char> bytes(fileBytes);

    for (int32_t request : {1, 16, 256}) {
        // Every batch moves the same number of bytes from the start of the file.
        const uint32_t moved = request == 1 ? fileBytes / 4 : fileBytes;
        const size_t calls = moved / static_cast<uint32_t>(request);
        auto oursRead = [&] {
            LuBufferSeek(&buffer, LU_ORIGIN_START, 0);
            unsigned char *out = bytes.data();
            for (size_t i = 0; i < calls; ++i, out += request) {
                int32_t count = request;
                LuBufferRead(&buffer, out, &count);
            }
            keep(bytes[0]);
            return calls;
        };
        auto peerRead = [&] {
            std::fseek(stream, 0, SEEK_SET);
            unsigned char *out = bytes.data();
            for (size_t i = 0; i < calls; ++i, out += request)
                std::fread(out, 1, static_cast<size_t>(request), stream);
            keep(bytes[0]);
            return calls;
        };
        const std::string where = std::to_string(window / 1024) + " KiB window, " + std::to_string(request) + " B";
        add("buffered read, " + where + ": LuBufferRead vs fread",
            compare(11, oursRead, peerRead), 1.0, "<= 1.0");

        auto oursWrite = [&] {
            LuBufferSeek(&buffer, LU_ORIGIN_START, 0);
            const unsigned char *in = bytes.data();
            for (size_t i = 0; i < calls; ++i, in += request) {
                int32_t count = request;
                LuBufferWrite(&buffer, in, &count);
            }
            LuBufferFlush(&buffer);
            return calls;
        };
        auto peerWrite = [&] {
            std::fseek(stream, 0, SEEK_SET);
            const unsigned char *in = bytes.data();
            for (size_t i = 0; i < calls; ++i, in += request)
                std::fwrite(in, 1, static_cast<size_t>(request), stream);
            std::fflush(stream);
            return calls;
        };
        add("buffered write, " + where + ": LuBufferWrite vs fwrite",
            compare(11, oursWrite, peerWrite), 1.0, "<= 1.0");
    }
    LuBufferClose(&buffer);
    std::fclose(stream);
    DeleteFileA(oursName);
    DeleteFileA(peerName);
}

// ------------------------------------------------------------------ preferences

// Absolute path of a file in the working directory.
std::string here(const char *name) {
    char directory[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    std::string path(directory, length);
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + name;
}

void benchInt32Preference() {
    const std::string ini = here("lusys_bench.ini");
    const char *section = "Bench Section";
    const char *key = "Answer";
    WritePrivateProfileStringA(section, key, "42", ini.c_str());
    LuDeletePreferences(ini.c_str(), 0);
    // The first read migrates the value from the INI file into the registry.
    int32_t value = 0;
    if (LuReadInt32Preference(ini.c_str(), 0, 0, 0, section, key, -1, &value) != LU_OK || value != 42) {
        std::fprintf(stderr, "the preference did not migrate\n");
        return;
    }
    const std::string keyPath = "Software\\Morva\\IniFileMapping\\lusys_bench.ini\\" + std::string(section);
    constexpr int kBatch = 2000;
    Medians m = compare(
        11,
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                int32_t read = 0;
                LuReadInt32Preference(ini.c_str(), 0, 0, 0, section, key, -1, &read);
                keep(read);
            }
            return kBatch;
        },
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                HKEY opened = nullptr;
                int32_t read = 0;
                DWORD size = sizeof read, type = 0;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &opened) ==
                    ERROR_SUCCESS) {
                    RegQueryValueExA(opened, key, nullptr, &type, reinterpret_cast<BYTE *>(&read), &size);
                    RegCloseKey(opened);
                }
                keep(read);
            }
            return kBatch;
        });
    add("read a migrated Int32 preference vs RegOpenKeyExA+Query+Close", m, 1.2, "<= 1.2");
    LuDeletePreferences(ini.c_str(), 0);
    DeleteFileA(ini.c_str());
}

// How a rewrite of one block grows with the blocks of its section: every other
// block is copied into a fresh side file first.
void benchBlockRewrite() {
    const std::string ini = here("lusys_bench_blocks.ini");
    std::vector<unsigned char> block(256);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i);
    std::printf("\nBlock preference rewrite (256-byte blocks): cost by blocks in the section\n\n");
    std::printf("| %-8s | %12s | %14s |\n", "blocks", "rewrite", "per block");
    std::printf("|----------|--------------|----------------|\n");
    for (int blocks : {1, 10, 100}) {
        const std::string section = "Blocks" + std::to_string(blocks);
        LuDeleteSectionPreference(ini.c_str(), 0, section.c_str());
        bool ok = true;
        for (int k = 0; k < blocks && ok; ++k)
            ok = LuWriteBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(), ("Key" + std::to_string(k)).c_str(),
                                        block.data(), static_cast<uint32_t>(block.size())) == LU_OK;
        if (!ok) {
            std::printf("| %-8d | %12s | %14s |\n", blocks, "failed", "-");
            continue;
        }
        std::vector<double> times;
        for (int round = 0; round < 9; ++round) {
            const double start = nowNanoseconds();
            if (LuWriteBlockPreference(ini.c_str(), 0, 0, 0, section.c_str(), "Key0", block.data(),
                                       static_cast<uint32_t>(block.size())) != LU_OK)
                std::abort();
            times.push_back(nowNanoseconds() - start);
        }
        const double t = median(times);
        std::printf("| %-8d | %12s | %14s |\n", blocks, timeText(t).c_str(), timeText(t / blocks).c_str());
        LuDeleteSectionPreference(ini.c_str(), 0, section.c_str());
    }
    std::fflush(stdout);
}

// ------------------------------------------------------------------ synchronisation

void benchSemaphore() {
    const std::string base = "lusys_bench_sem_" + std::to_string(GetCurrentProcessId()) + "_";
    LuHandle set = LuSemSetInit(base.c_str(), 1, nullptr);
    const std::string peerName = "lusys_bench_peer_" + std::to_string(GetCurrentProcessId());
    HANDLE peer = CreateSemaphoreA(nullptr, 1, 0x7fffffff, peerName.c_str());
    if (set == 0 || !peer) {
        std::fprintf(stderr, "cannot make the semaphores\n");
        return;
    }
    const uint32_t member[] = {1};
    constexpr int kBatch = 2000;
    Medians m = compare(
        11,
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                LuSemaphoreGet(set, 1, member, LU_SEM_WAIT_FOREVER);
                LuSemaphoreRelease(set, 1, member, 1);
            }
            return kBatch;
        },
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                WaitForMultipleObjects(1, &peer, TRUE, INFINITE);
                ReleaseSemaphore(peer, 1, nullptr);
            }
            return kBatch;
        });
    add("get + release one member vs WaitForMultipleObjects+ReleaseSemaphore", m, 1.3, "<= 1.3");
    LuSemSetFree(&set);
    CloseHandle(peer);
}

// A table of 64 per-process slots, found by key in a shuffled order.
void benchThreadMemory() {
    constexpr uint32_t kSlots = 64;
    constexpr uint32_t kBaseKey = 0x5107000;
    for (uint32_t k = 0; k < kSlots; ++k)
        if (!LuThreadMemCreate(kBaseKey + k, LU_THREADMEM_PER_PROCESS, 16)) {
            std::fprintf(stderr, "cannot make the thread memory\n");
            return;
        }

    struct Slot {
        DWORD process, thread, key;
        void *block;
    };
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    std::vector<Slot> slots;
    static unsigned char blocks[kSlots][16];
    for (uint32_t k = 0; k < kSlots; ++k) slots.push_back({GetCurrentProcessId(), 0, kBaseKey + k, blocks[k]});
    auto peerFind = [&](uint32_t key) -> void * {
        const DWORD process = GetCurrentProcessId();
        EnterCriticalSection(&lock);
        void *found = nullptr;
        for (const Slot &slot : slots)
            if (slot.key == key && slot.process == process && slot.thread == 0) {
                found = slot.block;
                break;
            }
        LeaveCriticalSection(&lock);
        return found;
    };

    std::vector<uint32_t> order;
    std::mt19937 random(64u);
    for (int i = 0; i < 4096; ++i) order.push_back(kBaseKey + random() % kSlots);
    Medians m = compare(
        11,
        [&] {
            for (uint32_t key : order) {
                void *found = LuThreadMemFind(key, LU_THREADMEM_PER_PROCESS);
                LuThreadMemUnlock(key, LU_THREADMEM_PER_PROCESS);
                keep(found);
            }
            return order.size();
        },
        [&] {
            for (uint32_t key : order) keep(peerFind(key));
            return order.size();
        });
    add("find a slot among 64 (find + unlock) vs scan under a lock", m, 1.2, "<= 1.2");
    // Find and unlock each hold the thread-memory lock: what one hold costs.
    LuCriticalSection record{};
    LuInitializeCriticalSection(&record);
    m = compare(
        11,
        [&] {
            for (int i = 0; i < 4096; ++i) {
                LuEnterCriticalSection(&record);
                LuLeaveCriticalSection(&record);
            }
            return 4096;
        },
        [&] {
            for (int i = 0; i < 4096; ++i) {
                EnterCriticalSection(&lock);
                LeaveCriticalSection(&lock);
            }
            return 4096;
        });
    add("one lock hold: LuEnter/LeaveCriticalSection vs Enter/Leave", m, 0, "(one of two holds)");
    LuDeleteCriticalSection(&record);
    for (uint32_t k = 0; k < kSlots; ++k) LuThreadMemDestroy(kBaseKey + k, LU_THREADMEM_PER_PROCESS);
    DeleteCriticalSection(&lock);
}

} // namespace

// With arguments, only the sections named run: memory crc file bufio pref sem threadmem
// blocks.
int main(int argc, char **argv) {
    auto wanted = [&](const char *section) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], section) == 0) return true;
        return false;
    };
    const DWORD version = GetVersion();
    const bool win32s = (version & 0x80000000u) && (version & 0xFF) != 4;
    std::printf("lusys benchmarks: Windows version word 0x%08lX (%s)\n", static_cast<unsigned long>(version),
                win32s ? "Win32s: pooled memory path" : "heap memory path");
    std::fflush(stdout);

    if (win32s) {
        if (wanted("memory")) benchMemory(true);
        printTable("Pooled path (Win32s personality)");
        return 0;
    }
    if (wanted("memory")) benchMemory(false);
    if (wanted("crc")) benchCrc();
    if (wanted("file")) benchFileRead();
    if (wanted("bufio")) {
        benchBufferedIo(4096);
        benchBufferedIo(65536);
    }
    if (wanted("pref")) benchInt32Preference();
    if (wanted("sem")) benchSemaphore();
    if (wanted("threadmem")) benchThreadMemory();
    printTable("Ours / peer, medians per operation");
    if (wanted("blocks")) benchBlockRewrite();
    return 0;
}
