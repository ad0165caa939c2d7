// Messages for raster jobs that PAPPL aborts without one.
#include "app/raster_failures.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "app/pappl131/event_dispatch.h"

// Gives aborted raster jobs a reason in two steps: the event handler queues the ids of each ended
// job, and a repeating timer takes the queue, looks the jobs up again and sets this text on those
// that qualify.
const char kUnreadableRaster[] =
    "The printer could not read the document's raster data: a page header without a size or "
    "with a wrong line length, or a page that ends early.";

namespace {

std::mutex gEndedMutex;
// Ids rather than pointers, since a job or printer may be gone by the time the timer runs; the
// lookup then gives null and the entry is skipped.
std::vector<std::pair<int, int>> gEnded;  // printer and job ids of jobs that have ended

void NoteEndedJob(pappl_system_t*, pappl_printer_t* printer, pappl_job_t* job,
                  pappl_event_t event) {
    if (!(event & PAPPL_EVENT_JOB_COMPLETED) || !printer || !job) return;
    std::lock_guard<std::mutex> lock(gEndedMutex);
    gEnded.emplace_back(papplPrinterGetID(printer), papplJobGetID(job));
}

bool IsRaster(const char* format) {
    return format &&
           (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
}

bool ExplainEndedJobs(pappl_system_t* system, void*) {
    std::vector<std::pair<int, int>> ended;
    {
        std::lock_guard<std::mutex> lock(gEndedMutex);
        // Empties the shared list in one step, so the mutex is free again before the PAPPL calls
        // below. Those may take locks that a thread waiting in NoteEndedJob already holds, which
        // could deadlock.
        ended.swap(gEnded);
    }
    for (const auto& [printerId, jobId] : ended) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
        pappl_job_t* job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
        if (!job || papplJobGetState(job) != IPP_JSTATE_ABORTED) continue;
        const char* message = papplJobGetMessage(job);
        // A message already set is kept, as it may say more exactly why the job stopped.
        if ((message && *message) || !IsRaster(papplJobGetFormat(job))) continue;
        papplJobSetMessage(job, "%s", kUnreadableRaster);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
    // True keeps the timer repeating; false would end it after one run.
    return true;
}

}  // namespace

void ExplainUnreadableRaster(pappl_system_t* system) {
    AddEventHandler(system, NoteEndedJob);
    papplSystemAddTimerCallback(system, 0, 1, ExplainEndedJobs, nullptr);
}
