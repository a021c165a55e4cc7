#!/usr/bin/env python3
"""Resident memory of the client signed in to a large account.

The local demo service is started with its large account (100 servers, 1 000
direct conversations, 50 messages in each of 200 channels). The client keeps
a stored copy of the last 50 messages of every channel it has opened in its
preferences, so a heavy user's client starts with 200 such copies: the
benchmark signs in over the service's REST API as the client would, reads
those 200 pages, and writes them where the client keeps them, under the QA
profile's keys.

Each run then starts the client (QA profile, the demo's origin under a stable
service name) with a fresh copy of those preferences, a session handed over
in a private file (PLIMOR_QA_SESSION_FILE: a refresh token the benchmark got
by signing in; the client takes it once, removes the file and renews it as any
stored session) and a link to the first server's first channel on its command
line. It measures the resident memory (VmRSS) once the client has applied
READY ("READY applied" in the "plimor.startup" log) and shows that channel
with its history ("channel shown" in the "plimor.root" log), after a short
settle.

Aim: at most 100 MB. The client runs on a private X server (Xvfb) unless
`--platform offscreen` says otherwise. The last run's resident memory is also
broken down by mapping (/proc/<pid>/smaps: the heaps against each library and
mapped file). With --massif, one more run goes under valgrind's massif and the heap at its
peak is broken down by allocating function and by the Plimor code nearest to
each allocation. This reports; it never fails a build and is not part of the
tests.

    python3 bench/large_account.py [--build build] [--runs 5] [--platform xcb] [--massif]
"""

import argparse
import collections
import json
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from client_run import Demo, hand_session, private_display, resident_by_mapping, resident_kib, run_until

SERVICE_NAME = "bench-large"
QA_PREFIX = "plimor.qa."
# The client's stored copy of a channel's latest messages, oldest first, as
# text ("kind" 0) in its preference table.
STORED_HISTORY_KEY = QA_PREFIX + "messages.{user}.{channel}"
STORED_HISTORY_LIMIT = 50


def stored_histories(demo):
    """The account's user id, the channel to open, and each channel's stored copy."""
    session = demo.sign_in()
    access = session["access"]
    user = session["user"]["id"]
    copies = {}
    first = None
    for guild in demo.call("GET", "/guilds", access=access):
        for channel in guild["channels"]:
            if channel["type"] != "text":
                continue
            page = demo.call("GET", f"/channels/{channel['id']}/messages?limit={STORED_HISTORY_LIMIT}",
                             access=access)
            if page:
                first = first or channel["id"]
                # The service answers newest first; the copy is kept in time
                # order.
                copies[channel["id"]] = json.dumps(list(reversed(page)), ensure_ascii=False, separators=(",", ":"))
    return user, first, copies


def write_preferences(path, user, copies):
    """The client's preference file, as it writes it (private to the user)."""
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.close(descriptor)
    with sqlite3.connect(path) as database:
        database.execute("CREATE TABLE IF NOT EXISTS preferences ("
                         "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value TEXT NOT NULL)")
        database.executemany("INSERT INTO preferences (key, kind, value) VALUES (?, 0, ?)",
                             [(STORED_HISTORY_KEY.format(user=user, channel=channel), text)
                              for channel, text in copies.items()])
    database.close()


def prepare_run(options, demo, template, home):
    """A fresh home with the stored histories and a session to hand over."""
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home, mode=0o700)
    data = os.path.join(home, "data")
    folder = os.path.join(data, "Wendax", "Plimor", "services", "named_" + SERVICE_NAME)
    os.makedirs(folder, mode=0o700)
    shutil.copyfile(template, os.path.join(folder, "preferences.sqlite"))
    os.chmod(os.path.join(folder, "preferences.sqlite"), 0o600)
    environment = dict(os.environ)
    environment.update({
        "QT_QPA_PLATFORM": options.platform,
        "QT_LOGGING_RULES": "plimor.startup.info=true;plimor.root.info=true",
        "HOME": home,
        "XDG_RUNTIME_DIR": home,
        "XDG_DATA_HOME": data,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "PLIMOR_QA_PROFILE": "1",
        "PLIMOR_QA_SESSION_FILE": hand_session(home, demo.sign_in()["refresh"]),
        # No session bus: no keyring, tray or portal to wait for.
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/plimor-bench-bus",
    })
    environment.pop("PLIMOR_SERVICE_ORIGIN", None)
    return environment


