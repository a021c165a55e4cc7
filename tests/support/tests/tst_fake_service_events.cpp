// REST changes of the double go out on its gateway, on the REST origin, to
// the sessions of the users who can see them and to no one else.

#include "core/json/readers.h"
#include "support/failure.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

#include <map>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// One signed-in device with its realtime connection.
struct Device {
    // The name by which the rows list who is reached, and which a failure prints.
    QString role;
    // Its access token signs the gateway in and later tells which of the double's connections is
    // this device.
    FakeSession session;
    std::unique_ptr<SocketGateway> gateway;
    // Filled by the handler that connectDevice() sets, in order of arrival. The first one is
    // expected to be READY.
    QList<JsonMap> events;
    bool online = false;
};

} // namespace

// Signs in several devices, each with its own gateway, makes one change and compares who was told
// of it. The double's record of sent frames shows at once who got an event and who did not; the
// devices' own lists then show that it also arrived and what it held. connectionOf() ties the two
// together through the access token. The remaining tests look at the content of READY and of a
// reply. Requests go out under the session last given to the fixture, so a test must choose one
// before its first request.
class FakeServiceEventsTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    FakeSeededAccount _account;
    // Held by pointer so that a Device keeps its address when the vector grows. The handlers and
    // the references returned by connectDevice() both rely on that, until cleanup() clears the
    // list.
    std::vector<std::unique_ptr<Device>> _devices;

    FakeService &service() { return _fixture.service(); }

    // Returns before the connection is up; the caller waits for online or for a first event.
    // Calling it twice for one user gives two separate sessions.
    Device &connectDevice(const QString &role, const QString &userId)
    {
        auto device = std::make_unique<Device>();
        device->role = role;
        device->session = service().signIn(userId);
        device->gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        Device *raw = device.get();
        // Uses the raw pointer, as the owning one is moved into the vector further down.
        QObject::connect(raw->gateway.get(), &SocketGateway::events,
                         [raw](const JsonMap &event) { raw->events.append(event); });
        QObject::connect(raw->gateway.get(), &SocketGateway::online, [raw](bool online) { raw->online = online; });
        // Connected only after both handlers are set, so that neither READY nor the online signal
        // can be missed.
        raw->gateway->connect(raw->session.access);
        _devices.push_back(std::move(device));
        return *raw;
    }

    // The double's connection that identified with the device's token.
    int connectionOf(const Device &device)
    {
        FakeGateway &gateway = _fixture.service().gateway();
        // Connections are numbered from 0 in the double, and this order need not be that of
        // _devices, as the devices connect side by side. The token in the identify frame is
        // therefore compared for each one.
        for (int connection = 0; connection < gateway.connectionCount(); ++connection) {
            const QList<JsonMap> identify = gateway.framesWithOp(connection, u"identify"_s);
            if (!identify.isEmpty() &&
                identify.first().value(u"d").toMap().value(u"token").toText() == device.session.access)
                return connection;
        }
        // No connection has identified with this token.
        return -1;
    }

    // A frame without "t" adds an empty string, so the list keeps one entry for each frame.
    static QStringList typesOf(const QList<JsonMap> &frames)
    {
        QStringList types;
        for (const JsonMap &frame : frames)
            types.append(frame.value(u"t").toText());
        return types;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
    }

    void cleanup()
    {
        // The gateways were built on the fixture's clock and connect to its service, so they go
        // first.
        _devices.clear();
        _fixture.stop();
    }

    void changesReachTheirViewersOnly_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("reached");
        // The names stand in the order in which the test connects the devices, because the lists
        // are later compared as a whole. "requester" is in none of them: that device must be told
        // of no change.
        const QStringList guildViewers{u"user"_s, u"second device"_s, u"friend"_s, u"member"_s};
        const QStringList conversationViewers{u"user"_s, u"second device"_s, u"friend"_s};
        const QStringList ownSessions{u"user"_s, u"second device"_s};
        QTest::newRow("message in a guild channel") << u"post general"_s << u"MESSAGE_CREATE"_s << guildViewers;
        // This goes to the second of the user's guilds, which the member does not see, so the
        // member is missing from the reached devices here.
        QTest::newRow("message in the friend's guild")
            << u"post workshop"_s << u"MESSAGE_CREATE"_s << conversationViewers;
        QTest::newRow("message in a conversation") << u"post dm"_s << u"MESSAGE_CREATE"_s << conversationViewers;
        QTest::newRow("thread reply") << u"reply general"_s << u"THREAD_MESSAGE_CREATE"_s << guildViewers;
        QTest::newRow("edit") << u"edit general"_s << u"MESSAGE_UPDATE"_s << guildViewers;
        QTest::newRow("delete") << u"delete dm"_s << u"MESSAGE_DELETE"_s << conversationViewers;
        QTest::newRow("forum post") << u"forum post"_s << u"MESSAGE_CREATE"_s << guildViewers;
        QTest::newRow("forum post status") << u"forum status"_s << u"MESSAGE_UPDATE"_s << guildViewers;
        // From here on the change concerns the user alone, so both of the user's sessions hear it
        // and the friend does not.
        QTest::newRow("settings") << u"settings"_s << u"USER_SETTINGS_UPDATE"_s << ownSessions;
        QTest::newRow("read acknowledgement") << u"ack general"_s << u"READ_STATE_UPDATE"_s << ownSessions;
        QTest::newRow("a mention taken back by its delete")
            << u"delete mention"_s << u"READ_STATE_UPDATE"_s << ownSessions;
        QTest::newRow("joining a discovered guild") << u"join discovered"_s << u"GUILD_CREATE"_s << ownSessions;
        // One delivery is looked at in two rows, since it sends two events of different types and
        // each row checks one.
        QTest::newRow("a new invitation, listed") << u"invited"_s << u"SOCIAL_INVITATION_UPDATE"_s << ownSessions;
        QTest::newRow("a new invitation, announced") << u"invited"_s << u"NOTIFICATION"_s << ownSessions;
        QTest::newRow("an answered invitation")
            << u"decline invitation"_s << u"SOCIAL_INVITATION_UPDATE"_s << ownSessions;
        QTest::newRow("a server invitation accepted") << u"accept invitation"_s << u"GUILD_CREATE"_s << ownSessions;
    }

    void changesReachTheirViewersOnly()
    {
        QFETCH(QString, change);
        QFETCH(QString, type);
        QFETCH(QStringList, reached);
        // The order of these calls fixes the order of sentTo below and has to match the lists in
        // the rows.
        Device &user = connectDevice(u"user"_s, _account.userId);
        connectDevice(u"second device"_s, _account.userId);
        connectDevice(u"friend"_s, _account.friendId);
        connectDevice(u"member"_s, _account.memberId);
        connectDevice(u"requester"_s, _account.requesterId);
        // An event sent before a device has identified would not reach it, and the row would fail
        // for the wrong reason.
        QVERIFY(spinUntil([&] {
            return std::all_of(_devices.begin(), _devices.end(), [](const auto &device) { return device->online; });
        }));
        // Served on the REST origin, as the production gateway is.
        QCOMPARE(service().gateway().requestUrl(0).port(), QUrl(service().origin()).port());
        // Both of the user's devices must hear the change, including the one whose session makes
        // it.
        _fixture.useSession(user.session);

        FakeRecords &records = service().records();
        const QString general = u"/channels/%1/messages"_s.arg(_account.unreadChannelId);
        const QString conversation = u"/channels/%1/messages"_s.arg(_account.dmId);
        // The edit row sends its PATCH for this message as the user, so the first seeded message
        // has to be one the user may edit.
        const QString ownMessage = string(records.messages.value(_account.unreadChannelId).first()[u"id"]);
        const QString ownDmMessage = string(records.messages.value(_account.dmId).first()[u"id"]);
        const JsonMap text{{u"content"_s, u"ping"_s}};
        QString discoveredId;
        // The guild belongs to the member and the user is not in it yet. It must be marked
        // discoverable before the join request is sent.
        if (change == u"join discovered") {
            discoveredId = string(records.addGuild(u"Open doors"_s, _account.memberId)[u"id"]);
            records.discoverable.insert(discoveredId);
        }
        // A server the member owns and invites the user into.
        QString invitedId;
        const JsonMap invitation{
            {u"id"_s, u"invite-77"_s},
            {u"kind"_s, u"invite"_s},
            {u"origin"_s, JsonMap{{u"kind"_s, u"guild"_s}, {u"name"_s, u"Garden"_s}, {u"id"_s, invitedId}}},
            {u"sender"_s, records.user(_account.memberId).copy()}};
        // True for "decline invitation" and "accept invitation" but not for "invited". Those two
        // rows answer an invitation that has to be there already, while "invited" has it delivered
        // by the double.
        if (change.endsWith(u"invitation")) {
            invitedId = string(records.addGuild(u"Garden"_s, _account.memberId)[u"id"]);
            // The constant above was built before the guild had an id, so a copy gets the origin
            // with the real one.
            JsonMap held = invitation.copy();
            held.insert(u"origin"_s, JsonMap{{u"kind"_s, u"guild"_s}, {u"name"_s, u"Garden"_s}, {u"id"_s, invitedId}});
            records.socialInvitations[_account.userId].append(held);
        }
        // One branch for each value of the "change" column. The first word of an answer row is the
        // action sent: "decline invitation" gives "decline". Each request is awaited, so the
        // change is complete when the chain ends.
        if (change == u"invited")
            service().deliverSocialInvitation(_account.userId, invitation);
        else if (change == u"decline invitation" || change == u"accept invitation")
            await(_fixture.call(u"POST"_s, u"/users/@me/invitations/invite-77"_s,
                                JsonMap{{u"action"_s, change.section(u' ', 0, 0)}}));
        else if (change == u"post general")
            await(_fixture.call(u"POST"_s, general, text));
        else if (change == u"post workshop")
            await(_fixture.call(
                u"POST"_s, u"/channels/%1/messages"_s.arg(_account.channelIds.value(_account.guildIds.at(1)).first()),
                text));
        else if (change == u"post dm")
            await(_fixture.call(u"POST"_s, conversation, text));
        else if (change == u"reply general")
            await(_fixture.call(u"POST"_s, general,
                                JsonMap{{u"content"_s, u"in thread"_s}, {u"thread_root_id"_s, ownMessage}}));
        else if (change == u"edit general")
            await(_fixture.call(u"PATCH"_s, general + u'/' + ownMessage, text));
        else if (change == u"delete dm")
            await(_fixture.call(u"DELETE"_s, conversation + u'/' + ownDmMessage));
        else if (change.startsWith(u"forum"_s)) {
            // The seeded channels are not used here: the row adds a forum channel of its own to
            // the first guild, whose viewers it expects to reach.
            const QString forum = u"/channels/%1/forum-posts"_s.arg(
                string(records.addChannel(_account.guildIds.first(), u"ideas"_s, u"forum"_s)[u"id"]));
            const JsonMap post = await(_fixture.call(u"POST"_s, forum,
                                                     JsonMap{{u"title"_s, u"Glue?"_s},
                                                             {u"content"_s, u"Which one"_s},
                                                             {u"tags"_s, JsonList{u"oak"_s}},
                                                             {u"nonce"_s, u"forum-1"_s}}))
                                     .toMap();
            // The status row needs a post to change, so it goes through the creation first and
            // then patches that post. The creation also sends an event, but of another type than
            // the one this row looks for.
            if (change == u"forum status")
                await(_fixture.call(u"PATCH"_s, forum + u'/' + string(post[u"id"]),
                                    JsonMap{{u"status"_s, u"resolved"_s}}));
        } else if (change == u"settings")
            await(_fixture.call(u"PATCH"_s, u"/users/@me/settings"_s, JsonMap{{u"theme"_s, u"light"_s}}));
        else if (change == u"join discovered")
            await(_fixture.call(u"POST"_s, u"/discovery/guilds/%1/join"_s.arg(discoveredId)));
        else if (change == u"delete mention") {
            // The friend's message mentions the user, "look <@id>" with the user's id. Deleting it
            // must take the mention back from the user's count.
            const QString mention = string(records.addMessage(_account.unreadChannelId, _account.friendId,
                                                              u"look <@%1>"_s.arg(_account.userId))[u"id"]);
            // The friend wrote the message and deletes it, so the fixture changes session. The
            // event still has to go to the user's devices, not to those of the one who made the
            // request.
            _fixture.useSession(service().signIn(_account.friendId));
            await(_fixture.call(u"DELETE"_s, general + u'/' + mention));
        } else if (change == u"ack general")
            await(_fixture.call(u"POST"_s, general + u'/' +
                                               string(records.messages.value(_account.unreadChannelId).last()[u"id"]) +
                                               u"/ack"_s));

        // Every event is written while the request is answered: by now the
        // double has sent all it will send for it.
        QStringList sentTo;
        // Read from what the double sent, not from what the devices received. A device that must
        // hear nothing can so be checked at once, with no time to wait out.
        for (const auto &device : _devices) {
            if (typesOf(service().gateway().sentFrames(connectionOf(*device))).contains(type))
                sentTo.append(device->role);
        }
        // An exact comparison: a device too many fails as a device too few does.
        QCOMPARE(sentTo, reached);
        // Sending is settled; now the devices' own gateways must pass the event on, which takes a
        // moment. The role is printed for the device that fails.
        for (const auto &device : _devices) {
            if (reached.contains(device->role))
                QVERIFY2(spinUntil([&] { return typesOf(device->events).contains(type); }), qPrintable(device->role));
        }

        // A thread reply is followed by its root's new summary.
        JsonMap data;
        // The last event of the type wins. The wait above saw to it that the user's device holds
        // at least one, as the user is among the reached in all rows.
        for (const JsonMap &event : std::as_const(user.events)) {
            if (string(event.value(u"t")) == type)
                data = event.value(u"d").toMap();
        }
        if (type == u"USER_SETTINGS_UPDATE") {
            QCOMPARE(string(data[u"theme"]), u"light"_s);
        } else if (type == u"GUILD_CREATE" && change == u"accept invitation") {
            // This branch has to stand before the plain GUILD_CREATE one, which expects the
            // discovered guild and would compare with the wrong id.
            QCOMPARE(string(data[u"id"]), invitedId);
            QVERIFY(records.isMember(invitedId, _account.userId));
        } else if (type == u"SOCIAL_INVITATION_UPDATE") {
            QCOMPARE(string(data[u"id"]), u"invite-77"_s);
            // A delivered invitation waits for an answer and is pending; a declined one is
            // resolved.
            QCOMPARE(string(data[u"state"]), change == u"invited" ? u"pending"_s : u"resolved"_s);
            // A decline joins nothing.
            QVERIFY(invitedId.isEmpty() || !records.isMember(invitedId, _account.userId));
        } else if (type == u"NOTIFICATION") {
            QCOMPARE(string(data[u"invite_id"]), u"invite-77"_s);
            QCOMPARE(string(object(data[u"author"])[u"id"]), _account.memberId);
            // The delivery must also have been kept in the records, not only sent as an event.
            QCOMPARE(string(records.socialInvitations.value(_account.userId).first()[u"id"]), u"invite-77"_s);
        } else if (type == u"GUILD_CREATE") {
            QCOMPARE(string(data[u"id"]), discoveredId);
            QVERIFY(records.isMember(discoveredId, _account.userId));
            // A second join adds no second membership.
            const qsizetype members = records.members.value(discoveredId).size();
            // Joins once more, still as the user, and the number of members must be the same
            // before and after.
            await(_fixture.call(u"POST"_s, u"/discovery/guilds/%1/join"_s.arg(discoveredId)));
            QCOMPARE(records.members.value(discoveredId).size(), members);
        } else if (type == u"READ_STATE_UPDATE") {
            QCOMPARE(string(data[u"channel_id"]), _account.unreadChannelId);
            // The two defaults differ on purpose of the check: an event without the count reads as
            // -1 and matches no stored count, while a record without one reads as 0. So the event
            // has to state the count even when it is zero.
            QCOMPARE(data[u"mention_count"].toInteger(-1), records.readStates.value(_account.userId)
                                                               .value(_account.unreadChannelId)[u"mention_count"]
                                                               .toInteger(0));
        } else {
            // What is left are the message events, deletes among them. They share only the channel
            // and the message id, so no more is checked.
            QVERIFY(!string(data[u"channel_id"]).isEmpty());
            QVERIFY(!string(data[u"id"]).isEmpty());
        }
        // Runs in addition to the branches above: a new post starts as "open", and the patched one
        // must say "resolved".
        if (change.startsWith(u"forum"_s))
            QCOMPARE(string(object(data[u"forum"])[u"status"]), change == u"forum status" ? u"resolved"_s : u"open"_s);
    }

    void readyCarriesTheUsersWorld()
    {
        Device &user = connectDevice(u"user"_s, _account.userId);
        // Waits for the first event, not for online, because READY itself is what is examined.
        QVERIFY(spinUntil([&] { return !user.events.isEmpty(); }));
        QCOMPARE(user.events.first().value(u"t").toText(), u"READY"_s);
        const JsonMap ready = user.events.first().value(u"d").toMap();
        // Ties READY to the session this device signed in with.
        QCOMPARE(string(ready[u"session_family"]), user.session.family);
        QCOMPARE(string(object(ready[u"user"])[u"id"]), _account.userId);
        // These numbers, and the theme below, are those of the seeded account. A change to what
        // seedAccount() creates has to be followed here.
        QCOMPARE(objects(ready[u"guilds"]).size(), 2);
        QCOMPARE(objects(object(objects(ready[u"guilds"]).at(0))[u"channels"]).size(), 3);
        QCOMPARE(objects(ready[u"dms"]).size(), 1);
        QCOMPARE(objects(ready[u"relationships"]).size(), 2);
        QCOMPARE(objects(ready[u"read_states"]).size(), 4);
        QCOMPARE(string(object(ready[u"settings"])[u"theme"]), u"dark"_s);
    }

    // A reply comes back, goes out and is paged with what it answers; a
    // target the channel does not hold is quoted by nobody.
    void aReplyCarriesWhatItAnswers_data()
    {
        QTest::addColumn<bool>("known");
        QTest::newRow("a message of the conversation") << true;
        QTest::newRow("an unknown message") << false;
    }
    void aReplyCarriesWhatItAnswers()
    {
        QFETCH(bool, known);
        Device &user = connectDevice(u"user"_s, _account.userId);
        Device &other = connectDevice(u"friend"_s, _account.friendId);
        // The friend's device must be connected before the reply is posted, or it would miss the
        // event that is compared.
        QVERIFY(spinUntil([&] { return user.online && other.online; }));
        _fixture.useSession(user.session);
        // The newest message of the conversation, written by the friend, as the author check below
        // requires.
        const JsonMap answered = service().records().messages.value(_account.dmId).last();
        const QString path = u"/channels/%1/messages"_s.arg(_account.dmId);

        // In the second row the reply names "1", an id the conversation does not hold. The request
        // must still give a message with its content.
        const JsonMap reply = await(_fixture.call(u"POST"_s, path,
                                                  JsonMap{{u"content"_s, u"Will do"_s},
                                                          {u"reply_to"_s, known ? string(answered[u"id"]) : u"1"_s}}))
                                  .toMap();
        QVERIFY(spinUntil([&] { return typesOf(other.events).contains(u"MESSAGE_CREATE"_s); }));
        // The message, not the notification that may follow it.
        JsonMap published;
        // Taken from the friend's device, so this is the reply as another person gets it, not as
        // its sender does.
        for (const JsonMap &event : other.events)
            if (event.value(u"t").toText() == u"MESSAGE_CREATE")
                published = event.value(u"d").toMap();
        // With a limit of 1 the page must hold the newest message, which is the reply just posted.
        const JsonMap paged =
            await(_fixture.call(u"GET"_s, path, Json(), JsonMap{{u"limit"_s, 1}})).toList().at(0).toMap();

        // The same checks for all three ways the reply is seen: the answer to the request, the
        // event and the page.
        for (const JsonMap &message : {reply, published, paged}) {
            QCOMPARE(string(message[u"content"]), u"Will do"_s);
            const Json &quote = message[u"reply_to"];
            if (!known) {
                // A field left out and a field set to null both count as no quote.
                QVERIFY(quote.isMissing() || quote.isNull());
                continue;
            }
            QCOMPARE(string(object(quote)[u"id"]), string(answered[u"id"]));
            QCOMPARE(string(object(object(quote)[u"author"])[u"id"]), _account.friendId);
            // The preview must equal the whole text of the answered message, so that seeded text
            // has to stay short enough to be quoted uncut.
            QCOMPARE(string(object(quote)[u"content_preview"]), string(answered[u"content"]));
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(FakeServiceEventsTest)
#include "tst_fake_service_events.moc"
