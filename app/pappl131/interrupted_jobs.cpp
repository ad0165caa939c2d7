// PAPPL 1.3.1: a job that was printing when the server was killed comes back from the state
// file as "processing" (system-loadsave.c), and no thread ever ends it.
// Seen as: a job "processing" forever after a kill, which cannot be cancelled and keeps the
// server from stopping.
// Mended upstream: not yet known. Goes when: PAPPL's loader ends or requeues the jobs that
// were processing.
// Test: tests/app/restart_jobs.sh.
//
// PAPPL-PRIVATE: the Job lines of PAPPL's state file (through state_file.h).
#include "app/pappl131/interrupted_jobs.h"

#include <cstdlib>
#include <ctime>

#include "app/pappl131/state_file.h"

std::vector<InterruptedJob> AbortInterruptedJobs(const std::string& path) {
    std::vector<InterruptedJob> jobs;
    const long now = static_cast<long>(time(nullptr));
    const bool saved = FilterStateJobs(path, [&](StateJobLine& job) {
        if (job.AbortIfProcessing(now))
            jobs.push_back({job.printerId, std::atoi(job.Value("id").c_str())});
        return true;
    });
    return saved ? jobs : std::vector<InterruptedJob>();
}

void ExplainInterruptedJobs(pappl_system_t* system, const std::vector<InterruptedJob>& jobs) {
    for (const InterruptedJob& j : jobs) {
        pappl_printer_t* printer =
            j.printerId > 0 ? papplSystemFindPrinter(system, nullptr, j.printerId, nullptr)
                            : nullptr;
        pappl_job_t* job = printer ? papplPrinterFindJob(printer, j.id) : nullptr;
        if (!job) continue;
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        papplJobSetMessage(job,
                           "The server stopped while the job was printing; it was not finished.");
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Aborted: the server stopped while it was printing.");
    }
}
