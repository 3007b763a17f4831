// Fault rows of files, directory search and mapped files: the file calls in both
// names, both searches, the directory count and mapping a file.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files.h"

namespace {

// One family's file functions behind common signatures, so that a single set of rows can sweep
// both names. Where a family's own signature differs, a small wrapper below adapts it.
struct FileCalls {
    // Joined with the operation to label a row, as in "LuFile" and "Open" giving LuFileOpen.
    const char *prefix;
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuFileHandle *);
    int32_t(LU_API *close)(LuFileHandle);
    int32_t(LU_API *read)(LuFileHandle, void *, uint32_t *);
    int32_t(LU_API *write)(LuFileHandle, const void *, int32_t);
    int32_t(LU_API *position)(LuFileHandle, int32_t, int32_t);
    int32_t(LU_API *tell)(LuFileHandle, uint32_t *);
    int32_t(LU_API *size)(const char *, const LuOfStruct *, uint32_t *);
    int32_t(LU_API *remove)(const char *, LuOfStruct *);
    int32_t(LU_API *rename)(const char *, const char *);
    int32_t(LU_API *copy)(const char *, const char *);
    // Takes a bool because the two families write their flag in different widths, 16 bits and 32
    // bits.
    int32_t(LU_API *exists)(const char *, bool &);
};

// LuFileRename wants a record as its first argument, which the common signature lacks. A zeroed
// one is supplied and dropped.
int32_t LU_API luRename(const char *from, const char *to) {
    LuOfStruct scratch{};
    return LuFileRename(&scratch, from, to);
}
int32_t LU_API luCopy(const char *from, const char *to) {
    LuOfStruct record{};
    return LuFileCopy(&record, from, to);
}
// The flag starts at 7, which is neither answer. If the call leaves it untouched or writes
// something other than 0 or 1, the wrapper returns -1, a result the Exists row does not accept.
int32_t LU_API luExists(const char *name, bool &exists) {
    int16_t flag = 7;
    const int32_t result = LuFileExists(name, nullptr, &flag);
    exists = flag == 1;
    return (flag == 0 || flag == 1) ? result : -1;
}
// Same test as luExists, with the 32-bit flag of this family.
int32_t LU_API ioExists(const char *name, bool &exists) {
    int32_t flag = 7;
    const int32_t result = ioFileExists(name, nullptr, &flag);
    exists = flag == 1;
    return (flag == 0 || flag == 1) ? result : -1;
}

// Entries are matched to the members by position. Rename and copy have the same type, so swapping
// those two would compile and run the wrong call.
const FileCalls kFileCalls[] = {
    {"LuFile", LuFileOpen, LuFileClose, LuFileRead, LuFileWrite, LuFilePosition, LuFileTell,
     LuFileSize, LuFileDelete, luRename, luCopy, luExists},
    {"ioFile", ioFileOpen, ioFileClose, ioFileRead, ioFileWrite, ioFilePosition, ioFileTell,
     ioFileSize, ioFileDelete, ioFileRename, ioFileCopy, ioExists},
};

