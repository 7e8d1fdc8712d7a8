#!/usr/bin/python3
"""The whole build of a program's module against a build tree's package (plc_add_module: plc-stc,
the C++ of the module and of its virtual flavour, the links), for programs of 2,000, 8,000 and
50,000 variables: one PROGRAM of that many DINTs, each with an initial value, against the same
count as one ARRAY OF DINT (the reference, built in the same run). Each build is timed in wall
time and in the processor time of everything it ran (which a loaded machine distorts less); the
configure before it is not counted. A build that takes longer than --timeout is stopped and
reported as such.

    bench/compiler/build_time.py [--counts 2000,8000,50000] [--build-dir build] [--jobs 2]
                                 [--timeout SECONDS]

--build-dir names the configured build tree whose package (plc-stc, PlcModule.cmake, the
runtime) builds the programs: that of another checkout measures its code generator the same way.
"""
import argparse
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(program LANGUAGES CXX)
find_package(quenbar CONFIG REQUIRED)
plc_add_module(program SOURCES program.st)
"""


def scalars(count):
    lines = ["PROGRAM WIDE", "VAR"]
    lines += [f"    X{i} : DINT := {i};" for i in range(count)]
    lines += ["END_VAR", "    X0 := X0 + 1;", "END_PROGRAM", ""]
    return "\n".join(lines)


def array(count):
    return (f"PROGRAM WIDE\nVAR\n    X : ARRAY[0..{count - 1}] OF DINT := [{count}(7)];\nEND_VAR\n"
            "    X[0] := X[0] + 1;\nEND_PROGRAM\n")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def build(folder, source, build_dir, jobs, timeout):
    """Configures and builds the program in FOLDER; (wall s, cpu s) of the build, or None."""
    folder.mkdir(parents=True)
    (folder / "program.st").write_text(source)
    (folder / "CMakeLists.txt").write_text(PROJECT)
    subprocess.run(["cmake", "-G", "Ninja", "-S", str(folder), "-B", str(folder / "build"),
                    "-C", str(build_dir / "quenbar-program.cmake"), f"-Dquenbar_DIR={build_dir}"],
                   check=True, stdout=subprocess.DEVNULL)
    cpu = children_cpu()
    started = time.monotonic()
    child = subprocess.Popen(["cmake", "--build", str(folder / "build"), "-j", str(jobs)],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             start_new_session=True)
    try:
        output, _ = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return None
    wall = time.monotonic() - started
    if child.returncode != 0:
        sys.exit(f"the build in {folder} failed:\n{output}")
    return wall, children_cpu() - cpu


def show(result, timeout):
    if result is None:
        return f"{'> ' + str(timeout):>9} s (stopped)"
    return f"{result[0]:9.1f} s {result[1]:8.1f} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--counts", default="2000,8000,50000")
    parser.add_argument("--build-dir", default=str(ROOT / "build"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=1800)
    args = parser.parse_args()
    build_dir = pathlib.Path(args.build_dir).resolve()
    if not (build_dir / "quenbar-program.cmake").exists():
        sys.exit(f"{build_dir} is no configured build tree: cmake --build --preset default first")
    counts = [int(c) for c in args.counts.split(",")]
    print(f"whole build of a module against {build_dir}, {args.jobs} jobs; "
          "wall time and processor time")
    print(f"{'variables':>9}  {'DINTs':>22}  {'ARRAY (reference)':>22}  {'ratio (wall, cpu)':>18}")
    with tempfile.TemporaryDirectory(prefix="quenbar-build-time-") as scratch:
        scratch = pathlib.Path(scratch)
        for count in counts:
            reference = build(scratch / f"array-{count}", array(count), build_dir, args.jobs,
                              args.timeout)
            wide = build(scratch / f"dints-{count}", scalars(count), build_dir, args.jobs,
                         args.timeout)
            ratio = ""
            if wide is not None and reference is not None:
                ratio = f"{wide[0] / reference[0]:8.2f} {wide[1] / reference[1]:8.2f}"
            print(f"{count:9}  {show(wide, args.timeout):>22}  {show(reference, args.timeout):>22}"
                  f"  {ratio:>18}", flush=True)


if __name__ == "__main__":
    main()
