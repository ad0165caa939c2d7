// An IPP client whose document arrives slowly: Print-Job of a PWG raster document, the first
// part of the document sent, a pause, then the rest; prints the job id.
//
// Usage: velquin-app-slow-client PRINTER_URI FILE SPLIT_BYTES PAUSE_SECONDS [JOB_NAME]
#include <cups/cups.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends the half-open range [from, to) in pieces of at most 16384 bytes and stops at the first
// write the connection does not accept. For 40000 bytes the pieces are 16384, 16384 and 7232. An
// empty range writes nothing and counts as success.
bool Send(http_t* http, const std::vector<char>& data, size_t from, size_t to) {
    constexpr size_t kPiece = 16384;
    for (size_t at = from; at < to; at += kPiece) {
        size_t n = std::min(kPiece, to - at);
        if (cupsWriteRequestData(http, data.data() + at, n) != HTTP_STATUS_CONTINUE) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PRINTER_URI FILE SPLIT_BYTES PAUSE_SECONDS [JOB_NAME]\n",
                     argv[0]);
        return 2;
    }
    const char* uri = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened and one that is empty both end here, since either leaves the
    // vector without bytes.
    if (data.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    // Capped at the document's size: with 500 bytes and a split of 9000, the first part is
    // everything and the second is empty, yet the pause still comes before the request ends. Text
    // that is no number gives 0, so the pause precedes all data.
    const size_t split = std::min<size_t>(std::strtoull(argv[3], nullptr, 10), data.size());
    const int pause = std::atoi(argv[4]);
    const char* jobName = argc > 5 ? argv[5] : "slow";

    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    // Only statuses below OK are errors; those above it, such as a missing resource path, still
    // yield usable parts.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
        std::fprintf(stderr, "bad URI %s\n", uri);
        return 2;
    }
    http_t* http =
        httpConnect2(host, port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (!http) {
        std::fprintf(stderr, "cannot connect to %s:%d\n", host, port);
        return 1;
    }
    // The server must wait for the rest of the document, not give up on the client.
    httpSetTimeout(http, 120.0, nullptr, nullptr);

    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "image/pwg-raster");
    // The variable length selects chunked transfer, so the server is not told the document's size
    // in advance. No data goes out unless the request headers were accepted.
    bool ok =
        cupsSendRequest(http, request, resource, CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE &&
        Send(http, data, 0, split);
    if (ok) {
        std::this_thread::sleep_for(std::chrono::seconds(pause));
        ok = Send(http, data, split, data.size());
    }
    // Called even after a failed send, as it ends the request and collects the server's answer.
    ipp_t* response = cupsGetResponse(http, resource);
    // cupsSendRequest, unlike cupsDoRequest, leaves the request to its caller to free.
    ippDelete(request);
    int status = 1;
    // Successful IPP statuses run from 0 to this one. An accepted reply without a job-id still
    // exits with 1.
    if (ok && response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING) {
        if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            std::printf("%d\n", ippGetInteger(id, 0));
            status = 0;
        }
    }
    if (status != 0) std::fprintf(stderr, "Print-Job failed: %s\n", cupsLastErrorString());
    ippDelete(response);
    httpClose(http);
    return status;
}
