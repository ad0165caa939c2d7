// Starts the built filter as CUPS does, a child process with the filter arguments, PPD and
// TMPDIR in its environment and the raster on a file argument or standard input, and
// captures what it writes: the printer stream (standard output), the status lines
// (standard error) and how it ended. It can cancel the job (SIGTERM), break the printer
// connection (close standard output) and stop a filter that hangs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vtest {

// Path of the rastertovelquin binary of this build.
const char* FilterPath();

// A private folder (mkdtemp under $TMPDIR, else /tmp), removed with everything in it when
// the object goes. Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "velquin-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path/name (nothing is created).
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted ("." and ".." left out).
    std::vector<std::string> Entries() const;

  private:
    std::string path_;
};

// Names of the entries in folder, sorted; empty when it cannot be read.
std::vector<std::string> ListFolder(const std::string& folder);

// The standard filter arguments after the program name.
struct FilterArgs {
    std::string jobId = "1";
    std::string user = "user";
    std::string title = "title";
    std::string copies = "1";
    std::string options{};
    std::optional<std::string> file{};  // the raster file; without it the raster is on stdin
};

struct RunOptions {
    std::string program = FilterPath();
    FilterArgs args{};
    // The whole argument vector, program name included, instead of program + args.
    std::optional<std::vector<std::string>> argv{};

    // Environment: PPD when set, TMPDIR, the extra variables, and nothing else.
    std::optional<std::string> ppd{};
    // TMPDIR; when empty the run gets a private folder of its own, removed afterwards.
    std::string tmpDir{};
    std::vector<std::pair<std::string, std::string>> env{};

    // Standard input: stdinData through a pipe (as from a previous filter) when set, else
    // the file stdinFile when set, else /dev/null.
    std::optional<std::string> stdinData{};
    std::optional<std::string> stdinFile{};
    // With stdinData: only the first stdinHoldAt bytes are written at first; the rest follows
    // once SIGTERM has been sent (a job cancelled while the filter waits for more input).
    std::optional<size_t> stdinHoldAt{};
    // With stdinData: the input stalls once its first stdinStallAt bytes are written and the
    // rest follows stdinStall later (a previous filter that is slow to render a page). With
    // stdinStallFromStderr the stall is counted from the moment standard error contains that
    // text (and the bytes are written); until then the input stays stalled.
    std::optional<size_t> stdinStallAt{};
    std::chrono::milliseconds stdinStall{0};
    std::optional<std::string> stdinStallFromStderr{};

    // Safety net: a child still running then is killed (SIGKILL) and timedOut is set.
    std::chrono::milliseconds timeout{120000};
    // Sends SIGTERM once this long after the start ...
    std::optional<std::chrono::milliseconds> sigtermAfter{};
    // ... or as soon as standard error contains this text (whichever comes first; once).
    std::optional<std::string> sigtermOnStderr{};
    // Closes the read end of standard output once this many bytes have come (0: before the
    // filter writes anything): the printer connection is gone. Later writes of the filter
    // fail with EPIPE when SIGPIPE is ignored, else SIGPIPE ends it unless it ignores it.
    std::optional<size_t> closeStdoutAfter{};
    // Standard output on this file instead of the pipe ("/dev/full": every write fails with
    // ENOSPC); out then stays empty.
    std::optional<std::string> stdoutPath{};
    bool ignoreSigpipe = false;  // start the filter with SIGPIPE ignored
    // Start the filter with SIGALRM blocked: its 10-second keep-alive timer then never adds
    // filler pairs, so that two runs of one job write the same bytes however long they take.
    bool holdKeepAliveTimer = false;
};

struct RunResult {
    std::string out{};    // standard output as read (up to the close, with closeStdoutAfter)
    std::string err{};    // standard error
    int exitStatus = -1;  // the status passed to exit, or -1 when a signal ended the child
    int termSignal = 0;   // the signal that ended the child, else 0
    bool timedOut = false;
    bool sigtermSent = false;
    size_t errSizeAtSigterm = 0;         // bytes of standard error read before SIGTERM was sent
    bool stdinStalled = false;           // the stall of stdinStallAt began (its clock started)
    std::vector<std::string> tmpLeft{};  // entries left in TMPDIR at the end

    bool ExitedWith(int status) const { return termSignal == 0 && exitStatus == status; }
    // Standard error cut into lines, each with its '\n' (a last unfinished line without).
    std::vector<std::string> ErrLines() const;
    // How the run ended and the end of standard error, for assertion messages.
    std::string Describe() const;
};

// Runs the program and waits for it. Throws std::runtime_error when it cannot be started.
RunResult RunFilter(const RunOptions& options);

// Splits text after every '\n'; a last piece without '\n' is kept as it is.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace vtest
