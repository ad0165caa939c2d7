// PAPPL 1.3.1: papplSystemAddListeners succeeds when any one address of the host name takes
// the port (system-accessors.c, add_listeners), and the domain socket of a running server is
// taken over by the next one.
// Seen as: a second server on the port of a running one came up on ::1 only, with the same
// state file, spool folder and command socket.
// Mended upstream: not yet known. Goes when: PAPPL fails when an address cannot be bound.
// Test: tests/app/stop_start.sh.
#include "app/pappl131/listen_check.h"

#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

bool ListenPortFree(const char* program, const std::string& host, int port) {
    const std::string service = std::to_string(port);
    http_addrlist_t* addresses =
        httpAddrGetList(host == "*" ? nullptr : host.c_str(), AF_UNSPEC, service.c_str());
    bool free = true;
    for (http_addrlist_t* a = addresses; a && free; a = a->next) {
        const int fd = socket(httpAddrFamily(&a->addr), SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;  // a family this machine has no sockets for
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (httpAddrFamily(&a->addr) == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        if (bind(fd, reinterpret_cast<const sockaddr*>(&a->addr),
                 static_cast<socklen_t>(httpAddrLength(&a->addr))) != 0 &&
            errno == EADDRINUSE)
            free = false;
        close(fd);
    }
    httpAddrFreeList(addresses);
    if (!free)
        std::fprintf(stderr, "%s: Port %d of %s is already in use: is another server running?\n",
                     program, port, host.c_str());
    return free;
}
