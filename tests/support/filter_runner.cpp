/*
 * Runs a child process under test control and turns what it does into a RunResult, with helpers
 * for temporary folders, folder listings and line splitting. RunFilter prepares arguments,
 * environment and pipes, forks, learns over a close-on-exec pipe whether the program started, then
 * serves the pipes from a single poll loop until the child is reaped. Timed or text-triggered
 * events (SIGTERM, the input stall, the deadline) are checked in that same loop, so no threads are
 * needed. Descriptors sit in Fd objects, which close them on return and on a throw alike.
 */
#include "tests/support/filter_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef VELQUIN_FILTER_PATH
#error "VELQUIN_FILTER_PATH must name the built filter"
#endif

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so nothing that may change it can run between the failed call and this one; callers
// that clean up first save errno and put it back.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Owns one descriptor; -1 when closed.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // The member becomes -1 before close runs, so a second Close, or the destructor after it, does
    // nothing.
    void Close() {
        if (fd_ >= 0) close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

// Both ends are close-on-exec: a child keeps only what it copies with dup2. Otherwise the filter
// would hold the write end of its own standard input and never see its end.
void MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe2");
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
}

// Ignores SIGPIPE in this process while it lives, so that writing the standard input of a
// filter that has gone away gives EPIPE instead of ending the tests.
class IgnoreSigpipe {
  public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
    IgnoreSigpipe(const IgnoreSigpipe&) = delete;
    IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

  private:
    struct sigaction saved_ {};
};

// The pointers lead into the strings of texts, so texts must outlive them and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what is there; false at the end of the pipe (or on an error other than EINTR).
bool ReadSome(int fd, std::string& into) {
    char block[65536];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got > 0) {
            into.append(block, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // An empty non-blocking pipe counts as success with nothing appended; DrainNow tells this
        // case apart by the unchanged size.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

// Reads what a dead child left in the pipe, without waiting for more.
void DrainNow(Fd& fd, std::string& into) {
    if (!fd.open()) return;
    // Another process that inherited the write end could keep the pipe open after the child's
    // death; a blocking read would then wait for it.
    fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    for (;;) {
        const size_t before = into.size();
        if (!ReadSome(fd.get(), into) || into.size() == before) return;
    }
}

}  // namespace

const char* FilterPath() {
    return VELQUIN_FILTER_PATH;
}

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside this buffer, so pattern
    // holds the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw SystemError("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // With the error_code overload a failed removal is dropped instead of thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
    return ListFolder(path_);
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // When the folder cannot be opened the iterator equals the end iterator, so the loop is
    // skipped and the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// Joining the pieces gives the text back: "a\n\nb" becomes "a\n", "\n" and "b", while "a\n" gives
// one piece and an empty text none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> RunResult::ErrLines() const {
    return SplitLines(err);
}

std::string RunResult::Describe() const {
    std::string text;
    if (timedOut) text += "timed out and killed; ";
    if (termSignal != 0) {
        text +=
            "ended by signal " + std::to_string(termSignal) + " (" + strsignal(termSignal) + ")";
    } else {
        text += "exit status " + std::to_string(exitStatus);
    }
    if (sigtermSent) {
        text +=
            ", SIGTERM sent after " + std::to_string(errSizeAtSigterm) + " bytes of standard error";
    }
    text += ", " + std::to_string(out.size()) + " bytes on standard output";
    // Keeps the message readable: of 3500 bytes of standard error the first 500 are left out, and
    // the heading says so.
    constexpr size_t kTail = 3000;
    text += "\nstandard error" + std::string(err.size() > kTail ? " (end)" : "") + ":\n";
    text += err.size() > kTail ? err.substr(err.size() - kTail) : err;
    return text;
}

