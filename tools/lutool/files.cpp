// File commands: crc, copy, find and map, all through the library's file functions.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#endif

#include "lutool.h"

namespace lutool {

namespace {

// Carries out the crc, copy, find and map commands and supplies the path, error-text and
// whole-file helpers that the block command also uses. Named files are read through readChunks,
// which opens them with OpenedFile, hands each chunk to a callback and returns an error text that
// is empty on success. The crc and map commands both sum through crcOf, so they agree on the same
// bytes. After a failed library call the code probes paths and error records to choose its
// message.
constexpr uint32_t kReadChunk = 65536;
// Lu_Crc32 takes a signed count: mapped views are summed in steps of this size.
constexpr uint32_t kCrcStep = 1u << 20;
// The open-file record's path field holds the full path and its terminator.
constexpr std::size_t kLongestOpenPath = sizeof(LuOfStruct{}.szPathName) - 1;
// The largest block a block preference holds.
constexpr uint32_t kLargestBlock = 0x7FFFFFFFu;

// A file opened through LuFileOpen, closed on every path.
class OpenedFile {
public:
    OpenedFile() = default;
    // The result of this close is lost, so code that must report a failed close calls close()
    // itself before returning.
    ~OpenedFile() { close(); }
    // A copy would close the same handle a second time.
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    // The library's open result: 1 opened, 2 sharing violation, 0 failed.
    int32_t open(const std::string &name, const char *mode) {
        // Lets one object be opened again without leaking the earlier handle; the fresh record
        // keeps an old error code out of openFailure.
        close();
        record_ = LuOfStruct{};
        return LuFileOpen(name.c_str(), mode, &record_, &handle_);
    }
    LuFileHandle handle() const { return handle_; }
    const LuOfStruct &record() const { return record_; }
    // True when nothing was open, so calling it twice is harmless. The handle is forgotten even
    // when closing fails, which keeps the destructor from trying it again.
    bool close() {
        const bool closed = handle_ == LU_INVALID_FILE || LuFileClose(handle_) == 1;
        handle_ = LU_INVALID_FILE;
        return closed;
    }

private:
    LuFileHandle handle_ = LU_INVALID_FILE;
    LuOfStruct record_{};
};

bool fileExists(const std::string &name) {
    int16_t exists = 0;
    // The answer is taken from the return value; the output variable is only there to be filled.
    return LuFileExists(name.c_str(), nullptr, &exists) == LU_FOUND;
}

bool isAbsolute(const std::string &name) {
    if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return true;
#ifdef _WIN32
    return name.size() > 1 && name[1] == ':';
#else
    return false;
#endif
}

// The length of the full path the open record would have to hold.
std::size_t fullPathLength(const std::string &name) {
    if (isAbsolute(name)) return name.size();
    char directory[LU_MAX_PATH * 4] = "";
    const DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
    // The call returns 0 on failure and the size it needs when the buffer is too small. In both
    // cases the text is unusable, and the name's own length is the best figure left.
    if (length == 0 || length >= sizeof directory) return name.size();
    const bool separated = directory[length - 1] == '\\' || directory[length - 1] == '/';
    return length + (separated ? 0 : 1) + name.size();
}

// A symbolic link, which deleting and creating the file would replace by a plain file.
bool isSymbolicLink(const std::string &name) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(name.c_str());
    // The attributes are those of the link itself, not of its target. Every reparse point counts,
    // so junctions are refused too.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::string path = name;
    // lstat takes only / as a separator, so backslashes are turned in a copy of the name.
    for (char &c : path)
        if (c == '\\') c = '/';
    struct stat status;
    // A name that does not exist is no link, which lets writeWholeFile go on to create it.
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
#endif
}

// Reads the whole file in chunks; `each` sees every chunk. Empty message on success.
template <typename Each> std::string readChunks(const std::string &name, Each each) {
    OpenedFile file;
    // Mode r lets others read and write, and waits a little for a file that is held.
    const int32_t opened = file.open(name, "r");
    if (opened != 1) return openFailure(name, opened, file.record());
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        // Both the request and the result, so it must be reset before each read.
        uint32_t count = kReadChunk;
        if (LuFileRead(file.handle(), chunk.data(), &count) != 1) {
            // The count drops to 0 at the end of the file and stays as it was on an error.
            if (count == 0) break;
            return name + ": read error";
        }
        // The buffer is reused by the next read: a callback must take its bytes now, and only the
        // first count of them.
        each(chunk.data(), count);
    }
    // Closed by hand so that a failure is reported, although the callback has seen all the data by
    // then.
    if (!file.close()) return name + ": cannot be closed";
    return {};
}

