// The conversation list's rows before any widget: day dividers at the
// reader's midnight, the unread line, grouping, the top and bottom rows, and
// which messages fade in.
#include "support/ui_test.h"
#include "ui/chat/history_items.h"

#include <time.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

Message historyItemsMessage(const QString &id, const QString &createdAt, const QString &author = u"u1"_s)
{
    return Message(JsonMap{{u"id"_s, id},
                           {u"created_at"_s, createdAt},
                           {u"content"_s, u"text "_s + id},
                           {u"author"_s, JsonMap{{u"id"_s, author}, {u"username"_s, author}}}});
}

// "id@time" words, oldest first.
QList<Message> historyItemsList(const QString &words)
{
    QList<Message> list;
    for (const QString &word : words.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u'@');
        list.append(historyItemsMessage(parts[0], parts[1], parts.value(2, u"u1"_s)));
    }
    return list;
}

} // namespace

class ChatHistoryItemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Three hours behind UTC: the local midnight is 03:00 UTC.
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
    }

    void dayDividersFollowTheLocalMidnight_data()
    {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("dividedIds");
        QTest::newRow("one message has none") << u"a@2026-05-02T12:00:00Z"_s << QString();
        QTest::newRow("same local day across the UTC midnight")
            << u"a@2026-05-01T23:30:00Z b@2026-05-02T01:00:00Z"_s << QString();
        QTest::newRow("either side of the local midnight")
            << u"a@2026-05-02T02:59:00Z b@2026-05-02T03:01:00Z"_s << u"b"_s;
        QTest::newRow("several days") << u"a@2026-05-01T12:00:00Z b@2026-05-03T12:00:00Z c@2026-05-03T13:00:00Z "
                                         u"d@2026-05-04T12:00:00Z"_s
                                      << u"b d"_s;
        QTest::newRow("an unreadable time counts as the epoch") << u"a@never b@2026-05-02T12:00:00Z"_s << u"b"_s;
    }
    void dayDividersFollowTheLocalMidnight()
    {
        QFETCH(QString, messages);
        QFETCH(QString, dividedIds);
        QStringList divided;
        for (const HistoryItem &item : historyItems(historyItemsList(messages), {}))
            if (item.dayDivider)
                divided.append(item.key);
        QCOMPARE(divided.join(u' '), dividedIds);
    }

    void theLocalDayIsTheOneNamed()
    {
        const auto items = historyItems(historyItemsList(u"a@2026-05-02T02:00:00Z b@2026-05-02T04:00:00Z"_s), {});
        QCOMPARE(items[2].dayDivider, QDate(2026, 5, 2));
    }

    void theTopAndBottomRowsDependOnBrowsing_data()
    {
        QTest::addColumn<bool>("browsing");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("topKind");
        QTest::newRow("the channel") << false << u"history-welcome a b"_s << int(HistoryItem::Kind::welcome);
        QTest::newRow("a window around a message")
            << true << u"history-welcome a b history-newer"_s << int(HistoryItem::Kind::contextTop);
    }
    void theTopAndBottomRowsDependOnBrowsing()
    {
        QFETCH(bool, browsing);
        QFETCH(QString, keys);
        QFETCH(int, topKind);
        const auto items = historyItems(historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s),
                                        {.browsingContext = browsing});
        QStringList listed;
        for (const HistoryItem &item : items)
            listed.append(item.key);
        QCOMPARE(listed.join(u' '), keys);
        QCOMPARE(int(items.front().kind), topKind);
    }

    void theUnreadLineStandsAboveTheNewestOnly_data()
    {
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("marked");
        QTest::newRow("unread") << true << u"c"_s;
        QTest::newRow("read") << false << QString();
    }
    void theUnreadLineStandsAboveTheNewestOnly()
    {
        QFETCH(bool, unread);
        QFETCH(QString, marked);
        QStringList listed;
        const auto messages =
            historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s);
        for (const HistoryItem &item : historyItems(messages, {.channelUnread = unread}))
            if (item.unreadLine)
                listed.append(item.key);
        QCOMPARE(listed.join(u' '), marked);
    }

    void groupingNeedsAPreviousMessage()
    {
        const auto items = historyItems(
            historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z@u2"_s), {});
        QCOMPARE(items[1].grouped, false);
        QCOMPARE(items[2].grouped, true);
        QCOMPARE(items[3].grouped, false);
    }

    // Each row: builds of one channel in turn ("|" between builds), then the
    // ids that fade in.
    void entrances_data()
    {
        QTest::addColumn<QString>("builds");
        QTest::addColumn<QString>("fresh");
        QTest::newRow("the first build marks nothing")
            << u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s << QString();
        QTest::newRow("an arrival fades in")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s << u"b"_s;
        QTest::newRow("an arrival at the same second as the newest")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:00:00Z"_s << u"b"_s;
        QTest::newRow("an older page does not")
            << u"c@2026-05-02T12:00:00Z | a@2026-05-02T11:00:00Z b@2026-05-02T11:30:00Z c@2026-05-02T12:00:00Z"_s
            << QString();
        QTest::newRow("a first build after an empty channel marks nothing")
            << u" | a@2026-05-02T12:00:00Z"_s << QString();
        QTest::newRow("a message seen before does not fade in again")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z | "
               u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s
            << u"b"_s;
    }
    void entrances()
    {
        QFETCH(QString, builds);
        QFETCH(QString, fresh);
        HistoryEntrances entrances;
        QStringList taken;
        for (const QString &build : builds.split(u'|')) {
            const QList<Message> messages = historyItemsList(build);
            entrances.observe(u"c1"_s, messages);
            for (const Message &message : messages)
                if (entrances.take(message.id()))
                    taken.append(message.id());
        }
        QCOMPARE(taken.join(u' '), fresh);
    }

    void anEntranceIsTakenOnce()
    {
        HistoryEntrances entrances;
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        QVERIFY(entrances.take(u"b"_s));
        QVERIFY(!entrances.take(u"b"_s));
    }

    void anotherChannelForgetsBothSets()
    {
        HistoryEntrances entrances;
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        QVERIFY(entrances.fresh(u"b"_s));
        // The other channel's first build marks nothing, and coming back is
        // a first build again.
        entrances.observe(u"c2"_s, historyItemsList(u"x@2026-05-02T13:00:00Z"_s));
        QVERIFY(!entrances.fresh(u"b"_s));
        QVERIFY(!entrances.fresh(u"x"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        QVERIFY(!entrances.fresh(u"a"_s));
        QVERIFY(!entrances.fresh(u"b"_s));
    }
};

PLIMOR_UI_TEST_MAIN(ChatHistoryItemsTest)
#include "tst_chat_history_items.moc"
