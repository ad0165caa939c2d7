// Ghostscript as a child process of the job, its raster read back page by page.
#include "app/document_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "app/job_settings.h"
#include "app/print_job.h"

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
// server), with the default signal actions and the job's limits. Returns its pid, or -1 with
// errno set.
pid_t StartGhostscript(const std::string& program, std::vector<char*>& argv, int out, int err) {
    const int cpu = gCpuSeconds.load();
    const rlim_t memory = static_cast<rlim_t>(gMemoryMb.load()) * 1024 * 1024;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: nothing here allocates or takes a lock.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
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
    execv(program.c_str(), argv.data());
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
        ssize_t n;
        do {
            n = read(self->fd_, buffer, length);
        } while (n < 0 && errno == EINTR);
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

std::string Points(const char* name, double points) {
    return std::string(name) + std::to_string(static_cast<int>(std::lround(points)));
}

// Whether Ghostscript rendered the page at the paper's size (its sizes are whole points).
bool SameSize(const cups_page_header2_t& page, const AppMedia& media) {
    return std::fabs(static_cast<double>(page.PageSize[0]) - media.widthPt) < 1.0 &&
           std::fabs(static_cast<double>(page.PageSize[1]) - media.heightPt) < 1.0;
}

// Puts a page Ghostscript rendered at its own size on the middle of the paper, at its own
// scale (renderDpi against the paper's dpi). The paper's raster is the printable part of
// the sheet; the page's is the whole page where wholePage, else the page with the paper's
// margins cut from its sides, as Ghostscript renders it. A line of the paper's raster is
// then a line of the page's, moved by where the page's raster starts on the paper. What
// the page does not cover is white; what lies beyond the paper is cut.
class PagePlacer {
  public:
    PagePlacer(const cups_page_header2_t& rendered, const cups_page_header2_t& paper,
               const AppMedia& media, double dpi, double renderDpi, bool wholePage)
        : width_(rendered.cupsBytesPerLine),
          height_(rendered.cupsHeight),
          outWidth_(paper.cupsBytesPerLine),
          line_(rendered.cupsBytesPerLine) {
        // Where the page's raster starts, less where the paper's does, in the paper's dots:
        // the page's sheet is centred on the paper's.
        auto shift = [&](double paperPt, unsigned pagePt, double margin) {
            const double sheet = (paperPt * dpi - pagePt * renderDpi) / 2.0 / 72.0;
            const double cut = wholePage ? 0.0 : margin * renderDpi / 72.0;
            return std::lround(sheet + cut - margin * dpi / 72.0);
        };
        shiftX_ = shift(media.widthPt, rendered.PageSize[0], media.left);
        shiftY_ = shift(media.heightPt, rendered.PageSize[1], media.top);
    }

    // Line y of the paper's raster into out; false when the page's data ends early.
    bool Line(cups_raster_t* raster, unsigned y, uint8_t* out) {
        std::memset(out, 255, outWidth_);
        const long want = static_cast<long>(y) - shiftY_;
        if (want < 0) return true;
        while (read_ <= want && read_ < static_cast<long>(height_))
            if (!ReadLine(raster)) return false;
        if (want != read_ - 1) return true;  // below the page
        const long from = std::max(0L, -shiftX_), to = std::max(0L, shiftX_);
        const long n =
            std::min(static_cast<long>(width_) - from, static_cast<long>(outWidth_) - to);
        if (n > 0) std::memcpy(out + to, line_.data() + from, static_cast<size_t>(n));
        return true;
    }

    // Reads what is left of the page, so that the next page's header comes next.
    bool Finish(cups_raster_t* raster) {
        while (read_ < static_cast<long>(height_))
            if (!ReadLine(raster)) return false;
        return true;
    }

  private:
    bool ReadLine(cups_raster_t* raster) {
        if (cupsRasterReadPixels(raster, line_.data(), width_) != width_) return false;
        ++read_;
        return true;
    }

    unsigned width_, height_, outWidth_;
    long shiftX_ = 0, shiftY_ = 0;
    long read_ = 0;  // lines of the page read
    std::vector<uint8_t> line_;
};

// A Ghostscript run: its process and the read ends of its standard output and error.
struct GhostscriptRun {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts Ghostscript with args; false, with the job's message set, when it cannot.
bool LaunchGhostscript(pappl_job_t* job, std::vector<std::string>& args, GhostscriptRun& run) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        papplJobSetMessage(job, "Unable to create a pipe for Ghostscript: %s",
                           std::strerror(errno));
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        papplJobSetMessage(job, "Unable to create a pipe for Ghostscript: %s",
                           std::strerror(errno));
        return false;
    }
    const std::string program = FindProgram("gs");
    pid_t pid = -1;
    int spawnError = ENOENT;
    if (!program.empty()) {
        pid = StartGhostscript(program, argv, out[1], err[1]);
        spawnError = pid < 0 ? errno : 0;
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        papplJobSetMessage(job, "Unable to start Ghostscript: %s", std::strerror(spawnError));
        return false;
    }
    run = {pid, out[0], err[0]};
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
std::vector<std::pair<unsigned, unsigned>> PageSizes(pappl_job_t* job,
                                                     std::vector<std::string> args) {
    GhostscriptRun run;
    if (!LaunchGhostscript(job, args, run)) return {};
    StderrTail errors(run.err);
    std::vector<std::pair<unsigned, unsigned>> sizes;
    GhostscriptWatch watch(job, run.pid, run.out);
    cups_raster_t* raster = cupsRasterOpenIO(&GhostscriptWatch::Read, &watch, CUPS_RASTER_READ);
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    bool read = raster != nullptr;
    while (read && cupsRasterReadHeader2(raster, &header)) {
        sizes.emplace_back(header.PageSize[0], header.PageSize[1]);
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
    double widthPt = options->media.size_width * 72.0 / 2540.0;
    double heightPt = options->media.size_length * 72.0 / 2540.0;
    if (!media) media = MatchMedia(*model, widthPt, heightPt);
    float margins[4] = {0, 0, 0, 0};
    std::string sizeName = "Custom";
    if (media) {
        widthPt = media->widthPt;
        heightPt = media->heightPt;
        margins[0] = media->left;
        margins[1] = media->bottom;
        margins[2] = media->right;
        margins[3] = media->top;
        sizeName = media->ppdName;
    }
    std::string optionsText = BuildOptionsText(*model, settings, media, dpi);
    // print-scaling as CUPS does it:
    // - auto, auto-fit and fit scale a page of another size than the paper's to fit it
    //   (Ghostscript's FitPage, which leaves a page of the paper's size as it is);
    // - fill scales the page to cover the paper, cut where it is larger. Ghostscript renders
    //   each page at its own size, at the resolution that makes it cover the paper, which a
    //   first quick run finds from the page sizes. A document with pages of several sizes
    //   is printed as fit;
    // - none prints the page unscaled on the middle of the paper, cut where it is larger;
    //   Ghostscript renders each page at its own size.
    // Pages rendered at their own size are placed on the paper here.
    const pappl_scaling_t scaling = options->print_scaling;
    papplJobDeletePrintOptions(options);

    // The command line of the CUPS chain's gstoraster for this paper and resolution; own:
    // each page at its own size rather than the paper's, renderDpi, with no margins cut.
    auto commandLine = [&](bool own, double renderDpi, bool noMargins) {
        char hwMargins[160];
        const double cut = noMargins ? 0.0 : 1.0;
        std::snprintf(hwMargins, sizeof(hwMargins),
                      "<</.HWMargins[%.6f %.6f %.6f %.6f] /Margins[0 0]>>setpagedevice",
                      cut * margins[0], cut * margins[1], cut * margins[2], cut * margins[3]);
        char resolution[64];
        if (renderDpi == dpi)
            std::snprintf(resolution, sizeof(resolution), "-r%dx%d", dpi, dpi);
        else
            std::snprintf(resolution, sizeof(resolution), "-r%.4fx%.4f", renderDpi, renderDpi);
        std::vector<std::string> args = {"gs",
                                         "-dQUIET",
                                         "-dSAFER",
                                         "-dNOPAUSE",
                                         "-dBATCH",
                                         "-dNOINTERPOLATE",
                                         "-dNOMEDIAATTRS",
                                         "-dShowAcroForm",
                                         "-dFIXEDMEDIA",
                                         "-sstdout=%stderr",
                                         "-sOutputFile=%stdout",
                                         "-sDEVICE=cups",
                                         resolution,
                                         Points("-dDEVICEWIDTHPOINTS=", widthPt),
                                         Points("-dDEVICEHEIGHTPOINTS=", heightPt),
                                         "-dcupsBitsPerColor=8",
                                         "-dcupsColorOrder=0",
                                         "-dcupsColorSpace=18",
                                         "-scupsPageSizeName=" + sizeName,
                                         "-I/usr/share/cups/fonts",
                                         "-c",
                                         hwMargins,
                                         "-f",
                                         papplJobGetFilename(job)};
        // FitPage needs the page size the document asks for, which -dNOMEDIAATTRS hides;
        // -dNOMEDIAATTRS without -dFIXEDMEDIA renders each page at the size it asks for.
        if (own)
            args.erase(args.begin() + 8);
        else
            args[6] = "-dFitPage";
        return args;
    };
    bool own = scaling == PAPPL_SCALING_NONE;
    bool fill = false;
    double renderDpi = dpi;
    if (scaling == PAPPL_SCALING_FILL && media) {
        const auto sizes = PageSizes(job, commandLine(true, 9, true));
        if (papplJobIsCanceled(job)) return true;
        const bool oneSize =
            !sizes.empty() && std::all_of(sizes.begin(), sizes.end(),
                                          [&](const auto& size) { return size == sizes[0]; });
        if (oneSize && sizes[0].first > 0 && sizes[0].second > 0) {
            const double cover = std::max(media->widthPt / static_cast<double>(sizes[0].first),
                                          media->heightPt / static_cast<double>(sizes[0].second));
            if (std::fabs(cover - 1.0) > 0.002) {
                own = fill = true;
                renderDpi = dpi * cover;
            }
        }
    }
    std::vector<std::string> args = commandLine(own, renderDpi, fill);
    GhostscriptRun run;
    if (!LaunchGhostscript(job, args, run)) return false;
    const pid_t pid = run.pid;
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript (process %d): %s %s", static_cast<int>(pid),
                args[6].c_str(), args[args.size() - 3].c_str());
    StderrTail gsErrors(run.err);

    PrintJob print(job, device, *model, settings, optionsText, true);
    bool ok = print.Start();
    unsigned pages = 0;
    bool cancelled = false, refused = false, engineStopped = false;
    GhostscriptWatch watch(job, pid, run.out);
    cups_raster_t* raster =
        ok ? cupsRasterOpenIO(&GhostscriptWatch::Read, &watch, CUPS_RASTER_READ) : nullptr;
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (ok && raster && cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsBitsPerColor != 8 || header.cupsBitsPerPixel != 8 ||
            header.cupsColorSpace != CUPS_CSPACE_SW) {
            refused = true;
            break;
        }
        const cups_page_header2_t rendered = header;
        const bool place = own && media && (fill || !SameSize(header, *media));
        if (place) {
            header.HWResolution[0] = header.HWResolution[1] = static_cast<unsigned>(dpi);
            header.cupsWidth = header.cupsBytesPerLine =
                Pixels(media->widthPt - media->left - media->right, dpi);
            header.cupsHeight = Pixels(media->heightPt - media->top - media->bottom, dpi);
        }
        ApplyJobSettings(header, settings);
        if (media) {
            header.PageSize[0] = static_cast<unsigned>(media->widthPt);
            header.PageSize[1] = static_cast<unsigned>(media->heightPt);
        }
        ++pages;
        if (!print.StartPage(header)) {
            engineStopped = true;
            break;
        }
        line.resize(header.cupsBytesPerLine);
        std::optional<PagePlacer> placer;
        if (place) placer.emplace(rendered, header, *media, dpi, renderDpi, fill);
        bool pageRead = true;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (papplJobIsCanceled(job)) {
                cancelled = true;
                break;
            }
            pageRead = placer
                           ? placer->Line(raster, y, line.data())
                           : cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) ==
                                 header.cupsBytesPerLine;
            if (!pageRead) break;
            if (!print.WriteLine(line.data())) {
                engineStopped = true;
                break;
            }
        }
        if (placer && pageRead && !cancelled && !engineStopped) pageRead = placer->Finish(raster);
        if (cancelled || engineStopped || !pageRead) break;
    }
    // A cancel, a refused page or an engine that stopped (the printer's device failed) stops
    // Ghostscript at once: nobody reads its pages any more.
    const bool stopGs = cancelled || refused || engineStopped || !ok || papplJobIsCanceled(job);
    if (stopGs) watch.Kill();
    if (raster) cupsRasterClose(raster);
    close(run.out);
    const int status = ReapGhostscript(pid);
    watch.Stop();
    bool printed = print.Finish();
    std::string why = gsErrors.Reason();
    if (cancelled || papplJobIsCanceled(job)) return true;
    // The engine has said why it stopped (the job's message is set).
    if (print.DeviceFailed() || (engineStopped && !printed)) return false;
    if (refused) {
        papplJobSetMessage(job, "Ghostscript did not render 8-bit gray pages.");
        return false;
    }
    if (watch.IdleKilled()) {
        papplJobSetMessage(job, "Ghostscript produced nothing for %d seconds; the job is stopped.",
                           watch.IdleSeconds());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        papplJobSetMessage(job,
                           "Ghostscript used more than %d seconds of processor time; the "
                           "job is stopped.",
                           gCpuSeconds.load());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Ghostscript failed: %s", gsErrors.text().c_str());
        papplJobSetMessage(job, "Unable to read the document%s%s", why.empty() ? "." : ": ",
                           why.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (pages == 0) {
        papplJobSetMessage(job, "The document has no pages.");
        return false;
    }
    return printed;
}

void SetGhostscriptLimits(const GhostscriptLimits& limits) {
    gCpuSeconds = limits.cpuSeconds;
    gMemoryMb = limits.memoryMb;
    gIdleSeconds = limits.idleSeconds;
}
