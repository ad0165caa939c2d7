// The owner of a loopback client's connection, from the kernel's TCP tables.
#include "app/tcp_table.h"

#include <gtest/gtest.h>

namespace {

// A server on port 8000 (1F40) with two clients, 50000 (C350) of uid 1000 and 50001 (C351)
// of uid 0, and a listening socket; the tcp6 table holds a client 50002 (C352) of uid 33.
constexpr const char* kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:1F40 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
    "0 21437 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:1F40 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        "
    "0 31337 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:1F40 01 00000000:00000000 00:00000000 00000000  1000        "
    "0 31336 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:1F40 01 00000000:00000000 00:00000000 00000000     0        "
    "0 31338 1 0000000000000000 20 4 30 10 -1\n";
constexpr const char* kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:C352 00000000000000000000000001000000:1F40 01 "
    "00000000:00000000 00:00000000 00000000    33        0 41414 1 0000000000000000 20 4 30 "
    "10 -1";  // the last line without its newline

TEST(TcpTable, OwnerOfTheClientEnd) {
    struct Case {
        const char* table;
        int clientPort, serverPort;
        long uid;
    } cases[] = {
        {kTcp, 50000, 8000, 1000},
        {kTcp, 50001, 8000, 0},
        {kTcp, 8000, 50000, 0},  // the server's end of the first client's connection
        {kTcp, 50000, 631, -1},
        {kTcp, 50002, 8000, -1},
        {kTcp6, 50002, 8000, 33},
        {"", 50000, 8000, -1},
        // The heading is not a connection, and lines that are not one are passed over.
        {"   2: 0100007F:C350 0100007F:1F40 01 0:0 00:0 0  1000\n", 50000, 8000, -1},
        {"heading\nnot a connection\n   2: 0100007F:C350 0100007F:1F40 01 0:0 00:0 0  1000\n",
         50000, 8000, 1000},
        {"heading\n   2: 0100007F 0100007F 01 0:0 00:0 0  1000\n", 50000, 8000, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TcpTableOwner(c.table, c.clientPort, c.serverPort), c.uid)
            << c.clientPort << " " << c.serverPort << " in " << c.table;
}

}  // namespace
