// Client sub-commands.
#include "app/client_commands.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The printer's name from "-d NAME", "-dNAME" or "-o printer-name=NAME" after the command;
// "" for no arguments; nullptr for any other argument list.
const char* PrinterNameArgument(int argc, char* argv[]) {
    if (argc == 2) return "";
    if (argc == 3 && !std::strncmp(argv[2], "-d", 2) && argv[2][2]) return argv[2] + 2;
    if (argc != 4) return nullptr;
    if (!std::strcmp(argv[2], "-d")) return argv[3];
    if (!std::strcmp(argv[2], "-o") && !std::strncmp(argv[3], "printer-name=", 13) && argv[3][13])
        return argv[3] + 13;
    return nullptr;
}

http_t* Connect(const std::string& path) {
    return httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                        nullptr);
}

ipp_t* SystemRequest(ipp_op_t op) {
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// A printer as the server's system-configured-printers gives it: its real id and the
// resource path of its IPP URI.
struct ServerPrinter {
    int id = 0;  // 0: no such printer
    std::string resource;
};

// The named printer, or the server's default printer for "".
ServerPrinter FindServerPrinter(http_t* http, const char* name) {
    ipp_t* request = SystemRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    static const char* const kAttributes[] = {"system-configured-printers",
                                              "system-default-printer-id"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    const int defaultId =
        ippGetInteger(ippFindAttribute(response, "system-default-printer-id", IPP_TAG_INTEGER), 0);
    ServerPrinter found;
    ipp_attribute_t* printers =
        ippFindAttribute(response, "system-configured-printers", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; i < ippGetCount(printers) && !found.id; ++i) {
        ipp_t* printer = ippGetCollection(printers, i);
        const int id = ippGetInteger(ippFindAttribute(printer, "printer-id", IPP_TAG_INTEGER), 0);
        const char* printerName =
            ippGetString(ippFindAttribute(printer, "printer-name", IPP_TAG_ZERO), 0, nullptr);
        if (*name ? !printerName || std::strcmp(printerName, name) : id != defaultId) continue;
        found.id = id;
        ipp_t* xri = ippGetCollection(
            ippFindAttribute(printer, "printer-xri-supported", IPP_TAG_BEGIN_COLLECTION), 0);
        const char* uri = ippGetString(ippFindAttribute(xri, "xri-uri", IPP_TAG_URI), 0, nullptr);
        char scheme[32], userpass[256], host[256], resource[1024];
        int port = 0;
        if (uri && httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass,
                                   sizeof(userpass), host, sizeof(host), &port, resource,
                                   sizeof(resource)) >= HTTP_URI_STATUS_OK)
            found.resource = resource;
    }
    ippDelete(response);
    return found;
}

// The IPP URI of a printer's resource path on the server.
std::string PrinterUri(const std::string& resource) {
    char uri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                    resource.c_str());
    return uri;
}

