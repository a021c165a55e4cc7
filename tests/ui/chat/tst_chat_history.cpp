// The conversation's message list over the state: rows kept by key across
// arrivals and pages, older pages near the top, the jump to a message, the
// row under a point and the empty channel.
#include "core/async/async.h"
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/chat/message_actions.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/servers/guilds_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/history_fixture.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/channel_welcome.h"

#include "ui/chat/chat_history.h"
#include "ui/chat/message_tile.h"
#include "ui/kit/page/lazy_rows.h"
#include "ui/kit/theme/plimor_context.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <time.h>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Shows the message list over a real state and a fake service, and checks which row widgets
// survive a change, where they stand and what is asked of the service. A test usually puts
// messages in with hold(), builds the list with show(), changes the state and lets the listeners
// hear of it. Rows are then found by key: a message's id, or "history-welcome" for the header that
// comes first. Rows away from the view may have no widget, so the tests scroll, wait or choose
// rows near the bottom where the list opens.
class ChatHistoryTest : public QObject {
    Q_OBJECT

    HistoryFixture _list;
    // Runs on through the whole test run, so no two messages built here share an id. It is raised
    // before use, which makes the first id 1001.
    int _nextId = 1000;

    FakeService &service() { return _list.service(); }
    FakeRecords &records() { return _list.records(); }
    PlimorState &state() { return _list.state(); }
    Channel channel() { return _list.channel(); }
    void hold(const QList<Message> &list) { _list.hold(list); }
    ChatHistory *show() { return _list.show(); }
    static QScrollBar *bar(ChatHistory *history) { return HistoryFixture::bar(history); }

    // A message a minute after the last, by the friend unless told.
    Message message(int minute, const QString &author = {})
    {
        // Ids follow the order of building and not the time: an older page built after a newer one
        // has higher ids but earlier minutes.
        ++_nextId;
        return _list.message(_nextId, minute, u"message %1"_s.arg(_nextId), author);
    }

    // Spaces the messages ten minutes apart: messages(3, 600) gives the minutes 600, 610 and 620.
    QList<Message> messages(int count, int fromMinute = 0)
    {
        QList<Message> list;
        for (int i = 0; i < count; ++i)
            list.append(message(fromMinute + i * 10));
        return list;
    }

    // The state is changed first, then the listeners are told, then the events they post are
    // handled. A message whose id is already held replaces the old one, which is how the edit test
    // uses this.
    void arrive(const Message &arrival)
    {
        state().chat()._upsert(arrival);
        state().notifyListeners();
        QCoreApplication::processEvents();
    }

    // Where a row stands in the view, from its top.
    int topInView(ChatHistory *history, const QString &key)
    {
        // A key without a built row gives INT_MIN, which fails the checks for a top of zero or
        // more. A row that begins above the visible part has a negative top.
        QWidget *row = history->rows()->liveRowFor(key);
        return row ? row->mapTo(history->rows()->scrollArea()->viewport(), QPoint(0, 0)).y() : INT_MIN;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed time zone keeps the times and day changes from depending on the machine; tzset()
        // makes the C library read the new value.
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
    }

    void init() { QVERIFY(_list.open(u"history"_s)); }
    void cleanup() { _list.close(); }

    void anEmptyChannelShowsItsWelcome_data()
    {
        QTest::addColumn<bool>("mayView");
        QTest::addColumn<QString>("noteKey");
        QTest::newRow("the reader sees the channel") << true << u"channelStart"_s;
        QTest::newRow("the reader may not see its history") << false << u"noChannelHistory"_s;
    }
    void anEmptyChannelShowsItsWelcome()
    {
        QFETCH(bool, mayView);
        QFETCH(QString, noteKey);
        // Set before the list is built, so the welcome is made with the right note from the start.
        state().session().setStandingOnly(!mayView);
        ChatHistory *history = show();
        auto *welcome = history->findChild<ChannelWelcome *>();
        QVERIFY(welcome && welcome->isVisible());
        auto *note = welcome->findChild<QLabel *>(u"channel-welcome-note"_s);
        QCOMPARE(note->text(), _list.context->t(noteKey));
        // Plain text, so that characters which look like markup are shown as they are.
        QCOMPARE(note->textFormat(), Qt::PlainText);
        QVERIFY(!history->rows()->isVisible());
        // The first message replaces it with the list.
        hold(messages(1));
        // The replaced welcome may still exist until its deletion runs, so a hidden one passes as
        // well.
        QVERIFY(!history->findChild<ChannelWelcome *>() || !history->findChild<ChannelWelcome *>()->isVisible());
        QVERIFY(history->rows()->isVisible());
        // Once there are messages, the header is a row of the list itself and comes before the
        // first of them.
        QCOMPARE(history->keys().first(), u"history-welcome"_s);
    }

