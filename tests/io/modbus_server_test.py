"""plc-run --modbus with pymodbus as the client: every function code on every area of the default
map and of a map file, the exceptions of bad requests, malformed frames, clients that never send
or never read, the limit of 64 clients, --modbus-allow, and the options a virtual run refuses.
"""

import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient

from support import HOLDING_MEMORY, IO_PROBE, TIMEOUT, Raw, plc_run, wait_until

# The probe's views (tests/support/io_app.h) as registers of the default map: %QW1 (the program's
# IW1 + 1), %QL2 (registers 8 to 11, equal), %QD6 (12 and 13: the scan's count), %MW0 to %MW2
# and %MD2 (%MW4 and %MW5: the scan in which the program saw %MW0 change).
QW1, QL2, QD6 = 1, 8, 12
MW0, MW1, MW2, MD2 = (HOLDING_MEMORY + n for n in (0, 1, 2, 4))


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT)
    assert c.connect()
    return c


def dword(registers):
    """Two registers of a %xD, low word first."""
    return registers[0] | registers[1] << 16


class DefaultMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_ = plc_run()
        cls.c = client(cls.run_.modbus_port)

    @classmethod
    def tearDownClass(cls):
        cls.c.close()
        cls.run_.stop()

    def next_scan(self):
        """Waits until a scan has run since the call."""
        first = dword(self.c.read_holding_registers(QD6, 2, slave=1).registers)
        wait_until(lambda: dword(self.c.read_holding_registers(QD6, 2, slave=1).registers) > first)

    def test_reads_of_every_table(self):
        c = self.c
        # Coils: %QX0.1 = NOT %IX0.0 is TRUE; discrete inputs and input registers: all 0.
        self.assertEqual(c.read_coils(0, 8, slave=1).bits[:2], [False, True])
        self.assertEqual(c.read_discrete_inputs(0, 16, slave=1).bits, [False] * 16)
        self.assertEqual(c.read_input_registers(0, 125, slave=1).registers, [0] * 125)
        # Holding registers: %QL2 is four equal registers of one scan, %QD6 that scan's count.
        registers = c.read_holding_registers(QL2, 6, slave=1).registers
        self.assertEqual(len(set(registers[:4])), 1)
        self.assertEqual(registers[0], dword(registers[4:]) & 0xFFFF)
        self.assertEqual(c.read_holding_registers(MW2, 1, slave=1).registers, [321])
        # The last coil, input and register of each area.
        self.assertFalse(c.read_coils(8 * 1024 - 1, 1, slave=1).isError())
        self.assertFalse(c.read_discrete_inputs(8 * 1024 - 1, 1, slave=1).isError())
        self.assertFalse(c.read_input_registers(511, 1, slave=1).isError())
        self.assertFalse(c.read_holding_registers(511, 1, slave=1).isError())
        self.assertFalse(c.read_holding_registers(HOLDING_MEMORY + 2047, 1, slave=1).isError())

    def test_writes_of_coils_and_registers(self):
        c = self.c
        # 5 and 15 on coils that the program leaves alone (%QX1.0, %QB12 and %QB13) stay.
        self.assertFalse(c.write_coil(8, True, slave=1).isError())
        bits = [True, False, True, True, False, False, True, False, True, True]
        self.assertFalse(c.write_coils(96, bits, slave=1).isError())
        # 6 and 16 on memory stay; on an output that the program assigns (%QW1) the program wins.
        self.assertFalse(c.write_register(MW2, 777, slave=1).isError())
        self.assertFalse(c.write_registers(HOLDING_MEMORY + 100, [1, 2, 3], slave=1).isError())
        self.assertFalse(c.write_register(QW1, 5000, slave=1).isError())
        self.next_scan()
        self.next_scan()
        self.assertTrue(c.read_coils(8, 1, slave=1).bits[0])
        self.assertEqual(c.read_coils(96, 10, slave=1).bits[:10], bits)
        self.assertEqual(c.read_holding_registers(MW2, 1, slave=1).registers, [777])
        self.assertEqual(c.read_holding_registers(HOLDING_MEMORY + 100, 3, slave=1).registers,
                         [1, 2, 3])
        self.assertEqual(c.read_holding_registers(QW1, 1, slave=1).registers, [1])
        # 23: the write lands before the next scan, the read shows the last one.
        reply = c.readwrite_registers(read_address=HOLDING_MEMORY + 100, read_count=3,
                                      write_address=HOLDING_MEMORY + 101, write_registers=[9],
                                      slave=1)
        self.assertEqual(reply.registers, [1, 2, 3])
        self.next_scan()
        self.assertEqual(c.read_holding_registers(HOLDING_MEMORY + 100, 3, slave=1).registers,
                         [1, 9, 3])

    def test_a_write_to_memory_is_seen_by_the_program_in_the_next_scan(self):
        # One request writes %MW0 and reads the count of the last scan published (%QD6): the
        # write lands in the next scan, unless that scan ran between the write and the read.
        reply = self.c.readwrite_registers(read_address=QD6, read_count=2, write_address=MW0,
                                           write_registers=[4321], slave=1)
        published = dword(reply.registers)
        wait_until(lambda: self.c.read_holding_registers(MW1, 1, slave=1).registers == [4321])
        seen_in = dword(self.c.read_holding_registers(MD2, 2, slave=1).registers)
        self.assertIn(seen_in, (published, published + 1))

    def test_bad_requests_get_exception_codes(self):
        raw = Raw(self.run_.modbus_port)
        self.addCleanup(raw.close)
        cases = [
            ("unknown function 7", b"\x07", 1),
            ("unknown function 43", b"\x2b\x0e\x01\x00", 1),
            ("holding registers past the map", struct.pack(">BHH", 3, 40000, 1), 2),
            ("across the gap to %MW", struct.pack(">BHH", 3, 511, 2), 2),
            ("input registers past %I", struct.pack(">BHH", 4, 512, 1), 2),
            ("coils past %Q", struct.pack(">BHH", 1, 8 * 1024 - 1, 2), 2),
            ("coils past address 65535", struct.pack(">BHH", 1, 65535, 2), 2),
            ("write a coil past %Q", struct.pack(">BHH", 5, 9000, 0xFF00), 2),
            ("write registers past the map", struct.pack(">BHHB", 16, 600, 1, 2) + b"\0\0", 2),
            ("no registers", struct.pack(">BHH", 3, 0, 0), 3),
            ("126 registers", struct.pack(">BHH", 3, 0, 126), 3),
            ("2001 coils", struct.pack(">BHH", 1, 0, 2001), 3),
            ("a coil value of 1234", struct.pack(">BHH", 5, 8, 0x1234), 3),
            ("a byte count that does not match",
             struct.pack(">BHHB", 16, HOLDING_MEMORY, 2, 2) + b"\0\0", 3),
            ("124 registers written",
             struct.pack(">BHHB", 16, HOLDING_MEMORY, 124, 248) + b"\0" * 240, 3),
            ("1969 coils written", struct.pack(">BHHB", 15, 0, 1969, 247) + b"\0" * 247, 3),
            ("a read request too short", b"\x03\x00\x00\x00", 3),
            ("a read request too long", struct.pack(">BHH", 3, 0, 1) + b"\0", 3),
            ("23 with 122 registers written",
             struct.pack(">BHHHHB", 23, 0, 1, HOLDING_MEMORY, 122, 244) + b"\0" * 236, 3),
            ("23 reading past the map",
             struct.pack(">BHHHHB", 23, 40000, 1, HOLDING_MEMORY, 1, 2) + b"\0\0", 2),
        ]
        for name, pdu, code in cases:
            with self.subTest(name):
                self.assertEqual(raw.request(pdu), bytes([pdu[0] | 0x80, code]))
        # pymodbus's own requests past the map, as a client sends them.
        self.assertEqual(self.c.read_holding_registers(40000, 1, slave=1).exception_code, 2)
        self.assertEqual(self.c.read_input_registers(0, 126, slave=1).exception_code, 3)
        # None of them changed what follows: the same connection is answered still.
        self.assertEqual(raw.request(struct.pack(">BHH", 3, MW2, 1))[:2], b"\x03\x02")

    def test_malformed_frames_close_their_connection_and_no_other(self):
        other = client(self.run_.modbus_port)
        self.addCleanup(other.close)
        frames = [
            ("protocol identifier 1", struct.pack(">HHHB", 1, 1, 6, 1) + b"\x03\0\0\0\1", 0.0),
            ("a length of 0", struct.pack(">HHHB", 1, 0, 0, 1), 0.0),
            ("a length of 300", struct.pack(">HHHB", 1, 0, 300, 1) + b"\x03" * 299, 0.0),
            ("a length that promises more than comes",
             struct.pack(">HHHB", 1, 0, 20, 1) + b"\x03\0\0\0\1", 2.0),
            ("a truncated header", b"\x00\x01\x00", 2.0),
        ]
        for name, frame, limit in frames:
            with self.subTest(name):
                raw = Raw(self.run_.modbus_port)
                raw.sock.sendall(frame)
                started = time.monotonic()
                # The frame's wait is 2 s: meanwhile the other client is answered as ever.
                self.assertEqual(other.read_holding_registers(MW2, 1, slave=1).registers[0] > 0,
                                 True)
                self.assertTrue(raw.closed_by_server(timeout=limit + 10))
                self.assertGreaterEqual(time.monotonic() - started, limit * 0.9)
                raw.close()
        self.assertGreaterEqual(self.run_.stats()["modbus"]["dropped"], len(frames))

    def test_a_client_that_never_sends_or_never_reads_holds_up_nobody(self):
        silent = socket.create_connection(("127.0.0.1", self.run_.modbus_port))
        self.addCleanup(silent.close)
        deaf = Raw(self.run_.modbus_port)
        self.addCleanup(deaf.close)
        deaf.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        request = struct.pack(">HHHBBHH", 1, 0, 6, 1, 3, 0, 125)  # 250 bytes of answer each
        stop = threading.Event()

        def flood():
            deaf.sock.setblocking(False)
            while not stop.is_set():
                try:
                    deaf.sock.send(request * 64)
                except BlockingIOError:
                    time.sleep(0.01)
                except OSError:
                    return
        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(stop.set)
        other = client(self.run_.modbus_port)
        self.addCleanup(other.close)
        for _ in range(200):
            self.assertFalse(other.read_holding_registers(QL2, 4, slave=1).isError())
        # The reader that never reads is closed once nothing could be sent to it for 10 s.
        dropped = self.run_.stats()["modbus"]["dropped"]
        wait_until(lambda: self.run_.stats()["modbus"]["dropped"] > dropped, timeout=40,
                   what="the client that never reads to be closed")
        stop.set()
        self.assertFalse(other.read_holding_registers(QL2, 4, slave=1).isError())


