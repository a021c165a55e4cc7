"""What the client's benchmarks share: the demo service and a session handed
to the client, starting a program whose log goes to its standard error,
reading that log until a condition holds, reading its resident memory and
stopping it."""

import collections
import json
import os
import re
import select
import signal
import subprocess
import sys
import time
import urllib.request


class Demo:
    """The demo service (with `arguments`, such as its large account), and REST calls on it."""

    def __init__(self, build, folder, arguments=()):
        origin_file = os.path.join(folder, "origin")
        self.process = subprocess.Popen(
            [os.path.join(build, "tests/support/demo_service/plimor-demo-service"), *arguments,
             "--origin-file", origin_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        # The drawn password is printed, never passed on a command line.
        for line in self.process.stdout:
            found = re.match(r"Sign in with e-mail (\S+) and password (\S+)", line)
            if found:
                self.email, self.password = found.groups()
                break
        else:
            sys.exit("The demo service did not start")
        for _ in range(100):
            if os.path.exists(origin_file) and os.path.getsize(origin_file) > 0:
                self.origin, self.key = open(origin_file).read().split("\n")[:2]
                return
            time.sleep(0.1)
        self.stop()
        sys.exit("The demo service wrote no origin")

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def call(self, method, path, body=None, access=None):
        request = urllib.request.Request(self.origin + "/api/v1" + path, method=method,
                                         data=None if body is None else json.dumps(body).encode())
        request.add_header("Content-Type", "application/json")
        if access:
            request.add_header("Authorization", "Bearer " + access)
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)

    def sign_in(self):
        """A new session of the demo account, as the client's sign-in gets."""
        return self.call("POST", "/auth/login", {"email": self.email, "password": self.password})["session"]


def hand_session(folder, refresh):
    path = os.path.join(folder, "session")
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as file:
        file.write(refresh)
    return path


def private_display():
    """An Xvfb on a free display, as the desktop tests start one, and its name."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        sys.exit("Xvfb did not start")
    return server, ":" + number


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def resident_parts(pid):
    """KiB resident by kind (/proc/<pid>/smaps_rollup): anonymous memory (the
    heaps and stacks), files mapped, and shared memory (the window's image on
    an X server)."""
    parts = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            fields = line.split()
            if fields[0] in ("Rss:", "Anonymous:", "Shared_Clean:", "Private_Clean:", "Shared_Dirty:", "Private_Dirty:"):
                parts[fields[0][:-1]] = int(fields[1])
    return parts


def resident_by_mapping(pid):
    """KiB resident per mapped file, and for anonymous memory (the heaps)."""
    totals = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                path = fields[5] if len(fields) > 5 else ""
                name = os.path.basename(path) if path.startswith("/") else "anonymous (heaps, stacks)"
            elif fields[0] == "Rss:":
                totals[name] += int(fields[1])
    return totals


def run_until(command, environment, reached, limit):
    """Starts `command` and reads its standard error until `reached(log, process)`
    returns something other than None, the program ends, or `limit` seconds
    pass. Stops the program then, and returns what `reached` returned (or
    None) and the whole log."""
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + limit
    log = b""
    result = None
    try:
        while result is None and time.monotonic() < deadline:
            ready, _, _ = select.select([process.stderr], [], [], 0.5)
            if not ready:
                if process.poll() is not None:
                    break
                continue
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            log += chunk
            result = reached(log, process)
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log += process.stderr.read()
    return result, log.decode(errors="replace")