    // A window around a message the channel does not hold: the list says so
    // and offers the newest messages instead.
    void aWindowWithoutMessagesOffersTheLatest()
    {
        ChatHistory *history = show();
        // Not awaited: the test follows the jump through what the list shows. No message with this
        // id was added, so the window around it comes back empty.
        runInBackground(state().chat().selectChannel(channel(), u"424242"_s), u"jump"_s);
        QVERIFY(test::spinUntil([&] {
            auto *empty = history->findChild<QWidget *>(u"history-context-empty"_s);
            auto *text = history->findChild<QLabel *>(u"history-context-text"_s);
            return empty && empty->isVisible() && text && text->text() == _list.context->t(u"historyUnavailable"_s);
        }));
        auto *latest = history->findChild<QWidget *>(u"history-latest"_s);
        QVERIFY(latest && latest->isVisible());
        // The click has to lead the state out of the window around a message and back to the
        // newest ones.
        QTest::mouseClick(latest, Qt::LeftButton, {}, latest->rect().center());
        QVERIFY(test::spinUntil([&] { return !state().chat().browsingMessageContext(); }));
        // The view it replaced may wait for its deletion.
        QVERIFY(test::spinUntil([&] {
            const QList<ChannelWelcome *> shown = history->findChildren<ChannelWelcome *>();
            return std::ranges::any_of(shown, [](ChannelWelcome *welcome) { return welcome->isVisible(); });
        }));
    }

    void theHeaderShowsTheTopicAsPlainText()
    {
        // The topic is changed in the service's records, so the channel has to be selected again
        // for the state to read it.
        records().channel(_list.channelId).insert(u"topic"_s, u"<b>not bold</b>"_s);
        await(state().chat().selectChannel(channel()));
        hold(messages(3));
        ChatHistory *history = show();
        // The list opens at the bottom, and the header's row is sure to be built only once the
        // view is at the top.
        history->rows()->scrollArea()->verticalScrollBar()->setValue(0);
        QVERIFY(spinUntil([&] { return history->rows()->liveRowFor(u"history-welcome"_s); }));
        auto *topic = history->findChild<QLabel *>(u"channel-welcome-topic"_s);
        QVERIFY(topic);
        QCOMPARE(topic->text(), u"<b>not bold</b>"_s);
        QCOMPARE(topic->textFormat(), Qt::PlainText);
    }

    void anArrivalKeepsEveryRowAndFadesInOnce()
    {
        hold(messages(5));
        ChatHistory *history = show();
        // Guarded pointers, null for rows with no widget yet; those are skipped in the comparison
        // after the arrival.
        QList<QPointer<QWidget>> before;
        QStringList keys = history->keys();
        for (const QString &key : keys)
            before.append(history->rows()->liveRowFor(key));
        // The five messages end at minute 40, so one at minute 100 belongs last.
        const Message arrival = message(100);
        arrive(arrival);
        for (qsizetype i = 0; i < keys.size(); ++i)
            if (before[i])
                QCOMPARE(history->rows()->liveRowFor(keys[i]), before[i].data());
        QCOMPARE(history->keys().last(), arrival.id());
        QVERIFY(spinUntil([&] { return history->rows()->liveRowFor(arrival.id()); }));
        auto *tile = history->rows()->liveRowFor(arrival.id())->findChild<MessageTile *>();
        QVERIFY(tile->options().animateEntrance);
        // The rows first shown do not fade in.
        auto *first = history->rows()->liveRowFor(keys.last())->findChild<MessageTile *>();
        QVERIFY(!first->options().animateEntrance);
    }

    void atTheBottomANewMessageStaysInView()
    {
        hold(messages(40));
        ChatHistory *history = show();
        // The list must open at the bottom, or the arrival would not test whether it stays there.
        QVERIFY(history->rows()->atBottom());
        const Message arrival = message(1000);
        arrive(arrival);
        QVERIFY(spinUntil([&] { return history->rows()->atBottom(); }));
        const int top = topInView(history, arrival.id());
        // Being at the bottom is not enough: the new row's top must also lie inside the visible
        // part.
        QVERIFY(top >= 0 && top < history->rows()->scrollArea()->viewport()->height());
    }

