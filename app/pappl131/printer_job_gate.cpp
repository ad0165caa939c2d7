// PAPPL 1.3.1: a printer's next job can start while one is printing: the job check reads
// the printer's current job before it takes the printer's lock (_papplPrinterCheckJobs,
// job.c), and so starts a second one when two jobs arrive at the moment the first starts.
// Seen as: two jobs writing into one device, and the first to end closing it under the
// other.
// Mended upstream: not yet known. Goes when: PAPPL starts a printer's jobs one at a time.
// The job threads' entry (job_start_race.cpp) now lets only one job of a printer into PAPPL's
// processing at a time, which keeps a second job out earlier; this gate stays as the engine's
// own guard and goes with that one.
// Test: tests/app/concurrency.sh.
#include "app/pappl131/printer_job_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

std::mutex gMutex;
std::condition_variable gFree;
std::set<pappl_printer_t*> gPrinting;

}  // namespace

bool EnterPrinterGate(pappl_printer_t* printer, pappl_job_t* job, bool& waited) {
    waited = false;
    std::unique_lock<std::mutex> lock(gMutex);
    while (gPrinting.count(printer) != 0) {
        if (papplJobIsCanceled(job)) return false;
        waited = true;
        gFree.wait_for(lock, std::chrono::milliseconds(200));
    }
    gPrinting.insert(printer);
    return true;
}

void LeavePrinterGate(pappl_printer_t* printer) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gPrinting.erase(printer);
    }
    gFree.notify_all();
}
