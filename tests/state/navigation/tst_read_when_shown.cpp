// A channel shown at its newest end is read: acknowledged once for each
// newest message, not at all when already read that far (even while a
// message it does not hold keeps it unread), and again after one's own
// message so that it stays read.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/unread_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/guilds_state.h"
#include "support/async_test.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class ReadWhenShownTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    FakeSeededAccount account;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return service().records(); }

    QStringList acknowledged(const QString &channelId) const
    {
        QStringList ids;
        const QString prefix = u"/channels/%1/messages/"_s.arg(channelId);
        for (const FakeRequest &request : fixture.service->requests()) {
            const qsizetype at = request.path.indexOf(prefix);
            if (request.method == "POST" && at >= 0 && request.path.endsWith(u"/ack"))
                ids.append(request.path.mid(at + prefix.size()).chopped(4));
        }
        return ids;
    }

    ReadState shownReadState() { return state().unread().readState(*state().navigation().channel()); }

    void open(const QString &channelId)
    {
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId)));
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        account = service().seedAccount();
        fixture.signIn(account.userId);
        fixture.loadGuildsOf(account.userId);
        state().navigation().setGuild(state().guilds().guild(account.guildIds.first()));
    }
    void cleanup() { fixture.stop(); }

    void anUnreadChannelIsReadOncePerNewestMessage()
    {
        open(account.unreadChannelId);
        QVERIFY(shownReadState().unread);
        const QString newest = string(records().messages.value(account.unreadChannelId).last()[u"id"]);
        await(state().notifications().acknowledgeShown());
        QCOMPARE(acknowledged(account.unreadChannelId), QStringList{newest});
        QVERIFY(!shownReadState().unread);
        QCOMPARE(shownReadState().mentionCount.toInteger(), 0);
        // Shown again, or scrolled back to the end: nothing new to tell.
        await(state().notifications().acknowledgeShown());
        QCOMPARE(acknowledged(account.unreadChannelId).size(), 1);

        // One's own message, confirmed by the service, is read too.
        const JsonMap own = records().addMessage(account.unreadChannelId, account.userId, u"mine"_s);
        state().chat()._upsert(Message(own.copy()));
        await(state().notifications().acknowledgeShown());
        QCOMPARE(acknowledged(account.unreadChannelId), (QStringList{newest, string(own[u"id"])}));
        QVERIFY(!shownReadState().unread);
    }

    void aChannelReadToItsEndIsNotAcknowledgedAgain()
    {
        open(account.readChannelId);
        await(state().notifications().acknowledgeShown());
        QVERIFY(acknowledged(account.readChannelId).isEmpty());
    }

    // Still unread for a message it does not hold (deleted since, or not
    // fetched yet), a channel read to its newest held message asks nothing:
    // each acknowledgement would be answered alike, and shown again, asked
    // again.
    void aChannelReadPastWhatItHoldsIsNotAcknowledgedAgain()
    {
        open(account.unreadChannelId);
        const QString newest = state().chat().messages(account.unreadChannelId).last().id();
        state().unread().setReadState(account.unreadChannelId,
                                      ReadState{.lastReadId = newest, .mentionCount = 0, .unread = true});
        await(state().notifications().acknowledgeShown());
        await(state().notifications().acknowledgeShown());
        QVERIFY(acknowledged(account.unreadChannelId).isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(ReadWhenShownTest)
#include "tst_read_when_shown.moc"
