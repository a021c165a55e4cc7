/*
 * Tests the two decisions on whether a notification may go out: NotificationPolicy::allows, which
 * weighs quiet hours, do-not-disturb, per-scope settings and go-live, and
 * notificationCatalogAllows, which looks at switches by kind. Each test slot is fed by the _data
 * slot of the same name, and fixtures go from quoted JSON through map() into the policy. The clock
 * is passed in as an argument, so results do not depend on when the tests run. Quiet hours and
 * scope rules are tried apart, each with the other left unset.
 */
#include "core/rules/notification_policy.h"
#include "support/test_main/test_main.h"

#include <QTest>
#include <QTimeZone>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// JSON written with single quotes, to keep fixtures readable.
JsonMap map(const QByteArray &json)
{
    // The replacement works on a copy because json is const. It changes each single quote, so a
    // fixture value cannot contain an apostrophe.
    return decodeJson(QByteArray(json).replace('\'', '"')).toMap();
}

QDateTime utc(int hour, int minute)
{
    // The date is fixed because the muted_until rows below name times on this same day.
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute), Qt::UTC);
}

const QDateTime noon = utc(12, 0);

} // namespace

class NotificationPolicyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quietHours_data()
    {
        QTest::addColumn<QByteArray>("quiet");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("allowed");

        // The end is earlier than the start, so the window wraps: 23:30 and 06:59 both fall inside
        // it.
        const QByteArray night = "{'enabled':true,'tz':'UTC','start':'22:00','end':'07:00'}";
        QTest::newRow("spanning midnight, before it") << night << utc(23, 30) << u"message"_s << false;
        QTest::newRow("spanning midnight, a minute before the end") << night << utc(6, 59) << u"reminder"_s << false;
        // The end is exclusive: 06:59 is still quiet, 07:00 is not.
        QTest::newRow("spanning midnight, at the end") << night << utc(7, 0) << u"message"_s << true;
        QTest::newRow("security is quiet too") << night << utc(23, 30) << u"security"_s << false;
        QTest::newRow("switched off") << QByteArray("{'enabled':false,'tz':'UTC','start':'22:00','end':'07:00'}")
                                      << utc(23, 30) << u"message"_s << true;
        // Lisbon is on UTC in early March, so 23:30 would be inside the window if the zone were
        // honoured. Being allowed shows that a zone the policy does not know switches quiet hours
        // off instead of falling back to UTC.
        QTest::newRow("unknown zone is ignored")
            << QByteArray("{'enabled':true,'tz':'Europe/Lisbon','start':'22:00','end':'07:00'}") << utc(23, 30)
            << u"message"_s << true;
        // 08:00 lies between 7:00 and 09:00, so only the malformed start can explain why the
        // message passes.
        QTest::newRow("one-digit hour is ignored")
            << QByteArray("{'enabled':true,'tz':'UTC','start':'7:00','end':'09:00'}") << utc(8, 0) << u"message"_s
            << true;
        // Equal times could also be read as an empty window. 15:12 is far from 08:00, and its
        // denial settles on the whole day.
        QTest::newRow("same start and end is all day")
            << QByteArray("{'enabled':true,'tz':'UTC','start':'08:00','end':'08:00'}") << utc(15, 12) << u"reminder"_s
            << false;
        // The start is inclusive: 09:00 sharp is already quiet.
        QTest::newRow("within the day") << QByteArray("{'enabled':true,'tz':'UTC','start':'09:00','end':'17:00'}")
                                        << utc(9, 0) << u"message"_s << false;
        // 12:00 UTC is 09:00 in São Paulo and 21:00 in Tokyo.
        QTest::newRow("São Paulo is three hours behind")
            << QByteArray("{'enabled':true,'tz':'America/Sao_Paulo','start':'09:00','end':'10:00'}") << noon
            << u"message"_s << false;
        // 12:00 UTC plus nine hours is 21:00, the first quiet minute of this window.
        QTest::newRow("Tokyo is nine hours ahead")
            << QByteArray("{'enabled':true,'tz':'Asia/Tokyo','start':'21:00','end':'21:30'}") << noon << u"message"_s
            << false;
        // Tokyo reads 21:00 at this moment, well outside 09:00 to 10:00. The same window is quiet
        // in the São Paulo row, so the zone alone makes the difference.
        QTest::newRow("Tokyo, outside") << QByteArray(
                                               "{'enabled':true,'tz':'Asia/Tokyo','start':'09:00','end':'10:00'}")
                                        << noon << u"message"_s << true;
    }

    void quietHours()
    {
        QFETCH(QByteArray, quiet);
        QFETCH(QDateTime, now);
        QFETCH(QString, kind);
        QFETCH(bool, allowed);
        NotificationPolicy policy;
        policy.quietHours = map(quiet);
        // Do-not-disturb is off and the context is empty, so quiet hours are the only setting here
        // that can deny.
        QCOMPARE(policy.allows(u"c1"_s, false, kind, {}, now), allowed);
    }

    void rules_data()
    {
        QTest::addColumn<QByteArray>("scopes");
        QTest::addColumn<bool>("doNotDisturb");
        QTest::addColumn<bool>("goLive");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("guild");
        QTest::addColumn<bool>("mention");
        QTest::addColumn<bool>("everyone");
        QTest::addColumn<bool>("allowed");

        const QByteArray none = "{}";
        // Do-not-disturb lets some kinds through: security, reminder and missed_call pass, while
        // mention and call are stopped.
        QTest::newRow("dnd lets security pass")
            << none << true << true << u"security"_s << u""_s << false << false << true;
        QTest::newRow("dnd lets reminder pass")
            << none << true << true << u"reminder"_s << u""_s << false << false << true;
        QTest::newRow("dnd lets missed call pass")
            << none << true << true << u"missed_call"_s << u""_s << false << false << true;
        // The mention flag is set as well, and still does not get past do-not-disturb.
        QTest::newRow("dnd stops a mention") << none << true << true << u"mention"_s << u""_s << true << false << false;
        QTest::newRow("dnd stops a call") << none << true << true << u"call"_s << u""_s << false << false << false;

        // Scopes are keyed by server or channel id alike. rules() always asks about channel c1, so
        // c1 entries apply to each row and g1 entries only where the guild column says g1.
        const QByteArray layered = "{'g1':{'level':'none'},'c1':{'level':'all'}}";
        QTest::newRow("channel at all under server at none")
            << layered << false << true << u"message"_s << u"g1"_s << false << false << true;
        // The channel's "all" overrides the server's "none" for messages, but not for invite or
        // golive, which stay under the server's level.
        QTest::newRow("server at none still denies invite")
            << layered << false << true << u"invite"_s << u"g1"_s << false << false << false;
        QTest::newRow("server at none still denies golive")
            << layered << false << true << u"golive"_s << u"g1"_s << false << false << false;
        QTest::newRow("server at none, no channel scope") << QByteArray("{'g1':{'level':'none'}}") << false << true
                                                          << u"message"_s << u"g1"_s << false << false << false;

        // At this level a reply or a dm passes by its kind alone, while a plain message needs the
        // mention flag.
        const QByteArray mentions = "{'g1':{'level':'mentions'}}";
        QTest::newRow("mentions only: a message")
            << mentions << false << true << u"message"_s << u"g1"_s << false << false << false;
        QTest::newRow("mentions only: a reply")
            << mentions << false << true << u"reply"_s << u"g1"_s << false << false << true;
        QTest::newRow("mentions only: a dm")
            << mentions << false << true << u"dm"_s << u"g1"_s << false << false << true;
        QTest::newRow("mentions only: a mention")
            << mentions << false << true << u"message"_s << u"g1"_s << true << false << true;

        // The test asks at 12:00 UTC, so a mute until 11:00 has run out and one until 13:00 still
        // holds.
        QTest::newRow("muted until the past") << QByteArray("{'c1':{'muted_until':'2026-03-10T11:00:00Z'}}") << false
                                              << true << u"message"_s << u""_s << false << false << true;
        QTest::newRow("muted until later") << QByteArray("{'c1':{'muted_until':'2026-03-10T13:00:00Z'}}") << false
                                           << true << u"message"_s << u""_s << false << false << false;
        // A time that cannot be read counts as no mute, so a broken setting does not silence the
        // channel for good.
        QTest::newRow("muted until not a date") << QByteArray("{'c1':{'muted_until':'soon'}}") << false << true
                                                << u"message"_s << u""_s << false << false << true;
        // A mute is stronger than a mention, unlike the "mentions" level above.
        QTest::newRow("server muted forever") << QByteArray("{'g1':{'muted_forever':true}}") << false << true
                                              << u"mention"_s << u"g1"_s << true << false << false;
        QTest::newRow("a mute of another server") << QByteArray("{'g2':{'muted_forever':true}}") << false << true
                                                  << u"message"_s << u"g1"_s << false << false << true;

        // Suppression stops a message whose only claim is the everyone flag. A direct mention or a
        // reply still gets through.
        const QByteArray suppressed = "{'g1':{'suppress_everyone':true}}";
        QTest::newRow("everyone suppressed")
            << suppressed << false << true << u"message"_s << u"g1"_s << false << true << false;
        QTest::newRow("everyone suppressed, but a mention too")
            << suppressed << false << true << u"message"_s << u"g1"_s << true << true << true;
        QTest::newRow("everyone suppressed, but a reply")
            << suppressed << false << true << u"reply"_s << u"g1"_s << false << true << true;
        // The channel's explicit false wins over the server's true, so an absent value and false
        // are not the same thing.
        QTest::newRow("channel lifts the server's suppression")
            << QByteArray("{'g1':{'suppress_everyone':true},'c1':{'suppress_everyone':false}}") << false << true
            << u"message"_s << u"g1"_s << false << true << true;

        // The policy-wide goLive switch denies even with no scope set. The next row shows that a
        // server can do the same for itself while the switch is on, and that it covers the kind
        // "live" too.
        QTest::newRow("go-live switched off")
            << none << false << false << u"golive"_s << u""_s << false << false << false;
        QTest::newRow("go-live off for the server") << QByteArray("{'g1':{'notify_golive':false}}") << false << true
                                                    << u"live"_s << u"g1"_s << false << false << false;
        QTest::newRow("the sound pseudo-kind")
            << layered << false << true << u"sound"_s << u""_s << false << false << true;
    }

    void rules()
    {
        QFETCH(QByteArray, scopes);
        QFETCH(bool, doNotDisturb);
        QFETCH(bool, goLive);
        QFETCH(QString, kind);
        QFETCH(QString, guild);
        QFETCH(bool, mention);
        QFETCH(bool, everyone);
        QFETCH(bool, allowed);
        NotificationPolicy policy;
        policy.scopes = map(scopes);
        policy.goLive = goLive;
        // The context is filled by position as guild, mention, everyone. The last two are both
        // bool, so swapping them would compile and silently change what the rows test.
        QCOMPARE(policy.allows(u"c1"_s, doNotDisturb, kind, {guild, mention, everyone}, noon), allowed);
    }

    void catalogue_data()
    {
        QTest::addColumn<QByteArray>("catalog");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("messageBound");
        QTest::addColumn<bool>("allowed");

        // The master switch denies ordinary kinds, but security and call_end pass regardless.
        const QByteArray allOff = "{'all':false}";
        QTest::newRow("all off denies a message") << allOff << u"message"_s << true << false;
        QTest::newRow("all off lets security pass") << allOff << u"security"_s << false << true;
        QTest::newRow("all off lets call end pass") << allOff << u"call_end"_s << false << true;
        // One "calls" switch covers both call and missed_call. The dm row shows that a kind whose
        // own switch is absent is allowed.
        const QByteArray callsOff = "{'calls':false}";
        QTest::newRow("calls off denies a call") << callsOff << u"call"_s << false << false;
        QTest::newRow("calls off denies a missed call") << callsOff << u"missed_call"_s << true << false;
        QTest::newRow("calls off leaves a dm") << callsOff << u"dm"_s << true << true;
        // For a kind with no category messageBound decides: "system" passes when it is not tied to
        // a message and is denied when it is, even with no switches set.
        QTest::newRow("uncategorised, not a message") << QByteArray("{}") << u"system"_s << false << true;
        QTest::newRow("uncategorised, a message") << QByteArray("{}") << u"system"_s << true << false;
        QTest::newRow("the kind's own switch") << QByteArray("{'reply':false}") << u"reply"_s << true << false;
        // Some kinds answer to another kind's switch: reply to "mention" as well as to its own,
        // friend_accept to "friend_request".
        QTest::newRow("a reply under mentions off") << QByteArray("{'mention':false}") << u"reply"_s << true << false;
        QTest::newRow("a friend accept under requests off")
            << QByteArray("{'friend_request':false}") << u"friend_accept"_s << false << false;
        QTest::newRow("a switch on") << QByteArray("{'mention':true}") << u"mention"_s << true << true;
    }

    void catalogue()
    {
        QFETCH(QByteArray, catalog);
        QFETCH(QString, kind);
        QFETCH(bool, messageBound);
        QFETCH(bool, allowed);
        QHash<QString, bool> switches;
        // The loop keeps the temporary map alive until it ends, so the entries stay valid while
        // they are copied into the hash.
        for (const JsonEntry &entry : map(catalog))
            switches.insert(entry.key, entry.value.toBool());
        QCOMPARE(notificationCatalogAllows(switches, kind, messageBound), allowed);
    }
};

PLIMOR_TEST_GUILESS_MAIN(NotificationPolicyTest)
#include "tst_notification_policy.moc"
