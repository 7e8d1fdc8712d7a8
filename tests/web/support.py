"""What the live page's tests share: plc-run as a child process, a small WebSocket client, and
headless Chromium.

The programs come from the environment that CTest sets: PLC_RUN, QUENBAR_MODULE, COUNTERS_MODULE,
PID_MODULE, PYTHON_BLOCKS_MODULE, and ARTIFACTS (a folder of the build tree for screenshots). Every
connection goes to this machine's loopback address. Each plc-run runs in a directory of its own (a
fresh one unless given), where it keeps its generated token.
"""

import base64
import json
import os
import queue
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

TIMEOUT = 30  # generous: sanitizer builds and a loaded machine


class PlcRun:
    """plc-run with --json and a console on a pipe; its events collected as they arrive."""

    def __init__(self, *args, module=None, http="0", directory=None, env=None):
        command = [os.environ["PLC_RUN"], "--json", "--console", "--no-python"]
        if module:
            command += ["--module", module]
        if http is not None:
            command += ["--http", http]
        command += list(args)
        self.own_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="plc-run-web-")
        environment = dict(os.environ)
        environment.pop("QUENBAR_HTTP_TOKEN", None)
        environment.update(env or {})
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1,
                                        cwd=self.directory, env=environment)
        self.events = []
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr = []
        threading.Thread(target=lambda: self.stderr.extend(self.process.stderr), daemon=True).start()
        self.url = None
        if http is not None:
            event = self.wait_for(lambda e: e["event"] == "http")
            self.url = event["url"]
            parts = urllib.parse.urlsplit(self.url)
            self.host = parts.hostname
            self.port = parts.port
            self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def _read(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append(event)
                self.lock.notify_all()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, predicate, timeout=TIMEOUT, start=0):
        """The first event from index `start` on for which predicate holds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            index = start
            while True:
                while index < len(self.events):
                    if predicate(self.events[index]):
                        return self.events[index]
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and index >= len(self.events):
                    raise AssertionError("plc-run did not report it; stderr: " + "".join(self.stderr))
                self.lock.wait(min(left, 0.5))

    def stats(self):
        count = len(self.events)
        self.command("stats")
        return self.wait_for(lambda e: e["event"] == "stats", start=count)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
            except BrokenPipeError:
                pass
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(5)
        if self.own_directory:
            shutil.rmtree(self.directory, ignore_errors=True)
        return self.process.returncode

    def rss_kb(self):
        """The resident memory of plc-run, in KiB."""
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def http_request(port, path="/", method="GET", headers=None, host=None):
    """One request on a fresh connection: (status, headers, body); status 0 when the server
    closed the connection without an answer."""
    headers = dict(headers or {})
    headers.setdefault("Host", host if host is not None else "127.0.0.1:%d" % port)
    lines = ["%s %s HTTP/1.1" % (method, path)] + ["%s: %s" % kv for kv in headers.items()]
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    if not data.startswith(b"HTTP/1."):
        return 0, {}, b""
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1])
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.decode("latin-1").partition(":")
        fields[key.strip().lower()] = value.strip()
    return status, fields, body


class WebSocket:
    """A client of the page's protocol: connect() gives (status, socket or None)."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    @staticmethod
    def connect(port, token=None, origin="default", host=None, receive_buffer=None, path="/ws"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.settimeout(TIMEOUT)
        sock.connect(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        host = host or "127.0.0.1:%d" % port
        path += "?protocol=1" + ("&token=" + urllib.parse.quote(token) if token else "")
        lines = ["GET %s HTTP/1.1" % path, "Host: " + host, "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin == "default":
            origin = "http://" + host
        if origin:
            lines.append("Origin: " + origin)
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        match = re.match(rb"HTTP/1\.1 (\d+)", head)
        status = int(match.group(1)) if match else 0
        if status != 101:
            sock.close()
            return status, None
        ws = WebSocket(sock)
        ws.buffer = rest
        return status, ws

    def _read_exact(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def receive(self):
        """(opcode, payload) of the next frame; pings are answered and skipped."""
        while True:
            first, second = self._read_exact(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._read_exact(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._read_exact(8))[0]
            payload = self._read_exact(size)
            opcode = first & 0x0F
            if opcode == 0x9:
                self.send(payload, opcode=0xA)
                continue
            return opcode, payload

    def message(self, timeout=TIMEOUT):
        """The next JSON message of the server."""
        self.sock.settimeout(timeout)
        opcode, payload = self.receive()
        if opcode != 0x1:
            raise ConnectionError("frame %d: %r" % (opcode, payload[:40]))
        return json.loads(payload)

    def wait_for(self, predicate, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no such message")
            m = self.message(left)
            if predicate(m):
                return m

    def send(self, payload, opcode=0x1):
        if isinstance(payload, str):
            payload = payload.encode()
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def request(self, request, timeout=TIMEOUT):
        """Sends a request and returns its result."""
        self.send(json.dumps(request))
        return self.wait_for(lambda m: m["event"] == "result" and m["id"] == request.get("id"),
                             timeout)

    def close(self):
        self.sock.close()


class Browser:
    """Headless Chromium driven by Selenium, with a profile of its own (removed by quit()) and the
    page's console kept; the window's inner size is exactly width x height CSS pixels."""

    def __init__(self, width=1400, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        self.profile = tempfile.mkdtemp(prefix="page-test-")
        for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                         "--disable-gpu", "--window-size=%d,%d" % (width, height),
                         "--user-data-dir=" + self.profile]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(TIMEOUT)
        self.viewport(width, height)

    def viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def color_scheme(self, scheme):
        """Emulates the system's preference: "dark", "light" or "" (none)."""
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def errors(self):
        """The page's console errors, but for refused reconnects while plc-run is away."""
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"
                and "WebSocket" not in e["message"]]

    def screenshot(self, name):
        path = os.path.join(os.environ.get("ARTIFACTS", "."), name)
        self.driver.save_screenshot(path)
        print("screenshot: " + path)

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


class PageTest(unittest.TestCase):
    """A test case of one page in headless Chromium on the class's own plc-run: open_page in
    setUpClass, close_page in tearDownClass, which fails on the page's console errors."""

    @classmethod
    def open_page(cls, plc, browser):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        cls.plc = plc
        cls.browser = browser
        cls.driver = browser.driver
        cls.wait = WebDriverWait(cls.driver, TIMEOUT)
        cls.driver.get(plc.url)
        cls.wait.until(lambda d: d.find_element(By.ID, "connection").text == "connected")

    @classmethod
    def close_page(cls, screenshot=None, *, then=()):
        errors = cls.browser.errors()
        if screenshot:
            cls.browser.screenshot(screenshot)
        cls.browser.quit()
        for close in then:
            close()
        cls.plc.stop()
        assert not errors, errors

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def until(self, condition, what):
        self.wait.until(lambda d: condition(), what)
