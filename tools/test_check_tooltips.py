#!/usr/bin/env python3
"""The tooltip check itself: a bare setToolTip( or QToolTip::showText( in the
screens fails it."""
import os
import unittest

from rule_check_tree import run_over

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_tooltips.py')


class CheckTooltipsTest(unittest.TestCase):
    def run_check(self, files):
        return run_over(CHECK, files)

    def test_tips_through_the_helper_pass(self):
        code, out = self.run_check({
            'app/ui/chat/view.cpp': 'plainToolTip(label, name);\n',
            'app/ui/kit/tips/plain_tool_tip.cpp': 'widget->setToolTip(escaped);\nQToolTip::showText(at, escaped, w);\n',
            'app/ui/people/badge.cpp': 'showPlainToolTip(this, at, label);\nQToolTip::hideText();\n',
            'app/services/tray.cpp': 'icon->setToolTip(title);\n',
        })
        self.assertEqual(code, 0, out)

    def test_bare_tips_in_the_screens_fail(self):
        code, out = self.run_check({
            'app/ui/chat/view.cpp': 'void f()\n{\n    label->setToolTip(name);\n}\n',
            'app/ui/voice/tile.h': '    void g() { setToolTip (title); }\n',
            'app/ui/kit/tips/other.cpp': 'image.setToolTip(alt);\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('app/ui/chat/view.cpp:3:', out)
        self.assertIn('app/ui/voice/tile.h:1:', out)
        self.assertIn('app/ui/kit/tips/other.cpp:1:', out)

    def test_tips_shown_by_hand_in_the_screens_fail(self):
        code, out = self.run_check({
            'app/ui/community/audit.cpp': 'if (tip)\n    QToolTip::showText(help->globalPos(), code, this);\n',
            'app/ui/people/badge.h': '    void h() { QToolTip :: showText (at, text); }\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('app/ui/community/audit.cpp:2:', out)
        self.assertIn('app/ui/people/badge.h:1:', out)
        self.assertIn('showPlainToolTip', out)


if __name__ == '__main__':
    unittest.main()