// Adds the rows for each family and sweeps them all at the end. The rows share the fixture's
// handle, record, count and buffer, so each one sets what it depends on in its setup or its call.
TEST_F(FileSweep, FileHandlesInBothNames) {
    for (const FileCalls &calls : kFileCalls) {
        // Points into the table at namespace scope, so the lambdas can keep it after this pass of
        // the loop has ended.
        const FileCalls *c = &calls;
        const std::string p = calls.prefix;
        auto close = [this] { closeFile(); };

        // One open mode to try. The missing flag selects a file that is deleted before the run,
        // and tolerated says that the open may succeed although one step was made to fail.
        struct OpenCase {
            const char *mode;
            bool missing;
            bool tolerated;
            const char *what;
        };
        // Modes that retry or make the file absorb a single failure.
        const OpenCase opens[] = {
            {"R", false, false, "R, existing"},
            {"R+", false, false, "R+, existing"},
            {"W", true, true, "W, missing: made and opened again"},
            {"W+", false, true, "W+, existing: the make-and-open path opens it"},
            {"e", true, true, "e, missing: made by the retry"},
            {"r", false, true, "r, existing: the retry opens it"},
            {"w", false, true, "w, existing: the retry opens it"}};
        for (const OpenCase &o : opens) {
            const std::string target = o.missing ? out_ : data_;
            // The case and the target name are captured by value, because the array and the string
            // are gone by the time of the sweep.
            Row &r =
                add("files", p + "Open", o.what, {{1}, {0}, o.tolerated}, [this, c, o, target] {
                    return Result{c->open(target.c_str(), o.mode, &record_, &file_)};
                });
            r.setUp = [this, o] {
                record_ = LuOfStruct{};
                // Deleted before every run, since an earlier successful open has made the file.
                if (o.missing) DeleteFileA(out_.c_str());
            };
            // Success is not enough when the file was missing: it must exist afterwards. The
            // handle variable is then compared with the result.
            r.check = [this, o](Result result, bool) -> std::string {
                if (o.missing && !lu_test::fileExists(out_) && result == 1)
                    return "opened a file that is not there";
                return handleMatches(result);
            };
            r.tearDown = close;
        }
        // With a null name, the record alone tells which file to open. The setup fills it by
        // opening data_ once and closing that handle again.
        Row *r = &add("files", p + "Open", "reopen from the record", {{1}, {0}},
                      [this, c] { return Result{c->open(nullptr, "R", &record_, &file_)}; });
        r->setUp = [this] {
            record_ = LuOfStruct{};
            LuFileOpen(data_.c_str(), "R", &record_, &file_);
            closeFile();
        };
        r->check = [this](Result result, bool) { return handleMatches(result); };
        r->tearDown = close;

        // No failing result is listed, so a close has to return 1. The variable is reset after the
        // call so that the fixture's own closeFile does not close the handle a second time.
        r = &add("files", p + "Close", "", {{1}, {}}, [this, c] {
            const Result result = c->close(file_);
            file_ = LU_INVALID_FILE;
            return result;
        });
        r->setUp = openData("r");

        // A failed read leaves the count as it was; a good one reads the whole file.
        r = &add("files", p + "Read", "three chunks", {{1}, {0}}, [this, c] {
            // Buffer and count are ten more than the file holds: 70010 are asked for and a good
            // read must lower the count to 70000. This also tells a good count from one left
            // unchanged.
            buffer_.assign(kDataSize + 10, '\0');
            count_ = static_cast<uint32_t>(kDataSize + 10);
            return Result{c->read(file_, buffer_.data(), &count_)};
        });
        r->setUp = openData("r");
        r->check = [this](Result result, bool) -> std::string {
            if (result == 0) return count_ == kDataSize + 10 ? "" : "failed read changed the count";
            if (count_ != kDataSize ||
                std::memcmp(buffer_.data(), dataBytes_.data(), kDataSize) != 0)
                return "read delivered other bytes";
            return "";
        };
        r->tearDown = close;

        r = &add("files", p + "Write", "three chunks", {{1}, {0}},
                 [this, c] { return Result{c->write(file_, dataBytes_.data(), kDataSize)}; });
        r->setUp = openOut("w");
        r->check = [this](Result result, bool) -> std::string {
            // The handle is closed before the file is read back. The teardown may call closeFile
            // again, because it skips an invalid handle.
            closeFile();
            if (result == 1 && lu_test::readFile(out_) != dataBytes_)
                return "file holds other bytes";
            return "";
        };
        r->tearDown = close;

        // Five bytes before the end of a 70000-byte file, which is offset 69995. Only the result
        // is examined.
        r = &add("files", p + "Position", "", {{1}, {0}},
                 [this, c] { return Result{c->position(file_, LU_ORIGIN_END, -5)}; });
        r->setUp = openData("r");
        r->tearDown = close;

        r = &add("files", p + "Tell", "", {{1}, {0}}, [this, c] {
            // Starts at a value that is neither right answer: success must store 123, the offset
            // set up below, and failure must store 0. A 77 left behind fails the check either way.
            position_ = 77;
            return Result{c->tell(file_, &position_)};
        });
        r->setUp = [this] {
            openData("r")();
            LuFilePosition(file_, LU_ORIGIN_START, 123);
        };
        r->check = [this](Result result, bool) -> std::string {
            if (position_ != (result == 1 ? 123u : 0u))
                return "position " + std::to_string(position_);
            return "";
        };
        r->tearDown = close;

        r = &add("files", p + "Size", "", {{1}, {0}, true}, [this, c] {
            // Unlike Tell, a failed size query must leave the variable alone, so this marker has
            // to survive a failure and give way to 70000 on success.
            count_ = 0xDEADBEEF;
            return Result{c->size(data_.c_str(), nullptr, &count_)};
        });
        r->check = [this](Result result, bool) -> std::string {
            if (count_ != (result == 1 ? kDataSize : 0xDEADBEEFu))
                return "size " + std::to_string(count_);
            return "";
        };

        r = &add("files", p + "Exists", "", {{LU_FOUND}, {LU_NOT_FOUND}}, [this, c] {
            bool exists = false;
            const int32_t result = c->exists(data_.c_str(), exists);
            // Result and flag must tell the same story. LU_FOUND with a false flag, or another
            // result with a true one, becomes -1 and is refused.
            return Result{(result == LU_FOUND) == exists ? result : -1};
        });

        r = &add("files", p + "Delete", "", {{1}, {0}},
                 [this, c] { return Result{c->remove(out_.c_str(), &record_)}; });
        r->setUp = [this] { lu_test::writeFile(out_, "to delete"); };
        // Exactly one of the two must hold: the call succeeded or the file is still there.
        r->check = [this](Result result, bool) {
            return (result == 1) != lu_test::fileExists(out_) ? "" : "result and file disagree";
        };

        r = &add("files", p + "Rename", "", {{1}, {0}},
                 [this, c] { return Result{c->rename(out_.c_str(), other_.c_str())}; });
        r->setUp = [this] {
            // A target left by an earlier run would change the conditions of the rename, so it is
            // removed first.
            DeleteFileA(other_.c_str());
            lu_test::writeFile(out_, "moving");
        };
        r->check = [this](Result result, bool) {
            // Success requires the new name to exist and the old one to be gone. After a failure
            // just that finished state is refused, so both files may still stand.
            return (result == 1) == (lu_test::fileExists(other_) && !lu_test::fileExists(out_))
                       ? ""
                       : "result and files disagree";
        };

        // The copy is exact: an older, longer destination is cut.
        r = &add("files", p + "Copy", "over a longer file", {{1}, {0}, true},
                 [this, c] { return Result{c->copy(data_.c_str(), out_.c_str())}; });
        // The destination starts at 75000 bytes and the source has 70000. If the last 5000 were
        // not cut, the comparison of whole files would fail.
        r->setUp = [this] { lu_test::writeFile(out_, lu_test::bytePattern(kDataSize + 5000, 9)); };
        r->check = [this](Result result, bool) -> std::string {
            if (result == 1 && lu_test::readFile(out_) != dataBytes_) return "copy differs";
            return "";
        };
    }
    sweepAll();
}

