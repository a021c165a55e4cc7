/*
 * Checks how the state publishes changes to its listeners. Gateway events are scheduled through
 * _scheduleGateway and wait in the batcher until the fixture's clock advances, which then emits
 * changed and raises the named signals, each at most once per frame. notifyListeners and
 * changedInPlace publish at once, and a publication also brings the tray menu and the soundboard
 * policy up to date. The tests read the outcome from the notification counter, the revisions, and
 * the fixture's trayMenus and journal.
 */
#include "state/chat/direct_messages_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/settings/settings_state.h"
#include "state/voice/voice_states_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

using Signal = ChangeBatcher::Signal;

class PublicationTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Qt Test runs all test functions on one object, so init sets this back to zero.
    int notifications = 0;

    PlimorState &state() { return *fixture.state; }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start(false));
        notifications = 0;
        // Connected after start, so notifications sent while starting are not counted.
        connect(fixture.state.get(), &PlimorState::changed, this, [this] { ++notifications; });
    }
    void cleanup() { fixture.stop(); }

    void eventsOfOneFrameGiveOneNotificationAndOneRaisePerSignal()
    {
        int presenceChanges = 0;
        // The notifier must stay in a variable: its destructor ends the subscription.
        QPropertyNotifier watch = state().batcher().bindablePresenceSignal().addNotifier([&] { ++presenceChanges; });
        for (int event = 0; event < 5; ++event) {
            state()._scheduleGateway();
            state()._scheduleGateway(Signal::presence);
            state()._scheduleGateway(Signal::typing);
        }
        QCOMPARE(notifications, 0);
        // Advancing by zero is enough to run the flush that is already due.
        fixture.clock->advance(Milliseconds(0));
        QCOMPARE(notifications, 1);
        QCOMPARE(state().batcher().presenceSignal(), 1);
        QCOMPARE(state().batcher().typingSignal(), 1);
        QCOMPARE(state().batcher().unreadSignal(), 0);
        QCOMPARE(presenceChanges, 1);

        // The next frame starts afresh.
        state()._scheduleGateway(Signal::unread);
        fixture.clock->advance(Milliseconds(0));
        // Still 1: the unread event named a signal, and such an event raises only that signal. The
        // one notification before came from the plain calls.
        QCOMPARE(notifications, 1);
        QCOMPARE(state().batcher().unreadSignal(), 1);
    }

    void whatAReplacementLetGoOfOutlivesItsFrame()
    {
        auto held = std::make_shared<int>(1);
        const std::weak_ptr<int> watch = held;
        bool aliveWhenPublished = false;
        const QMetaObject::Connection connection =
            connect(fixture.state.get(), &PlimorState::changed, this, [&] { aliveWhenPublished = !watch.expired(); });
        // The move gives up the test's own reference, so from here the batcher alone keeps the
        // value alive.
        state().batcher().releaseAfterFrame(std::move(held));
        state()._scheduleGateway();
        QVERIFY(!watch.expired());
        fixture.clock->advance(Milliseconds(0));
        // The lambda refers to locals of this function, so the connection must end before they do.
        disconnect(connection);
        QVERIFY(aliveWhenPublished);
        QVERIFY(watch.expired());

        // Without a notification of its own it still goes with the next flush.
        held = std::make_shared<int>(2);
        const std::weak_ptr<int> alone = held;
        state().batcher().releaseAfterFrame(std::move(held));
        fixture.clock->advance(Milliseconds(0));
        QVERIFY(alone.expired());
    }

    void nothingIsPublishedAfterDispose()
    {
        state()._scheduleGateway(Signal::presence);
        state()._scheduleGateway();
        // The tray stays silent before initialization in any case; with this set first, its
        // silence below is the work of dispose.
        state().setInitialized(true);
        state().dispose();
        fixture.clock->advance(Milliseconds(10));
        state().notifyListeners();
        state()._scheduleGateway();
        fixture.clock->advance(Milliseconds(10));
        QCOMPARE(notifications, 0);
        QCOMPARE(state().batcher().presenceSignal(), 0);
        QVERIFY(fixture.trayMenus.isEmpty());
        QVERIFY(fixture.journal.isEmpty());
    }

    void trayFollowsOnlyOnceInitializedAndOnlyWhenItChanges()
    {
        state().notifyListeners();
        QVERIFY(fixture.trayMenus.isEmpty());
        state().setInitialized(true);
        state().notifyListeners();
        // The second round builds the same menu, so it is not sent again.
        state().notifyListeners();
        QCOMPARE(fixture.trayMenus.size(), 1);
        const JsonMap menu = fixture.trayMenus.first();
        QCOMPARE(menu.keys(), (QList<QString>{u"inCall"_s, u"description"_s, u"labels"_s}));
        QCOMPARE(menu[u"description"], Json(u"Plimor"));
        QCOMPARE(menu[u"labels"].toList().size(), 6);

        state().callSummary = [] {
            PlimorState::CallSummary call;
            call.inCall = true;
            call.privateCall = true;
            call.muted = true;
            return call;
        };
        state().notifyListeners();
        QCOMPARE(fixture.trayMenus.size(), 2);
        const JsonMap inCall = fixture.trayMenus.last();
        QCOMPARE(string(inCall[u"description"]), state().t(u"voiceConnected") + u" · "_s + state().t(u"voiceCall"));
        // The third label offers the opposite of the current state: muted is true, so it reads
        // unmute.
        QCOMPARE(inCall[u"labels"].toList()[2], Json(state().t(u"unmute")));
    }

    // A view that edited records in place cannot tell which ones, so every
    // view selecting on a revision must rebuild.
    void anEditInPlaceRaisesEveryRevisionOnceAndNotifiesOnce()
    {
        const auto revisions = [this] {
            return QList<qint64>{
                state().settings().settingsRevision(),           state().guilds().membersRevision(),
                state().guildEntry().contentRevision(),          state().guilds().guildsRevision(),
                state().directMessages().dmsRevision(),          state().voiceStates().voiceStatesRevision(),
                state().directMessages().relationshipsRevision()};
        };
        // Read before the edit and raised by one each, so both a skipped revision and one raised
        // twice show up.
        QList<qint64> expected = revisions();
        for (qint64 &revision : expected)
            ++revision;
        state().changedInPlace();
        QCOMPARE(revisions(), expected);
        QCOMPARE(notifications, 1);
    }

    void theSoundboardPolicyComesBeforeTheTrayOnceThePlayerIsUsed()
    {
        state().setInitialized(true);
        state().notifyListeners();
        QCOMPARE(fixture.journal, QStringList{u"tray"_s});
        // Called for its effect, not its result: before this use the journal has only the tray
        // entry.
        state().soundboardPlayer();
        state().settings().setSettings(JsonMap{{u"status"_s, u"dnd"_s}});
        state().notifyListeners();
        QCOMPARE(fixture.journal, (QStringList{u"tray"_s, u"soundboard"_s, u"tray"_s}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(PublicationTest)
#include "tst_publication.moc"
