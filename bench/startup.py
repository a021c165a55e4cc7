#!/usr/bin/env python3
"""Start-up of the client against a bare Qt Widgets window started the same way.

Each program runs on a private X server (Xvfb, as the desktop tests start
one; `--platform offscreen` runs without one). Measures, over several runs
each:
  - the time from starting the process to its main window's first painted
    frame (the "first frame painted" line of the "plimor.startup" log);
  - the resident memory (VmRSS) once the client shows its sign-in screen
    against the local demo service (for the bare window: once its first frame
    is painted), after a short settle.

Aims: the client's time at most 1.5 times the bare window's, its memory at
most 45 MB, and at most 1.5 times the same window with one line of text:
painting any text first reads the system's font list and loads a face, which
the bare window never does, so that figure shows what the client adds over
the fonts. The last client run's memory is broken down by kind
(/proc/<pid>/smaps_rollup) and by mapping (/proc/<pid>/smaps). This reports;
it never fails a build and is not part of the tests.

    python3 bench/startup.py [--build build] [--runs 10] [--platform xcb]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from client_run import private_display, resident_by_mapping, resident_kib, resident_parts, run_until


def measure(command, environment, ready_line, settle):
    """Seconds to the first frame and KiB resident once `ready_line` shows."""
    start = time.monotonic()
    first_frame = None

    def reached(log, process):
        nonlocal first_frame
        if first_frame is None and b"first frame painted" in log:
            first_frame = time.monotonic() - start
        if first_frame is None or ready_line.encode() not in log:
            return None
        time.sleep(settle)
        return resident_kib(process.pid), resident_parts(process.pid), resident_by_mapping(process.pid)

    memory, log = run_until(command, environment, reached, 60)
    if first_frame is None or memory is None:
        sys.exit(f"{command[0]} never reported its first frame or '{ready_line}':\n{log}")
    return first_frame, *memory


def start_demo_service(build, folder):
    origin_file = os.path.join(folder, "origin")
    service = subprocess.Popen(
        [os.path.join(build, "tests/support/demo_service/plimor-demo-service"), "--origin-file", origin_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(origin_file) and os.path.getsize(origin_file) > 0:
            origin, key = open(origin_file).read().split("\n")[:2]
            return service, origin, key
        time.sleep(0.1)
    service.kill()
    sys.exit("The demo service did not start")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--platform", default="xcb", help="xcb (on a private Xvfb) or offscreen")
    parser.add_argument("--settle", type=float, default=0.3, help="seconds to wait before reading the memory")
    parser.add_argument("--top", type=int, default=12, help="mappings shown of the last client run")
    options = parser.parse_args()

    display = None
    with tempfile.TemporaryDirectory() as folder:
        environment = dict(os.environ)
        if options.platform == "xcb":
            display, name = private_display()
            environment["DISPLAY"] = name
        environment.update({
            "QT_QPA_PLATFORM": options.platform,
            "QT_LOGGING_RULES": "plimor.startup.info=true;plimor.root.info=true",
            "HOME": folder,
            "XDG_RUNTIME_DIR": folder,
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        })
        os.chmod(folder, 0o700)
        service, origin, key = start_demo_service(options.build, folder)
        try:
            client = [os.path.join(options.build, "runner/plimor"), f"--service-origin={origin}",
                      f"--i18n-public-key={key}"]
            bare = [os.path.join(options.build, "bench/bench_bare_window")]
            texts = bare + ["--with-text"]
            # One run of each first, so that all start from a warm file cache.
            measure(bare, environment, "first frame painted", options.settle)
            measure(texts, environment, "first frame painted", options.settle)
            measure(client, environment, "screen: signIn", options.settle)
            results = {"bare window": [], "with text": [], "client": []}
            for _ in range(options.runs):
                results["bare window"].append(measure(bare, environment, "first frame painted", options.settle))
                results["with text"].append(measure(texts, environment, "first frame painted", options.settle))
                results["client"].append(measure(client, environment, "screen: signIn", options.settle))
        finally:
            service.terminate()
            service.wait()
            if display:
                display.terminate()
                display.wait()

    print(f"{options.runs} runs each, platform {options.platform}")
    medians = {}
    for name, runs in results.items():
        times = [run[0] * 1000 for run in runs]
        memory = [run[1] / 1024 for run in runs]
        medians[name] = (statistics.median(times), statistics.median(memory))
        print(f"{name:12} first frame: median {medians[name][0]:7.1f} ms (min {min(times):.1f}, max {max(times):.1f});"
              f" resident: median {medians[name][1]:6.1f} MB")
    ratio = medians["client"][0] / medians["bare window"][0]
    print(f"client / bare window first-frame time: {ratio:.2f}x (aim at most 1.5x)")
    print(f"client / window with text first-frame time: {medians['client'][0] / medians['with text'][0]:.2f}x")
    text_ratio = medians["client"][1] / medians["with text"][1]
    print(f"client resident memory at the sign-in screen: {medians['client'][1]:.1f} MB (aim at most 45 MB),"
          f" {text_ratio:.2f}x the window with text (aim at most 1.5x)")
    _, _, parts, mappings = results["client"][-1]
    print("\nthe last client run by kind: " + ", ".join(f"{name} {kib / 1024:.1f} MB" for name, kib in parts.items()))
    shown = mappings.most_common(options.top)
    for name, kib in shown:
        print(f"  {kib / 1024:7.1f} MB  {name}")
    rest = mappings.most_common()[len(shown):]
    print(f"  {sum(kib for _, kib in rest) / 1024:7.1f} MB  {len(rest)} other mapped files")


if __name__ == "__main__":
    main()
