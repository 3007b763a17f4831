// Windows' peers: the Win32 calls (a private heap, ReadFile, the registry, semaphores,
// critical sections). Under Wine these run as the Windows NT personality.
#include "peers.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <zlib.h>

namespace bench::peers {

// Builds the sides that time plain Win32 calls against the library, and supplies the same file
// calls for the block store over Windows handles. Handles and locks are made once, before the
// timing, and shared by the batch lambdas that use them; the registry sides instead open and close
// their key within every operation. Where a handle cannot be made or the registry value is not
// found, the factory prints a message and answers no peers. Owning types release their handle or
// lock when the last user goes.
std::string platformName() { return std::string("Windows (Win32, msvcrt); zlib ") + zlibVersion(); }

bool readyToRun() { return true; }

std::string workPath(const char *name) {
    char directory[MAX_PATH];
    // A buffer that is too small makes the call answer the size it needs, so a length is believed
    // only when it is below the buffer's size.
    const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    std::string path(directory, length < sizeof directory ? length : 0);
    // A drive's root already ends in a backslash, as "C:\" does; other directories need one before
    // the name.
    if (path.empty() || path.back() != '\\') path += '\\';
    return path + name;
}

// ---- memory

namespace {

// A growable heap with 1 MiB committed at the start. It is created without HEAP_NO_SERIALIZE, so
// each call pays for the heap's lock. Destroying it frees whatever blocks are left.
struct PrivateHeap {
    HANDLE heap = HeapCreate(0, 0x100000, 0);
    ~PrivateHeap() { HeapDestroy(heap); }
    PrivateHeap() = default;
    PrivateHeap(const PrivateHeap &) = delete;
    PrivateHeap &operator=(const PrivateHeap &) = delete;
};

} // namespace

std::vector<Peer> allocators(const AllocationScript &script, bool pooledPath) {
    // The heap outlives the replay, which gives its last blocks back to it.
    static PrivateHeap heap;
    const HANDLE handle = heap.heap;
    // The pooled path is allowed twice the peer's time and the heap path 1.2 times: against 50 ns,
    // up to 100 or 60 ns.
    return {{"HeapAlloc + HeapFree",
             allocationSide(
                 script, [handle](std::uint32_t size) { return HeapAlloc(handle, 0, size); },
                 [handle](void *block) { HeapFree(handle, 0, block); }),
             {pooledPath ? 2.0 : 1.2}}};
}

// ---- CRC-32

Goal zlibCrcGoal(std::size_t bytes) {
    // From 1 MiB up, ours must need at most a quarter of zlib's time, so 400 us for zlib allows
    // 100 us. Shorter runs need only be no slower.
    return bytes >= (1u << 20) ? Goal{0.25, "(4x faster)"} : Goal{1.0};
}

// No further CRC-32 code is compared here, so zlib is the one peer and the arguments go unused.
std::vector<Peer> crc32Peers(const unsigned char *, std::size_t, int) { return {}; }

// ---- file reads

namespace {

// Closes the file when the last side that reads it goes. CreateFile reports failure as
// INVALID_HANDLE_VALUE and not as null, hence the test.
struct OpenFile {
    HANDLE handle;
    explicit OpenFile(HANDLE opened) : handle(opened) {}
    ~OpenFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
};

} // namespace

std::vector<Peer> fileReads(const char *path, unsigned char *destination, std::uint32_t bytes,
                            std::uint32_t chunk) {
    // The sharing flags let the same file be open elsewhere for reading or writing while this
    // handle exists.
    auto file = std::make_shared<OpenFile>(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file->handle == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return {};
    }
    auto side = [=](std::uint32_t request) {
        return Side{[=] {
            // Both sides move the same file pointer, so each batch starts by putting it back to
            // the beginning.
            SetFilePointer(file->handle, 0, nullptr, FILE_BEGIN);
            for (std::uint32_t done = 0; done < bytes; done += request) {
                DWORD got = 0;
                // Each request must be filled completely, so `bytes` has to be a multiple of the
                // request: 100 bytes in chunks of 64 would get 36 on the second read and abort.
                if (!ReadFile(file->handle, destination + done, request, &got, nullptr) ||
                    got != request)
                    std::abort();
            }
            use(destination[bytes - 1]);
            // The whole file is one operation in both rows, however many requests it took.
            return static_cast<std::size_t>(1);
        }};
    };
    return {{"ReadFile, whole file", side(bytes), {0, "(one request)"}},
            {"ReadFile in " + std::to_string(chunk / 1024) + " KiB chunks", side(chunk), {1.05}}};
}

// ---- Int32 preferences: the library's own registry value, opened, used and closed as a
// program without the library would.

namespace {

constexpr char kPreferenceBasePath[] = "Software\\Morva\\IniFileMapping\\";

// Opens, queries and closes on every call, since that whole sequence is what the row times.
// Answers -1 when the key cannot be opened or the value is not there.
std::int32_t readValue(const std::string &keyPath, const char *name) {
    HKEY opened = nullptr;
    std::int32_t value = -1;
    // On entry the size tells the query how much room there is, so a longer value cannot overrun
    // the four bytes.
    DWORD size = sizeof value, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &opened) ==
        ERROR_SUCCESS) {
        RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
        RegCloseKey(opened);
    }
    return value;
}

