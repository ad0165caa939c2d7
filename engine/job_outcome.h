// How a print job ends, decided once from what happened to it: its exit status and the
// status line it ends with. Job control records the events where they happen and asks for
// the outcome when the printer's stream is finished.
#pragma once

#include <cstdint>

// What happened to a job, as far as it decides how the job ends.
struct JobEvents {
    int32_t pages = 0;              // pages read and sent to the printer
    bool modelUnsupported = false;  // the printer model is not one this driver knows
    bool spoolsNotCreated = false;  // the copies or manual-duplex spools could not be made
    bool printerFailed = false;     // the printer connection failed
    bool spoolFailed = false;       // a spool could not be written: copies or backs are lost
    bool pageLost = false;          // a page could not be printed; the others were
    bool rasterBroken = false;      // the raster stopped at a page header libcups refused
};

enum class JobOutcome {
    kPrinted,     // every page printed: status 0, "INFO: Ready to print."
    kIncomplete,  // pages printed, but one was lost or the raster broke off: status 1
    kFailed,      // the job could not print what was asked: status 1
    kNoPages,     // no page to print: status 1, "ERROR: No pages found!"
};

// A job that could not print what was asked has failed whatever it printed; a job without
// pages has printed nothing; a job that lost a page or part of its raster is incomplete.
constexpr JobOutcome DecideOutcome(const JobEvents& e) {
    if (e.modelUnsupported || e.spoolsNotCreated || e.printerFailed || e.spoolFailed)
        return JobOutcome::kFailed;
    if (e.pages == 0) return JobOutcome::kNoPages;
    if (e.pageLost || e.rasterBroken) return JobOutcome::kIncomplete;
    return JobOutcome::kPrinted;
}

// The exit status of the CUPS filter: 0 only when every page printed.
constexpr int ExitStatus(JobOutcome outcome) {
    return outcome == JobOutcome::kPrinted ? 0 : 1;
}

// The status line the job ends with, or null where the reasons were reported as they came.
constexpr const char* FinalLine(JobOutcome outcome) {
    switch (outcome) {
        case JobOutcome::kPrinted:
            return "INFO: Ready to print.\n";
        case JobOutcome::kNoPages:
            return "ERROR: No pages found!\n";
        default:
            return nullptr;
    }
}
