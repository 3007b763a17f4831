/*
 * lusys.h - public interface of the lusys system-interface library.
 *
 * Plain C (C99 and later, C++17 and later). Every entry point is cdecl
 * (32-bit stack arguments on x86; x64 and Linux have one convention each)
 * and is exported undecorated by name and ordinal. Records below are
 * caller-owned; their layout is part of the binary interface and must not
 * change.
 */
#ifndef LUSYS_H
#define LUSYS_H

#include <stddef.h>
#include <stdint.h>

/* The library's version, set here once: the build, the version resource, the
 * package files and the shared object's SONAME take it from these lines. */
#define LUSYS_VERSION_MAJOR 1
#define LUSYS_VERSION_MINOR 0
#define LUSYS_VERSION_PATCH 0
#define LUSYS_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
#define LUSYS_VERSION_TEXT(major, minor, patch) LUSYS_VERSION_TEXT_(major, minor, patch)
#define LUSYS_VERSION_STRING \
    LUSYS_VERSION_TEXT(LUSYS_VERSION_MAJOR, LUSYS_VERSION_MINOR, LUSYS_VERSION_PATCH)

#if defined(_WIN32)
#define LU_API __cdecl
#else
#define LU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Basic types and codes                                               */
/* ------------------------------------------------------------------ */

/* Memory-buffer handle: the address of the buffer's first byte, 0 for none. */
typedef uintptr_t LuHandle;

/* Small status code: 0 success, a small positive code otherwise. */
typedef int32_t LuStatus;

#define LU_OK                0  /* success; also a delete that finds nothing */
#define LU_FAILED            1  /* bad argument, missing object, platform or memory failure */
#define LU_SHARING_VIOLATION 2  /* the file is held by another opener */
#define LU_FOUND             5  /* found, or completed */
#define LU_NOT_FOUND         6  /* not found, or not completed */
#define LU_NO_STRING         12 /* resource string missing */
#define LU_BUFFER_TOO_SMALL  13 /* caller's buffer too small; the size word holds the size needed */
#define LU_ACCESS_DENIED     14 /* access denied while creating a registry key */
#define LU_KEY_NOT_FOUND     15 /* registry key not found while opening */

/* Platform codes reported by LuGetSystemInfo. */
#define LU_PLATFORM_WIN32S 0
#define LU_PLATFORM_NT     1
#define LU_PLATFORM_WIN95  2
#define LU_PLATFORM_OTHER  7

/* Registry roots, as 32-bit values. */
#define LU_HKEY_CLASSES_ROOT  ((uint32_t)0x80000000u)
#define LU_HKEY_CURRENT_USER  ((uint32_t)0x80000001u)
#define LU_HKEY_LOCAL_MACHINE ((uint32_t)0x80000002u)

/* Position origins of LuFilePosition and LuBufferSeek. */
#define LU_ORIGIN_START   0
#define LU_ORIGIN_CURRENT 1
#define LU_ORIGIN_END     2

/* Paths, built paths and registry names fit in this many bytes. */
#define LU_MAX_PATH 260

/* File handle as LuFileOpen stores it; LU_INVALID_FILE means none. */
typedef int32_t LuFileHandle;
#define LU_INVALID_FILE ((LuFileHandle)-1)

/* Open-file record, layout-identical to the platform's OFSTRUCT. */
typedef struct LuOfStruct {
    uint8_t  cBytes;
    uint8_t  fFixedDisk;
    uint16_t nErrCode;      /* 32 after a sharing violation */
    uint16_t Reserved1;
    uint16_t Reserved2;
    char     szPathName[128];
} LuOfStruct;

/* ------------------------------------------------------------------ */
/* Lock records                                                        */
/* ------------------------------------------------------------------ */

/* Lock record; zero-initialised static storage starts "not initialised". */
typedef struct LuCriticalSection {
    int32_t state;      /* 0 not initialised, -1 busy, 1 ready */
    void   *section[6]; /* storage of the platform critical section */
} LuCriticalSection;

#define LU_CS_NOT_INITIALISED 0
#define LU_CS_BUSY            (-1)
#define LU_CS_READY           1

/* ------------------------------------------------------------------ */
/* Semaphore sets and thread memory                                    */
/* ------------------------------------------------------------------ */