// The printer's state and the number of its active jobs.
void PrinterActivity(http_t* http, const std::string& resource, int& state, int& jobs) {
    const std::string uri = PrinterUri(resource);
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

// Before a printer that has jobs is deleted over the command socket (where the server's
// authentication callback, which does the same for other clients, is not called), it stops
// taking jobs, its jobs are canceled and the deletion waits until none is left: PAPPL 1.3.1
// frees a printer deleted while it prints under the job that ends.
void EndPrinterJobs(http_t* http, const std::string& resource) {
    int state = 0, jobs = 0;
    PrinterActivity(http, resource, state, jobs);
    if (state != IPP_PSTATE_PROCESSING && jobs == 0) return;
    for (ipp_op_t op : {IPP_OP_DISABLE_PRINTER, IPP_OP_CANCEL_JOBS}) {
        const std::string uri = PrinterUri(resource);
        ipp_t* request = ippNewRequest(op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippDelete(cupsDoRequest(http, request, resource.c_str()));
    }
    int idleTurns = 0;
    for (int turn = 0; turn < 600 && idleTurns < 5; ++turn) {
        PrinterActivity(http, resource, state, jobs);
        idleTurns = state != IPP_PSTATE_PROCESSING && jobs == 0 ? idleTurns + 1 : 0;
        usleep(100000);
    }
}

int DeletePrinter(const char* program, http_t* http, const char* name) {
    const ServerPrinter printer = FindServerPrinter(http, name);
    const int id = printer.id;
    if (id > 0 && !printer.resource.empty()) EndPrinterJobs(http, printer.resource);
    if (id <= 0) {
        std::fprintf(stderr, "%s: Unable to get information for printer: %s\n", program,
                     cupsLastError() == IPP_STATUS_OK ? "No such printer." : cupsLastErrorString());
        return 1;
    }
    ipp_t* request = SystemRequest(IPP_OP_DELETE_PRINTER);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", id);
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    if (cupsLastError() != IPP_STATUS_OK) {
        std::fprintf(stderr, "%s: Unable to delete printer: %s\n", program, cupsLastErrorString());
        return 1;
    }
    return 0;
}

int ShowJobs(const char* program, http_t* http, const char* name) {
    const std::string resource = FindServerPrinter(http, name).resource;
    if (resource.empty()) {
        if (*name)
            std::fprintf(stderr, "%s: Unable to get information for printer: No such printer.\n",
                         program);
        else
            std::fprintf(stderr, "%s: No default printer available.\n", program);
        return 1;
    }
    const std::string uri = PrinterUri(resource);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kAttributes[] = {"job-id", "job-name", "job-originating-user-name",
                                              "job-state", "job-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(kAttributes) / sizeof(kAttributes[0])), nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "%s: Unable to get jobs: %s\n", program, cupsLastErrorString());
        ippDelete(response);
        return 1;
    }
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            attr = ippNextAttribute(response);
            continue;
        }
        int id = 0, state = IPP_JSTATE_PENDING;
        const char* jobName = "(none)";
        const char* user = "(unknown)";
        const char* message = nullptr;
        for (; attr && ippGetGroupTag(attr) == IPP_TAG_JOB; attr = ippNextAttribute(response)) {
            const char* attrName = ippGetName(attr);
            if (!std::strcmp(attrName, "job-id"))
                id = ippGetInteger(attr, 0);
            else if (!std::strcmp(attrName, "job-name"))
                jobName = ippGetString(attr, 0, nullptr);
            else if (!std::strcmp(attrName, "job-originating-user-name"))
                user = ippGetString(attr, 0, nullptr);
            else if (!std::strcmp(attrName, "job-state"))
                state = ippGetInteger(attr, 0);
            else if (!std::strcmp(attrName, "job-state-message"))
                message = ippGetString(attr, 0, nullptr);
        }
        std::printf("%d %-12s %-16s %s", id, ippEnumString("job-state", state), user, jobName);
        if (state == IPP_JSTATE_ABORTED && message && *message) std::printf(" (%s)", message);
        std::printf("\n");
    }
    ippDelete(response);
    return 0;
}

}  // namespace

int RunClientCommand(const char* program, int argc, char* argv[], const std::string& socketPath,
                     const std::string& fallbackPath) {
    if (argc < 2) return -1;
    const bool remove = !std::strcmp(argv[1], "delete");
    if (!remove && std::strcmp(argv[1], "jobs") != 0) return -1;
    const char* name = PrinterNameArgument(argc, argv);
    if (!name || (remove && !*name)) return -1;
    http_t* http = Connect(socketPath);
    if (!http && fallbackPath != socketPath) http = Connect(fallbackPath);
    if (!http) return -1;  // PAPPL starts a server of its own, which loads the real ids
    const int status = remove ? DeletePrinter(program, http, name) : ShowJobs(program, http, name);
    httpClose(http);
    return status;
}
