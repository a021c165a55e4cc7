// The double's records per user, read and changed through its REST routes,
// in the shapes the client's models read.

#include "core/models/channel.h"
#include "core/models/guild.h"
#include "core/models/ids.h"
#include "support/failure.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Returns the first entry whose "id" matches. With no match it hands back an empty map instead of
// failing, so an absent record shows up in the caller's own comparison: a friend missing from the
// list has no "type", which then differs from "friend".
JsonMap findById(const JsonList &list, const QString &id)
{
    for (const Json &entry : list) {
        if (string(entry.toMap()[u"id"]) == id)
            return entry.toMap();
    }
    return JsonMap();
}

// Keeps the order and any duplicates of the list. Callers compare the result as a whole, so it
// checks which records came back and how they were sorted at the same time.
QStringList idsOf(const Json &list)
{
    QStringList ids;
    for (const Json &entry : objects(list))
        ids.append(string(entry.toMap()[u"id"]));
    return ids;
}

} // namespace

// Tests arrange state either directly in service().records() or through a route, then check it by
// reading it back. The last useSession() or useToken() decides whom later calls speak for, so the
// order of sign-ins is part of what a test means.
class FakeServiceRecordsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    // Replaced by init() before each test and each data row. QtTest calls a _data() function
    // before init(), so the tables hold role names such as "friend", and the test bodies map those
    // to the ids found here.
    FakeSeededAccount _account;

    FakeService &service() { return _fixture.service(); }
    // Sends a GET as whoever is signed in and waits for the reply. It suits requests that should
    // succeed; those expected to be refused go through failureOf<ApiError>() instead.
    Json get(const QString &path, std::optional<JsonMap> query = std::nullopt)
    {
        return await(_fixture.call(u"GET"_s, path, Json(), std::move(query)));
    }
    // The ids of the seeded "general" channel's messages, oldest first.
    QStringList generalMessages()
    {
        // Taken from the stored records and not from the messages route, so the ids can stand as
        // the expected side when a test checks what that route returns.
        QStringList ids;
        for (const JsonMap &message : service().records().messages.value(_account.unreadChannelId))
            ids.append(string(message[u"id"]));
        return ids;
    }

