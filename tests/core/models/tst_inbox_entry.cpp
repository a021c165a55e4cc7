/*
 * Feeds hand-built JSON to inboxEntries and checks the flat list of rows it returns. An item may
 * be a bare message, a group with a "messages" list, or a reminder wrapping one message, and the
 * tab name affects how the unread state is read. Known direct messages and joined servers are
 * passed in so that rows can be tied to a conversation. The time zone decides which day a row
 * falls on, and the day is the first thing rows are ordered by.
 */
#include "core/models/inbox_entry.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// An absent Json() leaves out the "unread" key altogether. A given value is stored as it is, even
// one of the wrong type.
JsonMap message(const QString &id, const QString &channelId, const QString &createdAt, const Json &unread = Json())
{
    JsonMap record{{u"id"_s, id}, {u"channel_id"_s, channelId}, {u"created_at"_s, createdAt}};
    if (!unread.isAbsent())
        record.insert(u"unread"_s, unread);
    return record;
}

// Channel 10 belongs to server 100 here, which lets a message that names just its channel be
// traced to its server.
QList<Guild> joinedServers()
{
    return {Guild(JsonMap{{u"id"_s, u"100"_s},
                          {u"name"_s, u"Joined"_s},
                          {u"icon"_s, u"joined.png"_s},
                          {u"channels"_s, JsonList{JsonMap{{u"id"_s, u"10"_s}, {u"name"_s, u"general"_s}}}}})};
}

QList<Channel> directMessages()
{
    return {Channel(JsonMap{{u"id"_s, u"20"_s}, {u"type"_s, u"dm"_s}}, u"1"_s)};
}

// Turns a row into day, scope and message id, such as "03-02 dm:20 1", so one comparison checks
// both grouping and order. The zone has to be the one given to inboxEntries, since the day is
// worked out again here.
QStringList describe(const QList<InboxEntry> &rows, const QTimeZone &zone = QTimeZone::utc())
{
    QStringList out;
    for (const InboxEntry &row : rows)
        out.append(row.day(zone).toString(u"MM-dd"_s) + u' ' + row.scope() + u' ' + row.message.id());
    return out;
}

} // namespace

class InboxEntryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupsByDayThenConversationThenTime()
    {
        const JsonList items{
            message(u"1"_s, u"20"_s, u"2026-03-02T08:00:00Z"_s),
            message(u"2"_s, u"10"_s, u"2026-03-02T09:00:00Z"_s),
            message(u"3"_s, u"10"_s, u"2026-03-02T07:00:00Z"_s),
            message(u"4"_s, u"20"_s, u"2026-03-03T01:00:00Z"_s),
            message(u"5"_s, u"30"_s, u"2026-03-02T23:59:00Z"_s),
            JsonMap{{u"messages"_s, JsonList{message(u"6"_s, u"10"_s, u"2026-03-02T12:00:00Z"_s)}},
                    {u"guild"_s, JsonMap{{u"id"_s, u"100"_s}}}},
        };
        const QList<InboxEntry> rows =
            inboxEntries(items, u"mentions"_s, directMessages(), joinedServers(), QTimeZone::utc());
        // Days run newest first. Within 03-02, dm:20 stays ahead of dm:30 although its message is
        // older (08:00 against 23:59), so time does not order the conversations. Inside guild:100
        // the times fall: 12:00, 09:00, 07:00.
        QCOMPARE(describe(rows), (QStringList{
                                     u"03-03 dm:20 4"_s,
                                     u"03-02 dm:20 1"_s,
                                     u"03-02 dm:30 5"_s,
                                     u"03-02 guild:100 6"_s,
                                     u"03-02 guild:100 2"_s,
                                     u"03-02 guild:100 3"_s,
                                 }));
        // Days follow the given zone: at UTC+03:00 message 5 is on the 3rd.
        const QList<InboxEntry> east =
            inboxEntries(items, u"mentions"_s, directMessages(), joinedServers(), QTimeZone(3 * 3600));
        // Message 5 becomes 02:59 on the 3rd and joins message 4's day, behind it because dm:20
        // sorts before dm:30.
        QCOMPARE(describe(east, QTimeZone(3 * 3600)).mid(0, 2), (QStringList{u"03-03 dm:20 4"_s, u"03-03 dm:30 5"_s}));
    }

    void repeatsAndMissingIds()
    {
        // Message 1 comes twice in channel 20 and once in channel 21. A repeat is dropped within
        // its channel but not across channels, and the empty record is dropped for want of an id,
        // which leaves two rows.
        const JsonList items{
            JsonMap{{u"messages"_s, JsonList{message(u"1"_s, u"20"_s, u"2026-03-02T08:00:00Z"_s)}},
                    {u"channel"_s, JsonMap{{u"id"_s, u"20"_s}, {u"name"_s, u"first"_s}}}},
            JsonMap{{u"messages"_s, JsonList{message(u"1"_s, u"20"_s, u"2026-03-02T08:00:00Z"_s), JsonMap()}},
                    {u"channel"_s, JsonMap{{u"id"_s, u"20"_s}, {u"name"_s, u"second"_s}}}},
            message(u"1"_s, u"21"_s, u"2026-03-02T08:00:00Z"_s),
        };
        const QList<InboxEntry> rows = inboxEntries(items, u"unread"_s, {}, {}, QTimeZone::utc());
        QCOMPARE(rows.size(), 2);
        // Both rows have the same time, so the test looks for channel 20 instead of relying on its
        // place. Its name shows that the first of the two repeats is kept.
        const auto first =
            std::find_if(rows.begin(), rows.end(), [](const InboxEntry &row) { return row.channel.id() == u"20"; });
        QVERIFY(first != rows.end());
        QCOMPARE(first->channel.name(), u"first"_s);
        QVERIFY(inboxEntries(JsonMap{{u"messages"_s, JsonList()}}, u"unread"_s, {}, {}, QTimeZone::utc()).isEmpty());
        QVERIFY(inboxEntries(u"oops"_s, u"unread"_s, {}, {}, QTimeZone::utc()).isEmpty());
    }

    void conversationAndServerAreFound()
    {
        // The group's guild has a name but no id, so the server has to be found through channel
        // 10.
        const JsonList items{
            JsonMap{{u"messages"_s, JsonList{message(u"1"_s, u"10"_s, u"2026-03-02T08:00:00Z"_s)}},
                    {u"guild"_s, JsonMap{{u"name"_s, u"Renamed"_s}}}},
            message(u"2"_s, u"20"_s, u"2026-03-02T08:00:00Z"_s),
            message(u"3"_s, u"99"_s, u"2026-03-02T08:00:00Z"_s),
        };
        const QList<InboxEntry> rows =
            inboxEntries(items, u"mentions"_s, directMessages(), joinedServers(), QTimeZone::utc());
        QCOMPARE(rows.size(), 3);
        for (const InboxEntry &row : rows) {
            if (row.message.id() == u"1") {
                QCOMPARE(row.channel.name(), u"general"_s);
                // The item's fields are laid over the joined server's record: the name is
                // replaced, while the icon and the id, seen in the scope, are kept.
                QCOMPARE(string(row.guild[u"name"]), u"Renamed"_s);
                QCOMPARE(string(row.guild[u"icon"]), u"joined.png"_s);
                QCOMPARE(row.scope(), u"guild:100"_s);
                // The joined server's own record is left as it was.
                QCOMPARE(string(joinedServers().at(0).record()[u"name"]), u"Joined"_s);
            } else if (row.message.id() == u"2") {
                QCOMPARE(row.channel.type(), u"dm"_s);
                QCOMPARE(row.channel.viewerId(), std::optional(u"1"_s));
                QVERIFY(row.guild.isEmpty());
            } else {
                QCOMPARE(row.channel.record(), (JsonMap{{u"id"_s, u"99"_s}}));
                QCOMPARE(row.scope(), u"dm:99"_s);
            }
        }
    }

    void unreadFlags_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<Json>("flag");
        QTest::addColumn<bool>("unread");
        // Without a flag, a message is unread when it sits in a "messages" list on the unread tab.
        // On another tab it takes a JSON true, and the text "true" does not count.
        QTest::newRow("unread tab, listed") << u"unread"_s << true << Json() << true;
        QTest::newRow("unread tab, single") << u"unread"_s << false << Json() << false;
        QTest::newRow("other tab, listed") << u"mentions"_s << true << Json() << false;
        QTest::newRow("other tab, flagged") << u"mentions"_s << false << Json(true) << true;
        QTest::newRow("flag as text") << u"mentions"_s << false << Json(u"true"_s) << false;
    }

    void unreadFlags()
    {
        QFETCH(QString, tab);
        QFETCH(bool, listed);
        QFETCH(Json, flag);
        QFETCH(bool, unread);
        const JsonMap record = message(u"1"_s, u"10"_s, u"2026-03-02T08:00:00Z"_s, flag);
        const Json item = listed ? Json(JsonMap{{u"messages"_s, JsonList{record}}}) : Json(record);
        const QList<InboxEntry> rows = inboxEntries(JsonList{item}, tab, {}, {}, QTimeZone::utc());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).unread, unread);
        QVERIFY(!rows.at(0).reminderId);
    }

    void remindersAreListedWhenDue()
    {
        const JsonList items{
            JsonMap{{u"id"_s, u"r1"_s},
                    {u"remind_at"_s, u"2026-03-10T09:00:00Z"_s},
                    {u"message"_s, message(u"1"_s, u"10"_s, u"2026-03-02T08:00:00Z"_s)}},
            JsonMap{{u"id"_s, u"r2"_s},
                    {u"remind_at"_s, 1773133200},
                    {u"message"_s, message(u"2"_s, u"10"_s, u"2026-03-05T08:00:00Z"_s)}},
            JsonMap{{u"remind_at"_s, u"2026-03-01T09:00:00Z"_s}},
        };
        const QList<InboxEntry> rows = inboxEntries(items, u"reminders"_s, {}, {}, QTimeZone::utc());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).reminderId, std::optional(u"r1"_s));
        // The due day places the row, not the message's own day, March 2.
        QCOMPARE(rows.at(0).day(QTimeZone::utc()), QDate(2026, 3, 10));
        // A due time that is not a date text is no due time at all.
        QCOMPARE(rows.at(1).reminderId, std::optional(u"r2"_s));
        QVERIFY(!rows.at(1).remindAt);
        // Without a due time the day falls back to the message's creation.
        QCOMPARE(rows.at(1).day(QTimeZone::utc()), QDate(2026, 3, 5));
    }
};

PLIMOR_TEST_GUILESS_MAIN(InboxEntryTest)
#include "tst_inbox_entry.moc"