/* One (index, initial count) pair of LuSemSetInit's list; an index below 1 ends the list. */
typedef struct LuSemInitialCount {
    int32_t index;
    int32_t initialCount;
} LuSemInitialCount;

/* Time-out of LuSemaphoreGet that waits without limit. */
#define LU_SEM_WAIT_FOREVER ((uint32_t)0xFFFFFFFFu)
/* Set handle returned where semaphores are not supported. */
#define LU_SEM_DUMMY_SET ((LuHandle)1)

/* Scope flag of the thread-memory calls: 1 per thread, any other value per process. */
#define LU_THREADMEM_PER_PROCESS 0
#define LU_THREADMEM_PER_THREAD  1

/* ------------------------------------------------------------------ */
/* Directory search                                                    */
/* ------------------------------------------------------------------ */

/* Sizes that the size field of a search record must hold: the record's own size
 * (804 bytes with 32-bit pointers, more where pointers are wider). */
#if defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFu
#define LU_FILE_FIND_CONTEXT_SIZE    804u
#else
#define LU_FILE_FIND_CONTEXT_SIZE    ((uint32_t)sizeof(LuFileFindContext))
#endif
#define LU_IO_FILE_FIND_CONTEXT_SIZE 540u

/* Search states, as the callback finds them in the state field. */
#define LU_FIND_NEXT  0  /* every further entry */
#define LU_FIND_START 1  /* before any entry */
#define LU_FIND_FIRST 2  /* the first reported entry */
#define LU_FIND_END   4  /* the listing ran out (or was stopped) */
#define LU_FIND_ERROR 16 /* the listing failed */

#define LU_FILE_ATTRIBUTE_DIRECTORY 0x10u

/* Record of LuFileFind; size must hold LU_FILE_FIND_CONTEXT_SIZE. */
typedef struct LuFileFindContext {
    uint32_t size;
    int32_t  directoriesOnly;
    int32_t  filesOnly;
    char     path[LU_MAX_PATH];      /* in: directory without final '\'; then search path or entry path */
    uint16_t state;
    uint16_t quiet;
    char     directory[LU_MAX_PATH]; /* set by the search */
    char     pattern[LU_MAX_PATH];   /* empty: "*.*" is written into it */
    void    *findData;               /* the platform's WIN32_FIND_DATAA, valid inside the callback */
    uint32_t reserved;
} LuFileFindContext;

/* Record of ioFileFind; size must hold LU_IO_FILE_FIND_CONTEXT_SIZE. */
typedef struct ioFileFindContext {
    uint32_t size;
    uint32_t attributes;             /* in: include mask; then the entry's directory bit */
    uint32_t excludeAttributes;
    char     name[LU_MAX_PATH];      /* in: search path and pattern; then the entry's name */
    uint16_t state;
    uint16_t reserved1;
    char     directory[LU_MAX_PATH]; /* set by the search */
    uint32_t reserved2;
} ioFileFindContext;

/* The caller's word that a search hands to its callback unchanged: wide enough for an
 * address (32 bits on Windows). */
typedef uintptr_t LuUserWord;

/* Search callbacks: return 1 to go on, 0 to stop. */
typedef int16_t (LU_API *LuFileFindCallback)(LuFileFindContext *context, LuUserWord userWord);
typedef int32_t (LU_API *ioFileFindCallback)(ioFileFindContext *context, LuUserWord userWord);

/* ------------------------------------------------------------------ */
/* Mapped files                                                        */
/* ------------------------------------------------------------------ */

typedef struct LuMappedFile {
    void        *mapping;    /* platform file-mapping object */
    LuFileHandle fileHandle;
    uint32_t     size;       /* file size when mapped */
    const void  *view;       /* first byte of the read-only view */
} LuMappedFile;

/* ------------------------------------------------------------------ */
/* Buffered I/O                                                        */
/* ------------------------------------------------------------------ */

/* Write-back window over an open file. */
typedef struct LuIoBuffer {
    LuFileHandle fileHandle;
    uint8_t     *data;        /* the data block, null when none */
    char         modeLetter;  /* 'a' selects append mode */
    int32_t      capacity;
    int32_t      validLength;
    int32_t      position;
    int32_t      status;      /* result of the latest operation */
    int32_t      fileOffset;  /* file offset of the block's first byte */
    uint16_t     dirty;
    uint16_t     needsFill;
    uint16_t     readOnly;
} LuIoBuffer;

