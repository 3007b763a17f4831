// File commands: crc, copy, find and map, all through the library's file functions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "lutool.h"

namespace lutool {

namespace {

constexpr uint32_t kReadChunk = 65536;
// Lu_Crc32 takes a signed count: mapped views are summed in steps of this size.
constexpr uint32_t kCrcStep = 1u << 20;

// A file opened through LuFileOpen, closed on every path.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile() { close(); }
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // The library's open result: 1 opened, 2 sharing violation, 0 failed.
    int32_t open(const std::string &name, const char *mode) {
        close();
        LuOfStruct record{};
        return LuFileOpen(name.c_str(), mode, &record, &handle_);
    }
    LuFileHandle handle() const { return handle_; }
    bool close() {
        const bool closed = handle_ == LU_INVALID_FILE || LuFileClose(handle_) == 1;
        handle_ = LU_INVALID_FILE;
        return closed;
    }

private:
    LuFileHandle handle_ = LU_INVALID_FILE;
};

bool fileExists(const std::string &name) {
    int16_t exists = 0;
    return LuFileExists(name.c_str(), nullptr, &exists) == LU_FOUND;
}

std::string cannotOpen(const std::string &name, int32_t openResult) {
    if (openResult == LU_SHARING_VIOLATION) return name + ": in use by another program";
    if (!fileExists(name)) return name + ": no such file";
    return name + ": cannot be opened";
}

// Reads the whole file in chunks; `each` sees every chunk. Empty message on success.
template <typename Each> std::string readChunks(const std::string &name, Each each) {
    OpenedFile file;
    // Mode r lets others read and write, and waits a little for a file that is held.
    const int32_t opened = file.open(name, "r");
    if (opened != 1) return cannotOpen(name, opened);
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        uint32_t count = kReadChunk;
        if (LuFileRead(file.handle(), chunk.data(), &count) != 1) {
            // The count drops to 0 at the end of the file and stays as it was on an error.
            if (count == 0) break;
            return name + ": read error";
        }
        each(chunk.data(), count);
    }
    if (!file.close()) return name + ": cannot be closed";
    return {};
}

uint32_t crcOf(const uint8_t *data, uint32_t size, uint32_t running) {
    while (size > 0) {
        const uint32_t step = size < kCrcStep ? size : kCrcStep;
        running = Lu_Crc32(running, static_cast<int32_t>(step), data);
        data += step;
        size -= step;
    }
    return running;
}

// ---- crc ----

int runCrc(const Command &command, const Args &args) {
    if (args.words.empty()) return usageError(command, "no FILE given");
    int result = kExitOk;
    for (const std::string &name : args.words) {
        uint32_t running = 0xFFFFFFFFu;
        const std::string error = readChunks(name, [&](const uint8_t *data, uint32_t count) {
            running = crcOf(data, count, running);
        });
        if (!error.empty()) {
            result = failed(command, error);
            continue;
        }
        std::printf("%08x  %s\n", static_cast<unsigned>(~running), name.c_str());
    }
    return result;
}

// ---- copy ----

int runCopy(const Command &command, const Args &args) {
    if (args.words.size() != 2) return usageError(command, "needs SRC and DST");
    const std::string &source = args.words[0];
    const std::string &destination = args.words[1];
    if (ioFileCopy(source.c_str(), destination.c_str()) == 1) return kExitOk;
    if (!fileExists(source)) return failed(command, source + ": no such file");
    return failed(command, "cannot copy " + source + " to " + destination);
}

// ---- find ----

struct FindOutput {
    uint32_t entries = 0;
    bool listingFailed = false;
};

