#!/usr/bin/env python3
"""The texts check itself: a key in use that a language lacks fails it, and
so does a number shown outside a plural form, unless it counts nothing, and
a kit control handed a translated text instead of its key."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_texts.py')

CLEAN_TABLE = {
    'save': 'Save',
    'serverCount': '{count, plural, one{# server} other{# servers}}',
    'pulseMembers': '{count, plural, one{{n} member} other{{n} members}}',
    'pollOptionNumber': 'Option {n}',
    'greeting': 'Hi, {name}',
}


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


class CheckTextsTest(unittest.TestCase):
    def run_check(self, sources, tables=None):
        with tempfile.TemporaryDirectory() as root:
            for language in ('en', 'pt', 'ja'):
                table = dict(CLEAN_TABLE)
                table.update((tables or {}).get(language, {}))
                write(root, f'app/assets/l10n/app_{language}.arb', json.dumps(table))
            for path, text in sources.items():
                write(root, path, text)
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            return done.returncode, done.stdout

    def test_keys_every_language_has_pass(self):
        code, out = self.run_check({
            'app/ui/view.cpp': 'label(_context.t(u"save"_s));\ncontext->t("serverCount", n);\n'
                               'auto k = textKey(u"greeting");\nt(QStringLiteral("save"));\n'
                               # A composed key is for the test builds to find.
                               'state.t(u"notify_"_s + kind);\n',
            # The maker's typing styles have a table of their own.
            'app/ui/typing_styles/editor.cpp': 't(u"Salvar"_s);\n',
        })
        self.assertEqual(code, 0, out)

    def test_a_key_a_language_lacks_fails(self):
        code, out = self.run_check({
            'app/ui/chat/page.cpp': 'void f()\n{\n    _context.t(u"missedCall"_s);\n}\n',
            'app/state/notice.cpp': 'texts.t(u"pulseOnline", 3);\n',
        }, {'en': {'pulseOnline': '{count, plural, other{{n} online}}'},
            'pt': {'pulseOnline': '{count, plural, other{{n} online}}'}})
        self.assertEqual(code, 1)
        self.assertIn('app/ui/chat/page.cpp:3: "missedCall" has no text in en, pt, ja', out)
        self.assertIn('app/state/notice.cpp:1: "pulseOnline" has no text in ja', out)

    def test_a_count_outside_a_plural_fails(self):
        code, out = self.run_check({}, {
            'en': {'pulseMentions': '{n} mentions', 'inviteDays': 'Expires in {days} days'},
            'pt': {'pulseMentions': '{count, plural, one{{n} menção} other{{n} menções}}',
                   'inviteDays': '{count, plural, one{Expira em # dia} other{Expira em # dias}}'},
            # A count beside the plural form, not in it, is still uncounted.
            'ja': {'pulseMentions': 'メンション {n}{count, plural, other{件}}',
                   'inviteDays': '{count, plural, other{#日後に期限切れ}}'},
        })
        self.assertEqual(code, 1)
        self.assertIn('app_en.arb: "pulseMentions" shows {n} outside a plural form', out)
        self.assertIn('app_en.arb: "inviteDays" shows {days} outside a plural form', out)
        self.assertIn('app_ja.arb: "pulseMentions" shows {n} outside a plural form', out)
        self.assertNotIn('app_pt.arb', out)
        self.assertNotIn('pollOptionNumber', out)

    def test_a_kit_control_handed_a_translated_text_fails(self):
        code, out = self.run_check({
            'app/ui/view.cpp': 'auto *a = new PButton(_context, _context.t(u"save"_s), [this] { go(); });\n'
                               'auto *b = new PIcon(context, PGlyph::line(glyph(1, 2)),\n'
                               '                    context.t(open ? u"save"_s : u"greeting"_s), {});\n'
                               # Keys and a text as it stands are what the controls take; a
                               # counted text has no key to hand.
                               'auto *c = new PButton(_context, u"save"_s, [this] { f(u","_s, t(x)); });\n'
                               'auto *d = new PIcon(context, PGlyph::line(g), u"greeting"_s);\n'
                               'auto *e = new PTextButton(context, name, {});\n'
                               'auto *f = new ToggleRow(context, context.t(u"serverCount"_s, n), true, true, {});\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('app/ui/view.cpp:1: a kit control is handed _context.t(u"save"_s)', out)
        self.assertIn('app/ui/view.cpp:2: a kit control is handed context.t(open ? u"save"_s : u"greeting"_s)', out)
        self.assertEqual(out.count('kit control'), 2, out)

    def test_a_key_handed_to_a_kit_control_needs_its_texts(self):
        code, out = self.run_check({'app/ui/view.cpp': 'new PTextButton(context, u"seeAll"_s);\n'})
        self.assertEqual(code, 1)
        self.assertIn('app/ui/view.cpp:1: "seeAll" has no text in en, pt, ja', out)


if __name__ == '__main__':
    unittest.main()