class Limits(unittest.TestCase):
    def test_64_clients_at_once_and_the_next_refused(self):
        with plc_run() as run:
            clients = [client(run.modbus_port) for _ in range(64)]
            try:
                extra = Raw(run.modbus_port)
                self.assertTrue(extra.closed_by_server(timeout=10))
                extra.close()
                for c in clients:
                    self.assertEqual(c.read_holding_registers(MW2, 1, slave=1).registers, [321])
                stats = run.stats()["modbus"]
                self.assertEqual(len(stats["clients"]), 64)
                self.assertEqual(stats["refused"], 1)
            finally:
                for c in clients:
                    c.close()
            # Room again once a client has gone.
            wait_until(lambda: len(run.stats()["modbus"]["clients"]) == 0)
            late = client(run.modbus_port)
            self.assertEqual(late.read_holding_registers(MW2, 1, slave=1).registers, [321])
            late.close()

    def test_only_the_allowed_networks_connect(self):
        with plc_run("--modbus-allow", "10.0.0.0/8") as run:
            raw = Raw(run.modbus_port)
            self.assertTrue(raw.closed_by_server(timeout=10))
            raw.close()
            self.assertEqual(run.stats()["modbus"]["disallowed"], 1)
        with plc_run("--modbus-allow", "10.0.0.0/8", "--modbus-allow", "127.0.0.0/8") as run:
            c = client(run.modbus_port)
            self.assertEqual(c.read_holding_registers(MW2, 1, slave=1).registers, [321])
            c.close()


