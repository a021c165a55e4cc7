#!/usr/bin/env python3
"""Start-up of the client against a bare Qt Widgets window started the same way.

Measures, over several runs each:
  - the time from starting the process to its main window's first painted
    frame (the "first frame painted" line of the "plimor.startup" log);
  - the resident memory (VmRSS) once the client shows its sign-in screen
    against the local demo service (for the bare window: once its first frame
    is painted), after a short settle.

Aims: the client's time at most 1.5 times the bare window's, its memory under
80 MB. The same window with one line of text is measured too: painting any
text first reads the system's font list and loads a face, which the bare
window never does, so that figure shows what the client adds over the fonts. This reports; it never fails a build and is not part of the tests.

    python3 bench/startup.py [--build build] [--runs 10] [--platform offscreen]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from client_run import resident_kib, run_until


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
        return resident_kib(process.pid)

    memory, log = run_until(command, environment, reached, 60)
    if first_frame is None or memory is None:
        sys.exit(f"{command[0]} never reported its first frame or '{ready_line}':\n{log}")
    return first_frame, memory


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
    parser.add_argument("--platform", default="offscreen")
    parser.add_argument("--settle", type=float, default=0.3, help="seconds to wait before reading the memory")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        environment = dict(os.environ)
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
    print(f"client resident memory at the sign-in screen: {medians['client'][1]:.1f} MB (aim under 80 MB)")


if __name__ == "__main__":
    main()
