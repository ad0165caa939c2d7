// velquin-printer-app: every Velquin model as an IPP Everywhere printer. PAPPL's main loop
// gives the sub-commands (server, add, delete, printers, submit, jobs, cancel, status,
// shutdown, devices, drivers, options); the system callback below makes the server with the
// port, listen host name, spool folder, state file and log it is given.
#include <fcntl.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/document_filter.h"
#include "app/driver.h"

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
bool SaveState(pappl_system_t* system, void* data) {
    const std::string& path = static_cast<ServerFiles*>(data)->stateFile;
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

// Without avahi-daemon, PAPPL's device search aborts the server: the Find-Devices operation is
// refused and the web page that searches is taken away.
bool HaveDnsSd() {
    return access("/run/avahi-daemon/socket", F_OK) == 0;
}

bool RefuseDeviceSearch(pappl_client_t* client, void*) {
    if (papplClientGetOperation(client) != IPP_OP_PAPPL_FIND_DEVICES) return false;
    papplClientRespondIPP(client, IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED,
                          "Device search needs avahi-daemon.");
    return true;
}

bool RemoveAddPrinterPage(pappl_system_t* system, void*) {
    // The timer holds a lock that removing a resource takes as well: do it from a thread.
    std::thread([system] {
        papplSystemRemoveResource(system, "/addprinter");
        papplSystemRemoveLink(system, "Add Printer");
    }).detach();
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
    if (!papplSystemAddListeners(system, listen)) {
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetHostName(system, option("server-hostname") ? option("server-hostname") : listen);
    papplSystemSetPrinterDrivers(system, static_cast<int>(gDrivers.size()), gDrivers.data(),
                                 VelquinAutoAdd, nullptr, VelquinDriverCallback, nullptr);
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
    if (!HaveDnsSd()) {
        papplSystemSetOperationCallback(system, RefuseDeviceSearch, nullptr);
        papplSystemAddTimerCallback(system, 0, 0, RemoveAddPrinterPage, nullptr);
    }
    papplSystemLoadState(system, gFiles.stateFile.c_str());
    papplSystemSetSaveCallback(system, SaveState, &gFiles);
    return system;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Spool files, the state file and the printer streams of file:// devices are the owner's.
    umask(077);
    gDrivers = VelquinDrivers();
    return papplMainloop(argc, argv, VELQUIN_VERSION, kFooter, static_cast<int>(gDrivers.size()),
                         gDrivers.data(), VelquinAutoAdd, VelquinDriverCallback, nullptr, nullptr,
                         MakeSystem, nullptr, nullptr);
}
