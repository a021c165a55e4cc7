/*
 * Pins how invitation, onboarding, live stream, chat attention and attachment records read
 * well-formed, odd and broken JSON. Each model answers bad input in its own way: some fall back to
 * an empty value, some return an empty optional from a static from method, and some throw
 * FormatError. Rows come from _data slots and reach the slot of the same name through QFETCH,
 * where JSON text is decoded just before the model is built. Expiry checks receive the current
 * time as an argument, so a fixed instant can take the place of the clock.
 */
#include "core/format_error.h"
#include "core/models/attachment_sharing_policy.h"
#include "core/models/chat_attention.h"
#include "core/models/guild_onboarding.h"
#include "core/models/live_packet.h"
#include "core/models/live_points.h"
#include "core/models/live_poll.h"
#include "core/models/social_invitation.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

JsonMap record(const QByteArray &json)
{
    return decodeJson(json).toMap();
}

// This is the "now" for the expiry tests. With a fixed instant in UTC the boundary rows give the
// same result on any day and in any time zone.
const QDateTime noon(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

} // namespace

class CommunityRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void invitationExpiry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expired");
        QTest::newRow("no expiry never expires") << QByteArray("{}") << false;
        QTest::newRow("null expiry") << QByteArray("{\"expires_at\":null}") << false;
        // A date that can't be read is treated like no date, so the invitation stays open.
        QTest::newRow("unreadable expiry") << QByteArray("{\"expires_at\":\"tomorrow\"}") << false;
        // The end itself is already too late: an expiry equal to now counts as expired.
        QTest::newRow("expires this instant") << QByteArray("{\"expires_at\":\"2026-01-01T12:00:00Z\"}") << true;
        // 09:00 at -03:00 is 12:00 UTC, the same instant as noon, so the comparison can't be on
        // the clock time as written.
        QTest::newRow("same instant elsewhere") << QByteArray("{\"expires_at\":\"2026-01-01T09:00:00-03:00\"}") << true;
        // One millisecond is enough to keep the invitation open, so the comparison must not round
        // to whole seconds.
        QTest::newRow("a moment left") << QByteArray("{\"expires_at\":\"2026-01-01T12:00:00.001Z\"}") << false;
    }

    void invitationExpiry()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expired);
        const SocialInvitation invitation(record(json));
        QCOMPARE(invitation.expired(noon), expired);
    }

    void invitationFields()
    {
        const SocialInvitation invitation(record("{\"id\":\"contact-5\",\"kind\":\"contact\","
                                                 "\"origin\":{\"name\":\"Guild\",\"kind\":\"server\"},"
                                                 "\"sender\":{\"id\":\"9\",\"username\":\"ana\"}}"));
        QCOMPARE(invitation.id, u"contact-5"_s);
        QCOMPARE(invitation.kind, u"contact"_s);
        QCOMPARE(invitation.originName, u"Guild"_s);
        QCOMPARE(invitation.originKind, u"server"_s);
        QCOMPARE(invitation.sender.name(), u"ana"_s);
        // Text in place of the origin and a number in place of the sender don't throw. They leave
        // an empty name and a sender with an empty id.
        const SocialInvitation bare(record("{\"origin\":\"x\",\"sender\":1}"));
        QCOMPARE(bare.originName, QString());
        QCOMPARE(bare.sender.id(), QString());
    }

    void invitationIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::newRow("invite-1") << u"invite-1"_s << true;
        // This number is above the largest signed 64-bit value, 9223372036854775807, so an id that
        // passes can't be assumed to fit std::int64_t.
        QTest::newRow("19 digits") << u"contact-9999999999999999999"_s << true;
        QTest::newRow("zero") << u"invite-0"_s << false;
        // The first digit must be 1 to 9, which rules out zero as well as padded numbers and
        // leaves one spelling for each id.
        QTest::newRow("leading zero") << u"invite-01"_s << false;
        // The limit is on length: 20 digits are refused, although this number would still fit an
        // unsigned 64-bit integer.
        QTest::newRow("20 digits") << u"contact-10000000000000000000"_s << false;
        QTest::newRow("capital") << u"Invite-1"_s << false;
        // A $ at the end of a pattern would let this newline through, so the match has to run to
        // the very end of the text.
        QTest::newRow("trailing newline") << u"invite-1\n"_s << false;
        QTest::newRow("prefix only") << u"invite-"_s << false;
        // The whole text has to match; a valid id inside a longer word isn't enough.
        QTest::newRow("embedded") << u"xinvite-1"_s << false;
    }

    void invitationIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QCOMPARE(SocialInvitation::validId(id), valid);
    }

    void onboardingValidity_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("enabled");
        // The text "true" doesn't just read as off: without a boolean under enabled, the whole
        // record is refused.
        QTest::newRow("text true is no flag")
            << QByteArray("{\"enabled\":\"true\",\"questions\":[]}") << false << false;
        // An empty question list is valid. The list has to be there, but it needn't hold anything.
        QTest::newRow("disabled, no questions") << QByteArray("{\"enabled\":false,\"questions\":[]}") << true << false;
        QTest::newRow("enabled") << QByteArray("{\"enabled\":true,\"questions\":[{}]}") << true << true;
        QTest::newRow("questions not a list") << QByteArray("{\"enabled\":true,\"questions\":{}}") << false << false;
        QTest::newRow("no enabled key") << QByteArray("{\"questions\":[]}") << false << false;
        QTest::newRow("not an object") << QByteArray("[true]") << false << false;
    }

    void onboardingValidity()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(bool, enabled);
        const std::optional<GuildOnboarding> onboarding = GuildOnboarding::from(decodeJson(json));
        QCOMPARE(onboarding.has_value(), present);
        // Rows that expect no onboarding carry false under enabled only to fill the column; it
        // isn't compared.
        if (onboarding)
            QCOMPARE(onboarding->enabled(), enabled);
    }

    void onboardingQuestionsAndAnswers()
    {
        // The odd parts are deliberate: 1 as a flag, a bare number among the options and another
        // among the questions, mixed entries in one answer, and plain text where q2 should have a
        // list.
        const std::optional<GuildOnboarding> onboarding =
            GuildOnboarding::from(decodeJson("{\"enabled\":true,\"answered\":1,"
                                             "\"questions\":[{\"id\":\"q1\",\"title\":\"Games?\",\"required\":true,"
                                             "\"options\":[{\"id\":\"a\"},7]},3],"
                                             "\"answers\":{\"q1\":[\"a\",null,2,\"\"],\"q2\":\"b\"}}"));
        // QVERIFY leaves the slot when it fails, so the dereferences below never run on an empty
        // optional.
        QVERIFY(onboarding);
        // The number 1 isn't a boolean true, so answered stays off.
        QVERIFY(!onboarding->answered());
        const QList<OnboardingQuestion> questions = onboarding->questions();
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions[0].title(), u"Games?"_s);
        QVERIFY(questions[0].required());
        QVERIFY(!questions[0].multiple());
        // The option 7 isn't an object but keeps its place with an empty record. The question 3 is
        // treated alike and ends up with an empty id.
        QCOMPARE(questions[0].options().size(), 2);
        QVERIFY(questions[0].options()[1].record().isEmpty());
        QCOMPARE(questions[1].id(), QString());
        const QMap<QString, QList<QString>> answers = onboarding->answers();
        // Null and empty entries are dropped from an answer, and the number 2 becomes text.
        QCOMPARE(answers.value(u"q1"_s), (QList<QString>{u"a"_s, u"2"_s}));
        // The key is kept although its value isn't a list. This check has to stand beside the next
        // one, because value() also returns an empty list for a missing key.
        QVERIFY(answers.contains(u"q2"_s));
        QVERIFY(answers.value(u"q2"_s).isEmpty());
    }

    void livePoints_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("balance");
        QTest::addColumn<int>("rewards");
        // The count of 2 includes the bare number, so a reward that isn't an object isn't dropped
        // from the list.
        QTest::newRow("whole balance") << QByteArray("{\"balance\":120,\"rewards\":[{},2]}") << true << qint64(120)
                                       << 2;
        // Two rules apply in turn. The balance must be a number, so 12.0 passes and the text in
        // the next row refuses the record; then it is read as a whole number, and a fractional one
        // gives 0.
        QTest::newRow("fractional balance reads 0")
            << QByteArray("{\"balance\":12.0,\"rewards\":[]}") << true << qint64(0) << 0;
        QTest::newRow("text balance") << QByteArray("{\"balance\":\"12\",\"rewards\":[]}") << false << qint64(0) << 0;
        QTest::newRow("no rewards") << QByteArray("{\"balance\":12}") << false << qint64(0) << 0;
    }

    void livePoints()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(qint64, balance);
        QFETCH(int, rewards);
        const std::optional<LivePoints> points = LivePoints::from(decodeJson(json));
        QCOMPARE(points.has_value(), present);
        if (points) {
            QCOMPARE(points->balance, balance);
            QCOMPARE(points->rewards.size(), rewards);
        }
    }

    void rewardColor_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("color");
        // 255 is FF in hex, padded to six digits in capitals, so the blue part comes last.
        QTest::newRow("255") << QByteArray("{\"color\":255}") << u"#0000FF"_s;
        QTest::newRow("zero") << QByteArray("{\"color\":0}") << u"#000000"_s;
        // 16777215 is 2^24 - 1, the most that six hex digits hold. The next number gives no
        // colour; it isn't cut down to #000000.
        QTest::newRow("largest") << QByteArray("{\"color\":16777215}") << u"#FFFFFF"_s;
        QTest::newRow("too large") << QByteArray("{\"color\":16777216}") << QString();
        QTest::newRow("negative") << QByteArray("{\"color\":-1}") << QString();
        QTest::newRow("fractional") << QByteArray("{\"color\":255.0}") << QString();
        // Text is passed on untouched: the short form is neither expanded nor put in capitals, so
        // callers may get either shape.
        QTest::newRow("text as stored") << QByteArray("{\"color\":\"#abc\"}") << u"#abc"_s;
        QTest::newRow("missing") << QByteArray("{}") << QString();
    }

    void rewardColor()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, color);
        QCOMPARE(LiveReward(record(json)).color(), color);
    }

    void rewardFields()
    {
        const LiveReward reward(record("{\"title\":\"Hydrate\",\"cost\":\"500\",\"needs_text\":true,"
                                       "\"cooldown_seconds\":60.5,\"enabled\":\"false\"}"));
        // A cost given as text is read, but the fractional cooldown of 60.5 gives 0 and isn't cut
        // to 60.
        QCOMPARE(reward.cost(), 500);
        QCOMPARE(reward.cooldown(), 0);
        QVERIFY(reward.needsText());
        // A reward is on by default, and the text "false" isn't the boolean that turns it off.
        QVERIFY(reward.enabled());
        QVERIFY(!LiveReward(record("{\"enabled\":false}")).enabled());
    }

    void pollSelection_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("selection");
        // The choice is looked for under several keys in turn, and null sends the search on to the
        // next key.
        QTest::newRow("null me falls to my_vote") << QByteArray("{\"me\":null,\"my_vote\":2}") << true << qint64(2);
        // The first key holding something other than null decides. Its text can't be read, so
        // there is no choice, even though my_vote holds a usable 2.
        QTest::newRow("text me stops the search") << QByteArray("{\"me\":\"x\",\"my_vote\":2}") << false << qint64(0);
        // Zero is a real option index, so "no choice" has to be an empty optional and can't be
        // written as 0.
        QTest::newRow("zero is a choice") << QByteArray("{\"me\":0}") << true << qint64(0);
        // Text is read with its outer spaces ignored, while the number 1.0 in the next row is
        // refused for being stored as a fraction.
        QTest::newRow("integer text") << QByteArray("{\"voted_idx\":\" 3 \"}") << true << qint64(3);
        QTest::newRow("fractional is no integer") << QByteArray("{\"me\":1.0}") << false << qint64(0);
        QTest::newRow("none") << QByteArray("{}") << false << qint64(0);
    }

    void pollSelection()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(qint64, selection);
        const std::optional<std::int64_t> chosen = LivePoll(record(json)).selection();
        QCOMPARE(chosen.has_value(), present);
        if (chosen)
            QCOMPARE(*chosen, selection);
    }

    void pollEnd()
    {
        // Either sign is enough to end a poll: the packet type or a boolean closed. The text
        // "true" in the third check doesn't count.
        QVERIFY(LivePoll(record("{\"type\":\"poll_end\"}")).ended());
        QVERIFY(LivePoll(record("{\"closed\":true}")).ended());
        QVERIFY(!LivePoll(record("{\"type\":\"poll\",\"closed\":\"true\"}")).ended());
        const LivePoll poll(record("{\"options\":[{\"idx\":1,\"votes\":\"4\",\"text\":\"B\"}],"
                                   "\"ends_at\":\"2026-01-01T12:00:00Z\"}"));
        QCOMPARE(poll.options().size(), 1);
        // The votes arrive as text and still read as the number 4.
        QCOMPARE(poll.options()[0].votes, 4);
        QCOMPARE(poll.endsAt(), std::optional<QDateTime>(noon));
    }

    void livePackets_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("present");
        // The enum is stored as an int, so the column needs no metatype of its own. Rows without a
        // packet use 0 as a filler that isn't compared.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("redemption") << QByteArray("{\"type\":\"redemption\",\"id\":\"r1\","
                                                  "\"from\":{\"username\":\"ana\"}}")
                                    << true << int(LivePacketKind::redemption) << u"ana"_s;
        // A redemption needs an id. A raid doesn't, as the next row shows.
        QTest::newRow("redemption without id")
            << QByteArray("{\"type\":\"redemption\",\"from\":{\"username\":\"a\"}}") << false << 0 << QString();
        // A raid is named after the channel it goes to, not the one it comes from, and the display
        // name is preferred over the username.
        QTest::newRow("raid names its target") << QByteArray("{\"type\":\"raid\",\"from\":{\"username\":\"me\"},"
                                                             "\"to\":{\"username\":\"bob\",\"display_name\":\"Bob\"}}")
                                               << true << int(LivePacketKind::raid) << u"Bob"_s;
        // The target's username is required: neither a display name nor an id makes up for it.
        QTest::newRow("raid without target username") << QByteArray("{\"type\":\"raid\",\"id\":\"1\","
                                                                    "\"to\":{\"display_name\":\"Bob\"}}")
                                                      << false << 0 << QString();
        // An arrival is named after its sender, and there a display name without a username is
        // enough.
        QTest::newRow("arrival by display name") << QByteArray("{\"type\":\"raid_arrival\","
                                                               "\"from\":{\"display_name\":\"Cy\"}}")
                                                 << true << int(LivePacketKind::raidArrival) << u"Cy"_s;
        // An empty display name still counts as given, so the username isn't tried. The name ends
        // up empty and the packet is refused.
        QTest::newRow("arrival with empty display name") << QByteArray("{\"type\":\"raid_arrival\",\"id\":\"1\","
                                                                       "\"from\":{\"display_name\":\"\","
                                                                       "\"username\":\"cy\"}}")
                                                         << false << 0 << QString();
        // A poll packet is accepted without a person, so its name is empty, and its id may be a
        // number.
        QTest::newRow("poll update") << QByteArray("{\"type\":\"poll_update\",\"id\":5}") << true
                                     << int(LivePacketKind::pollUpdate) << QString();
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"chat\",\"id\":\"1\"}") << false << 0 << QString();
    }

    void livePackets()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, present);
        QFETCH(int, kind);
        QFETCH(QString, name);
        const std::optional<LivePacket> packet = LivePacket::from(record(json));
        QCOMPARE(packet.has_value(), present);
        if (packet) {
            QCOMPARE(int(packet->kind()), kind);
            QCOMPARE(packet->name(), name);
        }
    }

    void raidCount()
    {
        const std::optional<LivePacket> raid =
            LivePacket::from(record("{\"type\":\"raid\",\"count\":\"37\",\"to\":{\"username\":\"bob\"}}"));
        QVERIFY(raid);
        // The count arrives as text and is read as a number. The username on the next line belongs
        // to the target of the raid.
        QCOMPARE(raid->count(), 37);
        QCOMPARE(raid->username(), u"bob"_s);
    }

    void chatAttention_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("pending");
        // An invalid QVariant means that no refresh time is expected, which keeps that case apart
        // from a time of 0.
        QTest::addColumn<QVariant>("refresh");
        QTest::newRow("empty") << QByteArray("{}") << qint64(0) << QVariant();
        QTest::newRow("text count") << QByteArray("{\"pending_count\":\"7\",\"refresh_in_seconds\":null}") << qint64(7)
                                    << QVariant();
        // The two fields differ: a count that can't be read falls back to 0, while the refresh
        // time accepts a fraction and cuts 12.9 to 12.
        QTest::newRow("fraction truncated")
            << QByteArray("{\"pending_count\":\"x\",\"refresh_in_seconds\":12.9}") << qint64(0) << QVariant(qint64(12));
        // Cutting goes toward zero, so -3.5 becomes -3 and not -4, and a negative time is passed
        // on as it is.
        QTest::newRow("negative toward zero")
            << QByteArray("{\"refresh_in_seconds\":-3.5}") << qint64(0) << QVariant(qint64(-3));
        // 1e300 is far outside the 64-bit range, so it is held at the largest value before
        // conversion.
        QTest::newRow("huge number held") << QByteArray("{\"refresh_in_seconds\":1e300}") << qint64(0)
                                          << QVariant(std::numeric_limits<qint64>::max());
    }

    void chatAttention()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, pending);
        QFETCH(QVariant, refresh);
        const ChatAttention attention(record(json));
        QCOMPARE(attention.pendingCount, pending);
        // Presence is compared first, since the guarded comparison below is skipped when no time
        // was read.
        QCOMPARE(attention.refreshInSeconds.has_value(), refresh.isValid());
        if (attention.refreshInSeconds)
            QCOMPARE(*attention.refreshInSeconds, refresh.toLongLong());
    }

    void chatAttentionMessages()
    {
        const ChatAttention attention(
            record("{\"next\":{\"id\":\"9\"},\"announcements\":[{\"id\":\"1\"},\"x\",{\"id\":\"2\"}]}"));
        QVERIFY(attention.next);
        QCOMPARE(attention.next->id(), u"9"_s);
        // The text "x" keeps its place as a message with an empty id, so code walking the
        // announcements has to expect such entries.
        QCOMPARE(attention.announcements.size(), 3);
        QCOMPARE(attention.announcements[1].id(), QString());
        QCOMPARE(attention.announcements[2].id(), u"2"_s);
        // Unlike an announcement, a next that isn't an object gives no message at all.
        QVERIFY(!ChatAttention(record("{\"next\":\"9\"}")).next);
    }

    void chatAttentionRejectsTextRefresh()
    {
        // Text is an error here, although pending_count accepts it. Code that builds a
        // ChatAttention has to be ready for the exception; null or a missing key only leaves the
        // time empty.
        QVERIFY_THROWS_EXCEPTION(FormatError, ChatAttention(record("{\"refresh_in_seconds\":\"10\"}")));
    }

    void attachmentPolicy_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("maxFileBytes");
        QTest::addColumn<QVariant>("retentionDays");
        // The accepted form has version 1, a whole size above zero and a whole number of days. The
        // rows below break one of these rules at a time.
        QTest::newRow("retention") << QByteArray("{\"version\":1,\"max_file_bytes\":10485760,"
                                                 "\"file_retention_days\":30}")
                                   << true << qint64(10485760) << QVariant(qint64(30));
        // The boolean legacy allows the retention to be absent, and the policy then carries no
        // number of days. As text, two rows below, it has no such effect.
        QTest::newRow("legacy without retention") << QByteArray("{\"version\":1,\"max_file_bytes\":10485760,"
                                                                "\"legacy\":true}")
                                                  << true << qint64(10485760) << QVariant();
        QTest::newRow("no retention, not legacy")
            << QByteArray("{\"version\":1,\"max_file_bytes\":10485760}") << false << qint64(0) << QVariant();
        QTest::newRow("legacy as text") << QByteArray("{\"version\":1,\"max_file_bytes\":10485760,"
                                                      "\"legacy\":\"true\"}")
                                        << false << qint64(0) << QVariant();
        // The legacy flag excuses a missing retention, not a wrong one: 0 days is refused even
        // with the flag set.
        QTest::newRow("zero retention") << QByteArray("{\"version\":1,\"max_file_bytes\":10485760,"
                                                      "\"file_retention_days\":0,\"legacy\":true}")
                                        << false << qint64(0) << QVariant();
        // A fraction is refused outright, even when whole like 30.0. Nothing is rounded or cut in
        // a policy.
        QTest::newRow("fractional retention") << QByteArray("{\"version\":1,\"max_file_bytes\":10,"
                                                            "\"file_retention_days\":30.0}")
                                              << false << qint64(0) << QVariant();
        QTest::newRow("fractional size") << QByteArray("{\"version\":1,\"max_file_bytes\":10485760.0,"
                                                       "\"file_retention_days\":30}")
                                         << false << qint64(0) << QVariant();
        QTest::newRow("size zero") << QByteArray("{\"version\":1,\"max_file_bytes\":0,\"file_retention_days\":30}")
                                   << false << qint64(0) << QVariant();
        QTest::newRow("version 2") << QByteArray("{\"version\":2,\"max_file_bytes\":10,\"file_retention_days\":30}")
                                   << false << qint64(0) << QVariant();
        // The version has to be the number 1; here text isn't converted as it is for a reward's
        // cost.
        QTest::newRow("version as text") << QByteArray("{\"version\":\"1\",\"max_file_bytes\":10,"
                                                       "\"file_retention_days\":30}")
                                         << false << qint64(0) << QVariant();
    }

    void attachmentPolicy()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(qint64, maxFileBytes);
        QFETCH(QVariant, retentionDays);
        // fromJson reports a bad record by throwing, so both outcomes are checked: a return is
        // right only for valid rows, and an exception only for the others.
        try {
            const AttachmentSharingPolicy policy = AttachmentSharingPolicy::fromJson(record(json));
            QVERIFY2(valid, "an invalid policy was accepted");
            QCOMPARE(policy.maxFileBytes, maxFileBytes);
            QCOMPARE(policy.fileRetentionDays.has_value(), retentionDays.isValid());
            if (policy.fileRetentionDays)
                QCOMPARE(*policy.fileRetentionDays, retentionDays.toLongLong());
        } catch (const FormatError &error) {
            QVERIFY2(!valid, "a valid policy was rejected");
            // Each invalid row must give this same message, whichever rule it breaks.
            QCOMPARE(error.message(), u"Invalid attachment policy"_s);
        }
    }

    void attachmentExpiry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expired");
        QTest::newRow("plain") << QByteArray("{}") << false;
        QTest::newRow("expired") << QByteArray("{\"expired\":true}") << true;
        QTest::newRow("expired as text") << QByteArray("{\"expired\":\"true\"}") << false;
        // Whatever expired_at holds, its presence marks the attachment as expired, even the value
        // false. Null in the next row counts as absent.
        QTest::newRow("any expired_at") << QByteArray("{\"expired_at\":false}") << true;
        QTest::newRow("null expired_at") << QByteArray("{\"expired_at\":null}") << false;
        // As with invitations, an end equal to now has already passed, and a date that can't be
        // read doesn't expire anything.
        QTest::newRow("expires now") << QByteArray("{\"expires_at\":\"2026-01-01T12:00:00Z\"}") << true;
        QTest::newRow("expires later") << QByteArray("{\"expires_at\":\"2026-01-01T12:00:01Z\"}") << false;
        QTest::newRow("unreadable expires_at") << QByteArray("{\"expires_at\":\"later\"}") << false;
    }

    void attachmentExpiry()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expired);
        QCOMPARE(attachmentIsExpired(record(json), noon), expired);
    }
};

// The class above uses Q_OBJECT inside a .cpp file, so the .moc file included next has to follow
// its definition.
PLIMOR_TEST_GUILESS_MAIN(CommunityRecordsTest)
#include "tst_community_records.moc"
