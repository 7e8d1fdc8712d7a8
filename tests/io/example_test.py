"""examples/filling_station.st with its --io file (examples/filling_station.toml) against the
simulated coupler it names (device.py --tank), in real time: START pressed on the coupler's panel
fills the vessel through the pump, the valve drains it, the batch is counted and the step is on
the panel's register.

CTest sets PLC_RUN, IO_PROBE and FILLING_STATION (the example's module).
"""

import os
import re
import tempfile
import unittest

from pymodbus.client import ModbusTcpClient

from support import HERE, TIMEOUT, Device, PlcRun, free_port, wait_until

EXAMPLE = os.path.join(HERE, "..", "..", "examples", "filling_station.toml")


class FillingStation(unittest.TestCase):
    def test_a_batch_through_the_coupler(self):
        port = free_port()
        with open(EXAMPLE) as f:
            text, replaced = re.subn(r"(?m)^port = 1502$", "port = %d" % port, f.read())
        self.assertEqual(replaced, 1)
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        io = os.path.join(directory.name, "filling_station.toml")
        with open(io, "w") as f:
            f.write(text)
        with Device(port, "--tank"), PlcRun("--io", io, "--watch", "STEP", "--watch",
                                            "BATCHES", module=os.environ["FILLING_STATION"],
                                            http=None) as run:
            panel = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT)
            self.assertTrue(panel.connect())
            self.addCleanup(panel.close)
            run.wait_for(lambda e: e["event"] == "io_device" and e["connected"])

            def step_sample(value, start=0):
                return run.wait_for(lambda e: e["event"] == "sample" and e["name"].endswith(
                    ".STEP") and e["value"] == value, start=start)

            idle = step_sample("IDLE")
            self.assertTrue(panel.write_coil(8, True, slave=1).function_code < 0x80)  # START
            step_sample("FILLING")
            panel.write_coil(8, False, slave=1)
            wait_until(lambda: panel.read_holding_registers(10, 1, slave=1).registers[0] == 1,
                       what="the step on the panel")
            self.assertTrue(panel.read_coils(0, 1, slave=1).bits[0], "the pump runs")
            step_sample("DRAINING")  # once the level reached 80 %
            level = panel.read_input_registers(0, 1, slave=1).registers[0]
            self.assertGreaterEqual(level, 800 - 25 * 2)
            run.wait_for(lambda e: e["event"] == "sample" and e["name"].endswith(".BATCHES")
                         and e["value"] == 1)
            back = step_sample("IDLE", start=run.events.index(idle) + 1)
            self.assertGreater(back["tick"], idle["tick"])
            wait_until(lambda: panel.read_coils(0, 2, slave=1).bits[:2] == [False, False],
                       what="the pump and the valve off")


if __name__ == "__main__":
    unittest.main()