// Takes and returns the running value without the final inversion, so calls can be chained over
// chunks: the caller starts with 0xFFFFFFFF and complements the last result. A view of 2,500,000
// bytes is summed in steps of 1,048,576, 1,048,576 and 402,848; a size of 0 returns running
// unchanged.
uint32_t crcOf(const uint8_t *data, uint32_t size, uint32_t running) {
    while (size > 0) {
        const uint32_t step = size < kCrcStep ? size : kCrcStep;
        running = Lu_Crc32(running, static_cast<int32_t>(step), data);
        data += step;
        size -= step;
    }
    return running;
}

// Standard input as it comes, in chunks. Empty message on success.
std::string readStandardInput(uint32_t &running) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY); // bytes as they are, no CR dropped
#endif
    std::vector<uint8_t> chunk(kReadChunk);
    for (;;) {
        const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), stdin);
        // The last, partly filled chunk is summed before the short count ends the loop.
        running = crcOf(chunk.data(), static_cast<uint32_t>(count), running);
        if (count < chunk.size()) break;
    }
    // A short count means either the end or an error, and only ferror tells them apart.
    return std::ferror(stdin) ? "cannot read standard input" : "";
}

// ---- crc ----

int runCrc(const Command &command, const Args &args) {
    if (args.words.empty()) return usageError(command, "no FILE given");
    std::size_t inputs = 0;
    for (const std::string &name : args.words)
        inputs += name == "-";
    // Standard input can be read through only once; a second - would find it at its end.
    if (inputs > 1) return usageError(command, "- can be given once");
    int result = kExitOk;
    for (const std::string &name : args.words) {
        // Starts afresh for each name. An input of no bytes leaves it as it is, and its complement
        // prints as 00000000.
        uint32_t running = 0xFFFFFFFFu;
        const std::string error =
            name == "-" ? readStandardInput(running)
                        : readChunks(name, [&](const uint8_t *data, uint32_t count) {
                              running = crcOf(data, count, running);
                          });
        if (!error.empty()) {
            // The failure is remembered while the remaining names are still summed; a later
            // success does not reset it.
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
    LuOfStruct record{};
    if (LuFileCopy(&record, source.c_str(), destination.c_str()) == 1) return kExitOk;
    // The copy gives no open result, so 0 is passed and openFailure works from the record and the
    // name.
    if (!fileExists(source)) return failed(command, openFailure(source, 0, record));
    const std::string directory = directoryOf(destination);
    if (!directory.empty() && !isDirectory(directory))
        return failed(command, destination + ": no such directory " + directory);
    // Stays empty when neither a path length nor an error code explains the failure, and the
    // message then ends after the destination.
    std::string cause;
    if (fullPathLength(destination) > kLongestOpenPath || fullPathLength(source) > kLongestOpenPath)
        cause = ": a full path is longer than the " + std::to_string(kLongestOpenPath) +
                " bytes an open-file record holds";
    else if (record.nErrCode != 0)
        cause = ": " + platformErrorText(record.nErrCode);
    return failed(command, "cannot copy " + source + " to " + destination + cause);
}

// ---- find ----

struct FindOutput {
    // runFind compares this with 0 to tell a listing that gave nothing from one that broke off
    // midway.
    uint32_t entries = 0;
    bool listingFailed = false;
};

// Called by LuFileFind for each entry; userWord carries the address of the FindOutput in runFind's
// frame, which therefore has to outlive the search. Returns 1 after an entry and 0 after an error.
int16_t LU_API printEntry(LuFileFindContext *context, LuUserWord userWord) {
    auto *output = reinterpret_cast<FindOutput *>(userWord);
    // Quiet searches report entries only, and an error at the end.
    if (context->state == LU_FIND_ERROR) {
        output->listingFailed = true;
        return 0;
    }
    const auto *entry = static_cast<const WIN32_FIND_DATAA *>(context->findData);
    // An entry without find data is printed as a plain name, with no separator.
    const bool directory = entry && (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // The temporary string lives until the end of the whole printf statement, so its c_str() is
    // still valid when it is printed.
    std::printf("%s%s\n", context->path, directory ? std::string(1, kPathSeparator).c_str() : "");
    ++output->entries;
    return 1;
}

int runFind(const Command &command, const Args &args) {
    if (args.words.empty() || args.words.size() > 2)
        return usageError(command, "needs DIR and at most one PATTERN");
    if (args.has("dirs") && args.has("files"))
        return usageError(command, "--dirs and --files exclude each other");
    // A copy, because trailing separators are stripped from it; the loop stops at one character,
    // so a lone separator survives as the root.
    std::string directory = args.words[0];
    // The search takes the directory without its final separator ("C:" for "C:\").
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/'))
        directory.pop_back();
    const std::string pattern = args.words.size() > 1 ? args.words[1] : "*.*";
    // Has to stay ahead of the strcpy calls below, which check no lengths. The 1 is the separator
    // between the two parts, so a joined length of LU_MAX_PATH - 1 is the longest accepted.
    if (directory.size() + 1 + pattern.size() >= LU_MAX_PATH)
        return failed(command, std::string("DIR") + kPathSeparator + "PATTERN is longer than " +
                                   std::to_string(LU_MAX_PATH - 1) + " characters");
    if (!isDirectory(directory)) return failed(command, directory + ": no such directory");

    LuFileFindContext context{};
    context.size = LU_FILE_FIND_CONTEXT_SIZE;
    context.directoriesOnly = args.has("dirs") ? 1 : 0;
    context.filesOnly = args.has("files") ? 1 : 0;
    // printEntry depends on this: it treats every state other than LU_FIND_ERROR as an entry to
    // print.
    context.quiet = 1;
    std::strcpy(context.path, directory.c_str());
    std::strcpy(context.pattern, pattern.c_str());
    FindOutput output;
    const int16_t found = LuFileFind(
        &context, reinterpret_cast<LuUserWord>(&output), printEntry);
    if (found == 1) return kExitOk;
    // A listing that cannot begin in a directory that can be listed matched nothing.
    uint32_t count = 0;
    // Counting the directory's entries is a second opinion: if that works, the directory is
    // readable and the pattern simply matched nothing, which is a success without output.
    if (output.entries == 0 && !output.listingFailed &&
        LuFileDirCount(directory.c_str(), 0, &count) == LU_FOUND)
        return kExitOk;
    if (output.entries == 0)
        return failed(command, directory + ": the directory cannot be read");
    // Entries printed before the error stay on standard output; only the exit code and this
    // message show that the list is incomplete.
    return failed(command, "listing of " + directory + " ended with an error");
}

// ---- map ----

int runMap(const Command &command, const Args &args) {
    if (args.words.size() != 1) return usageError(command, "needs one FILE");
    const std::string &name = args.words[0];
    LuMappedFile map{};
    const void *view = LuMapFile(name.c_str(), nullptr, "r", &map);
    if (!view) {
        // Filled only for the diagnosis: a file that exists with size 0 gets its own message, as
        // it has nothing to map.
        uint32_t size = 0;
        if (!fileExists(name)) return failed(command, name + ": no such file");
        if (LuFileSize(name.c_str(), nullptr, &size) == 1 && size == 0)
            return failed(command, name + ": an empty file cannot be mapped");
        return failed(command, name + ": cannot be mapped");
    }
    // Has to be computed while the view is still mapped, since its address is not valid after
    // LuUnMapFile.
    const uint32_t crc = ~crcOf(static_cast<const uint8_t *>(view), map.size, 0xFFFFFFFFu);
    // Copied out first, so that printing does not depend on what LuUnMapFile leaves in the record.
    const uint32_t size = map.size;
    if (LuUnMapFile(&map) != 1) return failed(command, name + ": cannot be unmapped");
    // Printed only after unmapping has succeeded, so a failure gives an error and no result lines.
    std::printf("size: %u\ncrc: %08x\n", static_cast<unsigned>(size), static_cast<unsigned>(crc));
    return kExitOk;
}

// The entry with a null name ends an option table, so even a command without options needs one.
constexpr Option kNoOptions[] = {{nullptr, false}};
constexpr Option kFindOptions[] = {{"dirs", false}, {"files", false}, {nullptr, false}};

} // namespace

// The directory part of a path, empty for a bare name.
std::string directoryOf(const std::string &name) {
    const std::size_t slash = name.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    // A separator at the very start is kept, as it is the root: /a gives /, while dir\a gives dir.
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

bool isDirectory(const std::string &path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would take a
    // missing path for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Turns a failed open into one message by testing causes in order, the first match winning. The
// sharing violation comes first because it is already known from the result or the record; the
// later tests probe the file system as it is now.
std::string openFailure(const std::string &name, int32_t openResult, const LuOfStruct &record) {
    if (openResult == LU_SHARING_VIOLATION || record.nErrCode == ERROR_SHARING_VIOLATION)
        return name + ": in use by another program";
    if (fullPathLength(name) > kLongestOpenPath)
        return name + ": its full path is longer than the " + std::to_string(kLongestOpenPath) +
               " bytes an open-file record holds";
    const std::string directory = directoryOf(name);
    if (!directory.empty() && !isDirectory(directory))
        return name + ": no such directory " + directory;
    // Tested before the access code because Windows reports opening a directory as a file as
    // access denied.
    if (isDirectory(name)) return name + ": is a directory";
    if (record.nErrCode == ERROR_ACCESS_DENIED) return name + ": access denied";
    if (!fileExists(name)) return name + ": no such file";
    if (record.nErrCode != 0) return name + ": " + platformErrorText(record.nErrCode);
    return name + ": cannot be opened";
}

std::string readBlockFile(const std::string &name, std::vector<uint8_t> &contents) {
    contents.clear();
    // A file too large for a block is refused before a byte of it is read.
    OpenedFile file;
    const int32_t opened = file.open(name, "r");
    if (opened != 1) return openFailure(name, opened, file.record());
    uint32_t end = 0;
    const bool sized = LuFilePosition(file.handle(), LU_ORIGIN_END, 0) == 1 &&
                       LuFileTell(file.handle(), &end) == 1;
    // Closed before the outcome of the size query is judged, and before readWholeFile opens the
    // same name again.
    if (!file.close()) return name + ": cannot be closed";
    if (!sized) return name + ": its size cannot be had (a block holds 2 GiB at most)";
    // A size of 0x7FFFFFFF is still accepted; 0x80000000 is the first refused.
    if (end > kLargestBlock) return name + ": larger than the 2 GiB a block holds";
    const std::string error = readWholeFile(name, contents);
    // It may have grown since.
    if (error.empty() && contents.size() > kLargestBlock) {
        contents.clear();
        return name + ": larger than the 2 GiB a block holds";
    }
    return error;
}

std::string readWholeFile(const std::string &name, std::vector<uint8_t> &contents) {
    // Old contents are dropped even if the open then fails. After a read error the chunks read so
    // far remain, so callers must test the message before using the bytes.
    contents.clear();
    return readChunks(name, [&](const uint8_t *data, uint32_t count) {
        contents.insert(contents.end(), data, data + count);
    });
}

std::string writeWholeFile(const std::string &name, const std::vector<uint8_t> &contents) {
    // Has to come before the deletion, which would remove the link itself.
    if (isSymbolicLink(name)) return name + ": a symbolic link, not replaced";
    if (fileExists(name)) {
        LuOfStruct record{};
        if (LuFileDelete(name.c_str(), &record) != 1) return name + ": cannot be replaced";
    }
    OpenedFile file;
    // W: write, not shared, created when missing.
    const int32_t opened = file.open(name, "W");
    if (opened != 1) return openFailure(name, opened, file.record());
    // Empty contents skip the write, and the open has already created the empty file. The count is
    // passed as a signed 32-bit value, so contents may hold at most 0x7FFFFFFF bytes.
    if (!contents.empty() &&
        LuFileWrite(file.handle(), contents.data(), static_cast<int32_t>(contents.size())) != 1)
        return name + ": write error";
    // Closing by hand makes a failure at this last step an error instead of losing it in the
    // destructor.
    if (!file.close()) return name + ": cannot be closed";
    return {};
}

const Command kCrcCommand = {
    "crc",
    "crc FILE...",
    "CRC-32 of each file",
    "Prints the standard CRC-32 of each FILE as eight hexadecimal digits, two spaces and\n"
    "the name, one line per file; a FILE of - is standard input (once). The file is read\n"
    "through the library, which waits\n"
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

// The default pattern and the exclusion of --dirs with --files are set in runFind; keep this text
// in step with them.
const Command kFindCommand = {
    "find",
    "find [--dirs|--files] DIR [PATTERN]",
    "list a directory through the library's search",
    "Prints the path of every entry of DIR whose name matches PATTERN (wildcards * and ?,\n"
    "default *.*), one per line; directories end in a separator (\\ on Windows, / natively).\n"
    "Directories whose names begin with a dot are never listed. --dirs lists directories\n"
    "only, --files files only. A PATTERN that matches nothing prints nothing; a directory\n"
    "that cannot be read is an error.\n",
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
