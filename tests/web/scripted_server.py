"""A server of the live page whose messages the test writes: the page's files from the source tree
(WEB_DIR, default web/ beside tests/) and one WebSocket at /ws, handed to the test.

For what plc-run does not send (yet) or sends only in conditions a test cannot make quickly: the
test plays the server's part of the protocol (web/README.md) message by message, and reads the
page's requests.
"""

import base64
import hashlib
import http.server
import json
import os
import queue
import struct
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WEB_DIR = os.environ.get("WEB_DIR", os.path.join(os.path.dirname(os.path.dirname(HERE)), "web"))
UPLOT = os.path.join(WEB_DIR, "node_modules", "uplot", "dist")
FILES = {"/": (WEB_DIR, "index.html"), "/index.html": (WEB_DIR, "index.html"),
         "/app.js": (WEB_DIR, "app.js"), "/trend.js": (WEB_DIR, "trend.js"),
         "/faults.js": (WEB_DIR, "faults.js"), "/io.js": (WEB_DIR, "io.js"),
         "/style.css": (WEB_DIR, "style.css"), "/uPlot.iife.min.js": (UPLOT, "uPlot.iife.min.js"),
         "/uPlot.min.css": (UPLOT, "uPlot.min.css")}
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8"}
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TIMEOUT = 30


class Connection:
    """The server's end of one page's WebSocket."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.lock = threading.Lock()

    def send(self, message):
        payload = json.dumps(message).encode()
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([len(payload)])
        elif len(payload) < 65536:
            head += bytes([126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([127]) + struct.pack(">Q", len(payload))
        with self.lock:
            self.sock.sendall(head + payload)

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def request(self, timeout=TIMEOUT):
        """The page's next request, as JSON."""
        self.sock.settimeout(timeout)
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._read(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read(size)))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("closed by the page")
            if opcode == 0x1:
                return json.loads(payload)

    def requests(self, count, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        return [self.request(max(0.1, deadline - time.monotonic())) for _ in range(count)]

    def close(self):
        try:
            with self.lock:
                self.sock.sendall(bytes([0x88, 2]) + struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


class ScriptedServer:
    """Serves the page on a free loopback port; connections() hands over each page's WebSocket."""

    def __init__(self):
        self.pages = queue.Queue()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/ws":
                    return self.upgrade()
                if path not in FILES:
                    self.send_error(404)
                    return
                folder, name = FILES[path]
                with open(os.path.join(folder, name), "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(os.path.splitext(name)[1],
                                                           "application/octet-stream"))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                self.wfile.write(body)

            def upgrade(self):
                key = self.headers["Sec-WebSocket-Key"]
                accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest())
                self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                                 b"\r\n\r\n")
                self.wfile.flush()
                connection = Connection(self.connection)
                done = threading.Event()
                connection.done = done
                server.pages.put(connection)
                done.wait()  # the test owns the socket until it closes it
                self.close_connection = True

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = "http://127.0.0.1:%d/" % self.port
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def page(self, timeout=TIMEOUT):
        """The next page that connects."""
        return self.pages.get(timeout=timeout)

    @staticmethod
    def close(connection):
        connection.close()
        connection.done.set()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def variable(number, name, type_="BOOL", watched=False, value=None, forced=None, forcible=True):
    return {"number": number, "name": name, "type": type_, "forcible": forcible,
            "watched": watched, "forced": forced, "value": value}


def snapshot(run, variables, tick=0, **fields):
    message = {"event": "snapshot", "protocol": 1, "run": run, "module": "build/libprogram.so",
               "tick_ns": 20000000, "control": True, "reason": "connect", "dropped": 0,
               "tick": tick, "variables": variables, "log": [], "stats": {"tick": tick}}
    message.update(fields)
    return {k: v for k, v in message.items() if v is not None}
