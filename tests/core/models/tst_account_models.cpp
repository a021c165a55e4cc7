/*
 * Pins how decoded JSON becomes text, whole numbers, dates, and the names and flags of users,
 * guilds and channels. Most behaviours are tables: a slot ending in _data fills the rows, and Qt
 * Test runs the slot of the same name without that suffix once per row. JSON text goes through
 * decodeJson, and through toMap where a model wants a map, so a change in the decoder shows up
 * here as well. The tests are independent of each other, though the one on decoration art writes
 * to a map reached through a static method of User.
 */
#include "core/json/readers.h"
#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/user.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

JsonMap record(const char *json)
{
    return decodeJson(QByteArray(json)).toMap();
}

} // namespace

class AccountModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stringForms_data()
    {
        // Column names and types must match the QFETCH lines in stringForms, and each row streams
        // its values in this order.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // JSON null counts as missing and gives way to the fallback, while the empty text in the
        // next row is a value and stays.
        QTest::newRow("missing takes fallback") << QByteArray("null") << u"fallback"_s;
        QTest::newRow("empty text stays") << QByteArray("\"\"") << QString();
        QTest::newRow("integer") << QByteArray("42") << u"42"_s;
        // Decoding keeps 3 and 3.0 apart, so the fraction survives into the text. The whole
        // readers further down depend on the same distinction.
        QTest::newRow("whole fractional") << QByteArray("3.0") << u"3.0"_s;
        QTest::newRow("large fractional") << QByteArray("1e21") << u"1e+21"_s;
        QTest::newRow("boolean") << QByteArray("false") << u"false"_s;
        // Text inside a list loses its quotes, so the result is for reading and can't be decoded
        // again as JSON.
        QTest::newRow("list") << QByteArray("[1,\"a\"]") << u"[1, a]"_s;
        QTest::newRow("map") << QByteArray("{\"a\":true}") << u"{a: true}"_s;
    }

    void stringForms()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QCOMPARE(string(decodeJson(value), u"fallback"_s), text);
    }

    void absentValueTakesFallback()
    {
        // A default-constructed Json behaves like null. The second call shows that the fallback
        // itself defaults to empty text.
        QCOMPARE(string(Json(), u"x"_s), u"x"_s);
        QCOMPARE(string(Json()), QString());
    }

    void whole_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");
        // Text may be decimal or hex with either case of prefix and digits: 0XfF is 15 * 16 + 15 =
        // 255. Text that can't be read gives 0, not an error.
        QTest::newRow("hex text") << QByteArray("\"0x10\"") << qint64(16);
        QTest::newRow("upper hex") << QByteArray("\"0XfF\"") << qint64(255);
        QTest::newRow("exponent text") << QByteArray("\"1e3\"") << qint64(0);
        // A number stored with a fraction is refused even when its value is whole, so 12.0 gives
        // 0. _indices differs: it cuts the fraction off.
        QTest::newRow("whole fractional") << QByteArray("12.0") << qint64(0);
        QTest::newRow("negative text") << QByteArray("\"-7\"") << qint64(-7);
        QTest::newRow("spaces") << QByteArray("\" 42 \"") << qint64(42);
        QTest::newRow("plus sign") << QByteArray("\"+5\"") << qint64(5);
        QTest::newRow("integer") << QByteArray("42") << qint64(42);
        QTest::newRow("boolean") << QByteArray("true") << qint64(0);
        // This is one above the largest qint64. The answer is 0, neither wrapped nor held at the
        // limit, whereas the next row is exactly the smallest qint64 and still fits.
        QTest::newRow("overflow") << QByteArray("\"9223372036854775808\"") << qint64(0);
        QTest::newRow("most negative") << QByteArray("\"-9223372036854775808\"") << std::numeric_limits<qint64>::min();
        QTest::newRow("bare sign") << QByteArray("\"-\"") << qint64(0);
        QTest::newRow("inner space") << QByteArray("\"4 2\"") << qint64(0);
        // The three escaped bytes are the UTF-8 form of one non-ASCII character. It makes the
        // whole text unreadable; the leading 0x1 isn't kept as 1.
        QTest::newRow("wide character in hex") << QByteArray("\"0x1\xe4\xb8\xad\"") << qint64(0);
    }

    void whole()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        QCOMPARE(_whole(decodeJson(value)), expected);
    }

    void idsAndIndices()
    {
        // Null and empty entries are dropped and the number 2 becomes text, so the result can be
        // shorter than the list and positions don't carry over.
        QCOMPARE(_ids(decodeJson("[\"1\",null,\"\",2]")), (QList<QString>{u"1"_s, u"2"_s}));
        // Fractions are cut toward zero, so -1.5 gives -1 and not -2. The text "3" is dropped,
        // although _whole would read it.
        QCOMPARE(_indices(decodeJson("[1,2.9,\"3\",-1.5]")), (QList<std::int64_t>{1, 2, -1}));
        // Values beyond the 64-bit range are held at its ends. A plain cast of such a double is
        // undefined behaviour in C++, so the check has to come before the conversion.
        QCOMPARE(
            _indices(decodeJson("[1e300,-1e300]")),
            (QList<std::int64_t>{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}));
        QVERIFY(_ids(decodeJson("{}")).isEmpty());
    }

    void objectsCopyAndKeepEveryElement()
    {
        const Json list = decodeJson("[{\"a\":1},2,{\"b\":2}]");
        const JsonList copies = objects(list);
        QCOMPARE(copies.size(), 3);
        // The element 2 isn't a map, yet it keeps its place as an empty one, so index 2 still
        // finds the third element.
        QVERIFY(copies.at(1).asMap()->isEmpty());
        JsonMap first = copies.at(0).toMap();
        // Changing the copy to 5 must leave the source at 1, which the next line reads back from
        // the original list.
        first.insert(u"a"_s, 5);
        QCOMPARE(list.asList()->at(0).asMap()->value(u"a").toInteger(), 1);
        QVERIFY(objects(decodeJson("\"x\"")).isEmpty());
    }

    void dates_data()
    {
        QTest::addColumn<QString>("text");
        // An invalid QDateTime in this column means that the text must be refused.
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("utc") << u"2026-03-01T10:20:30Z"_s << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC);
        // The offset is taken off to reach UTC: 10:20:30 at +02:00 is 08:20:30.
        QTest::newRow("offset") << u"2026-03-01T10:20:30+02:00"_s
                                << QDateTime(QDate(2026, 3, 1), QTime(8, 20, 30), Qt::UTC);
        // QDateTime holds milliseconds, so .123456 keeps 123 and loses the rest.
        QTest::newRow("micros") << u"2026-03-01T10:20:30.123456Z"_s
                                << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 123), Qt::UTC);
        // A date without a time is midnight in local time, not UTC, so the instant depends on the
        // time zone of the machine.
        QTest::newRow("local date") << u"2026-03-01"_s << QDateTime(QDate(2026, 3, 1), QTime(0, 0));
        QTest::newRow("not a date") << u"yesterday"_s << QDateTime();
        QTest::newRow("bad month") << u"2026-13-01"_s << QDateTime();
        // In a regular expression a plain $ also matches just before a final newline, so the
        // pattern needs a stricter end to refuse this.
        QTest::newRow("trailing newline") << u"2026-03-01T10:20:30Z\n"_s << QDateTime();
        // The service's own form is read without the pattern; these rows
        // hold both readings to the same answers.
        QTest::newRow("milliseconds") << u"2026-03-01T10:20:30.123Z"_s
                                      << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 123), Qt::UTC);
        // A comma works as the fraction mark, and the digits count as a decimal fraction: 5 means
        // 500 milliseconds, not 5.
        QTest::newRow("one fraction digit")
            << u"2026-03-01T10:20:30,5Z"_s << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 500), Qt::UTC);
        QTest::newRow("space and small z")
            << u"2026-03-01 10:20:30z"_s << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC);
        QTest::newRow("hour 24 is the next midnight")
            << u"2026-03-01T24:00:00Z"_s << QDateTime(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
        QTest::newRow("hour 24 past midnight") << u"2026-03-01T24:00:01Z"_s << QDateTime();
        // Days past the end of the month are refused and not carried over into March. Second 60 in
        // the next row isn't carried into the next minute either.
        QTest::newRow("February 30") << u"2026-02-30T10:20:30Z"_s << QDateTime();
        QTest::newRow("second 60") << u"2026-03-01T10:20:60Z"_s << QDateTime();
        QTest::newRow("fraction without digits") << u"2026-03-01T10:20:30.Z"_s << QDateTime();
        QTest::newRow("space before the fraction's z")
            << u"2026-03-01T10:20:30.5 Z"_s << QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30, 500), Qt::UTC);
        // The escapes are the Arabic-Indic digits 3 and 0. They would spell a valid 30, but only
        // ASCII digits are accepted.
        QTest::newRow("other digits") << u"2026-03-01T10:20:\u0663\u0660Z"_s << QDateTime();
    }

    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseIsoDate(text);
        // Comparing presence first catches a failed parse that the guarded comparison below would
        // skip. QDateTime equality compares instants, so the zone the parser keeps isn't checked.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed)
            QCOMPARE(*parsed, expected);
    }

    void userNames()
    {
        // An empty display name is still a value and wins over the username; null lets the
        // username through.
        QCOMPARE(User(record(R"({"display_name":"","username":"ana"})")).name(), QString());
        QCOMPARE(User(record(R"({"display_name":null,"username":"ana"})")).name(), u"ana"_s);
        QCOMPARE(User(record(R"({"display_name":"Ana","username":"ana"})")).name(), u"Ana"_s);
    }

    void userFlags_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("bot");
        QTest::addColumn<bool>("officialBot");
        QTest::addColumn<bool>("teen");
        QTest::addColumn<bool>("admin");
        // Without an age group the user counts as a teen. The value must be exactly "adult" to
        // lift that, so the capital in the next row leaves it on.
        QTest::newRow("no age group is teen") << QByteArray("{}") << false << false << true << false;
        QTest::newRow("capital Adult is teen")
            << QByteArray(R"({"age_group":"Adult"})") << false << false << true << false;
        QTest::newRow("adult") << QByteArray(R"({"age_group":"adult"})") << false << false << false << false;
        // An explicit official_bot decides for itself, even when false. In the next row it is
        // absent, and the bot flag turns on both answers.
        QTest::newRow("official_bot false wins over bot")
            << QByteArray(R"({"bot":true,"flags":{"official_bot":false},"age_group":"adult"})") << true << false
            << false << false;
        QTest::newRow("official follows bot")
            << QByteArray(R"({"flags":{"bot":true},"age_group":"adult"})") << true << true << false << false;
        // Neither the text "true" nor the number 1 is a boolean true, so both leave their flags
        // off.
        QTest::newRow("text true is off")
            << QByteArray(R"({"bot":"true","flags":{"staff":1}})") << false << false << true << false;
        QTest::newRow("gm is admin") << QByteArray(R"({"flags":{"gm":true}})") << false << false << true << true;
        QTest::newRow("flags not a map") << QByteArray(R"({"flags":[true]})") << false << false << true << false;
    }

    void userFlags()
    {
        QFETCH(QByteArray, json);
        const User user(decodeJson(json).toMap());
        // QTEST fetches the expected value from the named column itself, so these columns need no
        // QFETCH.
        QTEST(user.bot(), "bot");
        QTEST(user.officialBot(), "officialBot");
        QTEST(user.teen(), "teen");
        QTEST(user.admin(), "admin");
    }

    void knownArtKeepsLatestHttpsUrl()
    {
        // Ordinary literals: moc misreads "//" inside raw ones.
        User(record("{\"decoration_art\":{\"ring\":\"https://a/1.png\",\"halo\":\"http://b/2.png\"}}"));
        // Constructing a User is what records its art, so the objects are temporaries. The later
        // ring address replaces the first, and halo never enters: first it is plain http, then a
        // number.
        User(record("{\"decoration_art\":{\"ring\":\"https://a/3.png\",\"halo\":7}}"));
        QCOMPARE(User::knownArt().value(u"ring"_s), u"https://a/3.png"_s);
        QVERIFY(!User::knownArt().contains(u"halo"_s));
    }

    void needsGuardian()
    {
        QVERIFY(User(record(R"({"guardian_link":"pending_confirmation"})")).needsGuardian());
        QVERIFY(!User(record(R"({"guardian_link":"linked"})")).needsGuardian());
    }

    void guildChannelsShareRecords()
    {
        const JsonMap server = record(R"({"id":"9","channels":[{"id":"1","type":"voice"},3]})");
        const QList<Channel> channels = Guild(server).channels();
        // The element 3 isn't a map but still yields a channel, which then reports the default
        // type "text".
        QCOMPARE(channels.size(), 2);
        QVERIFY(channels[0].voice());
        // The comparison reaches back into the map the guild was built from, which is why server
        // is kept in a variable.
        QVERIFY(channels[0].record().isSameAs(*server[u"channels"].asList()->at(0).asMap()));
        QCOMPARE(channels[1].type(), u"text"_s);
        QVERIFY(Guild(record(R"({"channels":{}})")).channels().isEmpty());
    }

    void guildFlags()
    {
        // A boolean verified_official decides even when false. The text "no" in the next line
        // isn't a boolean, so the official key answers instead.
        QVERIFY(!Guild(record(R"({"verified_official":false,"official":true})")).verifiedOfficial());
        QVERIFY(Guild(record(R"({"verified_official":"no","official":true})")).verifiedOfficial());
        QVERIFY(Guild(record(R"({"features":["x","fan-community"]})")).fanCommunity());
        QVERIFY(!Guild(record(R"({"mandatory_membership":"true"})")).mandatoryMembership());
    }

    void channelTypes()
    {
        QCOMPARE(Channel(record("{}")).type(), u"text"_s);
        // A missing type reads as "text", but an empty one stays empty and matches none of the
        // kinds.
        const Channel empty(record(R"({"type":""})"));
        QCOMPARE(empty.type(), QString());
        QVERIFY(!empty.voice() && !empty.stage() && !empty.forum());
        // A stage also counts as a voice channel, so code that tests voice() first will catch
        // stages too.
        QVERIFY(Channel(record(R"({"type":"stage"})")).voice());
        // A direct message reports no topic even when its record carries one.
        QCOMPARE(Channel(record(R"({"type":"dm","topic":"t"})")).topic(), QString());
    }

    void directMessageNames_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<QString>("name");
        // The viewer, 5, is left out, and so is id 0, which leaves nobody to name the conversation
        // after.
        QTest::newRow("viewer and user 0 leave no recipient")
            << QByteArray(
                   R"({"type":"dm","recipients":[{"id":"5","display_name":"Me"},{"id":"0","display_name":"Z"}]})")
            << u"5"_s << QString();
        QTest::newRow("display name")
            << QByteArray(
                   R"({"type":"dm","recipients":[{"id":"5"},{"id":"6","display_name":" Bia ","username":"bia"}]})")
            << u"5"_s << u"Bia"_s;
        QTest::newRow("e-mail display name falls back to username")
            << QByteArray(R"({"type":"dm","recipients":[{"id":"6","display_name":"bia@x.com","username":"bia.s"}]})")
            << u"5"_s << u"bia.s"_s;
        // Both candidates fail: a@b reads as an address and the username contains a space. The
        // name stays empty; neither is shown as it is.
        QTest::newRow("username with a space gives nothing")
            << QByteArray(R"({"type":"dm","recipients":[{"id":"6","display_name":"a@b","username":"bia s"}]})")
            << u"5"_s << QString();
        // The full-width space U+3000 counts as white space, so this at sign stands alone and the
        // text isn't taken for an address.
        QTest::newRow("full-width spaces part an at sign from its words")
            << QByteArray("{\"type\":\"dm\",\"recipients\":[{\"id\":\"6\",\"display_name\":\"Ana　@　casa\","
                          "\"username\":\"ana\"}]}")
            << u"5"_s << QString::fromUtf8("Ana　@　casa");
        QTest::newRow("group name trimmed")
            << QByteArray(R"({"type":"group_dm","name":"  Turma "})") << QString() << u"Turma"_s;
        // Of five recipients, 5 is the viewer and 0 is skipped, 7 gives Davi, 6 falls back from
        // a@b to bia, and 8 has only a username with a space. That leaves "Davi, bia".
        QTest::newRow("unnamed group reads as the others, in their order")
            << QByteArray(R"({"type":"group_dm","name":null,"recipients":[{"id":"5","display_name":"Me"},)"
                          R"({"id":"7","display_name":"Davi"},{"id":"0","display_name":"Z"},)"
                          R"({"id":"6","display_name":"a@b","username":"bia"},{"id":"8","username":"no one"}]})")
            << u"5"_s << u"Davi, bia"_s;
        QTest::newRow("named group keeps its name")
            << QByteArray(R"({"type":"group_dm","name":" Hike ","recipients":[{"id":"7","display_name":"Davi"}]})")
            << u"5"_s << u"Hike"_s;
        // Without a viewer the recipients aren't used for the name, even though Davi could be
        // shown.
        QTest::newRow("unnamed group without a viewer stays unnamed")
            << QByteArray(R"({"type":"group_dm","recipients":[{"id":"7","display_name":"Davi"}]})") << QString()
            << QString();
        QTest::newRow("dm without viewer uses its name")
            << QByteArray(R"({"type":"dm","name":"x@y"})") << QString() << QString();
        // No type means "text", and such a channel keeps its name as stored, outer spaces
        // included.
        QTest::newRow("server channel untrimmed") << QByteArray(R"({"name":" geral "})") << QString() << u" geral "_s;
    }

    void directMessageNames()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, viewer);
        QFETCH(QString, name);
        // An empty viewer column stands for no viewer at all, which differs from a viewer whose id
        // is empty.
        const Channel channel(decodeJson(json).toMap(),
                              viewer.isEmpty() ? std::nullopt : std::optional<QString>(viewer));
        QCOMPARE(channel.name(), name);
    }

    void dmSendCode_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("code");
        // A guild_id rules the code out, even with sending off and a known code. The rows below
        // show that the code must be a known one and can_send present.
        QTest::newRow("server channel") << QByteArray(
                                               R"({"guild_id":"1","can_send":false,"dm_send_code":"dm_blocked"})")
                                        << QString();
        QTest::newRow("blocked") << QByteArray(R"({"can_send":false,"dm_send_code":"dm_blocked"})") << u"dm_blocked"_s;
        QTest::newRow("unknown code") << QByteArray(R"({"can_send":false,"dm_send_code":"other"})") << QString();
        QTest::newRow("can send missing") << QByteArray(R"({"dm_send_code":"dm_blocked"})") << QString();
    }

    void dmSendCode()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, code);
        QCOMPARE(Channel(decodeJson(json).toMap()).dmSendCode().value_or(QString()), code);
    }

    void dmSubtitle()
    {
        // The recipient's own status looks like an e-mail address, so it is passed over and the
        // call without an argument ends at "@bia".
        const Channel channel(
            record(
                "{\"type\":\"dm\",\"recipients\":[{\"id\":\"6\",\"status_text\":\"me@x.io\",\"username\":\"bia\"}]}"),
            u"5"_s);
        // A status of spaces counts as none, so the activity name comes next. A usable status in
        // the passed record wins over the recipient's data.
        QCOMPARE(channel.dmSubtitle(record(R"({"status_text":"  ","activity":{"name":"Xadrez"}})")), u"Xadrez"_s);
        QCOMPARE(channel.dmSubtitle(), u"@bia"_s);
        QCOMPARE(channel.dmSubtitle(record(R"({"status_text":"Estudando"})")), u"Estudando"_s);
    }
};

// The class is defined in a .cpp file, so its meta-object code has to be compiled here too,
// through the .moc file included after it.
PLIMOR_TEST_GUILESS_MAIN(AccountModelsTest)
#include "tst_account_models.moc"