/* ------------------------------------------------------------------ */
/* Streams                                                             */
/* ------------------------------------------------------------------ */

#define LU_STREAM_CLOSED 31402u
#define LU_STREAM_FILE   31403u
#define LU_STREAM_MEMORY 31404u
#define LU_STREAM_CRC    31405u

typedef struct LuStream {
    uint32_t  kind;     /* LU_STREAM_*; anything else is not a stream */
    uintptr_t handle;   /* file handle, memory block address or running CRC */
    int32_t   size;     /* memory stream: block length */
    int32_t   position; /* memory stream: offset of the next byte */
} LuStream;

/* ------------------------------------------------------------------ */
/* Number text and system information                                  */
/* ------------------------------------------------------------------ */

#define LU_DECIMAL_TEXT_SIZE 12         /* LuItoa buffer */
#define LU_HEX_TEXT_SIZE     9          /* LuLtos buffer */
#define LU_PRODUCT_VERSION_TEXT_SIZE 24 /* LuGetProductVersion buffer */

/* Broken-down local time, fields as in the standard tm. */
typedef struct LuLocalTime {
    int32_t tm_sec;
    int32_t tm_min;
    int32_t tm_hour;
    int32_t tm_mday;
    int32_t tm_mon;
    int32_t tm_year;
    int32_t tm_wday;
    int32_t tm_yday;
    int32_t tm_isdst;
} LuLocalTime;

/* ------------------------------------------------------------------ */
/* Rectangles                                                          */
/* ------------------------------------------------------------------ */

typedef struct LuRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} LuRect;

/* 16-bit rectangle; word order chosen by the order flag of export and import. */
typedef struct LuShortRect {
    int16_t word[4];
} LuShortRect;

#define LU_RECT_ORDER_LTRB 0 /* left, top, right, bottom (any value but 1) */
#define LU_RECT_ORDER_TLBR 1 /* top, left, bottom, right */

/* ------------------------------------------------------------------ */
/* Layout checks                                                       */
/* ------------------------------------------------------------------ */

#if defined(__cplusplus) && __cplusplus >= 201103L
#define LU_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define LU_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#endif

/* Records without pointers have one layout everywhere. */
#ifdef LU_LAYOUT_CHECK
LU_LAYOUT_CHECK(sizeof(LuOfStruct) == 136, "LuOfStruct must match OFSTRUCT");
LU_LAYOUT_CHECK(offsetof(LuOfStruct, szPathName) == 8, "LuOfStruct layout");
LU_LAYOUT_CHECK(sizeof(LuSemInitialCount) == 8, "LuSemInitialCount size");
LU_LAYOUT_CHECK(sizeof(ioFileFindContext) == 540, "ioFileFindContext size");
LU_LAYOUT_CHECK(offsetof(ioFileFindContext, directory) == 276, "ioFileFindContext layout");
LU_LAYOUT_CHECK(sizeof(LuLocalTime) == 36, "LuLocalTime size");
LU_LAYOUT_CHECK(sizeof(LuRect) == 16, "LuRect size");
LU_LAYOUT_CHECK(sizeof(LuShortRect) == 8, "LuShortRect size");
#endif

/* Records with pointers: the layout of 32-bit Windows, and where pointers are
 * 64-bit (64-bit Windows, Linux x86-64) the same fields in order with their
 * natural alignment. */
