// What a printer is doing, from PAPPL's public job lists.
#include "app/pappl131/printer_jobs.h"

#include <thread>
#include <utility>

namespace {

void NoteProcessing(pappl_job_t* job, void* data) {
    if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) *static_cast<bool*>(data) = true;
}

}  // namespace

bool PrinterIsPrinting(pappl_printer_t* printer) {
    bool printing = false;
    // Starts at the first active job with no limit on the count, so every active job can set the
    // flag; none clears it.
    papplPrinterIterateActiveJobs(printer, NoteProcessing, &printing, 1, 0);
    return printing;
}

void RunOffMainLoop(std::atomic<bool>& running, std::function<void()> work) {
    if (running.exchange(true)) return;
    // The thread is detached and clears the flag through a reference, so the flag must outlive the
    // work.
    std::thread([&running, work = std::move(work)] {
        work();
        running = false;
    }).detach();
}
