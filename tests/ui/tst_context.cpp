#include "support/test_main/test_main.h"
#include "ui/kit/theme/plimor_context.h"

#include "state/session/session_state.h"
#include "support/state_fixture.h"

#include <QtTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Views see the state only through their context: a change the state
// publishes must reach a watch, and only a real change of what it selects
// may rebuild it.
class ContextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QVERIFY(_fixture.start(false)); }
    void cleanup() { _fixture.stop(); }

    void watchFollowsTheStatesPublication()
    {
        PlimorContext context(_fixture.state.get());
        QObject owner;
        QStringList rebuilt;
        context.watch(
            &owner, [&] { return _fixture.state->session().userId(); },
            [&] { rebuilt.append(_fixture.state->session().userId()); });

        _fixture.signIn(u"7"_s);
        _fixture.state->notifyListeners();
        QCOMPARE(rebuilt, QStringList{u"7"_s});

        // Published again with nothing selected changed: no rebuild.
        _fixture.state->notifyListeners();
        QCOMPARE(rebuilt, QStringList{u"7"_s});
    }

    void swappingTheStateLeavesTheOldOneBehind()
    {
        PlimorContext context(_fixture.state.get());
        int notices = 0;
        connect(&context, &PlimorContext::stateChanged, this, [&] { ++notices; });

        context.setApp(nullptr);
        QCOMPARE(notices, 1);
        _fixture.state->notifyListeners();
        QCOMPARE(notices, 1);
    }

private:
    StateFixture _fixture;
};

PLIMOR_TEST_MAIN(ContextTest)
#include "tst_context.moc"
