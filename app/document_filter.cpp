// Ghostscript as a child process of the job, its raster read back page by page.
#include "app/document_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/driver.h"
#include "app/print_job.h"

extern char** environ;

namespace {

// What Ghostscript said on its standard error: the last few kilobytes, for the job's message.
class StderrTail {
  public:
    explicit StderrTail(int fd) : fd_(fd), thread_([this] { Read(); }) {}
    ~StderrTail() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::string LastLine() {
        if (thread_.joinable()) thread_.join();
        std::string text = text_;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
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

}  // namespace

bool FilterDocument(pappl_job_t* job, pappl_device_t* device, void*) {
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
    papplJobDeletePrintOptions(options);

    // The command line of the CUPS chain's gstoraster for this paper and resolution.
    char hwMargins[160];
    std::snprintf(hwMargins, sizeof(hwMargins),
                  "<</.HWMargins[%.6f %.6f %.6f %.6f] /Margins[0 0]>>setpagedevice",
                  static_cast<double>(margins[0]), static_cast<double>(margins[1]),
                  static_cast<double>(margins[2]), static_cast<double>(margins[3]));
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
                                     "-r" + std::to_string(dpi) + "x" + std::to_string(dpi),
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Ghostscript starts with the default signal actions and mask, whatever the server set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int spawnError = posix_spawnp(&pid, "gs", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    if (spawnError != 0) {
        close(out[0]);
        close(err[0]);
        papplJobSetMessage(job, "Unable to start Ghostscript: %s", std::strerror(spawnError));
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript (process %d): %s", static_cast<int>(pid),
                hwMargins);
    StderrTail gsErrors(err[0]);

    PrintJob print(job, device, *model, settings, optionsText, true);
    bool ok = print.Start();
    unsigned pages = 0;
    bool cancelled = false, refused = false, engineStopped = false;
    cups_raster_t* raster = ok ? cupsRasterOpen(out[0], CUPS_RASTER_READ) : nullptr;
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (ok && raster && cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsBitsPerColor != 8 || header.cupsBitsPerPixel != 8 ||
            header.cupsColorSpace != CUPS_CSPACE_SW) {
            refused = true;
            break;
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
        bool pageRead = true;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (papplJobIsCanceled(job)) {
                cancelled = true;
                break;
            }
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                pageRead = false;
                break;
            }
            if (!print.WriteLine(line.data())) {
                engineStopped = true;
                break;
            }
        }
        if (cancelled || engineStopped || !pageRead) break;
    }
    // A cancel, a refused page or an engine that stopped (the printer's device failed) stops
    // Ghostscript at once: nobody reads its pages any more.
    const bool stopGs = cancelled || refused || engineStopped || !ok || papplJobIsCanceled(job);
    if (stopGs) kill(pid, SIGKILL);
    if (raster) cupsRasterClose(raster);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool printed = print.Finish();
    std::string why = gsErrors.LastLine();
    if (cancelled || papplJobIsCanceled(job)) return true;
    // The engine has said why it stopped (the job's message is set).
    if (print.DeviceFailed() || (engineStopped && !printed)) return false;
    if (refused) {
        papplJobSetMessage(job, "Ghostscript did not render 8-bit gray pages.");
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
