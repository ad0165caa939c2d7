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
// Mended upstream: not yet known. Goes when: PAPPL closes the device before it lets the
// printer's next job start.
// Test: tests/app/job_end_race.sh.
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
// - a job thread, and a streamed raster job (_papplJobProcessRaster, run in its request's
//   thread), waits until no other job of the printer is inside PAPPL's processing, whose end
//   closes the device; a job thread waits while its job is still pending, so that a cancel
//   meanwhile takes PAPPL's pending path.
// All of them hold one mutex while they decide, so a cancel lands either before the thread's
// check (and the thread leaves the job alone) or after it (and waits).
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

// PAPPL-PRIVATE: the job thread's entry point and the printer's job scheduler of libpappl
// 1.3.1 (job-process.c, job.c), exported without a declaration in its public headers.
extern "C" void* _papplJobProcess(pappl_job_t* job);
extern "C" void _papplPrinterCheckJobs(pappl_printer_t* printer);

namespace {

std::mutex gMutex;
// Jobs whose thread has passed the check below and runs PAPPL's processing.
std::set<pappl_job_t*> gStarting;
// Printers one of whose jobs is inside PAPPL's processing, from its start to the close of
// the device at its end; gLeft is told whenever one leaves.
std::set<pappl_printer_t*> gInProcessing;
std::condition_variable gLeft;

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// With gMutex held: waits until a job whose thread runs is no longer pending.
void WaitForStart(pappl_job_t* job) {
    while (gStarting.count(job) && papplJobGetState(job) == IPP_JSTATE_PENDING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// With gMutex held: waits until no job of the printer is inside PAPPL's processing, or until
// keep_waiting() no longer holds (then false).
template <typename F>
bool WaitForPrinter(std::unique_lock<std::mutex>& lock, pappl_printer_t* printer, F keep_waiting) {
    while (gInProcessing.count(printer)) {
        if (!keep_waiting()) return false;
        // A cancel of a pending job does not tell gLeft: look again now and then.
        gLeft.wait_for(lock, std::chrono::milliseconds(200));
    }
    return true;
}

void LeaveProcessing(pappl_printer_t* printer) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gInProcessing.erase(printer);
    }
    gLeft.notify_all();
}

}  // namespace

extern "C" void* _papplJobProcess(pappl_job_t* job) {
    static const auto real = Next<void* (*)(pappl_job_t*)>("_papplJobProcess");
    pappl_printer_t* printer = papplJobGetPrinter(job);
    {
        std::unique_lock<std::mutex> lock(gMutex);
        WaitForPrinter(lock, printer, [job] {
            return !gStarting.count(job) && papplJobGetState(job) == IPP_JSTATE_PENDING;
        });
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
        gStarting.insert(job);
        gInProcessing.insert(printer);
    }
    void* result = real(job);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gStarting.erase(job);
    }
    LeaveProcessing(printer);
    return result;
}

extern "C" void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    static const auto real =
        Next<void (*)(pappl_job_t*, pappl_client_t*)>("_papplJobProcessRaster");
    pappl_printer_t* printer = papplJobGetPrinter(job);
    {
        std::unique_lock<std::mutex> lock(gMutex);
        WaitForPrinter(lock, printer, [] { return true; });
        gInProcessing.insert(printer);
    }
    real(job, client);
    LeaveProcessing(printer);
}

extern "C" void papplJobCancel(pappl_job_t* job) {
    static const auto real = Next<void (*)(pappl_job_t*)>("papplJobCancel");
    if (!job) return;
    std::lock_guard<std::mutex> lock(gMutex);
    WaitForStart(job);
    real(job);
}

extern "C" void papplPrinterCancelAllJobs(pappl_printer_t* printer) {
    static const auto real = Next<void (*)(pappl_printer_t*)>("papplPrinterCancelAllJobs");
    if (!printer) return;
    std::lock_guard<std::mutex> lock(gMutex);
    for (pappl_job_t* job : std::set<pappl_job_t*>(gStarting))
        if (papplJobGetPrinter(job) == printer) WaitForStart(job);
    real(printer);
}
