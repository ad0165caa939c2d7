// The kernel's table of TCP connections (/proc/net/tcp, /proc/net/tcp6), read for the owner
// of a loopback client's end of a connection.
#pragma once

#include <string_view>

// The uid on the first line of a table's text (heading first, as the kernel writes it)
// whose local port is clientPort and remote port serverPort; -1 when no line has them.
long TcpTableOwner(std::string_view table, int clientPort, int serverPort);
