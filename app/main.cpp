// velquin-printer-app: every Velquin model as an IPP Everywhere printer. PAPPL's main loop
// gives the sub-commands (server, add, delete, printers, submit, jobs, cancel, status,
// shutdown, devices, drivers, options); the system callback below makes the server with the
// port, listen host name, spool folder, state file and log it is given.
#include <fcntl.h>
#include <grp.h>
#include <pappl/pappl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/add_printer_page.h"
#include "app/admin_access.h"
#include "app/client_commands.h"
#include "app/file_device.h"
#include "app/ghostscript_user.h"
#include "app/job_messages_page.h"
#include "app/memory_release.h"
#include "app/pappl131/listen_check.h"
#include "app/pappl131/server_guards.h"
#include "app/raster_failures.h"
#include "app/document_filter.h"
#include "app/driver.h"
#include "app/pappl131/command_socket_removal.h"
#include "app/pappl131/no_private_server.h"
#include "app/print_job.h"
#include "app/pappl131/device_search.h"
#include "app/pappl131/job_order.h"
#include "app/pappl131/request_gate.h"
#include "app/pappl131/restart_attributes.h"
#include "app/pappl131/state_file.h"
#include "app/pappl131/state_spool_check.h"

#ifndef VELQUIN_VERSION
#define VELQUIN_VERSION "1.0.0"
#endif

namespace {

constexpr const char* kName = "velquin-printer-app";
constexpr const char* kFooter =
    "Velquin Printer Application " VELQUIN_VERSION
    " &middot; <a href=\"https://www.pwg.org/ipp/everywhere.html\">IPP Everywhere</a>";

std::vector<pappl_pr_driver_t> gDrivers;

struct ServerFiles {
    std::string stateFile;
};
ServerFiles gFiles;

// PAPPL 1.3.1 rewrites the state file in place, so a server killed while it saves loses
// its printers. The state is written to a file beside it, flushed to the disk and renamed
// over the old one: the state file is always the old state or the new one, never a part.
bool WriteState(pappl_system_t* system, const std::string& path) {
    const std::string temp = path + ".new";
    if (!papplSystemSaveState(system, temp.c_str())) {
        unlink(temp.c_str());
        return false;
    }
    const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced || rename(temp.c_str(), path.c_str()) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to save the state to '%s': %s", path.c_str(),
                 std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    // The rename itself is kept once the folder is flushed.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// PAPPL 1.3.1's papplSystemSaveState holds the system's lock while it waits for each
// printer's, and its busy answer to a raster Print-Job holds the printer's lock while it
// waits for the system's: a save in the server at that moment hangs the whole server. So the
// state is written by a child process, on its copy of the server: the server itself never
// waits for a lock to save. A child that cannot get a lock of its copy (one that another
// thread held at the fork) is killed after a while and the save is made again a moment later.
bool WriteStateInChild(pappl_system_t* system, const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) _exit(WriteState(system, path) ? 0 : 1);
    if (pid < 0) return false;
    int status = 0;
    for (int waited = 0; waited < 500; waited += 5) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        usleep(5000);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    unlink((path + ".new").c_str());
    return false;
}

// PAPPL's save callback, in its main loop. The fork comes a moment after the change, when
// the thread that made it has let its locks go; a few tries, and a save that still did not
// get through marks the configuration changed again, so that the main loop asks for it once
// more.
bool SaveState(pappl_system_t* system, void* data) {
    auto* files = static_cast<ServerFiles*>(data);
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt ? 100 : 20));
        if (WriteStateInChild(system, files->stateFile)) return true;
    }
    papplLog(system, PAPPL_LOGLEVEL_WARN, "The state could not be saved yet; trying again.");
    if (papplSystemIsRunning(system))
        papplSystemSetDefaultPrinterID(system, papplSystemGetDefaultPrinterID(system));
    return false;
}

// PAPPL's main loop looks for unsaved changes each time it wakes, and without a timer it may
// sleep for many seconds: a timer wakes it every second, so that a change is on the disk
// within a second or so (and survives a kill).
bool WakeMainLoop(pappl_system_t*, void*) {
    return true;
}

// A job that was printing when the server was killed comes back from PAPPL 1.3.1's state
// as "processing", and no thread ever ends it: it cannot be cancelled and keeps the server
// from stopping. Before the state is loaded such jobs are marked aborted in it; once it is
// loaded they get a message that says why.
struct InterruptedJob {
    int printerId;
    int id;
};

std::vector<InterruptedJob> AbortInterruptedJobs(const std::string& path) {
    std::vector<InterruptedJob> jobs;
    const std::string processing = " state=\"" + std::to_string(IPP_JSTATE_PROCESSING) + "\"";
    const bool saved = FilterStateJobs(path, [&](StateJobLine& job) {
        std::string& line = job.line;
        if (line.find(processing) == std::string::npos) return true;
        line.replace(line.find(processing), processing.size(),
                     " state=\"" + std::to_string(IPP_JSTATE_ABORTED) + "\"");
        if (line.find(" completed=\"") == std::string::npos)
            line.insert(line.size() - 1,
                        " completed=\"" + std::to_string(static_cast<long>(time(nullptr))) + "\"");
        jobs.push_back({job.printerId, std::atoi(job.Value("id").c_str())});
        return true;
    });
    return saved ? jobs : std::vector<InterruptedJob>();
}

