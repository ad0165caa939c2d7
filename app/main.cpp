// velquin-printer-app: every Velquin model as an IPP Everywhere printer. PAPPL's main loop
// gives the sub-commands (server, add, delete, printers, submit, jobs, cancel, status,
// shutdown, devices, drivers, options); the system callback below makes the server with the
// port, listen host name, spool folder, state file and log it is given.
#include <grp.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/add_printer_page.h"
#include "app/admin_access.h"
#include "app/client_commands.h"
#include "app/document_filter.h"
#include "app/driver.h"
#include "app/file_device.h"
#include "app/ghostscript_user.h"
#include "app/job_messages_page.h"
#include "app/memory_release.h"
#include "app/pappl131/command_socket_path.h"
#include "app/pappl131/command_socket_removal.h"
#include "app/pappl131/device_search.h"
#include "app/pappl131/interrupted_jobs.h"
#include "app/pappl131/job_order.h"
#include "app/pappl131/listen_check.h"
#include "app/pappl131/no_private_server.h"
#include "app/pappl131/queued_jobs.h"
#include "app/pappl131/request_gate.h"
#include "app/pappl131/restart_attributes.h"
#include "app/pappl131/server_guards.h"
#include "app/pappl131/state_save.h"
#include "app/pappl131/state_spool_check.h"
#include "app/pappl131/strings_once.h"
#include "app/print_job.h"
#include "app/raster_failures.h"

#ifndef VELQUIN_VERSION
#define VELQUIN_VERSION "1.0.0"
#endif

namespace {

constexpr const char* kName = "velquin-printer-app";
constexpr const char* kFooter =
    "Velquin Printer Application " VELQUIN_VERSION
    " &middot; <a href=\"https://www.pwg.org/ipp/everywhere.html\">IPP Everywhere</a>";

std::vector<pappl_pr_driver_t> gDrivers;

std::string gStateFile;

gid_t gAdminGroup = static_cast<gid_t>(-1);

// Connections to the command socket are administrators' in PAPPL 1.3.1 whoever makes them;
// the socket is made the server user's and the admin group's once the main loop runs.
bool RestrictSocket(pappl_system_t*, void*) {
    RestrictCommandSocket(CommandSocketPath(kName), gAdminGroup);
    return false;
}

// Where the server keeps its files when not told: $SNAP_COMMON, else the folders of the
// systemd service for root (/var/lib/velquin-printer-app/velquin-printer-app.state and
// /var/spool/velquin-printer-app) and $HOME for others.
std::string DefaultPath(const char* what) {
    std::string base;
    if (const char* snap = std::getenv("SNAP_COMMON"); snap && *snap) {
        base = snap;
        return base + "/" + kName + (std::strcmp(what, "state") ? ".d" : ".state");
    }
    if (getuid() == 0)
        return std::strcmp(what, "state")
                   ? std::string("/var/spool/") + kName
                   : std::string("/var/lib/") + kName + "/" + kName + ".state";
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "/tmp") + "/.local/state";
    return base + "/" + kName + (std::strcmp(what, "state") ? ".d" : ".state");
}

// Each printer as it is made: its Job Messages page, and its queue in the order jobs came.
void PreparePrinter(pappl_printer_t* printer, void* data) {
    AddJobMessagesPage(printer, data);
    KeepJobsInOrder(printer);
}

pappl_loglevel_t LogLevel(const char* value) {
    if (!value) return PAPPL_LOGLEVEL_WARN;
    if (!std::strcmp(value, "debug")) return PAPPL_LOGLEVEL_DEBUG;
    if (!std::strcmp(value, "info")) return PAPPL_LOGLEVEL_INFO;
    if (!std::strcmp(value, "error")) return PAPPL_LOGLEVEL_ERROR;
    if (!std::strcmp(value, "fatal")) return PAPPL_LOGLEVEL_FATAL;
    return PAPPL_LOGLEVEL_WARN;
}

