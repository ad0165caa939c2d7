// Giving memory back after bursts of jobs.
#include "app/memory_release.h"

#include <malloc.h>

#include <atomic>

#include "app/pappl131/event_dispatch.h"

namespace {

// PAPPL gives every client connection and every job a thread; with glibc's default of up to
// eight arenas per core, each burst of threads leaves arenas full of free memory that
// malloc_trim can only partly give back. Two arenas keep the threads' contention low and the
// peak near what the jobs need (bench/printer_app_memory.sh measures it).
constexpr int kMallocArenas = 2;

std::atomic<int> gEndedJobs{0};

void CountEndedJob(pappl_system_t*, pappl_printer_t*, pappl_job_t*, pappl_event_t event) {
    if (event & PAPPL_EVENT_JOB_COMPLETED) ++gEndedJobs;
}

// Trims a second after the last job ended, when no more have ended meanwhile.
bool TrimWhenQuiet(pappl_system_t*, void*) {
    static int seen = 0;
    const int ended = gEndedJobs.load();
    static int trimmedAt = 0;
    if (ended != seen) {
        seen = ended;
        return true;
    }
    if (trimmedAt != ended) {
        trimmedAt = ended;
        malloc_trim(0);
    }
    return true;
}

}  // namespace

void CapMallocArenas() {
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void TrimMemoryAfterJobs(pappl_system_t* system) {
    AddEventHandler(system, CountEndedJob);
    papplSystemAddTimerCallback(system, 0, 1, TrimWhenQuiet, nullptr);
}
