#!/usr/bin/env python3
"""Checks that clang 14, the compiler of the fuzz build, accepts the units
that build compiles (the libraries, the program and the fuzz targets; the
tests and benchmarks never meet clang): each of their commands in a GCC
tree's compile_commands.json runs again under clang++-14 with -fsyntax-only,
which parses and checks the unit without generating code, so the pass costs
a fraction of a build. The tree's generated files (moc, protobuf, fonts) are
used as they are.

    tools/clang_check.py [BUILD] [--jobs N]

Exits non-zero when a unit fails, after printing clang's errors."""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# GCC options clang does not take, and the precompiled header (GCC's format).
DROPPED = {'-fcoroutines', '-Winvalid-pch', '-fpch-preprocess', '-Wshadow=local', '-Wno-subobject-linkage', '-c'}
DROPPED_WITH_VALUE = {'-o', '-include'}
COMPILER = 'clang++-14'


def clang_command(entry):
    arguments = shlex.split(entry['command']) if 'command' in entry else list(entry['arguments'])
    while arguments and not arguments[0].endswith(('++', 'c++', 'g++')):
        arguments.pop(0)  # the ccache launcher
    arguments = arguments[1:]
    kept = []
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if argument in DROPPED_WITH_VALUE:
            index += 2
            continue
        if argument in DROPPED or argument.startswith(('-fuse-ld', '-fconcepts-diagnostics')):
            index += 1
            continue
        kept.append(argument)
        index += 1
    # Only errors count: the warnings of our code are GCC's to judge.
    return [COMPILER, '-fsyntax-only', '-w'] + kept


def fuzz_build_unit(entry):
    build = os.path.realpath(entry['directory'])
    source = os.path.relpath(os.path.realpath(os.path.join(build, entry['file'])), build)
    if source.startswith('..'):
        source = os.path.relpath(os.path.realpath(os.path.join(build, entry['file'])), os.path.dirname(build))
    return source.endswith(('.cpp', '.cxx', '.cc')) and not source.startswith(('tests/', 'bench/'))


def check(entry):
    result = subprocess.run(clang_command(entry), cwd=entry['directory'], capture_output=True, text=True)
    return entry['file'], result.returncode, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default='build')
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    options = parser.parse_args()
    with open(os.path.join(options.build, 'compile_commands.json'), encoding='utf-8') as file:
        entries = [entry for entry in json.load(file) if fuzz_build_unit(entry)]
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for name, status, errors in pool.map(check, entries):
            if status != 0:
                failed.append(name)
                print(errors, file=sys.stderr)
    print('clang 14: %d of %d units accepted' % (len(entries) - len(failed), len(entries)))
    for name in failed:
        print('  refused: ' + name)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