void ExplainInterruptedJobs(pappl_system_t* system, const std::vector<InterruptedJob>& jobs) {
    for (const InterruptedJob& j : jobs) {
        pappl_printer_t* printer =
            j.printerId > 0 ? papplSystemFindPrinter(system, nullptr, j.printerId, nullptr) : nullptr;
        pappl_job_t* job = printer ? papplPrinterFindJob(printer, j.id) : nullptr;
        if (!job) continue;
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "The server stopped while the job was printing; it was not finished.");
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Aborted: the server stopped while it was printing.");
    }
}

void NotePrinter(pappl_printer_t* printer, void* data) {
    // No printer lock is taken while the system's lock is held.
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0)
        static_cast<std::vector<pappl_printer_t*>*>(data)->push_back(printer);
}

// PAPPL 1.3.1 starts a printer's queued jobs only when a new job arrives; jobs that were
// waiting when the server stopped would wait for one. Once the server runs, each printer
// with jobs looks at its queue.
bool StartQueuedJobs(pappl_system_t* system, void*) {
    std::thread([system] {
        std::vector<pappl_printer_t*> printers;
        papplSystemIteratePrinters(system, NotePrinter, &printers);
        for (pappl_printer_t* printer : printers) papplPrinterResume(printer);
    }).detach();
    return false;
}

// The command socket of the server that runs as uid (PAPPL's main loop's path rules for
// this binary).
std::string CommandSocketPath(uid_t uid = getuid()) {
    char path[1024];
    if (uid != 0)
        std::snprintf(path, sizeof(path), "%s/%s%d.sock", papplGetTempDir(), kName,
                      static_cast<int>(uid));
    else if (const char* snap = std::getenv("SNAP_COMMON"))
        std::snprintf(path, sizeof(path), "%s/%s.sock", snap, kName);
    else
        std::snprintf(path, sizeof(path), "/run/%s.sock", kName);
    return path;
}

gid_t gAdminGroup = static_cast<gid_t>(-1);

// Connections to the command socket are administrators' in PAPPL 1.3.1 whoever makes them;
// the socket is made the server user's and the admin group's once the main loop runs.
bool RestrictSocket(pappl_system_t*, void*) {
    RestrictCommandSocket(CommandSocketPath(), gAdminGroup);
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
    gFiles.stateFile = option("state-file") ? option("state-file") : DefaultPath("state");
    // The spool folder is the server's alone; so is a state folder it makes itself.
    mkdir(spool.c_str(), 0700);
    chmod(spool.c_str(), 0700);
    SetTestPageFolder(spool);
    if (size_t slash = gFiles.stateFile.rfind('/'); slash != std::string::npos && slash > 0)
        mkdir(gFiles.stateFile.substr(0, slash).c_str(), 0700);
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
    RemoveCommandSocketAtExit(system, CommandSocketPath());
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
                                 VelquinAutoAdd, PreparePrinter, VelquinDriverCallback,
                                 nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", FilterDocument,
                             nullptr);
    papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", FilterDocument,
                             nullptr);
    // The labels of the Velquin options go into PAPPL's English strings for the web pages.
    // PAPPL 1.3.1 adds printer-strings-languages-supported to the printer's own attributes
    // (not to the response) on every Get-Printer-Attributes while a strings resource with a
    // language is registered, so each answer lists "en" once more than the last. The strings
    // are loaded when they are added; the resource itself goes again, and with it the
    // growing attribute (and printer-strings-uri).
    papplSystemAddStringsData(system, "/en.strings", "en", kVelquinStrings);
    papplSystemRemoveResource(system, "/en.strings");
    papplSystemSetFooterHTML(system, kFooter);
    papplSystemSetMaxLogSize(system, 0);
    pappl_version_t version = {};
    std::snprintf(version.name, sizeof(version.name), "Velquin Printer Application");
    std::snprintf(version.sversion, sizeof(version.sversion), VELQUIN_VERSION);
    papplSystemSetVersions(system, 1, &version);
    RemoveDeviceSearchPage(system);
    AddAddPrinterPage(system, HaveDnsSd());
    const std::vector<InterruptedJob> interrupted = AbortInterruptedJobs(gFiles.stateFile);
    DropJobsOutsideSpool(system, gFiles.stateFile, spool);
    RemoveRemadeJobAttributes(gFiles.stateFile, spool);
    papplSystemLoadState(system, gFiles.stateFile.c_str());
    ExplainInterruptedJobs(system, interrupted);
    papplSystemAddTimerCallback(system, 0, 0, StartQueuedJobs, nullptr);
    papplSystemSetSaveCallback(system, SaveState, &gFiles);
    papplSystemAddTimerCallback(system, 0, 1, WakeMainLoop, nullptr);
    ExplainUnreadableRaster(system);
    InstallServerGuards(system, spool,
                        [](pappl_system_t* s) { return SaveState(s, &gFiles); });
    TrimMemoryAfterJobs(system);
    return system;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Spool files, the state file and the printer streams of file:// devices are the owner's.
    umask(077);
    CapMallocArenas();
    // A user's own server first, then the system's, as PAPPL's client commands look.
    if (const int status = RefuseWithoutServer(kName, argc, argv, CommandSocketPath(),
                                               CommandSocketPath(0));
        status >= 0)
        return status;
    if (const int status =
            RunClientCommand(kName, argc, argv, CommandSocketPath(), CommandSocketPath(0));
        status >= 0)
        return status;
    InstallFileDevice();
    gDrivers = VelquinDrivers();
    return papplMainloop(argc, argv, VELQUIN_VERSION, kFooter, static_cast<int>(gDrivers.size()),
                         gDrivers.data(), VelquinAutoAdd, VelquinDriverCallback, nullptr, nullptr,
                         MakeSystem, nullptr, nullptr);
}
