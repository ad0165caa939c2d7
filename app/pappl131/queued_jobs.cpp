// PAPPL 1.3.1: a printer's queued jobs are started only when a new job arrives
// (_papplPrinterCheckJobs, job.c); the loader does not look at the queues
// (system-loadsave.c).
// Seen as: jobs pending when the server stopped waited after the restart until another job
// came.
// Mended upstream: not yet known. Goes when: PAPPL starts the loaded jobs of each printer.
// Test: tests/app/restart_jobs.sh.
#include "app/pappl131/queued_jobs.h"

#include <thread>
#include <vector>

namespace {

void NotePrinter(pappl_printer_t* printer, void* data) {
    // No printer lock is taken while the system's lock is held.
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0)
        static_cast<std::vector<pappl_printer_t*>*>(data)->push_back(printer);
}

// A timer holds the system's lock: the printers are resumed from a thread of their own.
bool StartQueuedJobs(pappl_system_t* system, void*) {
    std::thread([system] {
        std::vector<pappl_printer_t*> printers;
        papplSystemIteratePrinters(system, NotePrinter, &printers);
        for (pappl_printer_t* printer : printers) papplPrinterResume(printer);
    }).detach();
    return false;
}

}  // namespace

void StartQueuedJobsAtStart(pappl_system_t* system) {
    papplSystemAddTimerCallback(system, 0, 0, StartQueuedJobs, nullptr);
}
