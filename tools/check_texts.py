#!/usr/bin/env python3
"""Checks the client's texts against the sources that ask for them.

- Every key literal handed to the texts (`t(u"key"_s)`, `t("key")`,
  `context.t(u"key"_s, count)`, `textKey(u"key")`, ...) has a text in each
  built-in language: a key missing from one shows there as English, or as
  the key itself. Keys composed at run time ("notify_" + kind) are left to
  the test builds, which record every key asked for that the language lacks.
- A number placeholder (`{count}`, `{n}`, `{days}`, `{total}`) stands inside
  a plural form (`{count, plural, one{# server} other{# servers}}`), so that
  one thing is never counted as "1 servers". Positions and ordinals ("Day
  {n}", "Question {n} of {total}") and placeholders that hold no number are
  allowed by name below.
- A kit control that translates its own label (`PButton`, `PIcon`'s tip,
  `ToggleRow`, ...) is handed the key, not `t(key)`: the control looks its
  label up again on every language switch, and a text already translated
  is no key, so it would stay in the language it was made in. The key so
  handed must have its texts too.
"""
import json
import os
import re
import sys

LANGUAGES = ('en', 'pt', 'ja')
TABLES = 'app/assets/l10n/app_{}.arb'
SOURCES = 'app'

# The maker's typing-style editor words its texts through its own table.
OWN_TABLES = ('app/ui/typing_styles/',)

NUMBER_PLACEHOLDERS = {'count', 'n', 'days', 'total'}

# Texts whose number placeholder counts nothing, with the reason.
NOT_COUNTS = {
    'calMonthDay': 'the day of the month, an ordinal',
    'pollOptionNumber': 'the option\'s position, an ordinal',
    'onboardingStep': 'the question\'s position among all',
    'homePosition': 'the item\'s position among all',
    'calEmptyMonth': 'a month\'s name, not a number',
    'calUntil': 'a date, not a number',
    'pollOptionResult': 'a bare figure beside a percentage, with no word to agree',
    'chatReadCount': 'a bare figure after "Read by", with no word to agree',
}

KEY = r'[A-Za-z][A-Za-z0-9_]*'
# A whole literal as the first argument: a literal followed by "+" is the
# start of a composed key and is not one.
USE = re.compile(r'\b(?:t|textKey)\(\s*(?:QStringLiteral\(\s*u?"(' + KEY + r')"\s*\)|u?"(' + KEY + r')"(?:_s)?)\s*[,)]')
# The kit's controls that translate their label, and which argument holds it.
KIT_LABELS = {'PButton': 1, 'PTextButton': 1, 'ToggleRow': 1, 'PField': 1, 'RadioRow': 1, 'ChoiceChip': 1, 'PIcon': 2}
CONTROL = re.compile(r'\bnew\s+(' + '|'.join(KIT_LABELS) + r')\s*\(')
TRANSLATED = re.compile(r'^(?:[A-Za-z_][A-Za-z0-9_]*\s*(?:\.|->)\s*)?t\s*\(')
LITERAL_KEY = re.compile(r'^(?:QStringLiteral\(\s*u?"([a-z][A-Za-z0-9_]*)"\s*\)|u?"([a-z][A-Za-z0-9_]*)"(?:_s)?)$')
SELECTOR = re.compile(r'\s*(=?[A-Za-z0-9_:]+)\s*')
ARGUMENT = re.compile(r'\s*(\w+)\s*(?:,\s*(\w+)\s*)?')


def load_tables(root):
    tables = {}
    for language in LANGUAGES:
        with open(os.path.join(root, TABLES.format(language)), encoding='utf-8') as f:
            tables[language] = {key: value for key, value in json.load(f).items() if not key.startswith('@')}
    return tables


def sources(root):
    for folder, _, names in os.walk(os.path.join(root, SOURCES)):
        for name in sorted(names):
            if not name.endswith(('.cpp', '.h')):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root).replace(os.sep, '/')
            if path.startswith(OWN_TABLES):
                continue
            with open(full, encoding='utf-8', errors='replace') as f:
                yield path, f.read()