pappl_system_t* MakeSystem(int numOptions, cups_option_t* options, void*) {
    auto option = [&](const char* name) { return cupsGetOption(name, numOptions, options); };
    const char* portText = option("server-port");
    int port = portText ? std::atoi(portText) : 8000;
    const char* listen = option("listen-hostname");
    if (!listen) listen = "localhost";
    std::string spool =
        option("spool-directory") ? option("spool-directory") : DefaultPath("spool");
    gStateFile = option("state-file") ? option("state-file") : DefaultPath("state");
    // The spool folder is the server's alone; so is a state folder it makes itself.
    mkdir(spool.c_str(), 0700);
    chmod(spool.c_str(), 0700);
    SetTestPageFolder(spool);
    if (size_t slash = gStateFile.rfind('/'); slash != std::string::npos && slash > 0)
        mkdir(gStateFile.substr(0, slash).c_str(), 0700);
    // Ghostscript's limits: -o gs-cpu-limit=SECONDS, gs-memory-limit=MB, gs-idle-limit=SECONDS
    // (0 for none).
    GhostscriptLimits limits;
    if (const char* v = option("gs-cpu-limit")) limits.cpuSeconds = std::atoi(v);
    if (const char* v = option("gs-memory-limit")) limits.memoryMb = std::atol(v);
    if (const char* v = option("gs-idle-limit")) limits.idleSeconds = std::atoi(v);
    SetGhostscriptLimits(limits);
    // -o gs-user=USER[:GROUP]: whom Ghostscript runs as when the server is root.
    const std::string gsUser = option("gs-user") ? option("gs-user") : kDefaultGhostscriptUser;
    if (const std::string why = SetGhostscriptUser(gsUser); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
        return nullptr;
    }
    // -o device-timeout=SECONDS: how long a printer may take no data before its job is given
    // up (0: never).
    if (const char* v = option("device-timeout")) SetDeviceTimeout(std::atoi(v));
    const char* logFile = option("log-file");
    const char* auth = option("auth-service");
    const char* tls = option("tls");

    pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
    if (tls && !std::strcmp(tls, "no"))
        soptions |= PAPPL_SOPTIONS_NO_TLS;
    else
        soptions |= PAPPL_SOPTIONS_WEB_TLS;
    pappl_system_t* system =
        papplSystemCreate(soptions, "Velquin Printer Application", port, "_print,_universal",
                          spool.c_str(), logFile, LogLevel(option("log-level")), auth, false);
    if (!system) return nullptr;
    // Administration is for root and the admin group (-o admin-group=NAME, lpadmin when not
    // told). Without an auth service of its own (-o auth-service=...) the server checks them
    // itself, and printing stays open to everyone.
    const char* adminGroup = option("admin-group") ? option("admin-group") : "lpadmin";
    if (const struct group* g = getgrnam(adminGroup)) gAdminGroup = g->gr_gid;
    papplSystemSetAdminGroup(system, adminGroup);
    InstallRequestGate(system, auth);
    papplSystemAddTimerCallback(system, 0, 0, RestrictSocket, nullptr);
    RemoveCommandSocketAtExit(system, CommandSocketPath(kName));
    if (!ListenPortFree(kName, listen, port) || !papplSystemAddListeners(system, listen)) {
        papplSystemDelete(system);
        return nullptr;
    }
    // "*" is every address: PAPPL 1.3.1 listens on IPv4's for it, on IPv6's (where the
    // machine has IPv6) only when told "[::]" as well.
    if (!std::strcmp(listen, "*")) papplSystemAddListeners(system, "[::]");
    // papplSystemSetHostName renames the machine too (/etc/hostname, sethostname, avahi's
    // host name): only a name asked for is set, never the listen address.
    if (const char* name = option("server-hostname")) papplSystemSetHostName(system, name);
    papplSystemSetPrinterDrivers(system, static_cast<int>(gDrivers.size()), gDrivers.data(),
                                 VelquinAutoAdd, PreparePrinter, VelquinDriverCallback, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", FilterDocument,
                             nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", FilterDocument,
                             nullptr);
    // The labels of the Velquin options go into PAPPL's English strings for the web pages.
    AddStringsWithoutResource(system, "en", kVelquinStrings);
    papplSystemSetFooterHTML(system, kFooter);
    papplSystemSetMaxLogSize(system, 0);
    pappl_version_t version = {};
    std::snprintf(version.name, sizeof(version.name), "Velquin Printer Application");
    std::snprintf(version.sversion, sizeof(version.sversion), VELQUIN_VERSION);
    papplSystemSetVersions(system, 1, &version);
    RemoveDeviceSearchPage(system);
    AddAddPrinterPage(system, HaveDnsSd());
    const std::vector<InterruptedJob> interrupted = AbortInterruptedJobs(gStateFile);
    DropJobsOutsideSpool(system, gStateFile, spool);
    RemoveRemadeJobAttributes(gStateFile, spool);
    papplSystemLoadState(system, gStateFile.c_str());
    ExplainInterruptedJobs(system, interrupted);
    StartQueuedJobsAtStart(system);
    InstallStateSave(system, gStateFile);
    ExplainUnreadableRaster(system);
    InstallServerGuards(system, spool, SaveStateNow);
    TrimMemoryAfterJobs(system);
    return system;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Spool files, the state file and the printer streams of file:// devices are the owner's.
    umask(077);
    CapMallocArenas();
    // A user's own server first, then the system's, as PAPPL's client commands look.
    if (const int status = RefuseWithoutServer(kName, argc, argv, CommandSocketPath(kName),
                                               CommandSocketPath(kName, 0));
        status >= 0)
        return status;
    if (const int status = RunClientCommand(kName, argc, argv, CommandSocketPath(kName),
                                            CommandSocketPath(kName, 0));
        status >= 0)
        return status;
    InstallFileDevice();
    gDrivers = VelquinDrivers();
    return papplMainloop(argc, argv, VELQUIN_VERSION, kFooter, static_cast<int>(gDrivers.size()),
                         gDrivers.data(), VelquinAutoAdd, VelquinDriverCallback, nullptr, nullptr,
                         MakeSystem, nullptr, nullptr);
}
