"""What 10 browsers on the live page cost the PLC thread: its wake-up latency (lateness against the
timer's schedule) and scan duration, from the module's cycle statistics, in phases without any page
and with 10 pages connected, alternating, in one run of plc-run.

plc-run runs the counters probe module (its variables change every scan) at a 20 ms tick with 100
variables watched (C00 to C49, B00 to B49). Ten headless Chromium browsers stay open for the whole
run; in a phase with pages each one shows the page and trends 8 of the variables, in a phase
without them each one shows about:blank, so the WebSockets are closed. Each phase resets the
statistics at its start (the console's stats reset) and reads them at its end.

    /usr/bin/python3 bench/web/scan_load.py [ROUNDS] [SECONDS] [--realtime]

With --realtime the PLC thread runs under SCHED_FIFO (plc-run --realtime), as a machine that runs
a PLC would have it: the browsers' own work then competes with the host's threads only. With
--sockets the 10 pages are WebSocket clients of this script that read every message and draw
nothing: what serving them costs, without the browsers' rendering on the same machine.

PLC_RUN and COUNTERS_MODULE default to the default build's.
"""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
sys.path.insert(0, HERE)
os.environ.setdefault("PLC_RUN", os.path.join(ROOT, "build", "host", "plc-run"))
os.environ.setdefault("COUNTERS_MODULE", os.path.join(ROOT, "build", "tests", "web",
                                                      "libweb_counters.so"))

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

from frame_rate import browser, plot  # noqa: E402
from support import PlcRun, WebSocket  # noqa: E402

WATCHED = ["C%02d" % i for i in range(50)] + ["B%02d" % i for i in range(50)]
TRENDED = ["C00", "C10", "C20", "C30", "B00", "B10", "B20", "B30"]
BROWSERS = 10


def open_page(driver, url):
    driver.get(url)
    WebDriverWait(driver, 60).until(
        lambda d: d.find_element(By.ID, "connection").text == "connected")
    plot(driver, TRENDED)


class Readers:
    """Pages without a browser: WebSocket clients that read everything, on threads."""

    def __init__(self, run):
        self.run = run
        self.sockets = []
        self.threads = []

    def open(self):
        for _ in range(BROWSERS):
            status, ws = WebSocket.connect(self.run.port, self.run.token)
            assert status == 101
            self.sockets.append(ws)
            thread = threading.Thread(target=self._read, args=(ws,), daemon=True)
            thread.start()
            self.threads.append(thread)

    @staticmethod
    def _read(ws):
        try:
            while True:
                ws.receive()
        except (ConnectionError, OSError):
            pass

    def close(self):
        for ws in self.sockets:
            ws.close()
        for thread in self.threads:
            thread.join(5)
        self.sockets, self.threads = [], []


def phase(run, seconds):
    count = len(run.events)
    run.command("stats reset")
    time.sleep(seconds)
    stats = run.stats()
    assert len(run.events) > count
    return stats


def main():
    realtime = "--realtime" in sys.argv
    sockets = "--sockets" in sys.argv
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = int(args[0]) if len(args) > 0 else 3
    seconds = float(args[1]) if len(args) > 1 else 20
    watch = [arg for name in WATCHED for arg in ("--watch", name)]
    if realtime:
        watch.append("--realtime")
    results = {"without pages": [], "10 pages": []}
    with PlcRun(*watch, module=os.environ["COUNTERS_MODULE"]) as run:
        drivers = [] if sockets else [browser() for _ in range(BROWSERS)]
        readers = Readers(run)
        try:
            for _ in range(rounds):
                readers.close()
                for driver in drivers:
                    driver.get("about:blank")
                time.sleep(2)
                results["without pages"].append(phase(run, seconds))
                if sockets:
                    readers.open()
                threads = [threading.Thread(target=open_page, args=(d, run.url)) for d in drivers]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                time.sleep(2)
                stats = phase(run, seconds)
                assert stats["pages"] == BROWSERS, stats
                results["10 pages"].append(stats)
        finally:
            readers.close()
            for driver in drivers:
                driver.quit()

    def mean(name, key, field):
        values = [s["cycle"][key][field] for s in results[name]]
        return sum(values) / len(values)

    print("plc-run --http%s, counters module, 100 variables watched, 20 ms tick, pages: %s; %d "
          "rounds of %g s per phase" % (" --realtime" if realtime else "",
                                        "WebSocket readers" if sockets else "headless Chromium",
                                        rounds, seconds))
    for name, phases in results.items():
        for s in phases:
            c = s["cycle"]
            print("%-14s %5d scans  lateness mean %7.1f us max %8.1f us  duration mean %6.1f us "
                  "max %7.1f us  overruns %d  samples %d  dropped %d" % (
                      name, c["count"], c["lateness_ns"]["mean"] / 1e3,
                      c["lateness_ns"]["max"] / 1e3, c["duration_ns"]["mean"] / 1e3,
                      c["duration_ns"]["max"] / 1e3, c["overruns"], s["samples"],
                      s.get("page_updates_dropped", 0)))
    for key in ["lateness_ns", "duration_ns"]:
        for field in ["mean", "max"]:
            a = mean("without pages", key, field)
            b = mean("10 pages", key, field)
            print("%s %s: %.1f us without pages, %.1f us with 10 pages: ratio %.3f" % (
                key[:-3], field, a / 1e3, b / 1e3, b / a))


if __name__ == "__main__":
    main()
