/*
 * Checks paged message search, the channel and people options offered as its filters, and the
 * directories that load channels and members, all against request functions written in the tests.
 * Where the order of replies matters, a request suspends on a Completion kept in a shared deque,
 * and the test completes it later by index, so the test decides which reply arrives first. Small
 * builders make the JSON records. Many checks follow setValue or setError directly, with no event
 * loop run in between, so they depend on the reply being handled inside that call.
 */
#include "core/models/message_search.h"
#include "support/test_main/test_main.h"

#include "core/async/async.h"
#include "core/format_error.h"
#include "support/async_test.h"

#include <QTest>

#include <deque>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A request function whose replies the test hands out one by one, in any
// order, so that late and overtaken replies can be staged.
struct StagedRequests {
    // One recorded request. The reply is a copy of the one the coroutine waits on, and the two
    // must share their state, since setValue on this copy is what resumes the request.
    struct Call {
        JsonMap parameters;
        Completion<Json> reply;
    };
    // Shared with the functions made by function(), so calls made by a search stay visible here. A
    // deque keeps references to its elements valid when push_back adds more, so a Call taken from
    // at() survives later requests.
    std::shared_ptr<std::deque<Call>> calls = std::make_shared<std::deque<Call>>();

    MessageSearch::Request function() const
    {
        // The capture is used only before the co_await. The closure may be gone when the reply
        // comes, for instance after the search that held it was destroyed, so code after the
        // suspension may only touch values in the coroutine frame.
        return [calls = calls](JsonMap parameters) -> QCoro::Task<Json> {
            Completion<Json> reply;
            calls->push_back({parameters, reply});
            co_return co_await reply;
        };
    }
    // The index counts requests from 0 in the order they were made and is not checked, so the
    // request must already have been made.
    Call &at(int index) { return (*calls)[static_cast<std::size_t>(index)]; }
    int count() const { return static_cast<int>(calls->size()); }
};

// Builds a reply with one message per id. An absent next or total leaves its key out, while an
// empty text for next is still sent, which is a different case for the search. The content is the
// position in this page: ids 7 and 8 get v0 and v1, which shows which page a merged record came
// from.
Json page(const QStringList &ids, const Json &next = Json(), const Json &total = Json())
{
    JsonList messages;
    for (const QString &id : ids)
        messages.append(JsonMap{{u"id"_s, id}, {u"content"_s, u"v"_s + QString::number(messages.size())}});
    JsonMap reply{{u"messages"_s, messages}};
    if (!next.isAbsent())
        reply.insert(u"next_before"_s, next);
    if (!total.isAbsent())
        reply.insert(u"total"_s, total);
    return reply;
}

QStringList idsOf(const QList<Message> &messages)
{
    QStringList ids;
    for (const Message &message : messages)
        ids.append(message.id());
    return ids;
}

JsonMap channel(const QString &id, const QString &name, const Json &type = u"text"_s, const QString &parent = {})
{
    JsonMap record{{u"id"_s, id}, {u"name"_s, name}, {u"type"_s, type}};
    if (!parent.isEmpty())
        record.insert(u"parent_id"_s, parent);
    return record;
}

Guild guild(const QString &id, const QString &name, const JsonList &channels)
{
    return Guild(JsonMap{{u"id"_s, id}, {u"name"_s, name}, {u"channels"_s, channels}});
}

User adult()
{
    return User(
        JsonMap{{u"id"_s, u"1"_s}, {u"age_group"_s, u"adult"_s}, {u"flags"_s, JsonMap{{u"verified_adult"_s, true}}}});
}

// The user is any Json rather than a record, so that a member with a malformed user can be built
// too.
JsonMap member(const Json &user, const Json &nick = Json())
{
    JsonMap record{{u"user"_s, user}};
    if (!nick.isAbsent())
        record.insert(u"nick"_s, nick);
    return record;
}

