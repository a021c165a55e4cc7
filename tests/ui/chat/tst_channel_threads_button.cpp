// The header's threads button: shown only where threads are available; its
// panel follows the load (loading, failure, empty, the roots) and opens the
// chosen thread only while its channel is still the open one.
#include "core/json/readers.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/channel_threads_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/slots/shell_slot.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/community_panel.h"

#include <QLabel>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// The tests change state, announce it and wait for the widgets to follow: the button appears with
// the channel, a click on its icon opens the panel, and the panel is found from the window by
// object name.
class ChannelThreadsButtonTest : public QObject {
    Q_OBJECT

    StateFixture _fixture;
    // Built from the fixture's state and handed to the button by reference, so it must outlive the
    // window and go before the fixture stops.
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    ChannelThreadsButton *_button = nullptr;
    FakeSeededAccount _account;
    QString _channelId;

    PlimorState &state() { return *_fixture.state; }
    FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }

    Channel channelRecord(const QString &id)
    {
        return Channel(records().channelFor(_account.userId, records().channel(id)));
    }

    // Passing false withdraws nothing: an id added earlier stays a thread channel. A test that
    // needs a channel without threads takes an id it has not passed with true.
    void openChannel(const QString &id, bool threads)
    {
        state().navigation().setChannel(channelRecord(id));
        if (threads)
            state().threads().addThreadChannel(id);
        // Announced after both changes, so a listener that reads the state here finds the channel
        // and its thread entry together.
        state().notifyListeners();
    }

    // Makes a message of the friend a thread root by giving it a reply count. The keys go into the
    // map addMessage returned, after the message was added, so the tests depend on that map being
    // the stored record. Entries of extra come last and win over keys already set.
    JsonMap root(const QString &content, qint64 replies, JsonMap extra = JsonMap())
    {
        JsonMap message = records().addMessage(_channelId, _account.friendId, content);
        message.insert(u"thread"_s, JsonMap{{u"count"_s, replies}});
        for (const JsonEntry &entry : extra)
            message.insert(entry.key, entry.value);
        return message;
    }

    // Null when the wait runs out, so callers verify the result before using it. The list can
    // exist before its content has loaded, so its tiles and labels need a wait of their own.
    QWidget *panelList()
    {
        QWidget *list = nullptr;
        spinUntil([&] { return (list = _window->findChild<QWidget *>(u"channel-threads-list"_s)) != nullptr; });
        return list;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _account = service().seedAccount();
        _fixture.signIn(_account.userId);
        _fixture.loadGuildsOf(_account.userId);
        const QString guildId = _account.guildIds.first();
        state().navigation().setGuild(state().guilds().guild(guildId));
        _channelId = _account.channelIds.value(guildId).first();
        _window = new QWidget;
        _window->resize(1000, 700);
        _button = new ChannelThreadsButton(*_context, _window);
        _button->move(900, 600);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // Deletes the button as well, which is a child of the window and was built with the
        // context reset next.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    void itShowsOnlyWhereThreadsAreAvailable()
    {
        QVERIFY(!_button->isVisible());
        openChannel(_channelId, true);
        QVERIFY(spinUntil([&] { return _button->isVisible(); }));
        QCOMPARE(_button->icon()->accessibleName(), _context->t(u"channelThreads"_s));
        // The guild's second channel was not given threads, so moving to it has to hide a button
        // that is already showing.
        openChannel(_account.channelIds.value(_account.guildIds.first()).at(1), false);
        QVERIFY(spinUntil([&] { return !_button->isVisible(); }));
    }

    void thePanelListsTheRootsInOrder()
    {
        root(u"Plans for the weekend"_s, 1);
        root(QString(), 3);
        root(u"ignored"_s, 2, JsonMap{{u"type"_s, u"poll"_s}, {u"poll"_s, JsonMap{{u"question"_s, u"Lunch?"_s}}}});
        openChannel(_channelId, true);
        QVERIFY(spinUntil([&] { return _button->isVisible(); }));
        _button->icon()->click();
        QWidget *list = panelList();
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->findChildren<PlimorTile *>().size() == 3; }));
        // Newest first: a poll's question, an empty text's stand-in, a text;
        // each with its replies.
        QStringList shown;
        // The names are compared in the order findChildren returns the tiles, not by their place
        // on the screen.
        for (auto *tile : list->findChildren<PlimorTile *>())
            shown.append(tile->accessibleName());
        QCOMPARE(shown, (QStringList{u"Lunch?, "_s + state().t(u"threadReplyCount"_s, 2).replace(u"{n}"_s, u"2"_s),
                                     state().t(u"chatThread"_s) + u", "_s +
                                         state().t(u"threadReplyCount"_s, 3).replace(u"{n}"_s, u"3"_s),
                                     u"Plans for the weekend, "_s + state().t(u"threadOneReply"_s)}));
    }

    void thePanelSaysWhatTheLoadGave_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("shown");
        // Nothing is queued for this row: the channel has no roots because the test adds none.
        QTest::newRow("no threads") << u"empty"_s << u"channel-threads-empty"_s;
        QTest::newRow("refused") << u"error"_s << u"channel-threads-failed"_s;
    }
    void thePanelSaysWhatTheLoadGave()
    {
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        // Queued before the channel opens, so the 403 is waiting whichever step sends the request.
        if (reply == u"error")
            service().enqueue("GET", u"/channels/%1/threads"_s.arg(_channelId),
                              FakeReply::error(403, u"forbidden"_s, u"Missing access"_s));
        openChannel(_channelId, true);
        QVERIFY(spinUntil([&] { return _button->isVisible(); }));
        _button->icon()->click();
        QWidget *list = panelList();
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->findChild<QLabel *>(shown) != nullptr; }));
        // The refusal is worded by the app's own permission text, not by the message the service
        // sent.
        if (reply == u"error")
            QCOMPARE(list->findChild<QLabel *>(shown)->text(), state().t(u"noPermission"_s));
    }

    void aChosenThreadOpensInItsChannel_data()
    {
        QTest::addColumn<bool>("switchChannel");
        QTest::newRow("same channel") << false;
        QTest::newRow("channel switched meanwhile") << true;
    }
    void aChosenThreadOpensInItsChannel()
    {
        QFETCH(bool, switchChannel);
        const QString rootId = string(root(u"Plans"_s, 2)[u"id"]);
        openChannel(_channelId, true);
        QVERIFY(spinUntil([&] { return _button->isVisible(); }));
        _button->icon()->click();
        QWidget *list = panelList();
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->findChild<PlimorTile *>() != nullptr; }));
        // Switches while the panel still shows the first channel's tiles, so the click below picks
        // a thread whose channel is no longer open.
        if (switchChannel)
            state().navigation().setChannel(channelRecord(_account.channelIds.value(_account.guildIds.first()).at(1)));
        list->findChild<PlimorTile *>(u"channel-thread-"_s + rootId)->click();
        // In the switched case nothing should happen, so there is no change to wait for. The fixed
        // pause gives a wrongly opened dialog time to appear before the check.
        QTest::qWait(100);
        DialogRoute *dialog = DialogRoute::current(_window);
        if (switchChannel) {
            QVERIFY(!dialog);
            return;
        }
        // On the desktop the thread opens beside the conversation.
        QVERIFY(spinUntil([&] {
            const auto thread = state().threads().activeThread();
            return thread && thread->rootId() == rootId;
        }));
    }
};

PLIMOR_UI_TEST_MAIN(ChannelThreadsButtonTest)
#include "tst_channel_threads_button.moc"
