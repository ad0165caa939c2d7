// The job engine: one print job from CUPS raster to the printer stream, as one re-entrant
// call. Every front end runs its jobs through RunPrintJob: the CUPS filter (one job per
// process, signals for cancel and keep-alive) and the Printer Application (several jobs at
// once on threads of their own). A job keeps all its state in its own objects; two jobs in
// one process share nothing.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/raster_source.h"
#include "output/channel.h"
#include "output/sink.h"

// What the engine needs to know of the printer: the CUPS filter reads it from the PPD,
// other front ends give it directly.
struct PrinterDescription {
    std::string modelName;                           // the PPD's ModelName
    std::optional<std::string> platForm;             // cupsIPPReason PlatForm ("PLATFORM_Z")
    std::optional<std::string> supportManualDuplex;  // cupsIPPReason SupportManualDuplex
    std::optional<std::string> mDuplex;              // cupsIPPReason MDuplex: the operator text
    std::array<float, 4> margins{};  // hardware margins in points: left, bottom, right, top
    // A PLATFORM_Z printer with its duplex unit installed prints two-sided by itself.
    bool duplexUnitInstalled = false;
    // The queue's defaults of the job options, as the PPD's Default* choices give them
    // (option name, choice keyword); a job option of the same name wins over its default.
    std::vector<std::pair<std::string, std::string>> optionDefaults;
};

// The standard filter arguments of the job.
struct JobArguments {
    std::string jobId;
    std::string user;
    std::string title;
    std::string copies;
    std::string options;  // the options text, as CUPS passes it
};

// How the front end hears from the job and drives it. Every function may be empty.
struct FrontEnd {
    // A status line for the printing system ("INFO: ...\n", "PAGE: 1 1\n", ...), written
    // as it stands (CUPS filter: to standard error).
    std::function<void(const char* text)> log;
    // True once the job is cancelled; looked at between lines, pages, replay blocks and
    // while the raster input is silent.
    std::function<bool()> isCancelled;
    // Called on the first page of a PLATFORM_C or PLATFORM_Z job, before the document start:
    // from now on the front end sends the keep-alive filler every 10 seconds through
    // channel.SendKeepAlive() (a timer thread) or channel.SendKeepAliveFromSignal() (a
    // signal handler interrupting the job's thread).
    std::function<void(OutputChannel& channel)> startKeepAlive;
    // Called before the job's channel goes away; no filler may be sent after it returns.
    std::function<void()> stopKeepAlive;
    // Threads the job may keep busy: the job's own, which reads and screens the pages, and
    // workers that compress them. 0: as many as the CPUs the process may run on.
    int maxThreads = 0;
    // The pause after a manual-duplex job on PLATFORM_C and PLATFORM_M, so that the operator
    // can turn the stack before the printer's next job. Empty: 10 seconds, cut short by a
    // cancel.
    std::function<void()> manualDuplexWait;
};

// Runs one job: reads CUPS raster from rasterFd until its end (it is not closed), writes
// the printer stream to sink and status lines through frontEnd.log. Spool files are made
// with cupsTempFd in $TMPDIR. Returns the exit status of the job: 0 when pages were
// printed, 1 when none were or the job failed.
int RunPrintJob(int rasterFd, OutputSink& sink, const JobArguments& args,
                const PrinterDescription& printer, const FrontEnd& frontEnd);
// The same job with its pages from source, read until its end. The source's idle handler is
// the job's while it runs.
int RunPrintJob(RasterSource& source, OutputSink& sink, const JobArguments& args,
                const PrinterDescription& printer, const FrontEnd& frontEnd);
