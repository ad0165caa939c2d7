// How a PDF or PostScript job ends: from what happened to its Ghostscript run and its
// engine, the one message, job-state-reason and result the job ends with.
#pragma once

#include <string>

// What FilterDocument saw once Ghostscript and the engine had ended.
struct DocumentRun {
    bool cancelled = false;      // the job was cancelled
    bool deviceFailed = false;   // the printer's device stopped taking data
    bool engineStopped = false;  // the engine took no more pages or lines
    bool printed = false;        // the engine printed the job
    bool refusedPage = false;    // Ghostscript rendered a page that is not 8-bit gray
    bool idleKilled = false;     // Ghostscript was killed after idleSeconds without output
    int idleSeconds = 0;
    bool cpuLimit = false;  // Ghostscript ran into the limit of cpuSeconds
    int cpuSeconds = 0;
    bool ghostscriptFailed = false;   // Ghostscript did not exit with status 0
    std::string ghostscriptReason{};  // why, from what it said ("" when it said nothing)
    unsigned pages = 0;               // pages handed to the engine
};

// The ends of a job, in the order in which they take precedence.
enum class DocumentEnd {
    kCancelled,
    kEngineFailed,  // the device failed or the engine stopped: its own message stays
    kRefusedPage,
    kIdleKilled,
    kCpuLimit,
    kGhostscriptFailed,
    kNoPages,
    kPrinted,  // the engine's result
};

struct DocumentOutcome {
    DocumentEnd end;
    bool result;          // FilterDocument's return value
    bool formatError;     // the job gets the reason document-format-error
    std::string message;  // the job's message; empty: the message stays as it is
};

// The end of the job: the first of the ends above that applies.
DocumentOutcome DecideOutcome(const DocumentRun& run);
