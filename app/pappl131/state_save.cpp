// PAPPL 1.3.1: papplSystemSaveState rewrites the state file in place (system-loadsave.c), and
// it holds the system's lock while it waits for each printer's, where the busy answer to a
// raster Print-Job holds a printer's lock while it waits for the system's
// (_papplJobCopyDocumentData, job-ipp.c). The main loop may also sleep for many seconds
// before it looks for unsaved changes (system.c).
// Seen as: a server killed while it saved lost its printers; the server hung under
// concurrent raster jobs (and then ignored SIGTERM); a change was lost by a kill seconds
// after it was made.
// Mended upstream: not yet known (1.4.9 still saves in place, under the same locks). Goes
// when: PAPPL writes its state atomically without holding the system's lock across the
// printers'.
// Test: tests/app/state_kill.sh, tests/app/concurrency.sh.
#include "app/pappl131/state_save.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::string gStateFile;

// The state is written to a file beside it, flushed to the disk and renamed over the old
// one: the state file is always the old state or the new one, never a part.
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

// The state is written by a child process, on its copy of the server: the server itself
// never waits for a lock to save. A child that cannot get a lock of its copy (one that
// another thread held at the fork) is killed after a while and the save is made again a
// moment later.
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
bool SaveState(pappl_system_t* system, void*) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt ? 100 : 20));
        if (WriteStateInChild(system, gStateFile)) return true;
    }
    papplLog(system, PAPPL_LOGLEVEL_WARN, "The state could not be saved yet; trying again.");
    if (papplSystemIsRunning(system))
        papplSystemSetDefaultPrinterID(system, papplSystemGetDefaultPrinterID(system));
    return false;
}

// A change is on the disk within a second or so (and survives a kill).
bool WakeMainLoop(pappl_system_t*, void*) {
    return true;
}

}  // namespace

void InstallStateSave(pappl_system_t* system, const std::string& path) {
    gStateFile = path;
    papplSystemSetSaveCallback(system, SaveState, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, WakeMainLoop, nullptr);
}

bool SaveStateNow(pappl_system_t* system) {
    return SaveState(system, nullptr);
}
