#!/usr/bin/python3
"""tools/run --program from a warm build of the project: the time from the command to the first scan
of a small program, new (compiled and built: cold) and again (from the cache: warm), and the whole
build of the generated program of about 10,000 lines (bench_compiler_frontend --write-program),
cold and warm, to the start of its module. The reference, measured in the same run, is tools/run
with the shipped module to its first scan: the part that is plc-run's own and the project's up to
date check. Each cold run has an empty cache of its own; the build tree is the default one.

    bench/program/run_program_bench.py [--repetitions N]      (after cmake --build --preset default)
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
RUN = ROOT / "tools" / "run"
GENERATOR = ROOT / "build" / "bench" / "compiler" / "bench_compiler_frontend"

SMALL = """PROGRAM COUNTER
VAR_INPUT
    STEP : DINT := {step};
END_VAR
VAR_OUTPUT
    COUNT : DINT;
END_VAR
    COUNT := COUNT + STEP;
END_PROGRAM
"""


def seconds_to(args, pattern, cache):
    """Runs tools/run ARGS until a line of its output matches PATTERN; the seconds it took."""
    environment = dict(os.environ, QUENBAR_PROGRAM_CACHE=str(cache))
    wanted = re.compile(pattern)
    started = time.monotonic()
    with subprocess.Popen([str(RUN), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, text=True, env=environment) as child:
        for line in child.stdout:
            if wanted.search(line):
                elapsed = time.monotonic() - started
                child.terminate()
                child.communicate()
                return elapsed
        raise SystemExit(f"tools/run {' '.join(args)} ended without /{pattern}/:\n"
                         + child.stderr.read())


def report(name, values, reference):
    median = statistics.median(values)
    print(f"{name:<44} {median:7.3f} s  {median / reference:6.2f} x   "
          f"(min {min(values):.3f}, max {max(values):.3f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=5)
    repetitions = parser.parse_args().repetitions
    if not GENERATOR.exists():
        sys.exit(f"{GENERATOR} is missing: cmake --build --preset default first")

    with tempfile.TemporaryDirectory(prefix="quenbar-run-bench-") as scratch:
        scratch = pathlib.Path(scratch)
        big = scratch / "generated.st"
        subprocess.run([str(GENERATOR), "--write-program", str(big)], check=True)
        lines = big.read_text().count("\n")
        first_scan = r"^tick \d+: "
        watch = ["--seconds", "30", "--watch", "COUNT"]
        results = {key: [] for key in ("reference", "small cold", "small warm", "big cold",
                                       "big warm")}
        seconds_to(["--seconds", "1"], r"^started ", scratch / "unused")  # the build is warm
        for repetition in range(repetitions):
            results["reference"].append(seconds_to(
                ["--seconds", "30", "--force", "ENABLE=TRUE", "--force", "PERMIT=TRUE",
                 "--force", "SET_A=TRUE", "--watch", "LATCH_OUT"], first_scan, scratch / "unused"))
            cache = scratch / f"small-{repetition}"
            small = scratch / f"counter-{repetition}.st"
            small.write_text(SMALL.format(step=repetition + 1))
            results["small cold"].append(seconds_to(["--program", str(small), *watch],
                                                    first_scan, cache))
            results["small warm"].append(seconds_to(["--program", str(small), *watch],
                                                    first_scan, cache))
            cache = scratch / f"big-{repetition}"
            results["big cold"].append(seconds_to(["--program", str(big), "--seconds", "30"],
                                                  r"^started ", cache))
            results["big warm"].append(seconds_to(["--program", str(big), "--seconds", "30"],
                                                  r"^started ", cache))

    reference = statistics.median(results["reference"])
    print(f"tools/run, median of {repetitions}; ratio to the reference "
          f"(tools/run with the shipped module, to its first scan)")
    report("reference: shipped module to its first scan", results["reference"], reference)
    report("small program, new: to its first scan", results["small cold"], reference)
    report("small program, cached: to its first scan", results["small warm"], reference)
    report(f"{lines}-line program, new: to its start", results["big cold"], reference)
    report(f"{lines}-line program, cached: to its start", results["big warm"], reference)


if __name__ == "__main__":
    main()
