"""The page's layout from a phone's width to a wall display, and its dark theme, in headless
Chromium with the counters module (140 variables, strings of 120 characters, every one watched):
at each width every panel keeps its minimum size, nothing overflows, the table has no horizontal
scroll, its Force column is whole and every row one line; the colours follow the system's
preference. Screenshots are kept in the build tree (ARTIFACTS)."""

import os
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from support import TIMEOUT, Browser, PlcRun

SIZES = [(400, 800), (800, 900), (1280, 900), (1920, 1080)]
# The least a panel must keep to be usable (CSS pixels): width, height.
MINIMUM = {"variables-panel": (300, 300), "trend-panel": (300, 240), "log-panel": (300, 150),
           "status-panel": (300, 100)}
# The chart's plotting area at least (CSS pixels), beside its axes.
PLOT_MINIMUM = (200, 100)

MEASURE = """
const rect = e => { const r = e.getBoundingClientRect();
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height}; };
const panels = {};
for (const id of arguments[0]) {
  const e = document.getElementById(id);
  panels[id] = {...rect(e), overflowX: e.scrollWidth - e.clientWidth,
                toolbar: [...e.querySelectorAll('.toolbar')].map(t => t.scrollWidth - t.clientWidth)};
}
const scroll = document.querySelector('#variables-panel .scroll');
const box = rect(scroll);
const rows = [...document.querySelectorAll('#variables tbody tr')].filter(r => !r.hidden).slice(0, 40);
const u = plcPage.trend.chart;
return {
  page: {width: innerWidth, scrollWidth: document.documentElement.scrollWidth,
         header: document.querySelector('header').scrollWidth - document.querySelector('header').clientWidth},
  panels,
  table: {overflowX: scroll.scrollWidth - scroll.clientWidth, right: box.left + scroll.clientWidth,
          forceRights: rows.map(r => r.querySelector('td.force button:last-of-type').getBoundingClientRect().right),
          heights: rows.map(r => r.getBoundingClientRect().height),
          spilled: rows.flatMap(r => [...r.cells].filter(c => c.scrollWidth > c.clientWidth)
                                   .map(c => r.dataset.name + ' ' + c.className)),
          lineHeight: parseFloat(getComputedStyle(rows[0]).lineHeight)},
  plot: [u.bbox.width / uPlot.pxRatio, u.bbox.height / uPlot.pxRatio],
  legend: rect(document.getElementById('trend-legend') || document.querySelector('#trend-panel .u-legend')),
  legendOverflowX: (e => e.scrollWidth - e.clientWidth)(
    document.getElementById('trend-legend') || document.querySelector('#trend-panel .u-legend')),
};
"""


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.plc = PlcRun("--watch", "all", module=os.environ["COUNTERS_MODULE"])
        cls.browser = Browser()
        cls.driver = cls.browser.driver
        cls.driver.get(cls.plc.url)
        WebDriverWait(cls.driver, TIMEOUT).until(
            lambda d: d.find_element(By.ID, "connection").text == "connected")
        cls.driver.execute_script("""
            for (const v of plcPage.page.variables)
              if (v && ['C00', 'C01', 'B00', 'B01'].includes(v.name.split('.').pop())) v.trendBox.click();""")
        WebDriverWait(cls.driver, TIMEOUT).until(lambda d: d.execute_script(
            "return plcPage.trend.series.length === 4 && "
            "document.querySelector('td.value').textContent !== '';"))

    @classmethod
    def tearDownClass(cls):
        errors = cls.browser.errors()
        cls.browser.quit()
        cls.plc.stop()
        assert not errors, errors

    def settle(self):
        """Two animation frames: the resize observed, the chart drawn at its new size."""
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")

    def test_from_a_phone_to_a_wall_display_every_panel_keeps_its_size_and_nothing_overflows(self):
        for width, height in SIZES:
            with self.subTest(width=width):
                self.browser.viewport(width, height)
                self.settle()
                m = self.driver.execute_script(MEASURE, list(MINIMUM))
                self.assertEqual(m["page"]["width"], width)
                self.assertLessEqual(m["page"]["scrollWidth"], width, "the page scrolls sideways")
                self.assertLessEqual(m["page"]["header"], 0, "the header is cut off")
                for panel, (least_width, least_height) in MINIMUM.items():
                    p = m["panels"][panel]
                    self.assertGreaterEqual(p["width"], least_width, panel)
                    self.assertGreaterEqual(p["height"], least_height, panel)
                    self.assertGreaterEqual(p["left"], 0, panel)
                    self.assertLessEqual(p["right"], width, panel)
                    self.assertLessEqual(p["overflowX"], 0, panel + " is cut off")
                    self.assertEqual([o for o in p["toolbar"] if o > 0], [], panel + "'s toolbar")
                table = m["table"]
                self.assertLessEqual(table["overflowX"], 0, "the table scrolls sideways")
                for right in table["forceRights"]:
                    self.assertLessEqual(right, table["right"] + 0.5, "a Force button is cut off")
                self.assertEqual(table["spilled"], [], "a cell's text is wider than the cell")
                self.assertEqual(len(set(table["heights"])), 1, table["heights"])
                self.assertLess(table["heights"][0], 2 * table["lineHeight"], "a row wraps")
                self.assertGreaterEqual(m["plot"][0], PLOT_MINIMUM[0])
                self.assertGreaterEqual(m["plot"][1], PLOT_MINIMUM[1])
                trend = m["panels"]["trend-panel"]
                self.assertGreaterEqual(m["legend"]["top"], trend["top"])
                self.assertLessEqual(m["legend"]["bottom"], trend["bottom"])
                self.assertLessEqual(m["legendOverflowX"], 0, "the legend scrolls sideways")
                self.browser.screenshot("web_layout_%d.png" % width)
        self.browser.viewport(1400, 900)

    def test_the_dark_theme_follows_the_system(self):
        colours = """
            const style = getComputedStyle(document.documentElement), u = plcPage.trend.chart;
            const luminance = c => { const [r, g, b] = c.match(/\\d+/g).map(Number);
              return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; };
            return {background: luminance(style.backgroundColor), text: luminance(style.color),
                    panel: luminance(getComputedStyle(document.querySelector('section')).backgroundColor),
                    axis: u.axes[0].stroke(u, 0), fg: (plcPage.trend.colours || {}).fg,
                    series: u.series[1].stroke(u, 1),
                    palette: ((plcPage.trend.colours || {}).series || [])[0]};"""
        try:
            self.browser.color_scheme("dark")
            WebDriverWait(self.driver, TIMEOUT).until(
                lambda d: d.execute_script(colours)["background"] < 0.2, "the page turns dark")
            self.settle()
            dark = self.driver.execute_script(colours)
            self.assertLess(dark["panel"], 0.2)
            self.assertGreater(dark["text"], 0.7)
            # The chart redrawn in the dark theme's colours.
            self.assertEqual(dark["axis"], dark["fg"])
            self.assertEqual(dark["series"], dark["palette"])
            self.browser.screenshot("web_dark.png")
            self.browser.color_scheme("light")
            WebDriverWait(self.driver, TIMEOUT).until(
                lambda d: d.execute_script(colours)["background"] > 0.8, "the page turns light")
            self.settle()
            light = self.driver.execute_script(colours)
            self.assertLess(light["text"], 0.3)
            self.assertEqual(light["axis"], light["fg"])
            self.assertNotEqual(light["axis"], dark["axis"])
            self.assertNotEqual(light["series"], dark["series"])
        finally:
            self.browser.color_scheme("")


if __name__ == "__main__":
    unittest.main(verbosity=2)
