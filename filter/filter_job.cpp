// The CUPS filter's front end: start-up as CUPS drivers do it (arguments, raster file, SIGTERM,
// the PPD), the keep-alive on SIGALRM, then the job engine.
#include "filter/filter_job.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include "engine/cups_binding.h"
#include "engine/engine.h"
#include "engine/job_options.h"

volatile sig_atomic_t cancelRequested = 0;

void OnCancelSignal(int) {
    cancelRequested = 1;
}

namespace {

// The channel of the running job, for the SIGALRM handler; null when no job sends.
std::atomic<OutputChannel*> keepAliveChannel{nullptr};
static_assert(std::atomic<OutputChannel*>::is_always_lock_free);

// SIGALRM: sends 00 00 straight to the printer while the job is not sending.
void OnKeepAliveTimer(int) {
    if (OutputChannel* channel = keepAliveChannel.load()) channel->SendKeepAliveFromSignal();
}

// Installs OnKeepAliveTimer and starts the 10-second real-time interval timer; the timer runs
// until the process ends.
void ArmKeepAlive(OutputChannel& channel) {
    keepAliveChannel = &channel;
    struct sigaction action {};
    action.sa_handler = OnKeepAliveTimer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);

    struct itimerval timer {};
    timer.it_value.tv_sec = 10;
    timer.it_interval.tv_sec = 10;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void Log(const char* text) {
    std::fputs(text, stderr);
}

std::optional<std::string> PpdReason(PpdHandle ppd, const char* keyword) {
    std::array<char, 1024> text{};
    if (!ReadPpdReason(ppd, keyword, text.data(), text.size())) return std::nullopt;
    return std::string(text.data());
}

// What the job needs of the PPD; the PPD is read once, before the first page.
PrinterDescription DescribePrinter(PpdHandle ppd) {
    PrinterDescription printer;
    printer.modelName = PpdModelName(ppd);
    printer.platForm = PpdReason(ppd, "PlatForm");
    printer.supportManualDuplex = PpdReason(ppd, "SupportManualDuplex");
    printer.mDuplex = PpdReason(ppd, "MDuplex");
    printer.margins = PpdHardwareMargins(ppd);
    printer.duplexUnitInstalled = PpdDuplexUnitInstalled(ppd);
    // CUPS passes the job's own options only; the rest come from the queue's PPD, whose
    // defaults lpadmin -o and CUPS's web interface change.
    printer.optionDefaults = PpdOptionDefaults(ppd, JobOptionPpdNames());
    return printer;
}

}  // namespace

int RunFilterJob(const FilterJobRequest& request) {
    setbuf(stderr, nullptr);
    const auto& args = request.args;
    if (args.size() != 6 && args.size() != 7) {
        Log("ERROR: job-id user title copies options [file]\n");
        return 1;
    }
    int rasterFd = 0;
    if (args.size() == 7) {
        rasterFd = open(args[6].c_str(), O_RDONLY);
        if (rasterFd < 0) {
            std::perror("ERROR: Unable to open raster file - ");
            sleep(1);
            return 1;
        }
    }

    cancelRequested = 0;
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);

    // Without the PPD the filter knows neither the model nor its dialect.
    std::string reason;
    PpdHandle ppd = nullptr;
    if (request.ppdPath == nullptr || request.ppdPath[0] == '\0') {
        Log("ERROR: The PPD environment variable is not set; the printer's PPD file is needed "
            "to print.\n");
    } else if ((ppd = OpenPpd(request.ppdPath, reason)) == nullptr) {
        std::fprintf(stderr, "ERROR: Unable to open the PPD file \"%s\".\n", request.ppdPath);
        std::fprintf(stderr, "DEBUG: ppdOpenFile: %s\n", reason.c_str());
    }
    if (ppd == nullptr) {
        if (rasterFd > 0) close(rasterFd);
        return 1;
    }
    const PrinterDescription printer = DescribePrinter(ppd);

    JobArguments job{args[1], args[2], args[3], args[4], args[5]};
    FrontEnd frontEnd;
    frontEnd.log = Log;
    frontEnd.isCancelled = [] { return cancelRequested != 0; };
    frontEnd.startKeepAlive = ArmKeepAlive;
    frontEnd.stopKeepAlive = [] { keepAliveChannel = nullptr; };

    FdSink sink(request.outputFd);
    const int status = RunPrintJob(rasterFd, sink, job, printer, frontEnd);
    ClosePpd(ppd);
    if (rasterFd > 0) close(rasterFd);
    return status;
}