def key_uses(root):
    for path, source in sources(root):
        for match in USE.finditer(source):
            yield path, source.count('\n', 0, match.start()) + 1, match.group(1) or match.group(2)
        for line, label in kit_labels(source):
            key = LITERAL_KEY.match(label)
            if key:
                yield path, line, key.group(1) or key.group(2)


def skip_literal(source, at):
    """Past the C++ text or character literal opening at `at`."""
    quote, i = source[at], at + 1
    while i < len(source) and source[i] != quote:
        i += 2 if source[i] == '\\' else 1
    return i + 1


def arguments(source, at):
    """The top-level arguments of the call whose "(" is at `at`."""
    found, depth, start, i = [], 0, at + 1, at + 1
    while i < len(source):
        c = source[i]
        if c in '"\'':
            i = skip_literal(source, i)
            continue
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                found.append(source[start:i].strip())
                return found
            depth -= 1
        elif c == ',' and depth == 0:
            found.append(source[start:i].strip())
            start = i + 1
        i += 1
    return found


def kit_labels(source):
    for match in CONTROL.finditer(source):
        given = arguments(source, match.end() - 1)
        index = KIT_LABELS[match.group(1)]
        if index < len(given):
            yield source.count('\n', 0, match.start()) + 1, given[index]


def translated_labels(root):
    faults = []
    for path, source in sources(root):
        for line, label in kit_labels(source):
            translated = TRANSLATED.match(label)
            # A counted text, t(key, count), has no key that could stand for it.
            if translated and len(arguments(label, translated.end() - 1)) == 1:
                faults.append(f'{path}:{line}: a kit control is handed {label}; hand it the key, which it '
                              f'translates again on every language switch')
    return faults


def skip_quoted(text, at):
    """Past an ICU quoted part starting at `at` (an apostrophe)."""
    if at + 1 < len(text) and text[at + 1] in "{}#|'":
        end = text.find("'", at + 2) if text[at + 1] != "'" else at + 1
        return len(text) if end < 0 else end + 1
    return at + 1


def placeholders(text, at=0, counted=False, found=None):
    """Every simple placeholder of a message as (name, inside a plural form),
    and where the message ended (a closing brace, or the text's end)."""
    found = [] if found is None else found
    while at < len(text):
        c = text[at]
        if c == "'":
            at = skip_quoted(text, at)
            continue
        if c == '}':
            return found, at
        if c != '{':
            at += 1
            continue
        argument = ARGUMENT.match(text, at + 1)
        if not argument:
            at += 1
            continue
        name, kind = argument.group(1), argument.group(2)
        at = argument.end()
        if kind in ('plural', 'selectordinal', 'select'):
            inner = counted or kind != 'select'
            at = text.find(',', at) + 1 if text.startswith(',', at) else at
            while at < len(text) and text[at] != '}':
                selector = SELECTOR.match(text, at)
                at = selector.end() if selector else at
                if at < len(text) and text[at] == '{':
                    _, at = placeholders(text, at + 1, inner, found)
                    at += 1
                elif selector is None or selector.end() == selector.start():
                    at += 1
            at += 1
        else:
            found.append((name, counted))
            depth = 1
            while at < len(text) and depth:
                depth += {'{': 1, '}': -1}.get(text[at], 0)
                at += 1
    return found, at


def uncounted(tables):
    faults = []
    for language in LANGUAGES:
        for key, text in tables[language].items():
            if key in NOT_COUNTS:
                continue
            names = sorted({name for name, counted in placeholders(text)[0]
                            if name in NUMBER_PLACEHOLDERS and not counted})
            for name in names:
                faults.append(f'{TABLES.format(language)}: "{key}" shows {{{name}}} outside a plural form; '
                              f'write {{count, plural, one{{...}} other{{...}}}} and ask for it with t(key, count)')
    return faults


def missing_keys(root, tables):
    faults = []
    for path, line, key in key_uses(root):
        lacking = [language for language in LANGUAGES if not tables[language].get(key)]
        if lacking:
            faults.append(f'{path}:{line}: "{key}" has no text in {", ".join(lacking)}')
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    tables = load_tables(root)
    faults = missing_keys(root, tables) + uncounted(tables) + translated_labels(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
