#!/usr/bin/env python3
"""Splits a build's .ninja_log by kind of step: how many steps of each kind
ran and how many seconds they took together (each step runs on one core, so
on a machine that is not oversubscribed this is close to their CPU time)."""
import collections
import sys


def kind(output):
    name = output.rsplit('/', 1)[-1]
    if output.endswith('.gch'):
        return 'precompiled headers'
    if 'mocs_compilation' in output and output.endswith('.o'):
        return 'AUTOMOC units'
    if '_autogen' in output and not output.endswith('.o'):
        return 'moc and rcc steps'
    if output.endswith('.o'):
        if '/Unity/unity_' in output:
            base = 'unity batches'
        elif 'qrc_' in name or '_autogen' in output:
            return 'generated sources'
        else:
            base = 'single sources'
        if output.startswith('tests/'):
            return 'test objects (%s)' % base
        if output.startswith(('fuzz/', 'bench/')):
            return 'fuzz and benchmark objects'
        return 'library objects (%s)' % base
    if output.endswith('.a'):
        return 'static archives'
    if output.endswith(('.so', '.c', '.h', '.ttf', '.json', '.inc')):
        return 'links and generated files' if output.endswith('.so') else 'generated files'
    return 'links and generated files'


def main(path):
    steps = {}
    with open(path, encoding='utf-8') as log:
        for line in log:
            if line.startswith('#'):
                continue
            fields = line.rstrip('\n').split('\t')
            if len(fields) < 4:
                continue
            # A step with several outputs is listed once per output.
            steps[(fields[0], fields[1], fields[4] if len(fields) > 4 else fields[3])] = (
                int(fields[0]), int(fields[1]), fields[3])
    seconds = collections.Counter()
    counts = collections.Counter()
    for start, end, output in steps.values():
        seconds[kind(output)] += (end - start) / 1000
        counts[kind(output)] += 1
    total = sum(seconds.values())
    for name, value in seconds.most_common():
        print('  %-40s %5d steps %9.1f s %5.1f %%' % (name, counts[name], value, 100 * value / max(total, 1)))
    print('  %-40s %5d steps %9.1f s' % ('all steps', sum(counts.values()), total))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'build/.ninja_log')