    void anOlderPageKeepsTheFirstVisibleMessageInPlace()
    {
        // Starting at minute 600 leaves room for an older page, which fills the minutes 0 to 290.
        hold(messages(40, 600));
        ChatHistory *history = show();
        // Half-way down, the view touches neither end, so the list has to correct its position by
        // the height of what goes in above.
        bar(history)->setValue(bar(history)->maximum() / 2);
        QCoreApplication::processEvents();
        QString anchor;
        // Takes the first row, in list order, whose top is in view or below. The header is passed
        // over because the older page goes in beneath it, so it is no fixed point.
        for (const QString &key : history->keys())
            if (topInView(history, key) >= 0 && key != u"history-welcome"_s) {
                anchor = key;
                break;
            }
        QVERIFY(!anchor.isEmpty());
        const int before = topInView(history, anchor);
        hold(messages(30, 0));
        QCoreApplication::processEvents();
        QCOMPARE(topInView(history, anchor), before);
        // 40 messages, 30 older ones and the header make 71, so hold() adds to what is there and
        // does not replace it.
        QCOMPARE(history->keys().size(), 71);
    }

    void aDeletionRemovesOnlyItsRow()
    {
        const QList<Message> list = messages(5);
        hold(list);
        ChatHistory *history = show();
        // The row below the deleted one has to move up with the same widget, not be built again.
        QPointer<QWidget> kept = history->rows()->liveRowFor(list[4].id());
        state().chat().removeMessage(_list.channelId, list[3].id());
        state().notifyListeners();
        QCoreApplication::processEvents();
        QVERIFY(!history->keys().contains(list[3].id()));
        QCOMPARE(history->rows()->liveRowFor(list[4].id()), kept.data());
    }

    void anEditRebuildsOnlyItsRow()
    {
        const QList<Message> list = messages(5);
        hold(list);
        ChatHistory *history = show();
        QPointer<QWidget> other = history->rows()->liveRowFor(list[3].id());
        QPointer<QWidget> edited = history->rows()->liveRowFor(list[4].id());
        // The change is made on a copy, so the message the state holds is replaced only when
        // arrive() hands over the new one.
        JsonMap record = list[4].record().copy();
        record.insert(u"content"_s, u"edited text"_s);
        arrive(Message(record));
        QCOMPARE(history->rows()->liveRowFor(list[3].id()), other.data());
        QWidget *row = history->rows()->liveRowFor(list[4].id());
        // The key stays the same but the widget has to be a new one, while the neighbour above
        // keeps its own.
        QVERIFY(row && row != edited.data());
        QCOMPARE(row->findChild<MessageTile *>()->message().content(), u"edited text"_s);
    }

    void manyMessagesKeepFewRowsBuilt()
    {
        hold(messages(10000));
        ChatHistory *history = show();
        // The keys cover the whole list, 10000 messages and the header, while widgets exist only
        // for a small part of it.
        QCOMPARE(history->keys().size(), 10001);
        QVERIFY2(history->rows()->liveRowCount() < 40, qPrintable(QString::number(history->rows()->liveRowCount())));
    }

    void typingAndPresenceBuildNoRow()
    {
        hold(messages(5));
        ChatHistory *history = show();
        QPointer<QWidget> row = history->rows()->liveRowFor(history->keys().last());
        const QStringList keys = history->keys();
        // The listeners are told of a change that touches no message, so both the keys and the
        // last row's widget must stay.
        state().changedInPlace();
        state().notifyListeners();
        QCoreApplication::processEvents();
        QCOMPARE(history->rows()->liveRowFor(history->keys().last()), row.data());
        QCOMPARE(history->keys(), keys);
    }

    void olderPagesAreAskedForOnceNearTheTop()
    {
        // The service gets 60 messages and the first page holds 50, so exactly 10 are left for the
        // older page.
        for (int i = 0; i < 60; ++i)
            records().addMessage(_list.channelId, _list.account.friendId, u"m%1"_s.arg(i),
                                 _list.start.addSecs(60LL * i));
        await(state().chat().selectChannel(channel()));
        ChatHistory *history = show();
        QCOMPARE(state().chat().messages(_list.channelId).size(), 50);
        // Forgets the request for the first page, so that the counts below are of older pages
        // alone.
        service().clearRequests();
        const QString path = u"/channels/%1/messages"_s.arg(_list.channelId);
        // Far from the top, nothing; near it, one request, however often
        // the list comes near while it runs.
        bar(history)->setValue(bar(history)->maximum() - 200);
        QCoreApplication::processEvents();
        QCOMPARE(service().requestsTo("GET", path).size(), 0);
        // Three moves near the top with no event handled between them: the first starts the
        // request, and the others find it running.
        bar(history)->setValue(30);
        bar(history)->setValue(100);
        bar(history)->setValue(0);
        QVERIFY(history->historyLoading());
        QVERIFY(spinUntil([&] { return !history->historyLoading(); }));
        QCOMPARE(service().requestsTo("GET", path).size(), 1);
        // The 50 messages already there and the 10 older ones.
        QCOMPARE(state().chat().messages(_list.channelId).size(), 60);
    }

