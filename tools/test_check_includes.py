#!/usr/bin/env python3
"""The include check itself: a wrong-way include must fail it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_includes.py')


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as f:
        f.write(text)


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, 'app/core/INCLUDES', '+core/\n')
            write(root, 'app/data/INCLUDES', '+core/\n-core/internal/\n+data/\n')
            write(root, 'app/state/INCLUDES', '+core/\n+data/\n+state/\n')
            for path, text in files.items():
                write(root, path, text)
            done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            return done.returncode, done.stdout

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


if __name__ == '__main__':
    unittest.main()
