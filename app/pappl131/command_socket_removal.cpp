// PAPPL 1.3.1: the command socket (/run/<name>.sock, $SNAP_COMMON/<name>.sock or the
// per-user one in the temporary folder) is made by papplSystemAddListeners and never
// removed: papplSystemDelete closes the listener but leaves the file (system.c,
// system-accessors.c, mainloop-subcommands.c _papplMainloopRunServer).
// Seen as: /run/velquin-printer-app.sock stayed after SIGTERM.
// Mended upstream: not yet known (1.4.9 leaves it too). Goes when: PAPPL removes the
// domain sockets it listens on when the system is deleted.
// Test: tests/app/command_socket.sh.
#include "app/pappl131/command_socket_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Plain data: read by an exit handler, after the program's objects may be gone.
char gPath[1024];
dev_t gDevice = 0;
ino_t gInode = 0;
bool gNoted = false;

void RemoveSocket() {
    struct stat info {};
    if (gNoted && lstat(gPath, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == gDevice &&
        info.st_ino == gInode)
        unlink(gPath);
}

// The listener exists once the main loop runs: a timer at its start notes which file it is.
bool NoteSocket(pappl_system_t*, void*) {
    struct stat info {};
    if (lstat(gPath, &info) == 0 && S_ISSOCK(info.st_mode)) {
        gDevice = info.st_dev;
        gInode = info.st_ino;
        gNoted = true;
    }
    return false;
}

}  // namespace

void RemoveCommandSocketAtExit(pappl_system_t* system, const std::string& path) {
    std::snprintf(gPath, sizeof(gPath), "%s", path.c_str());
    papplSystemAddTimerCallback(system, 0, 0, NoteSocket, nullptr);
    static const bool registered = std::atexit(RemoveSocket) == 0;
    (void)registered;
}
