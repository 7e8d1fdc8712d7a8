"""plc-run --io with pymodbus servers as simulated devices on loopback (device.py): values flow
device -> %I -> program -> %Q -> device; a device killed during the run delays neither the others
nor the scans, shows as down with its values held, and recovers when it is back (its outputs
written again); a device that answers after 2 s; one that answers with exceptions; bad files.

plc-run also serves --modbus, through which the tests read the %I image the devices fill.
"""

import os
import subprocess
import tempfile
import unittest

from pymodbus.client import ModbusTcpClient

from support import IO_PROBE, TIMEOUT, Device, plc_run, wait_until


def device_toml(name, port, reads=(), writes=(), status=None, period_ms=20, timeout_ms=1000):
    lines = ["[[device]]", 'name = "%s"' % name, 'host = "127.0.0.1"', "port = %d" % port,
             "period_ms = %d" % period_ms, "timeout_ms = %d" % timeout_ms]
    if status:
        lines.append('status = "%s"' % status)
    for function, start, count, into in reads:
        lines += ["[[device.read]]", "function = %d" % function, "start = %d" % start,
                  "count = %d" % count, 'into = "%s"' % into]
    for function, start, count, source in writes:
        lines += ["[[device.write]]", "function = %d" % function, "start = %d" % start,
                  "count = %d" % count, 'from = "%s"' % source]
    return "\n".join(lines) + "\n"


