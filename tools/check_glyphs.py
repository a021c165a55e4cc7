#!/usr/bin/env python3
"""Fails on an icon glyph the screens name by a code point that draws the wrong
picture, or none.

The two icon fonts number their glyphs separately from 59648 (U+E900), so the
same number is a calendar in the line font and an aperture in the fill font;
a number that is right in one font and used with the other draws something
else without any error. Every code point written under app/ui (a decimal from
59648 to 59903, a hexadecimal 0xE900 to 0xE9FF, or \\uE9xx in a string) is a
use. The check finds for each use:
- its site: the file, the enclosing class and function, the constant or table
  it initialises, and the text key beside it in a table row or call, so that a
  site survives edits around it;
- its font: from PGlyph::line/lineOnly/fill or PGlyph{...} around the number,
  around the constant's or table's uses, or around the char32_t parameter of a
  function or lambda of the same file it is handed to.
It fails on a code point missing from its font in app/assets/icons/icon_table.tsv,
on a use whose glyph differs from the reviewed app/assets/icons/glyph_uses.tsv
(file, site, font, intended glyph, meaning), on a reviewed use the code no
longer makes, and on a fill twin whose line glyph is another picture. A use
whose font the check cannot see takes the review's font.

Usage: check_glyphs.py [root] [--draft]; --draft prints the uses as review rows,
naming the glyphs the code draws today, to start a review from.
"""
import collections
import os
import re
import sys

TABLE = 'app/assets/icons/icon_table.tsv'
REVIEW = 'app/assets/icons/glyph_uses.tsv'
FIRST, LAST = 0xE900, 0xE9FF
NOT_A_GLYPH = '-'

DECIMAL = re.compile(r'(?<![\w.])(\d{5})(?![\w.])')
HEXADECIMAL = re.compile(r'(?<![\w.])0[xX]([0-9a-fA-F]{4})(?![\w.])')
ESCAPE = re.compile(r'\\u([0-9a-fA-F]{4})')
RAW = re.compile(r'R"([^(\s]*)\(')
# fillTwinOf takes a line code point: its twin is the same picture filled.
WRAPPERS = {'PGlyph::line': 'line', 'PGlyph::lineOnly': 'line', 'PGlyph::fill': 'fill', 'fillTwinOf': 'line'}
SELECTOR = r'(\w+)\s*\?\s*PGlyph::(fill|line|lineOnly)\(\s*{0}\s*\)\s*:\s*PGlyph::(fill|line|lineOnly)\(\s*{0}\s*\)'
CONTROL = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'decltype', 'alignof', 'co_return',
           'co_await', 'new', 'delete', 'throw', 'case', 'static_assert'}
QUALIFIERS = re.compile(r'^((const|override|noexcept|final|mutable|volatile|&&|&)\s*)*(->[^{]*)?$')
LABEL = re.compile(r'^\s*(?:(?:public|private|protected|signals|Q_SIGNALS|slots)\s*(?:slots\s*)?:(?!:)|'
                   r'case\b[^;:]*:(?!:)|default\s*:(?!:))\s*')
DECLARATION = re.compile(r'^\s*(?:(?:static|inline|constexpr|const|thread_local)\s+)*'
                         r'(?:[\w:]+(?:\s*<[^;=(){}]*>)?[\s*&]+(?:const\s+)?)?'
                         r'([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=(?!=)|\{)')
MACRO = re.compile(r'^\s*Q_[A-Z_]+\b(?:\s*\([^()]*\))?\s*')
PARAMETER = re.compile(r'\b(?:char32_t|bool)\s+([A-Za-z_]\w*)\s*(?:=[^,]*)?$')


