"""The live page in a real headless Chromium, driven by Selenium: it loads and names the module, a
value forced from the page reaches the program and shows in the table (marked as forced, in the
list of forces) and the trend, "Release all" asks first, a log message shows by its level's name,
the trend pauses and exports CSV with the PLC time, the keyboard reaches every row, and the page
greys out the values of a stopped run, reconnects by itself to a restarted plc-run (which keeps the
generated token in its directory, so the page may still change it) and watches and plots again what
it did; a snapshot sent in parts fills the whole table. A screenshot is kept in the build tree
(ARTIFACTS)."""

import os
import re
import shutil
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from support import TIMEOUT, Browser, PlcRun

ISO_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The generated token, which plc-run keeps in its directory for the next run there.
        cls.directory = tempfile.mkdtemp(prefix="page-test-run-")
        cls.plc = PlcRun(directory=cls.directory)
        cls.browser = Browser()
        cls.driver = cls.browser.driver
        cls.wait = WebDriverWait(cls.driver, TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        errors = cls.browser.errors()
        cls.browser.quit()
        cls.plc.stop()
        shutil.rmtree(cls.directory, ignore_errors=True)
        assert not errors, errors

    def row(self, name):
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#variables tbody tr"):
            if row.get_attribute("data-name") == "res0.instance0." + name.lower():
                return row
        raise AssertionError("no row for " + name)

    def value(self, name):
        return self.row(name).find_element(By.CSS_SELECTOR, "td.value").text

    def until(self, condition, what):
        self.wait.until(lambda d: condition(), what)

    def watched(self, name):
        """Whether the page shows the variable as watched."""
        return self.script("return plcPage.page.byName.get(arguments[0]).watched;",
                           "res0.instance0." + name.lower())

    def write(self, name, text, button):
        """Types the value into the variable's field and presses Set or Force."""
        row = self.row(name)
        field = row.find_element(By.CSS_SELECTOR, "td.force input")
        field.clear()
        field.send_keys(text)
        [b for b in row.find_elements(By.CSS_SELECTOR, "td.force button") if b.text == button][0].click()

    def force(self, name, text):
        self.write(name, text, "Force")

    def forces(self):
        """The list of forces, "NAME = VALUE" each; every one has its Release button."""
        return self.script("""
            return [...document.querySelectorAll('#forces li')].map(li =>
              li.querySelector('.name').textContent + li.querySelector('.equals').textContent +
              li.querySelector('.value').textContent +
              (li.querySelector('button.release').textContent === 'Release' ? '' : ' (no button)'));""")

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()

    def focused(self):
        """What has the focus: a row's variable ("LATCH"), or "LATCH:1" for its second control,
        or the element's id."""
        return self.script("""
            const e = document.activeElement, row = e.closest('tr');
            if (!row || !row.variable) return e.id;
            const name = row.variable.name.split('.').pop(), at = row.variable.controls.indexOf(e);
            return at < 0 ? name : name + ':' + at;""")

    def test_1_forcing_from_the_page_turns_the_latch_on_and_release_ends_the_forces(self):
        self.driver.get(self.plc.url)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page connects")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR,
                                                       "#variables tbody tr:not(.group)")), 9)
        # One program's instance holds every variable: it is no group of the tree.
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#variables tr.group:not([hidden])"), [])
        self.assertFalse(self.driver.find_element(By.ID, "access").is_displayed())
        self.assertNotIn("token", self.driver.current_url)  # taken out of the address bar
        # Without the program's sources from the server: named by the module.
        self.assertEqual(self.driver.title, "libquenbar.so · plc-run")
        self.assertTrue(self.driver.find_element(By.ID, "module").text.endswith("/libquenbar.so"))

        # Watch and plot the latch.
        self.row("LATCH").find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        self.until(lambda: self.watched("LATCH"), "the page watches LATCH")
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
        # The program latched: the table, the trend.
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
        # What the page watches is the page's: plc-run prints its forces, not its watch or the
        # samples of it.
        self.assertEqual([e for e in self.plc.events if e["event"] in ("watch", "sample")], [])

        # Forced values carry an icon and a colour of their own, not one of the log's; the page
        # lists every force and counts them in its header.
        for cell in forced:
            self.assertTrue(cell.find_element(By.CSS_SELECTOR, "svg.force-icon").is_displayed())
        colours = self.script("""
            const probe = cls => { const li = document.createElement('li'); li.className = cls;
              li.innerHTML = '<span class="level-name">x</span><span class="text">x</span>';
              document.getElementById('log').append(li);
              const c = [getComputedStyle(li.querySelector('.text')).color, getComputedStyle(li).color];
              li.remove(); return c; };
            return {forced: getComputedStyle(document.querySelector('td.value.forced')).color,
                    plain: getComputedStyle(document.querySelector('tr:not(.forced) td.value')).color,
                    log: [...probe('level-0'), ...probe('level-1'), ...probe('level-2'),
                          ...probe('level-3'), ...probe('level-0 lost')]};""")
        self.assertNotIn(colours["forced"], colours["log"] + [colours["plain"]])
        self.until(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#forces li")) == 3,
                   "the list of forces shows them")
        self.assertEqual(self.forces(), ["RES0.INSTANCE0.%s = TRUE" % n
                                         for n in ["ENABLE", "PERMIT", "SET_A"]])
        self.assertEqual(self.driver.find_element(By.ID, "forced-badge").text, "3 forced")

        # "Release all" asks first: cancelled, nothing is sent.
        requests = self.script("return plcPage.page.nextId;")
        self.driver.find_element(By.ID, "release").click()
        dialog = self.driver.find_element(By.ID, "release-dialog")
        self.assertTrue(dialog.is_displayed())
        self.assertIn("all 3 forces", dialog.text)
        self.assertEqual(self.driver.switch_to.active_element.text, "Cancel")
        dialog.find_element(By.CSS_SELECTOR, "button[value=cancel]").click()
        self.assertFalse(dialog.is_displayed())
        self.assertEqual(self.script("return plcPage.page.nextId;"), requests)
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "td.value.forced")), 3)

        # One force ends by its own button in the list; the others stay.
        permit = [li for li in self.driver.find_elements(By.CSS_SELECTOR, "#forces li")
                  if "PERMIT" in li.text][0]
        permit.find_element(By.CSS_SELECTOR, "button.release").click()
        released = self.plc.wait_for(lambda e: e["event"] == "release" and "name" in e)
        self.assertEqual(released["name"], "RES0.INSTANCE0.PERMIT")
        self.until(lambda: self.forces() == ["RES0.INSTANCE0.%s = TRUE" % n
                                             for n in ["ENABLE", "SET_A"]],
                   "the list shows the two forces left")
        self.assertEqual(self.driver.find_element(By.ID, "forced-badge").text, "2 forced")
        self.assertFalse(self.script("return plcPage.page.byName.get('res0.instance0.permit').forced;"))

        self.driver.find_element(By.ID, "release").click()
        self.driver.find_element(By.ID, "release-confirm").click()
        self.plc.wait_for(lambda e: e["event"] == "release" and "watching" in e)
        self.until(lambda: self.script(
            "return plcPage.page.variables.every(v => v.forced === null);"), "no force is left")
        self.until(lambda: self.driver.find_element(By.ID, "forces").text == "none",
                   "the list of forces is empty")
        self.assertFalse(self.driver.find_element(By.ID, "forced-badge").is_displayed())
        # The latch holds itself, and RESET now reaches the program.
        self.force("RESET", "TRUE")
        self.until(lambda: self.value("LATCH") == "FALSE", "LATCH falls with RESET")
        self.assertEqual(error.text, "")  # the field's last request succeeded

    def test_2_log_messages_show_by_their_level_name_and_wrap_at_spaces(self):
        words = " ".join("word%02d" % i for i in range(60))
        self.plc.command("log 2 hello from the console " + words)
        log = self.driver.find_element(By.ID, "log")
        self.until(lambda: "hello from the console" in log.text, "the message shows")
        line = log.find_elements(By.TAG_NAME, "li")[-1]
        self.assertEqual(line.find_element(By.CLASS_NAME, "level-name").text, "info")
        label = self.driver.find_element(By.CSS_SELECTOR, "#log-levels label[data-level='2']")
        self.assertEqual(label.text, "info 1")
        self.assertIn("1 message at level 2 (info)", label.get_attribute("title"))
        self.assertEqual([l.text for l in self.driver.find_elements(
            By.CSS_SELECTOR, "#log-levels label .level-name")],
            ["critical", "warning", "info", "debug"])
        # The line wraps, and only at spaces: no word is split over two lines.
        split, lines = self.script("""
            const text = arguments[0].querySelector('.text').firstChild, range = document.createRange();
            let split = [], tops = new Set();
            for (const m of text.data.matchAll(/\\S+/g)) {
              range.setStart(text, m.index); range.setEnd(text, m.index + m[0].length);
              const rects = [...range.getClientRects()];
              if (rects.length !== 1) split.push(m[0]);
              tops.add(Math.round(rects[0].top));
            }
            return [split, tops.size];""", line)
        self.assertEqual(split, [])
        self.assertGreater(lines, 1)

    def test_3_the_trend_pauses_resumes_and_exports_what_it_shows(self):
        pause = self.driver.find_element(By.ID, "pause")
        pause.click()
        self.assertTrue(self.script("return plcPage.trend.paused;"))
        shown = self.script("return plcPage.trend.chart.data[0].length;")
        time.sleep(0.5)
        self.assertEqual(self.script("return plcPage.trend.chart.data[0].length;"), shown)
        self.assertGreater(self.script("return plcPage.trend.x.length;"), shown)
        csv = self.script("return plcPage.trend.csv();").splitlines()
        self.assertEqual(csv[0], "time,tick,RES0.INSTANCE0.LATCH (BOOL)")
        # The rows shown from the first with a value on (LATCH was plotted after the first
        # samples arrived): none is empty, each has its PLC time.
        in_view = self.script("const u = plcPage.trend.chart, t = plcPage.trend; return u.data[0].filter("
                              "(x, i) => x >= u.scales.x.min && x <= u.scales.x.max && "
                              "i >= u.data[1].findIndex(v => !Number.isNaN(v))).length;")
        self.assertEqual(len(csv) - 1, in_view)
        rows = [line.split(",") for line in csv[1:]]
        self.assertTrue(all(row[2] in ("0", "1") for row in rows))
        self.assertIn("1", {row[2] for row in rows})
        for row in rows[:3] + rows[-3:]:
            self.assertRegex(row[0], ISO_TIME)
            self.assertEqual(row[0], self.script(
                "return new Date(plcPage.trend.timeOf(%s)).toISOString();" % row[1]))
        pause.click()
        self.assertFalse(self.script("return plcPage.trend.paused;"))
        self.until(lambda: self.script("return plcPage.trend.chart.data[0].length;") > shown,
                   "the trend follows again")
        self.browser.screenshot("web_page.png")

    def test_4_a_page_without_the_token_is_read_only(self):
        other = Browser()
        try:
            other.driver.get(self.plc.url.split("?")[0])
            WebDriverWait(other.driver, TIMEOUT).until(
                lambda d: d.find_element(By.ID, "connection").text == "connected")
            self.assertTrue(other.driver.find_element(By.ID, "access").is_displayed())
            self.assertFalse(other.driver.find_element(By.CSS_SELECTOR, "td.force input").is_enabled())
            self.assertFalse(other.driver.find_element(By.ID, "release").is_enabled())
        finally:
            other.quit()

    def test_5_the_keyboard_reaches_every_row_with_one_tab_stop_each(self):
        self.driver.refresh()
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page connects")
        # The first Tab stop is the filter ("Release all" is far behind it), then one per row.
        self.keys(Keys.TAB)
        self.assertEqual(self.focused(), "filter")
        stops = self.script("""
            return [...document.querySelectorAll('a[href], button, input, select, [tabindex]')]
              .filter(e => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0)
              .map(e => e.closest('tbody tr') ? 'row ' + e.closest('tr').dataset.name : e.id || e.tagName);""")
        self.assertEqual(stops[0], "filter")
        rows = [s for s in stops if s.startswith("row ")]
        self.assertEqual(len(rows), 9)
        self.assertEqual(len(set(rows)), 9)  # one stop per row
        self.assertGreater(stops.index("release"), stops.index(rows[-1]))

        # `/` from anywhere but a text field focuses the filter; arrows move over the rows shown.
        self.row("ENABLE").click()
        self.keys("/")
        self.assertEqual(self.focused(), "filter")
        self.keys("LATCH")
        self.until(lambda: self.driver.find_element(By.ID, "variable-count").text == "2 of 9",
                   "the filter shows LATCH_OUT and LATCH")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "LATCH_OUT")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "LATCH")
        self.keys(Keys.ARROW_DOWN)  # the last row shown: stays
        self.assertEqual(self.focused(), "LATCH")
        self.keys(Keys.ARROW_UP)
        self.assertEqual(self.focused(), "LATCH_OUT")
        # Space watches the row's variable, P plots it.
        self.keys(" ")
        self.until(lambda: self.watched("LATCH_OUT"), "Space watches LATCH_OUT")
        self.until(lambda: self.value("LATCH_OUT") in ("TRUE", "FALSE"), "LATCH_OUT is watched")
        self.keys("p")
        self.until(lambda: self.script(
            "return plcPage.trend.series.some(s => s.name.endsWith('.LATCH_OUT'));"),
            "LATCH_OUT is plotted")
        # Left and right move over the row's controls, up and down to the same control of the
        # next row; Escape goes back to the row, Enter to its force field.
        self.keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.focused(), "LATCH_OUT:0")
        self.keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.focused(), "LATCH_OUT:1")
        self.keys(Keys.ARROW_DOWN)
        self.assertEqual(self.focused(), "LATCH:1")
        self.keys(Keys.ESCAPE)
        self.assertEqual(self.focused(), "LATCH")
        self.keys(Keys.ENTER)
        self.assertEqual(self.focused(), "LATCH:2")
        self.keys(Keys.ESCAPE, "/", Keys.BACKSPACE * 5)
        self.until(lambda: self.driver.find_element(By.ID, "variable-count").text == "9 of 9",
                   "every row shows again")

    def test_6_a_stop_greys_out_the_values_and_the_page_comes_back_to_a_restarted_plc_run(self):
        run_before = self.script("return plcPage.page.run;")
        port = self.plc.port
        self.plc.stop()
        stop = self.plc.wait_for(lambda e: e["event"] == "stop")
        badge = self.driver.find_element(By.ID, "connection")
        self.until(lambda: badge.text.startswith("stopped (quit) since "), "the page sees the stop")
        # Since when: the PLC time of the final scan, as plc-run tells it, and the tick.
        since = self.script("return Trend.formatTime(Date.parse(arguments[0]));", stop["time"])
        self.assertIn("since %s, tick %d" % (since, stop["tick"]), badge.text)
        self.assertRegex(since, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC$")
        self.assertEqual(self.value("LATCH"), "FALSE")  # the last value, shown as such
        look = self.script("""
            const cell = [...document.querySelectorAll('td.value')].find(c => c.textContent === 'FALSE');
            return [document.body.classList.contains('stale'), getComputedStyle(cell).color,
                    getComputedStyle(document.documentElement).getPropertyValue('--muted').trim(),
                    getComputedStyle(cell).fontStyle];""")
        self.assertTrue(look[0])
        self.assertEqual(look[1], self.script(
            "const e = document.createElement('span'); e.style.color = arguments[0];"
            "document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c;",
            look[2]))
        self.assertEqual(look[3], "italic")

        # A new plc-run that watches nothing: the page watches and plots again what it did
        # (LATCH and LATCH_OUT), from what this browser kept for the program.
        type(self).plc = PlcRun(http="127.0.0.1:%d" % port, directory=self.directory)
        self.until(lambda: badge.text == "connected", "the page reconnects")
        self.until(lambda: self.script("return plcPage.page.run;") not in (None, run_before),
                   "it knows the new run")
        for name in ["LATCH", "LATCH_OUT"]:
            self.until(lambda n=name: self.watched(n), "the page watches %s again" % name)
        self.until(lambda: self.value("LATCH") == "FALSE", "and shows its values")
        self.assertFalse(self.script("return document.body.classList.contains('stale');"))
        self.until(lambda: self.script("return plcPage.trend.series.map(s => s.name).sort();") ==
                   ["RES0.INSTANCE0.LATCH", "RES0.INSTANCE0.LATCH_OUT"], "and plots them")
        # A reload keeps them too, and asks for nothing that is watched already.
        self.driver.refresh()
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page reconnects")
        self.until(lambda: self.script("return plcPage.trend.series.length;") == 2,
                   "the reloaded page plots them")
        self.assertEqual(self.script("return plcPage.page.nextId;"), 1)
        # The token of the first run, which the new one read from the directory: the page may
        # still change the run.
        self.assertTrue(self.script("return plcPage.page.control;"))
        self.assertFalse(self.driver.find_element(By.ID, "access").is_displayed())


    def test_7_set_writes_once_and_the_program_assigns_the_variable_again(self):
        self.driver.get(self.plc.url)
        self.until(lambda: self.driver.find_element(By.ID, "connection").text == "connected",
                   "the page connects")
        self.until(lambda: self.value("LATCH") == "FALSE", "LATCH is watched again")
        # LATCH is the program's (FALSE: nothing sets it); ENABLE only read.
        self.row("ENABLE").find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[1].click()
        self.until(lambda: self.value("ENABLE") == "FALSE", "ENABLE is watched")
        count = len(self.plc.events)
        self.write("LATCH", "TRUE", "Set")
        self.write("ENABLE", "TRUE", "Set")
        taken = [self.plc.wait_for(lambda e, n=n: e["event"] == "set" and e["name"].endswith(n),
                                   start=count) for n in (".LATCH", ".ENABLE")]
        self.assertEqual([t["value"] for t in taken], [True, True])
        self.until(lambda: self.row("LATCH").find_element(By.CSS_SELECTOR, ".error").text == "",
                   "the set is answered")
        self.until(lambda: self.value("ENABLE") == "TRUE", "ENABLE keeps its value")
        self.assertEqual(self.value("LATCH"), "FALSE")  # the program's again
        # Never forced: no force was printed, none is listed or marked.
        self.assertEqual([e for e in self.plc.events[count:] if e["event"] == "force"], [])
        self.assertEqual(self.driver.find_element(By.ID, "forces").text, "none")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "td.value.forced"), [])


class SmallQueue(unittest.TestCase):
    def test_a_snapshot_in_parts_fills_the_whole_table(self):
        # 140 variables with their values take more than a 16 KiB queue holds: several parts.
        with PlcRun("--watch", "all", "--http-queue-kb", "16",
                    module=os.environ["COUNTERS_MODULE"]) as plc:
            browser = Browser()
            try:
                browser.driver.get(plc.url)
                WebDriverWait(browser.driver, TIMEOUT).until(lambda d: d.execute_script(
                    "const rows = document.querySelectorAll('#variables tbody tr:not(.group)');"
                    "return rows.length === 140 && [...rows].every("
                    "  r => r.querySelector('td.value').textContent !== '');"),
                    "every variable shows with its value")
                self.assertEqual(browser.driver.find_element(By.ID, "variable-count").text,
                                 "140 of 140")
                names = browser.driver.execute_script(
                    "return plcPage.page.variables.map(v => v.name);")
                self.assertEqual(names[0], "RES0.INSTANCE0.C00")
                self.assertEqual(names[139], "RES0.INSTANCE0.S39")
                errors = browser.errors()
            finally:
                browser.quit()
            self.assertFalse(errors, errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
