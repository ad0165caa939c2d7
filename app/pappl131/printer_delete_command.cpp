// PAPPL 1.3.1: a Delete-Printer while the printer prints frees the printer under the job
// that ends (system-ipp.c, job-process.c), and the command socket's requests never reach
// the authentication callback where the server prepares other clients' deletions
// (client-auth.c).
// Seen as: the delete sub-command on a busy printer left its device open and read freed
// memory in the server.
// Mended upstream: not yet known. Goes when: PAPPL closes the device and stops using the
// printer before it frees it.
// Test: tests/app/busy_printer.sh.
#include "app/pappl131/printer_delete_command.h"

#include <unistd.h>

namespace {

// The printer's state and the number of its active jobs.
void PrinterActivity(http_t* http, const std::string& resource, const std::string& uri, int& state,
                     int& jobs) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    static const char* const kAttributes[] = {"printer-state", "queued-job-count"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    state = ippGetInteger(ippFindAttribute(response, "printer-state", IPP_TAG_ENUM), 0);
    jobs = ippGetInteger(ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER), 0);
    ippDelete(response);
}

}  // namespace

void EndPrinterJobs(http_t* http, const std::string& resource, const std::string& uri) {
    int state = 0, jobs = 0;
    PrinterActivity(http, resource, uri, state, jobs);
    if (state != IPP_PSTATE_PROCESSING && jobs == 0) return;
    for (ipp_op_t op : {IPP_OP_DISABLE_PRINTER, IPP_OP_CANCEL_JOBS}) {
        ipp_t* request = ippNewRequest(op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippDelete(cupsDoRequest(http, request, resource.c_str()));
    }
    int idleTurns = 0;
    for (int turn = 0; turn < 600 && idleTurns < 5; ++turn) {
        PrinterActivity(http, resource, uri, state, jobs);
        idleTurns = state != IPP_PSTATE_PROCESSING && jobs == 0 ? idleTurns + 1 : 0;
        usleep(100000);
    }
}