#if defined(LU_LAYOUT_CHECK) && defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFu
LU_LAYOUT_CHECK(sizeof(LuCriticalSection) == 28, "LuCriticalSection size");
LU_LAYOUT_CHECK(sizeof(LuFileFindContext) == 804, "LuFileFindContext size");
LU_LAYOUT_CHECK(offsetof(LuFileFindContext, state) == 272, "LuFileFindContext layout");
LU_LAYOUT_CHECK(offsetof(LuFileFindContext, findData) == 796, "LuFileFindContext layout");
LU_LAYOUT_CHECK(sizeof(LuMappedFile) == 16, "LuMappedFile size");
LU_LAYOUT_CHECK(sizeof(LuIoBuffer) == 40, "LuIoBuffer size");
LU_LAYOUT_CHECK(sizeof(LuStream) == 16, "LuStream size");
#elif defined(LU_LAYOUT_CHECK) && defined(UINTPTR_MAX) && UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
LU_LAYOUT_CHECK(sizeof(LuCriticalSection) == 56, "LuCriticalSection size");
LU_LAYOUT_CHECK(sizeof(LuFileFindContext) == 816, "LuFileFindContext size");
LU_LAYOUT_CHECK(offsetof(LuFileFindContext, state) == 272, "LuFileFindContext layout");
LU_LAYOUT_CHECK(offsetof(LuFileFindContext, findData) == 800, "LuFileFindContext layout");
LU_LAYOUT_CHECK(sizeof(LuMappedFile) == 24, "LuMappedFile size");
LU_LAYOUT_CHECK(sizeof(LuIoBuffer) == 48, "LuIoBuffer size");
LU_LAYOUT_CHECK(sizeof(LuStream) == 24, "LuStream size");
#endif
#undef LU_LAYOUT_CHECK

/* ------------------------------------------------------------------ */
/* Entry points, by family                                             */
/* ------------------------------------------------------------------ */

/* Private memory buffers: allocate, free, size and convert handles and pointers. */
LuHandle LU_API allocBufferHandle(uint32_t size);
void *   LU_API allocBufferPtr(uint32_t size);
LuHandle LU_API allocLargeBufferHandle(uint32_t size);
void     LU_API freeBuffer(LuHandle handle);
void     LU_API freeBufferPtr(void *ptr);
uint32_t LU_API getBufferSize(LuHandle handle);
LuHandle LU_API getHandleFromPtr(const void *ptr);
uint32_t LU_API getPtrSize(const void *ptr);
void *   LU_API lockBuffer(LuHandle handle);
int32_t  LU_API unlockBuffer(LuHandle handle);
void *   LU_API unlockBufferPtr(void *ptr);
void *   LU_API reallocBufferPtr(void *ptr, uint32_t newSize);

/* Shareable memory buffers: the same operations for buffers shared between processes. */
LuHandle LU_API allocSysBufferHandle(uint32_t size);
void *   LU_API allocSysBufferPtr(uint32_t size);
LuHandle LU_API allocSysLargeBufferHandle(uint32_t size);
void     LU_API freeSysBuffer(LuHandle handle);
void     LU_API freeSysBufferPtr(void *ptr);
uint32_t LU_API getSysBufferSize(LuHandle handle);
LuHandle LU_API getSysHandleFromPtr(const void *ptr);
uint32_t LU_API getSysPtrSize(const void *ptr);
void *   LU_API lockSysBuffer(LuHandle handle);
int32_t  LU_API unlockSysBuffer(LuHandle handle);
void *   LU_API unlockSysBufferPtr(void *ptr);

/* Files, second names: forwarders to the LuFile* calls, and ioFileFind. */
int32_t  LU_API ioFileClose(LuFileHandle file);
int32_t  LU_API ioFileCopy(const char *sourceName, const char *destinationName);
int32_t  LU_API ioFileDelete(const char *name, LuOfStruct *record);
int32_t  LU_API ioFileExists(const char *name, const LuOfStruct *ignored, int32_t *exists);
int32_t  LU_API ioFileOpen(const char *name, const char *mode, LuOfStruct *record, LuFileHandle *file);
int32_t  LU_API ioFilePosition(LuFileHandle file, int32_t origin, int32_t offset);
int32_t  LU_API ioFileRead(LuFileHandle file, void *destination, uint32_t *count);
int32_t  LU_API ioFileRename(const char *oldName, const char *newName);
int32_t  LU_API ioFileSize(const char *name, const LuOfStruct *record, uint32_t *size);
int32_t  LU_API ioFileTell(LuFileHandle file, uint32_t *position);
int32_t  LU_API ioFileWrite(LuFileHandle file, const void *source, int32_t count);
int32_t  LU_API ioFileFind(ioFileFindContext *context, LuUserWord userWord, ioFileFindCallback callback);
uint32_t LU_API ioFileStripPath(const char *path, char *destination);

