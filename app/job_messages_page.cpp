// The "Job Messages" web page.
#include "app/job_messages_page.h"

namespace {

// Registers one web page per printer with a link to it, and renders that page on request as a
// table of jobs. AddJobMessagesPage gives PAPPL the printer as callback data, so JobMessagesPage
// gets it back as its data pointer. The page in turn passes the client as the data of the job
// iteration, which is how JobRow knows where to write its row. Nothing is cached between requests.
constexpr const char* kTitle = "Job Messages";

const char* StateName(ipp_jstate_t state) {
    switch (state) {
        case IPP_JSTATE_PENDING:
            return "Pending";
        case IPP_JSTATE_HELD:
            return "Held";
        case IPP_JSTATE_PROCESSING:
            return "Printing";
        case IPP_JSTATE_STOPPED:
            return "Stopped";
        case IPP_JSTATE_CANCELED:
            return "Canceled";
        case IPP_JSTATE_ABORTED:
            return "Aborted";
        case IPP_JSTATE_COMPLETED:
            return "Completed";
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // about an enumerator that has no case.
    return "Unknown";
}

void JobRow(pappl_job_t* job, void* data) {
    auto* client = static_cast<pappl_client_t*>(data);
    // May be null, which the row shows as an empty cell.
    const char* message = papplJobGetMessage(job);
    // papplClientHTMLPrintf escapes every %s.
    papplClientHTMLPrintf(client,
                          "              <tr><td>%d</td><td>%s</td><td>%s</td><td>%s</td>"
                          "<td>%s</td></tr>\n",
                          papplJobGetID(job), papplJobGetName(job), papplJobGetUsername(job),
                          StateName(papplJobGetState(job)), message ? message : "");
}

bool JobMessagesPage(pappl_client_t* client, void* data) {
    auto* printer = static_cast<pappl_printer_t*>(data);
    // True here as well: the request counts as handled, and no job name or owner is written for a
    // client that is refused.
    if (!papplClientHTMLAuthorize(client)) return true;
    papplClientHTMLPrinterHeader(client, printer, kTitle, 0, nullptr, nullptr);
    if (papplPrinterGetNumberOfJobs(printer) > 0) {
        papplClientHTMLPrintf(
            client,
            "          <table class=\"list\" summary=\"%s\">\n"
            "            <thead>\n"
            "              <tr><th>%s</th><th>%s</th><th>%s</th><th>%s</th><th>%s</th></tr>\n"
            "            </thead>\n"
            "            <tbody>\n",
            kTitle, papplClientGetLocString(client, "Job #"),
            papplClientGetLocString(client, "Name"), papplClientGetLocString(client, "Owner"),
            papplClientGetLocString(client, "Status"), "Message");
        // Starts at the first job, index 1, with limit 0, meaning no limit. JobRow writes straight
        // to the client, so this must run between the opening and closing of the table body.
        papplPrinterIterateAllJobs(printer, JobRow, client, 1, 0);
        papplClientHTMLPuts(client,
                            "            </tbody>\n"
                            "          </table>\n");
    } else {
        papplClientHTMLPrintf(client, "        <p>%s</p>\n",
                              papplClientGetLocString(client, "No jobs in history."));
    }
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

void AddJobMessagesPage(pappl_printer_t* printer, void*) {
    char path[1024];
    // The path lies under the printer's own, so printers do not share a page; the callback and the
    // link must use the same path.
    papplPrinterGetPath(printer, "messages", path, sizeof(path));
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html",
                                   JobMessagesPage, printer);
    papplPrinterAddLink(printer, kTitle, path, PAPPL_LOPTIONS_JOB);
}
