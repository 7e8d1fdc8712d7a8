"""What the I/O tests share: plc-run (the live page's tests' PlcRun, with the probe module of
located variables), free ports, simulated devices (device.py) and raw Modbus TCP frames.

CTest sets PLC_RUN and IO_PROBE. Every connection goes to this machine's loopback address.
"""

import importlib.util
import os
import socket
import struct
import subprocess
import time

# The live page's tests' support, under a name of its own.
_spec = importlib.util.spec_from_file_location(
    "web_support", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web",
                                "support.py"))
_web = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_web)
TIMEOUT = _web.TIMEOUT
PlcRun = _web.PlcRun

IO_PROBE = os.environ["IO_PROBE"]
DEVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device.py")
HERE = os.path.dirname(os.path.abspath(__file__))

# The probe's located variables (tests/support/io_app.h), as Modbus addresses of the default map.
HOLDING_MEMORY = 32768


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout=TIMEOUT, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def plc_run(*args, modbus=True):
    """plc-run with the probe module; with --modbus on a free port, whose port it learns."""
    extra = ["--modbus", "0"] if modbus else []
    run = PlcRun(*(extra + list(args)), module=IO_PROBE, http=None)
    if modbus:
        run.modbus_port = run.wait_for(lambda e: e["event"] == "modbus")["port"]
    return run


class Device:
    """A simulated device (device.py) on a port of its own, until it is killed."""

    def __init__(self, port=None, *args):
        self.port = port or free_port()
        self.args = [str(a) for a in args]
        self.start()

    def start(self):
        self.process = subprocess.Popen(["/usr/bin/python3", DEVICE, str(self.port)] + self.args,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, what="the simulated device on port %d" % self.port)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()


class Raw:
    """A Modbus TCP connection that sends any bytes, for what no client library sends."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.transaction = 0

    def request(self, pdu, unit=1):
        """The reply's PDU to `pdu` (bytes)."""
        self.transaction += 1
        self.sock.sendall(struct.pack(">HHHB", self.transaction, 0, len(pdu) + 1, unit) + pdu)
        head = self.receive(7)
        transaction, protocol, length, reply_unit = struct.unpack(">HHHB", head)
        assert (transaction, protocol, reply_unit) == (self.transaction, 0, unit), head
        return self.receive(length - 1)

    def receive(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed by the server")
            data += chunk
        return data

    def closed_by_server(self, timeout=TIMEOUT):
        """Whether the server closes the connection within `timeout`."""
        self.sock.settimeout(timeout)
        try:
            while self.sock.recv(4096):
                pass
            return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()
