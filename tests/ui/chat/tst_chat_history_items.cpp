// The conversation list's rows before any widget: day dividers at the
// reader's midnight, the unread line, grouping, the top and bottom rows, and
// which messages fade in.
#include "support/ui_test.h"
#include "ui/chat/history_items.h"

#include <time.h>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Builds a message from the same JSON shape as a record. The author string serves as both id and
// username, and the default author lets messages from the short form fall into one group.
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
    // A third "@" part names the author: "x@2026-05-02T12:00:30Z@u2" gives id x by u2, and without
    // it the author is u1. The list keeps the order as written and nothing is sorted here, so the
    // words must already run oldest first. Blank input gives an empty list.
    QList<Message> list;
    for (const QString &word : words.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u'@');
        list.append(historyItemsMessage(parts[0], parts[1], parts.value(2, u"u1"_s)));
    }
    return list;
}

// Where a message stands, as the state's cache would say.
qsizetype historyItemsIndex(const QList<Message> &messages, const QString &id)
{
    // Returns -1 for an id that is not in the list, which is how a deleted message, or the id
    // "gone" below, looks to an update.
    for (qsizetype at = 0; at < messages.size(); ++at)
        if (messages[at].id() == id)
            return at;
    return -1;
}

// What a row shows, in words: "key:day grouped unread".
QString historyItemsRow(const HistoryItem &item)
{
    // A plain row reads "a:", and one with a divider and the unread line reads "c:2026-05-02
    // unread". The message's content is left out, so an edit does not change this text and has to
    // be checked in another way.
    return u"%1:%2%3%4"_s.arg(item.key, item.dayDivider ? item.dayDivider->toString(Qt::ISODate) : QString(),
                              item.grouped ? u" grouped"_s : QString(), item.unreadLine ? u" unread"_s : QString());
}

