// The "delete" sub-command.
#include "app/delete_command.h"

#include <cups/cups.h>

#include <cstdio>
#include <cstring>

namespace {

// The printer's name from "-d NAME", "-dNAME" or "-o printer-name=NAME"; nullptr for any
// other argument list.
const char* PrinterNameArgument(int argc, char* argv[]) {
    if (argc == 3 && !std::strncmp(argv[2], "-d", 2) && argv[2][2]) return argv[2] + 2;
    if (argc != 4) return nullptr;
    if (!std::strcmp(argv[2], "-d")) return argv[3];
    if (!std::strcmp(argv[2], "-o") && !std::strncmp(argv[3], "printer-name=", 13) &&
        argv[3][13])
        return argv[3] + 13;
    return nullptr;
}

http_t* Connect(const std::string& path) {
    return httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                        30000, nullptr);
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

}  // namespace

int DeletePrinterCommand(const char* program, int argc, char* argv[],
                         const std::string& socketPath, const std::string& fallbackPath) {
    const char* name = PrinterNameArgument(argc, argv);
    if (!name) return -1;
    http_t* http = Connect(socketPath);
    if (!http && fallbackPath != socketPath) http = Connect(fallbackPath);
    if (!http) return -1;  // PAPPL starts a server of its own, which loads the real ids
    const int id = ConfiguredPrinterId(http, name);
    if (id <= 0) {
        std::fprintf(stderr, "%s: Unable to get information for printer: %s\n", program,
                     cupsLastError() == IPP_STATUS_OK ? "No such printer." : cupsLastErrorString());
        httpClose(http);
        return 1;
    }
    ipp_t* request = SystemRequest(IPP_OP_DELETE_PRINTER);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", id);
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    httpClose(http);
    if (cupsLastError() != IPP_STATUS_OK) {
        std::fprintf(stderr, "%s: Unable to delete printer: %s\n", program, cupsLastErrorString());
        return 1;
    }
    return 0;
}
