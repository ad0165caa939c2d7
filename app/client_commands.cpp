// Client sub-commands.
#include "app/client_commands.h"

#include <cups/cups.h>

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

// The id of the named printer in the server's system-configured-printers; 0 when none.
int ConfiguredPrinterId(http_t* http, const char* name) {
    ipp_t* request = SystemRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-configured-printers");
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    int id = 0;
    ipp_attribute_t* printers =
        ippFindAttribute(response, "system-configured-printers", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; i < ippGetCount(printers) && !id; ++i) {
        ipp_t* printer = ippGetCollection(printers, i);
        const char* printerName =
            ippGetString(ippFindAttribute(printer, "printer-name", IPP_TAG_ZERO), 0, nullptr);
        if (printerName && !std::strcmp(printerName, name))
            id = ippGetInteger(ippFindAttribute(printer, "printer-id", IPP_TAG_INTEGER), 0);
    }
    ippDelete(response);
    return id;
}

int DeletePrinter(const char* program, http_t* http, const char* name) {
    const int id = ConfiguredPrinterId(http, name);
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

// The server's default printer, as PAPPL's client commands find it; "" when there is none.
std::string DefaultPrinter(http_t* http) {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    const char* name =
        ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    std::string found = name ? name : "";
    ippDelete(response);
    return found;
}

// The printer's resource path on the server: PAPPL's rule, blanks, control characters and
// \177/\'"?# become '_', with no two in a row and none at the end.
std::string PrinterResource(const std::string& name) {
    std::string path = "/ipp/print/";
    for (char c : name) {
        const bool odd = static_cast<unsigned char>(c) <= ' ' || std::strchr("\177/\\'\"?#", c);
        if (odd) c = '_';
        if (c == '_' && path.size() > 11 && path.back() == '_') continue;
        path += c;
    }
    if (path.size() > 11 && path.back() == '_') path.pop_back();
    return path;
}

int ShowJobs(const char* program, http_t* http, std::string name) {
    if (name.empty() && (name = DefaultPrinter(http)).empty()) {
        std::fprintf(stderr, "%s: No default printer available.\n", program);
        return 1;
    }
    const std::string resource = PrinterResource(name);
    char uri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                    resource.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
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
