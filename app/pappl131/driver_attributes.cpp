// PAPPL 1.3.1: papplPrinterGetDriverAttributes copies the driver attributes with ippCopyAttributes'
// quick copy under the printer's read lock (printer-driver.c), and a quick copy shares each
// collection with the printer by a use count that libcups changes without a lock: copies
// made and deleted by threads at the same time lose counts, and a collection of the printer
// (media-col-database, media-col-default) is freed while the printer still holds it.
// Seen as: the server crashed in ippLength answering Get-Printer-Attributes after rounds of
// concurrent Print-Jobs (each request and each job read the driver attributes).
// Mended upstream: not yet known. Goes when: PAPPL copies without sharing, or libcups counts
// atomically.
// Test: tests/app/concurrency.sh.
#include "app/pappl131/driver_attributes.h"

#include <mutex>

namespace {

// The app's quick copies are made and deleted one at a time.
std::mutex gQuickCopies;

}  // namespace

ipp_t* CopyDriverAttributes(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gQuickCopies);
    ipp_t* shared = papplPrinterGetDriverAttributes(printer);
    if (!shared) return nullptr;
    ipp_t* copy = ippNew();
    ippCopyAttributes(copy, shared, 0, nullptr, nullptr);
    ippDelete(shared);
    return copy;
}
