// PAPPL 1.3.1: without avahi-daemon a search for DNS-SD devices calls avahi_service_browser_new
// with no client (dnssd.c, device-network.c), which asserts: PAPPL-Find-Devices of type
// all, dns-sd or network (or of no type), the /addprinter web page and the "devices"
// sub-command. PAPPL handles PAPPL-Find-Devices itself, before the operation callback
// (system-ipp.c).
// Seen as: "avahi_service_browser_new: Assertion 'client' failed" and the server's abort;
// 40 connections to /addprinter as the server starts abort it before the page is removed;
// "devices" exits 134.
// Mended upstream: not yet known. Goes when: PAPPL checks the avahi client before it
// searches. Test: tests/app/device_search.sh.
//
// Every search goes through papplDeviceList, which is taken over here (the executable's
// symbol comes before libpappl's, and libpappl calls it through its PLT; PAPPL-PRIVATE: that
// libpappl 1.3.1 calls it so): without avahi-daemon it leaves DNS-SD out and says why
// through the search's error callback. The request gate answers a search for dns-sd or
// network devices with that reason, and the add-printer page is not served.
#include "app/pappl131/device_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/pappl131/pappl_original.h"
#include "app/pappl131/request_gate.h"

namespace {

constexpr const char* kNeedsAvahi = "Network device search needs avahi-daemon.";
// PAPPL's name of the device types of a search.
constexpr const char* kDeviceType = "smi55357-device-type";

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
    if (!types || ippContainsString(types, "all") ||
        (!ippContainsString(types, "dns-sd") && !ippContainsString(types, "network")))
        return false;
    // PAPPL goes on with a search of the devices of custom local schemes (none), and finds
    // the answer sent.
    ippDeleteAttribute(request, types);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kDeviceType, nullptr, "other-local");
    papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "%s", kNeedsAvahi);
    AnswerBeforePappl(client);
    return true;
}

extern "C" bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void* data,
                                pappl_deverror_cb_t errorCb, void* errorData) {
    static const auto real = PapplOriginal<bool (*)(pappl_devtype_t, pappl_device_cb_t, void*,
                                                    pappl_deverror_cb_t, void*)>("papplDeviceList");
    if ((types & PAPPL_DEVTYPE_DNS_SD) && !HaveDnsSd()) {
        types = static_cast<pappl_devtype_t>(types & ~PAPPL_DEVTYPE_DNS_SD);
        if (errorCb) errorCb(kNeedsAvahi, errorData);
    }
    return real(types, cb, data, errorCb, errorData);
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
