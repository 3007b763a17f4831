// Virtual memory (pages with their protection, guard pages that fault on any access)
// and named shared memory standing for mappings of the paging file. Mappings of
// files are the platform layer's.
#include "windows_objects.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace winapi {

namespace {

// Provides page-level memory and shared memory over mmap, mprotect and shm_open. VirtualAlloc
// records each region with the Windows protection of its pages, and VirtualProtect and VirtualFree
// consult and update that record under regionLock. Mappings of INVALID_HANDLE_VALUE become
// SharedMemory handles, whose views are recorded under viewLock with the length that munmap needs.
// Handles and views not found here go on to the platform layer.
std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool protectionOf(DWORD protect, int &prot) {
    // The guard bit is taken off before the lookup: 0x104 is matched as PAGE_READWRITE and then
    // made inaccessible below. PAGE_GUARD alone leaves 0 and is refused.
    switch (protect & ~static_cast<DWORD>(PAGE_GUARD)) {
    case PAGE_NOACCESS: prot = PROT_NONE; break;
    case PAGE_READONLY: prot = PROT_READ; break;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: prot = PROT_READ | PROT_WRITE; break;
    case PAGE_EXECUTE: prot = PROT_EXEC; break;
    case PAGE_EXECUTE_READ: prot = PROT_READ | PROT_EXEC; break;
    case PAGE_EXECUTE_READWRITE: prot = PROT_READ | PROT_WRITE | PROT_EXEC; break;
    default: return false;
    }
    // A guard page faults at its first touch: here, at every touch.
    if (protect & PAGE_GUARD) prot = PROT_NONE;
    return true;
}

// A region that VirtualAlloc reserved, with the protection of each page.
struct Region {
    // In bytes, a whole number of pages.
    std::size_t size;
    // Holds the Windows values, guard bit included, because PROT_ flags could not give them back
    // to VirtualProtect. The index is (address - base) / page size.
    std::vector<DWORD> pages;
};

std::mutex &regionLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

// Keyed by base address, in order, as regionOf relies on. Callers hold regionLock for as long as
// they use an entry.
std::map<std::uintptr_t, Region> &regions() {
    static auto *table = new std::map<std::uintptr_t, Region>;
    return *table;
}

// The region holding [address, address + bytes), or null.
std::pair<const std::uintptr_t, Region> *regionOf(std::uintptr_t address, std::size_t bytes) {
    auto &table = regions();
    // Finds the first region that starts after the address, so the one before it is the only
    // candidate. With regions at 0x10000 (size 0x4000) and 0x20000, address 0x12000 leads to the
    // first; 0x1000 bytes fit there, 0x3000 do not.
    auto after = table.upper_bound(address);
    if (after == table.begin()) return nullptr;
    auto &entry = *std::prev(after);
    if (address + bytes > entry.first + entry.second.size) return nullptr;
    return &entry;
}

// Shared memory of a name, or of none (private to the process and its views).
class SharedMemory : public Object {
public:
    // Takes over the descriptor. An owner is the handle that created the name and must remove it.
    SharedMemory(int descriptor, std::string name, bool owner)
        : descriptor_(descriptor), name_(std::move(name)), owner_(owner) {}
    ~SharedMemory() override {
        close(descriptor_);
        // Removing the name stops later opens, while handles and views that exist already keep the
        // memory.
        if (owner_ && !name_.empty()) shm_unlink(name_.c_str());
    }
    int descriptor() const override { return descriptor_; }

private:
    int descriptor_;
    std::string name_;
    bool owner_;
};

std::mutex &viewLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

// Length of each shared-memory view by its start address, since UnmapViewOfFile is given only the
// address.
std::map<std::uintptr_t, std::size_t> &views() {
    static auto *table = new std::map<std::uintptr_t, std::size_t>;
    return *table;
}

// The shared-memory name of a mapping name: one component, below a prefix of ours.
std::string sharedName(const char *name) {
    std::string result = "/lusys-mapping-";
    // A portable shared-memory name has no slash after the first, so "Local\Map" becomes
    // "/lusys-mapping-Local_Map".
    for (const char *p = name; *p; ++p) result += (*p == '/' || *p == '\\') ? '_' : *p;
    return result;
}

// The extent of the memory mapping that starts at `address`, 0 when none starts there.
std::size_t mappedAt(std::uintptr_t address) {
    FILE *maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    char line[512];
    std::size_t size = 0;
    while (std::fgets(line, sizeof line, maps)) {
        // Each entry begins with its range in hexadecimal: "7f0000-7f3000" gives 0x3000 for
        // address 0x7f0000. An address inside a range does not match.
        unsigned long start = 0, end = 0;
        if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && start == address) {
            size = end - start;
            break;
        }
    }
    std::fclose(maps);
    return size;
}

} // namespace

} // namespace winapi