RunResult RunFilter(const RunOptions& options) {
    RunResult result;
    // Lives until the function returns, so the folder is still there when tmpLeft is listed, and
    // it is also removed when something below throws.
    std::optional<TempDir> ownTmp;
    std::string tmpDir = options.tmpDir;
    if (tmpDir.empty()) {
        ownTmp.emplace("velquin-run");
        tmpDir = ownTmp->path();
    }

    std::vector<std::string> argv;
    if (options.argv) {
        argv = *options.argv;
    } else {
        const FilterArgs& a = options.args;
        argv = {options.program, a.jobId, a.user, a.title, a.copies, a.options};
        if (a.file) argv.push_back(*a.file);
    }
    std::vector<std::string> env;
    if (options.ppd) env.push_back("PPD=" + *options.ppd);
    env.push_back("TMPDIR=" + tmpDir);
    // A sanitizer build reports through its own exit status; the filter must see the same
    // sanitizer settings as the test, or a finding could pass for the filter's status 1.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    // Appended without replacing anything: a name already set above then appears twice in the
    // environment.
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    // Built before the fork, because allocating memory is not async-signal-safe. From here on argv
    // and env must not change, or these pointers would dangle.
    std::vector<char*> argvPointers = CStrings(argv);
    std::vector<char*> envPointers = CStrings(env);

    std::optional<IgnoreSigpipe> ignoreSigpipe;
    Fd stdinRead, stdinWrite;
    if (options.stdinData) {
        ignoreSigpipe.emplace();
        MakePipe(stdinRead, stdinWrite);
        // A blocking write could wait for the filter to read while the filter waits for this
        // process to empty its output pipe, and neither would go on.
        fcntl(stdinWrite.get(), F_SETFL, O_NONBLOCK);
    } else {
        const std::string path = options.stdinFile.value_or("/dev/null");
        stdinRead = Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!stdinRead.open()) throw SystemError("cannot open " + path);
    }
    Fd outRead, outWrite, errRead, errWrite, execRead, execWrite;
    MakePipe(outRead, outWrite);
    if (options.stdoutPath) {
        // Assigning closes the pipe's write end, so outRead reports its end at the first read and
        // the loop goes on without standard output.
        outWrite = Fd(open(options.stdoutPath->c_str(), O_WRONLY | O_CLOEXEC));
        if (!outWrite.open()) throw SystemError("cannot open " + *options.stdoutPath);
    }
    MakePipe(errRead, errWrite);
    MakePipe(execRead, execWrite);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw SystemError("fork");
    if (pid == 0) {
        // The child: the signal state CUPS gives a filter, the three standard descriptors,
        // then the program. Only async-signal-safe calls from here on.
        sigset_t mask;
        // The signal mask survives both fork and execve, so it is set outright instead of being
        // inherited from the test process.
        sigemptyset(&mask);
        if (options.holdKeepAliveTimer) sigaddset(&mask, SIGALRM);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        // Caught signals fall back to the default at execve, but ignored ones stay ignored.
        // Without these calls the SIG_IGN of IgnoreSigpipe would reach the filter.
        action.sa_handler = SIG_DFL;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGALRM, &action, nullptr);
        action.sa_handler = options.ignoreSigpipe ? SIG_IGN : SIG_DFL;
        sigaction(SIGPIPE, &action, nullptr);
        // The copies dup2 makes are not close-on-exec, so they stay open in the filter while the
        // originals vanish at execve.
        if (dup2(stdinRead.get(), 0) < 0 || dup2(outWrite.get(), 1) < 0 ||
            dup2(errWrite.get(), 2) < 0) {
            const int error = errno;
            (void)!write(execWrite.get(), &error, sizeof error);
            // _exit skips the exit handlers and stdio buffers copied from the test process, which
            // exit would run and flush a second time.
            _exit(127);
        }
        execve(argvPointers[0], argvPointers.data(), envPointers.data());
        const int error = errno;
        (void)!write(execWrite.get(), &error, sizeof error);
        _exit(127);
    }

    // The parent must let go of the child's ends: a write end kept here would hide the end of
    // output, and a kept stdinRead would stop writes from failing with EPIPE.
    stdinRead.Close();
    outWrite.Close();
    errWrite.Close();
    execWrite.Close();
    // A successful execve closes the child's execWrite, so the read returns 0. A failure sends its
    // errno, which fills execError. The read therefore waits until the outcome is known, and
    // execWrite must already be closed here.
    int execError = 0;
    ssize_t got;
    do {
        got = read(execRead.get(), &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        int status;
        // Collects the failed child before the throw, so that no zombie is left.
        waitpid(pid, &status, 0);
        errno = execError;
        throw SystemError("cannot start " + argv[0]);
    }

    // Zero is handled here because the loop compares the count only after a read.
    if (options.closeStdoutAfter && *options.closeStdoutAfter == 0) outRead.Close();
    const std::string noData;
    const std::string& input = options.stdinData ? *options.stdinData : noData;
    size_t inputSent = 0;
    // The stall: its clock starts once its bytes are written (and its text has been seen).
    std::optional<Clock::time_point> stallEndsAt;
    bool stallOver = false;
    bool stallTextSeen = !options.stdinStallFromStderr;
    // How far the input may be written now: a hold lasts until SIGTERM, a stall its time.
    auto inputLimit = [&] {
        size_t limit = input.size();
        if (options.stdinHoldAt && !result.sigtermSent) {
            limit = std::min(limit, *options.stdinHoldAt);
        }
        if (options.stdinStallAt && !stallOver) limit = std::min(limit, *options.stdinStallAt);
        return limit;
    };
    auto advanceStall = [&] {
        if (!options.stdinStallAt || stallOver) return;
        if (!stallEndsAt && stallTextSeen &&
            inputSent >= std::min(*options.stdinStallAt, input.size())) {
            stallEndsAt = Clock::now() + options.stdinStall;
            result.stdinStalled = true;
        }
        if (stallEndsAt && Clock::now() >= *stallEndsAt) stallOver = true;
    };
    // Called before the loop so that a stall at byte 0 starts its clock without waiting for an
    // event.
    advanceStall();
    if (stdinWrite.open() && inputSent == input.size()) stdinWrite.Close();

    const Clock::time_point deadline = start + options.timeout;
    std::optional<Clock::time_point> sigtermAt;
    if (options.sigtermAfter) sigtermAt = start + *options.sigtermAfter;
    const std::string& sigtermText = options.sigtermOnStderr.value_or(noData);
    const std::string& stallText = options.stdinStallFromStderr.value_or(noData);
    // Whether standard error, of which the first `before` bytes were seen already, now holds
    // the text for the first time.
    auto newInErr = [&](const std::string& text, size_t before) {
        const size_t from = before >= text.size() ? before - text.size() + 1 : 0;
        return result.err.find(text, from) != std::string::npos;
    };

    auto sendSigterm = [&] {
        if (result.sigtermSent) return;
        // The child is not reaped while the loop runs, so pid cannot have passed to another
        // process.
        kill(pid, SIGTERM);
        result.sigtermSent = true;
        result.errSizeAtSigterm = result.err.size();  // the held input follows the signal
    };

    int status = 0;
    bool reaped = false;
    while (!reaped) {
        std::vector<pollfd> polled;
        if (outRead.open()) polled.push_back({outRead.get(), POLLIN, 0});
        if (errRead.open()) polled.push_back({errRead.get(), POLLIN, 0});
        // Standard input is polled only while bytes may be written. A pipe with room is ready at
        // once, so polling it during a hold or stall would make the loop spin.
        if (stdinWrite.open() && inputSent < inputLimit()) {
            polled.push_back({stdinWrite.get(), POLLOUT, 0});
        }
        Clock::time_point wakeAt = deadline;
        if (sigtermAt && !result.sigtermSent) wakeAt = std::min(wakeAt, *sigtermAt);
        if (stallEndsAt && !stallOver) wakeAt = std::min(wakeAt, *stallEndsAt);
        // Without pipes to read only the child's exit is left to wait for.
        if (!outRead.open() && !errRead.open()) {
            wakeAt = std::min(wakeAt, Clock::now() + std::chrono::milliseconds(5));
        }
        // Rounded up, because a remainder under a millisecond cut to 0 would make poll return at
        // once, again and again, until the time came.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
        const int ready = poll(polled.data(), polled.size(),
                               static_cast<int>(std::max<int64_t>(0, wait.count())));
        // An interrupted poll is only an early wake-up; the timers below are still checked.
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            errno = error;
            throw SystemError("poll");
        }

        for (const pollfd& p : polled) {
            if (p.revents == 0) continue;
            // A closed Fd gives -1, which matches no polled descriptor, so an entry whose pipe was
            // closed earlier in this round is not read.
            if (p.fd == outRead.get()) {
                if (!ReadSome(p.fd, result.out)) outRead.Close();
                // The count is a threshold, not a cut: with a limit of 100 and a first read of
                // 4096 bytes, out keeps all 4096.
                if (options.closeStdoutAfter && result.out.size() >= *options.closeStdoutAfter) {
                    outRead.Close();
                }
            } else if (p.fd == errRead.get()) {
                const size_t before = result.err.size();
                if (!ReadSome(p.fd, result.err)) errRead.Close();
                if (!sigtermText.empty() && !result.sigtermSent && newInErr(sigtermText, before)) {
                    sendSigterm();
                }
                if (!stallTextSeen && newInErr(stallText, before)) stallTextSeen = true;
            } else if (p.fd == stdinWrite.get()) {
                // The limit is worked out again because SIGTERM may have been sent earlier in this
                // round, which lifts the hold.
                const size_t chunk = std::min<size_t>(inputLimit() - inputSent, 65536);
                const ssize_t put = write(p.fd, input.data() + inputSent, chunk);
                if (put > 0) {
                    inputSent += static_cast<size_t>(put);
                } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                    stdinWrite.Close();  // the filter has closed its standard input
                }
            }
        }
        // Closing gives the filter its end of input, and only once everything is written; during a
        // hold or stall the pipe stays open and the filter waits.
        if (stdinWrite.open() && inputSent == input.size()) stdinWrite.Close();
        advanceStall();

        if (sigtermAt && Clock::now() >= *sigtermAt) sendSigterm();
        // The child is collected only after both pipes have ended, so a normal exit loses no
        // output. WNOHANG keeps the deadline working for a child that closed its outputs but runs
        // on.
        if (!outRead.open() && !errRead.open()) {
            reaped = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!reaped && Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            // This wait may block, since SIGKILL cannot be caught or ignored.
            waitpid(pid, &status, 0);
            reaped = true;
            // What the child wrote before it died is still in the pipes.
            DrainNow(outRead, result.out);
            DrainNow(errRead, result.err);
        }
    }

    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    // Listed after the child is gone, so the names are what it left behind.
    result.tmpLeft = ListFolder(tmpDir);
    return result;
}

}  // namespace vtest