bool writeValue(const std::string &keyPath, const char *name, std::int32_t value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &opened) !=
        ERROR_SUCCESS)
        return false;
    // The result is kept so that the key is closed after a failed write too; otherwise each
    // failure would leak a handle.
    const bool written =
        RegSetValueExA(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                       sizeof value) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written;
}

} // namespace

PreferencePeers int32Preferences(const Int32Preference &preference, int readBatch, int writeBatch) {
    // Section keys lie under the file's key: file "a.ini" with section "Main" gives the base path
    // followed by "a.ini\Main".
    const std::string keyPath =
        kPreferenceBasePath + preference.iniName + "\\" + preference.section;
    const std::string name = preference.key;
    // Checked before any timing: a wrong path would otherwise measure failed opens, which cost
    // something else than a real read.
    if (readValue(keyPath, name.c_str()) != preference.value) {
        std::fprintf(stderr, "the registry peer does not find the value at HKLM\\%s\n",
                     keyPath.c_str());
        return {};
    }
    Side read{[=] {
        for (int i = 0; i < readBatch; ++i)
            use(static_cast<std::uint32_t>(readValue(keyPath, name.c_str())));
        return static_cast<std::size_t>(readBatch);
    }};
    Side write{[=] {
        // This overwrites the library's own value, not a copy: after a batch it holds writeBatch -
        // 1, no longer preference.value.
        for (int i = 0; i < writeBatch; ++i) use(writeValue(keyPath, name.c_str(), i));
        return static_cast<std::size_t>(writeBatch);
    }};
    // Only the read has a goal; the write's empty one shows the ratio without judging it.
    return {{{"RegOpenKeyExA + QueryValueEx + CloseKey", read, {1.2}}},
            {{"RegOpenKeyExA + SetValueEx + CloseKey", write, {}}}};
}

// ---- the hand-written block store's file calls

BlockStoreGoals handBlockStoreGoals() { return {{}, {}}; }

