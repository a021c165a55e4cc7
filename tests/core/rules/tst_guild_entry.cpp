/*
 * Checks what a user may do with a server (open it, join it or neither) and which channel opens on
 * entry. Fixtures are JSON bytes decoded into the records that the rules read, and empty user
 * bytes stand for being signed out. The tables run from the user's own state, which can block
 * everything, to the server's flags and then to the choice among its channels. The last slot
 * checks that the chosen channel still refers to the server's own data.
 */
#include "core/rules/guild_entry.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// JSON written with single quotes, to keep fixtures readable.
Json decode(const QByteArray &json)
{
    // Every single quote is replaced, so a fixture cannot hold an apostrophe inside a text.
    return decodeJson(QByteArray(json).replace('\'', '"'));
}

std::optional<User> userFrom(const QByteArray &json)
{
    // Empty bytes are the marker for nobody signed in; they never reach the JSON decoder.
    if (json.isEmpty())
        return std::nullopt;
    return User(decode(json).toMap());
}

const QByteArray teen = "{'id':'1'}";
// Both the age group and the flag are set, because the adult group alone does not open
// age-restricted channels, as a row of entryChannel_data shows.
const QByteArray verifiedAdult = "{'id':'1','age_group':'adult','flags':{'verified_adult':true}}";
const QByteArray pendingGuardian = "{'id':'1','guardian_link':'pending'}";
const QByteArray gameMaster = "{'id':'1','flags':{'gm':true}}";
const QByteArray platformOwner = "{'id':'1','flags':{'owner':true}}";

} // namespace

class GuildEntryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entry_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<GuildEntry>("entry");

        QTest::newRow("signed out") << QByteArray("{'joined':true}") << QByteArray() << GuildEntry::unavailable;
        // A pending guardian link outweighs membership: this user has joined and still gets
        // nothing.
        QTest::newRow("guardian pending, joined")
            << QByteArray("{'joined':true}") << pendingGuardian << GuildEntry::unavailable;
        // Membership is enough to open a private server; private only holds back those who have
        // not joined.
        QTest::newRow("joined private") << QByteArray("{'joined':true,'private':true}") << teen << GuildEntry::open;
        QTest::newRow("public, joinable absent") << QByteArray("{}") << teen << GuildEntry::join;
        // Only a real false closes a server. The number 0 is not a boolean, so it counts as absent
        // and joining stays possible.
        QTest::newRow("joinable not a boolean") << QByteArray("{'joinable':0}") << teen << GuildEntry::join;
        QTest::newRow("not joinable") << QByteArray("{'joinable':false}") << teen << GuildEntry::unavailable;
        QTest::newRow("private") << QByteArray("{'private':true}") << teen << GuildEntry::unavailable;
        QTest::newRow("private as text is public") << QByteArray("{'private':'true'}") << teen << GuildEntry::join;
        // A game master goes straight in without joining, and so does the platform owner in the
        // next row.
        QTest::newRow("private, game master") << QByteArray("{'private':true}") << gameMaster << GuildEntry::open;
        QTest::newRow("not joinable, platform owner")
            << QByteArray("{'joinable':false}") << platformOwner << GuildEntry::open;
    }

    void entry()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, user);
        QFETCH(GuildEntry, entry);
        // Comparing the texts lets a failed row print the entry's name; entryTexts checks those
        // texts on their own.
        QCOMPARE(toText(guildEntry(decode(server).toMap(), userFrom(user))), toText(entry));
    }

    void entryTexts()
    {
        QCOMPARE(toText(GuildEntry::open), u"GuildEntry.open"_s);
        QCOMPARE(toText(GuildEntry::join), u"GuildEntry.join"_s);
        QCOMPARE(toText(GuildEntry::unavailable), u"GuildEntry.unavailable"_s);
    }

    void entryChannel_data()
    {
        QTest::addColumn<QByteArray>("channels");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("preferredId");
        QTest::addColumn<QString>("opened");

        const QByteArray mixed = "[{'id':'1','type':'category','name':'general'},{'id':'2','type':'voice'},"
                                 "{'id':'3','name':'General'},{'id':'4','name':'general'},{'id':'5','type':'forum'},"
                                 "{'id':'6','name':'adults','age_restricted':true}]";
        // The match on general is exact and needs a text-like channel: 1 is a category and 3 is
        // spelled General, so 4 wins although it comes later.
        QTest::newRow("exactly general") << mixed << teen << QString() << u"4"_s;
        QTest::newRow("preferred text channel") << mixed << teen << u"5"_s << u"5"_s;
        // A preferred channel counts only if it is text-like and open to this user; otherwise the
        // choice goes on as if none had been given.
        QTest::newRow("preferred voice channel is passed over") << mixed << teen << u"2"_s << u"4"_s;
        QTest::newRow("preferred category is passed over") << mixed << teen << u"1"_s << u"4"_s;
        QTest::newRow("preferred age-restricted, teen") << mixed << teen << u"6"_s << u"4"_s;
        QTest::newRow("preferred age-restricted, verified adult") << mixed << verifiedAdult << u"6"_s << u"6"_s;
        QTest::newRow("preferred gone") << mixed << teen << u"99"_s << u"4"_s;
        QTest::newRow("unverified adult refused") << QByteArray("[{'id':'1','age_restricted':true},{'id':'2'}]")
                                                  << QByteArray("{'id':'1','age_group':'adult'}") << u"1"_s << u"2"_s;

        QTest::newRow("no general: first text-like")
            << QByteArray("[{'id':'1','type':'stage'},{'id':'2','type':'forum'},{'id':'3'}]") << teen << QString()
            << u"2"_s;
        // A voice channel is the last resort, taken when no text-like one exists. A category is
        // never opened.
        QTest::newRow("only a category and a voice channel")
            << QByteArray("[{'id':'1','type':'category'},{'id':'2','type':'voice'}]") << teen << QString() << u"2"_s;
        QTest::newRow("guardian pending") << mixed << pendingGuardian << u"4"_s << QString();
        QTest::newRow("signed out") << mixed << QByteArray() << QString() << QString();
        QTest::newRow("only categories") << QByteArray("[{'id':'1','type':'category'}]") << teen << QString()
                                         << QString();
        QTest::newRow("channels not a list") << QByteArray("{}") << teen << QString() << QString();
    }

    void entryChannel()
    {
        QFETCH(QByteArray, channels);
        QFETCH(QByteArray, user);
        QFETCH(QString, preferredId);
        QFETCH(QString, opened);
        const Guild guild(JsonMap{{u"id"_s, u"10"_s}, {u"channels"_s, decode(channels)}});
        // An empty preferredId in a row means no preference at all, so it is passed as nullopt and
        // not as an empty id.
        const std::optional<QString> preferred = preferredId.isEmpty() ? std::nullopt : std::optional(preferredId);
        const std::optional<Channel> channel = guildEntryChannel(guild, userFrom(user), preferred);
        // No channel becomes a null QString, which compares equal to the empty text expected in
        // those rows.
        QCOMPARE(channel ? channel->id() : QString(), opened);
    }

    void entryChannelSharesTheServerRecord()
    {
        const Guild guild(decode("{'channels':[{'id':'1'}]}").toMap());
        const std::optional<Channel> channel = guildEntryChannel(guild, userFrom(teen));
        QVERIFY(channel);
        // isSameAs asks for the same map, not an equal one: the channel must wrap the entry in the
        // guild's list, not a copy.
        QVERIFY(channel->record().isSameAs(guild.record()[u"channels"].toList().at(0).toMap()));
    }
};

PLIMOR_TEST_GUILESS_MAIN(GuildEntryTest)
#include "tst_guild_entry.moc"