// Collects what a search reports: every notification state in order, and the entry names as a set,
// so the order of the listing does not matter.
struct FindRecord {
    std::vector<uint16_t> states;
    std::set<std::string> names;
    // The record travels through the search as the callback's user word, and of turns the word
    // back into a reference. The record must therefore stay in place until the search returns.
    LuUserWord word() { return reinterpret_cast<LuUserWord>(this); }
    static FindRecord &of(LuUserWord word) { return *reinterpret_cast<FindRecord *>(word); }
};

int16_t LU_API onLuFind(LuFileFindContext *context, LuUserWord word) {
    FindRecord &seen = FindRecord::of(word);
    seen.states.push_back(context->state);
    if (context->state == LU_FIND_FIRST || context->state == LU_FIND_NEXT) {
        // This context carries a path, so the name is what follows the last separator: a path
        // ending in list\a.txt yields a.txt. A path without a separator is taken whole.
        const char *name = std::strrchr(context->path, lu_test::kPathSeparator);
        seen.names.insert(name ? name + 1 : context->path);
    }
    return 1;
}

// Counterpart of onLuFind for the other context type, whose name member is stored as it stands
// with no path to cut off.
int32_t LU_API onIoFind(ioFileFindContext *context, LuUserWord word) {
    FindRecord &seen = FindRecord::of(word);
    seen.states.push_back(context->state);
    if (context->state == LU_FIND_FIRST || context->state == LU_FIND_NEXT)
        seen.names.insert(context->name);
    return 1;
}

