// A FIFO in the place of a file, for the tests that show a call never waits on one, and
// the bound that makes a call waiting on it fail its test instead of hanging it.
#pragma once

#ifndef _WIN32

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lu_test {

// A FIFO made at a path, removed before and after.
class Fifo {
public:
    explicit Fifo(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~Fifo() { ::unlink(path_.c_str()); }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    bool made() const { return made_; }
    const std::string &path() const { return path_; }
    const char *c_str() const { return path_.c_str(); }

    // Opens the FIFO's other end and closes it again: an open waiting on the FIFO goes
    // on, and a read then finds its end.
    void letGo() const {
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

private:
    std::string path_;
    bool made_ = false;
};

// Runs `call` on a thread of its own; true when it returns within `bound`. A call that
// takes longer waits on the FIFO, which is then let go until the call returns, so that
// it fails its test and the program goes on; one that does not return even so ends the
// program.
template <typename Call>
bool returnsWithin(std::chrono::milliseconds bound, const Fifo &fifo, Call &&call) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done = true;
    });
    const Clock::time_point deadline = Clock::now() + bound;
    while (!done && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool prompt = done;
    constexpr int kLetGoRounds = 1000;
    for (int round = 0; !done && round < kLetGoRounds; ++round) {
        fifo.letGo();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        std::fprintf(stderr, "a call on the FIFO %s never returned\n", fifo.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    runner.join();
    return prompt;
}

} // namespace lu_test

#endif
