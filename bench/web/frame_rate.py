"""The live page's frame rate with 8 numbers trended over 10 minutes of a 20 ms tick (30,000
samples each), in headless Chromium, against the same page with nothing trended, in one run.

plc-run runs the counters probe module (its variables change every scan) with 8 DINT counters
watched; the page trends them in the 10-minute window, each with its y-range over the samples in
view and the legend's latest values. The history before the live samples
is made up in the page (Trend.preload) so that the 30,000 points are there at once instead of after
10 minutes; the live samples keep arriving every 20 ms, so the trend redraws on every frame that
has a new sample (by default once the view has moved by a pixel, at least 4 times a second; then
again with a redraw for every sample). Everything is read from the page's performance timeline:
the frames are the requestAnimationFrame callbacks and their timestamps, the frames that took
longer than 50 ms are its long-animation-frame entries, and each redraw of the chart is a
performance.measure entry.

    /usr/bin/python3 bench/web/frame_rate.py [SECONDS]

PLC_RUN and COUNTERS_MODULE default to the default build's (build/host/plc-run,
build/tests/web/libweb_counters.so).
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
os.environ.setdefault("PLC_RUN", os.path.join(ROOT, "build", "host", "plc-run"))
os.environ.setdefault("COUNTERS_MODULE", os.path.join(ROOT, "build", "tests", "web",
                                                      "libweb_counters.so"))

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select, WebDriverWait  # noqa: E402

from support import PlcRun  # noqa: E402

TRENDED = ["C00", "C01", "C02", "C03", "C04", "C05", "C06", "C07"]
POINTS = 30000

# In the page: rAF timestamps, long animation frames, and a measure per redraw of the chart.
PROBE = """
window.benchFrames = [];
window.benchLong = [];
new PerformanceObserver(list => benchLong.push(...list.getEntries().map(e => e.duration)))
  .observe({type: "long-animation-frame"});
const trend = plcPage.trend;
const frame = trend.frame.bind(trend);
trend.frame = function (now) {
  const before = this.drawnAt;
  const start = performance.now();
  frame(now);
  if (this.drawnAt !== before) performance.measure("chart-redraw", {start, end: performance.now()});
};
(function tick(t) { benchFrames.push(t); requestAnimationFrame(tick); })(performance.now());
"""


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--window-size=1600,1000"]:
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def measure(driver, seconds):
    driver.execute_script("benchFrames.length = 0; benchLong.length = 0; "
                          "performance.clearMeasures('chart-redraw');")
    time.sleep(seconds)
    frames, long_frames, redraws = driver.execute_script(
        "return [benchFrames.slice(), benchLong.slice(), "
        "performance.getEntriesByName('chart-redraw').map(e => e.duration)];")
    intervals = [b - a for a, b in zip(frames, frames[1:])]
    redraws.sort()
    return {
        "raf_fps": (len(frames) - 1) / ((frames[-1] - frames[0]) / 1000) if len(frames) > 1 else 0,
        "long_frames": len(long_frames),
        "long_ms": sum(long_frames),
        "worst_frame_ms": max(intervals) if intervals else 0,
        "frames_over_20ms": sum(1 for i in intervals if i > 20),
        "frames": len(intervals),
        "redraws": len(redraws),
        "redraw_ms_median": redraws[len(redraws) // 2] if redraws else 0,
        "redraw_ms_p99": redraws[int(len(redraws) * 0.99)] if redraws else 0,
    }


def plot(driver, names):
    """Ticks the Plot box of each variable, in one script (one round trip)."""
    driver.execute_script("""
        const wanted = new Set(arguments[0].map(n => "RES0.INSTANCE0." + n));
        for (const v of plcPage.page.variables) if (v && wanted.has(v.name)) v.trendBox.click();
    """, names)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    watch = [arg for name in TRENDED for arg in ("--watch", name)]
    with PlcRun(*watch, module=os.environ["COUNTERS_MODULE"]) as run:
        driver = browser()
        try:
            driver.get(run.url)
            WebDriverWait(driver, 30).until(
                lambda d: d.find_element(By.ID, "connection").text == "connected")
            driver.execute_script(PROBE)
            Select(driver.find_element(By.ID, "window")).select_by_value("600")
            time.sleep(1)
            reference = measure(driver, seconds)  # the page with nothing trended

            plot(driver, TRENDED)
            driver.execute_script("plcPage.trend.preload(%d - plcPage.trend.x.length);" % POINTS)
            time.sleep(1)
            points = driver.execute_script(
                "return plcPage.trend.chart.data.slice(1).map(c => c.length);")
            loaded = measure(driver, seconds)
            driver.execute_script("plcPage.trend.redrawEverySample = true;")
            every = measure(driver, seconds)
            after = driver.execute_script("return plcPage.trend.chart.data[0].length;")
        finally:
            driver.quit()
    print("plc-run --http with the counters module; headless Chromium 1600x1000; %g s each" % seconds)
    print("points per trended series: %s at the start, %d at the end" % (points, after))
    for name, m in [("nothing trended (reference)", reference),
                    ("8 series x 30,000 points", loaded),
                    ("  the same, every sample", every)]:
        print("%-28s  %5.1f frames/s, worst %5.1f ms, %d of %d over 20 ms, %d long animation "
              "frames (%.0f ms);  chart redraws %d: median %.2f ms, p99 %.2f ms" % (
                  name, m["raf_fps"], m["worst_frame_ms"], m["frames_over_20ms"], m["frames"],
                  m["long_frames"], m["long_ms"], m["redraws"], m["redraw_ms_median"],
                  m["redraw_ms_p99"]))
    for name, m in [("8 x 30,000", loaded), ("every sample", every)]:
        print("frame rate, %s / reference: %.3f" % (name, m["raf_fps"] / reference["raf_fps"]))


if __name__ == "__main__":
    main()
