#!/usr/bin/env python3
"""Fails when a type is declared to Qt's meta-type system where it can be
declared twice. Q_DECLARE_METATYPE defines a specialisation, and the unity
build batches several files into one unit, so two files that declare the
same type break every build whose batches put them together, in one
configuration and not another. So a type is declared once, in the header
beside its definition; a test file declares only the types it defines
itself; standard types used as table cells are declared in
tests/support/test_columns.h; and no Qt or standard container is declared,
because Qt declares them for every element type it knows.

    tools/check_metatypes.py [ROOT]"""
import os
import re
import sys

FOLDERS = ('app', 'engine', 'media_plugin', 'runner', 'tests', 'bench', 'fuzz')
DECLARED = re.compile(r'^\s*Q_DECLARE_METATYPE\((.*)\)\s*$')
CONTAINERS = re.compile(r'^(QList|QVector|QMap|QHash|QSet|QPair|std::vector|std::list|std::map|std::pair|'
                        r'std::set|std::unordered_map|std::unordered_set)\s*<')
COLUMNS = 'tests/support/test_columns.h'


def defines(text, name):
    return re.search(r'\b(struct|class|enum\s+class|enum|union)\s+%s\b|\busing\s+%s\s*=' % (name, name), text)


def declarations(root):
    for folder in FOLDERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(('.cpp', '.h')):
                    continue
                full = os.path.join(base, name)
                path = os.path.relpath(full, root).replace(os.sep, '/')
                with open(full, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for number, line in enumerate(text.splitlines(), 1):
                    match = DECLARED.match(line)
                    if match:
                        yield path, number, re.sub(r'\s+', '', match.group(1)), text


def faults(root):
    found = []
    first = {}
    for path, number, declared, text in declarations(root):
        where = f'{path}:{number}: Q_DECLARE_METATYPE({declared})'
        if declared in first:
            found.append(f'{where} is declared again (first at {first[declared]}); declare it once, beside its '
                         'definition')
        else:
            first[declared] = f'{path}:{number}'
        if CONTAINERS.match(declared):
            found.append(f'{where}: Qt declares its containers itself')
            continue
        if path.startswith('tests/') and not path.startswith('tests/support/'):
            if declared.startswith('std::'):
                found.append(f'{where}: a standard type goes in {COLUMNS}')
                continue
            name = re.split(r'::', re.sub(r'<.*', '', declared))[-1]
            if not defines(text, name):
                found.append(f'{where}: a test declares only the types it defines; declare this one beside its '
                             'definition')
    return sorted(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = faults(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
