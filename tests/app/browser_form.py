#!/usr/bin/env python3
"""Drives a headless Chromium over its DevTools protocol the way a user fills in a web form:
opens URL in the browser's first page, runs SCRIPT there (JavaScript that fills in the form
and submits it), waits for the page the browser lands on, and prints that page's path and
the text of its body. A small WebSocket client of its own (RFC 6455 text frames), so that
the test needs nothing beyond Python's standard library.

  browser_form.py DEVTOOLS_PORT URL SCRIPT_FILE
"""
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.request


class DevTools:
    def __init__(self, ws_url, timeout):
        rest = ws_url[len("ws://"):]
        hostport, path = rest.split("/", 1)
        host, port = hostport.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the browser closed the DevTools connection")
            reply += chunk
        if b" 101 " not in reply.split(b"\r\n", 1)[0]:
            raise RuntimeError("no WebSocket: " + reply.decode(errors="replace"))
        self.buffer = reply.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0
        self.events = []

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the browser closed the DevTools connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            data = self._read(n)
            opcode = first & 0x0F
            if opcode == 8:
                raise RuntimeError("the browser closed the DevTools connection")
            if opcode in (0, 1):
                message += data
                if first & 0x80:
                    return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = self._receive()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def wait_event(self, name, deadline):
        while time.monotonic() < deadline:
            for i, event in enumerate(self.events):
                if event.get("method") == name:
                    del self.events[i]
                    return event
            self.events.append(self._receive())
        raise RuntimeError(f"no {name} before the deadline")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"script failed: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")


def main():
    port, url, script_file = sys.argv[1], sys.argv[2], sys.argv[3]
    timeout = 60
    deadline = time.monotonic() + timeout
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=timeout) as reply:
        pages = [t for t in json.load(reply) if t.get("type") == "page"]
    if not pages:
        raise RuntimeError("the browser has no page")
    tools = DevTools(pages[0]["webSocketDebuggerUrl"], timeout)
    tools.call("Page.enable")
    tools.call("Page.navigate", url=url)
    tools.wait_event("Page.loadEventFired", deadline)
    with open(script_file, encoding="utf-8") as f:
        tools.evaluate(f.read())
    tools.wait_event("Page.loadEventFired", deadline)
    print(tools.evaluate("location.pathname"))
    print(tools.evaluate("document.body.innerText"))


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the test reports what went wrong and fails
        print(f"browser_form: {error}", file=sys.stderr)
        sys.exit(1)
