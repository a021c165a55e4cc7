// The conversation lists rows for its newest messages only, and the older
// ones as the reader nears them or jumps to one: whatever the steps, the
// rows it lists are the newest of the whole list, in its order, stacked
// without a gap, and the view stands where the whole list would put it.
#include "core/json/readers.h"
#include "state/chat/chat_state.h"
#include "state/plimor_state.h"
#include "support/async_test.h"
#include "support/history_fixture.h"
#include "support/ui_test.h"
#include "ui/chat/chat_history.h"
#include "ui/kit/page/lazy_rows.h"

#include <QScrollArea>
#include <QScrollBar>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Runs scripted steps against a chat history filled by a fixture and checks the listing at opening
// and after each step. The table gives a message count and step strings; the test holds the
// messages, shows the history, and hands each string to an interpreter that acts through the
// scroll bar or the shared state and checks that step's own effect. A general check of the listed
// rows follows. A failed QVERIFY leaves just the helper it stands in, so the step loop asks
// currentTestFailed after both calls. A second test counts the requests made while scrolling to
// the oldest message.
class ChatHistoryListingTest : public QObject {
    Q_OBJECT

    HistoryFixture _list;
    // Raised before use, so the first id is 1001. It is not reset between table rows, which keeps
    // ids from repeating within a run.
    int _nextId = 1000;
    // The messages held at opening, oldest first. Jump and delete steps index into it, and later
    // steps leave it unchanged, so an index keeps its meaning after an arrival or a deletion.
    QList<Message> _held;

    PlimorState &state() { return _list.state(); }
    static QScrollBar *bar(ChatHistory *history) { return HistoryFixture::bar(history); }

    // Messages stand ten minutes apart from the given start: messages(3, 0) puts them at minutes
    // 0, 10 and 20. Ids rise with each call whatever the start, so a page of older messages has
    // higher ids than the ones it precedes.
    QList<Message> messages(int count, int fromMinute)
    {
        QList<Message> list;
        for (int i = 0; i < count; ++i) {
            const int id = ++_nextId;
            list.append(_list.message(id, fromMinute + i * 10, u"message %1"_s.arg(id)));
        }
        return list;
    }

