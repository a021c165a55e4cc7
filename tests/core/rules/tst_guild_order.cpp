/*
 * Checks how a user's servers are ordered: which stored pins are still valid, how pins are added,
 * removed and moved, and how pinned and unpinned servers are sorted. Pins are plain lists of ids,
 * so they are checked against the joined servers before use. The helpers build servers from ids
 * and names and reduce results back to ids, which keeps the expected values short. Pinned servers
 * keep the order of the pins, and the sort mode is checked on the unpinned ones.
 */
#include "core/rules/guild_order.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A server whose channels' newest messages carry these ids.
Guild guild(const QString &id, const QString &name, const QList<Json> &lastMessageIds = {})
{
    JsonList channels;
    // All channels of one server share the same id, which does no harm here because the ordering
    // tests look only at last_message_id.
    for (const Json &last : lastMessageIds)
        channels.append(JsonMap{{u"id"_s, u"c"_s + id}, {u"last_message_id"_s, last}});
    return Guild(JsonMap{{u"id"_s, id}, {u"name"_s, name}, {u"channels"_s, channels}});
}

QList<Guild> joined(const QStringList &ids)
{
    QList<Guild> guilds;
    for (const QString &id : ids)
        guilds.append(guild(id, u"n"_s + id));
    return guilds;
}

QStringList idsOf(const QList<Guild> &guilds)
{
    QStringList ids;
    for (const Guild &entry : guilds)
        ids.append(entry.id());
    return ids;
}

} // namespace

class GuildOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validPins_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("expected");
        // The second 5 is skipped before the limit of five is applied, so 2 still fits and only 1
        // falls off the end.
        QTest::newRow("duplicates and the limit") << QByteArray("[\"5\",\"5\",\"9\",\"7\",\"3\",\"2\",\"1\"]")
                                                  << QStringList{u"5"_s, u"9"_s, u"7"_s, u"3"_s, u"2"_s};
        // Server 8 is not joined and takes up no place. Cutting to five before this check would
        // lose 2.
        QTest::newRow("left servers make room") << QByteArray("[\"5\",\"8\",\"9\",\"7\",\"3\",\"2\",\"1\"]")
                                                << QStringList{u"5"_s, u"9"_s, u"7"_s, u"3"_s, u"2"_s};
        // The number 5 matches the id "5", but 9.0 does not match "9" even though that server is
        // joined. The null and the empty text are skipped.
        QTest::newRow("numbers as text") << QByteArray("[5, null, \"\", 9.0, \"7\"]") << QStringList{u"5"_s, u"7"_s};
        QTest::newRow("not a list") << QByteArray("\"5\"") << QStringList();
    }

    void validPins()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, expected);
        const QList<Guild> guilds = joined({u"1"_s, u"2"_s, u"3"_s, u"5"_s, u"7"_s, u"9"_s});
        // The slot has the same name as the function under test and hides it inside the class, so
        // the namespace must be written out. The same holds for togglePin and movePin below.
        QCOMPARE(plimor::validPins(decodeJson(stored), guilds), expected);
    }

    void togglePin_data()
    {
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QStringList>>("expected");
        const QStringList five{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s};
        QTest::newRow("append") << QStringList{u"1"_s} << u"2"_s << std::optional(QStringList{u"1"_s, u"2"_s});
        QTest::newRow("remove") << QStringList{u"1"_s, u"2"_s} << u"1"_s << std::optional(QStringList{u"2"_s});
        // A refusal is nullopt, distinct from an empty list, which would mean that no pins are
        // left.
        QTest::newRow("full, new id refused") << five << u"6"_s << std::optional<QStringList>();
        // The limit stops only additions, so a full list can still be made shorter.
        QTest::newRow("full, pinned id removed")
            << five << u"3"_s << std::optional(QStringList{u"1"_s, u"2"_s, u"4"_s, u"5"_s});
    }

    void togglePin()
    {
        QFETCH(QStringList, pins);
        QFETCH(QString, id);
        QFETCH(std::optional<QStringList>, expected);
        QCOMPARE(plimor::togglePin(pins, id), expected);
    }

    void movePin_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("up") << u"2"_s << -1 << QStringList{u"2"_s, u"1"_s, u"3"_s};
        QTest::newRow("down") << u"2"_s << 1 << QStringList{u"1"_s, u"3"_s, u"2"_s};
        // The offset counts places in the final list: 1 starts at index 0 and ends at index 2.
        QTest::newRow("two down") << u"1"_s << 2 << QStringList{u"2"_s, u"3"_s, u"1"_s};
        // An empty expected list marks a move that changes nothing; movePin reads it that way
        // instead of comparing it.
        QTest::newRow("first up") << u"1"_s << -1 << QStringList();
        QTest::newRow("last down") << u"3"_s << 1 << QStringList();
        QTest::newRow("not pinned") << u"9"_s << 1 << QStringList();
    }

    void movePin()
    {
        QFETCH(QString, id);
        QFETCH(int, offset);
        QFETCH(QStringList, expected);
        const QStringList pins{u"1"_s, u"2"_s, u"3"_s};
        const QStringList moved = plimor::movePin(pins, id, offset);
        if (expected.isEmpty()) {
            // Nothing moved: the given list itself comes back.
            QVERIFY(moved.isSharedWith(pins));
        } else {
            QCOMPARE(moved, expected);
            // The result is a changed copy, so the caller's list must still hold its old order.
            QCOMPARE(pins, (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        }
    }

    void recentOrdersByNewestMessageAsNumbers_data()
    {
        QTest::addColumn<QList<Guild>>("guilds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("9 before 10 as numbers")
            << QList<Guild>{guild(u"a"_s, u"A"_s, {u"9"_s}), guild(u"b"_s, u"B"_s, {u"10"_s})}
            << QStringList{u"b"_s, u"a"_s};
        // Both ids exceed the largest unsigned 64-bit number, 18446744073709551615, so parsing
        // them into such an integer would fail. As plain text, 9 would sort after 1 and give the
        // wrong order.
        QTest::newRow("beyond 64 bits") << QList<Guild>{guild(u"a"_s, u"A"_s, {u"99999999999999999999"_s}),
                                                        guild(u"b"_s, u"B"_s, {u"100000000000000000000"_s})}
                                        << QStringList{u"b"_s, u"a"_s};
        // Server a is ranked by 30, the largest of its ids, which beats 20. The null id is
        // ignored.
        QTest::newRow("newest of its channels")
            << QList<Guild>{guild(u"a"_s, u"A"_s, {u"5"_s, u"30"_s, Json()}), guild(u"b"_s, u"B"_s, {u"20"_s})}
            << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("numeric ids") << QList<Guild>{guild(u"a"_s, u"A"_s, {7}), guild(u"b"_s, u"B"_s, {u"8"_s})}
                                     << QStringList{u"b"_s, u"a"_s};
        // An id that is not a number counts as no activity, so Beta joins Zeta at the end and the
        // two are sorted by name.
        QTest::newRow("no activity last, by name")
            << QList<Guild>{guild(u"z"_s, u"Zeta"_s), guild(u"y"_s, u"Beta"_s, {u"junk"_s}),
                            guild(u"x"_s, u"Omega"_s, {u"1"_s})}
            << QStringList{u"x"_s, u"y"_s, u"z"_s};
    }

    void recentOrdersByNewestMessageAsNumbers()
    {
        QFETCH(QList<Guild>, guilds);
        QFETCH(QStringList, expected);
        QCOMPARE(idsOf(orderGuilds(guilds, u"recent"_s).unpinned), expected);
    }

    void alphabeticalTiesOnIdText()
    {
        // Names tie without case; ids then compare as texts, so "10" before "9".
        const QList<Guild> guilds{guild(u"9"_s, u"alpha"_s), guild(u"10"_s, u"Alpha"_s), guild(u"1"_s, u"beta"_s)};
        QCOMPARE(idsOf(orderGuilds(guilds, u"alphabetical"_s).unpinned), (QStringList{u"10"_s, u"9"_s, u"1"_s}));
        // An unknown sort mode falls back to the alphabetical order.
        QCOMPARE(idsOf(orderGuilds(guilds, u"anything"_s).unpinned), (QStringList{u"10"_s, u"9"_s, u"1"_s}));
    }

    void pinnedFollowPinOrder()
    {
        const QList<Guild> guilds = joined({u"1"_s, u"2"_s, u"3"_s, u"4"_s});
        // Pin 8 matches no joined server and the second 3 is a repeat; both are passed over, so no
        // server appears twice.
        const OrderedGuilds ordered = orderGuilds(guilds, u"alphabetical"_s, {u"3"_s, u"8"_s, u"1"_s, u"3"_s});
        QCOMPARE(idsOf(ordered.pinned), (QStringList{u"3"_s, u"1"_s}));
        QCOMPARE(idsOf(ordered.unpinned), (QStringList{u"2"_s, u"4"_s}));
    }
};

PLIMOR_TEST_GUILESS_MAIN(GuildOrderTest)
#include "tst_guild_order.moc"
