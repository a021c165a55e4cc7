#!/usr/bin/env python3
"""The meta-type check itself: a type declared twice, a test declaring a type
it does not define, a standard type outside the shared columns header and a
declared container each fail it."""
import os
import unittest

from rule_check_tree import run_over

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_metatypes.py')


class CheckMetatypesTest(unittest.TestCase):
    def run_check(self, files):
        return run_over(CHECK, files)

    def test_declarations_beside_their_definitions_pass(self):
        code, out = self.run_check({
            'app/services/kinds.h': 'enum class SourceKind { Camera };\nQ_DECLARE_METATYPE(plimor::SourceKind)\n',
            'tests/state/tst_table.cpp': 'struct Row { int a; };\nQ_DECLARE_METATYPE(Row)\n',
            'tests/ui/tst_nested.cpp': 'class Window {\n    enum class Tray { none };\n};\n'
                                       'Q_DECLARE_METATYPE(Window::Tray)\n',
            'tests/support/test_columns.h': 'Q_DECLARE_METATYPE(std::optional<QString>)\n',
        })
        self.assertEqual(code, 0, out)

    def test_misplaced_declarations_fail(self):
        cases = {
            'twice': ({
                'app/core/json/json.h': 'Q_DECLARE_METATYPE(plimor::Json)\n',
                'tests/support/cells.h': 'Q_DECLARE_METATYPE( plimor::Json )\n',
            }, 'declared again'),
            'a test declares an app type': ({
                'app/services/kinds.h': 'enum class SourceKind { Camera };\n',
                'tests/services/tst_kinds.cpp': 'Q_DECLARE_METATYPE(plimor::SourceKind)\n',
            }, 'declare this one beside its definition'),
            'a test declares a standard type': ({
                'tests/state/tst_history.cpp': 'Q_DECLARE_METATYPE(std::optional<double>)\n',
            }, 'test_columns.h'),
            'a container': ({
                'app/data/records.h': 'struct Record {};\nQ_DECLARE_METATYPE(std::vector<plimor::Record>)\n',
            }, 'containers'),
        }
        for name, (files, reason) in cases.items():
            with self.subTest(name):
                code, out = self.run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(reason, out)


if __name__ == '__main__':
    unittest.main()
