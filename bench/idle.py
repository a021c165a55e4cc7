#!/usr/bin/env python3
"""CPU time of the client at rest.

The client is started as scripts/run starts it (the build's optimised
program, against the local demo service) on a private X server (Xvfb) of its
own, and left alone twice:
  - signed out, once it shows the sign-in screen ("screen: signIn" in the
    "plimor.root" log);
  - signed in to the demo account with a channel open: a session handed over
    in a private file (PLIMOR_QA_SESSION_FILE, under the QA profile, as
    bench/large_account.py does) and a link to the first server's first text
    channel on its command line, once that channel is shown with its history
    ("channel shown").
and once more so with the account's setting "reduce_motion" on, which keeps
every decoration and the mascot still: the difference is what the moving
decorations of the demo's people cost. After a short settle, it reads the CPU
time the process used (user and system, all its threads, from
/proc/<pid>/stat) over 30 seconds and prints it as a share of one core.

Aim: under 1 % of a core in both. With --perf, each rest is also sampled with
perf and its top functions are printed; with --strace, the system calls of
all its threads are counted instead (strace -c -f), which shows what wakes
the client at rest (timers, polls, socket reads; the CPU time then includes
strace's own stops). This reports; it never fails a build and is not part of
the tests.

    python3 bench/idle.py [--build build] [--seconds 30] [--platform xcb] [--perf | --strace]
"""

import argparse
import os
import re
import select
import subprocess
import sys
import tempfile
import time

from client_run import Demo, hand_session, private_display, run_until


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        # The fields after the command's name, which may hold spaces.
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def top_functions(data, count):
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "comm,dso,symbol", "-g", "none",
                             "--stdio", "--percent-limit", "0.5"], capture_output=True, text=True).stdout
    lines = [line for line in report.split("\n") if line.strip() and not line.startswith("#")]
    return lines[:count]


def system_calls(report, count):
    lines = [line for line in report.split("\n") if re.match(r"\s*\d+\.\d+\s", line)]
    return lines[:count]


def rest(command, environment, ready, options, folder, name):
    """The share of a core used at rest once `ready` matches the log, and perf's top functions
    (or strace's count of system calls)."""

    def reached(log, process):
        if not re.search(ready, log):
            return None
        drain_until(process, time.monotonic() + options.settle)
        sampler = None
        if options.perf:
            data = os.path.join(options.perf_out or folder, name + ".perf")
            sampler = subprocess.Popen(["perf", "record", "-F", "199", "--call-graph", "dwarf,16384", "-o", data, "-p", str(process.pid)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif options.strace:
            data = os.path.join(folder, name + ".strace")
            sampler = subprocess.Popen(["strace", "-c", "-f", "-S", "calls", "-o", data, "-p", str(process.pid)],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before = cpu_seconds(process.pid)
        drain_until(process, time.monotonic() + options.seconds)
        used = cpu_seconds(process.pid) - before
        if sampler:
            sampler.send_signal(2)
            sampler.wait()
        if not sampler:
            return used, []
        if options.perf:
            return used, top_functions(data, options.top)
        with open(data) as report:
            return used, system_calls(report.read(), options.top)

    result, log = run_until(command, environment, reached, 120 + options.settle + options.seconds)
    if result is None:
        sys.exit(f"The client never reached '{ready.decode()}':\n{log}")
    return result


def handed(home, demo, name):
    """A new session of the demo account in a private file of its own."""
    folder = os.path.join(home, name)
    os.makedirs(folder, mode=0o700)
    return hand_session(folder, demo.sign_in()["refresh"])


def drain_until(process, deadline):
    """Reads the client's log away while it rests, so that it never waits on a full pipe."""
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([process.stderr], [], [], left)
        if ready and not os.read(process.stderr.fileno(), 65536):
            time.sleep(max(0.0, deadline - time.monotonic()))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--settle", type=float, default=5, help="seconds at rest before measuring")
    parser.add_argument("--platform", default="xcb", help="xcb (on a private Xvfb) or offscreen")
    parser.add_argument("--perf", action="store_true", help="samples each rest with perf")
    parser.add_argument("--strace", action="store_true", help="counts each rest's system calls with strace")
    parser.add_argument("--top", type=int, default=20, help="lines of perf's report")
    parser.add_argument("--perf-out", help="keeps perf's recordings in this folder")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        display = None
        environment = dict(os.environ)
        if options.platform == "xcb":
            display, name = private_display()
            environment["DISPLAY"] = name
        demo = Demo(options.build, folder)
        try:
            session = demo.sign_in()
            guilds = demo.call("GET", "/guilds", access=session["access"])
            channel = next(channel["id"] for guild in guilds for channel in guild["channels"]
                           if channel["type"] == "text")
            home = os.path.join(folder, "home")
            os.makedirs(home, mode=0o700)
            environment.update({
                "QT_QPA_PLATFORM": options.platform,
                "QT_LOGGING_RULES": "plimor.startup.info=true;plimor.root.info=true",
                "HOME": home,
                "XDG_RUNTIME_DIR": home,
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "PLIMOR_QA_PROFILE": "1",
                # No session bus: no keyring, tray or portal to wait for.
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/plimor-bench-bus",
            })
            environment.pop("PLIMOR_SERVICE_ORIGIN", None)
            command = [os.path.join(options.build, "runner/plimor"), f"--service-origin={demo.origin}",
                       f"--i18n-public-key={demo.key}", "--service-name=demo"]
            signed_out = rest(command, environment, rb"screen: signIn", options, folder, "signed-out")
            environment["PLIMOR_QA_SESSION_FILE"] = handed(home, demo, "signed-in")
            link = f"plimor://channel/{channel}"
            shown = rb"channel shown: [1-9]\d* messages"
            signed_in = rest(command + [link], environment, shown, options, folder, "signed-in")
            demo.call("PATCH", "/users/@me/settings", {"reduce_motion": True}, access=session["access"])
            environment["PLIMOR_QA_SESSION_FILE"] = handed(home, demo, "motion-reduced")
            still = rest(command + [link], environment, shown, options, folder, "motion-reduced")
        finally:
            demo.stop()
            if display:
                display.terminate()
                display.wait()

    print(f"CPU time at rest over {options.seconds:.0f} s, platform {options.platform} (aim under 1 % of a core):")
    rests = (("at the sign-in screen", signed_out), ("signed in, a channel open", signed_in),
             ("the same, motion reduced", still))
    for label, (used, _) in rests:
        print(f"  {label:26} {used:6.2f} s, {100 * used / options.seconds:5.1f} % of a core")
    for label, (_, top) in rests:
        if top:
            print(f"\n{'strace: calls' if options.strace else 'perf: top functions'} {label}:")
            for line in top:
                print("  " + line.strip())


if __name__ == "__main__":
    main()
