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
// The job thread's entry and the two cancel calls are taken over here (symbols of the
// executable come before libpappl's, and libpappl reaches them through its GOT and PLT;
// PAPPL-PRIVATE: that libpappl 1.3.1 calls them so, and the thread entry's name):
// - a job thread whose job is no longer pending when it runs (canceled or held meanwhile)
//   does not process it, and looks for the printer's next job instead;
// - a job thread whose job another thread already processes leaves it to that one;
// - a cancel of a job whose thread runs but has not yet set it processing waits until it
//   has, so that the cancel takes PAPPL's processing path: the job stops at a page boundary
//   and is completed once, as canceled.
// Both sides hold one mutex while they decide, so a cancel lands either before the thread's
// check (and the thread leaves the job alone) or after it (and waits).
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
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

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// With gMutex held: waits until a job whose thread runs is no longer pending.
void WaitForStart(pappl_job_t* job) {
    while (gStarting.count(job) && papplJobGetState(job) == IPP_JSTATE_PENDING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

extern "C" void* _papplJobProcess(pappl_job_t* job) {
    static const auto real = Next<void* (*)(pappl_job_t*)>("_papplJobProcess");
    pappl_printer_t* printer = papplJobGetPrinter(job);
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
        gStarting.insert(job);
    }
    void* result = real(job);
    std::lock_guard<std::mutex> lock(gMutex);
    gStarting.erase(job);
    return result;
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
