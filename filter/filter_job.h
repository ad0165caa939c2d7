// The CUPS filter as a function: one job from raster input to printer stream, with status
// lines on standard error. It is the filter's front end to the job engine: it checks the
// arguments, opens the raster file and the PPD, installs the signals and runs the job. The
// process entry only gathers the arguments, the environment and the descriptors and calls
// RunFilterJob.
#pragma once

#include <csignal>
#include <string>
#include <vector>

struct FilterJobRequest {
    std::vector<std::string> args;  // argv, the program name first (6 or 7 entries)
    const char* ppdPath = nullptr;  // value of PPD, or null
    int outputFd = 1;               // where the printer stream goes
};

// Runs the job and returns the exit status (0 or 1).
int RunFilterJob(const FilterJobRequest& request);

// SIGTERM handler: marks the job cancelled.
void OnCancelSignal(int signal);

// 1 once SIGTERM has arrived; never cleared during a job. The filter runs one job per
// process, so its signal flags are the process's own.
extern volatile sig_atomic_t cancelRequested;
