"""The trend of numbers in headless Chromium, with the PID example (REALs that change every scan):
a newly plotted number draws from its first sample with a y-axis that fits, also over the whole
run; the x-axis shows PLC time; the legend is inside the panel, tells the series apart and shows
the sample under the mouse with its time and tick. Asserted on the chart's data, scales and DOM."""

import os
import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from support import Browser, PageTest, PlcRun

TOKEN = "trend-test-token-0123"

# The number series' y-range and their visible values, the newest value of each, the rows.
Y_RANGE = """
const u = plcPage.trend.chart, [i0, i1] = u.series[0].idxs;
const values = [];
for (let s = 1; s < u.series.length; s++)
  if (u.series[s].scale === 'num')
    for (let i = i0; i <= i1; i++) if (!Number.isNaN(u.data[s][i])) values.push(u.data[s][i]);
const newest = u.data.slice(1).map(c => c[c.length - 1]);
return {min: u.scales.num.min, max: u.scales.num.max, values, newest, rows: u.data[0].length};
"""


class NumberTrend(PageTest):
    @classmethod
    def setUpClass(cls):
        cls.open_page(PlcRun("--http-token", TOKEN, module=os.environ["PID_MODULE"]), Browser(1280, 800))

    @classmethod
    def tearDownClass(cls):
        cls.close_page()

    def box(self, name, which):
        """The Plot (0) or Watch (1) box of a variable."""
        row = self.driver.find_element(By.CSS_SELECTOR,
                                       "#variables tr[data-name='res0.instance0.%s']" % name.lower())
        return row.find_elements(By.CSS_SELECTOR, "input[type=checkbox]")[which]

    def watch(self, name):
        self.box(name, 1).click()
        # A few samples of it reach the page before it is plotted.
        count = self.script("return plcPage.trend.x.length;")
        self.until(lambda: self.script(
            "return plcPage.page.variables.find(v => v.name.endsWith('.' + arguments[0])).value;",
            name) is not None and self.script("return plcPage.trend.x.length;") > count + 10,
            name + " is sampled")

    def assert_fits(self, r):
        self.assertTrue(r["values"], r)
        low, high = min(r["values"]), max(r["values"])
        self.assertLessEqual(r["min"], low, r)
        self.assertGreaterEqual(r["max"], high, r)
        # Fits: the values take a good part of the axis, not a sliver of a range made up.
        self.assertLess(r["max"] - r["min"], 3 * (high - low) + 0.5 * abs(high) + 1, r)

    def test_1_a_number_draws_from_its_first_sample_with_an_axis_that_fits(self):
        self.watch("TEMPERATURE")
        self.box("TEMPERATURE", 0).click()
        # At once: the newest sample has its value, and the y-range is that of the values.
        r = self.script(Y_RANGE)
        self.assertEqual(len(r["newest"]), 1)
        self.assertIsNotNone(r["newest"][0])  # NaN arrives as None
        self.assert_fits(r)
        # And as it goes on, from its first sample to the newest.
        rows = r["rows"]
        self.until(lambda: self.script(Y_RANGE)["rows"] > rows + 20, "more samples")
        r = self.script(Y_RANGE)
        self.assertGreater(len(r["values"]), 20)
        self.assert_fits(r)

    def test_2_also_with_the_window_over_the_whole_run(self):
        Select(self.driver.find_element(By.ID, "window")).select_by_value("0")
        self.watch("HEATER")
        self.box("HEATER", 0).click()
        r = self.script(Y_RANGE)
        self.assertEqual(len(r["newest"]), 2)
        self.assertNotIn(None, r["newest"])
        self.assert_fits(r)
        # The view starts with the first sample the page has, before either was plotted.
        self.assertEqual(self.script("return plcPage.trend.chart.scales.x.min;"),
                         self.script("return plcPage.trend.x.view()[0];"))
        rows = r["rows"]
        self.until(lambda: self.script(Y_RANGE)["rows"] > rows + 20, "more samples")
        self.assert_fits(self.script(Y_RANGE))

    def test_3_the_x_axis_shows_plc_time_and_the_legend_the_sample_under_the_mouse(self):
        trend = self.driver.find_element(By.ID, "trend-panel")
        # The PLC clock from plc-run: a log message's stamp, taken between the start of its tick's
        # scan and the next, falls at that tick's time or soon after it; the page reckons ticks
        # from the snapshot's, so a scan that started late there or here shifts it a little.
        self.assertEqual(self.script("return plcPage.trend.clock.source;"), "plc")
        count = len(self.plc.events)
        self.plc.command("log 2 the clock")
        log = self.plc.wait_for(lambda e: e["event"] == "log", start=count)
        at_tick = self.script("return plcPage.trend.timeOf(plcPage.trend.unwrap(%d));" % log["tick"])
        stamped = self.script("return Date.parse(arguments[0]);", log["time"])
        self.assertGreaterEqual(stamped - at_tick, -100)
        self.assertLess(stamped - at_tick, 500)
        self.assertEqual(self.script("return plcPage.trend.clock.source;"), "plc")
        self.until(lambda: self.script(
            "const u = plcPage.trend.chart; return u.axes[0].label(u);") ==
            "PLC time (UTC), " + self.script(
                "const x = plcPage.trend.x.view();"
                "return new Date(plcPage.trend.timeOf(x[x.length - 1])).toISOString();")[:10],
            "the axis says what it shows")
        # Its labels are times of day, at whole steps of the PLC clock.
        axis = self.script("""
            const u = plcPage.trend.chart, a = u.axes[0];
            return {values: a._values, times: a._splits.map(x => plcPage.trend.timeOf(x)),
                    step: a._found[0] * plcPage.trend.tickMs};""")
        self.assertGreater(len(axis["values"]), 1)
        for value in axis["values"]:
            self.assertRegex(value, r"^\d\d:\d\d:\d\d(\.\d+)?$")
        for t in axis["times"]:
            self.assertAlmostEqual(t / axis["step"], round(t / axis["step"]), places=6)

        # The legend lies inside the panel, above the chart, and nothing covers it.
        inside = self.script("""
            const panel = document.getElementById('trend-panel').getBoundingClientRect();
            const legend = document.getElementById('trend-legend');
            const box = legend.getBoundingClientRect();
            const over = [...legend.querySelectorAll('.entry')].every(entry => {
              const r = entry.getBoundingClientRect();
              return legend.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); });
            return [box.top >= panel.top, box.bottom <= panel.bottom, box.left >= panel.left,
                    box.right <= panel.right, over, box.height > 0];""")
        self.assertEqual(inside, [True] * 6)
        # The series can be told apart: named, each in its own colour, its legend's marker too.
        legend = self.script("""
            const u = plcPage.trend.chart;
            return [...document.querySelectorAll('#trend-legend .entry')].slice(1).map((entry, i) => ({
              label: entry.querySelector('.label').textContent, title: entry.title,
              marker: getComputedStyle(entry.querySelector('.marker')).backgroundColor,
              stroke: u.series[i + 1].stroke(u, i + 1)}));""")
        self.assertEqual([s["label"] for s in legend], ["TEMPERATURE", "HEATER"])
        self.assertEqual([s["title"] for s in legend],
                         ["RES0.INSTANCE0.TEMPERATURE", "RES0.INSTANCE0.HEATER"])
        self.assertEqual(len({s["marker"] for s in legend}), 2)
        self.assertEqual(len({s["stroke"] for s in legend}), 2)

        # On hover: the sample's PLC time and tick, and the values there.
        self.driver.find_element(By.ID, "pause").click()  # a still view under the mouse
        over = self.driver.find_element(By.CSS_SELECTOR, "#trend .u-over")
        ActionChains(self.driver).move_to_element_with_offset(
            over, over.size["width"] // 4, 0).perform()
        self.until(lambda: self.script("return plcPage.trend.chart.cursor.idx;") is not None,
                   "the cursor is on a sample")
        shown, idx, x = self.script("""
            const u = plcPage.trend.chart;
            return [[...document.querySelectorAll('#trend-legend .value')].map(e => e.textContent),
                    u.cursor.idx, u.data[0][u.cursor.idx]];""")
        time_text = self.script("return Trend.formatTime(plcPage.trend.timeOf(arguments[0]));", x)
        self.assertEqual(shown[0], "%s, tick %d" % (time_text, x))
        self.assertEqual(shown[1], self.script(
            "const v = plcPage.trend.chart.data[1][arguments[0]];"
            "return Number.isNaN(v) ? '' : String(Number(v.toPrecision(7)));", idx))
        self.assertTrue(trend.find_element(By.CSS_SELECTOR, "#trend-legend .value").is_displayed())
        self.browser.screenshot("web_trend.png")
        ActionChains(self.driver).move_to_element(self.driver.find_element(By.ID, "filter")).perform()
        self.driver.find_element(By.ID, "pause").click()
        # Off the chart, the legend shows the newest sample.
        self.until(lambda: self.script(
            "return document.querySelector('#trend-legend .value').textContent;").endswith(
            "(latest)"), "the legend shows the latest values")
        self.assertTrue(re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} UTC, tick \d+ \(latest\)$",
                                 self.script("return document.querySelector("
                                             "'#trend-legend .value').textContent;")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