    // A few turns: the list lists older rows after the turn that scrolled.
    static void settle()
    {
        // processEvents alone does not deliver deferred deletions outside a running event loop, so
        // they are sent by hand first. Otherwise rows given up with deleteLater would stay alive
        // while the checks read the list.
        for (int turn = 0; turn < 4; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    static int viewHeight(ChatHistory *history) { return history->rows()->scrollArea()->viewport()->height(); }

    // Negative when the row begins above the view. A row that is listed but not built has no
    // widget and gives INT_MIN, which fails the "in view" test of firstInView.
    static int topInView(ChatHistory *history, const QString &key)
    {
        QWidget *row = history->rows()->liveRowFor(key);
        return row ? row->mapTo(history->rows()->scrollArea()->viewport(), QPoint(0, 0)).y() : INT_MIN;
    }

    // The first message row whose top is in view.
    static QString firstInView(ChatHistory *history)
    {
        // Keys before listedFrom have no row, so the search starts there. The welcome row is
        // passed over because callers need a message as anchor; the result is empty when no row
        // qualifies.
        const QStringList &keys = history->keys();
        for (qsizetype at = history->listedFrom(); at < keys.size(); ++at)
            if (topInView(history, keys[at]) >= 0 && keys[at] != HistoryItem::welcomeKey)
                return keys[at];
        return {};
    }

    // The list holds exactly the rows from listedFrom on, in the whole
    // list's order, and its built rows follow one another without a gap.
    static void verifyListedTail(ChatHistory *history)
    {
        const QStringList &keys = history->keys();
        const qsizetype from = history->listedFrom();
        QVERIFY(from >= 0 && from < keys.size());
        QCOMPARE(qsizetype(history->rows()->rowCount()), keys.size() - from);
        // With five keys listed from 2, keys 0 and 1 must give -1 and keys 2 to 4 must give 0 to
        // 2. Together with the row count above, this leaves no place for a stray row.
        for (qsizetype at = 0; at < keys.size(); ++at)
            if (history->rows()->indexOf(keys[at]) != (at < from ? -1 : int(at - from)))
                QFAIL(qPrintable(u"row %1 of %2 (listed from %3) is listed at %4"_s.arg(at)
                                     .arg(keys.size())
                                     .arg(from)
                                     .arg(history->rows()->indexOf(keys[at]))));
        // Listed rows need not all have a widget, but those that do must be neighbours. Absent,
        // built, built, absent passes; built, absent, built fails at the third row, because the
        // gap has already ended the run.
        QWidget *previous = nullptr;
        bool builtRun = false;
        bool runEnded = false;
        for (qsizetype at = from; at < keys.size(); ++at) {
            QWidget *row = history->rows()->liveRowFor(keys[at]);
            if (!row) {
                runEnded = runEnded || builtRun;
                previous = nullptr;
                continue;
            }
            QVERIFY2(!runEnded, "the built rows are not one run");
            builtRun = true;
            // QRect's bottom is top + height - 1, hence the added 1: a row 40 high at 100 has its
            // bottom at 139, and the next must start at 140.
            if (previous)
                QCOMPARE(row->geometry().top(), previous->geometry().bottom() + 1);
            previous = row;
        }
        // Without a single built row the loop above would have compared nothing and passed.
        QVERIFY(builtRun);
    }

    void scrollUp(ChatHistory *history, int step, int times)
    {
        // The value is read afresh for each step, because rows listed above in the meantime move
        // it. Settling between steps lets the list add those rows before the next move.
        for (int i = 0; i < times; ++i) {
            bar(history)->setValue(std::max(0, bar(history)->value() - step));
            settle();
        }
    }

    void runStep(ChatHistory *history, const QString &step)
    {
        // "up 120 x10" splits into the verb, the amount 120 and, with the x cut off, 10 times. A
        // missing or non-numeric second word gives 0, as in "bottom" or "delete first-listed",
        // whose branches don't use the amount.
        const QStringList words = step.split(u' ');
        const QString &verb = words.first();
        const int amount = words.value(1).toInt();
        if (verb == u"up") {
            const int times = words.value(2).mid(1).toInt();
            // Measured from the bottom because rows added above change the bar's value but not
            // this distance. "up 120 x10" must end 1200 px further from the bottom, give or take
            // 2.
            const int before = history->rows()->distanceToBottom();
            scrollUp(history, amount, times);
            QVERIFY(bar(history)->value() > 0);
            QVERIFY2(qAbs(history->rows()->distanceToBottom() - (before + amount * times)) <= 2,
                     qPrintable(u"%1 from the bottom"_s.arg(history->rows()->distanceToBottom())));
        } else if (verb == u"top") {
            // Older rows listed above can push the bar off 0 again, so reaching the top takes
            // repeated passes until both conditions hold. The limit of 1000 turns a list that
            // stops growing into a failed comparison below instead of an endless loop.
            for (int pass = 0; pass < 1000 && (bar(history)->value() > 0 || history->listedFrom() > 0); ++pass) {
                bar(history)->setValue(0);
                settle();
            }
            QCOMPARE(history->listedFrom(), 0);
            QCOMPARE(bar(history)->value(), 0);
            QVERIFY(history->rows()->liveRowFor(HistoryItem::welcomeKey));
        } else if (verb == u"jump") {
            const QString target = _held[amount].id();
            state().chat().setJumpMessageId(target);
            state().notifyListeners();
            // The jump id going empty shows that the request was taken; the scroll position is
            // waited for separately. The target's top must come to 35% of the view's height, so
            // 210 in a view 600 high.
            QVERIFY(spinUntil([&] { return !state().chat().jumpMessageId(); }));
            QVERIFY(
                spinUntil([&] { return qAbs(topInView(history, target) - qRound(0.35 * viewHeight(history))) <= 2; }));
            settle();
            // Checked again after settling, since rows built or listed late could still shift the
            // target.
            QVERIFY(qAbs(topInView(history, target) - qRound(0.35 * viewHeight(history))) <= 2);
        } else if (verb == u"bottom") {
            history->showNewest();
            settle();
            QVERIFY(history->rows()->atBottom());
            QVERIFY(topInView(history, history->keys().last()) < viewHeight(history));
        } else if (verb == u"arrive") {
            const QString anchor = firstInView(history);
            const int top = topInView(history, anchor);
            // Minute 200000 lies after the longest list held here, whose 10000 messages end at
            // minute 99990, so the arrival must become the last key.
            const Message arrival = messages(1, 200000).first();
            state().chat()._upsert(arrival);
            state().notifyListeners();
            settle();
            QCOMPARE(history->keys().last(), arrival.id());
            QCOMPARE(topInView(history, anchor), top);
        } else if (verb == u"older") {
            const QString anchor = firstInView(history);
            const int top = topInView(history, anchor);
            const qsizetype from = history->listedFrom();
            const qsizetype count = history->keys().size();
            // For "older 50" the page starts at minute -1000 and ends at -510, wholly before the
            // first held message at 0. The new keys go above the listed part, so listedFrom grows
            // by 50 and the anchor must not move.
            _list.hold(messages(amount, -20 * amount));
            settle();
            QCOMPARE(history->keys().size(), count + amount);
            QCOMPARE(history->listedFrom(), from + amount);
            QCOMPARE(topInView(history, anchor), top);
        } else if (verb == u"delete") {
            const qsizetype from = history->listedFrom();
            const qsizetype listed = history->rows()->rowCount();
            // A place among the messages, or the oldest message listed.
            const QString gone = words.value(1) == u"first-listed" ? history->keys()[from] : _held[amount].id();
            // Asked before the removal, as the row is gone afterwards. Removing a listed message
            // costs one row and leaves listedFrom alone; removing one above shifts the later keys
            // down by one, so listedFrom drops by one and the row count stays.
            const bool wasListed = history->rows()->indexOf(gone) >= 0;
            state().chat().removeMessage(_list.channelId, gone);
            state().notifyListeners();
            settle();
            QVERIFY(!history->keys().contains(gone));
            QCOMPARE(history->listedFrom(), wasListed ? from : from - 1);
            QCOMPARE(history->rows()->rowCount(), wasListed ? listed - 1 : listed);
        } else {
            QFAIL(qPrintable(u"no step "_s + step));
        }
    }

private Q_SLOTS:
    void init() { QVERIFY(_list.open(u"listing"_s)); }
    void cleanup()
    {
        _held.clear();
        _list.close();
    }

    void theListedRowsAreTheNewestOfTheWholeList_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("everyRowAtOpen");
        QTest::newRow("a short channel lists every row") << 60 << QStringList() << true;
        QTest::newRow("a long channel lists its newest") << 10000 << QStringList() << false;
        QTest::newRow("scrolled up a little") << 10000 << QStringList{u"up 120 x10"_s} << false;
        QTest::newRow("scrolled up past the rows listed first") << 10000 << QStringList{u"up 300 x50"_s} << false;
        QTest::newRow("up to the oldest message") << 3000 << QStringList{u"top"_s} << false;
        QTest::newRow("a jump far up") << 10000 << QStringList{u"jump 20"_s} << false;
        // Index 9980 of 10000 is the twentieth newest message.
        QTest::newRow("a jump among the rows listed") << 10000 << QStringList{u"jump 9980"_s} << false;
        QTest::newRow("a jump, scrolled on, back to the newest")
            << 10000 << QStringList{u"jump 5000"_s, u"up 300 x20"_s, u"bottom"_s} << false;
        QTest::newRow("an arrival while scrolled up") << 10000 << QStringList{u"up 300 x10"_s, u"arrive"_s} << false;
        QTest::newRow("an older page above the rows listed")
            << 10000 << QStringList{u"up 120 x3"_s, u"older 50"_s} << false;
        QTest::newRow("a deletion above the rows listed") << 10000 << QStringList{u"delete 10"_s} << false;
        QTest::newRow("a deletion of the oldest row listed")
            << 10000 << QStringList{u"delete first-listed"_s, u"up 300 x40"_s} << false;
    }
    void theListedRowsAreTheNewestOfTheWholeList()
    {
        QFETCH(int, held);
        QFETCH(QStringList, steps);
        QFETCH(bool, everyRowAtOpen);
        _held = messages(held, 0);
        _list.hold(_held);
        ChatHistory *history = _list.show();
        settle();
        // The one key beyond the held messages is the welcome row.
        QCOMPARE(history->keys().size(), qsizetype(held + 1));
        QCOMPARE(history->listedFrom() == 0, everyRowAtOpen);
        // A long channel opens on a few screens of rows, at its newest.
        QVERIFY(history->rows()->rowCount() <= 3 * ChatHistory::listedRows);
        QVERIFY(history->rows()->atBottom());
        verifyListedTail(history);
        for (const QString &step : std::as_const(steps)) {
            runStep(history, step);
            // Stops at the first bad step and names it, since later steps would start from a wrong
            // position.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"after "_s + step));
            verifyListedTail(history);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"after "_s + step));
        }
    }

    // Near the oldest listed row the list lists more instead of asking the
    // service: only at the oldest message held does an older page go out.
    void theServiceIsAskedOnlyAtTheOldestHeldMessage()
    {
        _held = messages(3000, 0);
        _list.hold(_held);
        ChatHistory *history = _list.show();
        settle();
        const QString path = u"/channels/%1/messages"_s.arg(_list.channelId);
        // Counts just the requests with a "before" parameter, so other loads of the same path
        // don't disturb the result.
        const auto olderPages = [&] {
            const QList<FakeRequest> asked = _list.service().requestsTo("GET", path);
            return std::count_if(asked.begin(), asked.end(),
                                 [](const FakeRequest &request) { return request.query.hasQueryItem(u"before"_s); });
        };
        for (int pass = 0; pass < 1000 && history->listedFrom() > 0; ++pass) {
            bar(history)->setValue(0);
            settle();
            QCOMPARE(olderPages(), 0);
        }
        // Tells a loop that reached the oldest row from one that ran out of passes.
        QCOMPARE(history->listedFrom(), 0);
        bar(history)->setValue(0);
        QVERIFY(spinUntil([&] { return olderPages() == 1; }));
    }
};

PLIMOR_UI_TEST_MAIN(ChatHistoryListingTest)
#include "tst_chat_history_listing.moc"