def load_table(root):
    """The glyphs of each font by code point, and the table's own faults."""
    fonts = {'line': {}, 'fill': {}}
    twins = []
    faults = []
    with open(os.path.join(root, TABLE), encoding='utf-8') as rows:
        for number, row in enumerate(rows, 1):
            if row.startswith('#') or not row.strip():
                continue
            fields = row.rstrip('\n').split('\t')
            font, code, icon, twin = fields[0], int(fields[1]), fields[2], fields[3]
            if code in fonts[font]:
                faults.append(f'{TABLE}:{number}: {font} {code} is given twice')
            fonts[font][code] = icon
            if font == 'fill' and twin != '-':
                twins.append((number, code, icon, int(twin)))
    for number, code, icon, twin in twins:
        line = fonts['line'].get(twin)
        if line != icon:
            faults.append(f'{TABLE}:{number}: fill {code} ({icon}) stands in for line {twin} '
                          f'({line or "missing"}), so the adaptive icon draws another picture')
    return fonts, faults


def blank(text):
    """The code with comments, preprocessor lines and the insides of string
    and character literals blanked (offsets kept), and the string literals."""
    out = list(text)
    strings = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            end = i
            while end < n and (text[end] != '\n' or text[end - 1] == '\\'):
                end += 1
            for k in range(i, end):
                if out[k] != '\n':
                    out[k] = ' '
            i = end
            continue
        if c == '\n':
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if text.startswith('//', i):
            end = text.find('\n', i)
            end = n if end < 0 else end
            for k in range(i, end):
                out[k] = ' '
            i = end
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            end = n if end < 0 else end + 2
            for k in range(i, end):
                if out[k] != '\n':
                    out[k] = ' '
            i = end
            continue
        raw = RAW.match(text, i) if c == 'R' else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_') or text[i - 1] in 'uUL8'):
            close = ')' + raw.group(1) + '"'
            body = i + raw.end()
            end = text.find(close, body)
            end = n if end < 0 else end
            strings.append((i, end + len(close), text[body:end]))
            for k in range(body, end):
                if out[k] != '\n':
                    out[k] = ' '
            i = end + len(close)
            continue
        if c in '"\'':
            if c == "'" and i > 0 and text[i - 1].isdigit():  # a digit separator
                i += 1
                continue
            end = i + 1
            while end < n and text[end] != c and text[end] != '\n':
                end += 2 if text[end] == '\\' else 1
            if c == '"':
                strings.append((i, end + 1, text[i + 1:end]))
            for k in range(i + 1, min(end, n)):
                out[k] = ' '
            i = end + 1
            continue
        i += 1
    return ''.join(out), strings


class Group:
    """A bracketed stretch of code: a call's or a definition's parentheses, or
    a brace of a namespace, class, function, block, lambda or initialiser."""

    def __init__(self, kind, opener, start):
        self.kind = kind
        self.opener = opener
        self.start = start
        self.end = None
        self.name = ''
        self.callee = ''
        self.statement = 0
        self.parameters = []

    def holds(self, position):
        return self.start < position and (self.end is None or position < self.end)


def depth_zero(text, wanted):
    """Offsets in `text` of the characters in `wanted` outside any brackets."""
    depth = 0
    found = []
    for i, c in enumerate(text):
        if depth == 0 and c in wanted:
            found.append(i)
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
    return found


def matching(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] in '([{':
            depth += 1
        elif text[i] in ')]}':
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def parameters_of(list_text):
    """The names of a parameter list: char32_t ones, and bool ones (a font
    flag); None for the rest."""
    names = []
    if not list_text.strip():
        return names
    cuts = [-1] + depth_zero(list_text, ',') + [len(list_text)]
    for a, b in zip(cuts, cuts[1:]):
        found = PARAMETER.search(list_text[a + 1:b].strip())
        names.append(found.group(1) if found else None)
    return names


