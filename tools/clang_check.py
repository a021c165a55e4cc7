#!/usr/bin/env python3
"""Checks that clang 14, the compiler of the fuzz build, accepts the units
that build compiles (the libraries, the program and the fuzz targets; the
tests and benchmarks never meet clang): each of their commands in a GCC
tree's compile_commands.json runs again under clang++-14 with -fsyntax-only,
which parses and checks the unit without generating code, so the pass costs
a fraction of a build. The tree's generated files (moc, protobuf, fonts) are
used as they are.

Most of a syntax-only pass is reading Qt's, QCoro's and Boost.JSON's headers,
so the pass first makes one precompiled header of them (clang's format) and
hands it to every unit, which cut a third of the pass. It is made with the
flags of the screens' library, which defines and includes the most, and used
without clang's check that each unit's flags match it: a unit that the header
does not suit is checked again without it, so the header can cost a unit a
second pass but can never refuse it.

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


ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def fuzz_build_unit(entry):
    build = os.path.realpath(entry['directory'])
    path = os.path.realpath(os.path.join(build, entry['file']))
    if not path.endswith(('.cpp', '.cxx', '.cc')):
        return False
    # A test's or benchmark's unit, whether a source of the tree or one the
    # build made (a unity batch), and wherever the build tree lies.
    for base in (ROOT, build):
        within = os.path.relpath(path, base)
        if within.startswith(('tests/', 'bench/')):
            return False
    return True


# What nearly every unit reads first.
SHARED_HEADERS = ['<QtCore>', '<QtGui>', '<QtWidgets>', '<QCoro/QCoroTask>', '<boost/json.hpp>', '<functional>',
                  '<memory>', '<optional>', '<vector>']


def is_source(argument):
    return argument.endswith(('.cpp', '.cxx', '.cc'))


def make_shared_header(entries, folder):
    """The precompiled header, or None when it cannot be made (each unit is
    then checked as it is)."""
    screens = [entry for entry in entries if 'plimor_ui.dir' in entry['file']]
    if not screens:
        return None
    entry = screens[0]
    flags = [argument for argument in clang_command(entry)[1:]
             if argument != '-fsyntax-only' and not is_source(argument)
             and not argument.startswith(('-MD', '-MT', '-MF'))]
    os.makedirs(folder, exist_ok=True)
    header = os.path.join(folder, 'shared_headers.h')
    with open(header, 'w', encoding='utf-8') as file:
        file.writelines('#include %s\n' % name for name in SHARED_HEADERS)
    output = header + '.pch'
    result = subprocess.run([COMPILER, '-x', 'c++-header'] + flags + [header, '-o', output],
                            cwd=entry['directory'], capture_output=True, text=True)
    return output if result.returncode == 0 else None


def takes_shared_header(entry):
    # Resources and empty units read none of those headers: loading it would
    # cost them more than they take.
    name = entry['file']
    return '/.rcc/' not in name and 'mocs_compilation' not in name and not name.endswith('/empty.cpp')


def check(entry, shared_header=None):
    command = clang_command(entry)
    if shared_header and takes_shared_header(entry):
        result = subprocess.run(command[:3] + ['-include-pch', shared_header, '-Xclang', '-fno-validate-pch'] +
                                command[3:], cwd=entry['directory'], capture_output=True, text=True)
        if result.returncode == 0:
            return entry['file'], 0, ''
    result = subprocess.run(command, cwd=entry['directory'], capture_output=True, text=True)
    return entry['file'], result.returncode, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default='build')
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    options = parser.parse_args()
    with open(os.path.join(options.build, 'compile_commands.json'), encoding='utf-8') as file:
        entries = [entry for entry in json.load(file) if fuzz_build_unit(entry)]
    shared_header = make_shared_header(entries, os.path.join(os.path.abspath(options.build), 'clang_check'))
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for name, status, errors in pool.map(lambda entry: check(entry, shared_header), entries):
            if status != 0:
                failed.append(name)
                print(errors, file=sys.stderr)
    print('clang 14: %d of %d units accepted' % (len(entries) - len(failed), len(entries)))
    for name in failed:
        print('  refused: ' + name)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