JsonMap person(const QString &id, const QString &username, const Json &displayName = Json())
{
    JsonMap record{{u"id"_s, id}, {u"username"_s, username}};
    if (!displayName.isAbsent())
        record.insert(u"display_name"_s, displayName);
    return record;
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot with
// the same name before it. Q_OBJECT in a .cpp file needs the .moc include at the end.
class MessageSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one") << u"1"_s << true;
        QTest::newRow("largest") << u"9223372036854775807"_s << true;
        QTest::newRow("zero") << u"0"_s << false;
        QTest::newRow("leading zero") << u"0123"_s << false;
        QTest::newRow("one above the largest") << u"9223372036854775808"_s << false;
        // 10000000000000000000 would fit an unsigned 64-bit integer but not a signed one, so the
        // limit is the signed range.
        QTest::newRow("twenty digits") << u"10000000000000000000"_s << false;
        QTest::newRow("plus sign") << u"+5"_s << false;
        QTest::newRow("empty") << QString() << false;
        // A regular expression ending in $ can match before a final line break, so a check written
        // that way could let this text through.
        QTest::newRow("trailing new line") << u"5\n"_s << false;
        // U+0661 is the Arabic-Indic digit one. Unicode-aware digit tests such as QChar::isDigit
        // accept it, but an id may use ASCII digits only.
        QTest::newRow("other digits") << u"\u0661"_s << false;
    }

    void validIds()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(validSearchId(text), valid);
    }

    // The first page brings ids 1 and 2 with cursor 2, the second ids 2 and 3 with cursor 2 again.
    // Paging on from the same cursor would never end, so the repeat counts as the end of the
    // results.
    void pagesMergeByIdAndStopOnARepeatedCursor()
    {
        StagedRequests requests;
        MessageSearch search(requests.function());
        search.search(JsonMap{{u"q"_s, u"hello"_s}});
        QVERIFY(search.loading());
        QVERIFY(search.searched());
        QCOMPARE(requests.at(0).parameters, (JsonMap{{u"q"_s, u"hello"_s}}));
        requests.at(0).reply.setValue(page({u"1"_s, u"2"_s}, u"2"_s, 40));
        QVERIFY(!search.loading());
        QCOMPARE(search.total(), 40);
        QCOMPARE(search.nextCursor(), std::optional(u"2"_s));

        search.more();
        QCOMPARE(requests.at(1).parameters[u"cursor"].toText(), u"2"_s);
        requests.at(1).reply.setValue(page({u"2"_s, u"3"_s}, u"2"_s));
        QCOMPARE(idsOf(search.results()), (QStringList{u"1"_s, u"2"_s, u"3"_s}));
        // The repeated id keeps its place and takes the newer record.
        QCOMPARE(search.results().at(1).content(), u"v0"_s);
        // The second reply has no total and ends the paging, so the total becomes the number of
        // merged results, 3, in place of the 40 reported before.
        QCOMPARE(search.total(), 3);
        QVERIFY(!search.nextCursor());
        // Without a cursor, more() must not send anything, so the request count stays at 2.
        search.more();
        QCOMPARE(requests.count(), 2);
    }

    void emptyCursorEndsPaging()
    {
        StagedRequests requests;
        MessageSearch search(requests.function());
        search.search({});
        // The empty cursor is present in the reply but still means there is no next page. The
        // fractional total is cut to 7, and it is kept although only one result was loaded.
        requests.at(0).reply.setValue(page({u"1"_s}, u""_s, 7.9));
        QVERIFY(!search.nextCursor());
        QCOMPARE(search.total(), 7);
    }

    void overtakenSearchIsDropped()
    {
        StagedRequests requests;
        MessageSearch search(requests.function());
        search.search(JsonMap{{u"q"_s, u"first"_s}});
        search.search(JsonMap{{u"q"_s, u"second"_s}});
        requests.at(1).reply.setValue(page({u"9"_s}));
        QVERIFY(!search.loading());
        // The reply to the first search arrives after the second has finished. It must change
        // neither the results nor the loading state, which belong to the newest search.
        requests.at(0).reply.setValue(page({u"1"_s, u"2"_s}));
        QCOMPARE(idsOf(search.results()), QStringList{u"9"_s});
        QCOMPARE(search.query()[u"q"].toText(), u"second"_s);
        QVERIFY(!search.loading());
    }

    // A failure, whether a malformed reply or a failed request, must leave the results and the
    // cursor as they were, so that retry() can ask for the same page again.
    void failedPageKeepsResultsAndRetriesTheSameCursor()
    {
        StagedRequests requests;
        MessageSearch search(requests.function());
        search.search({});
        requests.at(0).reply.setValue(page({u"1"_s}, u"1"_s));
        search.more();
        // A total that is not a number is a broken reply, not a count.
        requests.at(1).reply.setValue(page({u"5"_s}, u"5"_s, u"many"_s));
        // QVERIFY leaves the test when it fails. That matters here because the next line rethrows
        // the stored exception, and rethrowing a null exception pointer is undefined.
        QVERIFY(search.error());
        QVERIFY_THROWS_EXCEPTION(FormatError, std::rethrow_exception(search.error()));
        // The broken reply did carry a well-formed message 5 and cursor 5. Neither is taken over,
        // so a page is applied as a whole or not at all.
        QCOMPARE(idsOf(search.results()), QStringList{u"1"_s});
        QCOMPARE(search.nextCursor(), std::optional(u"1"_s));
        QVERIFY(!search.loading());

        search.retry();
        QVERIFY(!search.error());
        QCOMPARE(requests.at(2).parameters[u"cursor"].toText(), u"1"_s);
        requests.at(2).reply.setError(std::make_exception_ptr(std::runtime_error("offline")));
        QVERIFY(search.error());
        QCOMPARE(idsOf(search.results()), QStringList{u"1"_s});
    }

    void disposedSearchIgnoresLateReplies()
    {
        StagedRequests requests;
        auto search = std::make_unique<MessageSearch>(requests.function());
        search->search({});
        search.reset();
        // The request is still suspended although its search is gone. Completing it resumes code
        // that must no longer touch the destroyed object.
        requests.at(0).reply.setValue(page({u"1"_s}));
        QCOMPARE(requests.count(), 1);

        // Uses the same recorder, so an unchanged count of 1 shows that the disposed search sent
        // no request.
        MessageSearch disposed(requests.function());
        disposed.dispose();
        disposed.search({});
        QCOMPARE(requests.count(), 1);
        QVERIFY(!disposed.searched());
    }

    // Covers which channels become options, how their detail text is built and what the query
    // matches. The category, the channel with id 0123 and the direct messages under a guild filter
    // are cases that must give no option.
    void channelOptions()
    {
        const JsonList alphaChannels{channel(u"10"_s, u"talk"_s, u"category"_s), channel(u"11"_s, u"general"_s),
                                     channel(u"12"_s, u"clips"_s, u"text"_s, u"10"_s), channel(u"0123"_s, u"bad id"_s),
                                     channel(u"13"_s, u"voice room"_s, u"voice"_s)};
        JsonMap restricted = channel(u"14"_s, u"late night"_s);
        restricted.insert(u"age_restricted"_s, true);
        JsonList alphaWithRestricted = alphaChannels.copy();
        alphaWithRestricted.append(restricted);
        const QList<Guild> guilds{guild(u"1"_s, u"Alpha"_s, alphaWithRestricted),
                                  guild(u"2"_s, u"Alpha"_s, {channel(u"21"_s, u"general"_s)})};
        const QList<Channel> dms{
            Channel(JsonMap{{u"id"_s, u"30"_s},
                            {u"type"_s, u"group_dm"_s},
                            {u"name"_s, u"Trip"_s},
                            {u"recipients"_s, JsonList{person(u"5"_s, u"ana"_s), person(u"6"_s, u"bo"_s)}}},
                    u"1"_s),
        };

        // Both guilds are named Alpha and have a channel named general, so label and detail would
        // be equal. Only those two get their id appended, as in "Alpha · #11". Channel 12 shows
        // its category instead, as "Alpha / talk".
        const QList<SearchFilterOption> all = searchChannels(guilds, dms, QString(), std::nullopt, adult());
        QCOMPARE(all, (QList<SearchFilterOption>{
                          {u"11"_s, u"#general"_s, u"Alpha · #11"_s},
                          {u"12"_s, u"#clips"_s, u"Alpha / talk"_s},
                          {u"13"_s, u"#voice room"_s, u"Alpha"_s},
                          {u"14"_s, u"#late night"_s, u"Alpha"_s},
                          {u"21"_s, u"#general"_s, u"Alpha · #21"_s},
                          {u"30"_s, u"Trip"_s, u"@ana, @bo"_s},
                      }));

        const User teen(JsonMap{{u"id"_s, u"1"_s}});
        // The query is trimmed and compared without regard to case, and it also matches the
        // category name: clips is found through its parent talk.
        QCOMPARE(searchChannels(guilds, dms, u"  TALK "_s, std::nullopt, teen),
                 (QList<SearchFilterOption>{{u"12"_s, u"#clips"_s, u"Alpha / talk"_s}}));
        // With the filter on guild 2 only one general is left, so the detail needs no id.
        QCOMPARE(searchChannels(guilds, dms, u"general"_s, u"2"_s, teen),
                 (QList<SearchFilterOption>{{u"21"_s, u"#general"_s, u"Alpha"_s}}));
        QCOMPARE(searchChannels(guilds, dms, u"@bo"_s, std::nullopt, teen),
                 (QList<SearchFilterOption>{{u"30"_s, u"Trip"_s, u"@ana, @bo"_s}}));
        // A guild filter leaves out direct messages, so Trip is not found under guild 1.
        QVERIFY(searchChannels(guilds, dms, u"trip"_s, u"1"_s, teen).isEmpty());
        // Without a user there are no options, not even for unrestricted channels.
        QVERIFY(searchChannels(guilds, dms, QString(), std::nullopt, std::nullopt).isEmpty());
    }

    void peopleOptions()
    {
        const QList<JsonMap> members{
            member(person(u"1"_s, u"ana"_s, u"Ana Lima"_s), u"  Aninha "_s),
            member(person(u"2"_s, u"bo"_s)),
            member(person(u"3"_s, u"cy"_s, u""_s)),
            member(u"not a user"_s),
            member(person(u"0"_s, u"zero"_s)),
            member(person(u"1"_s, u"ana"_s, u"Ana"_s)),
        };
        // User 1 occurs twice: the later record replaces the option but keeps its place in front.
        // Labels come from the nick, then the display name, then the username. An empty display
        // name counts as given, so cy has an empty label. The member without a user record and the
        // one with id 0 are skipped.
        QCOMPARE(searchPeople(members, QString()), (QList<SearchFilterOption>{
                                                       {u"1"_s, u"Ana"_s, u"@ana"_s},
                                                       {u"2"_s, u"bo"_s, u"@bo"_s},
                                                       {u"3"_s, u""_s, u"@cy"_s},
                                                   }));
        // The later record of the same user does not match, so the earlier
        // option stays.
        QCOMPARE(searchPeople(members, u"LIMA"_s), (QList<SearchFilterOption>{{u"1"_s, u"Aninha"_s, u"@ana"_s}}));
        QCOMPARE(searchPeople(members, u" CY"_s), (QList<SearchFilterOption>{{u"3"_s, u""_s, u"@cy"_s}}));
    }

    void channelDirectoryKeepsTheNewestLoad()
    {
        using Loaded = std::pair<QList<Guild>, QList<Channel>>;
        auto replies = std::make_shared<std::deque<Completion<Loaded>>>();
        SearchChannelDirectory directory([replies]() -> QCoro::Task<Loaded> {
            Completion<Loaded> reply;
            replies->push_back(reply);
            co_return co_await reply;
        });
        directory.refresh();
        directory.refresh();
        QVERIFY(directory.loading());
        (*replies)[1].setValue(Loaded{{guild(u"2"_s, u"B"_s, {})}, {}});
        (*replies)[0].setValue(Loaded{{guild(u"1"_s, u"A"_s, {})}, {}});
        // Load 1, the newer one, answered first with guild 2. The late reply of load 0 with guild
        // 1 must not replace it.
        QCOMPARE(directory.guilds().size(), 1);
        QCOMPARE(directory.guilds().at(0).id(), u"2"_s);
        QVERIFY(!directory.loading());

        directory.refresh();
        (*replies)[2].setError(std::make_exception_ptr(std::runtime_error("offline")));
        QVERIFY(directory.error());
        QVERIFY(!directory.loading());
        // Unlike a failed search page, a failed load clears the guilds loaded before.
        QVERIFY(directory.guilds().isEmpty());
    }

    void memberPaging_data()
    {
        QTest::addColumn<int>("firstId");
        QTest::addColumn<int>("size");
        // Compared only when a full page moves on. After a short page the test expects the cursor
        // to stay at 0.
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("full page moves on") << 1 << 100 << u"100"_s << true;
        QTest::newRow("short page ends") << 1 << 99 << u"99"_s << false;
        // The ids run from -200 to -101, so none is above the starting cursor 0. A full page alone
        // must not keep the listing going, or the same request would be repeated.
        QTest::newRow("full page not above the cursor") << -200 << 100 << u"0"_s << false;
    }

    void memberPaging()
    {
        QFETCH(int, firstId);
        QFETCH(int, size);
        QFETCH(QString, after);
        QFETCH(bool, hasMore);
        auto requested = std::make_shared<QStringList>();
        SearchMemberDirectory directory([=](QString guildId, QString query, QString cursor) -> QCoro::Task<JsonList> {
            requested->append(guildId + u'|' + query + u'|' + cursor);
            JsonList members;
            // Ids at or below 0 are not valid ids: a page of them adds
            // nothing and ends the listing.
            for (int id = firstId; id < firstId + size; ++id)
                members.append(member(person(QString::number(id), u"u"_s)));
            co_return members;
        });
        directory.reset(u"7"_s, u" ana "_s);
        test::await(directory.more());
        // Shows that the query is sent trimmed and that a fresh listing starts from cursor 0.
        QCOMPARE(requested->at(0), u"7|ana|0"_s);
        QCOMPARE(directory.hasMore(), hasMore);
        if (hasMore || size != 100)
            QCOMPARE(directory.members().size(), size);
        if (size != 100)
            QCOMPARE(directory.after(), u"0"_s);
        else if (hasMore)
            QCOMPARE(directory.after(), after);
        QVERIFY(!directory.loading());
    }

    void memberPagesDropRepeats()
    {
        auto pages = std::make_shared<std::deque<JsonList>>();
        JsonList first;
        for (int id = 1; id <= 100; ++id)
            first.append(member(person(QString::number(id), u"u"_s)));
        pages->push_back(first);
        // The same members again: nothing new, so the listing ends.
        pages->push_back(first);
        // Calling front() on an empty deque is undefined, so the directory may call this only as
        // often as there are pages left.
        SearchMemberDirectory directory([pages](QString, QString, QString) -> QCoro::Task<JsonList> {
            JsonList next = pages->front();
            pages->pop_front();
            co_return next;
        });
        directory.reset(u"7"_s, QString());
        test::await(directory.more());
        QVERIFY(directory.hasMore());
        test::await(directory.more());
        QCOMPARE(directory.members().size(), 100);
        QVERIFY(!directory.hasMore());
        // Both pages are used up by now, so this call must return without loading.
        test::await(directory.more());
        QCOMPARE(pages->size(), std::size_t(0));

        directory.reset(std::nullopt, QString());
        QVERIFY(!directory.hasMore());
        directory.dispose();
        // After dispose, reset() still reports that more is available, but more() must add no
        // members and must not reach the loader, whose deque is empty.
        directory.reset(u"7"_s, QString());
        QVERIFY(directory.hasMore());
        test::await(directory.more());
        QVERIFY(directory.members().isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(MessageSearchTest)
#include "tst_message_search.moc"