using namespace winapi;

// Without an address, makes a new region, reserved or committed at once. With one, commits pages
// inside a region made earlier; reserving at a chosen address is not supported.
LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protect) {
    int prot = PROT_NONE;
    if (bytes == 0 || !(type & (MEM_COMMIT | MEM_RESERVE)) || !protectionOf(protect, prot)) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t page = pageSize();
    std::lock_guard<std::mutex> guard(regionLock());
    if (address) {
        // Committing pages of a region reserved before.
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address) / page * page;
        // The range grows outward to whole pages. With 4096-byte pages, 2 bytes at 0x1FFF touch
        // two pages, so first is 0x1000 and end is 0x3000.
        const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + bytes + page - 1) / page * page;
        auto *region = regionOf(first, end - first);
        if (!region || !(type & MEM_COMMIT)) {
            os::posix::SetLastError(region ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        if (mprotect(reinterpret_cast<void *>(first), end - first, prot) != 0) {
            setLastErrorFromErrno(errno);
            return nullptr;
        }
        // Recorded only once mprotect has succeeded, so the table keeps matching the real
        // protection.
        for (std::uintptr_t at = first; at < end; at += page)
            region->second.pages[(at - region->first) / page] = protect;
        // Returns the start of the first page, which may lie below the address passed in.
        return reinterpret_cast<void *>(first);
    }
    // Rounded up to whole pages: 5000 bytes take 8192 with 4096-byte pages.
    const std::size_t size = (bytes + page - 1) / page * page;
    const bool committed = type & MEM_COMMIT;
    // Pages that are only reserved are mapped without access, so touching them before a commit
    // faults. The kernel supplies zeroed pages on first use.
    void *base = mmap(nullptr, size, committed ? prot : PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    regions()[reinterpret_cast<std::uintptr_t>(base)] =
        Region{size, std::vector<DWORD>(size / page, committed ? protect : PAGE_NOACCESS)};
    return base;
}

BOOL VirtualProtect(LPVOID address, SIZE_T bytes, DWORD protect, PDWORD oldProtect) {
    int prot = PROT_NONE;
    if (!address || bytes == 0 || !oldProtect || !protectionOf(protect, prot)) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::size_t page = pageSize();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(address) + bytes + page - 1) / page * page;
    std::lock_guard<std::mutex> guard(regionLock());
    // May be null: memory from elsewhere is changed as well, only without a record.
    auto *region = regionOf(first, end - first);
    if (mprotect(reinterpret_cast<void *>(first), end - first, prot) != 0) {
        // mprotect answers ENOMEM for a range that is not mapped, which should not reach the
        // caller as a shortage of memory.
        setLastErrorFromErrno(errno == ENOMEM ? EINVAL : errno);
        return FALSE;
    }
    // Memory that VirtualAlloc did not give (stack, heap, images) was read-write.
    *oldProtect = region ? region->second.pages[(first - region->first) / page] : PAGE_READWRITE;
    // The old value is read before this loop overwrites it, and it is that of the first page only,
    // even when the range covers pages of differing protection.
    if (region)
        for (std::uintptr_t at = first; at < end; at += page)
            region->second.pages[(at - region->first) / page] = protect;
    return TRUE;
}