// OPEN_ALWAYS keeps the contents of an existing file while CREATE_ALWAYS empties it. Sharing for
// deletion lets the file be renamed or removed while a handle is still open.
FileId openFile(const std::string &path, Access access) {
    const DWORD rights = access == Access::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD disposition = access == Access::Read        ? OPEN_EXISTING
                              : access == Access::ReadWrite ? OPEN_ALWAYS
                                                            : CREATE_ALWAYS;
    const HANDLE file =
        CreateFileA(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileId>(file);
}

namespace {

// Splits the offset into the two 32-bit halves that Win32 takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

HANDLE handleOf(FileId file) { return reinterpret_cast<HANDLE>(file); }

} // namespace

// The handle was opened without the overlapped flag, so the call waits for its end and takes only
// the position from the structure. A count above 32 bits is cut by the cast and then fails the
// comparison with `got`.
bool readAt(FileId file, std::uint64_t offset, void *bytes, std::size_t count) {
    OVERLAPPED where = at(offset);
    DWORD got = 0;
    return ReadFile(handleOf(file), bytes, static_cast<DWORD>(count), &got, &where) && got == count;
}

bool writeAt(FileId file, std::uint64_t offset, const void *bytes, std::size_t count) {
    OVERLAPPED where = at(offset);
    DWORD wrote = 0;
    return WriteFile(handleOf(file), bytes, static_cast<DWORD>(count), &wrote, &where) &&
           wrote == count;
}

std::int64_t fileSize(FileId file) {
    LARGE_INTEGER size;
    return GetFileSizeEx(handleOf(file), &size) ? size.QuadPart : -1;
}

// Windows flushes only through a handle with write access, so the file must have been opened as
// ReadWrite or Fresh.
bool syncFile(FileId file) { return FlushFileBuffers(handleOf(file)); }
void closeFile(FileId file) { CloseHandle(handleOf(file)); }
bool replaceFile(const std::string &from, const std::string &to) {
    // Without the replace flag an existing target would make the move fail; write-through holds
    // the return back until the move has reached the disk.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
void removeFile(const std::string &path) { DeleteFileA(path.c_str()); }

// ---- synchronisation

namespace {

// Starts with a count of 1, so the first wait succeeds at once. Creation reports failure as null,
// unlike CreateFile. The name disappears with its last handle, so closing is the whole cleanup.
struct Semaphore {
    HANDLE handle;
    explicit Semaphore(const std::string &name)
        : handle(CreateSemaphoreA(nullptr, 1, 0x7fffffff, name.c_str())) {}
    ~Semaphore() {
        if (handle) CloseHandle(handle);
    }
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;
};

// One thread may enter it repeatedly. Windows does not allow the structure to be copied or moved
// once initialised, so copies are deleted and users share it by pointer.
struct CriticalSection {
    CRITICAL_SECTION section;
    CriticalSection() { InitializeCriticalSection(&section); }
    ~CriticalSection() { DeleteCriticalSection(&section); }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;
};

} // namespace

std::vector<Peer> semaphores(int batch) {
    auto peer =
        std::make_shared<Semaphore>("lusys_bench_peer_" + std::to_string(GetCurrentProcessId()));
    if (!peer->handle) {
        std::fprintf(stderr, "cannot make the peer semaphore\n");
        return {};
    }
    return {{"WaitForMultipleObjects + ReleaseSemaphore",
             {[=] {
                 for (int i = 0; i < batch; ++i) {
                     // A single handle in the array; each release restores the count before the
                     // next wait, so a lone thread does not block.
                     use(WaitForMultipleObjects(1, &peer->handle, TRUE, INFINITE));
                     use(ReleaseSemaphore(peer->handle, 1, nullptr));
                 }
                 return static_cast<std::size_t>(batch);
             }},
             {1.3}}};
}

std::vector<Peer> locks(int batch) {
    auto lock = std::make_shared<CriticalSection>();
    return {{"Enter + LeaveCriticalSection",
             {[=] {
                 for (int i = 0; i < batch; ++i) {
                     EnterCriticalSection(&lock->section);
                     // Adds to the sink while the section is held, so there is some work between
                     // enter and leave.
                     use(static_cast<std::uint32_t>(i));
                     LeaveCriticalSection(&lock->section);
                 }
                 return static_cast<std::size_t>(batch);
             }},
             {0, "(one of two holds)"}}};
}

namespace {

// Looks up a block by process, thread and key in a linear scan, holding the critical section for
// all of it.
struct SlotTable {
    struct Slot {
        DWORD process, thread, key;
        void *block;
    };
    CriticalSection lock;
    std::vector<Slot> slots;
    std::vector<std::uint64_t> blocks;

    // The process id comes from the thread's own block, without a system call: asked on
    // every find, as a program would.
    void *find(std::uint32_t key) {
        const DWORD process = GetCurrentProcessId();
        EnterCriticalSection(&lock.section);
        void *found = nullptr;
        for (const Slot &slot : slots)
            if (slot.key == key && slot.process == process && slot.thread == 0) {
                found = slot.block;
                break;
            }
        // Reached after a hit and after a full scan alike, so the section is left either way; an
        // unknown key answers null.
        LeaveCriticalSection(&lock.section);
        return found;
    }
};

} // namespace

std::vector<Peer> slotScans(const std::vector<std::uint32_t> &order, std::uint32_t firstKey,
                            std::uint32_t slots) {
    auto table = std::make_shared<SlotTable>();
    // The words must be in place before the slots take their addresses, since growing the vector
    // later could move them. Slot k owns words 2k and 2k + 1.
    table->blocks.resize(slots * 2);
    for (std::uint32_t k = 0; k < slots; ++k)
        table->slots.push_back({GetCurrentProcessId(), 0, firstKey + k, &table->blocks[k * 2]});
    // The batch owns a copy of the order and a share of the table. Its length is the operation
    // count, so the time is per lookup and averages over near and far slots.
    return {{"scan under a critical section",
             {[table, order] {
                 for (std::uint32_t key : order) use(table->find(key));
                 return order.size();
             }},
             {1.2}}};
}

} // namespace bench::peers
