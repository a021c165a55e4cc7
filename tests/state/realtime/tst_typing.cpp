// The typing signal's spacing and the typing-style requests, in virtual time.

#include "state/chat/chat_state.h"
#include "state/chat/unread_state.h"
#include "state/realtime/typing_state.h"
#include "state/session/session_state.h"
#include "support/failure.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// QTest runs init() and cleanup() around every test function and around every data row, so each
// row signs in afresh and starts its own count of signals.
class TypingTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    FakeSeededAccount account;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    TypingState &typing() { return fixture.state->typing(); }

    // Signs in at the service double first, hands that session to the state, then loads. The wait
    // lets the unread summary finish before a test moves the clock. A channel is selected last,
    // because it is looked up by an id that has to be readable by then.
    void bootstrap()
    {
        account = service().seedAccount();
        const FakeSession session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
        const QString general = account.channelIds.value(account.guildIds.first()).first();
        await(state().chat().selectChannel(*state().chat()._readableChannel(general)));
    }

private Q_SLOTS:
    void init() { QVERIFY(fixture.start()); }
    void cleanup() { fixture.stop(); }

    // Keystrokes at these offsets (ms from the first) send this many signals.
    void signalsAreFiveWholeSecondsApart_data()
    {
        QTest::addColumn<QList<int>>("keystrokes");
        QTest::addColumn<int>("expected");
        QTest::newRow("one keystroke") << QList<int>{0} << 1;
        QTest::newRow("a burst") << QList<int>{0, 100, 2000, 4999} << 1;
        QTest::newRow("just five seconds") << QList<int>{0, 5000} << 2;
        // Spacing runs from the last signal sent, not from the first keystroke: 9900 is only 4900
        // ms after the signal at 5000, so there is no third one.
        QTest::newRow("4.9 s after the second") << QList<int>{0, 5000, 9900} << 2;
        // Signals go out at 0, 5000 and 10000. The keystroke at 12000 comes 2000 ms after the
        // third and adds none.
        QTest::newRow("typing on for 12 s") << QList<int>{0, 1000, 3000, 5000, 7000, 9000, 10000, 12000} << 3;
    }

    void signalsAreFiveWholeSecondsApart()
    {
        QFETCH(QList<int>, keystrokes);
        QFETCH(int, expected);
        bootstrap();
        int sent = 0;
        int elapsed = 0;
        for (int at : keystrokes) {
            // Offsets count from the first keystroke while the clock takes steps, so 0, 100, 2000
            // advance it by 0, 100 and 1900 ms.
            fixture.clock->advance(Milliseconds(at - elapsed));
            elapsed = at;
            // A signal is recognised by the timestamp moving. Two signals are at least 5000 ms
            // apart on this clock, so their timestamps can't be equal.
            const QDateTime before = typing().lastTypingSent();
            typing().typing();
            sent += typing().lastTypingSent() != before ? 1 : 0;
        }
        QCOMPARE(sent, expected);
    }

    void switchingChannelKeepsTheSpacing()
    {
        bootstrap();
        typing().typing();
        const QDateTime first = typing().lastTypingSent();
        const QStringList channels = account.channelIds.value(account.guildIds.first());
        await(state().chat().selectChannel(*state().chat()._readableChannel(channels.last())));
        // At 3000 ms the spacing is still running, and it belongs to the state as a whole: the
        // newly selected channel does not get a signal of its own.
        fixture.clock->advance(Milliseconds(3000));
        typing().typing();
        QCOMPARE(typing().lastTypingSent(), first);
    }

    void styleRequestsNeedTheSwitchAndTheSameSession()
    {
        bootstrap();
        QCOMPARE(typing().typingStyle(), nullptr);
        const std::optional<ApiError> off =
            failureOf<ApiError>(typing().reportTypingStyle(u"s1"_s, u"spam"_s, QString()));
        QVERIFY(off);
        QCOMPARE(off->code, u"session_changed"_s);

        typing().setTypingStylesEnabled(true);
        QVERIFY(typing().typingStyle() != nullptr);
        const JsonMap reply = await(typing().reportTypingStyle(u"s1"_s, u"spam"_s, u"loud"_s));
        QVERIFY(reply[u"ok"].isTrue());
        // One request recorded, although two reports were made: the one refused while the feature
        // was off never reached the service.
        QCOMPARE(service().records().typingStyleRequests.size(), 1);

        // The reset of the style area (sign-out, another session) turns a
        // request under way into "session_changed".
        QCoro::Task<JsonMap> pending = typing().resetTypingStyleFor(u"2002"_s);
        // A QCoro task starts running when it is created, so the request is already under way when
        // the reset comes.
        typing()._resetTypingStyle();
        const std::optional<ApiError> stale = failureOf<ApiError>(std::move(pending));
        QVERIFY(stale);
        QCOMPARE(stale->code, u"session_changed"_s);
        // Style requests and the reset do not count as typing signals, so the timestamp still
        // reads the start of 2000.
        QCOMPARE(typing().lastTypingSent(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(TypingTest)
#include "tst_typing.moc"