QStringList historyItemsRows(const std::vector<HistoryItem> &items)
{
    QStringList rows;
    for (const HistoryItem &item : items)
        rows.append(historyItemsRow(item));
    return rows;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. Three things are tested in turn: the historyItems
// function, HistoryItemList, which keeps the same rows through changes, and HistoryEntrances.
class ChatHistoryItemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the other slots, so the zone is in place before a time is
    // turned into a local day. The expected dividers hold in this zone only.
    void initTestCase()
    {
        // Three hours behind UTC: the local midnight is 03:00 UTC.
        qputenv("TZ", "America/Sao_Paulo");
        // Makes the C library read TZ again; a zone it had already loaded could otherwise stay in
        // use.
        tzset();
    }

    void dayDividersFollowTheLocalMidnight_data()
    {
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("dividedIds");
        QTest::newRow("one message has none") << u"a@2026-05-02T12:00:00Z"_s << QString();
        // In local time these are 20:30 and 22:00, both on 1 May, though the UTC date changes
        // between them.
        QTest::newRow("same local day across the UTC midnight")
            << u"a@2026-05-01T23:30:00Z b@2026-05-02T01:00:00Z"_s << QString();
        // In local time these are 23:59 on 1 May and 00:01 on 2 May, so b opens a new day while
        // both share a UTC date.
        QTest::newRow("either side of the local midnight")
            << u"a@2026-05-02T02:59:00Z b@2026-05-02T03:01:00Z"_s << u"b"_s;
        // b gets one divider even though a whole day was skipped, c shares b's day and gets none,
        // and d opens the next day.
        QTest::newRow("several days") << u"a@2026-05-01T12:00:00Z b@2026-05-03T12:00:00Z c@2026-05-03T13:00:00Z "
                                         u"d@2026-05-04T12:00:00Z"_s
                                      << u"b d"_s;
        // The epoch lies decades before b, so b stands on a later day. The first message has no
        // divider, whatever its time.
        QTest::newRow("an unreadable time counts as the epoch") << u"a@never b@2026-05-02T12:00:00Z"_s << u"b"_s;
    }
    void dayDividersFollowTheLocalMidnight()
    {
        QFETCH(QString, messages);
        QFETCH(QString, dividedIds);
        QStringList divided;
        // The loop also passes over the top row. That row must carry no divider, or its key would
        // show up in the joined text.
        for (const HistoryItem &item : historyItems(historyItemsList(messages), {}))
            if (item.dayDivider)
                divided.append(item.key);
        QCOMPARE(divided.join(u' '), dividedIds);
    }

    void theLocalDayIsTheOneNamed()
    {
        // Place 0 is the top row, so b is at place 2. Locally a is at 23:00 on 1 May and b at
        // 01:00 on 2 May, and the divider must name the day that begins, not the one that ended.
        const auto items = historyItems(historyItemsList(u"a@2026-05-02T02:00:00Z b@2026-05-02T04:00:00Z"_s), {});
        QCOMPARE(items[2].dayDivider, QDate(2026, 5, 2));
    }

    void theTopAndBottomRowsDependOnBrowsing_data()
    {
        QTest::addColumn<bool>("browsing");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("topKind");
        // The top row has the same key in both cases, so the keys alone cannot tell them apart;
        // the kind does.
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
        // A failed QCOMPARE returns from the function, so once the keys have matched the list is
        // known to have a front.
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
        // The flag is set for the channel as a whole, not per message. Collecting the key of each
        // marked row shows both that c has the line and that a and b do not.
        for (const HistoryItem &item : historyItems(messages, {.channelUnread = unread}))
            if (item.unreadLine)
                listed.append(item.key);
        QCOMPARE(listed.join(u' '), marked);
    }

    void groupingNeedsAPreviousMessage()
    {
        const auto items = historyItems(
            historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z@u2"_s), {});
        // Places 1 to 3 are a, b and c. The top row does not count as a previous message for a, b
        // follows a by a minute from the same author, and c comes just as soon but from u2, which
        // breaks the group.
        QCOMPARE(items[1].grouped, false);
        QCOMPARE(items[2].grouped, true);
        QCOMPARE(items[3].grouped, false);
    }

    // Each row: the list before and after a change, the ids the change
    // names, whether the channel is unread before and after, and whether a
    // window around a message is browsed.
    void anUpdateMakesTheRowsTheWholeListMakes_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("unreadBefore");
        QTest::addColumn<bool>("unreadAfter");
        QTest::addColumn<bool>("browsing");
        // Two messages by u1 a minute apart, so b is grouped under a. The table gives no expected
        // flags: the test works them out by building the whole list afresh.
        const QString ab = u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s;
        QTest::newRow("an arrival in a group")
            << ab << ab + u" c@2026-05-02T12:02:00Z"_s << u"c"_s << false << false << false;
        QTest::newRow("an arrival after a gap")
            << ab << ab + u" c@2026-05-02T14:00:00Z"_s << u"c"_s << false << false << false;
        QTest::newRow("an arrival by another author")
            << ab << ab + u" c@2026-05-02T12:02:00Z@u2"_s << u"c"_s << false << false << false;
        // The line leaves b for c, so b must be remade although the change names only c.
        QTest::newRow("an arrival moves the unread line")
            << ab << ab + u" c@2026-05-02T12:02:00Z"_s << u"c"_s << true << true << false;
        // The row for newer messages stands last while browsing, so c goes in before it and not at
        // the end.
        QTest::newRow("an arrival while a window is browsed")
            << ab << ab + u" c@2026-05-02T12:02:00Z"_s << u"c"_s << false << false << true;
        // x by u2 lands between a and b, so b loses its grouping and is remade without being
        // named. The ids are given out of order on purpose of the check: the new rows stand at
        // places 2, 4 and 5, as x, c and d.
        QTest::newRow("two arrivals and a late one between")
            << ab
            << u"a@2026-05-02T12:00:00Z x@2026-05-02T12:00:30Z@u2 b@2026-05-02T12:01:00Z "
               u"c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z"_s
            << u"c d x"_s << false << false << false;
        // Both lists are alike, so only the named id tells the update that b has to be remade.
        QTest::newRow("an edit") << ab << ab << u"b"_s << false << false << false;
        QTest::newRow("a reaction on the oldest message")
            << ab + u" c@2026-05-02T12:02:00Z"_s << ab + u" c@2026-05-02T12:02:00Z"_s << u"a"_s << false << false
            << false;
        // With a gone, b follows z, which is by another author. It stops being grouped and must be
        // remade.
        QTest::newRow("a delete of a group's first message")
            << u"z@2026-05-02T11:00:00Z@u2 a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s
            << u"z@2026-05-02T11:00:00Z@u2 b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s << u"a"_s << false << false
            << false;
        // With x gone, b's previous message is a by the same author, so b becomes grouped and is
        // remade though only x is named.
        QTest::newRow("a delete that joins two groups")
            << u"a@2026-05-02T12:00:00Z x@2026-05-02T12:01:00Z@u2 b@2026-05-02T12:02:00Z"_s << ab << u"x"_s << false
            << false << false;
        // The unread line falls back to b, which is now the newest, so a delete can change the row
        // above it as well as the one below.
        QTest::newRow("a delete of the newest while unread")
            << ab + u" c@2026-05-02T12:02:00Z"_s << ab << u"c"_s << true << true << false;
        // Nine neighbouring rows go in one change. k follows a message by another author both
        // before and after, so none of the three kept rows changes.
        QTest::newRow("many deletes at once")
            << u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z "
               u"e@2026-05-02T12:04:00Z f@2026-05-02T12:05:00Z g@2026-05-02T12:06:00Z h@2026-05-02T12:07:00Z "
               u"i@2026-05-02T12:08:00Z j@2026-05-02T12:09:00Z k@2026-05-02T12:10:00Z@u2 l@2026-05-02T14:11:00Z"_s
            << u"a@2026-05-02T12:00:00Z k@2026-05-02T12:10:00Z@u2 l@2026-05-02T14:11:00Z"_s << u"b c d e f g h i j"_s
            << false << false << false;
        // The local midnight is 03:00 UTC.
        QTest::newRow("an arrival after the local midnight")
            << u"a@2026-05-02T02:50:00Z b@2026-05-02T02:55:00Z"_s
            << u"a@2026-05-02T02:50:00Z b@2026-05-02T02:55:00Z c@2026-05-02T03:01:00Z"_s << u"c"_s << false << false
            << false;
        // The divider for 2 May stood on b and has to pass to c, which is remade.
        QTest::newRow("a delete of a day's first message")
            << u"a@2026-05-01T12:00:00Z b@2026-05-02T12:00:00Z c@2026-05-02T12:01:00Z"_s
            << u"a@2026-05-01T12:00:00Z c@2026-05-02T12:01:00Z"_s << u"b"_s << false << false << false;
        // c was the first message and so not grouped. Once b stands before it, a minute earlier
        // and by the same author, it is, so a page added in front also remakes the old first row.
        QTest::newRow("an older page of the same day and author")
            << u"c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z"_s
            << u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z"_s
            << u"a b"_s << false << false << false;
        // Here the old first row gains a divider instead, since b now stands before it on 1 May.
        QTest::newRow("an older page of the day before")
            << u"c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z"_s
            << u"a@2026-05-01T12:00:00Z b@2026-05-01T12:01:00Z c@2026-05-02T12:02:00Z d@2026-05-02T12:03:00Z"_s
            << u"a b"_s << false << false << false;
        // No id is named. The row of b must still be remade, because the change in the unread flag
        // alone takes the line away from it.
        QTest::newRow("a read mark") << ab << ab << QString() << true << false << false;
        // The id is in neither list and its lookup gives -1. The update must still succeed and
        // report nothing added, remade or removed.
        QTest::newRow("a change naming a message no longer held") << ab << ab << u"gone"_s << false << false << false;
    }
    void anUpdateMakesTheRowsTheWholeListMakes()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, changed);
        QFETCH(bool, unreadBefore);
        QFETCH(bool, unreadAfter);
        QFETCH(bool, browsing);
        const QList<Message> old = historyItemsList(before);
        const QList<Message> now = historyItemsList(after);
        const HistoryInputs inputsAfter{.browsingContext = browsing, .channelUnread = unreadAfter};
        const QStringList ids = changed.split(u' ', Qt::SkipEmptyParts);
        // Both lists below go through the same call. The last argument finds an id's place in the
        // new messages, and the result is empty if the update was refused.
        const auto update = [&](HistoryItemList &list) {
            return list.update(now, QSet<QString>(ids.cbegin(), ids.cend()), inputsAfter,
                               [&](const QString &id) { return historyItemsIndex(now, id); });
        };
        // The rows built from scratch are the measure: an update must end with the same ones.
        const std::vector<HistoryItem> whole = historyItems(now, inputsAfter);
        // Rows never asked for are made from the list as it is when they are.
        HistoryItemList lazy;
        lazy.reset(old, {.browsingContext = browsing, .channelUnread = unreadBefore});
        QVERIFY(update(lazy));
        QCOMPARE(historyItemsRows(lazy.items()), historyItemsRows(whole));

        HistoryItemList list;
        list.reset(old, {.browsingContext = browsing, .channelUnread = unreadBefore});
        // Asking for the items makes the old rows before the update, unlike in the list above, so
        // this run covers rows that already exist. The copy is needed to compare with afterwards,
        // since the update changes the list itself.
        const std::vector<HistoryItem> oldItems = list.items();
        const std::optional<HistoryItemList::Change> change = update(list);
        QVERIFY(change);
        QCOMPARE(historyItemsRows(list.items()), historyItemsRows(whole));
        QCOMPARE(list.keys().size(), qsizetype(whole.size()));
        // The row text says nothing about the message, so the records are compared too; a row
        // still holding the message from before an edit would fail here. The top and bottom rows
        // have no message and are passed over.
        for (const HistoryItem &item : whole)
            if (item.message)
                QCOMPARE(list.item(item.key)->message->record(), item.message->record());

        // Exactly the rows that differ from before are touched.
        QHash<QString, QString> was;
        for (const HistoryItem &item : oldItems)
            was.insert(item.key, historyItemsRow(item));
        QStringList removed;
        for (const HistoryItem &item : oldItems)
            if (std::none_of(whole.cbegin(), whole.cend(),
                             [&](const HistoryItem &kept) { return kept.key == item.key; }))
                removed.append(item.key);
        QStringList added;
        QStringList remade;
        // A kept row counts as remade if the change names it or its text differs. The first
        // condition is needed for edits and reactions, which leave the text as it was.
        for (qsizetype at = 0; at < qsizetype(whole.size()); ++at) {
            const HistoryItem &item = whole[size_t(at)];
            if (!was.contains(item.key))
                added.append(item.key);
            else if (ids.contains(item.key) || was.value(item.key) != historyItemsRow(item))
                remade.append(item.key);
        }
        QStringList reportedAdded;
        // The places are read against the keys after the update, so they must count in the new
        // list and not the old one.
        for (const qsizetype place : change->added)
            reportedAdded.append(list.keys()[place]);
        QStringList reportedRemade = change->remade;
        QStringList reportedRemoved = change->removed;
        // The remade and removed keys may be reported in any order, so both sides are sorted. The
        // added places are not, and must come from top to bottom.
        reportedRemade.sort();
        reportedRemoved.sort();
        remade.sort();
        removed.sort();
        QCOMPARE(reportedAdded, added);
        QCOMPARE(reportedRemade, remade);
        QCOMPARE(reportedRemoved, removed);
    }

    // The rows cannot follow such a change: the whole list is made again.
    void anUpdateRefusesAChangeItCannotFollow_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("changed");
        const QString ab = u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s;
        // a is named and still held, but it now stands after b and c, so the rows kept from before
        // would be in the wrong order.
        QTest::newRow("an edit that moved its message")
            << u"b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z a@2026-05-02T12:03:00Z"_s << u"a"_s;
        // Three old rows and the one named arrival make four messages, but the new list has five:
        // e cannot be accounted for.
        QTest::newRow("an arrival the change does not name")
            << ab + u" d@2026-05-02T12:03:00Z e@2026-05-02T12:04:00Z"_s << u"d"_s;
        // c is gone as well as b, and only b is named.
        QTest::newRow("a delete the change does not name") << u"a@2026-05-02T12:00:00Z"_s << u"b"_s;
    }
    void anUpdateRefusesAChangeItCannotFollow()
    {
        QFETCH(QString, after);
        QFETCH(QString, changed);
        HistoryItemList list;
        list.reset(historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s), {});
        const QList<Message> now = historyItemsList(after);
        const QStringList ids = changed.split(u' ', Qt::SkipEmptyParts);
        // An empty result is the refusal. The caller then has to reset the list.
        QVERIFY(!list.update(now, QSet<QString>(ids.cbegin(), ids.cend()), {},
                             [&](const QString &id) { return historyItemsIndex(now, id); }));
    }

    // A row is built before the change of its source reaches the list: it
    // shows its own message, and a message gone makes no row.
    void aRowReadFromAChangedSourceIsFoundById()
    {
        QList<Message> source =
            historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s);
        HistoryItemList list;
        // The source is captured by reference, so assigning to it below changes what the list
        // reads without a reset or an update, as in the time between a change and its report.
        list.setSource([&source] { return source; });
        list.reset(source, {});
        source = historyItemsList(
            u"a@2026-05-02T12:00:00Z x@2026-05-02T12:00:30Z b@2026-05-02T12:01:00Z c@2026-05-02T12:02:00Z"_s);
        // At the reset c's row was at place 3, after the top row, a and b. In the new source x has
        // pushed b into that place, so a read by place alone would show b under c's key.
        const HistoryItem *item = list.item(u"c"_s, 3);
        QVERIFY(item && item->message);
        QCOMPARE(item->message->id(), u"c"_s);
        source = historyItemsList(u"a@2026-05-02T12:00:00Z c@2026-05-02T12:02:00Z"_s);
        // c has moved up to b's old place. The result must be null, not a row showing c.
        QVERIFY(!list.item(u"b"_s, 2));
    }

    // Each row: builds of one channel in turn ("|" between builds), then the
    // ids that fade in.
    void entrances_data()
    {
        QTest::addColumn<QString>("builds");
        QTest::addColumn<QString>("fresh");
        // The first build only sets what later ones are compared with, so opening a channel does
        // not fade in its whole history.
        QTest::newRow("the first build marks nothing")
            << u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s << QString();
        QTest::newRow("an arrival fades in")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s << u"b"_s;
        // b is no later than a, so a test for a strictly later time would miss it.
        QTest::newRow("an arrival at the same second as the newest")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:00:00Z"_s << u"b"_s;
        // a and b have not been seen before either, but they are older than the newest message of
        // the build before.
        QTest::newRow("an older page does not")
            << u"c@2026-05-02T12:00:00Z | a@2026-05-02T11:00:00Z b@2026-05-02T11:30:00Z c@2026-05-02T12:00:00Z"_s
            << QString();
        // The text before the bar is a single space, which makes a build with no messages. The
        // build after it still counts as the first.
        QTest::newRow("a first build after an empty channel marks nothing")
            << u" | a@2026-05-02T12:00:00Z"_s << QString();
        // b is in two builds but expected once; a second mark would give "b b".
        QTest::newRow("a message seen before does not fade in again")
            << u"a@2026-05-02T12:00:00Z | a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z | "
               u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s
            << u"b"_s;
        // After the delete a is the newest again, but it was seen in the first build and stays
        // unmarked. c is both unseen and later.
        QTest::newRow("the one before a deleted newest does not fade in")
            << u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z | a@2026-05-02T12:00:00Z | "
               u"a@2026-05-02T12:00:00Z c@2026-05-02T12:02:00Z"_s
            << u"c"_s;
    }
    void entrances()
    {
        QFETCH(QString, builds);
        QFETCH(QString, fresh);
        // One object lives through all the builds of a row, because what it remembers from one
        // build decides what is fresh in the next.
        HistoryEntrances entrances;
        QStringList taken;
        // Empty parts are kept here, unlike in historyItemsList, so that an empty channel counts
        // as a build. The spaces around the bar are dropped when the words are split.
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
        // This first build is needed: without it b would belong to the first build itself and not
        // be marked.
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        QVERIFY(entrances.take(u"b"_s));
        // Taking uses up the mark, so a row made a second time does not fade in again.
        QVERIFY(!entrances.take(u"b"_s));
    }

    void anotherChannelForgetsBothSets()
    {
        HistoryEntrances entrances;
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        // b must be marked before the switch, or the checks after it would pass with nothing
        // forgotten.
        QVERIFY(entrances.fresh(u"b"_s));
        // The other channel's first build marks nothing, and coming back is
        // a first build again.
        entrances.observe(u"c2"_s, historyItemsList(u"x@2026-05-02T13:00:00Z"_s));
        QVERIFY(!entrances.fresh(u"b"_s));
        // x is later than both messages of c1, so it would be marked if the newest time were
        // carried over from one channel to the next.
        QVERIFY(!entrances.fresh(u"x"_s));
        entrances.observe(u"c1"_s, historyItemsList(u"a@2026-05-02T12:00:00Z b@2026-05-02T12:01:00Z"_s));
        QVERIFY(!entrances.fresh(u"a"_s));
        QVERIFY(!entrances.fresh(u"b"_s));
    }
};

// The class uses Q_OBJECT inside a source file, so its generated moc code has to be included here,
// after the class is defined.
PLIMOR_UI_TEST_MAIN(ChatHistoryItemsTest)
#include "tst_chat_history_items.moc"