int16_t LU_API printEntry(LuFileFindContext *context, LuUserWord userWord) {
    auto *output = reinterpret_cast<FindOutput *>(userWord);
    // Quiet searches report entries only, and an error at the end.
    if (context->state == LU_FIND_ERROR) {
        output->listingFailed = true;
        return 0;
    }
    const auto *entry = static_cast<const WIN32_FIND_DATAA *>(context->findData);
    const bool directory = entry && (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::printf("%s%s\n", context->path, directory ? "\\" : "");
    ++output->entries;
    return 1;
}

bool isDirectory(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int runFind(const Command &command, const Args &args) {
    if (args.words.empty() || args.words.size() > 2)
        return usageError(command, "needs DIR and at most one PATTERN");
    if (args.has("dirs") && args.has("files"))
        return usageError(command, "--dirs and --files exclude each other");
    std::string directory = args.words[0];
    // The search takes the directory without its final separator ("C:" for "C:\").
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/'))
        directory.pop_back();
    const std::string pattern = args.words.size() > 1 ? args.words[1] : "*.*";
    if (directory.size() + 1 + pattern.size() >= LU_MAX_PATH)
        return failed(command, "DIR\\PATTERN is longer than " + std::to_string(LU_MAX_PATH - 1) +
                                   " characters");
    if (!isDirectory(directory)) return failed(command, directory + ": no such directory");

    LuFileFindContext context{};
    context.size = LU_FILE_FIND_CONTEXT_SIZE;
    context.directoriesOnly = args.has("dirs") ? 1 : 0;
    context.filesOnly = args.has("files") ? 1 : 0;
    context.quiet = 1;
    std::strcpy(context.path, directory.c_str());
    std::strcpy(context.pattern, pattern.c_str());
    FindOutput output;
    const int16_t found = LuFileFind(
        &context, reinterpret_cast<LuUserWord>(&output), printEntry);
    if (found == 1) return kExitOk;
    // A listing that cannot begin in a directory that exists matched nothing.
    if (output.entries == 0 && !output.listingFailed) return kExitOk;
    return failed(command, "listing of " + directory + " ended with an error");
}

// ---- map ----

int runMap(const Command &command, const Args &args) {
    if (args.words.size() != 1) return usageError(command, "needs one FILE");
    const std::string &name = args.words[0];
    LuMappedFile map{};
    const void *view = LuMapFile(name.c_str(), nullptr, "r", &map);
    if (!view) {
        uint32_t size = 0;
        if (!fileExists(name)) return failed(command, name + ": no such file");
        if (LuFileSize(name.c_str(), nullptr, &size) == 1 && size == 0)
            return failed(command, name + ": an empty file cannot be mapped");
        return failed(command, name + ": cannot be mapped");
    }
    const uint32_t crc = ~crcOf(static_cast<const uint8_t *>(view), map.size, 0xFFFFFFFFu);
    const uint32_t size = map.size;
    if (LuUnMapFile(&map) != 1) return failed(command, name + ": cannot be unmapped");
    std::printf("size: %u\ncrc: %08x\n", static_cast<unsigned>(size), static_cast<unsigned>(crc));
    return kExitOk;
}

constexpr Option kNoOptions[] = {{nullptr, false}};
constexpr Option kFindOptions[] = {{"dirs", false}, {"files", false}, {nullptr, false}};

} // namespace

std::string readWholeFile(const std::string &name, std::vector<uint8_t> &contents) {
    contents.clear();
    return readChunks(name, [&](const uint8_t *data, uint32_t count) {
        contents.insert(contents.end(), data, data + count);
    });
}

std::string writeWholeFile(const std::string &name, const std::vector<uint8_t> &contents) {
    if (fileExists(name)) {
        LuOfStruct record{};
        if (LuFileDelete(name.c_str(), &record) != 1) return name + ": cannot be replaced";
    }
    OpenedFile file;
    // W: write, not shared, created when missing.
    const int32_t opened = file.open(name, "W");
    if (opened != 1) {
        if (opened == LU_SHARING_VIOLATION) return name + ": in use by another program";
        return name + ": cannot be created";
    }
    if (!contents.empty() &&
        LuFileWrite(file.handle(), contents.data(), static_cast<int32_t>(contents.size())) != 1)
        return name + ": write error";
    if (!file.close()) return name + ": cannot be closed";
    return {};
}

const Command kCrcCommand = {
    "crc",
    "crc FILE...",
    "CRC-32 of each file",
    "Prints the standard CRC-32 of each FILE as eight hexadecimal digits, two spaces and\n"
    "the name, one line per file. The file is read through the library, which waits\n"
    "about 310 ms for a file that another program holds. A FILE that cannot be read\n"
    "gets an error line; the others are still printed, and the exit code is 1.\n",
    kNoOptions,
    runCrc};

const Command kCopyCommand = {
    "copy",
    "copy SRC DST",
    "copy a file",
    "Copies SRC to DST through the library's file copy. DST is created when missing and\n"
    "ends exactly equal to SRC. Prints nothing.\n",
    kNoOptions,
    runCopy};

const Command kFindCommand = {
    "find",
    "find [--dirs|--files] DIR [PATTERN]",
    "list a directory through the library's search",
    "Prints the path of every entry of DIR whose name matches PATTERN (wildcards * and ?,\n"
    "default *.*), one per line; directories end in a backslash. Directories whose names\n"
    "begin with a dot are never listed. --dirs lists directories only, --files files only.\n"
    "A PATTERN that matches nothing prints nothing.\n",
    kFindOptions,
    runFind};

const Command kMapCommand = {
    "map",
    "map FILE",
    "size and CRC-32 of a mapped file",
    "Maps FILE read-only, prints the size of the view (\"size: N\") and the CRC-32 of\n"
    "its bytes (\"crc: xxxxxxxx\"), and unmaps it. An empty file cannot be mapped.\n",
    kNoOptions,
    runMap};

} // namespace lutool
