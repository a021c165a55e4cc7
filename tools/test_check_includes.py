#!/usr/bin/env python3
"""The include check itself: a wrong-way include must fail it."""
import os
import unittest

from rule_check_tree import run_over

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_includes.py')


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files):
        rules = {
            'app/core/INCLUDES': '+core/\n',
            'app/data/INCLUDES': '+core/\n-core/internal/\n+data/\n',
            'app/state/INCLUDES': '+core/\n+data/\n+state/\n',
            'app/ui/INCLUDES': 'acyclic\n+core/\n+ui/\n',
        }
        return run_over(CHECK, {**rules, **files})

    def test_allowed_includes_pass(self):
        code, out = self.run_check({
            'app/data/http/api.h': '#include "core/json/json.h"\n#include "data/http/errors.h"\n',
            'app/state/hub.h': '#include "data/http/api.h"\n',
            'app/core/models/user.cpp': '#include "user.moc"\n#include <QString>\n',
            'tests/anything.cpp': '#include "state/hub.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_wrong_way_includes_fail(self):
        code, out = self.run_check({
            'app/core/models/user.h': '#pragma once\n\n#include "data/http/api.h"\n',
            'app/core/rules/deep/rule.cpp': '#include "state/hub.h"\n',
            'app/data/gateway/socket.cpp': '  #  include "state/hub.h"\n',
            'app/data/http/client.cpp': '#include "core/internal/detail.h"\n',
            'app/data/http/ui.cpp': '#include "ui/view.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('app/core/models/user.h:3: app/core may not include "data/http/api.h"', out)
        self.assertIn('app/core/rules/deep/rule.cpp:1: app/core may not include "state/hub.h"', out)
        self.assertIn('app/data/gateway/socket.cpp:1: app/data may not include "state/hub.h"', out)
        # The longer forbidding prefix wins over the shorter allowing one.
        self.assertIn('app/data/http/client.cpp:1: app/data may not include "core/internal/detail.h"', out)
        self.assertIn('app/data/http/ui.cpp:1: app/data may not include "ui/view.h"', out)


    def test_folders_that_use_each_other_one_way_pass(self):
        code, out = self.run_check({
            'app/ui/kit/button.h': '#include "core/json/json.h"\n',
            'app/ui/chat/tile.cpp': '#include "ui/kit/button.h"\n#include "ui/chat/tile.h"\n',
            'app/ui/shell/frame.cpp': '#include "ui/chat/tile.h"\n#include "ui/kit/button.h"\n',
            'app/ui/shell/sidebar/rows.cpp': '#include "ui/chat/tile.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_a_planted_cycle_fails(self):
        code, out = self.run_check({
            'app/ui/chat/tile.cpp': '#include "ui/community/poll.h"\n',
            'app/ui/community/poll.cpp': '#include "ui/shell/sidebar/menus.h"\n',
            'app/ui/shell/sidebar/menus.cpp': '#include "ui/chat/tile.h"\n',
            'app/ui/people/card.cpp': '#include "ui/chat/tile.h"\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn('app/ui: a cycle of includes app/ui/chat -> app/ui/community -> app/ui/shell -> app/ui/chat', out)
        # Each step names an include that makes it, so the fix can start there.
        self.assertIn('app/ui/community/poll.cpp:1 includes "ui/shell/sidebar/menus.h"', out)
        self.assertIn('app/ui/shell/sidebar/menus.cpp:1 includes "ui/chat/tile.h"', out)
        self.assertNotIn('people', out)

    def test_two_folders_that_include_each_other_fail(self):
        code, out = self.run_check({
            'app/ui/voice/dock.cpp': '#include "ui/call/glyph.h"\n',
            'app/ui/call/glyph.cpp': '#include "ui/voice/dock.h"\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn('a cycle of includes app/ui/call -> app/ui/voice -> app/ui/call', out)

    def test_a_cycle_inside_one_folder_is_its_own_affair(self):
        code, out = self.run_check({
            'app/ui/kit/menus/menu.cpp': '#include "ui/kit/controls/icon.h"\n',
            'app/ui/kit/controls/icon.cpp': '#include "ui/kit/menus/menu.h"\n',
        })
        self.assertEqual(code, 0, out)


if __name__ == '__main__':
    unittest.main()