def callee_before(code, end):
    """The possibly qualified name that ends just before `end`, spaces allowed."""
    i = end
    while i > 0 and code[i - 1].isspace():
        i -= 1
    stop = i
    while True:
        while i > 0 and (code[i - 1].isalnum() or code[i - 1] == '_'):
            i -= 1
        if i == stop:
            return ''
        if i > 0 and code[i - 1] == '~':
            i -= 1
        j = i
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if j >= 2 and code[j - 2:j] == '::':
            k = j - 2
            while k > 0 and code[k - 1].isspace():
                k -= 1
            if k > 0 and (code[k - 1].isalnum() or code[k - 1] == '_'):
                i = k
                continue
        return re.sub(r'\s+', '', code[i:stop])


def classify_brace(head, inside_expression):
    """What a brace opens, from the statement before it: (kind, name, parameters)."""
    head = LABEL.sub('', head).strip()
    if inside_expression:
        tail = head.rstrip()
        if tail.endswith((')', ']', 'mutable')) or re.search(r'->[\w:<>\s*&]*$', tail):
            return 'lambda', '', lambda_parameters(tail)
        return 'init', '', []
    found = re.match(r'^(?:inline\s+)?namespace\b\s*([\w:]*)\s*$', head)
    if found:
        return 'namespace', found.group(1), []
    found = re.match(r'^(?:template\s*<.*>\s*)?(?:class|struct|union)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?(?::[^(){};=]*)?$',
                     head, re.S)
    if found:
        return 'class', found.group(1), []
    if re.match(r'^(?:typedef\s+)?enum\b', head):
        return 'block', '', []
    if re.search(r'(^|[^\w])(else|do|try)$', head):
        return 'block', '', []
    parens = [i for i in depth_zero(head, '(')]
    if not parens:
        if head.endswith(']'):
            return 'lambda', '', []
        return 'init', '', []
    first = parens[0]
    before = head[:first]
    close = matching(head, first)
    rest = head[close + 1:].strip()
    named = callee_before(before, len(before))
    keyword = named.split('::')[-1]
    if keyword in CONTROL:
        return 'block', '', []
    if depth_zero(before, '=[') or before.rstrip().endswith(']'):
        return 'lambda', '', lambda_parameters(head)
    if named and (not rest or QUALIFIERS.match(rest) or (rest.startswith(':') and not rest.startswith('::'))):
        return 'function', named, parameters_of(head[first + 1:close])
    return 'init', '', []


def lambda_parameters(head):
    close = head.rfind(')')
    if close < 0:
        return []
    depth = 0
    for i in range(close, -1, -1):
        if head[i] == ')':
            depth += 1
        elif head[i] == '(':
            depth -= 1
            if depth == 0:
                return parameters_of(head[i + 1:close])
    return []


