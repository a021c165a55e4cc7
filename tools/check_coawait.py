#!/usr/bin/env python3
"""Fails on a co_await whose awaited expression makes a lambda or a braced
temporary: g++ 12 copies such a temporary into the coroutine frame bitwise
and runs its destructor on both copies, so every shared value it holds loses
a reference it never took. Name the value first, then await a call of names.

A lambda or braced initialiser inside the body of a lambda that is named
before the await is fine: the await only sees the name."""
import os
import re
import sys

FOLDERS = ('app', 'media_plugin', 'engine', 'tests')
AWAIT = re.compile(r'\bco_await\b')
OPERATOR = re.compile(r'\boperator\s*$')
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^ ()\\\t\n]{0,16})\(')
OPENERS = {'(': ')', '[': ']', '{': '}'}
CLOSERS = set(OPENERS.values())


def blank(text, start, end):
    """Spaces for text[start:end], newlines kept so that offsets and lines hold."""
    return ''.join('\n' if c == '\n' else ' ' for c in text[start:end])


def code_only(text):
    """The text with comments blanked and the insides of string and character
    literals blanked (their quotes stay, so a literal still reads as one)."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            out.append(blank(text, i, end))
            i = end
        elif text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text, i, end))
            i = end
        elif c in 'uULR' and not (i and (text[i - 1].isalnum() or text[i - 1] == '_')) and RAW_STRING.match(text, i):
            raw = RAW_STRING.match(text, i)
            close = ')' + raw.group(1) + '"'
            end = text.find(close, raw.end())
            end = n if end < 0 else end + len(close)
            out.append('""' + blank(text, i + 2, end))
            i = end
        elif c == '"' or (c == "'" and not digit_separator(text, i)):
            end = i + 1
            while end < n and text[end] != c and text[end] != '\n':
                end += 2 if text[end] == '\\' else 1
            end = min(end, n)
            closed = end < n and text[end] == c
            out.append(c + blank(text, i + 1, end) + (c if closed else ''))
            i = end + 1 if closed else end
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def digit_separator(text, i):
    """Whether the quote at i sits inside a number, as in 1'000'000."""
    j = i
    while j and (text[j - 1].isalnum() or text[j - 1] in "_.'"):
        j -= 1
    return j < i and text[j].isdigit()


def operand_end(code, start):
    """Where the awaited expression that begins at start ends: at a ';' or ','
    of its own level, or at the bracket that closes the one around it."""
    depth = 0
    i = start
    while i < len(code):
        c = code[i]
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            if depth == 0:
                return i
            depth -= 1
        elif c in ';,' and depth == 0:
            return i
        i += 1
    return i


def previous_token(code, i):
    """Where the last character before i that is not a space stands."""
    i -= 1
    while i >= 0 and code[i].isspace():
        i -= 1
    return i


def temporary_in(code, start, end):
    """What the first lambda or braced temporary between start and end is,
    or None when the operand makes neither."""
    for i in range(start, end):
        c = code[i]
        if c == '[':
            before = previous_token(code, i)
            # After a name, a call or a subscript a bracket indexes; at the
            # start of the operand or after an operator it opens a lambda.
            if before < start or not (code[before].isalnum() or code[before] in '_)]'):
                return 'a lambda expression'
        elif c == '{':
            return 'a braced initialiser'
    return None


def temporaries(root):
    found = []
    for top in FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith(('.cpp', '.h')):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, '/')
                with open(full, encoding='utf-8', errors='replace') as f:
                    code = code_only(f.read())
                for match in AWAIT.finditer(code):
                    # An awaiter's own `operator co_await` declares; it awaits nothing.
                    if OPERATOR.search(code, max(0, match.start() - 40), match.start()):
                        continue
                    what = temporary_in(code, match.end(), operand_end(code, match.end()))
                    if what:
                        line = code.count('\n', 0, match.start()) + 1
                        found.append(f'{path}:{line}: co_await on {what}, which g++ 12 destroys twice; '
                                     'name the value before the co_await')
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    found = temporaries(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