class Devices(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def io_file(self, *devices):
        path = os.path.join(self.directory.name, "devices.toml")
        with open(path, "w") as f:
            f.write("".join(devices))
        return path

    def connect(self, port):
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT)
        self.assertTrue(c.connect())
        self.addCleanup(c.close)
        return c

    @staticmethod
    def device(run, name):
        return next(d for d in run.stats()["devices"] if d["name"] == name)

    def test_values_flow_from_a_device_through_the_program_to_a_device(self):
        with Device() as plant:
            io = self.io_file(device_toml(
                "plant", plant.port, status="%IB100",
                reads=[(3, 0, 4, "%IW20"), (1, 0, 1, "%IX0.0")],
                writes=[(16, 10, 4, "%QW20"), (5, 5, 1, "%QX0.0")]))
            with plc_run("--io", io) as run:
                c = self.connect(plant.port)
                served = self.connect(run.modbus_port)
                for values in ([1, 2, 3, 4], [50, 60, 70, 80]):
                    c.write_registers(0, values, slave=1)
                    expected = [v + 1000 for v in values]  # %QW20.. := %IW20.. + 1000
                    wait_until(lambda: c.read_holding_registers(10, 4, slave=1).registers
                               == expected, what="the program's outputs on the device")
                c.write_coil(0, True, slave=1)
                wait_until(lambda: c.read_coils(5, 1, slave=1).bits[0], what="%QX0.0 := %IX0.0")
                # The status byte: connected, the last poll good.
                wait_until(lambda: served.read_input_registers(50, 1, slave=1).registers[0] & 0xFF
                           == 3, what="the status byte")
                status = self.device(run, "plant")
                self.assertTrue(status["connected"])
                self.assertEqual(status["consecutive_failures"], 0)
                self.assertGreater(status["last_good_ms"], 0)
                self.assertGreaterEqual(status["round_trip_us"], 0)
                run.wait_for(lambda e: e["event"] == "io_device" and e["name"] == "plant"
                             and e["connected"])

    def test_a_killed_device_delays_nobody_and_recovers_with_its_outputs(self):
        with Device() as a, Device() as b:
            c = Device()
            self.addCleanup(lambda: c.kill())
            io = self.io_file(
                device_toml("a", a.port, reads=[(3, 0, 4, "%IW20")]),
                device_toml("b", b.port, reads=[(4, 0, 2, "%IW40")]),
                device_toml("c", c.port, status="%IB101", reads=[(3, 0, 2, "%IW30")],
                            writes=[(16, 10, 4, "%QW20")]))
            with plc_run("--io", io) as run:
                served = self.connect(run.modbus_port)
                to_a = self.connect(a.port)
                to_a.write_registers(0, [1, 2, 3, 4], slave=1)
                to_c = ModbusTcpClient("127.0.0.1", port=c.port, timeout=TIMEOUT)
                to_c.connect()
                to_c.write_registers(0, [77, 88], slave=1)
                wait_until(lambda: served.read_input_registers(30, 2, slave=1).registers
                           == [77, 88], what="c's values in %IW30")
                wait_until(lambda: to_c.read_holding_registers(10, 4, slave=1).registers
                           == [1001, 1002, 1003, 1004], what="the outputs on c")
                to_c.close()

                c.kill()
                wait_until(lambda: not self.device(run, "c")["connected"], what="c down")
                run.wait_for(lambda e: e["event"] == "io_device" and e["name"] == "c"
                             and not e["connected"])
                before = {name: self.device(run, name)["polls"] for name in ("a", "b")}
                scans_before = run.stats()["scans"]
                wait_until(lambda: self.device(run, "c")["consecutive_failures"] >= 5,
                           what="c's failed attempts")
                stats = run.stats()
                for name in ("a", "b"):
                    other = self.device(run, name)
                    self.assertTrue(other["connected"])
                    self.assertEqual(other["consecutive_failures"], 0)
                    self.assertGreater(other["polls"], before[name])
                    # Generous: a period of 20 ms whose p99 a stalled poller would far exceed.
                    self.assertLess(other["period_p99_us"], 200000, name)
                self.assertGreater(stats["scans"], scans_before)
                self.assertLess(stats["cycle"]["duration_ns"]["max"], 20000000)
                down = self.device(run, "c")
                self.assertFalse(down["connected"])
                self.assertTrue(down["last_error"].startswith("connect: "), down["last_error"])
                # Its values held, its status byte without "connected".
                self.assertEqual(served.read_input_registers(30, 2, slave=1).registers, [77, 88])
                self.assertEqual(served.read_input_registers(50, 1, slave=1).registers[0] >> 8 & 1,
                                 0)

                c.start()  # back on its port, with fresh (zero) registers
                wait_until(lambda: self.device(run, "c")["connected"], timeout=TIMEOUT,
                           what="c connected again")
                to_c = ModbusTcpClient("127.0.0.1", port=c.port, timeout=TIMEOUT)
                self.assertTrue(to_c.connect())
                self.addCleanup(to_c.close)
                # The outputs, unchanged in %Q, are written again after the new connection.
                wait_until(lambda: to_c.read_holding_registers(10, 4, slave=1).registers
                           == [1001, 1002, 1003, 1004], what="the outputs on c again")
                to_c.write_registers(0, [5, 6], slave=1)
                wait_until(lambda: served.read_input_registers(30, 2, slave=1).registers == [5, 6],
                           what="c's new values")

    def test_a_slow_device_and_one_that_answers_with_exceptions(self):
        with Device() as a, Device(None, "--delay", "2") as slow, \
                Device(None, "--holding", "5") as refusing:
            io = self.io_file(
                device_toml("a", a.port, reads=[(3, 0, 4, "%IW20")]),
                device_toml("slow", slow.port, reads=[(3, 0, 2, "%IW30")], timeout_ms=500),
                device_toml("refusing", refusing.port, status="%IB101",
                            reads=[(3, 0, 10, "%IW40")]))
            with plc_run("--io", io) as run:
                served = self.connect(run.modbus_port)
                wait_until(lambda: self.device(run, "slow")["failures"] >= 2, timeout=TIMEOUT,
                           what="the slow device's time-outs")
                wait_until(lambda: self.device(run, "refusing")["consecutive_failures"] >= 3,
                           what="the exceptions")
                slow_status = self.device(run, "slow")
                self.assertIn("timed out", slow_status["last_error"])
                refused = self.device(run, "refusing")
                self.assertTrue(refused["connected"])  # an exception keeps the connection
                self.assertIn("Illegal data address", refused["last_error"])
                # Connected, the last poll failed with an exception.
                wait_until(lambda: served.read_input_registers(50, 1, slave=1).registers[0] >> 8
                           == 5, what="the status byte of an exception")
                other = self.device(run, "a")
                self.assertEqual(other["consecutive_failures"], 0)
                self.assertLess(other["period_p99_us"], 200000)

    def test_bad_files_name_the_file_line_and_key(self):
        good_device = '[[device]]\nname = "d"\nhost = "127.0.0.1"\n'
        read = '[[device.read]]\nfunction = 3\nstart = 0\ncount = 2\ninto = "%IW0"\n'
        cases = [
            ("a syntax error", "[[device]\n", ":1: "),
            ("no device", "# nothing\n", ":1: device: no [[device]]"),
            ("an unknown key", good_device + "colour = 1\n" + read, ":4: device[0].colour: unknown"),
            ("no host", '[[device]]\nname = "d"\n' + read, ":1: device[0].host: missing"),
            ("a port out of range", good_device + "port = 70000\n" + read,
             ":4: device[0].port: must be a whole number from 1 to 65535"),
            ("a count over the protocol's",
             good_device + '[[device.read]]\nfunction = 3\nstart = 0\ncount = 126\ninto = "%IW0"\n',
             ":7: device[0].read[0].count: "),
            ("function 7", good_device + read.replace("function = 3", "function = 7"),
             ":5: device[0].read[0].function: "),
            ("a read into %Q", good_device + read.replace("%IW0", "%QW0"),
             ":8: device[0].read[0].into: reads go into %I"),
            ("registers into a bit", good_device + read.replace("%IW0", "%IX0.0"),
             ":8: device[0].read[0].into: registers go to a word address"),
            ("past the image", good_device + read.replace("%IW0", "%IW600"),
             ":8: device[0].read[0].into: %IW600 lies beyond"),
            ("not an address", good_device + read.replace("%IW0", "IW0"),
             ":8: device[0].read[0].into: 'IW0' is not a direct address"),
            ("two reads into the same bytes",
             good_device + read + read.replace("%IW0", "%IW1"),
             ":13: device[0].read[1].into: shares %I with device[0].read[0].into"),
            ("a write from %I",
             good_device + '[[device.write]]\nfunction = 16\nstart = 0\ncount = 2\nfrom = "%IW0"\n',
             ":8: device[0].write[0].from: writes come from %Q"),
            ("a bad when",
             good_device + '[[device.write]]\nfunction = 6\nstart = 0\nfrom = "%QW0"\n'
             'when = "sometimes"\n', ":8: device[0].write[0].when: "),
            ("two devices of one name", good_device + read + good_device + read,
             ":10: device[1].name: another device is named 'd'"),
            ("a status of a word", good_device + 'status = "%IW5"\n' + read,
             ":4: device[0].status: the status byte is a byte of %I"),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                path = self.io_file(text)
                result = subprocess.run(
                    [os.environ["PLC_RUN"], "--module", IO_PROBE, "--no-python", "--no-console",
                     "--seconds", "1", "--io", path], capture_output=True, text=True,
                    timeout=TIMEOUT)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(path + expected, result.stderr)
                self.assertEqual(result.stdout, "")  # nothing started


if __name__ == "__main__":
    unittest.main(verbosity=2)