class Source:
    """One file's code, its brackets and its string literals."""

    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.code, self.strings = blank(text)
        self.groups = []
        self.statement_at = []
        self._scan()

    def _scan(self):
        code = self.code
        stack = []
        statement = 0
        for i, c in enumerate(code):
            # Where the statement that holds each offset began.
            self.statement_at.append(statement)
            if c in '([':
                group = Group('paren' if c == '(' else 'bracket', c, i)
                group.callee = callee_before(code, i) if c == '(' else ''
                group.statement = statement
                stack.append(group)
                self.groups.append(group)
            elif c == '{':
                inside = bool(stack) and stack[-1].kind in ('paren', 'bracket')
                head_from = statement
                if inside:
                    head_from = stack[-1].start + 1
                kind, name, parameters = classify_brace(code[head_from:i], inside)
                group = Group(kind, c, i)
                group.name = name
                group.parameters = parameters
                group.statement = statement
                group.callee = callee_before(code, i)
                stack.append(group)
                self.groups.append(group)
                if kind not in ('init',):
                    statement = i + 1
            elif c in ')]}':
                if not stack:
                    continue
                group = stack.pop()
                group.end = i
                if group.opener == '{':
                    statement = group.statement if group.kind in ('init', 'lambda') else i + 1
            elif c == ';' and not (stack and stack[-1].kind in ('paren', 'bracket')):
                statement = i + 1
        for group in stack:
            group.end = len(code)

    def enclosing(self, position):
        # Groups are listed by their opening, so those that hold an offset
        # come in order from the outermost.
        return [g for g in self.groups if g.start < position and g.holds(position)]

    def scope_name(self, groups):
        parts = []
        for g in groups:
            if g.kind in ('namespace', 'class', 'function') and g.name and not (g.kind == 'namespace' and g.name == 'plimor'):
                parts.append(g.name)
        return '::'.join(parts)

    def statement_of(self, position, groups=None):
        return self.statement_at[position]

    def declared_name(self, position, groups=None):
        """The constant, variable or table whose initialiser holds `position`,
        and where its name stands."""
        start = self.statement_of(position)
        statement = self.code[start:position]
        skipped = 0
        while True:
            cut = LABEL.match(statement) or MACRO.match(statement)
            if not cut or not cut.group(0):
                break
            skipped += cut.end()
            statement = statement[cut.end():]
        found = DECLARATION.match(statement)
        if not found or found.group(1) in CONTROL:
            return None, None
        return found.group(1), start + skipped + found.start(1)

    def key_of(self, position, groups, literals):
        """The first text beside a use in the smallest bracket that holds no other use."""
        statement = self.statement_of(position, groups)
        for g in reversed(groups):
            if g.start < statement:
                break
            if any(p != position and g.holds(p) for p in literals):
                break
            for start, _, value in self.strings:
                if g.start < start < g.end and value:
                    return value
        return None

    def wrapper_font(self, position, groups, depth=0):
        """The font a use at `position` is drawn in, as the code around it says."""
        statement = self.statement_of(position, groups)
        for g in reversed(groups):
            if g.start < statement:
                break
            if g.opener == '(' and g.callee in WRAPPERS:
                return {WRAPPERS[g.callee]}
            if g.opener == '{' and g.kind == 'init' and g.callee.endswith('PGlyph'):
                inside = self.code[g.start:g.end]
                return {'fill' if 'Font::fill' in inside else 'line'}
        if depth >= 3:
            return set()
        name, at = self.declared_name(position)
        if name:
            # A constant of a namespace or a class is used all over its file;
            # a variable only in its function.
            scope = next((g for g in reversed(groups) if g.opener == '{' and g.kind != 'init'), None)
            local = scope is not None and scope.kind not in ('namespace', 'class')
            start, end = (scope.start, scope.end) if local else (0, len(self.code))
            fonts = self.fonts_of_name(name, start, end, depth + 1, skip=at)
            if fonts:
                return fonts
        return self.handed_font(position, groups, depth)

    def handed_font(self, position, groups, depth):
        """The font of a use handed to a char32_t parameter of a function or
        lambda of this file, from what the function does with it."""
        for g in reversed(groups):
            if g.opener != '(' or not g.callee:
                continue
            commas = [g.start + 1 + k for k in depth_zero(self.code[g.start + 1:g.end], ',')]
            index = sum(1 for k in commas if k < position)
            callee = g.callee.split('::')[-1]
            fonts = set()
            for definition in self.groups:
                if definition.opener != '{' or definition.kind not in ('function', 'lambda'):
                    continue
                name = definition.name.split('::')[-1] if definition.kind == 'function' else self.lambda_name(definition)
                if name != callee or index >= len(definition.parameters):
                    continue
                parameter = definition.parameters[index]
                if not parameter:
                    continue
                # A constructor may wrap it in its initialiser list.
                found = self.fonts_of_name(parameter, definition.statement, definition.end, depth + 1)
                chosen = self.chosen_font(definition, parameter, g, commas)
                fonts |= {chosen} if chosen and chosen in found else found
            if fonts:
                return fonts
            return set()
        return set()

    def chosen_font(self, definition, parameter, call, commas):
        """The font a call picks, when the function draws its parameter in
        either font by a flag the call passes as true or false."""
        body = self.code[definition.statement:definition.end]
        found = re.search(SELECTOR.format(re.escape(parameter)), body)
        if not found or found.group(1) not in definition.parameters:
            return None
        index = definition.parameters.index(found.group(1))
        cuts = [call.start] + commas + [call.end]
        if index + 1 >= len(cuts):
            return None
        argument = self.code[cuts[index] + 1:cuts[index + 1]].strip()
        chosen = {'true': found.group(2), 'false': found.group(3)}.get(argument)
        return WRAPPERS.get('PGlyph::' + chosen) if chosen else None

    def lambda_name(self, definition):
        found = re.search(r'(\w+)\s*=\s*\[[^\]]*\]\s*(?:\([^{]*)?$', self.code[definition.statement:definition.start])
        return found.group(1) if found else ''

    def fonts_of_name(self, name, start, end, depth, qualifier=None, skip=None):
        fonts = set()
        for m in re.finditer(r'(?<![\w.>])' + re.escape(name) + r'(?!\w)', self.code[start:end]):
            at = start + m.start()
            if at == skip:
                continue
            before = self.code[max(0, at - 80):at]
            if before.rstrip().endswith('::'):
                owner = re.search(r'(\w+)\s*::\s*$', before)
                if qualifier is not None and (not owner or owner.group(1) != qualifier):
                    continue
            fonts |= self.wrapper_font(at, self.enclosing(at), depth)
        return fonts


