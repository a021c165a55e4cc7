#!/usr/bin/env python3
"""The co_await check itself: a lambda or a braced temporary in an awaited
expression fails it, names and plain calls pass."""
import os
import unittest

from rule_check_tree import run_over

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_coawait.py')

# (path, source, lines the check names; none means the source passes)
CASES = [
    ('app/ui/root/window.cpp', '''QCoro::Task<> maximize(QPointer<QWidget> window)
{
    co_await settle(window, [before](const QWidget &shown) {
        return shown.isMaximized() && shown.size() != before;
    });
}
''', [3]),
    ('tests/ui/chat/tst_sheet.cpp', '''QCoro::Task<> run()
{
    const auto done = co_await api.request(u"POST"_s,
                                           path,
                                           JsonMap{{u"name"_s, name}});
    co_await updater->check({.retryFailedInstall = true});
    co_await showMobileSheet(context, plimor, builder, {}, 0.85);
    co_await Sleep{clock, delay};
}
''', [3, 6, 7, 8]),
    ('engine/channels/call.cpp', '''QCoro::Task<int> run()
{
    co_return co_await [value]() -> QCoro::Task<int> { co_return value; }();
}
''', [3]),
    ('media_plugin/camera/open.h', '''    co_await perform(host, context,
                     [state]() -> QCoro::Task<> { co_await state->update(); });
''', [1]),
    ('app/state/named.cpp', '''QCoro::Task<> save(JsonMap settings)
{
    const JsonMap body{{u"settings"_s, settings}};
    co_await api.request(u"PATCH"_s, u"/users/@me/settings"_s, body);
    const auto onChunk = [this](qint64 received) { progress(received); };
    co_await transfer->download(size, onChunk);
    co_await std::move(pending);
    const Json first = co_await list[0];
}
''', []),
    ('app/ui/home/actions.cpp', '''QCoro::Task<> enter(PlimorContext *plimor, QString id)
{
    const ActionFactory enter = [plimor, id]() -> QCoro::Task<> {
        const auto same = [id](const Guild &guild) { return guild.id() == id; };
        const JsonMap body{{u"id"_s, id}};
        co_await plimor->app()->guildEntry().select(same, body);
    };
    co_await perform(context, plimor, enter);
}
''', []),
    ('tests/core/tst_literals.cpp', '''QCoro::Task<> run()
{
    co_await f(g(x), "a {b} [c]", u"{\\"d\\": 1}"_s, '{', '\\'', values[0]);
    co_await f(R"(a" {b)", R"json({"a": [1, {"b": 2}]})json");
    co_await f(x, // the {last} [one]
               y /* [y](){} and {z} */);
    co_await sleep(1'000);
    const JsonMap body{{u"id"_s, id}};
    if (co_await ready(x)) {
        co_return;
    }
    auto operator co_await() const { return Awaiter{state}; }
}
''', []),
    ('runner/desktop/outside.cpp', '''QCoro::Task<> run()
{
    co_await settle(window, [] { return true; });
}
''', []),
]


class CheckCoawaitTest(unittest.TestCase):
    def run_check(self, files):
        return run_over(CHECK, files)

    def test_each_case_names_exactly_its_temporaries(self):
        for path, text, lines in CASES:
            with self.subTest(path=path):
                code, out = self.run_check({path: text})
                named = sorted(int(line.split(':')[1]) for line in out.splitlines())
                self.assertEqual(named, lines, out)
                self.assertEqual(code, 1 if lines else 0, out)
                for line in out.splitlines():
                    self.assertTrue(line.startswith(path + ':'), line)

    def test_lambdas_and_braces_are_named_as_such(self):
        code, out = self.run_check({path: text for path, text, _ in CASES[:3]})
        self.assertEqual(code, 1)
        self.assertIn('app/ui/root/window.cpp:3: co_await on a lambda expression', out)
        self.assertIn('tests/ui/chat/tst_sheet.cpp:3: co_await on a braced initialiser', out)
        self.assertIn('engine/channels/call.cpp:3: co_await on a lambda expression', out)


if __name__ == '__main__':
    unittest.main()