class MapFile(unittest.TestCase):
    def test_a_map_file_replaces_the_default_map(self):
        # Holding registers 1000 on are %IW0 on (so a client sets inputs), 2000 on %MW0; coils
        # 0 to 7 are %MX8.0 to %MX8.7; input registers 0 on are %QW0 on.
        text = """
[[holding_registers]]
start = 1000
count = 10
at = "%IW0"
[[holding_registers]]
start = 2000
count = 10
at = "%MW0"
[[coils]]
start = 0
count = 8
at = "%MX8.0"
[[input_registers]]
start = 0
count = 4
at = "%QW0"
[[discrete_inputs]]
start = 0
count = 16
at = "%IX0.0"
"""
        with tempfile.NamedTemporaryFile("w", suffix=".toml") as f:
            f.write(text)
            f.flush()
            with plc_run("--modbus-map", f.name) as run:
                c = client(run.modbus_port)
                self.addCleanup(c.close)
                # %IW1 = 16#12FE and %IX0.0 set through the inputs' registers.
                self.assertFalse(c.write_registers(1000, [0x0001, 0x12FE], slave=1).isError())
                wait_until(lambda: c.read_input_registers(1, 1, slave=1).registers == [0x12FF],
                           what="%QW1 = %IW1 + 1 through the program")
                self.assertEqual(c.read_discrete_inputs(0, 16, slave=1).bits, [True] + [False] * 15)
                self.assertEqual(c.read_input_registers(0, 1, slave=1).registers, [1])  # QX0.0
                self.assertFalse(c.write_coils(0, [True, False, True], slave=1).isError())
                wait_until(lambda: c.read_holding_registers(2004, 1, slave=1).registers == [5])
                self.assertEqual(c.read_holding_registers(0, 1, slave=1).exception_code, 2)
                self.assertEqual(c.read_coils(8, 1, slave=1).exception_code, 2)