    void aJumpFarUpLandsAtAThirdOfTheView()
    {
        const QList<Message> list = messages(2000);
        hold(list);
        ChatHistory *history = show();
        // The twenty-first of 2000 messages lies far above the bottom where the list opens, so its
        // row has yet to be built.
        const QString target = list[20].id();
        state().chat().setJumpMessageId(target);
        state().notifyListeners();
        // The list clears the requested id when it has carried out the jump, which is the sign to
        // start measuring.
        QVERIFY(spinUntil([&] { return !state().chat().jumpMessageId(); }));
        QVERIFY(spinUntil([&] {
            const int top = topInView(history, target);
            // In a view 600 pixels high the row's top should stand at 210, and anything from 208
            // to 212 passes.
            return qAbs(top - qRound(0.35 * history->rows()->scrollArea()->viewport()->height())) <= 2;
        }));
    }

    void aJumpToAnUnloadedMessageDoesNotMove()
    {
        hold(messages(200));
        ChatHistory *history = show();
        const int before = bar(history)->value();
        state().chat().setJumpMessageId(u"999999"_s);
        state().notifyListeners();
        // A jump that must not happen gives no signal to wait for, so the list gets a short time
        // in which it could wrongly move.
        QTest::qWait(50);
        QCOMPARE(bar(history)->value(), before);
        // The request stays for a later change of the list.
        QCOMPARE(state().chat().jumpMessageId(), std::optional<QString>(u"999999"_s));
    }

    void aNewerJumpStopsTheFirst()
    {
        const QList<Message> list = messages(2000);
        hold(list);
        ChatHistory *history = show();
        state().chat().setJumpMessageId(list[10].id());
        state().notifyListeners();
        // Replaced before the first pass runs.
        state().chat().setJumpMessageId(list[1990].id());
        state().notifyListeners();
        QVERIFY(spinUntil([&] { return !state().chat().jumpMessageId(); }));
        // Gives a leftover pass of the first jump time to show itself before the rows are checked.
        QTest::qWait(50);
        QVERIFY(history->rows()->liveRowFor(list[1990].id()));
        // The two targets are 1980 messages apart, so a built row for the first would mean that
        // the view had gone there too.
        QVERIFY(!history->rows()->liveRowFor(list[10].id()));
    }

    void theRowUnderAPointIsFound()
    {
        const QList<Message> list = messages(5);
        hold(list);
        ChatHistory *history = show();
        QWidget *row = history->rows()->liveRowFor(list[4].id());
        auto *tile = row->findChild<MessageTile *>();
        QCOMPARE(history->messageAt(tile->mapToGlobal(QPoint(0, 0))), tile);
        // The last pixel inside the tile is at width - 1 and height - 1; a point at y = height is
        // already outside, as the next check shows.
        QCOMPARE(history->messageAt(tile->mapToGlobal(QPoint(tile->width() - 1, tile->height() - 1))), tile);
        QVERIFY(history->messageAt(tile->mapToGlobal(QPoint(0, tile->height()))) != tile);
        // A point outside the list belongs to no message and gives null.
        QCOMPARE(history->messageAt(history->mapToGlobal(QPoint(-10, -10))), nullptr);
    }

