#!/usr/bin/env python3
"""Resident memory over a long session of use against the demo.

Runs `bench_soak_memory` (bench/soak_memory.cpp): the program as a person
starts it, on a private X server and sound server, against the demo service
in the same process, signed in and driven as a person drives it, round after
round: two channels opened and written in, the voice room joined and left, a
call started and ended, every section of the settings opened and the
settings closed. It prints the resident memory (VmRSS, and its anonymous
part, which the kernel cannot take back when the machine runs short and
drops the libraries' pages), the widgets and the threads once signed in,
then every `--every` minutes, and at the end.

Aim: once the first rounds have filled what a session fills, no growth past
a tenth of the figure after them. With --heaptrack the run goes under
heaptrack and its file is kept where the flag says (`heaptrack --analyze`
reads it); mimalloc's own operator new bypasses heaptrack's hooks, so such a
run wants a build configured with -DPLIMOR_MIMALLOC=OFF. This reports; it
never fails a build and is not part of the tests.

    python3 bench/soak_memory.py [--build build] [--minutes 60] [--every 5] [--steps channels,room,call,settings]
                                 [--heaptrack FILE]
"""

import argparse
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--minutes", type=float, default=60, help="how long the rounds go on")
    parser.add_argument("--every", type=float, default=5, help="minutes between two figures")
    parser.add_argument("--steps", default="channels,room,call,settings",
                        help="the parts of each round, to tell which one grows")
    parser.add_argument("--heaptrack", metavar="FILE", help="runs under heaptrack, keeping its file there")
    options = parser.parse_args()

    program = os.path.join(options.build, "bench/bench_soak_memory")
    if not os.path.exists(program):
        sys.exit(f"{program} is missing: it is built with the tests")
    command = [program]
    if options.heaptrack:
        command = ["heaptrack", "-o", options.heaptrack] + command
    environment = dict(os.environ)
    environment.update({
        "SOAK_MINUTES": str(options.minutes),
        "SOAK_REPORT_MINUTES": str(options.every),
        "SOAK_STEPS": options.steps,
        # The rounds are one test function: QtTest's own limit would end them.
        "QTEST_FUNCTION_TIMEOUT": str(int((options.minutes + 10) * 60 * 1000)),
    })
    figures = []
    with subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, text=True) as run:
        for line in run.stdout:
            found = re.search(r"resident +([\d.]+) MB \(anonymous +([\d.]+) MB\)", line)
            if found:
                figures.append((float(found.group(1)), float(found.group(2))))
                print(line.rstrip(), flush=True)
            elif line.startswith(("FAIL", "QWARN", "QFATAL")) or "Totals:" in line:
                print(line.rstrip(), flush=True)
    if run.returncode != 0:
        sys.exit(f"the rounds stopped ({run.returncode}) before their time")
    # The first rounds load what any session loads (the media plugin and
    # GStreamer with the first room), so growth counts from the first figure
    # after them.
    if len(figures) >= 3:
        for index, kind in enumerate(("resident", "anonymous")):
            first, last = figures[1][index], figures[-1][index]
            print(f"{kind}: from {first:.1f} MB after the first rounds to {last:.1f} MB at the end:"
                  f" {(last - first) / first * 100:+.1f} % (aim at most +10 %)")


if __name__ == "__main__":
    main()