// MEM_RELEASE gives back a whole region and forgets it. MEM_DECOMMIT drops the contents of pages
// but keeps their addresses reserved for a later commit.
BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD type) {
    const std::size_t page = pageSize();
    std::lock_guard<std::mutex> guard(regionLock());
    const auto base = reinterpret_cast<std::uintptr_t>(address);
    if (type == MEM_RELEASE) {
        auto found = regions().find(base);
        // A release needs the exact base that VirtualAlloc returned and a size of 0, because a
        // region cannot be released in part.
        if (found == regions().end() || bytes != 0) {
            os::posix::SetLastError(found == regions().end() ? ERROR_INVALID_ADDRESS
                                                             : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        munmap(address, found->second.size);
        regions().erase(found);
        return TRUE;
    }
    if (type == MEM_DECOMMIT) {
        const std::uintptr_t first = base / page * page;
        // A size of 0 means up to the region's end. That end is unknown until the region is found,
        // so the lookup asks for a single byte.
        const std::uintptr_t end = bytes ? (base + bytes + page - 1) / page * page : 0;
        auto *region = regionOf(first, end ? end - first : 1);
        if (!region) {
            os::posix::SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // MAP_FIXED below swaps the pages in place, so the range is at no moment free for another
        // mapping to take.
        const std::uintptr_t stop = end ? end : region->first + region->second.size;
        // Fresh inaccessible pages in place of the old: their contents are gone.
        mmap(reinterpret_cast<void *>(first), stop - first, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
        for (std::uintptr_t at = first; at < stop; at += page)
            region->second.pages[(at - region->first) / page] = PAGE_NOACCESS;
        return TRUE;
    }
    os::posix::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE)
        return os::posix::CreateFileMappingA(file, attributes, protect, sizeHigh, sizeLow, name);
    // High 1 and low 0 make 4 GiB. Zero is refused because there is no file to take a size from.
    const std::uint64_t size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    if (size == 0) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int descriptor;
    bool owner = true;
    std::string shared;
    if (name) {
        shared = sharedName(name);
        // O_EXCL shows who creates the name. When it exists already, it is opened instead and this
        // handle does not become the owner.
        descriptor = shm_open(shared.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno == EEXIST) {
            owner = false;
            descriptor = shm_open(shared.c_str(), O_RDWR | O_CLOEXEC, 0600);
        }
    } else {
        // Without a name, an anonymous memory file serves; nothing has to be unlinked later.
        descriptor = memfd_create("lusys-mapping", MFD_CLOEXEC);
    }
    if (descriptor < 0) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    // Only the creator sets the size. A later caller's size is ignored, so the memory others have
    // mapped is not resized.
    if (owner && ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        setLastErrorFromErrno(errno);
        close(descriptor);
        // The name was created just above, so it is removed again; otherwise the next attempt
        // would find an empty object.
        if (!shared.empty()) shm_unlink(shared.c_str());
        return nullptr;
    }
    const HANDLE handle = adopt(new SharedMemory(descriptor, shared, owner));
    // Opening an existing mapping is still a success: the handle is valid, and only the last error
    // tells the two cases apart.
    os::posix::SetLastError(owner ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name) {
    (void)inherit;
    if (!name) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writes = access & (FILE_MAP_WRITE | FILE_MAP_ALL_ACCESS);
    const int descriptor = shm_open(sharedName(name).c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (descriptor < 0) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    // With no name and no ownership, closing this handle leaves the creator's name in place.
    return adopt(new SharedMemory(descriptor, {}, false));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                     SIZE_T bytes) {
    auto *memory = objectAs<SharedMemory>(mapping);
    if (!memory) return os::posix::MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes);
    const auto offset = static_cast<off_t>((static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow);
    struct stat status {};
    // mmap takes only offsets that are multiples of the page size, so others are refused here.
    if (fstat(memory->descriptor(), &status) != 0 || offset > status.st_size ||
        offset % static_cast<off_t>(pageSize()) != 0) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A size of 0 maps the rest: 12288 bytes of memory at offset 4096 give a view of 8192.
    const std::size_t size = bytes ? bytes : static_cast<std::size_t>(status.st_size - offset);
    const bool writes = (access & FILE_MAP_WRITE) || access == FILE_MAP_ALL_ACCESS;
    void *view = mmap(nullptr, size, PROT_READ | (writes ? PROT_WRITE : 0), MAP_SHARED,
                      memory->descriptor(), offset);
    if (view == MAP_FAILED) {
        setLastErrorFromErrno(errno);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(viewLock());
    // The view does not depend on the handle: it stays mapped after CloseHandle until
    // UnmapViewOfFile finds this entry.
    views()[reinterpret_cast<std::uintptr_t>(view)] = size;
    return view;
}

// Looks for the view in three places: the record of shared-memory views, the platform layer, and
// last the process's own list of mappings.
BOOL UnmapViewOfFile(LPCVOID view) {
    const auto address = reinterpret_cast<std::uintptr_t>(view);
    {
        // The block ends the lock before the platform layer is called.
        std::lock_guard<std::mutex> guard(viewLock());
        auto found = views().find(address);
        if (found != views().end()) {
            munmap(const_cast<void *>(view), found->second);
            views().erase(found);
            return TRUE;
        }
    }
    if (os::posix::UnmapViewOfFile(view)) return TRUE;
    // A view that the library mapped: its own copy of the platform layer keeps the
    // books, so the view is found among the process's mappings and taken away, as
    // Windows would for any view of the process.
    const std::size_t size = address ? mappedAt(address) : 0;
    // Reached for a null address, or one where no mapping starts.
    if (size == 0) {
        os::posix::SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    munmap(const_cast<void *>(view), size);
    return TRUE;
}
