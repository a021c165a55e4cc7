/*
 * Checks Message with the poll and thread it carries, parseRichText, and searchQuery. Message
 * records are read leniently: a field of the wrong type becomes an empty value, a default or, for
 * the time, the epoch. parseRichText cuts a text into a flat list of tokens and does not parse
 * inside them. searchQuery takes operators such as from: out of the typed text and leaves the rest
 * in "q"; what it cannot use stays there as typed, but an impossible date throws FormatError.
 */
#include "core/format_error.h"
#include "core/models/message.h"
#include "core/models/rich_text.h"
#include "core/models/search_query.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

JsonMap record(const QByteArray &json)
{
    return decodeJson(json).toMap();
}

// The same instant as the "12:00:00Z" texts below; the dated poll rows expire one second before it
// or exactly on it.
const QDateTime noon(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);

// One line per token, so a failed comparison shows where the split went wrong.
QStringList describe(const QList<RichToken> &tokens)
{
    QStringList lines;
    for (const RichToken &token : tokens)
        lines.append(token.kind + u'[' + token.text + u']' + (token.id ? u'{' + *token.id + u'}' : QString()));
    return lines;
}

} // namespace

class MessageModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grouping_data()
    {
        QTest::addColumn<QByteArray>("previous");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<bool>("groups");
        const QByteArray base = "{\"author\":{\"id\":\"1\"},\"created_at\":\"2026-01-01T12:00:00Z\"}";
        // Messages group while less than 300 seconds apart: 12:04:59 is 299 seconds on and groups,
        // 12:05:00 no longer does.
        QTest::newRow("299 seconds later") << base
                                           << QByteArray("{\"author\":{\"id\":\"1\"},"
                                                         "\"created_at\":\"2026-01-01T12:04:59Z\"}")
                                           << true;
        QTest::newRow("299.9 seconds later") << base
                                             << QByteArray("{\"author\":{\"id\":\"1\"},"
                                                           "\"created_at\":\"2026-01-01T12:04:59.900Z\"}")
                                             << true;
        QTest::newRow("300 seconds later") << base
                                           << QByteArray("{\"author\":{\"id\":\"1\"},"
                                                         "\"created_at\":\"2026-01-01T12:05:00Z\"}")
                                           << false;
        // A message dated earlier is held to the same limit, so the distance counts and not its
        // sign.
        QTest::newRow("300 seconds earlier") << base
                                             << QByteArray("{\"author\":{\"id\":\"1\"},"
                                                           "\"created_at\":\"2026-01-01T11:55:00Z\"}")
                                             << false;
        QTest::newRow("same instant in another zone")
            << base << QByteArray("{\"author\":{\"id\":\"1\"},\"created_at\":\"2026-01-01T14:00:00+02:00\"}") << true;
        QTest::newRow("other author") << base
                                      << QByteArray("{\"author\":{\"id\":\"2\"},"
                                                    "\"created_at\":\"2026-01-01T12:00:01Z\"}")
                                      << false;
        QTest::newRow("reply seconds later") << base
                                             << QByteArray("{\"author\":{\"id\":\"1\"},\"reply_to\":\"5\","
                                                           "\"created_at\":\"2026-01-01T12:00:01Z\"}")
                                             << false;
        QTest::newRow("null reply_to is no reply") << base
                                                   << QByteArray("{\"author\":{\"id\":\"1\"},\"reply_to\":null,"
                                                                 "\"created_at\":\"2026-01-01T12:00:01Z\"}")
                                                   << true;
        QTest::newRow("other type") << base
                                    << QByteArray("{\"author\":{\"id\":\"1\"},\"type\":\"poll\","
                                                  "\"created_at\":\"2026-01-01T12:00:01Z\"}")
                                    << false;
        // Both times read as the epoch, zero seconds apart, so the messages group. Against a dated
        // message, as in the next row, the gap is decades.
        QTest::newRow("both undated read the epoch") << QByteArray("{\"author\":{\"id\":\"1\"}}")
                                                     << QByteArray("{\"author\":{\"id\":\"1\"},"
                                                                   "\"created_at\":\"not a date\"}")
                                                     << true;
        QTest::newRow("undated after dated") << base << QByteArray("{\"author\":{\"id\":\"1\"}}") << false;
    }

    void grouping()
    {
        QFETCH(QByteArray, previous);
        QFETCH(QByteArray, current);
        QFETCH(bool, groups);
        QCOMPARE(Message(record(current)).groupsWith(Message(record(previous))), groups);
    }

    void undatedMessageReadsTheEpoch()
    {
        // The number 5 is not taken as seconds or milliseconds; without a date text the time is
        // the epoch.
        QCOMPARE(Message(record("{\"created_at\":5}")).time(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    }

    void mentionsKeepEmptyPlaces()
    {
        // The null stays as an empty id, so the entries after it keep their positions, and the
        // number 8 becomes text.
        QCOMPARE(Message(record("{\"mentions\":[\"7\",null,8]}")).mentions(),
                 (QList<QString>{u"7"_s, QString(), u"8"_s}));
        QVERIFY(Message(record("{\"mentions\":\"7\"}")).mentions().isEmpty());
    }

    void threadAndRoot()
    {
        // An empty root id counts as none, and the count may be given as text. Empty author ids
        // are dropped here, unlike empty places in mentions.
        const Message reply(record("{\"thread_root_id\":\"\",\"thread\":{\"count\":\"4\","
                                   "\"last_message_at\":\"2026-01-01T12:00:00Z\",\"last_authors\":[1,\"\",\"2\"]}}"));
        QVERIFY(!reply.threadRootId());
        const std::optional<ThreadSummary> thread = reply.thread();
        QVERIFY(thread);
        QCOMPARE(thread->count, 4);
        QCOMPARE(thread->lastMessageAt, std::optional<QDateTime>(noon));
        QCOMPARE(thread->lastAuthors, (QList<QString>{u"1"_s, u"2"_s}));
        QVERIFY(!Message(record("{\"thread\":[]}")).thread());
        QCOMPARE(Message(record("{\"thread_root_id\":42}")).threadRootId(), std::optional<QString>(u"42"_s));
    }

    void pollReading()
    {
        // The text "true" does not make "is_decision" true. In "me", 2.7 is cut to 2 and the text
        // "1" is dropped. The option given as 5 is not dropped: it remains as an option with empty
        // text, so the list keeps its length.
        const Message message(
            record("{\"type\":\"poll\",\"poll\":{\"question\":\"Q\",\"allow_multiple\":true,\"is_decision\":\"true\","
                   "\"total_voters\":3,\"me\":[0,2.7,\"1\"],"
                   "\"options\":[{\"idx\":0,\"votes\":2,\"text\":\"A\",\"emoji\":\"x\"},5]}}"));
        const std::optional<MessagePoll> poll = message.poll();
        QVERIFY(poll);
        QCOMPARE(poll->question, u"Q"_s);
        QVERIFY(poll->allowMultiple);
        QVERIFY(!poll->isDecision);
        // A poll without the field counts as anonymous; it takes an explicit false, as in the last
        // check, to change that.
        QVERIFY(poll->anonymous);
        QCOMPARE(poll->totalVoters, 3);
        QCOMPARE(poll->voted, (QList<std::int64_t>{0, 2}));
        QCOMPARE(poll->options.size(), 2);
        QCOMPARE(poll->options[0].votes, 2);
        QCOMPARE(poll->options[0].text, u"A"_s);
        QCOMPARE(poll->options[1].text, QString());

        QVERIFY(!Message(record("{\"type\":\"Poll\",\"poll\":{}}")).poll());
        QVERIFY(!Message(record("{\"poll\":{}}")).poll());
        QVERIFY(!Message(record("{\"type\":\"poll\",\"poll\":[]}")).poll());
        QVERIFY(!Message(record("{\"type\":\"poll\",\"poll\":{\"anonymous\":false}}")).poll()->anonymous);
    }

    void pollEnding_data()
    {
        QTest::addColumn<QByteArray>("poll");
        QTest::addColumn<bool>("ended");
        QTest::newRow("no expiry, open") << QByteArray("{}") << false;
        QTest::newRow("closed") << QByteArray("{\"closed\":true}") << true;
        QTest::newRow("expired a second ago") << QByteArray("{\"expires_at\":\"2026-01-01T11:59:59Z\"}") << true;
        // The comparison is strict, so a poll is still open at the very instant it expires. An
        // expiry that cannot be read leaves it open too.
        QTest::newRow("expires now") << QByteArray("{\"expires_at\":\"2026-01-01T12:00:00Z\"}") << false;
        QTest::newRow("unreadable expiry") << QByteArray("{\"expires_at\":\"soon\"}") << false;
    }

    void pollEnding()
    {
        QFETCH(QByteArray, poll);
        QFETCH(bool, ended);
        QCOMPARE(MessagePoll(record(poll)).ended(noon), ended);
    }

    void richText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("only a mention") << u"<@123>"_s << QStringList{u"mention[<@123>]{123}"_s};
        // The & is part of the tag but not of the id, so the token's text is what still tells a
        // role from a user.
        QTest::newRow("role mention") << u"hi <@&42>!"_s
                                      << QStringList{u"text[hi ]"_s, u"mention[<@&42>]{42}"_s, u"text[!]"_s};
        QTest::newRow("channel") << u"<#general_1>"_s << QStringList{u"channel[<#general_1>]{general_1}"_s};
        QTest::newRow("emoji keeps colons") << u"<:wave:99>"_s << QStringList{u"emoji[<:wave:99>]{:wave:99}"_s};
        // A space, an empty name and an empty id each spoil a tag. The three stay in one text
        // token together with the spaces between them.
        QTest::newRow("malformed tags stay text") << u"<@a b> <::1> <@>"_s << QStringList{u"text[<@a b> <::1> <@>]"_s};
        // A link runs on to white space or "<", so punctuation at its end becomes part of it.
        QTest::newRow("link takes the full stop")
            << u"see https://x.io/a."_s << QStringList{u"text[see ]"_s, u"link[https://x.io/a.]"_s};
        QTest::newRow("link stops at less-than") << u"http://x<y"_s << QStringList{u"link[http://x]"_s, u"text[<y]"_s};
        QTest::newRow("link stops at unicode space")
            << u"https://x\u00A0y"_s << QStringList{u"link[https://x]"_s, u"text[\u00A0y]"_s};
        QTest::newRow("upper-case scheme is no link") << u"HTTPS://x"_s << QStringList{u"text[HTTPS://x]"_s};
        QTest::newRow("open fence is no code block") << u"```code"_s << QStringList{u"text[```code]"_s};
        QTest::newRow("code block across lines")
            << u"a```x\n`y`\n```b"_s << QStringList{u"text[a]"_s, u"codeblock[x\n`y`\n]"_s, u"text[b]"_s};
        // The first closing fence ends the block; reaching for the last one would give a single
        // block holding "a``` ```b".
        QTest::newRow("code block ends at first fence")
            << u"```a``` ```b```"_s << QStringList{u"codeblock[a]"_s, u"text[ ]"_s, u"codeblock[b]"_s};
        QTest::newRow("code on one line")
            << u"run `ls -l` now"_s << QStringList{u"text[run ]"_s, u"code[ls -l]"_s, u"text[ now]"_s};
        QTest::newRow("code across lines") << u"`a\nb`"_s << QStringList{u"code[a\nb]"_s};
        // Code needs at least one character between its marks, while a spoiler, as the next row
        // shows, may be empty.
        QTest::newRow("empty backticks are no code") << u"``"_s << QStringList{u"text[``]"_s};
        QTest::newRow("empty spoiler") << u"||||"_s << QStringList{u"spoiler[]"_s};
        QTest::newRow("spoiler across lines") << u"||a\nb||"_s << QStringList{u"spoiler[a\nb]"_s};
        QTest::newRow("snake case holds an italic")
            << u"a_b_c"_s << QStringList{u"text[a]"_s, u"italic[b]"_s, u"text[c]"_s};
        QTest::newRow("bold") << u"**hi** there"_s << QStringList{u"bold[hi]"_s, u"text[ there]"_s};
        QTest::newRow("unbalanced bold stays text") << u"**hi"_s << QStringList{u"text[**hi]"_s};
        QTest::newRow("no nesting inside code") << u"`**x** <@1>`"_s << QStringList{u"code[**x** <@1>]"_s};
        QTest::newRow("no nesting inside bold") << u"**_a_ <@1>**"_s << QStringList{u"bold[_a_ <@1>]"_s};
        QTest::newRow("spoiler hides code") << u"||`x`||"_s << QStringList{u"spoiler[`x`]"_s};
        // The form that starts first wins: the underscore at 0 comes before the link at 1. In the
        // next row the link starts first and takes the underscores with it.
        QTest::newRow("leftmost form wins") << u"_http://x_"_s << QStringList{u"italic[http://x]"_s};
        QTest::newRow("link swallows later italic") << u"http://a_b_c"_s << QStringList{u"link[http://a_b_c]"_s};
        // Both code forms could start at position 0, so the block has to be tried before the
        // single backtick.
        QTest::newRow("code block before code") << u"```x```"_s << QStringList{u"codeblock[x]"_s};
    }

    void richText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QCOMPARE(describe(parseRichText(text)), tokens);
    }

    void searchQueries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("author id") << u"from:123 hello"_s << QByteArray("{\"author_id\":\"123\",\"q\":\"hello\"}");
        QTest::newRow("channel name is no id") << u"hello in:general"_s << QByteArray("{\"q\":\"hello in:general\"}");
        // Just the operator is cut out. The spaces on both sides of it remain, which gives two
        // between a and b.
        QTest::newRow("white space before stays")
            << u"a from:1 b"_s << QByteArray("{\"author_id\":\"1\",\"q\":\"a  b\"}");
        // Operator names ignore case, and de: means the same as from:, so the second value
        // replaces the first.
        QTest::newRow("later operator replaces") << u"FROM:1 De:2"_s << QByteArray("{\"author_id\":\"2\",\"q\":\"\"}");
        QTest::newRow("glued to a word") << u"xfrom:1"_s << QByteArray("{\"q\":\"xfrom:1\"}");
        QTest::newRow("portuguese words") << u"tem:image em:5\tdepois:2024-01-01"_s
                                          << QByteArray("{\"has\":\"image\",\"channel_id\":\"5\","
                                                        "\"after_date\":\"2024-01-01\",\"q\":\"\"}");
        QTest::newRow("leap day") << u"before:2024-02-29 x"_s
                                  << QByteArray("{\"before_date\":\"2024-02-29\",\"q\":\"x\"}");
        // Without a hyphen the value is not treated as a date and goes to "after", as typed,
        // instead of "after_date".
        QTest::newRow("after without hyphen as typed")
            << u"after:123"_s << QByteArray("{\"after\":\"123\",\"q\":\"\"}");
        QTest::newRow("link stays") << u"has:https://x.io"_s << QByteArray("{\"q\":\"has:https://x.io\"}");
        // The value holds a hyphen but is a link, so it stays in "q" and is not refused as a bad
        // date.
        QTest::newRow("link in a date operator stays")
            << u"before:http://a-b"_s << QByteArray("{\"q\":\"before:http://a-b\"}");
        QTest::newRow("leading zero is no id") << u"from:0123"_s << QByteArray("{\"q\":\"from:0123\"}");
        // 2^63 - 1 is the largest id taken; the next row is one more and stays in the text.
        QTest::newRow("largest id") << u"from:9223372036854775807"_s
                                    << QByteArray("{\"author_id\":\"9223372036854775807\",\"q\":\"\"}");
        QTest::newRow("id past 64 bits") << u"from:9223372036854775808"_s
                                         << QByteArray("{\"q\":\"from:9223372036854775808\"}");
        QTest::newRow("twenty digits") << u"in:10000000000000000000"_s
                                       << QByteArray("{\"q\":\"in:10000000000000000000\"}");
        // U+017F folds to s under Unicode case folding, so matching names that way would turn this
        // into has:x.
        QTest::newRow("folded letter is no operator") << u"ha\u017F:x"_s << QByteArray("{\"q\":\"ha\u017F:x\"}");
    }

    void searchQueries()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, query);
        // The JSON is compared byte for byte, so the order of the keys counts as well.
        QCOMPARE(encodeJson(searchQuery(text)), query);
    }

    void givenIdsReplaceParsedOnes()
    {
        // The given ids are author, channel and guild, in that order. They win over from:1 and
        // in:2, which are still cut out of "q".
        QCOMPARE(encodeJson(searchQuery(u"from:1 in:2 hi"_s, u"9"_s, u"8"_s, u"7"_s)),
                 QByteArray("{\"guild_id\":\"7\",\"author_id\":\"9\",\"channel_id\":\"8\",\"q\":\"hi\"}"));
    }

    void impossibleDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("february 30") << u"before:2024-02-30"_s;
        QTest::newRow("month 13") << u"after:2024-13-01"_s;
        QTest::newRow("year 0") << u"before:0000-01-01"_s;
        QTest::newRow("short month") << u"antes:2024-1-01"_s;
        // The whole value has to be a date, so the trailing x spoils a real leap day, and the
        // valid operator before it does not rescue the query.
        QTest::newRow("after a valid operator") << u"from:1 depois:2024-02-29x"_s;
    }

    void impossibleDates()
    {
        QFETCH(QString, text);
        try {
            searchQuery(text);
            // Reached when nothing was thrown, so that a silently accepted date fails the test.
            QFAIL("an impossible date was accepted");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), u"searchInvalidDate"_s);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(MessageModelsTest)
#include "tst_message_models.moc"
