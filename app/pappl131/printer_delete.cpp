// PAPPL 1.3.1: a Delete-Printer while the printer processes a job only marks the printer,
// and the job's finish_job then calls papplPrinterDelete without closing the printer's
// device and reads the freed printer afterwards (system-ipp.c, job-process.c); a deletion
// while a pending job's thread starts frees that job under it (printer.c).
// Seen as: invalid reads in _papplJobProcess under valgrind, and a device (a file, a socket
// printer's connection) left open by every such deletion.
// Mended upstream: not yet known. Goes when: PAPPL closes the device and stops using the
// printer before it frees it.
// Test: tests/app/busy_printer.sh.
#include "app/pappl131/printer_delete.h"

#include <chrono>
#include <thread>

#include "app/pappl131/printer_jobs.h"

namespace {

// A canceled job ends within seconds (Ghostscript is killed, a stalled printer is given up
// a second after the cancel); this is for a job that does not.
constexpr auto kEndWait = std::chrono::seconds(60);
// After a job leaves the printer's active list its thread still closes the device and
// looks at the queue, holding PAPPL's printer lock for a moment; a printer with no job for
// this long has no job thread left in it.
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