TEST_F(FileSweep, SearchCountAndMapping) {
    // Shared by both search rows and static, so that the checks can read it without a capture;
    // each call empties it first.
    static FindRecord seen;
    Row *r = &add("search", "LuFileFind", "two files and a directory", {{1}, {0}}, [this] {
        seen = FindRecord{};
        LuFileFindContext context{};
        context.size = LU_FILE_FIND_CONTEXT_SIZE;
        std::strcpy(context.path, list_.c_str());
        return Result{LuFileFind(&context, seen.word(), onLuFind)};
    });
    r->check = [](Result result, bool) -> std::string {
        if (result != 1) return "";
        const std::set<std::string> all{"a.txt", "b.txt", "sub"};
        // The sets must be equal, so an extra entry fails as well as a missing one. This search is
        // given the bare directory and must not report the dot entries.
        if (seen.names != all) return "entries missing";
        if (seen.states.front() != LU_FIND_START || seen.states.back() != LU_FIND_END)
            return "start or end notification missing";
        return "";
    };

    r = &add("search", "ioFileFind", "every entry", {{1}, {0}}, [this] {
        seen = FindRecord{};
        ioFileFindContext context{};
        context.size = LU_IO_FILE_FIND_CONTEXT_SIZE;
        // The pattern goes in through the same member from which the callback later takes the
        // names. With *.* the dot entries are expected as well, five names in all.
        std::strcpy(context.name, (list_ + "\\*.*").c_str());
        return Result{ioFileFind(&context, seen.word(), onIoFind)};
    });
    r->check = [](Result result, bool) -> std::string {
        // The last notification always comes, with the end or the error state.
        const uint16_t last = seen.states.back();
        // The closing state depends on the result, so a failed search is checked too, unlike in
        // the LuFileFind row.
        if (last != (result == 1 ? LU_FIND_END : LU_FIND_ERROR)) return "wrong last notification";
        const std::set<std::string> all{".", "..", "a.txt", "b.txt", "sub"};
        if (result == 1 && seen.names != all) return "entries missing";
        return "";
    };
    // The record is refused before anything is allocated: the start callback says so.
    r->check = [r, check = r->check](Result result, bool injected) -> std::string {
        // Must come before the earlier check, which takes the last element of states and may not
        // do that on an empty vector. No notifications at all is accepted only with result 0.
        if (seen.states.empty()) return result == 0 ? "" : "success without notifications";
        return check(result, injected);
    };

    r = &add("search", "LuFileDirCount", "", {{LU_FOUND}, {0, LU_NOT_FOUND}}, [this] {
        // 99 is no valid outcome for this directory. Success must give 5, the three entries made
        // by the fixture and the two dot entries, and result 0 must leave 0.
        count_ = 99;
        return Result{LuFileDirCount(list_.c_str(), 0, &count_)};
    });
    r->check = [this](Result result, bool) -> std::string {
        if (result == LU_FOUND && count_ != 5) return "counted " + std::to_string(count_);
        if (result == 0 && count_ != 0) return "failed count left " + std::to_string(count_);
        return "";
    };

    using Map =
        const void *(LU_API *)(const char *, const LuOfStruct *, const char *, LuMappedFile *);
    // Both functions share one signature, so one loop covers them; the alias gives the two pairs
    // the same type.
    for (auto [name, map] : {std::pair<const char *, Map>{"LuMapFileEx", LuMapFileEx},
                             std::pair<const char *, Map>{"LuMapFile", LuMapFile}}) {
        // The initialiser m = map makes an ordinary variable, since a structured binding could not
        // be captured directly before C++20.
        r = &add("mapped files", name, "", {{kNonZero}, {0}, true}, [this, m = map] {
            map_ = LuMappedFile{};
            view_ = m(data_.c_str(), nullptr, "r", &map_);
            return asResult(view_);
        });
        r->check = [this](Result, bool) -> std::string {
            // A null view passes here, as the row's outcome already judges the failure. A view
            // that was delivered must have the file's size and bytes.
            if (view_ &&
                (map_.size != kDataSize || std::memcmp(view_, dataBytes_.data(), kDataSize) != 0))
                return "view differs from the file";
            return "";
        };
        r->tearDown = [this] {
            // Unmapped only if the call gave a view, and then cleared so that no later step uses
            // the old address.
            if (view_) LuUnMapFile(&map_);
            view_ = nullptr;
        };
    }
    // The mapping is made in the setup, so the injected failures meet only the unmapping. No
    // failing result is listed, and the call itself releases the view, so no teardown is needed.
    r = &add("mapped files", "LuUnMapFile", "", {{1}, {}},
             [this] { return Result{LuUnMapFile(&map_)}; });
    r->setUp = [this] { LuMapFileEx(data_.c_str(), nullptr, "R", &map_); };
    sweepAll();
}

} // namespace
