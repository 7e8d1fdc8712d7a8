"""The page in headless Chromium against a server whose messages the test writes (scripted_server):
the program's sources name the page, the PLC clock of the snapshot and of the stop label the trend
and the stop, the filter's wildcards and "watch shown", and what this browser watched and plotted
on a program coming back after a restart of the server and a reload (once a snapshot in parts is
whole), but not on another program.
The same page also runs without the fields that plc-run does not send yet: the other tests."""

import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from scripted_server import ScriptedServer, snapshot, variable
from support import TIMEOUT, Browser

START = "2024-01-01T00:00:00.000Z"  # a virtual run's clock at its start


class Scripted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScriptedServer()
        cls.browser = Browser()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        errors = cls.browser.errors()
        cls.browser.quit()
        cls.server.stop()
        assert not errors, errors

    def setUp(self):
        self.pages = []

    def tearDown(self):
        for ws in self.pages:
            ScriptedServer.close(ws)

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def until(self, condition, what):
        WebDriverWait(self.driver, TIMEOUT).until(lambda d: condition(), what)

    def open(self, message, reload=True):
        """Loads the page (or waits for it to connect again) and sends it the snapshot."""
        if reload:
            self.driver.get(self.server.url + "?token=scripted-token")
        ws = self.server.page()
        self.pages.append(ws)
        ws.send(message)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected"
                   and self.script("return plcPage.page.run;") == message["run"], "the snapshot")
        return ws

    def restart(self, ws, message):
        """The server goes away and comes back with `message` as the new snapshot."""
        self.pages.remove(ws)
        ScriptedServer.close(ws)
        return self.open(message, reload=False)

    def test_the_sources_name_the_program_the_module_second(self):
        module = "build/programs/3f9a/build/libprogram.so"
        self.open(snapshot("r1", [variable(0, "RES0.INSTANCE0.START")], module=module,
                           sources=["conveyor.st", "alarms.st"]))
        self.assertEqual(self.driver.title, "conveyor.st, alarms.st · plc-run")
        program = self.driver.find_element(By.ID, "program")
        self.assertEqual(program.text, "conveyor.st, alarms.st")
        shown = self.driver.find_element(By.ID, "module")
        self.assertEqual(shown.text, module)
        self.assertLess(program.location["x"], shown.location["x"])
        # Without sources: the module's path, and its file in the title.
        self.open(snapshot("r2", [variable(0, "RES0.INSTANCE0.START")], module=module))
        self.assertEqual(self.driver.title, "libprogram.so · plc-run")
        self.assertFalse(self.driver.find_element(By.ID, "program").is_displayed())
        self.assertEqual(self.driver.find_element(By.ID, "module").text, module)

    def test_the_plc_clock_of_the_snapshot_and_of_the_stop(self):
        ws = self.open(snapshot("r3", [variable(0, "RES0.INSTANCE0.LEVEL", "REAL", watched=True,
                                                value=1.5)], tick=100,
                                time="2024-01-01T00:00:02.000Z"))
        self.assertEqual(self.script("return plcPage.trend.clock.source;"), "plc")
        ws.send({"event": "samples", "samples": [[101, 0, 2.5], [102], [103, 0, 3.25]]})
        self.until(lambda: self.script("return plcPage.trend.x.length;") == 3, "the samples")
        self.driver.find_element(By.CSS_SELECTOR, "#variables tbody input[type=checkbox]").click()
        ws.send({"event": "samples", "samples": [[104, 0, 4.0], [105]]})
        self.until(lambda: self.script("return plcPage.trend.chart.data[0].length;") == 5,
                   "more samples, drawn")
        self.assertEqual(self.script("return plcPage.trend.csv();").splitlines(), [
            "time,tick,RES0.INSTANCE0.LEVEL (REAL)",
            "2024-01-01T00:00:02.060Z,103,3.25",  # the newest value when it was plotted
            "2024-01-01T00:00:02.080Z,104,4",
            "2024-01-01T00:00:02.100Z,105,4"])
        self.until(lambda: self.script("const u = plcPage.trend.chart; return u.axes[0].label(u);")
                   == "PLC time (UTC), 2024-01-01", "the axis's label")
        # A stop with its time; the values greyed out.
        ws.send({"event": "stop", "reason": "quit", "tick": 106, "scans": 106,
                 "time": "2024-01-01T00:00:02.120Z"})
        self.pages.remove(ws)
        ScriptedServer.close(ws)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text ==
                   "stopped (quit) since 2024-01-01 00:00:02.120 UTC, tick 106", "the stop")
        self.assertTrue(self.script("return document.body.classList.contains('stale');"))

        # Without the stop's time: that of its tick on the clock of the snapshot.
        ws = self.open(snapshot("r4", [], tick=0, time=START), reload=False)
        ws.send({"event": "stop", "reason": "time", "tick": 150, "scans": 150})
        self.until(lambda: self.driver.find_element(By.ID, "connection").text ==
                   "stopped (time) since 2024-01-01 00:00:03.000 UTC, tick 150", "the stop")

    def test_wildcards_in_the_filter_and_watch_shown(self):
        names = ["M1.FAULT", "M2.FAULT", "FAULT_COUNT", "M1.SPEED", "C01", "C02", "C10"]
        ws = self.open(snapshot("r5", [variable(i, "RES0.INSTANCE0." + n, "INT")
                                       for i, n in enumerate(names)]))
        filter_ = self.driver.find_element(By.ID, "filter")

        def shown(text):
            filter_.send_keys(Keys.CONTROL, "a")
            filter_.send_keys(text or Keys.BACKSPACE)
            # The variables' rows (M1 and M2 are groups of the tree, shown with their matches).
            return [r.get_attribute("data-name").split(".", 2)[2].upper() for r in
                    self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr:not(.group)")
                    if r.is_displayed()]

        for text, expected in [("*.FAULT", ["M1.FAULT", "M2.FAULT"]),
                               ("c0?", ["C01", "C02"]),
                               ("m?.*", ["M1.FAULT", "M2.FAULT", "M1.SPEED"]),
                               ("*fault*", ["M1.FAULT", "M2.FAULT", "FAULT_COUNT"]),
                               ("fault m2", ["M2.FAULT"]),
                               ("instance0.c1?", ["C10"]),
                               ("res0.*.c10", ["C10"]),
                               # Without a filter the tree's groups M1 and M2 are folded.
                               ("", ["FAULT_COUNT", "C01", "C02", "C10"])]:
            self.assertEqual(shown(text), expected, text)
        self.assertEqual(self.driver.find_element(By.ID, "variable-count").text, "7 of 7")

        # "Watch shown": one request per row shown; the server's errors are summed up.
        shown("*.fault")
        self.driver.find_element(By.ID, "watch-shown").click()
        requests = ws.requests(2)
        self.assertEqual(sorted((r["op"], r["name"]) for r in requests),
                         [("watch", "RES0.INSTANCE0.M1.FAULT"), ("watch", "RES0.INSTANCE0.M2.FAULT")])
        first, second = sorted(requests, key=lambda r: r["name"])
        ws.send({"event": "result", "id": first["id"], "ok": True})
        ws.send({"event": "watch", "number": 0, "name": first["name"], "type": "INT"})
        ws.send({"event": "result", "id": second["id"], "ok": False, "error": "not today"})
        self.until(lambda: self.driver.find_element(By.ID, "bulk-error").text ==
                   "1 of 2 not watched: not today", "the error")
        self.assertEqual(self.script("return plcPage.page.variables.filter(v => v.watched).length;"), 1)

    def test_watched_and_plotted_variables_come_back_after_a_restart_and_a_reload(self):
        variables = lambda watched=False: [variable(0, "RES0.INSTANCE0.LEVEL", "REAL", watched=watched),
                                           variable(1, "RES0.INSTANCE0.PUMP", watched=watched)]
        sources = ["tank.st"]
        ws = self.open(snapshot("r6", variables(), sources=sources))
        # The user watches and plots LEVEL.
        self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")[0].find_elements(
            By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        request = ws.request()
        self.assertEqual((request["op"], request["name"]), ("watch", "RES0.INSTANCE0.LEVEL"))
        ws.send({"event": "result", "id": request["id"], "ok": True})
        ws.send({"event": "watch", "number": 0, "name": "RES0.INSTANCE0.LEVEL", "type": "REAL"})
        box = lambda: self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")[0] \
            .find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[0]
        self.until(lambda: box().is_enabled(), "LEVEL can be plotted")
        box().click()
        self.assertEqual(self.script("return plcPage.trend.series.map(s => s.name);"),
                         ["RES0.INSTANCE0.LEVEL"])

        # A new run of the same program that watches nothing: the page asks to watch LEVEL again,
        # and plots it once it is watched.
        ws = self.restart(ws, snapshot("r7", variables(), sources=sources))
        request = ws.request()
        self.assertEqual((request["op"], request["name"]), ("watch", "RES0.INSTANCE0.LEVEL"))
        ws.send({"event": "result", "id": request["id"], "ok": True})
        ws.send({"event": "watch", "number": 0, "name": "RES0.INSTANCE0.LEVEL", "type": "REAL"})
        self.until(lambda: self.script("return plcPage.trend.series.map(s => s.name);") ==
                   ["RES0.INSTANCE0.LEVEL"], "LEVEL is plotted again")

        # A reload with LEVEL watched: plotted, nothing asked.
        watched = variables()
        watched[0]["watched"] = True
        self.open(snapshot("r7", watched, sources=sources))
        self.until(lambda: self.script("return plcPage.trend.series.length;") == 1,
                   "LEVEL is plotted after the reload")
        self.assertEqual(self.script("return plcPage.page.nextId;"), 1)

        # Another program with a variable of the same name: nothing of the first one's.
        ws = self.open(snapshot("r8", variables(), sources=["other.st"]))
        self.assertEqual(self.script("return [plcPage.page.nextId, plcPage.trend.series.length];"),
                         [1, 0])
        # The user unwatches LEVEL on the first program: it does not come back.
        ws = self.restart(ws, snapshot("r9", watched, sources=sources))
        self.until(lambda: self.script("return plcPage.trend.series.length;") == 1, "plotted")
        self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")[0].find_elements(
            By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        request = ws.request()
        self.assertEqual((request["op"], request["name"]), ("unwatch", "RES0.INSTANCE0.LEVEL"))
        self.assertEqual(self.script("return plcPage.saved.watched.size + plcPage.saved.plotted.size;"),
                         0)

    def test_a_watch_kept_for_a_variable_of_a_later_part_is_asked_for_once_the_snapshot_is_whole(self):
        first = variable(0, "RES0.INSTANCE0.FIRST", "INT")
        later = lambda watched=False: variable(1, "RES0.INSTANCE0.LATER", "INT", watched=watched)
        ws = self.open(snapshot("p1", [first, later()], sources=["parts.st"]))
        self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")[1].find_elements(
            By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        request = ws.request()
        self.assertEqual((request["op"], request["name"]), ("watch", "RES0.INSTANCE0.LATER"))
        ws.send({"event": "result", "id": request["id"], "ok": True})
        self.until(lambda: self.script("return plcPage.saved.watched.has('RES0.INSTANCE0.LATER');"),
                   "the watch is kept")

        # A new run whose snapshot has LATER in its second part: nothing is asked for after the
        # head, the watch once the part that completes it is in.
        asked = self.script("return plcPage.page.nextId;")
        ws = self.restart(ws, snapshot("p2", [first], sources=["parts.st"], complete=False))
        self.assertEqual(self.script("return plcPage.page.nextId;"), asked)
        ws.send({"event": "snapshot_part", "variables": [later()], "complete": True})
        request = ws.request()
        self.assertEqual((request["op"], request["name"]), ("watch", "RES0.INSTANCE0.LATER"))
        self.assertEqual(self.script("return plcPage.page.variables.filter(Boolean).length;"), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
