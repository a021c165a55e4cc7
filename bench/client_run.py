"""What bench/startup.py and bench/large_account.py share: starting a program
whose log goes to its standard error, reading that log until a condition
holds, reading its resident memory and stopping it."""

import os
import select
import signal
import subprocess
import time


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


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