def literals_of(source):
    found = []
    for pattern, base in ((DECIMAL, 10), (HEXADECIMAL, 16)):
        for m in pattern.finditer(source.code):
            value = int(m.group(1), base)
            if FIRST <= value <= LAST:
                found.append((m.start(), value))
    for start, end, _ in source.strings:
        for m in ESCAPE.finditer(source.text[start:end]):
            value = int(m.group(1), 16)
            if FIRST <= value <= LAST:
                found.append((start + m.start(), value))
    return sorted(found)


Use = collections.namedtuple('Use', 'path site fonts code line')


CANDIDATE = re.compile(r'\b59[6-9]\d\d\b|0[xX][eE]9|\\u[eE]9')


class Sources:
    """The screens' files, read at once and parsed when first asked for."""

    def __init__(self, root):
        self.texts = {}
        self._parsed = {}
        for folder, _, names in os.walk(os.path.join(root, 'app', 'ui')):
            for name in sorted(names):
                if name.endswith(('.cpp', '.h')):
                    full = os.path.join(folder, name)
                    path = os.path.relpath(full, root).replace(os.sep, '/')
                    with open(full, encoding='utf-8', errors='replace') as f:
                        self.texts[path] = f.read()

    def parsed(self, path):
        if path not in self._parsed:
            self._parsed[path] = Source(path, self.texts[path])
        return self._parsed[path]


def uses_in(root):
    sources = Sources(root)
    uses = []
    for path in sorted(sources.texts):
        if not CANDIDATE.search(sources.texts[path]):
            continue
        source = sources.parsed(path)
        literals = literals_of(source)
        positions = [p for p, _ in literals]
        for position, value in literals:
            groups = source.enclosing(position)
            scope = source.scope_name(groups)
            declared, at = source.declared_name(position)
            site = '::'.join(part for part in (scope, declared) if part) or '(file)'
            key = source.key_of(position, groups, positions)
            if key:
                site += '[' + key + ']'
            fonts = source.wrapper_font(position, groups)
            if not fonts and declared and path.endswith('.h'):
                fonts = declared_fonts(sources, source, declared, at, groups)
            line = source.text.count('\n', 0, position) + 1
            uses.append(Use(path, site, frozenset(fonts), value, line))
    return uses


def declared_fonts(sources, source, name, position, groups):
    """The fonts a constant or table is drawn in, from its uses in its file
    and, for a header, in the files that include it."""
    owner = next((g for g in reversed(groups) if g.kind in ('namespace', 'class') and g.name), None)
    qualifier = owner.name if owner and owner.name != 'plimor' else None
    header = source.path[len('app/'):]
    fonts = set()
    for path, text in sources.texts.items():
        if path != source.path and ('"' + header + '"') in text and name in text:
            other = sources.parsed(path)
            fonts |= other.fonts_of_name(name, 0, len(other.code), 0, qualifier)
    return fonts


