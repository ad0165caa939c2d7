// PAPPL 1.3.1: the command socket's path is made inside PAPPL (_papplMainloopGetServerPath,
// mainloop-support.c) and not given to the app, which needs it to restrict the socket to
// the administrators, to remove it at the end and to ask whether a server runs.
// Seen as: the socket 0777, open to every local user as an administrator.
// Mended upstream: not yet known. Goes when: PAPPL gives the path, or makes the socket with
// a mode and group of the app's.
// Test: tests/app/admin_rights.sh, tests/app/command_socket.sh.
//
// PAPPL-PRIVATE: a copy of PAPPL 1.3.1's path rule.
#include "app/pappl131/command_socket_path.h"

#include <pappl/pappl.h>

#include <cstdio>
#include <cstdlib>

std::string CommandSocketPath(const char* program, uid_t uid) {
    char path[1024];
    if (uid != 0)
        std::snprintf(path, sizeof(path), "%s/%s%d.sock", papplGetTempDir(), program,
                      static_cast<int>(uid));
    else if (const char* snap = std::getenv("SNAP_COMMON"))
        std::snprintf(path, sizeof(path), "%s/%s.sock", snap, program);
    else
        std::snprintf(path, sizeof(path), "/run/%s.sock", program);
    return path;
}
