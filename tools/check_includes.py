#!/usr/bin/env python3
"""Fails when a source file includes a project header that its layer may not see.

Each layer folder holds an INCLUDES file: one rule a line, "+prefix" allows
quoted includes that start with the prefix, "-prefix" forbids them; the
longest matching prefix decides, and an include no rule matches is refused.
A file is governed by the INCLUDES file nearest above it; folders without one
(tests, benchmarks, fuzz targets) may include anything. Includes without a
folder ("moc" files, a neighbour in the same folder) are always allowed.

A line "acyclic" in a folder's INCLUDES says that the folders right below it
form no cycle of includes: where a folder reaches itself through the others,
the check fails and names one include of each step. The rules alone cannot
say that, since each folder's file lists only what it may use.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc', '.c', '.mm')


def read_rules(path):
    rules = []
    acyclic = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            if line == 'acyclic':
                acyclic = True
                continue
            if line[0] not in '+-' or len(line) < 2:
                sys.exit(f'{path}:{number}: a rule starts with + or - and names a prefix, or is "acyclic"')
            rules.append((line[0] == '+', line[1:]))
    return rules, acyclic


def decide(rules, target):
    best = None
    for allowed, prefix in rules:
        if target.startswith(prefix) and (best is None or len(prefix) > len(best[1])):
            best = (allowed, prefix)
    return best is not None and best[0]


def child_of(folder, target):
    """The folder right below `folder` that an include names, or None. An
    include is written from some root above the folder ("ui/chat/x.h" for
    app/ui/chat/x.h), so the shortest tail of the folder's path that starts
    the include decides."""
    parts = folder.split('/')
    for start in range(len(parts) - 1, -1, -1):
        prefix = '/'.join(parts[start:]) + '/'
        if target.startswith(prefix):
            rest = target[len(prefix):]
            return rest.split('/', 1)[0] if '/' in rest else None
    return None


def find_cycle(graph, members):
    """One cycle through the strongly connected `members`, as a node list."""
    start = min(members)
    path, seen = [start], {start}
    while True:
        nxt = sorted(n for n in graph[path[-1]] if n in members)
        if start in nxt and len(path) > 1:
            return path
        step = next((n for n in nxt if n not in seen), None)
        if step is None:
            # Every way on is taken: close the cycle at the first node met again.
            again = next(n for n in nxt if n in seen)
            return path[path.index(again):]
        path.append(step)
        seen.add(step)


def cycles(graph):
    """Tarjan's strongly connected components with more than one node."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(graph[node]):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def cycle_violations(root, acyclic_folders, includes):
    violations = []
    for folder in sorted(acyclic_folders):
        graph, example = {}, {}
        for path, number, target in includes:
            if not path.startswith(folder + '/'):
                continue
            rest = path[len(folder) + 1:]
            if '/' not in rest:
                continue
            source = rest.split('/', 1)[0]
            graph.setdefault(source, set())
            aim = child_of(folder, target)
            if aim is None or aim == source:
                continue
            graph.setdefault(aim, set())
            graph[source].add(aim)
            example.setdefault((source, aim), f'{path}:{number} includes "{target}"')
        for component in cycles(graph):
            ring = find_cycle(graph, component)
            names = ' -> '.join(f'{folder}/{n}' for n in ring + [ring[0]])
            steps = '; '.join(example[(a, b)] for a, b in zip(ring, ring[1:] + ring[:1]))
            violations.append(f'{folder}: a cycle of includes {names} ({steps})')
    return violations


def check(root):
    violations = []
    rules_by_dir = {}
    acyclic_folders = set()
    includes = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')) and d not in ('third_party', 'node_modules'))
        rel = os.path.relpath(folder, root)
        if 'INCLUDES' in files:
            rules, acyclic = read_rules(os.path.join(folder, 'INCLUDES'))
            rules_by_dir[rel] = (rel, rules)
            if acyclic:
                acyclic_folders.add(rel)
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
                    includes.append((os.path.relpath(path, root), number, target))
                    if '/' not in target or decide(rules, target):
                        continue
                    violations.append(f'{os.path.relpath(path, root)}:{number}: '
                                      f'{layer} may not include "{target}"')
    return violations + cycle_violations(root, acyclic_folders, includes)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    violations = check(os.path.abspath(root))
    for v in violations:
        print(v)
    if violations:
        print(f'{len(violations)} include(s) go the wrong way between layers or folders')
        return 1
    print('include rules: every layer includes only what it may')
    return 0


if __name__ == '__main__':
    sys.exit(main())
