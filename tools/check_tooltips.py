#!/usr/bin/env python3
"""Fails on a bare setToolTip( or QToolTip::showText( in the screens: Qt shows
a tip that looks like HTML as rich text, so every tip under app/ui/ goes
through plainToolTip or showPlainToolTip, which escape it. The helper itself
is the one place that calls Qt."""
import os
import re
import sys

HELPER = 'app/ui/kit/tips/plain_tool_tip.cpp'
BARE = {
    re.compile(r'\bsetToolTip\s*\('): 'a bare setToolTip( shows outside text as HTML; use plainToolTip(widget, text)',
    re.compile(r'\bQToolTip\s*::\s*showText\s*\('):
        'QToolTip::showText( shows outside text as HTML; use showPlainToolTip(widget, position, text)',
}


def bare_tooltips(root):
    found = []
    screens = os.path.join(root, 'app', 'ui')
    for folder, _, names in os.walk(screens):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.h')):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, '/')
            if path == HELPER:
                continue
            with open(full, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    for pattern, message in BARE.items():
                        if pattern.search(line):
                            found.append(f'{path}:{number}: {message}')
    return sorted(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = bare_tooltips(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
