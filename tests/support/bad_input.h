// Bad input at the entry points, as rows that each family's test program keeps with
// its other tests: null pointers, names and paths of 259 to 65636 bytes, counts and
// sizes of 0, -1, 0x7FFFFFFF and 0xFFFFFFFF, indices past the end, records of the
// wrong size or kind. A row names the entry point and what is wrong with the input,
// makes the call, and states the family's failure answer and, where the call was given
// something to read or write, what it must find there afterwards. The runner checks on
// top that the call left no trace: the same resources held, no file made or removed in
// the working directory and, for the families that reach them, nothing new in the
// registry or among the side files.
//
// Every string built here ends on the last byte before a page that nobody may touch,
// and so does every destination and record, so that an over-read or an over-write
// faults at once; the fault is reported with the row it happened in.
//
// Sizes that describe the caller's own memory (a block and its length, an index list
// and its count, a destination and its capacity) are taken at the caller's word, as
// memcpy takes them: rows try them where the library must refuse or bound them, never
// with less memory behind them than they claim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lusys.h"

// An entry point's name, checked by the compiler. test_bad_input finds every name so
// written in the family test programs and checks that each export has a row.
#define ENTRY_POINT(name) (static_cast<void>(&name), #name)

namespace lu_test::bad_input {

// 259 is the longest path the platform takes; 65636 is what a 16-bit length (the
// platform's counted strings) would take for 100.
constexpr std::size_t kLongLengths[] = {259, 260, 261, 1024, 65536, 65636};
// The byte of every long name.
constexpr char kFill = 'q';

std::string hex(std::uint32_t value);
std::string byteCount(std::size_t length); // "N bytes"

// ---- memory at the edge of a guard page ------------------------------------------

// `size` bytes of the fill that end where a page that faults on any access begins.
// They stay for the life of the program.
char *guardedBytes(std::size_t size, char fill = '\0');
// The text with its terminator as the last readable byte.
const char *guardedText(const std::string &text);

template <typename T> T *guardedRecord(const T &value) {
    T *record = reinterpret_cast<T *>(guardedBytes(sizeof(T)));
    std::memcpy(static_cast<void *>(record), &value, sizeof(T));
    return record;
}

template <typename T> T zeroed() {
    T value;
    std::memset(static_cast<void *>(&value), 0, sizeof value);
    return value;
}

template <typename T> bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// With 64-bit handles a stream record has padding, which copies need not keep.
bool sameBytes(const LuStream &a, const LuStream &b);

// The pointer checks and the streams that ask them fault on purpose, inside the
// platform's own handler: no report of those while one of these lives.
class Probing {
public:
    Probing();
    ~Probing();
    Probing(const Probing &) = delete;
    Probing &operator=(const Probing &) = delete;
};

// ---- long names and the files they might reach -----------------------------------

std::string filler(std::size_t length);
// A name of the filler, `length` bytes without its terminator, at the guard.
const char *longName(std::size_t length);
// The working directory, without a final separator.
std::string workDirectory();
// A full path in the working directory, `length` bytes in all (at the guard).
std::string longPathText(std::size_t length);
const char *longPath(std::size_t length);
// A path of `length` bytes in all whose directory takes the filler, with a short file
// name: refused for its directory however deep the working directory is.
const char *longDirectoryPath(std::size_t length);

// This program's mark in the names of registry keys and files its rows make.
std::string tag();
// The full path of a file of the working directory by a name of the rows' own (which
// the next run may remove), at the guard: for files that no row makes.
const char *freshPath(const std::string &name);

// A file of the working directory holding "0123456789", there for the whole program.
const std::string &presentFile();
// An INI text whose entries a read reaches only through a name cut short: a key and a
// section of the filler, 100 bytes long, as a 16-bit length would make of 65636.
const std::string &cutShortEntries();
// Files whose full paths are the first 100, 127 and 128 bytes of the long paths: a name
// cut short on the way (a 16-bit length, the open-file record's path field) would reach
// one of them. Read as an INI file, each names the value 5.
void makeDecoyFiles();

// ---- rows ------------------------------------------------------------------------

// A call's result, widened: integers keep their value, pointers give their address.
using Result = std::int64_t;

template <typename T> Result result(T value) {
    if constexpr (std::is_null_pointer_v<T>) {
        return 0;
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<Result>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        return static_cast<Result>(value);
    }
}

// The answers a row accepts.
class Expected {
public:
    static Expected oneOf(std::vector<Result> values) { return Expected(std::move(values), true); }
    static Expected noneOf(std::vector<Result> values) { return Expected(std::move(values), false); }
    bool matches(Result got) const;
    std::string describe() const;

private:
    Expected(std::vector<Result> values, bool accepted) : values_(std::move(values)), accepted_(accepted) {}
    std::vector<Result> values_;
    bool accepted_;
};

template <typename T> Expected is(T value) { return Expected::oneOf({result(value)}); }
template <typename... T> Expected isOneOf(T... values) { return Expected::oneOf({result(values)...}); }
template <typename T> Expected isNot(T value) { return Expected::noneOf({result(value)}); }
// A call without a result, or one whose result is the platform's business.
inline Expected anything() { return Expected::noneOf({}); }

// One bad input: the entry point, what is wrong with the input, the call (a lambda
// with or without a result), the answer expected, and optionally a check (EXPECT_*)
// of what the call was given to read or write: as it was, or as the call must leave it.
struct Row {
    template <typename Call>
    Row(const char *entryPoint, std::string input, Call call, Expected expected,
        std::function<void()> check = {})
        : entryPoint(entryPoint), input(std::move(input)), call(widened(std::move(call))),
          expected(std::move(expected)), check(std::move(check)) {}

    const char *entryPoint; // ENTRY_POINT(name)
    std::string input;
    std::function<Result()> call;
    Expected expected;
    std::function<void()> check;

private:
    template <typename Call> static std::function<Result()> widened(Call call) {
        if constexpr (std::is_void_v<std::invoke_result_t<Call &>>) {
            return [call]() mutable {
                call();
                return Result{0};
            };
        } else {
            return [call]() mutable { return result(call()); };
        }
    }
};

// What the runner watches besides the resources held and the working directory.
enum class Watched {
    OwnFilesOnly,
    // Also the stores every program shares, which only the registry families' calls
    // reach: keys and values below "Software\Morva" that carry this program's mark or a
    // run of the filler, and the side files of the Windows directory's "ludat". The
    // programs that watch them take the registry lock, so that no other program's rows
    // change them meanwhile.
    SharedStoresToo,
};

// Runs the rows in order, each checked as above and named in every failure.
void run(const std::vector<Row> &rows, Watched watched = Watched::OwnFilesOnly);

} // namespace lu_test::bad_input
