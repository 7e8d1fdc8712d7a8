#!/usr/bin/python3
"""100 tests of an hour of virtual time each, at the 20 ms tick: the whole run of
tools/run --test with the test module cached, against the same scans through plc-run --virtual.

Each test runs the traffic light (examples/traffic_light.st) for an hour, checking its lamps in every
scan, then says it is done: 100 x 180,001 scans. The reference, measured in the same run, is the
traffic light's own module run by plc-run --virtual for as many scans: once as 100 runs of 180,001
scans (a run per test, as running them through plc-run would be), once as one run of 18,000,100.
The figures are the shortest of the repetitions (default 3), each with its command.

    bench/testing/test_run_bench.py [--repetitions N]      (after cmake --build --preset default)
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "tools" / "run"
PLC_RUN = ROOT / "build" / "host" / "plc-run"
MODULE = ROOT / "build" / "examples" / "libtraffic_light.so"
PROGRAM = ROOT / "examples" / "traffic_light.st"
TESTS = 100
SCANS = 180001  # an hour at 20 ms, from the first scan's 20 ms on

TEST = """{{attribute 'test'}}
{{attribute 'time_limit' := 'T#2h'}}
FUNCTION_BLOCK TEST_HOUR_{number}
VAR
    LIGHT : TRAFFIC_LIGHT;
    CLOCK : TON;
END_VAR
    LIGHT();
    CLOCK(IN := TRUE, PT := T#1h);
    ASSERT_TRUE(NOT (LIGHT.LAMP_RED AND LIGHT.LAMP_GREEN), 'red and green are never lit together');
    IF CLOCK.Q THEN
        TEST_DONE();
    END_IF;
END_FUNCTION_BLOCK
"""


def timed(command, environment=None):
    """Seconds that COMMAND took, and its standard output."""
    started = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, env=environment,
                          stdin=subprocess.DEVNULL)
    elapsed = time.monotonic() - started
    if done.returncode not in (0,):
        sys.exit(f"{' '.join(map(str, command))} failed ({done.returncode}):\n{done.stdout}"
                 f"{done.stderr}")
    return elapsed, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=3)
    repetitions = parser.parse_args().repetitions
    if not PLC_RUN.exists() or not MODULE.exists():
        sys.exit(f"{PLC_RUN} or {MODULE} is missing: cmake --build --preset default first")

    with tempfile.TemporaryDirectory(prefix="quenbar-test-bench-") as scratch:
        scratch = pathlib.Path(scratch)
        tests = scratch / "hours_test.st"
        tests.write_text("\n".join(TEST.format(number=n) for n in range(TESTS)))
        environment = dict(os.environ, QUENBAR_PROGRAM_CACHE=str(scratch / "cache"))
        test_command = [str(RUN), "--test", str(PROGRAM), str(tests)]
        first, output = timed(test_command, environment)  # compiles and builds the test module
        lines = output.splitlines()
        if lines[-1] != f"{TESTS} passed, 0 failed":
            sys.exit("unexpected results:\n" + output)

        runs = [str(PLC_RUN), "--virtual", "--module", str(MODULE), "--no-python", "--no-console"]
        results = {"tests": [], "runs": [], "one run": []}
        for _ in range(repetitions):
            results["tests"].append(timed(test_command, environment)[0])
            started = time.monotonic()
            for _ in range(TESTS):
                timed(runs + ["--scans", str(SCANS - 1)])  # the stop's final scan makes SCANS
            results["runs"].append(time.monotonic() - started)
            results["one run"].append(timed(runs + ["--scans", str(TESTS * SCANS - 1)])[0])

        tests_s = min(results["tests"])
        print(f"{TESTS} tests of an hour of virtual time each at 20 ms ({TESTS * SCANS:,} scans), "
              f"shortest of {repetitions}:\n")
        print(f"  {'tools/run --test (test module cached)':<46}{tests_s:7.2f} s   "
              f"{TESTS * SCANS / tests_s / 1e6:5.2f} M scans/s   (goal: under 10 s)")
        for name, label in (("runs", f"plc-run --virtual, {TESTS} runs of {SCANS:,} scans"),
                            ("one run", f"plc-run --virtual, one run of {TESTS * SCANS:,}")):
            seconds = min(results[name])
            print(f"  {label:<46}{seconds:7.2f} s   {TESTS * SCANS / seconds / 1e6:5.2f} M scans/s"
                  f"   the tests take {tests_s / seconds:.2f} x its time")
        print(f"\n  (the first tools/run --test, which compiled and built the module: {first:.2f} s)")
        print(f"  tests: {' '.join(test_command[:2])} examples/traffic_light.st hours_test.st")
        print(f"  reference: plc-run --virtual --module {MODULE.relative_to(ROOT)} --no-python "
              f"--no-console --scans N")


if __name__ == "__main__":
    main()
