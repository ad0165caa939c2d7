// PAPPL 1.3.1: without avahi-daemon a search for DNS-SD devices calls avahi_service_browser_new
// with no client (dnssd.c, device.c), which asserts: PAPPL-Find-Devices of type all, dns-sd
// or network (or of no type), the /addprinter web page and the "devices" sub-command.
// PAPPL handles PAPPL-Find-Devices itself, before the operation callback (system-ipp.c).
// Seen as: "avahi_service_browser_new: Assertion 'client' failed" and the server's abort;
// 40 connections to /addprinter as the server starts abort it before the page is removed;
// "devices" exits 134.
// Mended upstream: not yet known. Goes when: PAPPL checks the avahi client before it
// searches. Test: tests/app/device_search.sh.
#include "app/pappl131/device_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/pappl131/request_gate.h"

namespace {

constexpr const char* kNeedsAvahi = "Network device search needs avahi-daemon.";
// PAPPL's name of the device types of a search.
constexpr const char* kDeviceType = "smi55357-device-type";

bool PrintDevice(const char*, const char* uri, const char*, void*) {
    std::puts(uri);
    return false;
}

void PrintError(const char* message, void* program) {
    std::printf("%s: %s\n", static_cast<const char*>(program), message);
}

}  // namespace

bool HaveDnsSd() {
    return access("/run/avahi-daemon/socket", F_OK) == 0;
}

bool IsUnsafeDeviceSearchPage(pappl_client_t* client) {
    const char* uri = papplClientGetURI(client);
    return uri && !HaveDnsSd() && !std::strncmp(uri, "/addprinter", 11) &&
           (!uri[11] || uri[11] == '?');
}

bool GuardDeviceSearch(pappl_client_t* client) {
    if (papplClientGetOperation(client) != IPP_OP_PAPPL_FIND_DEVICES || HaveDnsSd()) return false;
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* types = ippFindAttribute(request, kDeviceType, IPP_TAG_ZERO);
    const bool all = !types || ippContainsString(types, "all");
    if (!all && !ippContainsString(types, "dns-sd") && !ippContainsString(types, "network"))
        return false;
    if (types) ippDeleteAttribute(request, types);
    if (all) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kDeviceType, nullptr, "local");
        papplLogClient(client, PAPPL_LOGLEVEL_INFO,
                       "No avahi-daemon: searching for local devices only.");
        return false;
    }
    // PAPPL goes on with a search of the devices of custom local schemes (none), and finds
    // the answer sent.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kDeviceType, nullptr,
                 "other-local");
    papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "%s", kNeedsAvahi);
    AnswerBeforePappl(client);
    return true;
}

int ShowDevicesWithoutDnsSd(const char* program, int argc, char* argv[]) {
    if (argc < 2 || std::strcmp(argv[1], "devices") != 0 || HaveDnsSd()) return -1;
    std::fprintf(stderr, "%s: %s Local devices only:\n", program, kNeedsAvahi);
    papplDeviceList(PAPPL_DEVTYPE_LOCAL, PrintDevice, nullptr, PrintError,
                    const_cast<char*>(program));
    return 0;
}

void RemoveDeviceSearchPage(pappl_system_t* system) {
    if (HaveDnsSd()) return;
    // The timer holds a lock that removing a resource takes as well: do it from a thread.
    papplSystemAddTimerCallback(
        system, 0, 0,
        [](pappl_system_t* sys, void*) {
            std::thread([sys] {
                papplSystemRemoveResource(sys, "/addprinter");
                papplSystemRemoveLink(sys, "Add Printer");
            }).detach();
            return false;
        },
        nullptr);
}