def load_review(root):
    rows = []
    faults = []
    full = os.path.join(root, REVIEW)
    if not os.path.exists(full):
        return rows, [f'{REVIEW}: missing']
    with open(full, encoding='utf-8') as lines:
        for number, row in enumerate(lines, 1):
            if row.startswith('#') or not row.strip():
                continue
            fields = row.rstrip('\n').split('\t')
            if len(fields) < 4:
                faults.append(f'{REVIEW}:{number}: a row is file, site, font, glyph and meaning, tab-separated')
                continue
            rows.append((number, fields[0], fields[1], fields[2], fields[3]))
    return rows, faults


def check(root):
    fonts, faults = load_table(root)
    review, review_faults = load_review(root)
    faults += review_faults
    uses = uses_in(root)
    reviewed = collections.defaultdict(list)
    for number, path, site, font, glyph in review:
        reviewed[(path, site)].append([number, font, glyph, False])
    for use in uses:
        rows = reviewed.get((use.path, use.site), [])
        where = f'{use.path}:{use.line}: {use.site}'
        drawn = sorted(use.fonts) or None
        if drawn is None:
            candidates = [row for row in rows if not row[3]]
            if not candidates:
                faults.append(f'{where}: {use.code} is not in the review ({REVIEW})')
                continue
            # The check cannot see the font: the review names it.
            row = next((r for r in candidates if r[2] == NOT_A_GLYPH or fonts.get(r[1], {}).get(use.code) == r[2]),
                       candidates[0])
            row[3] = True
            if row[2] == NOT_A_GLYPH:
                continue
            glyph = fonts.get(row[1], {}).get(use.code)
            if glyph is None:
                faults.append(f'{where}: {use.code} is not in the {row[1]} font')
            elif glyph != row[2]:
                faults.append(f'{where}: {row[1]} {use.code} draws {glyph}, the review means {row[2]}')
            continue
        for font in drawn:
            glyph = fonts[font].get(use.code)
            if glyph is None:
                faults.append(f'{where}: {use.code} is not in the {font} font')
                row = next((r for r in rows if not r[3] and r[1] == font), None)
                if row is not None:
                    row[3] = True
                continue
            row = next((r for r in rows if not r[3] and r[1] == font and r[2] == glyph), None)
            if row is None:
                row = next((r for r in rows if not r[3] and r[1] == font), None)
                if row is not None:
                    faults.append(f'{where}: {font} {use.code} draws {glyph}, the review means {row[2]}')
                else:
                    faults.append(f'{where}: {font} {use.code} ({glyph}) is not in the review ({REVIEW})')
            if row is not None:
                row[3] = True
    for (path, site), rows in sorted(reviewed.items()):
        for number, font, glyph, matched in rows:
            if not matched:
                faults.append(f'{REVIEW}:{number}: {path} {site} no longer draws {font} {glyph}')
    return faults, uses, fonts


def draft(uses, fonts):
    lines = ['# file\tsite\tfont\tglyph\tmeaning']
    for use in uses:
        for font in sorted(use.fonts) or ['?']:
            glyph = fonts.get(font, {}).get(use.code, '?')
            if font == '?':
                glyph = '/'.join(fonts[f].get(use.code, 'nothing') for f in ('line', 'fill'))
            lines.append(f'{use.path}\t{use.site}\t{font}\t{glyph}\t{use.code}')
    return lines


def main():
    arguments = [a for a in sys.argv[1:] if not a.startswith('--')]
    root = arguments[0] if arguments else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    faults, uses, fonts = check(root)
    if '--draft' in sys.argv:
        print('\n'.join(draft(uses, fonts)))
        return 0
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
