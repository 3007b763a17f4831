/*
 * Compares the library's buffered file calls with stdio on two scratch files of 1 MiB, first with
 * a window of 4096 bytes and then with 65536. For each window one LuIoBuffer and one Stream stay
 * open through requests of 1, 16 and 256 bytes, reads before writes. The batches share one byte
 * array: the reads fill it and the writes send it back out. Each batch seeks to the start first,
 * so it doesn't depend on where the one before it stopped.
 */
#include "benchmarks.h"

#include "lusys.h"
#include "peers.h"
#include "scratch_file.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace bench {
namespace {

// stdio with a window of its own of the same size: a caller's buffer, since glibc takes
// the size of setvbuf only together with one.
struct Stream {
    // The open stream uses this memory as its buffer, so it must outlive the stream. It does, as
    // the destructor's body closes the file before the members are destroyed.
    std::vector<char> window;
    std::FILE *file;
    Stream(const char *name, std::uint32_t size) : window(size), file(std::fopen(name, "r+b")) {
        // setvbuf has to come before any other operation on the stream. On failure the file is
        // closed and nulled, so the caller needs just one check for both failures.
        if (file && std::setvbuf(file, window.data(), _IOFBF, size) != 0) {
            std::fclose(file);
            file = nullptr;
        }
    }
    ~Stream() {
        if (file) std::fclose(file);
    }
    // A copy would close the same file a second time.
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
};

// Both sides keep a window of the same size: msvcrt's default of 4096 bytes, and a
// larger one over which the platform calls of each window weigh less.
void benchWindow(std::uint32_t window) {
    const std::uint32_t fileBytes = 1u << 20;
    const char *oursName = "lusys_bench_bufio_ours.bin";
    const char *peerName = "lusys_bench_bufio_peer.bin";
    if (!makeScratchFile(oursName, fileBytes) || !makeScratchFile(peerName, fileBytes)) {
        std::fprintf(stderr, "cannot make the buffered I/O files\n");
        return;
    }
    auto buffer = std::make_shared<LuIoBuffer>();
    if (LuBufferOpen(oursName, "w", nullptr, buffer.get(), window) != 1) {
        std::fprintf(stderr, "cannot open %s\n", oursName);
        return;
    }
    auto stream = std::make_shared<Stream>(peerName, window);
    if (!stream->file) {
        std::fprintf(stderr, "cannot open %s\n", peerName);
        LuBufferClose(buffer.get());
        return;
    }
    auto bytes = std::make_shared<std::vector<unsigned char>>(fileBytes);
    const std::string windowText = std::to_string(window / 1024) + " KiB";

    for (std::int32_t request : {1, 16, 256}) {
        // Every batch moves the same bytes from the start of the file.
        const std::uint32_t moved = request == 1 ? fileBytes / 4 : fileBytes;
        // One-byte requests cover a quarter of the file, which makes 262144 calls; 16 bytes take
        // 65536 calls and 256 bytes take 4096. Each request size divides the total evenly, so the
        // pointer never runs past the array.
        const std::size_t calls = moved / static_cast<std::uint32_t>(request);
        const std::string where = windowText + " window, " + std::to_string(request) + " B";
        const Side oursRead{[=] {
            LuBufferSeek(buffer.get(), LU_ORIGIN_START, 0);
            unsigned char *out = bytes->data();
            for (std::size_t i = 0; i < calls; ++i, out += request) {
                // The count is passed by address, so it is set afresh for each call and its value
                // afterwards goes into the sink.
                std::int32_t count = request;
                use(static_cast<std::uint32_t>(LuBufferRead(buffer.get(), out, &count) + count));
            }
            // The batch reports calls, so the times are per request and not per byte.
            return calls;
        }};
        const Peer peerRead{
            "fread, setvbuf " + windowText,
            {[=] {
                std::fseek(stream->file, 0, SEEK_SET);
                unsigned char *out = bytes->data();
                for (std::size_t i = 0; i < calls; ++i, out += request)
                    use(std::fread(out, 1, static_cast<std::size_t>(request), stream->file));
                return calls;
            }},
            {1.0}};
        compareRows("LuBufferRead, " + where, 11, oursRead, {peerRead});

        const Side oursWrite{[=] {
            LuBufferSeek(buffer.get(), LU_ORIGIN_START, 0);
            const unsigned char *in = bytes->data();
            for (std::size_t i = 0; i < calls; ++i, in += request) {
                std::int32_t count = request;
                use(static_cast<std::uint32_t>(LuBufferWrite(buffer.get(), in, &count) + count));
            }
            // The flush belongs to the timed batch, so that bytes still in the window are paid
            // for. The stdio side ends with fflush for the same reason.
            use(static_cast<std::uint32_t>(LuBufferFlush(buffer.get())));
            return calls;
        }};
        const Peer peerWrite{
            "fwrite, setvbuf " + windowText,
            {[=] {
                // More than a rewind: C requires a positioning call when a stream open for update
                // turns from reading to writing, and the read batches have just used this one.
                std::fseek(stream->file, 0, SEEK_SET);
                const unsigned char *in = bytes->data();
                for (std::size_t i = 0; i < calls; ++i, in += request)
                    use(std::fwrite(in, 1, static_cast<std::size_t>(request), stream->file));
                use(static_cast<std::uint32_t>(std::fflush(stream->file)));
                return calls;
            }},
            {1.0}};
        compareRows("LuBufferWrite, " + where, 11, oursWrite, {peerWrite});
    }
    LuBufferClose(buffer.get());
    // The Stream object lives until the function returns, so its file is closed by hand before the
    // removal, which Windows refuses for a file open this way. The null keeps the destructor from
    // closing it again.
    std::fclose(stream->file);
    stream->file = nullptr;
    std::remove(oursName);
    std::remove(peerName);
}

} // namespace

void benchBufferedIo() {
    benchWindow(4096);
    benchWindow(65536);
}

} // namespace bench