/* Buffered I/O, second names: the LuBuffer* operations under io names. */
int32_t LU_API ioBufferFlush(LuIoBuffer *buffer);
int32_t LU_API ioBufferDestroy(LuIoBuffer *buffer);
int32_t LU_API ioBufferCreate(LuFileHandle file, const char *mode, LuIoBuffer *buffer, uint32_t capacity);
int32_t LU_API ioBufferOpen(const char *name, const char *mode, LuOfStruct *record, LuIoBuffer *buffer, uint32_t capacity);
int32_t LU_API ioBufferClose(LuIoBuffer *buffer);
int32_t LU_API ioBufferSeek(LuIoBuffer *buffer, int32_t origin, int32_t offset);
int32_t LU_API ioBufferRead(LuIoBuffer *buffer, void *destination, int32_t *count);
int32_t LU_API ioBufferWrite(LuIoBuffer *buffer, const void *source, int32_t *count);

/* Mapped files: a whole file mapped read-only. */
const void *LU_API LuMapFile(const char *name, const LuOfStruct *record, const char *mode, LuMappedFile *map);
int32_t     LU_API LuUnMapFile(const LuMappedFile *map);
const void *LU_API LuMapFileEx(const char *name, const LuOfStruct *record, const char *mode, LuMappedFile *map);

/* Local time. */
void LU_API LuGetLocalTime(LuLocalTime *localTime);

/* Pointer checks: nonzero when the range cannot be accessed as named. */
int32_t LU_API Lu_IsBadHugeReadPtr(const void *address, uint32_t count);
int32_t LU_API Lu_IsBadHugeWritePtr(void *address, uint32_t count);
int32_t LU_API Lu_IsBadReadPtr(const void *address, uint32_t count);
int32_t LU_API Lu_IsBadWritePtr(void *address, uint32_t count);
int32_t LU_API Lu_IsBadStringPtr(const char *text, uint32_t maxLength);
int32_t LU_API Lu_IsBadCodePtr(const void *address);

/* Memory copy, compare, fill: the standard operations. */
void *  LU_API LuMemCpy(void *destination, const void *source, uint32_t count);
int32_t LU_API LuMemCmp(const void *first, const void *second, uint32_t count);
void *  LU_API LuMemSet(void *destination, int32_t value, uint32_t count);

/* Streams over a file, a memory block or a CRC-32 sink. */
int32_t LU_API Lu_open(const char *path, const char *mode, LuStream *stream, LuOfStruct *ignored, void *block, int32_t blockSize);
int32_t LU_API Lu_close(LuStream *stream);
int32_t LU_API Lu_write(LuStream *stream, const void *source, int32_t count);
int32_t LU_API Lu_read(LuStream *stream, void *destination, int32_t count);
int32_t LU_API Lu_skip(LuStream *stream, int32_t count);
int32_t LU_API Lu_get_crc(const LuStream *stream, uint32_t *crc);
int32_t LU_API LuOpen(const char *path, const char *mode, LuStream *stream, LuOfStruct *record, void *block, int32_t blockSize);

/* CRC-32: running value, no complement on entry or exit. */
uint32_t LU_API Lu_Crc32(uint32_t crc, int32_t count, const void *data);

/* Byte order: in-place swap of 32-bit and 16-bit items. */
void LU_API Lu_swab32(void *items, int32_t count);
void LU_API Lu_swab16(void *items, int32_t count);

/* Number text: signed decimal and eight-digit hexadecimal. */
int32_t LU_API LuAtoi(const char *text);
char *  LU_API LuItoa(int32_t value, char *buffer);
char *  LU_API LuLtos(uint32_t value, char *buffer);

/* Critical sections, thread and process identity, sleeping. */
void     LU_API LuInitializeCriticalSection(LuCriticalSection *lock);
LuStatus LU_API LuEnterCriticalSection(LuCriticalSection *lock);
void     LU_API LuLeaveCriticalSection(LuCriticalSection *lock);
void     LU_API LuDeleteCriticalSection(LuCriticalSection *lock);
uint32_t LU_API LuGetCurrentThreadId(void);
uint32_t LU_API LuGetCurrentProcessId(void);
void     LU_API LuSleep(uint32_t milliseconds, uint32_t unused);

/* Thread memory: blocks found again by key, per thread or per process. */
void *   LU_API LuThreadMemCreate(uint32_t key, int32_t scope, uint32_t size);
LuStatus LU_API LuThreadMemDestroy(uint32_t key, int32_t scope);
void *   LU_API LuThreadMemFind(uint32_t key, int32_t scope);
void     LU_API LuThreadMemUnlock(uint32_t key, int32_t scope);

