// Processes (posix_spawn of a Windows command line), threads, pipes, and the
// program's own command line.
#include "windows_objects.h"

#include "../command_line.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Gives tests child processes, threads and pipes behind Windows handles. The creating calls make
// an object and adopt turns it into a handle; later calls find it again with objectAs, which
// yields null for an object of another kind. A Process learns about its child through waitpid
// under its own lock, while a Thread shares its state with the running thread. CreateProcessA
// splits a command line into arguments, and GetCommandLineA goes the other way, joining the
// program's own arguments into one line.
extern char **environ;

namespace winapi {

namespace {

// A child process. It is reaped by the first wait that sees it end.
class Process : public Object {
public:
    explicit Process(pid_t pid) : pid_(pid) {}
    bool waitable() const override { return true; }

    // Polls about once a millisecond when there is a time limit. The state is checked before the
    // clock, so a wait of 0 still looks once and sees a child that has already ended.
    bool wait(DWORD milliseconds) override {
        const std::uint64_t start = nowMilliseconds();
        for (;;) {
            // With INFINITE the reap itself blocks until the end, so the loop does not go round.
            if (reap(milliseconds == INFINITE)) return true;
            const std::uint64_t spent = nowMilliseconds() - start;
            if (milliseconds != INFINITE && spent >= milliseconds) return false;
            timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }

    DWORD exitCode() {
        // Refreshes the code first. The lock is taken only afterwards, because reap takes it too
        // and a std::mutex cannot be locked twice by one thread.
        reap(false);
        std::lock_guard<std::mutex> guard(lock_);
        return code_;
    }

    bool terminate(UINT code) {
        std::lock_guard<std::mutex> guard(lock_);
        if (ended_) return false;
        // The child has not been reaped while ended_ is false, so its pid cannot have passed to
        // another process. Holding the lock keeps reap from changing that between the test and the
        // kill.
        if (kill(pid_, SIGKILL) != 0) return false;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        // The caller's code is recorded in place of the signal status, so exitCode answers what
        // TerminateProcess was given.
        code_ = code;
        return true;
    }

private:
    // True when the process has ended (now or before).
    bool reap(bool block) {
        std::lock_guard<std::mutex> guard(lock_);
        // A pid may be waited for successfully only once; later calls answer from the stored
        // result.
        if (ended_) return true;
        int status = 0;
        pid_t got;
        do got = waitpid(pid_, &status, block ? 0 : WNOHANG);
        while (got < 0 && errno == EINTR);
        // Zero comes back only with WNOHANG and means the child is still running.
        if (got == 0) return false;
        ended_ = true;
        // A failed waitpid also counts as ended, with 255, so that a wait cannot go on for ever.
        // Otherwise an exit status of 3 gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
        if (got < 0)
            code_ = 255;
        else if (WIFEXITED(status))
            code_ = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            code_ = 128u + static_cast<DWORD>(WTERMSIG(status));
        else
            code_ = 255;
        return true;
    }

    pid_t pid_;
    std::mutex lock_;
    bool ended_ = false;
    DWORD code_ = STILL_ACTIVE;
};

// The thread handle of a new process: there only to be closed.
class ProcessThread : public Object {};

// Owned jointly by the detached thread and its Thread object, so the handle may be closed before
// the thread ends, or the thread may end first. The lock guards the fields below it, and changed
// is notified after started and after ended is set.
struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool ended = false;
    DWORD id = 0;
    DWORD code = STILL_ACTIVE;
};

class Thread : public Object {
public:
    explicit Thread(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
    bool waitable() const override { return true; }
    bool wait(DWORD milliseconds) override {
        std::unique_lock<std::mutex> guard(state_->lock);
        // Tested before sleeping as well as after each wake-up, so a thread that has already ended
        // is seen at once and a spurious wake-up does no harm.
        auto ended = [&] { return state_->ended; };
        if (milliseconds == INFINITE) {
            state_->changed.wait(guard, ended);
            return true;
        }
        return state_->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ended);
    }
    DWORD exitCode() {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->code;
    }

private:
    std::shared_ptr<ThreadState> state_;
};

// Splits a command line as the Windows run-time does: the program name up to the
// next quote or blank, then arguments where 2n backslashes before a quote give n and
// the quote opens or closes a quoted run, 2n+1 give n and a literal quote, and a
// doubled quote inside a quoted run gives one quote.
std::vector<std::string> splitCommandLine(const char *line) {
    std::vector<std::string> words;
    const char *p = line;
    std::string program;
    // Backslashes have no special meaning in the program name, so "C:\dir\" in quotes ends at its
    // second quote.
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') program += *p++;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') program += *p++;
    }
    words.push_back(program);
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string word;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                std::size_t backslashes = 0;
                // Backslashes are counted first, since their meaning depends on whether a quote
                // follows the run.
                while (*p == '\\') {
                    ++backslashes;
                    ++p;
                }
                if (*p == '"') {
                    // Two backslashes and a quote give one backslash, and the quote is left for
                    // the next round to open or close a run. Three give one backslash and a
                    // literal quote, which is consumed here.
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        word += '"';
                        ++p;
                    }
                } else {
                    word.append(backslashes, '\\');
                }
            } else if (*p == '"') {
                // Inside quotes, "a""b" gives a"b and the run stays open.
                if (quoted && p[1] == '"') {
                    word += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                word += *p++;
            }
        }
        // Pushed even when empty, so that "" on the line remains an argument of its own.
        words.push_back(word);
    }
    return words;
}

