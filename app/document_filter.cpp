// Ghostscript as a child process of the job, its raster read back page by page.
#include "app/document_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/document_outcome.h"
#include "app/driver.h"
#include "app/ghostscript_command.h"
#include "app/ghostscript_user.h"
#include "app/job_settings.h"
#include "app/page_scaling.h"
#include "app/print_job.h"
#include "app/read_ahead.h"

namespace {

std::atomic<int> gCpuSeconds{GhostscriptLimits{}.cpuSeconds};
std::atomic<long> gMemoryMb{GhostscriptLimits{}.memoryMb};
std::atomic<int> gIdleSeconds{GhostscriptLimits{}.idleSeconds};

// The program "gs" is found on PATH before the fork: the child only makes calls that are
// safe after a fork in a threaded process.
std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start);
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Ghostscript in a process group of its own, killed with the job's thread (and so with the
// server), with the default signal actions, the job's limits, its document on its standard
// input and no other descriptor of the server, as the Ghostscript user in a fresh
// environment. Returns its pid, or -1 with errno set.
pid_t StartGhostscript(const std::string& program, std::vector<char*>& argv,
                       std::vector<char*>& environment, int in, int out, int err) {
    const int cpu = gCpuSeconds.load();
    const rlim_t memory = static_cast<rlim_t>(gMemoryMb.load()) * 1024 * 1024;
    struct rlimit files {};
    getrlimit(RLIMIT_NOFILE, &files);
    const int maxFd = files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 65536
                          ? 65536
                          : static_cast<int>(files.rlim_cur);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: nothing here allocates or takes a lock.
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // Other jobs' documents, the state file and the server's sockets stay the server's.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < maxFd; ++fd) close(fd);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &limit);
    if (cpu > 0) {
        // SIGXCPU at the limit; the kernel's SIGKILL a little later, should it be caught.
        limit.rlim_cur = static_cast<rlim_t>(cpu);
        limit.rlim_max = static_cast<rlim_t>(cpu) + 5;
        setrlimit(RLIMIT_CPU, &limit);
    }
    if (memory > 0) {
        limit.rlim_cur = limit.rlim_max = memory;
        setrlimit(RLIMIT_AS, &limit);
    }
    if (!BecomeGhostscriptUser()) _exit(127);
    // After the change of user, which clears a parent-death signal set before it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execve(program.c_str(), argv.data(), environment.data());
    _exit(127);
}

// Reads Ghostscript's raster and watches it: a cancel, or no output for the idle limit while
// the job waits for it, kills its process group.
class GhostscriptWatch {
  public:
    GhostscriptWatch(pappl_job_t* job, pid_t pid, int fd)
        : job_(job), pid_(pid), fd_(fd), idle_(std::chrono::seconds(gIdleSeconds.load())) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~GhostscriptWatch() { Stop(); }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void Kill() { kill(-pid_, SIGKILL); }
    bool IdleKilled() const { return idleKilled_; }
    int IdleSeconds() const { return static_cast<int>(idle_.count()); }

    static ssize_t Read(void* ctx, unsigned char* buffer, size_t length) {
        auto* self = static_cast<GhostscriptWatch*>(ctx);
        self->readSince_ = Now();
        const ssize_t n = self->ahead_.Read(self->fd_, buffer, length);
        self->readSince_ = 0;
        return n;
    }

  private:
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            if (papplJobIsCanceled(job_)) {
                Kill();
                continue;
            }
            const int64_t since = readSince_.load();
            if (idle_.count() > 0 && since != 0 &&
                Now() - since >
                    std::chrono::duration_cast<std::chrono::milliseconds>(idle_).count()) {
                idleKilled_ = true;
                Kill();
            }
        }
    }

    pappl_job_t* job_;
    pid_t pid_;
    int fd_;
    ReadAhead ahead_;  // libcups asks for a line at a time
    std::chrono::seconds idle_;
    std::atomic<int64_t> readSince_{0};  // when the current read began, 0 outside reads
    std::atomic<bool> idleKilled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// What Ghostscript said on its standard error: the last few kilobytes, for the job's message.
class StderrTail {
  public:
    explicit StderrTail(int fd) : fd_(fd), thread_([this] { Read(); }) {}
    ~StderrTail() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // Why Ghostscript failed: its first "Error:" line (a PostScript error, or a PDF one
    // after "****"), else its last line that is not the cups device's INFO or DEBUG talk.
    std::string Reason() {
        if (thread_.joinable()) thread_.join();
        std::string last;
        size_t start = 0;
        while (start < text_.size()) {
            size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            std::string line = text_.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            const size_t first = line.find_first_not_of(" *");
            if (first == std::string::npos) continue;
            line.erase(0, first);
            if (!line.compare(0, 6, "Error:")) return line;
            if (line.compare(0, 5, "INFO:") && line.compare(0, 6, "DEBUG:")) last = line;
        }
        return last;
    }
    const std::string& text() const { return text_; }

