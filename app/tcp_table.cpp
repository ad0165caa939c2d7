// The kernel's table of TCP connections.
#include "app/tcp_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

long TcpTableOwner(std::string_view table, int clientPort, int serverPort) {
    size_t start = table.find('\n');  // after the heading
    while (start != std::string_view::npos && start + 1 < table.size()) {
        ++start;
        const size_t end = table.find('\n', start);
        const std::string line(table.substr(start, end - start));
        start = end;
        // "sl: local remote st tx_queue:rx_queue tr:tm->when retrnsmt uid ...", the
        // addresses as hexadecimal ADDRESS:PORT.
        char local[64], remote[64];
        unsigned state;
        long owner;
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %x %*s %*s %*s %ld", local, remote, &state,
                        &owner) != 4)
            continue;
        const char* lp = std::strrchr(local, ':');
        const char* rp = std::strrchr(remote, ':');
        if (!lp || !rp) continue;
        if (std::strtol(lp + 1, nullptr, 16) == clientPort &&
            std::strtol(rp + 1, nullptr, 16) == serverPort)
            return owner;
    }
    return -1;
}
