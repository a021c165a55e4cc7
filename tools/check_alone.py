#!/usr/bin/env python3
"""Compiles each source of a unity batch on its own (syntax only), so that a
file that leans on an include of the file before it in its batch is caught:
the unity build hides such a fault until the batches are cut differently.

    tools/check_alone.py [--build build] [--jobs N] [path ...]

Paths (folders or sources, absolute or relative to the repository) narrow
the check; without them every batched source of the repository is checked:
app/, engine/, media_plugin/, runner/ and tests/ with tests/support/ (bench/
and fuzz/ are not batched). Generated sources in the build tree are left
out. Reads the build tree's compile_commands.json and its unity files, so
run it after a build. Prints what each failing source's compiler said and a
last summary line; exits 1 when a source fails, 2 when the build tree has no
compile commands."""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each source is checked without the target's precompiled header, though the
# batch it comes from is compiled with it. Only the GCC build applies that
# header: tools/clang_check.py drops it (clang cannot read GCC's format) and
# compiles every batch without it. A source that needs QString or QTest only
# through the header therefore breaks as soon as a batch starts with it, which
# is the fault this check is for.
DROPPED = {'-Winvalid-pch', '-fpch-preprocess'}
DROPPED_WITH_VALUE = {'-o', '-c'}


def alone_command(command, source):
    arguments = shlex.split(command)
    kept = []
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument in DROPPED_WITH_VALUE or (argument == '-include' and index + 1 < len(arguments)
                                              and arguments[index + 1].endswith('cmake_pch.hxx')):
            index += 2
            continue
        if argument in DROPPED:
            index += 1
            continue
        kept.append(argument)
        index += 1
    return kept + ['-fsyntax-only', source]


def batched_sources(build, folders):
    """(source, arguments, directory) for every batched source that is one of
    the paths (each ending in a slash) or lies below one."""
    generated = os.path.join(os.path.realpath(build), '')
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as commands:
        entries = json.load(commands)
    jobs = []
    for entry in entries:
        if '/Unity/unity_' not in entry['file']:
            continue
        with open(entry['file'], encoding='utf-8') as unity:
            sources = re.findall(r'#include "([^"]+\.cpp)"', unity.read())
        for source in sources:
            real = os.path.realpath(source)
            if real.startswith(generated) or not any(real == os.path.dirname(folder) or real.startswith(folder)
                                                     for folder in folders):
                continue
            if os.path.exists(real):
                jobs.append((real, alone_command(entry['command'], source), entry['directory']))
    return jobs


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default='build', help='the build tree (default: build)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2, help='compilers at once')
    parser.add_argument('folders', nargs='*', help='folders or sources to check (default: the whole repository)')
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    if not os.path.exists(os.path.join(build, 'compile_commands.json')):
        print('alone: %s has no compile_commands.json; build it first' % build, file=sys.stderr)
        return 2
    folders = [os.path.join(os.path.realpath(os.path.join(ROOT, folder)), '') for folder in options.folders or ['.']]
    jobs = batched_sources(build, folders)

    def check(job):
        source, arguments, directory = job
        done = subprocess.run(arguments, capture_output=True, text=True, cwd=directory)
        return source, done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
        for source, code, errors in pool.map(check, jobs):
            if code:
                failed += 1
                print('%s does not compile on its own:' % os.path.relpath(source, ROOT))
                print('\n'.join([line for line in errors.splitlines() if 'error' in line][:8]))
    print('alone: %d sources checked, %d failed' % (len(jobs), failed))
    sys.stdout.flush()
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
