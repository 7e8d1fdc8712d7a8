"""The live page of a program on Modbus TCP I/O, in headless Chromium: examples/filling_station.st
with its --io file against the simulated coupler (tests/io/device.py --tank), plc-run serving
--modbus too with a client connected. The variables show their addresses and comments beside their
names and the filter searches both; the step is shown and forced by its names; the I/O panel shows
the device and its status (down while the coupler is killed, back after its restart) and the
server's clients, at every width without overflowing; a run without I/O has no such panel.

CTest sets PLC_RUN, QUENBAR_MODULE and FILLING_STATION."""

import os
import re
import socket
import subprocess
import tempfile
import unittest

from pymodbus.client import ModbusTcpClient
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from support import TIMEOUT, Browser, PageTest, PlcRun, WebSocket

HERE = os.path.dirname(os.path.abspath(__file__))
DEVICE = os.path.join(HERE, "..", "io", "device.py")
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "filling_station.toml")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The variables' rows, not those of the tree's groups.
VARIABLE_ROWS = "#variables tbody tr:not(.group)"


class Coupler:
    """device.py --tank on a port of its own."""

    def __init__(self, port):
        self.port = port
        self.start()

    def start(self):
        self.process = subprocess.Popen(["/usr/bin/python3", DEVICE, str(self.port), "--tank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        WebDriverWait(None, TIMEOUT, poll_frequency=0.05).until(lambda _: self.listening(),
                                                                "the coupler listens")

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def kill(self):
        self.process.kill()
        self.process.wait()


class IoPage(PageTest):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        port = free_port()
        with open(EXAMPLE) as f:
            text = re.sub(r"(?m)^port = 1502$", "port = %d" % port, f.read())
        io = os.path.join(cls.directory.name, "coupler.toml")
        with open(io, "w") as f:
            f.write(text)
        cls.coupler = Coupler(port)
        cls.plc = PlcRun("--io", io, "--modbus", "0", "--watch", "STEP",
                         module=os.environ["FILLING_STATION"])
        modbus = cls.plc.wait_for(lambda e: e["event"] == "modbus")
        cls.client = ModbusTcpClient("127.0.0.1", port=modbus["port"], timeout=TIMEOUT)
        assert cls.client.connect()
        cls.client.read_input_registers(0, 1, slave=1)
        cls.peer = "%s:%d" % cls.client.socket.getsockname()[:2]  # as the server's clients show
        cls.panel = ModbusTcpClient("127.0.0.1", port=port, timeout=TIMEOUT)  # the operator's
        assert cls.panel.connect()
        cls.open_page(cls.plc, Browser())

    @classmethod
    def tearDownClass(cls):
        try:
            cls.close_page("io.png", then=(cls.client.close, cls.panel.close))
        finally:
            cls.coupler.kill()
            cls.directory.cleanup()

    def row(self, leaf):
        return self.driver.find_element(
            By.CSS_SELECTOR, '#variables tbody tr[data-name="res0.instance0.%s"]' % leaf.lower())

    def force_button(self, leaf, text="Force"):
        return [b for b in self.row(leaf).find_elements(By.CSS_SELECTOR, "td.force button")
                if b.text == text][0]

    def shown(self):
        return [r.get_attribute("data-name").split(".")[-1].upper()
                for r in self.driver.find_elements(By.CSS_SELECTOR, VARIABLE_ROWS)
                if r.is_displayed()]

    def filter(self, text):
        box = self.driver.find_element(By.ID, "filter")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)  # as a user empties it: the page hears the input
        if text:
            box.send_keys(text)

    def test_1_addresses_and_comments_beside_the_names_and_the_filter_searches_them(self):
        self.until(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, VARIABLE_ROWS))
                   == 11, "every variable has its row")
        start = self.row("START").find_element(By.CSS_SELECTOR, "td.name")
        self.assertEqual(start.find_element(By.CSS_SELECTOR, ".address").text, "%IX0.0")
        self.assertEqual(start.find_element(By.CSS_SELECTOR, ".leaf").text, "START")
        self.assertEqual(start.get_attribute("title"),
                         "RES0.INSTANCE0.START at %IX0.0 \u2014 start button, normally open")
        step = self.row("STEP").find_element(By.CSS_SELECTOR, "td.name")
        self.assertEqual(step.find_element(By.CSS_SELECTOR, ".address").text, "")
        # The comment takes what the name and the address leave: in a column this wide, whole.
        comment = lambda row: row.find_element(By.CSS_SELECTOR, ".comment").text
        self.script("document.getElementById('variables-panel').style.width = '1300px'")
        self.until(lambda: comment(start) == "start button, normally open", "the comment shows")
        self.assertEqual(comment(step), "where the batch is")
        self.assertEqual(start.find_element(By.CSS_SELECTOR, ".path").text, "RES0.INSTANCE0.")
        self.script("document.getElementById('variables-panel').style.width = ''")
        # In the narrower one of the page, as much of it as fits, marked where it is cut.
        self.until(lambda: comment(start) != "start button, normally open", "the comment is cut")
        cut = comment(start)
        self.assertTrue(cut == "" or cut.endswith("\u2026") and
                        "start button, normally open".startswith(cut[:-1]), cut)
        # Beside the name as room allows, never past the cell.
        spilled = self.script("""return [...document.querySelectorAll('#variables td.name')]
            .filter(c => c.scrollWidth > c.clientWidth).map(c => c.title);""")
        self.assertEqual(spilled, [])

        cases = [("normally", ["START", "STOP"]), ("%ix0.1", ["STOP"]),
                 ("%IX0.*", ["START", "STOP"]), ("batch", ["BATCHES", "STEP"]),
                 ("0.1 % level", ["LEVEL", "HIGH_LEVEL", "LOW_LEVEL"]), ("", None)]
        for text, rows in cases:
            self.filter(text)
            expected = rows if rows is not None else [
                r.get_attribute("data-name").split(".")[-1].upper()
                for r in self.driver.find_elements(By.CSS_SELECTOR, VARIABLE_ROWS)]
            self.until(lambda: sorted(self.shown()) == sorted(expected),
                       "the filter %r shows %s" % (text, expected))

    def test_2_the_step_by_its_names(self):
        value = lambda: self.row("STEP").find_element(By.CSS_SELECTOR, "td.value").text
        self.until(lambda: value() == "IDLE", "the step shows by its name")
        self.assertEqual(self.row("STEP").find_element(By.CSS_SELECTOR, "td.value")
                         .get_attribute("title"), "IDLE (0)")
        # Its type by the enumeration's name, the base type in the title.
        kind = self.row("STEP").find_element(By.CSS_SELECTOR, "td.type")
        self.assertEqual((kind.text, kind.get_attribute("title")), ("E_STEP", "E_STEP (INT)"))
        self.assertEqual(self.row("LEVEL").find_element(By.CSS_SELECTOR, "td.type").text, "INT")
        self.panel.write_coil(8, True, slave=1)  # START on the operator's panel
        self.until(lambda: value() in ("FILLING", "DRAINING"), "the batch starts")
        self.panel.write_coil(8, False, slave=1)
        self.until(lambda: value() == "DRAINING", "the vessel filled")
        # A name forced from the page, as the console takes it.
        field = self.row("STEP").find_element(By.CSS_SELECTOR, "td.force input")
        self.assertEqual(field.get_attribute("title"), "IDLE, FILLING, DRAINING or a number")
        field.send_keys("filling")
        self.force_button("STEP").click()
        self.plc.wait_for(lambda e: e["event"] == "force" and e["name"].endswith(".STEP")
                          and e["value"] == "FILLING" and e["enum_value"] == 1)
        self.until(lambda: value() == "FILLING", "the forced step shows by its name")
        self.until(lambda: [li.find_element(By.CSS_SELECTOR, ".name").text + " = " +
                            li.find_element(By.CSS_SELECTOR, ".value").text
                            for li in self.driver.find_elements(By.CSS_SELECTOR, "#forces li")]
                   == ["RES0.INSTANCE0.STEP = FILLING"], "the list of forces names it")
        field.clear()
        field.send_keys("FULL")
        self.force_button("STEP").click()
        error = self.row("STEP").find_element(By.CSS_SELECTOR, "td.force .error")
        self.until(lambda: "'FULL' is not a value of E_STEP (IDLE, FILLING, DRAINING)" in error.text,
                   "a name of no step is refused")
        self.plc.command("release")
        self.until(lambda: not self.driver.find_elements(By.CSS_SELECTOR, "td.value.forced"),
                   "released")
        # Set takes the names as Force does, and plc-run names the value it wrote.
        field.clear()
        field.send_keys("Idle")
        self.force_button("STEP", "Set").click()
        self.plc.wait_for(lambda e: e["event"] == "set" and e["name"].endswith(".STEP")
                          and e["value"] == "IDLE" and e["enum_value"] == 0)

    def device(self):
        """The coupler's row as its cells' texts and its classes (the panel draws it anew)."""
        return self.script("""const r = document.querySelector('#io-devices tbody tr[data-device="coupler"]');
            return r ? {cells: [...r.cells].map(c => c.textContent), down: r.classList.contains('down')}
                     : null;""")

    def test_3_the_io_panel_shows_the_device_and_the_servers_clients(self):
        panel = self.driver.find_element(By.ID, "io-panel")
        self.until(panel.is_displayed, "the I/O panel shows")
        self.until(lambda: self.device() is not None, "the coupler has its row")
        status = lambda: self.device()["cells"][1]
        self.until(lambda: status() == "connected", "the coupler is connected")
        cells = self.device()["cells"]
        self.assertGreater(int(cells[2]), 0)  # polls
        self.assertTrue(cells[4].endswith(" ms"), cells)  # round trip
        self.assertTrue(cells[6].endswith(" UTC"), cells)  # the last good poll
        # A request now: the server closes a connection that has sent none for a minute.
        self.client.read_input_registers(0, 1, slave=1)
        server = self.driver.find_element(By.ID, "io-server").text
        modbus = [e for e in self.plc.events if e["event"] == "modbus"][0]
        self.assertIn("listening on\n127.0.0.1:%d" % modbus["port"], server)
        self.until(lambda: self.peer in [c.text for c in self.driver.find_elements(
            By.CSS_SELECTOR, "#io-clients td.peer")], "the client is listed")

        # The page's feed passes on the device's change at once, as its io_device event.
        status_code, ws = WebSocket.connect(self.plc.port, token=self.plc.token)
        self.assertEqual(status_code, 101)
        try:
            self.coupler.kill()
            down = ws.wait_for(lambda m: m["event"] == "io_device" and not m["connected"])
            self.assertEqual(down["name"], "coupler")
            self.assertNotEqual(down["last_error"], "")
        finally:
            ws.close()
        self.until(lambda: status() == "down", "the coupler shows down")
        self.assertNotEqual(self.device()["cells"][7], "")  # the last error
        self.assertTrue(self.device()["down"])
        self.coupler.start()
        self.until(lambda: status() == "connected", "the coupler is back")

        # At every width the panel keeps its room and nothing overflows.
        for width, height in [(400, 800), (800, 900), (1280, 900), (1920, 1080)]:
            self.browser.viewport(width, height)
            self.until(lambda: self.script("return innerWidth") == width, "the width applies")
            sizes = self.script("""const r = document.getElementById('io-panel').getBoundingClientRect();
                return {width: r.width, height: r.height, scroll: document.documentElement.scrollWidth,
                        inner: innerWidth};""")
            self.assertGreaterEqual(sizes["width"], min(300, width - 16), (width, sizes))
            self.assertGreaterEqual(sizes["height"], 60, (width, sizes))
            self.assertLessEqual(sizes["scroll"], sizes["inner"], (width, sizes))
        self.browser.viewport(1400, 900)

    def test_4_a_run_without_io_has_no_io_panel(self):
        plain = PlcRun(module=os.environ["QUENBAR_MODULE"])
        try:
            self.driver.get(plain.url)
            self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                       "the page connects")
            self.until(lambda: self.script("return plcPage.page.stats !== null"), "stats came")
            self.assertFalse(self.driver.find_element(By.ID, "io-panel").is_displayed())
        finally:
            plain.stop()
            self.driver.get(self.plc.url)


if __name__ == "__main__":
    unittest.main()
