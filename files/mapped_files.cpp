// A whole file mapped read-only into the caller's address space.
//
// The caller's record keeps the three platform objects of one mapping (file, mapping,
// view) so that one call gives them all back. A failing step of the map call releases
// what the earlier steps made, file last, so a null result leaves nothing open.
#include "lusys.h"

#include "../os/os.h"
#include "../support/file_handle.h"
#include "../support/results.h"

using lusys::kFailure;
using lusys::kSuccess;
using lusys::platformHandle;

extern "C" {

const void *LU_API LuMapFileEx(const char *name, const LuOfStruct *record, const char *mode,
                               LuMappedFile *map) {
    if (!name || !mode || !map) return nullptr;
    if (mode[0] != 'R' && mode[0] != 'r') return nullptr;

    // The size query waits for a file that another process holds; the caller's
    // open-file record serves it alone.
    if (LuFileSize(name, record, &map->size) != kSuccess) return nullptr;

    OFSTRUCT scratch{};
    map->fileHandle = os::OpenFile(name, &scratch, OF_READ | OF_SHARE_COMPAT);
    if (map->fileHandle == HFILE_ERROR) return nullptr;

    // An empty file has nothing to map. The platform refuses it as well; asking
    // first keeps the answer the same wherever the library runs.
    map->mapping = map->size == 0
                       ? nullptr
                       : os::CreateFileMappingA(platformHandle(map->fileHandle), nullptr,
                                                PAGE_READONLY, 0, 0, nullptr);
    if (!map->mapping) {
        os::_lclose(map->fileHandle);
        return nullptr;
    }

    map->view = os::MapViewOfFile(map->mapping, FILE_MAP_READ, 0, 0, 0);
    if (!map->view) {
        os::CloseHandle(map->mapping);
        os::_lclose(map->fileHandle);
        return nullptr;
    }
    return map->view;
}

const void *LU_API LuMapFile(const char *name, const LuOfStruct *record, const char *mode,
                             LuMappedFile *map) {
    return LuMapFileEx(name, record, mode, map);
}

int32_t LU_API LuUnMapFile(const LuMappedFile *map) {
    if (!map) return kFailure;
    // Each release runs whatever the earlier ones gave.
    const bool unmapped = os::UnmapViewOfFile(map->view) != 0;
    const bool mappingClosed = os::CloseHandle(map->mapping) != 0;
    const bool fileClosed = os::_lclose(map->fileHandle) == 0;
    return unmapped && mappingClosed && fileClosed ? kSuccess : kFailure;
}

} // extern "C"
