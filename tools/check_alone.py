#!/usr/bin/env python3
"""Compiles each source of a unity batch on its own (syntax only), so that a
file that leans on an include of the file before it in its batch is caught:
the unity build hides such a fault until the batches are cut differently.

    tools/check_alone.py [--build build] [--jobs N] [folder ...]

Folders narrow the check (default: app). Reads the build tree's
compile_commands.json; run it after a build."""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', default='build')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    parser.add_argument('folders', nargs='*', default=['app'])
    options = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(options.build)
    folders = [os.path.join(os.path.abspath(folder), '') for folder in options.folders]

    jobs = []
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as commands:
        for entry in json.load(commands):
            if '/Unity/unity_' not in entry['file']:
                continue
            with open(entry['file'], encoding='utf-8') as unity:
                sources = re.findall(r'#include "([^"]+\.cpp)"', unity.read())
            for source in sources:
                if any(source.startswith(folder) for folder in folders):
                    command = re.sub(r' -o \S+ -c \S+', ' -fsyntax-only -c ' + source, entry['command'])
                    jobs.append((source, command, entry['directory']))

    def check(job):
        source, command, directory = job
        done = subprocess.run(command, shell=True, capture_output=True, text=True, cwd=directory)
        return source, done.returncode, done.stderr

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for source, code, errors in pool.map(check, jobs):
            if code:
                failed += 1
                print('%s does not compile on its own:' % os.path.relpath(source, root))
                print('\n'.join([line for line in errors.splitlines() if 'error' in line][:5]))
    print('alone: %d sources checked, %d failed' % (len(jobs), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