/* Semaphore sets: named counting semaphores taken and released as a group. */
LuHandle LU_API LuSemSetInit(const char *baseName, uint32_t count, const LuSemInitialCount *initialCounts);
LuStatus LU_API LuSemSetFree(LuHandle *set);
LuStatus LU_API LuSemaphoreGet(LuHandle set, uint32_t indexCount, const uint32_t *indices, uint32_t timeout);
LuStatus LU_API LuSemaphoreRelease(LuHandle set, uint32_t indexCount, const uint32_t *indices, int32_t releaseCount);

/* System information, resource strings, product version. */
LuStatus LU_API LuGetSystemInfo(uint32_t *platformCode, uint32_t *versionWord);
LuStatus LU_API LuGetCString(void *module, uint32_t baseId, uint32_t offset, char *buffer, uint32_t bufferSize);
LuStatus LU_API LuGetProductVersion(void *module, char *text);

/* Scalar and string preferences: registry first, INI file fallback with migration.
 * The plain forms use LU_HKEY_LOCAL_MACHINE; the Ex forms take the root key second.
 * reserved1..3 are never interpreted. */
LuStatus LU_API LuWriteStringPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                        const char *section, const char *key, const char *value);
LuStatus LU_API LuReadStringPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                       const char *section, const char *key, const char *defaultValue,
                                       char *destination, uint32_t *size);
LuStatus LU_API LuWriteInt32Preference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                       const char *section, const char *key, int32_t value);
LuStatus LU_API LuReadInt32Preference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                      const char *section, const char *key, int32_t defaultValue, int32_t *result);
LuStatus LU_API LuWriteInt16Preference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                       const char *section, const char *key, int16_t value);
LuStatus LU_API LuReadInt16Preference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                      const char *section, const char *key, int16_t defaultValue, int32_t *result);
LuStatus LU_API LuWriteBooleanPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                         const char *section, const char *key, int16_t value);
LuStatus LU_API LuReadBooleanPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                        const char *section, const char *key, int16_t defaultValue, int16_t *result);
LuStatus LU_API LuDeleteSectionPreference(const char *iniFile, uint32_t reserved1, const char *section);
uint32_t LU_API LuGetStringSizePreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                          const char *section, const char *key);
LuStatus LU_API LuDeletePreferences(const char *iniFile, uint32_t reserved1);
LuStatus LU_API LuWriteStringPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                          uint16_t reserved3, const char *section, const char *key, const char *value);
LuStatus LU_API LuReadStringPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section, const char *key,
                                         const char *defaultValue, char *destination, uint32_t *size);
LuStatus LU_API LuWriteInt32PreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section, const char *key, int32_t value);
LuStatus LU_API LuReadInt32PreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                        uint16_t reserved3, const char *section, const char *key,
                                        int32_t defaultValue, int32_t *result);
LuStatus LU_API LuWriteInt16PreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section, const char *key, int16_t value);
LuStatus LU_API LuReadInt16PreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                        uint16_t reserved3, const char *section, const char *key,
                                        int16_t defaultValue, int32_t *result);
LuStatus LU_API LuWriteBooleanPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                           uint16_t reserved3, const char *section, const char *key, int16_t value);
LuStatus LU_API LuReadBooleanPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                          uint16_t reserved3, const char *section, const char *key,
                                          int16_t defaultValue, int16_t *result);
LuStatus LU_API LuDeleteSectionPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, const char *section);
uint32_t LU_API LuGetStringSizePreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                            uint16_t reserved3, const char *section, const char *key);
LuStatus LU_API LuDeletePreferencesEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1);

/* Block preferences: byte blocks in side files, bookkept as preferences. */
LuStatus LU_API LuWriteBlockPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                       const char *section, const char *key, const void *block, uint32_t blockSize);
LuStatus LU_API LuReadBlockPreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint16_t reserved3,
                                      const char *section, const char *key, const void *defaultBlock,
                                      uint32_t defaultSize, void *destination, uint32_t *size);
uint32_t LU_API LuGetBlockSizePreference(const char *iniFile, uint32_t reserved1, uint32_t reserved2, uint32_t reserved3,
                                         const char *section, const char *key);
LuStatus LU_API LuWriteBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                         uint16_t reserved3, const char *section, const char *key,
                                         const void *block, uint32_t blockSize);