    void theUnreadLineStandsAboveTheNewestWhileUnread_data()
    {
        QTest::addColumn<bool>("read");
        QTest::newRow("unread") << false;
        QTest::newRow("read") << true;
    }
    void theUnreadLineStandsAboveTheNewestWhileUnread()
    {
        QFETCH(bool, read);
        hold(messages(3));
        // The message is added to the service's records a day after the start and reaches the
        // state when the channel is selected below. It is thus the newest, whatever the held ones
        // are.
        const JsonMap newest =
            records().addMessage(_list.channelId, _list.account.friendId, u"newest"_s, _list.start.addDays(1));
        // The read mark is set to the newest message itself, so nothing after it remains unread.
        if (read)
            records().setReadState(_list.account.userId, _list.channelId, string(newest[u"id"_s]));
        await(state().chat().selectChannel(channel()));
        ChatHistory *history = show();
        const QStringList keys = history->keys();
        QCOMPARE(keys.last(), string(newest[u"id"_s]));
        // The line is part of the newest message's row, so finding it there or not has to match
        // the read mark.
        QCOMPARE(bool(history->rows()->liveRowFor(keys.last())->findChild<QWidget *>(u"history-unread-line"_s)), !read);
        QVERIFY(!history->rows()->liveRowFor(keys[keys.size() - 2])->findChild<QWidget *>(u"history-unread-line"_s));
    }

    // At the top, with the channel's header in view: the page goes in under
    // the header, the reader's first message stays where it was, and the
    // rows already built are kept as they are.
    void anOlderPageAtTheTopKeepsTheFirstMessageInPlace()
    {
        const QList<Message> held = messages(40, 600);
        hold(held);
        // With the channel's history marked as complete, standing at the top asks the service for
        // no older page, and the one added by hold() is the only change.
        state().chat().historyExhausted().insert(_list.channelId);
        ChatHistory *history = show();
        bar(history)->setValue(0);
        QCoreApplication::processEvents();
        const QString first = held.first().id();
        QVERIFY(history->rows()->liveRowFor(u"history-welcome"_s));
        const int before = topInView(history, first);
        // The header takes up the space above the first message, so its top must be below zero yet
        // still inside the view.
        QVERIFY(before > 0 && before < history->rows()->scrollArea()->viewport()->height());
        QList<QPointer<QWidget>> built;
        // Rows 1 to 3 are checked by widget, while the first message is checked by its place.
        for (qsizetype i = 1; i < 4; ++i)
            built.append(history->rows()->liveRowFor(held[i].id()));
        hold(messages(30, 0));
        // Compared straight after hold(), with no further events handled here, so a jump that is
        // put right later would still fail.
        QCOMPARE(topInView(history, first), before);
        for (qsizetype i = 1; i < 4; ++i)
            QCOMPARE(history->rows()->liveRowFor(held[i].id()), built[i - 1].data());
        QCOMPARE(history->keys().size(), 71);
    }

    // Changes heard within one frame reach the list at once: its rows are
    // the state's messages, and a row the changes left alone keeps its
    // widget. Past what the state remembers, the whole list is read.
    void changesOfOneFrameReachTheListTogether_data()
    {
        QTest::addColumn<int>("arrivals");
        QTest::newRow("a few") << 2;
        QTest::newRow("more than the state remembers") << 300;
    }
    void changesOfOneFrameReachTheListTogether()
    {
        QFETCH(int, arrivals);
        const QList<Message> list = messages(6);
        hold(list);
        ChatHistory *history = show();
        QPointer<QWidget> untouched = history->rows()->liveRowFor(list[0].id());
        QVERIFY(untouched);
        // The listeners are not told between the changes, so the arrivals, the edit and the
        // deletion reach the list in a single step.
        for (int i = 0; i < arrivals; ++i)
            state().chat()._upsert(message(100 + i));
        JsonMap record = list[1].record().copy();
        record.insert(u"content"_s, u"edited text"_s);
        state().chat()._upsert(Message(record));
        state().chat().removeMessage(_list.channelId, list[3].id());
        state().notifyListeners();
        QCoreApplication::processEvents();
        // The expected keys are read from the state, with the header in front. With two arrivals
        // that makes 8: the header, the six messages and the two new ones, less the deleted one.
        QStringList expected{u"history-welcome"_s};
        for (const Message &held : state().chat().messages(_list.channelId))
            expected.append(held.id());
        QCOMPARE(history->keys(), expected);
        // After many arrivals the edited row may have no widget, so the list is scrolled to it
        // before it is looked up.
        history->rows()->scrollToKey(list[1].id());
        QCoreApplication::processEvents();
        QWidget *edited = history->rows()->liveRowFor(list[1].id());
        QVERIFY(edited);
        QCOMPARE(edited->findChild<MessageTile *>()->message().content(), u"edited text"_s);
        // Keeping the same widget is asked for only in the small case; with 300 arrivals the whole
        // list is read again.
        if (arrivals < 10)
            QCOMPARE(history->rows()->liveRowFor(list[0].id()), untouched.data());
    }
};

PLIMOR_UI_TEST_MAIN(ChatHistoryTest)
#include "tst_chat_history.moc"