private Q_SLOTS:
    // The steps build on each other: seedAccount() fills the service that start() brought up, and
    // signIn() needs the user id from the seeded account. If start() fails, QVERIFY leaves init()
    // and QtTest does not run the test function.
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _fixture.useSession(service().signIn(_account.userId));
    }
    // QtTest calls this after a failed test too. QCOMPARE and QVERIFY leave a test by returning
    // early, so a stop() at the end of each test body would be missed on failure.
    void cleanup() { _fixture.stop(); }

    void seededAccountReadsBackAsTheClientReadsIt()
    {
        QCOMPARE(string(get(u"/users/@me"_s).toMap()[u"username"]), u"ana"_s);

        const JsonList guilds = get(u"/guilds"_s).toList();
        QCOMPARE(idsOf(guilds), _account.guildIds);
        const Guild own(guilds.at(0).toMap());
        // Checked before any at() below: on a mismatch QCOMPARE returns from the test, so channels
        // 0 to 2 are not indexed in a shorter list.
        QCOMPARE(own.channels().size(), 3);
        const Channel general = own.channels().at(0);
        QCOMPARE(general.id(), _account.unreadChannelId);
        // isTrue() asks for a real boolean, so a missing flag does not pass as unread.
        QVERIFY(general.record()[u"unread"].isTrue());
        QCOMPARE(general.record()[u"mention_count"].toInteger(), 1);
        QCOMPARE(own.channels().at(1).id(), _account.readChannelId);
        QVERIFY(!own.channels().at(1).record()[u"unread"].isTrue());
        QCOMPARE(own.channels().at(2).type(), u"voice"_s);

        const JsonList conversations = get(u"/dms"_s).toList();
        QCOMPARE(idsOf(conversations), QStringList{_account.dmId});
        // The viewer's id goes in with the record, and the name must come out as that of the other
        // person in the conversation: "Bruno" as displayed, not the username "bruno" checked
        // further down.
        const Channel conversation(conversations.at(0).toMap(), _account.userId);
        QCOMPARE(conversation.name(), u"Bruno"_s);
        QVERIFY(conversation.record()[u"unread"].isTrue());

        const JsonList relationships = get(u"/relationships"_s).toList();
        QCOMPARE(string(findById(relationships, _account.friendId)[u"type"]), u"friend"_s);
        QCOMPARE(string(findById(relationships, _account.requesterId)[u"type"]), u"incoming"_s);
        QCOMPARE(string(object(findById(relationships, _account.friendId)[u"user"])[u"username"]), u"bruno"_s);

        QCOMPARE(string(get(u"/users/@me/settings"_s).toMap()[u"theme"]), u"dark"_s);
        // One mention in "general" and the unread conversation.
        QCOMPARE(get(u"/users/@me/unread-summary"_s).toMap()[u"badge_count"].toInteger(), 2);
    }

    void anotherPersonComesWithWhatTheViewerShares_data()
    {
        QTest::addColumn<QString>("person");
        QTest::addColumn<QStringList>("guilds");
        QTest::addColumn<QStringList>("friends");
        // Eva is a friend of Ana and of Bruno; Gus only asked Ana and is a
        // friend of Bruno, which shares nothing.
        QTest::newRow("friend in both servers")
            << u"bruno"_s << QStringList{u"Ana's Corner"_s, u"Bruno's Workshop"_s} << QStringList{u"eva"_s};
        QTest::newRow("member of one") << u"carla"_s << QStringList{u"Ana's Corner"_s} << QStringList();
        QTest::newRow("nothing shared") << u"davi"_s << QStringList() << QStringList();
    }

    void anotherPersonComesWithWhatTheViewerShares()
    {
        QFETCH(QString, person);
        QFETCH(QStringList, guilds);
        QFETCH(QStringList, friends);
        FakeRecords &records = service().records();
        const QString eva = u"9001"_s;
        const QString gus = u"9002"_s;
        records.addUser(eva, u"eva"_s);
        records.addUser(gus, u"gus"_s);
        records.addFriendship(_account.userId, eva);
        records.addFriendship(_account.friendId, eva);
        records.addFriendship(_account.friendId, gus);
        records.addFriendRequest(_account.userId, gus);
        // The table can only give usernames, because the ids exist once init() has seeded the
        // account. A new row for another person needs an entry here, or the path ends in an empty
        // id.
        const QHash<QString, QString> ids{
            {u"bruno"_s, _account.friendId}, {u"carla"_s, _account.memberId}, {u"davi"_s, _account.requesterId}};

        const JsonMap record = get(u"/users/"_s + ids.value(person)).toMap();
        // Both fields must really be lists. After toList() an absent field could look the same as
        // an empty one, and the "nothing shared" row would then pass without the service sending
        // either.
        QVERIFY(record[u"mutual_guilds"].isList());
        QVERIFY(record[u"mutual_friends"].isList());
        QStringList guildNames;
        for (const Json &guild : record[u"mutual_guilds"].toList())
            guildNames.append(string(guild.toMap()[u"name"]));
        QCOMPARE(guildNames, guilds);
        QStringList friendNames;
        for (const Json &shared : record[u"mutual_friends"].toList())
            friendNames.append(string(shared.toMap()[u"username"]));
        QCOMPARE(friendNames, friends);
        // The viewer's own record shares nothing with itself.
        const JsonMap own = get(u"/users/"_s + _account.userId).toMap();
        // Here the fields must be absent altogether; an empty list would fail.
        QVERIFY(!own.contains(u"mutual_guilds"_s));
        QVERIFY(!own.contains(u"mutual_friends"_s));
    }

    // Expected pages are positions listed newest first, with 5 the newest. "after, limited" takes
    // the two messages nearest the anchor: after 2 with limit 2 gives 4 and 3, not 5 and 4.
    // "around" counts the anchor in the limit, so 3 with limit 3 gives 4, 3, 2. At the oldest
    // message the window moves up to stay full: 3, 2, 1.
    void messagePages_data()
    {
        QTest::addColumn<QString>("anchorKey");
        QTest::addColumn<int>("anchor"); // 1-based, oldest first
        QTest::addColumn<int>("limit");  // 0: none given
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("latest") << QString() << 0 << 0 << QList<int>{5, 4, 3, 2, 1};
        QTest::newRow("latest one") << QString() << 0 << 1 << QList<int>{5};
        QTest::newRow("limit over the cap") << QString() << 0 << 500 << QList<int>{5, 4, 3, 2, 1};
        QTest::newRow("before") << u"before"_s << 3 << 0 << QList<int>{2, 1};
        QTest::newRow("after, limited") << u"after"_s << 2 << 2 << QList<int>{4, 3};
        QTest::newRow("after the newest") << u"after"_s << 5 << 0 << QList<int>{};
        QTest::newRow("around") << u"around"_s << 3 << 3 << QList<int>{4, 3, 2};
        QTest::newRow("around the oldest") << u"around"_s << 1 << 3 << QList<int>{3, 2, 1};
    }

    void messagePages()
    {
        QFETCH(QString, anchorKey);
        QFETCH(int, anchor);
        QFETCH(int, limit);
        QFETCH(QList<int>, expected);
        const QStringList ids = generalMessages();
        // The table is written for exactly five seeded messages. Seeding more or fewer stops the
        // test here, before positions are turned into indexes.
        QCOMPARE(ids.size(), 5);
        JsonMap query;
        // Rows without an anchor carry position 0, which would become index -1; the empty key
        // keeps it from being used.
        if (!anchorKey.isEmpty())
            query.insert(anchorKey, ids.at(anchor - 1));
        if (limit > 0)
            query.insert(u"limit"_s, limit);

        const Json page = get(u"/channels/%1/messages"_s.arg(_account.unreadChannelId), query);

        QStringList wanted;
        // Turns 1-based positions into ids: with an expected 4, 3 the wanted list is ids.at(3),
        // ids.at(2).
        for (int index : expected)
            wanted.append(ids.at(index - 1));
        QCOMPARE(idsOf(page), wanted);
    }

    // The member search of the author picker: "q" against username, display
    // name and nick, "after" a user id, "limit" per page.
    void memberSearch_data()
    {
        QTest::addColumn<QString>("q");
        QTest::addColumn<QString>("after"); // "friend": the friend's id
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QStringList>("expected"); // roles
        // A cursor of "0" comes before the seeded ids, so the search starts at the beginning. The
        // order user, friend, member is the one the cursor follows, which is why "after a cursor"
        // expects the member alone once the friend is passed.
        QTest::newRow("everyone") << QString() << u"0"_s << u"100"_s
                                  << QStringList{u"user"_s, u"friend"_s, u"member"_s};
        QTest::newRow("by username, any case") << u"BRU"_s << u"0"_s << u"100"_s << QStringList{u"friend"_s};
        // "caca" is not part of the username "carla", so this hit depends on the nick the test
        // gives the member.
        QTest::newRow("by nick") << u"caca"_s << u"0"_s << u"100"_s << QStringList{u"member"_s};
        QTest::newRow("after a cursor") << QString() << u"friend"_s << u"100"_s << QStringList{u"member"_s};
        QTest::newRow("one page") << QString() << u"0"_s << u"2"_s << QStringList{u"user"_s, u"friend"_s};
    }
    void memberSearch()
    {
        QFETCH(QString, q);
        QFETCH(QString, after);
        QFETCH(QString, limit);
        QFETCH(QStringList, expected);
        const QString guildId = _account.guildIds.first();
        // Iterates by reference over the stored list, so the nick lands in the service's own
        // record. A copy here would leave the "by nick" row with nothing to find.
        for (JsonMap &member : service().records().members[guildId])
            if (string(object(member[u"user"])[u"id"]) == _account.memberId)
                member.insert(u"nick"_s, u"Caca"_s);
        const QHash<QString, QString> ids{
            {u"user"_s, _account.userId}, {u"friend"_s, _account.friendId}, {u"member"_s, _account.memberId}};
        // A role name becomes its id and anything else passes through unchanged: "friend" turns
        // into the friend's id, while "0" stays "0".
        const JsonMap query{{u"q"_s, q}, {u"after"_s, ids.value(after, after)}, {u"limit"_s, limit}};
        const Json page = get(u"/guilds/%1/members"_s.arg(guildId), query);
        QStringList found;
        // Looks roles up by id, the reverse of the map above. An unexpected member has no role and
        // adds an empty string, which still breaks the comparison.
        for (const Json &member : objects(page))
            found.append(ids.key(string(object(member.toMap()[u"user"])[u"id"])));
        QCOMPARE(found, expected);
    }

    // With no list seeded, a search reads the stored messages: what was just
    // sent is found in its server and channel, and nothing the user may not
    // read.
    void searchFindsWhatWasJustSent_data()
    {
        QTest::addColumn<QString>("q");
        QTest::addColumn<QString>("guild");   // "own", "theirs" or none
        QTest::addColumn<QString>("channel"); // "general", "read" or none
        QTest::addColumn<QString>("author");  // "friend" or none
        QTest::addColumn<QStringList>("found");
        QTest::newRow("in the server") << u"zebra"_s << u"own"_s << QString() << QString() << QStringList{u"general"_s};
        QTest::newRow("in the channel, any case")
            << u"ZEBRA"_s << u"own"_s << u"general"_s << QString() << QStringList{u"general"_s};
        QTest::newRow("another channel") << u"zebra"_s << u"own"_s << u"read"_s << QString() << QStringList{};
        QTest::newRow("another server") << u"zebra"_s << u"theirs"_s << QString() << QString() << QStringList{};
        // The test posts to "general" first and to the conversation second, so newest first puts
        // "dm" ahead. The message in "hidden" holds the same word and must not appear.
        QTest::newRow("anywhere, newest first, none unreadable")
            << u"zebra"_s << QString() << QString() << QString() << QStringList{u"dm"_s, u"general"_s};
        // The two messages this user can find are their own, so asking for the friend as author
        // leaves none.
        QTest::newRow("by another author") << u"zebra"_s << QString() << QString() << u"friend"_s << QStringList{};
    }
    void searchFindsWhatWasJustSent()
    {
        QFETCH(QString, q);
        QFETCH(QString, guild);
        QFETCH(QString, channel);
        QFETCH(QString, author);
        QFETCH(QStringList, found);
        FakeRecords &records = service().records();
        records.searchStored.insert(_account.userId);
        // Builds a server the signed-in user has not joined and writes to it directly in the
        // records, since that user could not post there. The text contains "zebra" so that a
        // search ignoring access would return it.
        const JsonMap elsewhere = records.addGuild(u"Elsewhere"_s, _account.requesterId);
        const JsonMap hidden = records.addChannel(string(elsewhere[u"id"]), u"hidden"_s);
        records.addMessage(string(hidden[u"id"]), _account.requesterId, u"a zebra nobody here reads"_s);
        QHash<QString, QString> sent;
        // Posts through the route as the signed-in user and remembers which id belongs to which
        // place, so that results can be compared by name. The order of this list fixes which
        // message is the newer one.
        for (const auto &[name, channelId] :
             {std::pair(u"general"_s, _account.unreadChannelId), std::pair(u"dm"_s, _account.dmId)}) {
            const JsonMap body{{u"content"_s, u"the zebra crossing in "_s + name}};
            const JsonMap message =
                await(_fixture.call(u"POST"_s, u"/channels/%1/messages"_s.arg(channelId), body)).toMap();
            sent.insert(string(message[u"id"]), name);
        }
        JsonMap query{{u"q"_s, q}};
        // An empty column leaves the filter out of the query instead of sending an empty value.
        // "own" picks the first seeded server and any other name the second.
        if (!guild.isEmpty())
            query.insert(u"guild_id"_s, _account.guildIds.value(guild == u"own" ? 0 : 1));
        if (!channel.isEmpty())
            query.insert(u"channel_id"_s, channel == u"general" ? _account.unreadChannelId : _account.readChannelId);
        if (!author.isEmpty())
            query.insert(u"author_id"_s, _account.friendId);
        const JsonMap reply = get(u"/search"_s, query).toMap();
        QStringList names;
        // Falls back to the id itself when the message was not sent above, so a leaked message
        // such as the hidden one appears in the failure output and is not dropped.
        for (const QString &id : idsOf(reply[u"messages"]))
            names.append(sent.value(id, id));
        QCOMPARE(names, found);
        QCOMPARE(reply[u"total"].toInteger(), found.size());
    }

    void channelAccess_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("not a member") << u"requester"_s << u"general"_s << 403 << u"forbidden"_s;
        QTest::newRow("not in the conversation") << u"member"_s << u"dm"_s << 403 << u"forbidden"_s;
        QTest::newRow("unknown channel") << u"user"_s << u"unknown"_s << 404 << u"not_found"_s;
        QTest::newRow("no session") << QString() << u"general"_s << 401 << u"unauthorized"_s;
    }

    void channelAccess()
    {
        QFETCH(QString, who);
        QFETCH(QString, channel);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QHash<QString, QString> users{
            {u"requester"_s, _account.requesterId}, {u"member"_s, _account.memberId}, {u"user"_s, _account.userId}};
        const QHash<QString, QString> channels{{u"general"_s, _account.unreadChannelId}, {u"dm"_s, _account.dmId}};
        // Replaces the session from init(). With no name the token is cleared, which is the 401
        // row; otherwise that person signs in and their access token is used.
        _fixture.useToken(who.isEmpty() ? std::nullopt
                                        : std::optional<QString>(service().signIn(users.value(who)).access));

        // "unknown" has no entry in the channel map, so it falls back to 999, an id for which the
        // 404 row expects no channel.
        const auto error = failureOf<ApiError>(
            _fixture.call(u"GET"_s, u"/channels/%1/messages"_s.arg(channels.value(channel, u"999"_s))));

        // Ends the test if the request was not refused, before the error is dereferenced.
        QVERIFY(error);
        QCOMPARE(error->status, status);
        QCOMPARE(error->code, code);
    }

    // One message goes through its whole life here, and each step leans on the one before: it is
    // sent, edited and then deleted, with a read after each write to show that the change was
    // stored and not merely echoed.
    void writesAreReadBack()
    {
        const QString path = u"/channels/%1/messages"_s.arg(_account.dmId);
        // The content names the friend as <@id>, and the reply must list that bare id under
        // "mentions". The nonce has to come back unchanged.
        const JsonMap sent =
            await(_fixture.call(u"POST"_s, path,
                                JsonMap{{u"content"_s, u"hi <@%1>"_s.arg(_account.friendId)}, {u"nonce"_s, u"n-1"_s}}))
                .toMap();
        const QString id = string(sent[u"id"]);
        QCOMPARE(string(object(sent[u"author"])[u"id"]), _account.userId);
        QCOMPARE(string(sent[u"nonce"]), u"n-1"_s);
        QCOMPARE(sent[u"mentions"], Json(JsonList{_account.friendId}));
        QCOMPARE(idsOf(get(path, JsonMap{{u"limit"_s, 1}})), QStringList{id});
        // The author has read what they wrote.
        QVERIFY(!findById(get(u"/dms"_s).toList(), _account.dmId)[u"unread"].toBool(true));

        const JsonMap edited =
            await(_fixture.call(u"PATCH"_s, path + u'/' + id, JsonMap{{u"content"_s, u"bye"_s}})).toMap();
        QCOMPARE(string(edited[u"content"]), u"bye"_s);
        QVERIFY(!string(edited[u"edited_at"]).isEmpty());
        QCOMPARE(string(get(path, JsonMap{{u"limit"_s, 1}}).toList().at(0).toMap()[u"content"]), u"bye"_s);

        // Someone else's message is not theirs to edit.
        const QString theirs =
            string(get(path, JsonMap{{u"before"_s, id}, {u"limit"_s, 1}}).toList().at(0).toMap()[u"id"]);
        // The target is the message just before the one sent, picked with "before" and a limit of
        // 1. It has to be looked up while the sent message still exists, since that message's id
        // is the anchor.
        const auto refused =
            failureOf<ApiError>(_fixture.call(u"PATCH"_s, path + u'/' + theirs, JsonMap{{u"content"_s, u"x"_s}}));
        QVERIFY(refused);
        QCOMPARE(refused->status, 403);

        await(_fixture.call(u"DELETE"_s, path + u'/' + id));
        QCOMPARE(idsOf(get(path, JsonMap{{u"limit"_s, 1}})), QStringList{theirs});
        // Deleting the newest message must move the channel's pointer back to the one before it,
        // or it would name a message that is gone.
        QCOMPARE(string(service().records().channel(_account.dmId)[u"last_message_id"]), theirs);

        // Reading "general" to its end clears its unread mark and mention.
        const QString latest = generalMessages().last();
        // Until this call "general" still has its seeded unread mark and one mention, so the
        // values checked below are a real change.
        await(_fixture.call(u"POST"_s, u"/channels/%1/messages/%2/ack"_s.arg(_account.unreadChannelId, latest)));
        const JsonMap general =
            findById(objects(get(u"/guilds"_s).toList().at(0).toMap()[u"channels"]), _account.unreadChannelId);
        // Compared with an actual false, so a record lacking the field does not count as read.
        QCOMPARE(general[u"unread"], Json(false));
        QCOMPARE(general[u"mention_count"].toInteger(), 0);
        QCOMPARE(string(general[u"last_read_id"]), latest);
    }

    // Ids rise with the messages' times, whatever order they were seeded in,
    // and pages and the channel's newest message follow them.
    // A mention waits for its reader until they read past it or it is
    // deleted; a deleted message they had read past takes no later mention
    // with it.
    void aDeletedMessageTakesItsWaitingMention_data()
    {
        QTest::addColumn<bool>("readPast");
        QTest::newRow("not read yet") << false;
        QTest::newRow("read past, a later mention waiting") << true;
    }
    void aDeletedMessageTakesItsWaitingMention()
    {
        QFETCH(bool, readPast);
        const QString general = _account.unreadChannelId;
        // Reads the stored count for the seeded user, whoever is signed in. That matters below,
        // where the session has moved to the friend by the time of the second reading. No stored
        // state counts as 0.
        const auto mentions = [&] {
            return service().records().readStates.value(_account.userId).value(general)[u"mention_count"].toInteger(0);
        };
        const QString mention = u"look <@%1>"_s.arg(_account.userId);
        const QString deleted = string(service().records().addMessage(general, _account.friendId, mention)[u"id"]);
        // When read past, the acknowledgement brings the count to 0 and the second mention makes
        // it 1, which the deletion must leave alone. Otherwise the seeded mention and the new one
        // make 2, and the deletion must bring it to 1.
        if (readPast) {
            await(_fixture.call(u"POST"_s, u"/channels/%1/messages/%2/ack"_s.arg(general, deleted)));
            service().records().addMessage(general, _account.friendId, mention);
        }
        const qint64 before = mentions();
        // With nothing waiting, the row that expects an unchanged count would compare 0 with 0 and
        // prove nothing.
        QVERIFY(before > 0);
        // The friend wrote the message, so the friend deletes it. The switch must come after the
        // acknowledgement above, which has to be made by the mentioned user.
        _fixture.useSession(service().signIn(_account.friendId));
        await(_fixture.call(u"DELETE"_s, u"/channels/%1/messages/%2"_s.arg(general, deleted)));
        QCOMPARE(mentions(), readPast ? before : before - 1);
    }

    void messagesFollowTheirTimes_data()
    {
        QTest::addColumn<QList<int>>("minutesAgo");  // in the order added
        QTest::addColumn<QList<int>>("newestFirst"); // 0-based, in the order added
        QTest::newRow("added in time order") << QList<int>{30, 20, 10} << QList<int>{2, 1, 0};
        // Sent 10, 5 and 60 minutes ago: the second is the newest, then the first, and the one
        // added last is the oldest, hence 1, 0, 2.
        QTest::newRow("an older one added last") << QList<int>{10, 5, 60} << QList<int>{1, 0, 2};
        QTest::newRow("newest first") << QList<int>{5, 10, 15} << QList<int>{0, 1, 2};
        // On equal times the one added later counts as newer.
        QTest::newRow("the same moment") << QList<int>{5, 5, 5} << QList<int>{2, 1, 0};
    }
    void messagesFollowTheirTimes()
    {
        QFETCH(QList<int>, minutesAgo);
        QFETCH(QList<int>, newestFirst);
        FakeRecords &records = service().records();
        // A fresh conversation holds just the messages added here, so the whole page can be
        // compared without seeded ones in between.
        const QString channelId = string(records.addConversation({_account.userId, _account.memberId})[u"id"]);
        QStringList added;
        for (const int minutes : minutesAgo)
            added.append(string(
                records.addMessage(channelId, _account.memberId, u"m"_s, records.now().addSecs(-60 * minutes))[u"id"]));
        QStringList expected;
        for (const int index : newestFirst)
            expected.append(added.at(index));
        const QString path = u"/channels/%1/messages"_s.arg(channelId);

        QCOMPARE(idsOf(get(path)), expected);
        // Compares neighbours, newest first. For the order 1, 0, 2 the id of message 1 must exceed
        // that of 0, and 0 that of 2, even though 2 was added last.
        for (qsizetype index = 1; index < expected.size(); ++index)
            QVERIFY(compareIds(expected.at(index - 1), expected.at(index)) > 0);
        // The cursor is an id, so this works for messages added out of order because ids and times
        // agree: the page before the newest starts with the second newest.
        QCOMPARE(idsOf(get(path, JsonMap{{u"before"_s, expected.first()}, {u"limit"_s, 1}})),
                 QStringList{expected.at(1)});
        QCOMPARE(string(records.channel(channelId)[u"last_message_id"]), expected.first());
    }

    // Wherever a poll comes back, it carries the viewer's own vote: a page
    // read again after voting must not undo it.
    void aPollComesWithTheViewersVote_data()
    {
        QTest::addColumn<QString>("read");
        QTest::newRow("latest page") << u"page"_s;
        QTest::newRow("page around it") << u"around"_s;
        QTest::newRow("window around it") << u"context"_s;
        QTest::newRow("pins") << u"pins"_s;
        QTest::newRow("edit") << u"edit"_s;
    }
    void aPollComesWithTheViewersVote()
    {
        QFETCH(QString, read);
        const QString channelId = _account.unreadChannelId;
        const QString polls = u"/channels/%1/polls"_s.arg(channelId);
        const JsonMap created = await(_fixture.call(u"POST"_s, polls,
                                                    JsonMap{{u"question"_s, u"When?"_s},
                                                            {u"content"_s, u"Vote"_s},
                                                            {u"options"_s, JsonList{u"Friday"_s, u"Saturday"_s}}}))
                                    .toMap();
        // The same id names the poll and the message carrying it: it is used below under /polls/
        // to vote and under /messages/ and /pins/ to read.
        const QString id = string(created[u"id"]);
        // Options are chosen by 0-based position, so 1 means "Saturday" and the counts expected
        // later are 0 and 1.
        await(_fixture.call(u"PUT"_s, polls + u'/' + id + u"/votes"_s, JsonMap{{u"options"_s, JsonList{qint64(1)}}}));
        const QString messages = u"/channels/%1/messages"_s.arg(channelId);
        if (read == u"pins")
            await(_fixture.call(u"PUT"_s, u"/channels/%1/pins/%2"_s.arg(channelId, id)));

        // Reads through whichever session is current, so the same lambda serves the voter first
        // and the friend afterwards. Each route's reply is brought to a list of messages, the
        // single edited one included, so that one lookup by id fits them all. A "read" value
        // without a branch yields an empty poll and fails the checks.
        const auto pollAsRead = [&]() -> JsonMap {
            Json found;
            if (read == u"page")
                found = get(messages);
            else if (read == u"around")
                found = get(messages, JsonMap{{u"around"_s, id}});
            else if (read == u"context")
                found = get(messages + u'/' + id + u"/context"_s).toMap()[u"messages"];
            else if (read == u"pins")
                found = get(u"/channels/%1/pins"_s.arg(channelId));
            else if (read == u"edit")
                found = JsonList{
                    await(_fixture.call(u"PATCH"_s, messages + u'/' + id, JsonMap{{u"content"_s, u"Vote, please"_s}}))};
            return object(findById(found.toList(), id)[u"poll"]);
        };
        const auto votesOf = [](const JsonMap &poll) {
            QList<qint64> votes;
            for (const Json &option : objects(poll[u"options"]))
                votes.append(option.toMap()[u"votes"].toInteger());
            return votes;
        };

        const JsonMap mine = pollAsRead();
        QCOMPARE(mine[u"me"], Json(JsonList{qint64(1)}));
        QCOMPARE(votesOf(mine), (QList<qint64>{0, 1}));
        QCOMPARE(mine[u"total_voters"].toInteger(), 1);
        // Another member sees the count, not the user's choice.
        if (read == u"edit")
            return;
        // The "edit" row has returned by now: the message belongs to the first user, and editing
        // someone else's is refused with 403, as writesAreReadBack() shows.
        _fixture.useSession(service().signIn(_account.friendId));
        const JsonMap theirs = pollAsRead();
        // "me" must be present as an empty list, not left out.
        QCOMPARE(theirs[u"me"], Json(JsonList()));
        QCOMPARE(votesOf(theirs), (QList<qint64>{0, 1}));
    }

    // A waiting sound is decided by the owner or by a member whose role
    // holds the server settings or the timeout permission; anyone else is
    // refused and the sound stays pending.
    void soundsAreDecidedByModerators_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<qint64>("permissions");
        // 0 means the approval should succeed; any other value is the status of the expected
        // refusal.
        QTest::addColumn<int>("status");
        QTest::newRow("owner") << u"user"_s << qint64(0) << 0;
        QTest::newRow("server settings") << u"member"_s << qint64(0x8000) << 0;
        QTest::newRow("timeout") << u"member"_s << qint64(0x20000) << 0;
        QTest::newRow("plain member") << u"member"_s << qint64(0x400) << 403;
    }
    void soundsAreDecidedByModerators()
    {
        QFETCH(QString, who);
        QFETCH(qint64, permissions);
        QFETCH(int, status);
        FakeRecords &records = service().records();
        const QString guildId = _account.guildIds.first();
        const QString soundId = records.nextId();
        records.sounds[guildId].append(
            JsonMap{{u"id"_s, soundId}, {u"name"_s, u"Chime"_s}, {u"status"_s, u"pending"_s}});
        const QString roleId = records.nextId();
        JsonMap guild = records.guild(guildId);
        JsonList roles = guild[u"roles"].toList();
        roles.append(JsonMap{
            {u"id"_s, roleId}, {u"name"_s, u"Helpers"_s}, {u"permissions"_s, permissions}, {u"position"_s, qint64(1)}});
        guild.insert(u"roles"_s, roles);
        records.member(guildId, _account.memberId).insert(u"roles"_s, JsonList{roleId});
        _fixture.useSession(service().signIn(who == u"user" ? _account.userId : _account.memberId));

        const QString path = u"/guilds/%1/sounds/%2/approve"_s.arg(guildId, soundId);
        if (status) {
            const auto refused = failureOf<ApiError>(_fixture.call(u"POST"_s, path));
            QVERIFY(refused);
            QCOMPARE(refused->status, status);
        } else {
            await(_fixture.call(u"POST"_s, path));
        }
        // Checks the stored sound and not the reply, so a refusal that still changed the record
        // would be caught. The sound appended above is the last in its list.
        QCOMPARE(string(records.sounds.value(guildId).last()[u"status"]), status ? u"pending"_s : u"approved"_s);
    }

    // What waits for a person's attention: the decisions they have still to
    // vote in, the oldest as the next; announcements are listed, not counted.
    void attentionCountsTheDecisionsWaiting_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("announcements");
        QTest::newRow("an open decision") << u"decision"_s << 1 << 0;
        QTest::newRow("a decision voted in") << u"voted decision"_s << 0 << 0;
        QTest::newRow("a closed decision") << u"closed decision"_s << 0 << 0;
        QTest::newRow("an ended decision") << u"ended decision"_s << 0 << 0;
        QTest::newRow("a plain poll") << u"poll"_s << 0 << 0;
        QTest::newRow("an unread announcement") << u"announcement"_s << 0 << 1;
    }
    void attentionCountsTheDecisionsWaiting()
    {
        QFETCH(QString, kind);
        QFETCH(int, pending);
        QFETCH(int, announcements);
        const QString channelId = _account.unreadChannelId;
        const QString base = u"/channels/%1"_s.arg(channelId);
        QString id;
        if (kind == u"announcement") {
            id = string(await(_fixture.call(u"POST"_s, base + u"/announcements"_s, JsonMap{{u"content"_s, u"Hi"_s}}))
                            .toMap()[u"id"]);
            // Another member has not read it.
            _fixture.useSession(service().signIn(_account.friendId));
        } else {
            // The last word of the kind decides: "voted decision" and "ended decision" are
            // decisions, "poll" is not. A new kind of decision has to keep that word at the end.
            JsonMap body{{u"question"_s, u"Move the meetup?"_s},
                         {u"options"_s, JsonList{u"Yes"_s, u"No"_s}},
                         {u"is_decision"_s, kind.endsWith(u"decision")}};
            // Already a minute past by the service's own clock when the poll is created, so the
            // test need not wait for it to run out.
            if (kind == u"ended decision")
                body.insert(u"expires_at"_s, FakeRecords::timestamp(service().records().now().addSecs(-60)));
            id = string(await(_fixture.call(u"POST"_s, base + u"/polls"_s, body)).toMap()[u"id"]);
            if (kind == u"voted decision")
                await(_fixture.call(u"PUT"_s, base + u"/polls/"_s + id + u"/votes"_s,
                                    JsonMap{{u"options"_s, JsonList{qint64(0)}}}));
            if (kind == u"closed decision")
                await(_fixture.call(u"POST"_s, base + u"/polls/"_s + id + u"/end"_s));
        }

        const JsonMap attention = get(base + u"/attention"_s).toMap();

        // A missing count reads as -1 and fails, also in the rows that expect 0.
        QCOMPARE(attention[u"pending_count"].toInteger(-1), pending);
        QCOMPARE(string(object(attention[u"next"])[u"id"]), pending ? id : QString());
        QCOMPARE(idsOf(attention[u"announcements"]), announcements ? QStringList{id} : QStringList());
    }

    void homeNewsSpeaksTheAskedLanguageOnly_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QStringList>("foreign");
        QTest::newRow("en") << u"en"_s << u"New roles for moderators"_s << QStringList{u"Novos"_s, u"ロール"_s};
        QTest::newRow("pt") << u"pt"_s << u"Novos cargos para moderadores"_s
                            << QStringList{u"New roles"_s, u"ロール"_s};
        // A regional tag gets the text of its base language, so the row expects the same as "pt".
        QTest::newRow("pt-BR") << u"pt-BR"_s << u"Novos cargos para moderadores"_s
                               << QStringList{u"New roles"_s, u"ロール"_s};
        // The last column lists fragments of the other languages' texts. "ロール" belongs to this
        // row's own headline, so it appears just in the other rows.
        QTest::newRow("ja") << u"ja"_s << u"モデレーター向けの新しいロール"_s
                            << QStringList{u"New roles"_s, u"Novos"_s};
        QTest::newRow("unknown falls back to English")
            << u"xx"_s << u"New roles for moderators"_s << QStringList{u"Novos"_s, u"ロール"_s};
    }
    void homeNewsSpeaksTheAskedLanguageOnly()
    {
        QFETCH(QString, locale);
        QFETCH(QString, first);
        QFETCH(QStringList, foreign);
        const JsonList news = get(u"/home/feed"_s, JsonMap{{u"locale"_s, locale}}).toMap()[u"news"].toList();
        // Guards at(0) and also makes sure the loop below has entries to check; an empty feed
        // would pass it untested.
        QCOMPARE(news.size(), 5);
        QCOMPARE(string(news.at(0).toMap()[u"excerpt"]), first);
        for (const Json &entry : news) {
            const QString excerpt = string(entry.toMap()[u"excerpt"]);
            // One language per card: no joined translations.
            QVERIFY2(!excerpt.contains(u" · "_s), qPrintable(excerpt));
            // Looks for each foreign fragment in every excerpt, not just the first, and prints the
            // whole excerpt on failure to show which card mixed languages.
            for (const QString &word : foreign)
                QVERIFY2(!excerpt.contains(word), qPrintable(excerpt));
        }
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its moc output has to be included after it
// for the meta-object code to be built.
PLIMOR_TEST_GUILESS_MAIN(FakeServiceRecordsTest)
#include "tst_fake_service_records.moc"