def measure(command, environment, settle, limit=120):
    """KiB resident once READY is applied and the first channel is shown."""
    start = time.monotonic()

    def reached(log, process):
        if b"READY applied" not in log or not re.search(rb"channel shown: [1-9]\d* messages", log):
            return None
        at = time.monotonic() - start
        time.sleep(settle)
        return resident_kib(process.pid), at, resident_by_mapping(process.pid)

    result, log = run_until(command, environment, reached, limit)
    if result is None:
        sys.exit(f"The client never applied READY and showed a channel:\n{log}")
    memory, reached_at, mappings = result
    return memory, reached_at, mappings, log


def massif_summary(output, top):
    """Bytes at massif's peak by allocating function and by the Plimor code nearest to each allocation."""
    lines = open(output).read().split("\n")
    start = lines.index("heap_tree=peak") + 1
    total = 0
    allocators = collections.Counter()
    nearest = collections.Counter()
    stack = []
    for line in lines[start:]:
        node = re.match(r"^( *)n(\d+): (\d+) (.*)$", line)
        if not node:
            break
        depth, children, size = len(node.group(1)), int(node.group(2)), int(node.group(3))
        stack = stack[:depth] + [re.sub(r"^0x[0-9A-F]+: ", "", node.group(4))]
        if depth == 0:
            total = size
        elif depth == 1:
            allocators[stack[1]] += size
        if children == 0 and depth > 0:
            ours = [frame for frame in stack[1:] if "plimor::" in frame]
            nearest[ours[0] if ours else "(no Plimor code within massif's depth)"] += size
    return total, allocators.most_common(top), nearest.most_common(top)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--platform", default="xcb", help="xcb (on a private Xvfb) or offscreen")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds to wait before reading the memory")
    parser.add_argument("--massif", action="store_true", help="one more run under valgrind's massif")
    parser.add_argument("--top", type=int, default=16, help="lines of each breakdown")
    parser.add_argument("--massif-out", help="keeps massif's own output there, for ms_print")
    options = parser.parse_args()

    display = None
    if options.platform == "xcb":
        display, name = private_display()
        os.environ["DISPLAY"] = name
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        demo = Demo(options.build, folder, ["--large-account"])
        try:
            user, first, copies = stored_histories(demo)
            template = os.path.join(folder, "preferences.sqlite")
            write_preferences(template, user, copies)
            home = os.path.join(folder, "home")
            command = [os.path.join(options.build, "runner/plimor"), f"--service-origin={demo.origin}",
                       f"--i18n-public-key={demo.key}", f"--service-name={SERVICE_NAME}",
                       f"plimor://channel/{first}"]
            # One run first, so that all start from a warm file cache.
            _, _, _, log = measure(command, prepare_run(options, demo, template, home), options.settle)
            account = re.search(r"READY applied: .*", log).group(0)
            results = []
            for _ in range(options.runs):
                memory, reached, mappings, _ = measure(command, prepare_run(options, demo, template, home),
                                                       options.settle)
                results.append((memory / 1024, reached))
            if options.massif:
                output = os.path.join(folder, "massif.out")
                massif = ["valgrind", "--tool=massif", "--depth=24", f"--massif-out-file={output}"] + command
                # Under valgrind everything is some twenty times slower.
                measure(massif, prepare_run(options, demo, template, home), options.settle * 10, limit=900)
                heap, allocators, nearest = massif_summary(output, options.top)
                if options.massif_out:
                    shutil.copyfile(output, options.massif_out)
        finally:
            demo.stop()
            if display:
                display.terminate()
                display.wait()

    memory = [result[0] for result in results]
    times = [result[1] * 1000 for result in results]
    print(f"{options.runs} runs, platform {options.platform}; {account}, {len(copies)} stored channel histories")
    print(f"time to READY applied and the first channel shown: median {statistics.median(times):.0f} ms"
          f" (min {min(times):.0f}, max {max(times):.0f})")
    print(f"resident memory: median {statistics.median(memory):.1f} MB (min {min(memory):.1f}, max {max(memory):.1f})"
          f" (aim at most 100 MB)")
    print("\nresident memory of the last run by mapping:")
    shown = mappings.most_common(options.top // 2)
    for name, kib in shown:
        print(f"  {kib / 1024:7.1f} MB  {name}")
    rest = mappings.most_common()[len(shown):]
    print(f"  {sum(kib for _, kib in rest) / 1024:7.1f} MB  {len(rest)} other mapped files")
    if options.massif:
        print(f"\nmassif: {heap / 2**20:.1f} MB of heap at its peak, by allocating function:")
        for site, size in allocators:
            print(f"  {size / 2**20:7.2f} MB  {site[:150]}")
        print("by the Plimor code nearest to the allocation:")
        for site, size in nearest:
            print(f"  {size / 2**20:7.2f} MB  {site[:150]}")


if __name__ == "__main__":
    main()
