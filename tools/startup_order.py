#!/usr/bin/env python3
"""Writes the order in which the application library's functions are laid
out (app/entry/startup_order.txt): first those that the program runs from its
start to the sign-in screen, so that they share as few pages as can hold
them.

The kernel maps a library's file a whole block at a time around each page
first touched, so the code of one screen spread over the whole library pages
nearly all of it in: laid out together, the sign-in path's code costs what
it weighs. The linker (lld's --symbol-ordering-file) places the listed
functions first, in the file's order, and everything else after them as
before; a name the library no longer has is passed over, so an old list only
loses some of its effect as the code changes. Run this after changes to the
start-up or the sign-in screen, on the build that the scripts make
(`Check`), and commit the list with them.

It starts the program as bench/startup.py does (a private Xvfb, the demo
service) with a module of the dynamic loader's audit interface
(tools/startup_pages.c, compiled here) that notes every page of the
library's code run until the sign-in screen shows, and lists each function
that lies on such a page, by address. Functions that merely share a page
with one that ran come along; run again on a library built with the list,
they meet other neighbours, and those that did not run fall out, so the
list tightens with each round.

    tools/startup_order.py [--build build]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from client_run import private_display  # noqa: E402

LIST = os.path.join(ROOT, "app", "entry", "startup_order.txt")
LIBRARY = "libplimor_app.so"


def pages_run(build, folder):
    """The offsets of the library's code pages run up to the sign-in screen."""
    module = os.path.join(folder, "startup_pages.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", module, os.path.join(ROOT, "tools", "startup_pages.c")],
                   check=True)
    origin_file = os.path.join(folder, "origin")
    service = subprocess.Popen(
        [os.path.join(build, "tests/support/demo_service/plimor-demo-service"), "--origin-file", origin_file],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    display, name = private_display()
    pages_file = os.path.join(folder, "pages")
    log_file = os.path.join(folder, "log")
    try:
        for _ in range(100):
            if os.path.exists(origin_file) and os.path.getsize(origin_file) > 0:
                break
            time.sleep(0.1)
        origin, key = open(origin_file).read().split("\n")[:2]
        environment = dict(os.environ)
        environment.update({
            "DISPLAY": name,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LOGGING_RULES": "plimor.root.info=true",
            "HOME": folder,
            "XDG_RUNTIME_DIR": folder,
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "LD_AUDIT": module,
            "STARTUP_PAGES_LIBRARY": LIBRARY,
            "STARTUP_PAGES_OUT": pages_file,
        })
        with open(log_file, "wb") as log:
            program = subprocess.Popen([os.path.join(build, "runner/plimor"), f"--service-origin={origin}",
                                        f"--i18n-public-key={key}"], env=environment, stderr=log,
                                       stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while b"screen: signIn" not in open(log_file, "rb").read():
            if program.poll() is not None or time.monotonic() > deadline:
                sys.exit("The program never showed the sign-in screen:\n" + open(log_file, errors="replace").read())
            time.sleep(0.2)
        # What the screen runs once it is up belongs to it as well.
        time.sleep(1)
        program.send_signal(signal.SIGUSR2)
        time.sleep(0.5)
        program.terminate()
        program.wait(30)
    finally:
        service.terminate()
        service.wait()
        display.terminate()
        display.wait()
    return {int(line, 16) for line in open(pages_file) if line.strip()}


def functions_on(library, pages):
    """The library's functions that lie on one of `pages`, by address."""
    found = []
    symbols = subprocess.run(["nm", "--defined-only", "--print-size", library], capture_output=True, text=True,
                             check=True).stdout
    for line in symbols.splitlines():
        fields = line.split()
        if len(fields) != 4 or fields[2] not in "tTwW":
            continue
        address, size, name = int(fields[0], 16), int(fields[1], 16), fields[3]
        if size and any(page * 4096 in pages for page in range(address // 4096, (address + size - 1) // 4096 + 1)):
            found.append((address, name))
    return [name for _, name in sorted(found)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    options = parser.parse_args()

    library = os.path.join(options.build, "app", LIBRARY)
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        names = functions_on(library, pages_run(options.build, folder))
    with open(LIST, "w") as out:
        out.write("# Written by tools/startup_order.py: the functions the start-up runs to the sign-in screen.\n")
        for name in names:
            out.write(name + "\n")
    print(f"{len(names)} functions in {os.path.relpath(LIST, ROOT)}")


if __name__ == "__main__":
    main()
