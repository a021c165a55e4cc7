#!/usr/bin/env python3
"""The glyph check itself, over a small tree: a code point missing from its
font, a glyph other than the reviewed one, a number right in one font and
drawn with the other, a stale review row and a twin of another picture fail
it; reviewed uses, in whatever form the screens write them, pass."""
import os
import unittest

from rule_check_tree import run_over

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_glyphs.py')

TABLE = '\n'.join([
    '# font\tcode\ticon\ttwin\trole',
    'line\t59648\tstar\t-\tfavourite',
    'line\t59649\tmicrophone\t-\tmicrophone',
    'line\t59650\tcalendar-blank\t-\tcalendar',
    'fill\t59648\tmicrophone\t59649\tmicrophone',
    'fill\t59649\taperture\t-\tphoto',
    'fill\t59650\tcalendar-blank\t59650\tcalendar',
]) + '\n'

SCREEN = '''#include "ui/kit/controls/glyph.h"

namespace plimor {

namespace {

constexpr char32_t favouriteGlyph = 59648;
constexpr char32_t photoGlyph = 0xE901;

struct Row {
    QString key;
    char32_t glyph;
};

QWidget *mark(char32_t glyph, QString label) { return new GlyphView(PGlyph::line(glyph), 16, label); }

} // namespace

void Tray::build()
{
    // A comment naming 59999 is no use.
    add(PGlyph::line(favouriteGlyph));
    add(PGlyph::fill(photoGlyph));
    add(mark(59649, u"mute"_s));
    const char32_t glyph = _on ? 59649 : 59650;
    add(PGlyph::fill(glyph));
}

const QList<Row> &rows()
{
    static const QList<Row> table{{u"events"_s, 59650}, {u"voice"_s, 59649}};
    return table;
}

} // namespace plimor
'''

REVIEW = '\n'.join([
    '# file\tsite\tfont\tglyph\tnote',
    'app/ui/voice/tray.cpp\tfavouriteGlyph\tline\tstar\t',
    'app/ui/voice/tray.cpp\tphotoGlyph\tfill\taperture\tthe camera source',
    'app/ui/voice/tray.cpp\tTray::build[mute]\tline\tmicrophone\t',
    'app/ui/voice/tray.cpp\tTray::build::glyph\tfill\taperture\t',
    'app/ui/voice/tray.cpp\tTray::build::glyph\tfill\tcalendar-blank\t',
    'app/ui/voice/tray.cpp\trows::table[events]\tline\tcalendar-blank\tthe review names the font',
    'app/ui/voice/tray.cpp\trows::table[voice]\tline\tmicrophone\t',
]) + '\n'


class CheckGlyphsTest(unittest.TestCase):
    def run_check(self, screen=SCREEN, review=REVIEW, table=TABLE, more=None):
        files = {
            'app/assets/icons/icon_table.tsv': table,
            'app/assets/icons/glyph_uses.tsv': review,
            'app/ui/voice/tray.cpp': screen,
        }
        return run_over(CHECK, {**files, **(more or {})})

    def test_reviewed_uses_pass(self):
        code, out = self.run_check()
        self.assertEqual((code, out), (0, ''))

    def test_a_code_point_missing_from_its_font_fails(self):
        code, out = self.run_check(screen=SCREEN.replace('favouriteGlyph = 59648', 'favouriteGlyph = 59771'))
        self.assertEqual(code, 1)
        self.assertIn('app/ui/voice/tray.cpp:7: favouriteGlyph: 59771 is not in the line font', out)

    def test_a_glyph_other_than_the_reviewed_one_fails(self):
        code, out = self.run_check(screen=SCREEN.replace('favouriteGlyph = 59648', 'favouriteGlyph = 59650'))
        self.assertEqual(code, 1)
        self.assertIn('favouriteGlyph: line 59650 draws calendar-blank, the review means star', out)

    def test_a_number_drawn_in_the_other_font_fails(self):
        # 59649 is the microphone of the line font and an aperture in the fill font.
        code, out = self.run_check(screen=SCREEN.replace('PGlyph::line(glyph), 16', 'PGlyph::fill(glyph), 16'))
        self.assertEqual(code, 1)
        self.assertIn('Tray::build[mute]: fill 59649 (aperture) is not in the review', out)

    def test_an_unreviewed_use_and_a_stale_row_fail(self):
        screen = SCREEN.replace('{u"voice"_s, 59649}', '{u"voices"_s, 59649}')
        code, out = self.run_check(screen=screen)
        self.assertEqual(code, 1)
        self.assertIn('rows::table[voices]: 59649 is not in the review', out)
        self.assertIn('glyph_uses.tsv:8: app/ui/voice/tray.cpp rows::table[voice] no longer draws line microphone', out)

    def test_a_review_naming_a_font_without_the_code_point_fails(self):
        review = REVIEW.replace('rows::table[events]\tline\tcalendar-blank', 'rows::table[events]\tfill\tcalendar-blank')
        screen = SCREEN.replace('{u"events"_s, 59650}', '{u"events"_s, 59651}')
        code, out = self.run_check(screen=screen, review=review)
        self.assertEqual(code, 1)
        self.assertIn('rows::table[events]: 59651 is not in the fill font', out)

    def test_a_twin_of_another_picture_fails(self):
        table = TABLE.replace('fill\t59648\tmicrophone\t59649', 'fill\t59648\tmicrophone\t59648')
        code, out = self.run_check(table=table)
        self.assertEqual(code, 1)
        self.assertIn('fill 59648 (microphone) stands in for line 59648 (star)', out)

    def test_a_header_constant_takes_its_font_from_the_files_that_include_it(self):
        header = 'namespace parts {\ninline constexpr char32_t flip = 59649;\n}\n'
        user = '#include "ui/voice/parts.h"\nvoid f() { add(PGlyph::fill(parts::flip)); }\n'
        review = REVIEW + 'app/ui/voice/parts.h\tparts::flip\tline\tmicrophone\t\n'
        code, out = self.run_check(review=review, more={'app/ui/voice/parts.h': header, 'app/ui/voice/user.cpp': user})
        self.assertEqual(code, 1)
        self.assertIn('parts.h:2: parts::flip: fill 59649 (aperture) is not in the review', out)
        self.assertIn('parts::flip no longer draws line microphone', out)


if __name__ == '__main__':
    unittest.main()
