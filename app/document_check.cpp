// Refusing documents the printers cannot print.
#include "app/document_check.h"

#include <cstring>

#include "app/pappl131/driver_attributes.h"
#include "app/pappl131/request_gate.h"

namespace {

bool PrinterTakes(pappl_printer_t* printer, const char* format) {
    ipp_t* attrs = CopyDriverAttributes(printer);
    ipp_attribute_t* supported =
        ippFindAttribute(attrs, "document-format-supported", IPP_TAG_MIMETYPE);
    const bool takes = !supported || ippContainsString(supported, format);
    ippDelete(attrs);
    return takes;
}

// Whether the first bytes of the document show no format PAPPL knows. A compressed
// octet-stream cannot be read here before PAPPL sets up its decoding, and is left to PAPPL.
bool Untypable(pappl_client_t* client) {
    ipp_attribute_t* compression =
        ippFindAttribute(papplClientGetRequest(client), "compression", IPP_TAG_ZERO);
    if (compression && std::strcmp(ippGetString(compression, 0, nullptr), "none") != 0)
        return false;
    unsigned char header[8] = {};
    const ssize_t got =
        httpPeek(papplClientGetHTTP(client), reinterpret_cast<char*>(header), sizeof(header));
    return got > 0 && !SniffedFormat(header, static_cast<size_t>(got));
}

}  // namespace

bool RefuseUnsupportedDocument(pappl_client_t* client) {
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != IPP_OP_PRINT_JOB && op != IPP_OP_VALIDATE_JOB && op != IPP_OP_SEND_DOCUMENT)
        return false;
    pappl_printer_t* printer = papplClientGetPrinter(client);
    http_t* http = papplClientGetHTTP(client);
    ipp_t* request = papplClientGetRequest(client);
    if (!printer || !request) return false;
    // Without a document PAPPL gives its own answer ("No file in request.").
    const bool document = httpGetState(http) == HTTP_STATE_POST_RECV;
    if (op != IPP_OP_VALIDATE_JOB && !document) return false;

    ipp_attribute_t* attr = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
    if (attr && (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_MIMETYPE ||
                 ippGetGroupTag(attr) != IPP_TAG_OPERATION))
        return false;  // PAPPL refuses a malformed one itself
    const char* format = attr ? ippGetString(attr, 0, nullptr) : "application/octet-stream";
    if (!format) return false;
    if (!std::strcmp(format, "application/octet-stream")) {
        if (op == IPP_OP_VALIDATE_JOB || !Untypable(client)) return false;
    } else if (PrinterTakes(printer, format)) {
        return false;
    }

    ipp_t* response = papplClientGetResponse(client);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                          attr ? "Unsupported document-format \"%s\"."
                               : "The document's format (%s) is not one the printer prints.",
                          format);
    if (attr) {
        ipp_attribute_t* copy = ippCopyAttribute(response, attr, 0);
        ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
    }
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Refused a document of format %s.", format);
    if (pappl_job_t* job = papplClientGetJob(client);
        job && !papplJobGetFilename(job) && papplJobGetState(job) <= IPP_JSTATE_HELD) {
        papplJobSetMessage(job, "The document's format (%s) is not one the printer prints.",
                           format);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        papplJobCancel(job);
    }
    AnswerBeforePappl(client);
    return true;
}
