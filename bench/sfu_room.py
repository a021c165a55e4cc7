#!/usr/bin/python3
"""Our room client in a room of the local SFU double, with real media.

Measures:
  - join to first audio: from the start of a client's connect to the first
    moment it hears another client's tone, over several joins of a second
    client into a room where one already speaks;
  - the CPU of a room of three: each client's share of one core (user and
    system time over wall time) while all three speak and hear the other two,
    and the double's beside them for reference.

Each client is a probe process (build/tests/support/sfu_probe/plimor_sfu_probe)
with a tone of its own pitch for a microphone. This reports; it never fails a
build and is not part of the tests.

    /usr/bin/python3 bench/sfu_room.py [--build build] [--joins 5] [--seconds 20]
"""

import argparse
import json
import os
import queue
import secrets
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Process:
    """A child that prints one JSON object a line, read on a thread."""

    def __init__(self, command, environment=None):
        self.lines = queue.Queue()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=environment, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                self.lines.put(json.loads(line))
            except ValueError:
                pass

    def until(self, test, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if test(line):
                return line
        return None

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=15)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


class Double(Process):
    def __init__(self, build):
        environment = dict(os.environ, PLIMOR_SFU_KEY=secrets.token_hex(32))
        super().__init__(["/usr/bin/python3", os.path.join(ROOT, "tests/support/sfu_double/sfu_double.py"),
                          "--protocol-dir", os.path.join(build, "app/generated/sfu_protocol")], environment)
        ready = self.until(lambda line: line.get("event") == "ready", 30)
        if ready is None:
            sys.exit("the SFU double did not start")
        self.url = ready["url"]
        self.serial = 0

    def mint(self, identity, room):
        self.serial += 1
        self.process.stdin.write(json.dumps({"id": self.serial, "cmd": "mint", "identity": identity,
                                             "name": identity.title(), "room": room}) + "\n")
        self.process.stdin.flush()
        reply = self.until(lambda line: line.get("id") == self.serial, 30)
        return reply["token"]


def probe(build, double, identity, room, tone):
    return Process([os.path.join(build, "tests/support/sfu_probe/plimor_sfu_probe"), "--url", double.url,
                    "--token", double.mint(identity, room), "--tone", str(tone), "--seconds", "600"])


def hears(line, tones):
    return line.get("event") == "heard" and all(any(abs(hz - tone) <= 15 for hz in line["hz"]) for tone in tones)


def join_to_first_audio(build, double, joins):
    times = []
    speaker = probe(build, double, "speaker", "join-room", 660)
    speaker.until(lambda line: line.get("event") == "publishing", 60)
    for index in range(joins):
        listener = probe(build, double, "listener-%d" % index, "join-room", 440)
        line = listener.until(lambda line: line.get("event") == "first_audio", 60)
        if line is not None:
            times.append(line["ms"])
        listener.stop()
    speaker.stop()
    return times


def room_of_three(build, double, seconds):
    tones = {"ann": 440, "ben": 660, "cy": 880}
    clients = {name: probe(build, double, name, "three-room", tone) for name, tone in tones.items()}
    for name, client in clients.items():
        others = [tone for other, tone in tones.items() if other != name]
        if client.until(lambda line, others=others: hears(line, others), 120) is None:
            sys.exit("%s never heard the other two" % name)
    processes = dict(clients, double=double)
    start = {name: process.cpu_seconds() for name, process in processes.items()}
    began = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - began
    shares = {name: (process.cpu_seconds() - start[name]) / wall for name, process in processes.items()}
    for client in clients.values():
        client.stop()
    return shares


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--joins", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20)
    options = parser.parse_args()

    double = Double(options.build)
    try:
        times = join_to_first_audio(options.build, double, options.joins)
        if times:
            print("join to first audio: median %d ms, min %d ms, max %d ms over %d joins"
                  % (statistics.median(times), min(times), max(times), len(times)))
        else:
            print("join to first audio: no join heard anything")
        shares = room_of_three(options.build, double, options.seconds)
        for name, share in shares.items():
            print("CPU in a room of three, %-6s %5.1f %% of one core" % (name + ":", share * 100))
    finally:
        double.stop()


if __name__ == "__main__":
    main()
