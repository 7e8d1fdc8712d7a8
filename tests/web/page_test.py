"""The live page in a real headless Chromium, driven by Selenium: it loads, a value forced from the
page reaches the program and shows in the table and the trend, release works, a log message shows,
the trend pauses and exports CSV, and the page reconnects by itself to a restarted plc-run. A
screenshot is kept in the build tree (ARTIFACTS)."""

import os
import shutil
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from support import TIMEOUT, PlcRun



def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="page-test-")
    for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                     "--window-size=1400,900", "--user-data-dir=" + profile]:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(TIMEOUT)
    return driver, profile


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The generated token, which plc-run keeps in its directory for the next run there.
        cls.directory = tempfile.mkdtemp(prefix="page-test-run-")
        cls.plc = PlcRun(directory=cls.directory)
        cls.driver, cls.profile = browser()
        cls.wait = WebDriverWait(cls.driver, TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        errors = [e for e in cls.driver.get_log("browser") if e["level"] == "SEVERE"
                  and "WebSocket" not in e["message"]]  # refused reconnects while plc-run is away
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        cls.plc.stop()
        shutil.rmtree(cls.directory, ignore_errors=True)
        assert not errors, errors

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr"):
            if row.find_elements(By.TAG_NAME, "td")[2].text == "RES0.INSTANCE0." + name:
                return row
        raise AssertionError("no row for " + name)

    def value(self, name):
        return self.row(name).find_element(By.CSS_SELECTOR, "td.value").text

    def until(self, condition, what):
        self.wait.until(lambda d: condition(), what)

    def force(self, name, text):
        row = self.row(name)
        field = row.find_element(By.CSS_SELECTOR, "td.force input")
        field.clear()
        field.send_keys(text)
        row.find_element(By.CSS_SELECTOR, "td.force button").click()

    def script(self, code):
        return self.driver.execute_script(code)

    def test_1_forcing_from_the_page_turns_the_latch_on_and_release_ends_the_forces(self):
        self.driver.get(self.plc.url)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page connects")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr")), 9)
        self.assertFalse(self.driver.find_element(By.ID, "access").is_displayed())
        self.assertNotIn("token", self.driver.current_url)  # taken out of the address bar

        # Watch and plot the latch.
        self.row("LATCH").find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        self.plc.wait_for(lambda e: e["event"] == "watch" and e["name"].endswith(".LATCH"))
        self.until(lambda: self.value("LATCH") == "FALSE", "LATCH shows its value")
        self.row("LATCH").find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[0].click()

        # A value the console's parser refuses: its error beside the field, nothing forced.
        self.force("RESET", "maybe")
        error = self.row("RESET").find_element(By.CSS_SELECTOR, "td.force .error")
        self.until(lambda: "cannot parse 'maybe' as BOOL" in error.text, "the error shows")

        for name in ["ENABLE", "PERMIT", "SET_A"]:
            self.force(name, "TRUE")
        for name in ["ENABLE", "PERMIT", "SET_A"]:
            self.plc.wait_for(lambda e, n=name: e["event"] == "force" and e["name"].endswith("." + n)
                              and e["value"] is True)
        # The program latched: its sample, the table, the trend.
        self.plc.wait_for(lambda e: e["event"] == "sample" and e["name"].endswith(".LATCH")
                          and e["value"] is True)
        self.until(lambda: self.value("LATCH") == "TRUE", "the table shows LATCH TRUE")
        self.until(lambda: self.script(
            "const s = plcPage.trend.series.find(s => s.name.endsWith('.LATCH'));"
            "const v = s.column.view(); return v.length > 0 && v[v.length - 1] === 1;"),
            "the trend has LATCH at TRUE")
        self.until(lambda: self.script(
            "const d = plcPage.trend.chart.data; return d.length === 2 && d[1].includes(1);"),
            "the chart draws it")
        forced = self.driver.find_elements(By.CSS_SELECTOR, "td.value.forced")
        self.assertEqual([cell.text for cell in forced], ["TRUE"] * 3)

        self.driver.find_element(By.ID, "release").click()
        self.plc.wait_for(lambda e: e["event"] == "release")
        self.until(lambda: self.script(
            "return plcPage.page.variables.every(v => v.forced === null);"), "no force is left")
        # The latch holds itself, and RESET now reaches the program.
        self.force("RESET", "TRUE")
        self.plc.wait_for(lambda e: e["event"] == "sample" and e["name"].endswith(".LATCH")
                          and e["value"] is False)
        self.until(lambda: self.value("LATCH") == "FALSE", "LATCH falls with RESET")
        self.assertEqual(error.text, "")  # the field's last request succeeded

    def test_2_log_messages_show_as_they_arrive(self):
        self.plc.command("log 2 hello from the console")
        log = self.driver.find_element(By.ID, "log")
        self.until(lambda: "hello from the console" in log.text, "the message shows")
        self.assertIn("2: 1", self.driver.find_element(By.ID, "log-counts").text)

    def test_3_the_trend_pauses_resumes_and_exports_what_it_shows(self):
        pause = self.driver.find_element(By.ID, "pause")
        pause.click()
        self.assertTrue(self.script("return plcPage.trend.paused;"))
        shown = self.script("return plcPage.trend.chart.data[0].length;")
        time.sleep(0.5)
        self.assertEqual(self.script("return plcPage.trend.chart.data[0].length;"), shown)
        self.assertGreater(self.script("return plcPage.trend.x.length;"), shown)
        csv = self.script("return plcPage.trend.csv();").splitlines()
        self.assertEqual(csv[0], "tick,RES0.INSTANCE0.LATCH (BOOL)")
        in_view = self.script("const u = plcPage.trend.chart; return u.data[0].filter("
                              "x => x >= u.scales.x.min && x <= u.scales.x.max).length;")
        self.assertEqual(len(csv) - 1, in_view)  # the rows shown, no more
        self.assertIn("1", {line.split(",")[1] for line in csv[1:]})
        pause.click()
        self.assertFalse(self.script("return plcPage.trend.paused;"))
        self.until(lambda: self.script("return plcPage.trend.chart.data[0].length;") > shown,
                   "the trend follows again")
        path = os.path.join(os.environ.get("ARTIFACTS", "."), "web_page.png")
        self.driver.save_screenshot(path)
        print("screenshot: " + path)

    def test_4_a_page_without_the_token_is_read_only(self):
        driver, profile = browser()
        try:
            driver.get(self.plc.url.split("?")[0])
            WebDriverWait(driver, TIMEOUT).until(
                lambda d: d.find_element(By.ID, "connection").text == "connected")
            self.assertTrue(driver.find_element(By.ID, "access").is_displayed())
            self.assertFalse(driver.find_element(By.CSS_SELECTOR, "td.force input").is_enabled())
            self.assertFalse(driver.find_element(By.ID, "release").is_enabled())
        finally:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)

    def test_5_the_page_reconnects_to_a_restarted_plc_run_and_may_still_change_it(self):
        run_before = self.script("return plcPage.page.run;")
        port = self.plc.port
        self.plc.stop()
        self.until(lambda: self.driver.find_element(By.ID, "connection").text != "connected",
                   "the page sees the stop")
        type(self).plc = PlcRun("--watch", "LATCH", http="127.0.0.1:%d" % port,
                                directory=self.directory)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page reconnects")
        self.until(lambda: self.script("return plcPage.page.run;") not in (None, run_before),
                   "it knows the new run")
        self.until(lambda: self.value("LATCH") == "FALSE", "and shows its values")
        self.assertTrue(self.script("return plcPage.page.control;"))
        self.assertFalse(self.driver.find_element(By.ID, "access").is_displayed())


class SmallQueue(unittest.TestCase):
    def test_a_snapshot_in_parts_fills_the_whole_table(self):
        # 140 variables with their values take more than a 16 KiB queue holds: several parts.
        with PlcRun("--watch", "all", "--http-queue-kb", "16",
                    module=os.environ["COUNTERS_MODULE"]) as plc:
            driver, profile = browser()
            try:
                driver.get(plc.url)
                WebDriverWait(driver, TIMEOUT).until(lambda d: d.execute_script(
                    "const rows = document.querySelectorAll('#variables tbody tr');"
                    "return rows.length === 140 && [...rows].every("
                    "  r => r.querySelector('td.value').textContent !== '');"),
                    "every variable shows with its value")
                self.assertEqual(driver.find_element(By.ID, "variable-count").text, "140 of 140")
                names = driver.execute_script(
                    "return plcPage.page.variables.map(v => v.name);")
                self.assertEqual(names[0], "RES0.INSTANCE0.C00")
                self.assertEqual(names[139], "RES0.INSTANCE0.S39")
            finally:
                driver.quit()
                shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