  private:
    void Read() {
        char buf[1024];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
            if (n <= 0) continue;
            text_.append(buf, static_cast<size_t>(n));
            if (text_.size() > 8192) text_.erase(0, text_.size() - 4096);
        }
    }
    int fd_;
    std::string text_;
    std::thread thread_;
};

// A Ghostscript run: its process, the read ends of its standard output and error, and the
// folder of its temporary files (which goes once the run has been reaped).
struct GhostscriptRun {
    pid_t pid = -1;
    int out = -1, err = -1;
    GhostscriptTempDir tmp;
};

// Starts Ghostscript with args on the job's document; false, with the job's message set,
// when it cannot.
bool LaunchGhostscript(pappl_job_t* job, std::vector<std::string>& args, GhostscriptRun& run) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (run.tmp.path().empty())
        papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                    "Unable to create a folder for Ghostscript's temporary files: %s",
                    std::strerror(run.tmp.error()));
    else
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript's temporary files go to %s.",
                    run.tmp.path().c_str());
    std::vector<std::string> env = GhostscriptEnvironment(run.tmp.path());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Ghostscript reads the document from this descriptor, not by its name: the spool
    // folder is not its user's.
    const char* document = papplJobGetFilename(job);
    const int in = document ? open(document, O_RDONLY | O_CLOEXEC) : -1;
    if (in < 0) {
        papplJobSetMessage(job, "Unable to open the document: %s",
                           std::strerror(document ? errno : ENOENT));
        return false;
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in);
        papplJobSetMessage(job, "Unable to create a pipe for Ghostscript: %s",
                           std::strerror(errno));
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in);
        close(out[0]);
        close(out[1]);
        papplJobSetMessage(job, "Unable to create a pipe for Ghostscript: %s",
                           std::strerror(errno));
        return false;
    }
    WidenPipe(out[0]);
    const std::string program = FindProgram("gs");
    pid_t pid = -1;
    int spawnError = ENOENT;
    if (!program.empty()) {
        pid = StartGhostscript(program, argv, envp, in, out[1], err[1]);
        spawnError = pid < 0 ? errno : 0;
    }
    close(in);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        papplJobSetMessage(job, "Unable to start Ghostscript: %s", std::strerror(spawnError));
        return false;
    }
    run.pid = pid;
    run.out = out[0];
    run.err = err[0];
    return true;
}

// Waits for Ghostscript to end and returns its wait status. Whatever it started in its
// group goes with it, while its exit is still unreaped and the group's id cannot be
// another's.
int ReapGhostscript(pid_t pid) {
    siginfo_t exited{};
    while (waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The size in points of each page of the document, from a Ghostscript run at a few dots per
// inch with each page at its own size; empty when Ghostscript fails or the job is cancelled.
std::vector<PageSizePt> PageSizes(pappl_job_t* job, const GhostscriptCommand& command) {
    std::vector<std::string> args = command.Args();
    GhostscriptRun run;
    if (!LaunchGhostscript(job, args, run)) return {};
    StderrTail errors(run.err);
    std::vector<PageSizePt> sizes;
    GhostscriptWatch watch(job, run.pid, run.out);
    cups_raster_t* raster = cupsRasterOpenIO(&GhostscriptWatch::Read, &watch, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    bool read = raster != nullptr;
    while (read && cupsRasterReadHeader2(raster, &header)) {
        sizes.push_back({header.PageSize[0], header.PageSize[1]});
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight && read; ++y)
            read = cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) ==
                   header.cupsBytesPerLine;
    }
    if (raster) cupsRasterClose(raster);
    close(run.out);
    const int status = ReapGhostscript(run.pid);
    watch.Stop();
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || papplJobIsCanceled(job))
        sizes.clear();
    return sizes;
}

// The job's print-scaling: auto, auto-fit and fit print as fit.
PageScaling ScalingOfJob(pappl_scaling_t scaling) {
    if (scaling == PAPPL_SCALING_NONE) return PageScaling::kNone;
    if (scaling == PAPPL_SCALING_FILL) return PageScaling::kFill;
    return PageScaling::kFit;
}

// A line of the page Ghostscript rendered.
bool ReadRasterLine(cups_raster_t* raster, uint8_t* line, unsigned bytes) {
    return cupsRasterReadPixels(raster, line, bytes) == bytes;
}

}  // namespace

bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void*) {
    // PAPPL's getters give NULL where a job has lost its document.
    if (!papplJobGetFilename(job)) {
        papplJobSetMessage(job, "The job has no document to print.");
        return false;
    }
    const AppModel* model = ModelOfJob(job);
    if (!model) {
        papplJobSetMessage(job, "The printer has no Velquin model.");
        return false;
    }
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, INT_MAX, false);
    JobSettings settings = SettingsOfJob(job, options);
    const int dpi = ResolutionOfJob(job, *model);
    const AppMedia* media = FindMediaByPwgName(*model, options->media.size_name);
    // The command line of the CUPS chain's gstoraster for this paper and resolution.
    GhostscriptCommand command;
    command.dpi = dpi;
    command.widthPt = options->media.size_width * 72.0 / 2540.0;
    command.heightPt = options->media.size_length * 72.0 / 2540.0;
    if (!media) media = MatchMedia(*model, command.widthPt, command.heightPt);
    if (media) {
        command.widthPt = media->widthPt;
        command.heightPt = media->heightPt;
        command.margins = {media->left, media->bottom, media->right, media->top};
        command.sizeName = media->ppdName;
    }
    std::string optionsText = BuildOptionsText(*model, settings, media, dpi);
    const PageScaling scaling = ScalingOfJob(options->print_scaling);
    papplJobDeletePrintOptions(options);

    std::vector<PageSizePt> sizes;
    if (NeedsPageSizes(scaling, media)) {
        sizes = PageSizes(job, command.PageSizeRun());
        if (papplJobIsCanceled(job)) return true;
    }
    const ScalingPlan plan = PlanScaling(scaling, media, dpi, sizes);
    command.ownSize = plan.ownSize;
    command.renderDpi = plan.renderDpi;
    command.cutMargins = !plan.fill;
    std::vector<std::string> args = command.Args();
    GhostscriptRun run;
    if (!LaunchGhostscript(job, args, run)) return false;
    const pid_t pid = run.pid;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript (process %d): %s %s", static_cast<int>(pid),
                command.ScalingOption().c_str(), command.MarginsProgram().c_str());
    StderrTail gsErrors(run.err);

    PrintJob print(job, device, *model, settings, optionsText, true);
    bool ok = print.Start();
    DocumentRun ended;
    GhostscriptWatch watch(job, pid, run.out);
    cups_raster_t* raster =
        ok ? cupsRasterOpenIO(&GhostscriptWatch::Read, &watch, CUPS_RASTER_READ) : nullptr;
    const LineReader readLine = [raster](uint8_t* line, unsigned bytes) {
        return ReadRasterLine(raster, line, bytes);
    };
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (ok && raster && cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsBitsPerColor != 8 || header.cupsBitsPerPixel != 8 ||
            header.cupsColorSpace != CUPS_CSPACE_SW) {
            ended.refusedPage = true;
            break;
        }
        const cups_page_header2_t rendered = header;
        const bool place = PlacesPage(plan, header, media);
        if (place) SizeForPaper(header, *media, dpi);
        ApplyJobSettings(header, settings);
        if (media) {
            header.PageSize[0] = static_cast<unsigned>(media->widthPt);
            header.PageSize[1] = static_cast<unsigned>(media->heightPt);
        }
        ++ended.pages;
        if (!print.StartPage(header)) {
            ended.engineStopped = true;
            break;
        }
        line.resize(header.cupsBytesPerLine);
        std::optional<PagePlacer> placer;
        if (place)
            placer.emplace(rendered, header, *media, dpi, plan.renderDpi, plan.fill, readLine);
        bool pageRead = true;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (papplJobIsCanceled(job)) {
                ended.cancelled = true;
                break;
            }
            pageRead = placer ? placer->Line(y, line.data())
                              : ReadRasterLine(raster, line.data(), header.cupsBytesPerLine);
            if (!pageRead) break;
            if (!print.WriteLine(line.data())) {
                ended.engineStopped = true;
                break;
            }
        }
        if (placer && pageRead && !ended.cancelled && !ended.engineStopped)
            pageRead = placer->Finish();
        if (ended.cancelled || ended.engineStopped || !pageRead) break;
    }
    // A cancel, a refused page or an engine that stopped (the printer's device failed) stops
    // Ghostscript at once: nobody reads its pages any more.
    const bool stopGs = ended.cancelled || ended.refusedPage || ended.engineStopped || !ok ||
                        papplJobIsCanceled(job);
    if (stopGs) watch.Kill();
    if (raster) cupsRasterClose(raster);
    close(run.out);
    const int status = ReapGhostscript(pid);
    watch.Stop();
    ended.printed = print.Finish();
    ended.ghostscriptReason = gsErrors.Reason();
    ended.cancelled = ended.cancelled || papplJobIsCanceled(job);
    ended.deviceFailed = print.DeviceFailed();
    ended.idleKilled = watch.IdleKilled();
    ended.idleSeconds = watch.IdleSeconds();
    ended.cpuLimit = WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
    ended.cpuSeconds = gCpuSeconds.load();
    ended.ghostscriptFailed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;

    const DocumentOutcome outcome = DecideOutcome(ended);
    if (outcome.end == DocumentEnd::kGhostscriptFailed)
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript failed: %s", gsErrors.text().c_str());
    if (!outcome.message.empty()) papplJobSetMessage(job, "%s", outcome.message.c_str());
    if (outcome.formatError)
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return outcome.result;
}

void SetGhostscriptLimits(const GhostscriptLimits& limits) {
    gCpuSeconds = limits.cpuSeconds;
    gMemoryMb = limits.memoryMb;
    gIdleSeconds = limits.idleSeconds;
}