// The program to run: as named, or, when a name ending in ".exe" names no file,
// without the suffix (programs here have none).
std::string programPath(const std::string &named) {
    std::string path = nativePath(named.c_str());
    struct stat status {};
    // The size test keeps a name that is just ".exe" from becoming empty. For example,
    // "bin\run.EXE" becomes "bin/run" when there is no file "bin/run.EXE".
    if (stat(path.c_str(), &status) != 0 && path.size() > 4 &&
        strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0)
        path.resize(path.size() - 4);
    return path;
}

} // namespace

} // namespace winapi

using namespace winapi;

BOOL CreatePipe(PHANDLE readEnd, PHANDLE writeEnd, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
    (void)attributes;
    (void)size;
    if (!readEnd || !writeEnd) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int ends[2];
    // Close-on-exec keeps a child from inheriting stray copies of the ends; a write end left open
    // there would keep a reader from seeing end of file.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        setLastErrorFromErrno(errno);
        return FALSE;
    }
    *readEnd = adopt(new Descriptor(ends[0], true));
    *writeEnd = adopt(new Descriptor(ends[1], true));
    return TRUE;
}

BOOL CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inheritHandles, DWORD flags,
                    LPVOID environment, LPCSTR directory, LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION information) {
    (void)process;
    (void)thread;
    if ((!application && !commandLine) || !information || (flags & CREATE_SUSPENDED)) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> words = splitCommandLine(commandLine ? commandLine : application);
    // A command line that is empty or starts with a blank yields an empty program name; the
    // application then serves as argv[0].
    if (words.front().empty() && application) words.front() = application;
    // The application, when given, decides which file runs, while argv[0] stays as the command
    // line has it.
    const std::string program = programPath(application ? application : words.front());

    std::vector<char *> argv;
    // These pointers lead into words, which must not change until the spawn is done.
    for (std::string &word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    // An environment block: NAME=value strings one after the other, then an empty one.
    std::vector<char *> envp;
    if (environment) {
        // The step is the string's length plus its null: "A=1", "B=2" and an empty string give two
        // entries, the second 4 bytes after the first.
        for (char *entry = static_cast<char *>(environment); *entry; entry += std::strlen(entry) + 1)
            envp.push_back(entry);
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inheritHandles && startup && (startup->dwFlags & STARTF_USESTDHANDLES)) {
        const HANDLE standard[3] = {startup->hStdInput, startup->hStdOutput, startup->hStdError};
        for (int i = 0; i < 3; ++i) {
            Object *object = objectOf(standard[i]);
            // The duplicate made by dup2 does not carry close-on-exec, so it survives into the new
            // program. A handle without a descriptor here adds no action, and that stream is left
            // as the child inherits it.
            if (object && object->descriptor() >= 0)
                posix_spawn_file_actions_adddup2(&actions, object->descriptor(), i);
        }
    }
    std::string where;
    if (directory) {
        where = nativePath(directory);
        posix_spawn_file_actions_addchdir_np(&actions, where.c_str());
    }
    pid_t pid = 0;
    // A name without a '/' is looked for along PATH, one with it taken as it stands.
    const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                   environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) {
        setLastErrorFromErrno(error);
        return FALSE;
    }
    information->hProcess = adopt(new Process(pid));
    information->hThread = adopt(new ProcessThread);
    information->dwProcessId = static_cast<DWORD>(pid);
    // There is no separate thread id for the child, so the pid stands in for it.
    information->dwThreadId = static_cast<DWORD>(pid);
    os::posix::SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD code) {
    auto *process = objectAs<Process>(handle);
    if (!process || !code) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = process->exitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE handle, UINT code) {
    auto *process = objectAs<Process>(handle);
    if (!process) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!process->terminate(code)) {
        os::posix::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
    (void)attributes;
    (void)stackSize;
    if (!start || (flags & CREATE_SUSPENDED)) {
        os::posix::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto state = std::make_shared<ThreadState>();
    try {
        // The lambda holds its own reference to the state, as the thread may outlive this call and
        // the handle. It is detached because destroying a joinable std::thread ends the program.
        std::thread([state, start, parameter] {
            {
                std::lock_guard<std::mutex> guard(state->lock);
                state->id = GetCurrentThreadId();
                state->started = true;
            }
            state->changed.notify_all();
            // Runs without the lock, so waits and exit code queries can proceed meanwhile.
            const DWORD code = start(parameter);
            {
                std::lock_guard<std::mutex> guard(state->lock);
                // Set under the same lock as ended, so whoever sees the thread ended also sees its
                // final code.
                state->code = code;
                state->ended = true;
            }
            state->changed.notify_all();
        }).detach();
    } catch (...) {
        os::posix::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) {
        // The id is known only once the new thread has stored it, so the call waits for that, but
        // only when the caller asks for it.
        std::unique_lock<std::mutex> guard(state->lock);
        state->changed.wait(guard, [&] { return state->started; });
        *threadId = state->id;
    }
    return adopt(new Thread(state));
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD code) {
    auto *thread = objectAs<Thread>(handle);
    if (!thread || !code) {
        os::posix::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *code = thread->exitCode();
    return TRUE;
}

LPSTR GetCommandLineA() {
    // Built on the first call and not destroyed, so the pointer returned stays valid and is the
    // same each time.
    static std::string &line = *new std::string([] {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string joined;
        std::size_t at = 0;
        bool first = true;
        while (at < raw.size()) {
            // Arguments are separated by nulls, so "run\0a b\0" yields "run" and "a b"; two nulls
            // in a row yield an empty argument. A last piece without a null is still taken.
            const std::size_t end = raw.find('\0', at);
            const std::string word = raw.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!first) joined += ' ';
            joined += quotedArgument(word, first);
            first = false;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return joined;
    }());
    return &line[0];
}
