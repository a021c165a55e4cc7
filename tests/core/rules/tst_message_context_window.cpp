/*
 * Checks the window of messages that a client holds for one channel: how it is built from a server
 * reply, extended by an older or newer page, and updated in place. Small helpers build replies as
 * JSON maps and read the window back as a list of ids, so most checks come down to an order of
 * ids. The first reply keeps its own order, and sorting happens only when a page is added. A
 * message of another channel makes a reply unacceptable, and a refused page must leave the window
 * as it was.
 */
#include "core/json/readers.h"
#include "core/models/message_context_window.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Channel c1 is the default because the windows below are built for it; passing c2 makes a foreign
// message.
JsonMap message(const QString &id, const QString &channel = u"c1"_s, const QString &content = QString())
{
    return JsonMap{{u"id"_s, id}, {u"channel_id"_s, channel}, {u"content"_s, content}};
}

// The flags default to a JSON null and their keys are still written, so a test that does not set
// them reads both as false.
JsonMap reply(const QList<JsonMap> &messages, Json hasBefore = Json(), Json hasAfter = Json())
{
    JsonList list;
    for (const JsonMap &entry : messages)
        list.append(entry);
    return JsonMap{{u"messages"_s, list}, {u"has_before"_s, hasBefore}, {u"has_after"_s, hasAfter}};
}

// Collects ids in the order the window holds them, so one comparison checks both content and
// order.
QStringList ids(const MessageContextWindow &window)
{
    QStringList result;
    for (const JsonMap &entry : window.messages())
        result.append(string(entry[u"id"]));
    return result;
}

} // namespace

class MessageContextWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The values are JSON text that gets decoded, so a string, a number and a null reach the
    // window with their real types. Only the boolean true may set a flag.
    void flagsOnlyWhenTrue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("text true") << QByteArray("\"true\"") << false;
        QTest::newRow("one") << QByteArray("1") << false;
        QTest::newRow("missing") << QByteArray("null") << false;
    }

    void flagsOnlyWhenTrue()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        const MessageContextWindow window(u"c1"_s, reply({}, decodeJson(value), decodeJson(value)));
        QCOMPARE(window.hasBefore(), expected);
        QCOMPARE(window.hasAfter(), expected);
    }

    // The ids are out of order on purpose: building a window must not sort them.
    void keepsReplyOrder()
    {
        const MessageContextWindow window(u"c1"_s, reply({message(u"3"_s), message(u"1"_s), message(u"2"_s)}));
        QCOMPARE(window.channelId(), u"c1"_s);
        QCOMPARE(ids(window), (QStringList{u"3"_s, u"1"_s, u"2"_s}));
    }

    void refusesMessagesOfAnotherChannel()
    {
        // The first message is fine and only the second is foreign, so the reply has to be refused
        // as a whole and not filtered.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 MessageContextWindow(u"c1"_s, reply({message(u"1"_s), message(u"2"_s, u"c2"_s)})));
        try {
            MessageContextWindow(u"c1"_s, reply({message(u"1"_s, u"c2"_s)}));
            QFAIL("a message of another channel was accepted");
        } catch (const FormatError &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("message context channel"));
        }
    }

    // The window starts with both flags true and the page says false for both. A newer page may
    // change only hasAfter, and an older page only hasBefore.
    void extendMergesHeldCopiesAndSorts_data()
    {
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("hasBefore");
        QTest::addColumn<bool>("hasAfter");
        QTest::newRow("newer page") << true << true << false;
        QTest::newRow("older page") << false << false << true;
    }

    void extendMergesHeldCopiesAndSorts()
    {
        QFETCH(bool, newer);
        QFETCH(bool, hasBefore);
        QFETCH(bool, hasAfter);
        // Unsorted first page; both flags set.
        MessageContextWindow window(u"c1"_s,
                                    reply({message(u"100"_s, u"c1"_s, u"held"_s), message(u"99"_s)}, true, true));
        // The page says no more either way; only its own direction's flag counts.
        window.extend(reply({message(u"101"_s), message(u"100"_s, u"c1"_s, u"page"_s), message(u"98"_s)}, false, false),
                      newer);
        // Ids are ordered by number; as text, "100" would come before "98". Message 100 is in both
        // replies but appears once.
        QCOMPARE(ids(window), (QStringList{u"98"_s, u"99"_s, u"100"_s, u"101"_s}));
        // For a message present on both sides the held copy wins over the one in the page.
        QCOMPARE(string(window.messages()[2][u"content"]), u"held"_s);
        QCOMPARE(window.hasBefore(), hasBefore);
        QCOMPARE(window.hasAfter(), hasAfter);
    }

    // "pending" is not a number, so it is placed by created_at. It is the latest of the three and
    // ends up last, even though it arrived in an older page.
    void extendPlacesMessagesWithoutNumericIdsByTime()
    {
        auto at = [](const QString &id, const QString &time) {
            JsonMap entry = message(id);
            entry.insert(u"created_at"_s, time);
            return entry;
        };
        MessageContextWindow window(u"c1"_s, reply({at(u"5"_s, u"2026-01-05T00:00:00Z"_s)}));
        window.extend(reply({at(u"pending"_s, u"2026-01-06T00:00:00Z"_s), at(u"3"_s, u"2026-01-03T00:00:00Z"_s)}),
                      false);
        QCOMPARE(ids(window), (QStringList{u"3"_s, u"5"_s, u"pending"_s}));
    }

    // Message 3 would be acceptable, but 4 belongs to another channel. Nothing may be added before
    // the whole page is checked, so even the unsorted order 2, 1 and the hasAfter flag stay.
    void refusedExtendChangesNothing()
    {
        MessageContextWindow window(u"c1"_s, reply({message(u"2"_s), message(u"1"_s)}, true, true));
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 window.extend(reply({message(u"3"_s), message(u"4"_s, u"c2"_s)}, false, false), true));
        QCOMPARE(ids(window), (QStringList{u"2"_s, u"1"_s}));
        QVERIFY(window.hasAfter());
    }

    void compareMessageIds_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("99 before 100") << u"99"_s << u"100"_s << -1;
        // The first id is 2 to the power of 64, one more than an unsigned 64-bit integer can hold,
        // so the comparison must not go through such a type.
        QTest::newRow("beyond 64 bits") << u"18446744073709551616"_s << u"18446744073709551615"_s << 1;
        QTest::newRow("leading zeros") << u"007"_s << u"7"_s << 0;
        // Not numbers: by time, so b (older) comes first.
        QTest::newRow("by time") << u"x"_s << u"1"_s << 1;
    }

    // The first message is given the later time in each row, so time alone would yield 1. The rows
    // expecting -1 and 0 therefore prove that numeric ids take precedence. Swapping the arguments
    // must flip the sign, as sorting relies on it.
    void compareMessageIds()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        JsonMap first = message(a);
        JsonMap second = message(b);
        first.insert(u"created_at"_s, u"2024-05-02T10:00:00Z"_s);
        second.insert(u"created_at"_s, u"2024-05-01T10:00:00Z"_s);
        QCOMPARE(plimor::compareMessageIds(first, second), order);
        QCOMPARE(plimor::compareMessageIds(second, first), -order);
    }

    void updateReplacesHeldMessagesOnly()
    {
        MessageContextWindow window(u"c1"_s, reply({message(u"1"_s), message(u"2"_s, u"c1"_s, u"old"_s)}));
        window.update(message(u"2"_s, u"c1"_s, u"edited"_s));
        QCOMPARE(string(window.messages()[1][u"content"]), u"edited"_s);

        // Id 3 is not in the window, so the update must not add it.
        window.update(message(u"3"_s, u"c1"_s, u"new"_s));
        // Id 1 is held, but this copy names channel c2. Matching by id alone would overwrite the
        // held message, whose content is checked below to be still empty.
        window.update(message(u"1"_s, u"c2"_s, u"elsewhere"_s));
        QCOMPARE(ids(window), (QStringList{u"1"_s, u"2"_s}));
        QCOMPARE(string(window.messages()[0][u"content"]), QString());
    }
};

PLIMOR_TEST_GUILESS_MAIN(MessageContextWindowTest)
#include "tst_message_context_window.moc"
