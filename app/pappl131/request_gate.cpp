// PAPPL 1.3.1: the authentication callback is the only call into the app between a request's
// arrival and PAPPL's work on it: the operation callback is asked only for operations PAPPL
// does not handle itself (system-ipp.c, printer-ipp.c, job-ipp.c), so never for
// PAPPL-Find-Devices or a job's creation. The authentication callback is made where an
// operation asks for authorisation (client-auth.c), never for the command socket, and only
// when the app sets one.
// Seen as: with -o auth-service=... the app's document check was not installed, and checks
// that must come before a job exists had no single place.
// Mended upstream: not yet known. Goes when: PAPPL has a hook that sees every request before
// it is processed. Test: tests/app/state_injection.sh (also with an auth service),
// tests/app/device_search.sh, tests/app/bad_formats.sh.
#include "app/pappl131/request_gate.h"

#include <pwd.h>

#include <string>
#include <vector>

#include "app/admin_access.h"
#include "app/document_check.h"
#include "app/pappl131/busy_raster.h"
#include "app/pappl131/device_search.h"
#include "app/pappl131/printer_delete.h"
#include "app/pappl131/request_text.h"

namespace {

std::string gAuthService;

// PAPPL's own rule for an auth service (client-auth.c), with the app's PAM conversation:
// HTTP Basic, the service, and for a group the membership.
http_status_t AuthorizeWithService(pappl_client_t* client, const char* group, gid_t groupid) {
    std::string user, password;
    if (!BasicCredentials(client, user, password)) return HTTP_STATUS_UNAUTHORIZED;
    const bool good = PamAuthenticate(gAuthService.c_str(), user.c_str(), password.c_str());
    password.assign(password.size(), '\0');
    if (!good) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Sign-in of \"%s\" failed.", user.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    papplClientSetUsername(client, user.c_str());
    if (!group || groupid == static_cast<gid_t>(-1)) return HTTP_STATUS_CONTINUE;
    struct passwd pw {
    }, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return HTTP_STATUS_SERVER_ERROR;
    return IsAdministrator(pw.pw_uid, groupid) ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
}

http_status_t RequestGate(pappl_client_t* client, const char* group, gid_t groupid, void*) {
    // Refusals that PAPPL sends as the HTTP status come first.
    if (HasControlCharacters(client)) {
        ReadRestOfDocument(client);
        return HTTP_STATUS_BAD_REQUEST;
    }
    if (IsUnsafeDeviceSearchPage(client)) return HTTP_STATUS_NOT_FOUND;
    const http_status_t status = gAuthService.empty()
                                     ? AuthorizeClient(client, group, groupid, nullptr)
                                     : AuthorizeWithService(client, group, groupid);
    if (status != HTTP_STATUS_CONTINUE || AsksAgainForAdministrator(client, group)) return status;
    if (papplClientGetOperation(client) == IPP_OP_DELETE_PRINTER)
        return PrepareDeletePrinter(client);
    // Answers of the app's own, for a request that may go on.
    if (!GuardDeviceSearch(client) && !RefuseUnsupportedDocument(client)) RefuseBusyRaster(client);
    return HTTP_STATUS_CONTINUE;
}

}  // namespace

void InstallRequestGate(pappl_system_t* system, const char* authService) {
    gAuthService = authService ? authService : "";
    papplSystemSetAuthCallback(system, "Basic", RequestGate, nullptr);
}

void ReadRestOfDocument(pappl_client_t* client) {
    http_t* http = papplClientGetHTTP(client);
    char buffer[8192];
    while (httpGetState(http) == HTTP_STATE_POST_RECV &&
           httpRead2(http, buffer, sizeof(buffer)) > 0) {
    }
}

// PAPPL-PRIVATE: relies on PAPPL's request flow after the authentication callback
// (_papplClientProcessIPP, client-ipp.c): an answer already sent leaves the connection
// waiting, and PAPPL sends its own response only when it is not.
void AnswerBeforePappl(pappl_client_t* client) {
    ReadRestOfDocument(client);
    papplClientRespond(client, HTTP_STATUS_OK, nullptr, "application/ipp", 0,
                       ippLength(papplClientGetResponse(client)));
}
