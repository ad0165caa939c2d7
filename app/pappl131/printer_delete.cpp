// PAPPL 1.3.1: a Delete-Printer while the printer processes a job only marks the printer,
// and the job's finish_job then calls papplPrinterDelete without closing the printer's
// device and reads the freed printer afterwards (system-ipp.c, job-process.c); a deletion
// while a pending job's thread starts frees that job under it (printer.c).
// Seen as: invalid reads in _papplJobProcess under valgrind, and a device (a file, a socket
// printer's connection) left open by every such deletion.
// Mended upstream: not yet known. Goes when: PAPPL closes the device and stops using the
// printer before it frees it.
// Test: tests/app/busy_printer.sh.
//
// PAPPL 1.3.1 also deletes a printer at once when it has no current job (system-ipp.c,
// printer-webif.c), while the thread of a job that has just ended may still be at its end:
// finish_job clears the printer's current job, lets go of the printer's lock, saves the
// configuration and only then closes the device and looks at the queue (job-process.c).
// Seen as: the server died (a freed printer read by the job's thread) when a printer was
// deleted right after its job completed, over IPP, the web page or the delete sub-command.
// Mended upstream: not yet known. Goes when: PAPPL stops using the printer in a job's
// thread before it lets the printer be deleted.
// Test: tests/app/job_end_race.sh.
//
// papplPrinterDelete is taken over (the executable's symbol comes before libpappl's, and
// libpappl calls it through its PLT; PAPPL-PRIVATE: that libpappl 1.3.1 calls it so): it
// waits until no other thread is inside a job of the printer, then deletes it as PAPPL does.
#include "app/pappl131/printer_delete.h"

#include <chrono>
#include <thread>

#include "app/pappl131/job_start_race.h"
#include "app/pappl131/pappl_original.h"
#include "app/pappl131/printer_jobs.h"

namespace {

// A canceled job ends within seconds (Ghostscript is killed, a stalled printer is given up
// a second after the cancel); this is for a job that does not.
constexpr auto kEndWait = std::chrono::seconds(60);
// A printer with no job for this long has none that a request accepted just before the
// printer stopped taking new ones. (The thread of the job that has left the active list
// last is waited for in papplPrinterDelete below.)
constexpr auto kIdleSettle = std::chrono::milliseconds(500);

bool HasJobs(pappl_printer_t* printer) {
    return papplPrinterGetNumberOfActiveJobs(printer) > 0 || PrinterIsPrinting(printer);
}

}  // namespace

http_status_t PrepareDeletePrinter(pappl_client_t* client) {
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (!printer || papplPrinterIsDeleted(printer) || !HasJobs(printer))
        return HTTP_STATUS_CONTINUE;

    const bool accepting = papplPrinterIsAcceptingJobs(printer);
    papplPrinterDisable(printer);
    papplPrinterCancelAllJobs(printer);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                    "Deleting the printer: its jobs are canceled; waiting for them to end.");
    const auto end = std::chrono::steady_clock::now() + kEndWait;
    auto idleSince = std::chrono::steady_clock::now();
    bool idle = false;
    while (std::chrono::steady_clock::now() < end) {
        if (HasJobs(printer)) {
            idle = false;
            // A job that was accepted before the printer stopped taking new ones.
            papplPrinterCancelAllJobs(printer);
        } else if (!idle) {
            idle = true;
            idleSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - idleSince >= kIdleSettle) {
            return HTTP_STATUS_CONTINUE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (accepting) papplPrinterEnable(printer);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                    "The printer was not deleted: a canceled job did not end.");
    return HTTP_STATUS_SERVICE_UNAVAILABLE;
}

extern "C" void papplPrinterDelete(pappl_printer_t* printer) {
    static const auto real = PapplOriginal<void (*)(pappl_printer_t*)>("papplPrinterDelete");
    // The thread of a job whose end deletes its own printer (finish_job) is the one inside:
    // it does not wait for itself.
    if (printer && !WaitForJobThreadsToLeave(printer, kEndWait))
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "Deleting the printer while a job's thread has not left it.");
    real(printer);
}
