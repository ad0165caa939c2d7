#!/usr/bin/env python3
"""A printer on a loopback socket (what a socket:// device URI reaches), for the shell tests.

    socket_printer.py MODE --port-file FILE [--first BYTES] [--out DIR]

It listens on 127.0.0.1 on a port the kernel picks and writes that port to FILE once it
takes connections (the file appears whole, so a test that sees it can connect). Each
connection then gets one of three printers:

    read    takes all it is sent; with --out, into DIR/conn-N.out (N counts from 1)
    stall   takes the first BYTES and then nothing more, keeping the connection open; the
            receive buffer is small, so that the sender's writes soon block
    hangup  takes the first BYTES and closes the connection (with more data unread, the
            kernel answers the sender with a reset)

It runs until it is stopped by a signal (SIGTERM from the test, by its process id).
"""

import argparse
import os
import selectors
import socket

STALL_RECEIVE_BUFFER = 4096


class Connection:
    def __init__(self, sock, left, out):
        self.sock = sock
        self.left = left  # bytes still to take before stalling or hanging up
        self.out = out


def write_port(path, port):
    part = path + ".part"
    with open(part, "w") as f:
        f.write(f"{port}\n")
    os.rename(part, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["read", "stall", "hangup"])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--out")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if args.mode == "stall":
        # Accepted connections inherit it.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, STALL_RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    write_port(args.port_file, listener.getsockname()[1])

    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ)
    held = []  # stalled connections, open until the end
    count = 0

    def done_with(conn):
        selector.unregister(conn.sock)
        if args.mode == "stall":
            held.append(conn.sock)
        else:
            conn.sock.close()
        if conn.out:
            conn.out.close()

    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                sock, _ = listener.accept()
                count += 1
                out = None
                if args.mode == "read" and args.out:
                    out = open(os.path.join(args.out, f"conn-{count}.out"), "wb", buffering=0)
                conn = Connection(sock, args.first, out)
                selector.register(sock, selectors.EVENT_READ, conn)
                if args.mode != "read" and conn.left <= 0:
                    done_with(conn)
                continue
            conn = key.data
            try:
                data = conn.sock.recv(65536 if args.mode == "read" else min(conn.left, 65536))
            except ConnectionError:
                data = b""
            if not data:
                selector.unregister(conn.sock)
                conn.sock.close()
                if conn.out:
                    conn.out.close()
                continue
            if conn.out:
                conn.out.write(data)
            if args.mode != "read":
                conn.left -= len(data)
                if conn.left <= 0:
                    done_with(conn)


if __name__ == "__main__":
    main()