class Refused(unittest.TestCase):
    def run_refused(self, *args):
        result = subprocess.run([os.environ["PLC_RUN"], "--module", IO_PROBE, "--no-python",
                                 "--no-console", "--seconds", "1"] + list(args),
                                capture_output=True, text=True, timeout=TIMEOUT)
        return result.returncode, result.stderr

    def test_a_virtual_run_refuses_modbus_and_io(self):
        for option in (["--modbus", "0"], ["--io", "devices.toml"]):
            with self.subTest(option[0]):
                status, error = self.run_refused("--virtual", *option)
                self.assertEqual(status, 2)
                self.assertIn("--virtual and " + option[0] + " exclude each other", error)

    def test_bad_map_files_name_the_file_line_and_key(self):
        cases = [
            ("[[coils]]\nstart = 0\ncount = 8\nat = \"%QW0\"\n", ":4: coils[0].at: "),
            ("[[holding_registers]]\nstart = 0\ncount = 600\nat = \"%QW0\"\n",
             ":3: holding_registers[0].count: "),
            ("[[holding_registers]]\nstart = 0\ncount = 10\nat = \"%QW0\"\n"
             "[[holding_registers]]\nstart = 5\ncount = 10\nat = \"%MW0\"\n",
             ":5: holding_registers[1]: its addresses overlap"),
            ("[[coils]]\nbegin = 0\n", ":2: coils[0].begin: unknown key"),
            ("[coils\n", ":1: "),
        ]
        for text, expected in cases:
            with self.subTest(expected), tempfile.NamedTemporaryFile("w", suffix=".toml") as f:
                f.write(text)
                f.flush()
                status, error = self.run_refused("--modbus", "0", "--modbus-map", f.name)
                self.assertEqual(status, 2, error)
                self.assertIn(f.name + expected, error)

    def test_a_busy_port_and_a_bad_address_are_refused(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            status, error = self.run_refused("--modbus", str(taken.getsockname()[1]))
            self.assertEqual(status, 1)
            self.assertIn("--modbus: cannot listen", error)
        status, error = self.run_refused("--modbus", "host:502")
        self.assertEqual(status, 2)
        self.assertIn("--modbus takes [ADDR:]PORT", error)


if __name__ == "__main__":
    unittest.main(verbosity=2)