LuStatus LU_API LuReadBlockPreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                        uint16_t reserved3, const char *section, const char *key,
                                        const void *defaultBlock, uint32_t defaultSize, void *destination,
                                        uint32_t *size);
uint32_t LU_API LuGetBlockSizePreferenceEx(const char *iniFile, uint32_t rootKey, uint32_t reserved1, uint32_t reserved2,
                                           uint16_t reserved3, const char *section, const char *key);

/* Registry strings: named strings below the maker's registry key. */
LuStatus LU_API LuWriteRegistryString(uint32_t rootKey, const char *subPath, const char *valueName, const char *text);
LuStatus LU_API LuReadRegistryString(uint32_t rootKey, const char *subPath, const char *valueName, char *destination,
                                     uint32_t *size);
uint32_t LU_API LuGetRegistryStringSize(uint32_t rootKey, const char *subPath, const char *valueName);
LuStatus LU_API LuDeleteRegistry(uint32_t rootKey, const char *subPath);

/* Rectangles: measure, test, order, allocate, convert to and from 16-bit form. */
int32_t  LU_API LuRect_GetWidth(const LuRect *rect);
int32_t  LU_API LuRect_GetHeight(const LuRect *rect);
int16_t  LU_API LuRect_IsEmpty(const LuRect *rect);
int32_t  LU_API LuRect_IsNull(const LuRect *rect);
LuHandle LU_API LuRect_Alloc(int32_t left, int32_t top, int32_t right, int32_t bottom);
void     LU_API LuRect_Normalize(LuRect *rect);
int16_t  LU_API LuRect_Export(const LuRect *rect, LuShortRect *shortRect, int16_t order);
void     LU_API LuRect_Import(LuRect *rect, const LuShortRect *shortRect, int16_t order);

/* Files: open by mode letter, chunked read and write, queries, search, count, copy. */
int32_t  LU_API LuFileClose(LuFileHandle file);
int32_t  LU_API LuFileCopy(LuOfStruct *record, const char *sourceName, const char *destinationName);
int32_t  LU_API LuFileDelete(const char *name, LuOfStruct *record);
int32_t  LU_API LuFileExists(const char *name, const LuOfStruct *ignored, int16_t *exists);
int32_t  LU_API LuFileOpen(const char *name, const char *mode, LuOfStruct *record, LuFileHandle *file);
int32_t  LU_API LuFilePosition(LuFileHandle file, int32_t origin, int32_t offset);
int32_t  LU_API LuFileRead(LuFileHandle file, void *destination, uint32_t *count);
int32_t  LU_API LuFileRename(const LuOfStruct *ignored, const char *oldName, const char *newName);
int32_t  LU_API LuFileSize(const char *name, const LuOfStruct *record, uint32_t *size);
int32_t  LU_API LuFileTell(LuFileHandle file, uint32_t *position);
int32_t  LU_API LuFileWrite(LuFileHandle file, const void *source, int32_t count);
int16_t  LU_API LuFileFind(LuFileFindContext *context, LuUserWord userWord, LuFileFindCallback callback);
uint32_t LU_API LuFileStripPath(const char *path, char *destination);
int32_t  LU_API LuFileDirCount(const char *directory, uint32_t ignored, uint32_t *count);

/* Buffered I/O: a write-back window over an open file. */
int32_t LU_API LuBufferFlush(LuIoBuffer *buffer);
int32_t LU_API LuBufferDestroy(LuIoBuffer *buffer);
int32_t LU_API LuBufferCreate(LuFileHandle file, const char *mode, LuIoBuffer *buffer, uint32_t capacity);
int32_t LU_API LuBufferOpen(const char *name, const char *mode, LuOfStruct *record, LuIoBuffer *buffer, uint32_t capacity);
int32_t LU_API LuBufferClose(LuIoBuffer *buffer);
int32_t LU_API LuBufferSeek(LuIoBuffer *buffer, int32_t origin, int32_t offset);
int32_t LU_API LuBufferRead(LuIoBuffer *buffer, void *destination, int32_t *count);
int32_t LU_API LuBufferWrite(LuIoBuffer *buffer, const void *source, int32_t *count);

#ifdef __cplusplus
}
#endif

#endif /* LUSYS_H */
