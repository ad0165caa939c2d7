// PAPPL 1.3.1: a streamed raster Print-Job to a printer that is printing is made into a job
// first and then aborted with server-error-busy, and the job stays in the history as
// aborted, with no message but "Job aborted." (job-ipp.c, _papplJobCopyDocumentData).
// Seen as: hundreds of aborted jobs in the history of a busy printer, pushing the real
// ones out of it.
// Mended upstream: not yet known (1.4 does the same). Goes when: PAPPL answers busy before
// it makes the job.
// Test: tests/app/busy_printer.sh.
#include "app/pappl131/busy_raster.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "app/document_check.h"
#include "app/pappl131/event_dispatch.h"
#include "app/pappl131/printer_jobs.h"
#include "app/pappl131/request_gate.h"

namespace {

bool IsRaster(const char* format) {
    return format &&
           (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
}

// The format PAPPL will give the document: the request's document-format, or for an
// octet-stream (or none) what its first bytes show.
const char* DocumentFormat(pappl_client_t* client) {
    ipp_attribute_t* attr =
        ippFindAttribute(papplClientGetRequest(client), "document-format", IPP_TAG_MIMETYPE);
    const char* format = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    if (format && std::strcmp(format, "application/octet-stream") != 0) return format;
    unsigned char header[8] = {};
    const ssize_t got =
        httpPeek(papplClientGetHTTP(client), reinterpret_cast<char*>(header), sizeof(header));
    return got > 0 ? SniffedFormat(header, static_cast<size_t>(got)) : nullptr;
}

std::mutex gCreatedMutex;
std::vector<std::pair<int, int>> gCreated;  // printer and job ids of new raster jobs

void NoteCreatedJob(pappl_system_t*, pappl_printer_t* printer, pappl_job_t* job,
                    pappl_event_t event) {
    if (!(event & PAPPL_EVENT_JOB_CREATED) || !printer || !job || !IsRaster(papplJobGetFormat(job)))
        return;
    std::lock_guard<std::mutex> lock(gCreatedMutex);
    gCreated.emplace_back(papplPrinterGetID(printer), papplJobGetID(job));
}

// Raster jobs are streamed while their request lasts: a job still pending is looked at
// again on the next turn, the others are done with.
void ExplainJobs(pappl_system_t* system, std::vector<std::pair<int, int>> created) {
    std::vector<std::pair<int, int>> again;
    for (const auto& [printerId, jobId] : created) {
        pappl_printer_t* printer = papplSystemFindPrinter(system, nullptr, printerId, nullptr);
        pappl_job_t* job = printer ? papplPrinterFindJob(printer, jobId) : nullptr;
        if (!job) continue;
        const ipp_jstate_t state = papplJobGetState(job);
        if (state <= IPP_JSTATE_HELD) {
            again.emplace_back(printerId, jobId);
            continue;
        }
        const char* message = papplJobGetMessage(job);
        if (state != IPP_JSTATE_ABORTED || papplJobGetTimeProcessed(job) != 0 ||
            (message && *message))
            continue;
        if (papplPrinterIsHoldingNewJobs(printer))
            papplJobSetMessage(job, "The printer was holding new jobs.");
        else
            papplJobSetMessage(job, "The printer was busy printing another job.");
    }
    std::lock_guard<std::mutex> lock(gCreatedMutex);
    gCreated.insert(gCreated.end(), again.begin(), again.end());
}

std::atomic<bool> gExplaining{false};

bool ExplainBusyJobs(pappl_system_t* system, void*) {
    std::vector<std::pair<int, int>> created;
    {
        std::lock_guard<std::mutex> lock(gCreatedMutex);
        if (gCreated.empty() || gExplaining) return true;
        created.swap(gCreated);
    }
    RunOffMainLoop(gExplaining,
                   [system, created = std::move(created)] { ExplainJobs(system, created); });
    return true;
}

}  // namespace

bool RefuseBusyRaster(pappl_client_t* client) {
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (papplClientGetOperation(client) != IPP_OP_PRINT_JOB || !printer ||
        httpGetState(papplClientGetHTTP(client)) != HTTP_STATE_POST_RECV ||
        !IsRaster(DocumentFormat(client)))
        return false;
    if (papplPrinterIsHoldingNewJobs(printer))
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS,
                              "Currently holding new jobs.");
    else if (PrinterIsPrinting(printer))
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
    else
        return false;
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Refused a raster job: %s",
                   ippGetStatusCode(papplClientGetResponse(client)) == IPP_STATUS_ERROR_BUSY
                       ? "the printer is printing another job."
                       : "the printer holds new jobs.");
    AnswerBeforePappl(client);
    return true;
}

void ExplainBusyRaster(pappl_system_t* system) {
    AddEventHandler(system, NoteCreatedJob);
    papplSystemAddTimerCallback(system, 0, 1, ExplainBusyJobs, nullptr);
}
