"""The program's run-time faults on the live page: the program of tests/compiler/faults/faults.st,
first run without faults (its divisor and indexes forced to good values), then made to divide by
zero from the console. The feed forwards each place's first fault as a `fault` message and its
statistics carry every faulted place with its count (a WebSocket client of our own); the page lists
the places with their counts and first ticks (headless Chromium, asserting on the DOM). A program
of many faulted places with the smallest page queue: each stats message lists the places that fit
a snapshot's part and counts the rest, and the page's status panel keeps its size, the list
scrolling in its own box."""

import json
import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from support import TIMEOUT, Browser, PlcRun, WebSocket

TOKEN = "faults-test-token-0123"
GOOD = ["--force", "DIVISOR=1", "--force", "WHERE=3", "--force", "FAR=3", "--force", "LEVEL_IN=60"]
# The divisions of the program, each its place (faults.st's marks).
DIVISIONS = 17
PLACES = 28
# The generated program of 300 divisions, every one faulting, with the smallest page queue: a
# snapshot's head or part is at most a quarter of it.
MANY = 300
SMALL_QUEUE = ["--http-queue-kb", "16"]
PART_BYTES = 16 * 1024 // 4


def table(driver):
    """The page's list of faulted places: [where, count, first tick] a row."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#faults tbody tr')]"
        ".map(r => [...r.cells].map(c => c.textContent));")


class Faults(unittest.TestCase):
    def test_the_feed_forwards_first_faults_and_the_stats_count_them(self):
        with PlcRun("--http-token", TOKEN, *GOOD, module=os.environ["FAULTS_MODULE"]) as plc:
            status, ws = WebSocket.connect(plc.port, TOKEN)
            self.assertEqual(status, 101)
            try:
                snapshot = ws.wait_for(lambda m: m["event"] == "snapshot")
                self.assertEqual(snapshot["stats"]["fault_places"], PLACES)
                self.assertEqual(snapshot["stats"]["faults"], [])
                plc.command("force DIVISOR 0")
                fault = ws.wait_for(lambda m: m["event"] == "fault")
                self.assertEqual(fault["kind"], "division_by_zero")
                self.assertEqual(fault["text"], "division by zero at " + fault["place"])
                self.assertGreaterEqual(fault["count"], 1)
                # A later statistics message has every division, counting on.
                stats = ws.wait_for(lambda m: m["event"] == "stats"
                                    and len(m["faults"]) == DIVISIONS
                                    and all(f["count"] >= 2 for f in m["faults"]))
                self.assertEqual({f["kind"] for f in stats["faults"]}, {"division_by_zero"})
                self.assertIn(fault["place"], [f["place"] for f in stats["faults"]])
                first = {f["place"]: f["first_tick"] for f in stats["faults"]}
                self.assertEqual(first[fault["place"]], fault["first_tick"])
                # plc-run's own events: one per place.
                events = [e for e in plc.events if e["event"] == "fault"]
                self.assertEqual(len({e["place"] for e in events}), len(events))
            finally:
                ws.close()

    def test_the_page_lists_the_faulted_places(self):
        with PlcRun("--http-token", TOKEN, *GOOD, module=os.environ["FAULTS_MODULE"]) as plc:
            browser = Browser()
            driver = browser.driver
            try:
                wait = WebDriverWait(driver, TIMEOUT)
                driver.get(plc.url)
                wait.until(lambda d: d.find_element(By.ID, "connection").text == "connected")
                summary = driver.find_element(By.ID, "fault-count")
                wait.until(lambda d: summary.text == "none of %d places" % PLACES)
                self.assertEqual(table(driver), [])

                plc.command("force WHERE 7")
                wait.until(lambda d: summary.text == "6 of %d places" % PLACES)  # all but FAR's
                rows = table(driver)
                self.assertTrue(all(r[0].startswith("index out of range at faults.st:") for r in rows))
                lines = [int(r[0].split(":")[1]) for r in rows]
                self.assertEqual(lines, sorted(lines))  # in their order in the source
                # The counts go on; the first ticks stay.
                wait.until(lambda d: int(table(d)[0][1]) > int(rows[0][1]))
                self.assertEqual([r[2] for r in table(driver)], [r[2] for r in rows])
                browser.screenshot("faults.png")
                self.assertEqual(browser.errors(), [])
            finally:
                browser.quit()


class ManyPlaces(unittest.TestCase):
    def test_stats_list_what_fits_and_count_the_rest(self):
        with PlcRun("--http-token", TOKEN, *SMALL_QUEUE,
                    module=os.environ["MANY_FAULTS_MODULE"]) as plc:
            # plc-run's own stats list every place.
            plc.wait_for(lambda e: e["event"] == "fault" and e["line"] == 5 + MANY)  # the last
            stats = plc.stats()
            self.assertEqual((len(stats["faults"]), stats["faults_more"]), (MANY, 0))
            status, ws = WebSocket.connect(plc.port, TOKEN)
            self.assertEqual(status, 101)
            try:
                heads = counted = 0
                while counted < 2:  # two stats messages once all 300 have faulted
                    opcode, payload = ws.receive()
                    self.assertEqual(opcode, 1)
                    m = json.loads(payload)
                    if m["event"] not in ("snapshot", "stats"):
                        continue
                    self.assertLessEqual(len(payload), PART_BYTES)  # the head's too
                    heads += m["event"] == "snapshot"
                    stats = m["stats"] if m["event"] == "snapshot" else m
                    listed = len(stats["faults"])
                    if listed + stats["faults_more"] < MANY:
                        continue  # from before the first scan
                    self.assertEqual(listed + stats["faults_more"], MANY)
                    # The first places in their order in the source.
                    self.assertGreater(listed, 0)
                    self.assertEqual([f["line"] for f in stats["faults"]],
                                     list(range(6, 6 + listed)))
                    counted += m["event"] == "stats"
                self.assertEqual(heads, 1)
            finally:
                ws.close()

    def test_the_page_counts_the_rest_and_its_status_panel_keeps_its_size(self):
        with PlcRun("--http-token", TOKEN, *SMALL_QUEUE,
                    module=os.environ["MANY_FAULTS_MODULE"]) as plc:
            browser = Browser(1400, 900)
            driver = browser.driver
            try:
                wait = WebDriverWait(driver, TIMEOUT)
                driver.get(plc.url)
                wait.until(lambda d: d.find_element(By.ID, "connection").text == "connected")
                summary = driver.find_element(By.ID, "fault-count")
                wait.until(lambda d: summary.text == "%d of %d places" % (MANY, MANY))
                more = driver.find_element(By.ID, "faults-more")
                wait.until(lambda d: more.is_displayed())
                rows = len(table(driver))
                self.assertGreater(rows, 0)
                self.assertEqual(more.text, "and %d more" % (MANY - rows))
                sizes = driver.execute_script("""
                    const size = id => { const e = document.getElementById(id);
                      return {scroll: e.scrollHeight, client: e.clientHeight,
                              height: e.getBoundingClientRect().height}; };
                    return {panel: size('status-panel'), box: size('faults-box'),
                            list: size('faults-list')};""")
                # The panel does not overflow: the places scroll in their own list, whose box
                # fits in the panel whole.
                self.assertLessEqual(sizes["panel"]["scroll"], sizes["panel"]["client"], sizes)
                self.assertGreater(sizes["list"]["scroll"], sizes["list"]["client"], sizes)
                self.assertLessEqual(sizes["box"]["height"], sizes["panel"]["client"], sizes)
                driver.execute_script("document.getElementById('faults-box').scrollIntoView()")
                browser.screenshot("many-faults.png")
                self.assertEqual(browser.errors(), [])
            finally:
                browser.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
