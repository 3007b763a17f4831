// Fault rows of buffered I/O in both names and of streams over files.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "files.h"

namespace {

// Sweeps the buffered I/O calls under both of their names, then the stream calls over real files.
// A set-up opens io_ or stream_ on a scratch file, the row's call works on it, the check compares
// the result with the state left behind, and the tear-down closes what is still open. For buffers,
// a non-null io_.data marks a live block and decides whether there is anything to release. Set-up
// and clean-up use the LuBuffer names in both passes, so only the call under test changes.
struct BufferCalls {
    const char *prefix;
    int32_t(LU_API *flush)(LuIoBuffer *);
    int32_t(LU_API *destroy)(LuIoBuffer *);
    int32_t(LU_API *create)(LuFileHandle, const char *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *open)(const char *, const char *, LuOfStruct *, LuIoBuffer *, uint32_t);
    int32_t(LU_API *close)(LuIoBuffer *);
    int32_t(LU_API *seek)(LuIoBuffer *, int32_t, int32_t);
    int32_t(LU_API *read)(LuIoBuffer *, void *, int32_t *);
    int32_t(LU_API *write)(LuIoBuffer *, const void *, int32_t *);
};
// Filled by position. flush, destroy and close share one type, so the compiler would not notice if
// they were swapped.
const BufferCalls kBufferCalls[] = {
    {"LuBuffer", LuBufferFlush, LuBufferDestroy, LuBufferCreate, LuBufferOpen, LuBufferClose,
     LuBufferSeek, LuBufferRead, LuBufferWrite},
    {"ioBuffer", ioBufferFlush, ioBufferDestroy, ioBufferCreate, ioBufferOpen, ioBufferClose,
     ioBufferSeek, ioBufferRead, ioBufferWrite},
};

class StreamSweep : public FileSweep {
protected:
    // A buffer over a copy of the data file with ten bytes written at its start.
    void openBuffer(const char *mode, bool dirty) {
        // The file is written afresh each time, so bytes from an earlier run cannot satisfy a
        // check.
        lu_test::writeFile(out_, dataBytes_.substr(0, 1000));
        io_ = LuIoBuffer{};
        LuBufferOpen(out_.c_str(), mode, nullptr, &io_, 64);
        // Ten bytes fit in the 64-byte window, so they wait there and the call under test has to
        // deal with them.
        if (dirty) {
            int32_t count = 10;
            LuBufferWrite(&io_, "XXXXXXXXXX", &count);
        }
    }
    // Does nothing once io_.data is null, so a check may close the buffer before the tear-down
    // does.
    void closeBuffer() {
        if (io_.data) LuBufferClose(&io_);
        io_ = LuIoBuffer{};
    }
    LuIoBuffer io_{};
    LuStream stream_{};
    // Holds the count asked for before a read or write, and the count really moved after it.
    int32_t moved_ = 0;
};

TEST_F(StreamSweep, BufferedIoInBothNames) {
    for (const BufferCalls &calls : kBufferCalls) {
        const BufferCalls *c = &calls;
        const std::string p = calls.prefix;
        auto close = [this] { closeBuffer(); };

        Row *r = &add("buffered I/O", p + "Create", "", {{1}, {0}}, [this, c] {
            io_ = LuIoBuffer{};
            return Result{c->create(file_, "w", &io_, 64)};
        });
        r->setUp = openData("w");
        // A block must exist exactly when the call reports 1; a block left after a failure or
        // missing after success is an error.
        r->check = [this](Result result, bool) {
            return (result == 1) == (io_.data != nullptr) ? "" : "block and result disagree";
        };
        // Destroying a buffer does not close its file, so the file is closed separately, and only
        // after the buffer is done with it.
        r->tearDown = [this] {
            if (io_.data) LuBufferDestroy(&io_);
            closeFile();
        };

        r = &add("buffered I/O", p + "Open", "", {{1}, {0, LU_SHARING_VIOLATION}, true}, [this, c] {
            io_ = LuIoBuffer{};
            return Result{c->open(out_.c_str(), "w", nullptr, &io_, 64)};
        });
        r->setUp = [this] { lu_test::writeFile(out_, "x"); };
        r->check = [this](Result result, bool) {
            return (result == 1) == (io_.data != nullptr) ? "" : "block and result disagree";
        };
        r->tearDown = close;

        // A failed flush keeps the window dirty for the next try.
        r = &add("buffered I/O", p + "Flush", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->flush(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        // This works both ways: success must clear the dirty flag and failure must leave it set.
        r->check = [this](Result result, bool) {
            return (io_.dirty == 0) == (result == 1) ? "" : "dirty flag disagrees";
        };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Destroy", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->destroy(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        // A failed destroy must keep both the block and its dirty mark, or the ten waiting bytes
        // would be lost.
        r->check = [this](Result result, bool) -> std::string {
            if ((io_.data == nullptr) != (result == 1)) return "block and result disagree";
            if (io_.data && !io_.dirty) return "a failed destroy lost the window";
            return "";
        };
        // Retries the destroy if the swept one failed. io_ is cleared last because the file handle
        // is read from it.
        r->tearDown = [this] {
            if (io_.data) LuBufferDestroy(&io_);
            LuFileClose(io_.fileHandle);
            io_ = LuIoBuffer{};
        };

        // A close gives everything back, even when its last flush fails.
        r = &add("buffered I/O", p + "Close", "dirty window", {{1}, {0}},
                 [this, c] { return Result{c->close(&io_)}; });
        r->setUp = [this] { openBuffer("w", true); };
        // The block must be gone whatever the result, but the ten bytes are looked for in the file
        // only when the close reports success.
        r->check = [this](Result result, bool) -> std::string {
            if (io_.data) return "block kept after close";
            if (result == 1 && lu_test::readFile(out_).substr(0, 10) != "XXXXXXXXXX")
                return "closed without writing the window";
            return "";
        };
        r->tearDown = [this] { io_ = LuIoBuffer{}; };

        // Offset 500 lies far outside the 64-byte window at the start of the file, so the dirty
        // bytes have to be written before the window can move.
        r = &add("buffered I/O", p + "Seek", "out of a dirty window", {{1}, {0}},
                 [this, c] { return Result{c->seek(&io_, LU_ORIGIN_START, 500)}; });
        r->setUp = [this] { openBuffer("w", true); };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Read", "300 bytes through a 64-byte window", {{1}, {0}},
                 [this, c] {
                     buffer_.assign(300, '\0');
                     moved_ = 300;
                     return Result{c->read(&io_, buffer_.data(), &moved_)};
                 });
        r->setUp = [this] { openBuffer("r", false); };
        // A failed read may stop part way: with moved_ at 128, the first 128 bytes must still be
        // right. The range is tested first because a negative count would turn into a huge length
        // in memcmp.
        r->check = [this](Result result, bool) -> std::string {
            if (moved_ < 0 || moved_ > 300 || (result == 1 && moved_ != 300))
                return "count " + std::to_string(moved_);
            if (std::memcmp(buffer_.data(), dataBytes_.data(), static_cast<std::size_t>(moved_)) !=
                0)
                return "delivered other bytes";
            return "";
        };
        r->tearDown = close;

        r = &add("buffered I/O", p + "Write", "300 bytes through a 64-byte window", {{1}, {0}},
                 [this, c] {
                     moved_ = 300;
                     // The source starts at offset 5000, not at the bytes the file already begins
                     // with.
                     return Result{c->write(&io_, dataBytes_.data() + 5000, &moved_)};
                 });
        r->setUp = [this] { openBuffer("w", false); };
        r->check = [this](Result result, bool) -> std::string {
            if (moved_ < 0 || moved_ > 300 || (result == 1 && moved_ != 300))
                return "count " + std::to_string(moved_);
            if (result == 1) {
                // The last part may still be in the window, so the buffer is closed before the
                // file is read. The tear-down then finds nothing to close.
                closeBuffer();
                if (lu_test::readFile(out_).substr(0, 300) != dataBytes_.substr(5000, 300))
                    return "file holds other bytes";
            }
            return "";
        };
        r->tearDown = close;
    }
    sweepAll();
}

TEST_F(StreamSweep, StreamsOverFiles) {
    auto close = [this] { Lu_close(&stream_); };
    using Open =
        int32_t(LU_API *)(const char *, const char *, LuStream *, LuOfStruct *, void *, int32_t);
    for (auto [name, open, mode] :
         {std::tuple<const char *, Open, const char *>{"LuOpen", LuOpen, "w"},
          std::tuple<const char *, Open, const char *>{"Lu_open", Lu_open, "e"}}) {
        // The bindings are copied into o and m because C++17 lambdas cannot capture structured
        // bindings directly.
        Row &r = add("streams", name, std::string("mode ") + mode, {{1}, {0}, true},
                     [this, o = open, m = mode] {
                         stream_ = LuStream{};
                         return Result{o(out_.c_str(), m, &stream_, &record_, nullptr, 0)};
                     });
        r.setUp = [this] { DeleteFileA(out_.c_str()); };
        // A failed open must leave the stream marked closed and its handle at 0xFFFFFFFF, with no
        // trace of a half-made stream.
        r.check = [this](Result result, bool) -> std::string {
            if (stream_.kind != (result == 1 ? LU_STREAM_FILE : LU_STREAM_CLOSED))
                return "wrong kind";
            if (result == 0 && stream_.handle != 0xFFFFFFFFu) return "failed open left a handle";
            return "";
        };
        r.tearDown = close;
    }
    // The call is itself the clean-up, so this row has no tear-down.
    Row *r = &add("streams", "Lu_close", "file stream", {{1}, {}},
                  [this] { return Result{Lu_close(&stream_)}; });
    r->setUp = [this] { Lu_open(data_.c_str(), "r", &stream_, nullptr, nullptr, 0); };

    // Lu_write reports 1 for success, not a byte count, although kDataSize bytes are passed.
    r = &add("streams", "Lu_write", "file stream", {{1}, {0}},
             [this] { return Result{Lu_write(&stream_, dataBytes_.data(), kDataSize)}; });
    r->setUp = [this] {
        DeleteFileA(out_.c_str());
        Lu_open(out_.c_str(), "w", &stream_, nullptr, nullptr, 0);
    };
    r->tearDown = close;

    r = &add("streams", "Lu_read", "file stream", {{1}, {0}}, [this] {
        // Zeroing the buffer keeps an earlier run's correct bytes from hiding a read that delivers
        // nothing.
        buffer_.assign(kDataSize, '\0');
        return Result{Lu_read(&stream_, buffer_.data(), kDataSize)};
    });
    r->setUp = [this] { Lu_open(data_.c_str(), "r", &stream_, nullptr, nullptr, 0); };
    r->check = [this](Result result, bool) {
        return result == 0 || std::memcmp(buffer_.data(), dataBytes_.data(), kDataSize) == 0
                   ? ""
                   : "other bytes";
    };
    r->tearDown = close;
    sweepAll();
}

} // namespace
