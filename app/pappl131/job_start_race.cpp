// PAPPL 1.3.1: a job's thread is started while the job is still pending (job.c,
// _papplPrinterCheckJobs), and a cancel that comes before the thread's start_job
// (job-process.c) takes the pending path: the job is marked canceled, its document is deleted
// and it is moved to the completed jobs; the thread then sets it processing, runs its filter
// without a document and finish_job adds it to the completed jobs a second time.
// Seen as: the server aborts on a Cancel-Job right after a PDF Print-Job (std::logic_error
// from a NULL file name); with JPEG and PNG the canceled job ends "aborted", is listed twice,
// and one copy points at freed memory once the history is cleaned.
// Mended upstream: not yet known. Goes when: the app builds on a PAPPL that sets a job
// processing before it starts the job's thread, or whose cancel waits for that thread.
// Test: tests/app/cancel_race.sh.
//
// The same window lets a second look at the queue (a new job, another thread's end) start
// a second thread for the job that is still pending.
//
// PAPPL 1.3.1 also ends a job in two steps (job-process.c, finish_job): it clears the
// printer's current job and lets go of the printer's lock, saves the configuration, and only
// then takes the lock again to close a file:// device (any device, when no other job is
// active). A job started in between (by a new job's arrival, or a raster job streamed in
// then) finds the old job's device still open, takes it, and has it closed and freed under it.
// Seen as: two jobs' streams in one file and the next job's file missing, a job aborted with
// "Writing to the printer failed (Input/output error)" as its device went away before its
// first write; a job that got the device before the close goes on writing into it once it
// is freed.
// Its job check also reads the printer's current job before it takes the printer's lock
// (_papplPrinterCheckJobs, job.c), and so starts a second job when two arrive at the moment
// the first starts. Seen as: two jobs writing into one device, and the first to end closing
// it under the other.
// Mended upstream: not yet known. Goes when: PAPPL closes the device before it lets the
// printer's next job start, and starts a printer's jobs one at a time.
// Test: tests/app/job_end_race.sh, tests/app/concurrency.sh.
//
// The job thread's entry, the streamed raster path and the two cancel calls are taken over
// here (symbols of the executable come before libpappl's, and libpappl reaches them through
// its GOT and PLT; PAPPL-PRIVATE: that libpappl 1.3.1 calls them so, and the names of the
// thread entry and the raster path):
// - a job thread whose job is no longer pending when it runs (canceled or held meanwhile)
//   does not process it, and looks for the printer's next job instead;
// - a job thread whose job another thread already processes leaves it to that one;
// - a cancel of a job whose thread runs but has not yet set it processing waits until it
//   has, so that the cancel takes PAPPL's processing path: the job stops at a page boundary
//   and is completed once, as canceled;
// - only one job of a printer is inside PAPPL's processing at a time, from its start to the
//   end that closes the device: a job thread that finds another job inside leaves its job
//   pending (a cancel meanwhile takes PAPPL's pending path), and the job inside looks at the
//   queue again once it has left; a streamed raster job (_papplJobProcessRaster, run in its
//   request's thread) waits for it.
// All of them hold one mutex while they decide, so a cancel lands either before the thread's
// check (and the thread leaves the job alone) or after it (and waits).
#include "app/pappl131/job_start_race.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/pappl131/pappl_original.h"

