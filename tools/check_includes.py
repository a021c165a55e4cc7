#!/usr/bin/env python3
"""Fails when a source file includes a project header that its layer may not see.

Each layer folder holds an INCLUDES file: one rule a line, "+prefix" allows
quoted includes that start with the prefix, "-prefix" forbids them; the
longest matching prefix decides, and an include no rule matches is refused.
A file is governed by the INCLUDES file nearest above it; folders without one
(tests, benchmarks, fuzz targets) may include anything. Includes without a
folder ("moc" files, a neighbour in the same folder) are always allowed.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.c', '.mm')


def read_rules(path):
    rules = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if line[0] not in '+-' or len(line) < 2:
                sys.exit(f'{path}:{number}: a rule starts with + or - and names a prefix')
            rules.append((line[0] == '+', line[1:]))
    return rules


def decide(rules, target):
    best = None
    for allowed, prefix in rules:
        if target.startswith(prefix) and (best is None or len(prefix) > len(best[1])):
            best = (allowed, prefix)
    return best is not None and best[0]


def check(root):
    violations = []
    rules_by_dir = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')) and d not in ('third_party', 'node_modules'))
        rel = os.path.relpath(folder, root)
        if 'INCLUDES' in files:
            rules_by_dir[rel] = (rel, read_rules(os.path.join(folder, 'INCLUDES')))
        else:
            parent = os.path.dirname(rel) if rel != '.' else None
            inherited = None
            while parent is not None:
                if parent in rules_by_dir:
                    inherited = rules_by_dir[parent]
                    break
                parent = os.path.dirname(parent) if parent else None
            if inherited is not None:
                rules_by_dir[rel] = inherited
        governing = rules_by_dir.get(rel)
        if governing is None:
            continue
        layer, rules = governing
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    if '/' not in target or decide(rules, target):
                        continue
                    violations.append(f'{os.path.relpath(path, root)}:{number}: '
                                      f'{layer} may not include "{target}"')
    return violations


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    violations = check(os.path.abspath(root))
    for v in violations:
        print(v)
    if violations:
        print(f'{len(violations)} include(s) go the wrong way between layers')
        return 1
    print('include rules: every layer includes only what it may')
    return 0


if __name__ == '__main__':
    sys.exit(main())