// PAPPL-PRIVATE: the job thread's entry point and the printer's job scheduler of libpappl
// 1.3.1 (job-process.c, job.c), exported without a declaration in its public headers.
extern "C" void* _papplJobProcess(pappl_job_t* job);
extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace {

std::mutex gMutex;
// Jobs whose thread has passed the check below and runs PAPPL's processing.
std::set<pappl_job_t*> gStarting;
// Printers one of whose jobs is inside PAPPL's processing, from its start to the close of
// the device at its end, with the thread that runs it; gLeft is told whenever one leaves.
std::map<pappl_printer_t*, std::thread::id> gInProcessing;
// Printers whose job that has just left looks at their queue again, with that thread.
std::map<pappl_printer_t*, std::thread::id> gLookingAgain;
std::condition_variable gLeft;
// Printers whose next job's thread gave way to the job inside: their queue is looked at
// again once that job has left.
std::set<pappl_printer_t*> gGaveWay;

// With gMutex held: waits until a job whose thread runs is no longer pending.
void WaitForStart(pappl_job_t* job) {
    while (gStarting.count(job) && papplJobGetState(job) == IPP_JSTATE_PENDING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A job of a printer inside PAPPL's processing. The printer's system and id are kept to find
// the printer again afterwards: the job's end deletes a printer that was deleted meanwhile.
struct Inside {
    pappl_printer_t* printer;
    pappl_system_t* system;
    int printerId;
};

// With gMutex held.
Inside Enter(pappl_printer_t* printer) {
    gInProcessing[printer] = std::this_thread::get_id();
    return {printer, papplPrinterGetSystem(printer), papplPrinterGetID(printer)};
}

void Leave(const Inside& inside) {
    bool lookAgain;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInProcessing.erase(inside.printer);
        lookAgain = gGaveWay.erase(inside.printer) != 0;
        if (lookAgain) gLookingAgain[inside.printer] = std::this_thread::get_id();
    }
    gLeft.notify_all();
    if (!lookAgain) return;
    if (pappl_printer_t* printer =
            papplSystemFindPrinter(inside.system, nullptr, inside.printerId, nullptr))
        _papplPrinterCheckJobs(printer);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gLookingAgain.erase(inside.printer);
    }
    gLeft.notify_all();
}

// With gMutex held: whether a thread other than the caller's still uses the printer for a job.
bool OtherThreadInside(pappl_printer_t* printer) {
    const auto self = std::this_thread::get_id();
    for (const auto* threads : {&gInProcessing, &gLookingAgain}) {
        const auto it = threads->find(printer);
        if (it != threads->end() && it->second != self) return true;
    }
    return false;
}

}  // namespace

extern "C" void* _papplJobProcess(pappl_job_t* job) {
    static const auto real = PapplOriginal<void* (*)(pappl_job_t*)>("_papplJobProcess");
    pappl_printer_t* printer = papplJobGetPrinter(job);
    Inside inside{};
    {
        std::unique_lock<std::mutex> lock(gMutex);
        const ipp_jstate_t state = papplJobGetState(job);
        if (gStarting.count(job) || state == IPP_JSTATE_PROCESSING) {
            lock.unlock();
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Another thread already processes the job.");
            return nullptr;
        }
        if (state != IPP_JSTATE_PENDING) {
            lock.unlock();
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                        "Not started: the job was %s before its thread ran.",
                        ippEnumString("job-state", static_cast<int>(state)));
            _papplPrinterCheckJobs(printer);
            return nullptr;
        }
        if (gInProcessing.count(printer)) {
            // The job stays pending, held by no thread, until the one inside has left.
            gGaveWay.insert(printer);
            lock.unlock();
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                        "Not started yet: the printer's job before has not ended.");
            return nullptr;
        }
        gStarting.insert(job);
        inside = Enter(printer);
    }
    void* result = real(job);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gStarting.erase(job);
    }
    Leave(inside);
    return result;
}

extern "C" void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    static const auto real =
        PapplOriginal<void (*)(pappl_job_t*, pappl_client_t*)>("_papplJobProcessRaster");
    pappl_printer_t* printer = papplJobGetPrinter(job);
    Inside inside{};
    {
        // The raster comes in this request: it waits, here only for the last moment of the
        // job before (PAPPL lets it in when the printer has no current job).
        std::unique_lock<std::mutex> lock(gMutex);
        gLeft.wait(lock, [printer] { return gInProcessing.count(printer) == 0; });
        inside = Enter(printer);
    }
    real(job, client);
    Leave(inside);
}

extern "C" void papplJobCancel(pappl_job_t* job) {
    static const auto real = PapplOriginal<void (*)(pappl_job_t*)>("papplJobCancel");
    if (!job) return;
    std::lock_guard<std::mutex> lock(gMutex);
    WaitForStart(job);
    real(job);
}

extern "C" void papplPrinterCancelAllJobs(pappl_printer_t* printer) {
    static const auto real = PapplOriginal<void (*)(pappl_printer_t*)>("papplPrinterCancelAllJobs");
    if (!printer) return;
    std::lock_guard<std::mutex> lock(gMutex);
    for (pappl_job_t* job : std::set<pappl_job_t*>(gStarting))
        if (papplJobGetPrinter(job) == printer) WaitForStart(job);
    real(printer);
}

bool WaitForJobThreadsToLeave(pappl_printer_t* printer, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(gMutex);
    return gLeft.wait_for(lock, limit, [printer] { return !OtherThreadInside(printer); });
}
