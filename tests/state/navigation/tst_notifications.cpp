/*
 * Feeds notification records to the notifications state and checks two paths: routing, which opens
 * what a record points to, and delivery, which decides whether an alert is shown and with which
 * texts. An alert's onTap and onAction lead on from delivery to opening the message or answering
 * it. Records are mostly JSON texts with placeholders such as {channel}, filled with the ids of
 * the fake service's records that init() creates for each run. After routing, outcome() condenses
 * the resulting state into one text that a table row can compare. Tests that need servers sign in
 * first and then call loadGuilds().
 */
#include "state/chat/chat_state.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/state_services.h"
#include "state/voice/voice_room.h"
#include "support/failure.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Keeps every notification the state hands over; fails to show them while
// `refusal` is set.
class RecordingAlerts final : public UnavailableAlerts {
public:
    QList<AlertRequest> shown;
    std::optional<PlatformError> refusal;
    QCoro::Task<> notify(AlertRequest request) override
    {
        // Recorded before the refusal is thrown, so an alert that fails to show still counts in
        // `shown`.
        shown.append(std::move(request));
        if (refusal)
            throw *refusal;
        co_return;
    }
};

} // namespace

class NotificationsTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // Shared with the state's services, so a test can read the alerts and set a refusal while the
    // state is using the object.
    std::shared_ptr<RecordingAlerts> alerts;
    // These ids come from the fake records in init(). User 7 has the first server, with its
    // channel and message, while the other server is one that user 7 has not joined.
    QString guildId;
    QString channelId;
    QString messageId;
    QString otherGuildId;
    QList<JsonMap> launches;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return fixture.service->records(); }

    void loadGuilds() { fixture.loadGuildsOf(u"7"_s); }
    // Applied to both the record and the expected outcome, so the two carry the same ids. A text
    // without placeholders comes back unchanged.
    QString fill(QString text) const
    {
        return text.replace(u"{guild}"_s, guildId)
            .replace(u"{channel}"_s, channelId)
            .replace(u"{message}"_s, messageId)
            .replace(u"{other}"_s, otherGuildId);
    }
    // Needs loadGuilds() first, since first() must not be called on an empty list.
    Channel channel() { return state().guilds().guilds().first().channels().first(); }

    // Parts are added in a fixed order, and an expected text must list them in that order.
    QString outcome()
    {
        QStringList parts;
        const NavigationState &navigation = state().navigation();
        const NotificationsState &notifications = state().notifications();
        if (notifications.pendingRoute())
            parts << u"route"_s;
        if (fixture.preferences->contains(u"pending_invite"_s))
            parts << u"storedInvite"_s;
        // Chat is left out as the usual page, so a route into a channel reads "guild:…,channel:…"
        // with no page part.
        if (navigation.page() != u"chat")
            parts << u"page:"_s + navigation.page();
        if (navigation.guild())
            parts << u"guild:"_s + navigation.guild()->id();
        if (navigation.channel())
            parts << u"channel:"_s + navigation.channel()->id();
        if (notifications.showPendingFriends())
            parts << u"pendingFriends"_s;
        if (notifications.showAllFriends())
            parts << u"allFriends"_s;
        if (notifications.openReportsOnHelp())
            parts << u"reports"_s;
        if (notifications.missedCallChannel())
            parts << u"missed:"_s + *notifications.missedCallChannel();
        if (state().chat().jumpMessageId())
            parts << u"jump:"_s + *state().chat().jumpMessageId();
        // A jump alone gives only "jump:". "context" is added when a window of messages around the
        // target was opened as well.
        if (state().chat().messageContext())
            parts << u"context"_s;
        // However many acknowledgements were sent, "read" appears once. Replies below are listed
        // one by one, so a reply sent twice would show.
        if (service().count("POST", u"/channels/"_s + channelId + u"/messages/"_s + messageId + u"/ack"_s))
            parts << u"read"_s;
        for (const FakeRequest &sent : service().requestsTo("POST", u"/channels/"_s + channelId + u"/messages"_s))
            parts << u"reply:"_s + string(sent.json().toMap()[u"content"]);
        for (const JsonMap &launch : launches)
            parts << u"launch:"_s + string(launch[u"action"]);
        // A record that leads nowhere gives "nothing", so a row can expect that explicitly instead
        // of an empty text.
        return parts.isEmpty() ? u"nothing"_s : parts.join(u',');
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        alerts = std::make_shared<RecordingAlerts>();
        // Has to follow fixture.start(), which provides the state whose service is replaced here.
        fixture.state->services().alerts = alerts;
        // Qt Test runs all tests and rows on one object, so launches from the row before would
        // otherwise remain.
        launches.clear();
        // Records the launch and finishes at once, so routing can be awaited without a call being
        // started.
        fixture.state->notifications().hooks.handleCallLaunch = [this](JsonMap launch) -> QCoro::Task<> {
            launches.append(launch);
            co_return;
        };
        records().addUser(u"7"_s);
        records().addUser(u"8"_s);
        guildId = string(records().addGuild(u"Alpha"_s, u"7"_s)[u"id"]);
        channelId = string(records().addChannel(guildId, u"general"_s)[u"id"]);
        messageId = string(records().addMessage(channelId, u"8"_s, u"hello"_s)[u"id"]);
        // Made with user 8, so routes to this server end on the preview page for user 7.
        otherGuildId = string(records().addGuild(u"Beta"_s, u"8"_s)[u"id"]);
        // The one invitation in user 7's list. Both the routing rows and the banner test refer to
        // it by this id.
        records().socialInvitations[u"7"_s].append(JsonMap{{u"id"_s, u"invite-9"_s}, {u"kind"_s, u"invite"_s}});
        service().seed("GET", u"/users/@me/unread-summary"_s, FakeReply::json(JsonMap{{u"badge_count"_s, 0}}));
    }
    void cleanup()
    {
        // The state is stopped while the alerts object it uses still exists.
        fixture.stop();
        alerts.reset();
    }

    void routing_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("friend request") << u"{\"kind\":\"friend_request\"}"_s << true
                                        << u"page:friends,pendingFriends"_s;
        // The kind is given under "type" here, and it is read just like "kind".
        QTest::newRow("friend accepted") << u"{\"type\":\"friend_accept\"}"_s << true << u"page:friends,allFriends"_s;
        QTest::newRow("safety") << u"{\"kind\":\"safety\"}"_s << true << u"page:safety"_s;
        // The presence of a case id decides, not its value: 0 counts, and it outweighs the kind,
        // so this mention opens safety and not a channel.
        QTest::newRow("any kind with a case") << u"{\"kind\":\"mention\",\"case_id\":0}"_s << true << u"page:safety"_s;
        QTest::newRow("reports") << u"{\"kind\":\"uvo_relato\"}"_s << true << u"page:help,reports"_s;
        // The record names only the server, yet a channel is expected too: the server is opened on
        // its channel before the events page is shown.
        QTest::newRow("event of a joined server") << u"{\"kind\":\"event_start\",\"guild_id\":\"{guild}\"}"_s << true
                                                  << u"page:events,guild:{guild},channel:{channel}"_s;
        // The server id is nested in a "guild" object here. User 7 is not a member, so the preview
        // appears and no server is opened.
        QTest::newRow("event of another server")
            << u"{\"kind\":\"event_start\",\"guild\":{\"id\":\"{other}\"}}"_s << true << u"page:guildPreview"_s;
        QTest::newRow("live") << u"{\"kind\":\"live\",\"username\":\"ana\"}"_s << true << u"page:liveViewer"_s;
        // Without a username there is nothing to watch, and the record is dropped. The next row
        // has a name but no session, so it is kept as the pending route.
        QTest::newRow("live without a name") << u"{\"kind\":\"live\"}"_s << true << u"nothing"_s;
        QTest::newRow("live, signed out") << u"{\"kind\":\"live\",\"username\":\"ana\"}"_s << false << u"route"_s;
        // The record's action "answer" reaches the call hook as "accept", and a record with no
        // action reaches it as "open".
        QTest::newRow("call answered elsewhere")
            << u"{\"kind\":\"call\",\"call_id\":\"5\",\"action\":\"answer\"}"_s << true << u"launch:accept"_s;
        QTest::newRow("call without action") << u"{\"kind\":\"call\",\"call_id\":\"5\"}"_s << true << u"launch:open"_s;
        QTest::newRow("server invite") << u"{\"kind\":\"invite\",\"code\":\"abc\"}"_s << true << u"page:joinServer"_s;
        // A server invite is not kept as a pending route when signed out: its code goes into the
        // preferences under "pending_invite". The code is read from "code" or "invite_code".
        QTest::newRow("server invite, signed out")
            << u"{\"kind\":\"invite\",\"invite_code\":\"abc\"}"_s << false << u"storedInvite"_s;
        // A valid invitation id outweighs the kind, so this mention opens the invitations page.
        QTest::newRow("social invitation whatever the kind")
            << u"{\"kind\":\"mention\",\"invite_id\":\"invite-9\"}"_s << true << u"page:invitations"_s;
        // "invite-09" is not accepted as an invitation id, so the record falls back to its kind
        // and opens the friend requests.
        QTest::newRow("invitation id with a leading zero")
            << u"{\"kind\":\"friend_request\",\"invite_id\":\"invite-09\"}"_s << true
            << u"page:friends,pendingFriends"_s;
        QTest::newRow("mention of a loaded message")
            << u"{\"kind\":\"mention\",\"channel_id\":\"{channel}\",\"message_id\":\"{message}\"}"_s << true
            << u"guild:{guild},channel:{channel},jump:{message}"_s;
        // The same message as in the row above, but the thread root makes routing open the window
        // around it too.
        QTest::newRow("mention in a thread")
            << u"{\"kind\":\"mention\",\"channel_id\":\"{channel}\",\"message_id\":\"{message}\",\"thread_root_id\":\"1\"}"_s
            << true << u"guild:{guild},channel:{channel},jump:{message},context"_s;
        // Marking as read opens the channel and acknowledges the message, but does not jump to it.
        QTest::newRow("read action")
            << u"{\"kind\":\"mention\",\"channel_id\":\"{channel}\",\"message_id\":\"{message}\",\"action\":\"read\"}"_s
            << true << u"guild:{guild},channel:{channel},read"_s;
        // The input " hi " is trimmed and sent as "hi". A reply that was sent does not jump, while
        // one of only spaces trims to nothing, sends no message and is treated like a plain tap.
        QTest::newRow("reply action")
            << u"{\"kind\":\"reply\",\"channel_id\":\"{channel}\",\"message_id\":\"{message}\",\"action\":\"reply\",\"input\":\" hi \"}"_s
            << true << u"guild:{guild},channel:{channel},reply:hi"_s;
        QTest::newRow("reply of spaces jumps instead")
            << u"{\"kind\":\"reply\",\"channel_id\":\"{channel}\",\"message_id\":\"{message}\",\"action\":\"reply\",\"input\":\"  \"}"_s
            << true << u"guild:{guild},channel:{channel},jump:{message}"_s;
        QTest::newRow("missed call") << u"{\"kind\":\"missed_call\",\"channel_id\":\"{channel}\"}"_s << true
                                     << u"guild:{guild},channel:{channel},missed:{channel}"_s;
        QTest::newRow("server without a channel")
            << u"{\"kind\":\"mention\",\"guild_id\":\"{other}\"}"_s << true << u"page:guildPreview"_s;
        // Dropped even with a session, since it names no message, channel or server.
        QTest::newRow("nothing to open") << u"{\"kind\":\"mention\"}"_s << true << u"nothing"_s;
        QTest::newRow("message, signed out")
            << u"{\"kind\":\"mention\",\"channel_id\":\"{channel}\"}"_s << false << u"route"_s;
    }
    void routing()
    {
        QFETCH(QString, map);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        // Signed-out rows skip both steps, so routing has neither an account nor loaded servers
        // and can only keep the record or store the invite.
        if (signedIn) {
            fixture.signIn(u"7"_s);
            loadGuilds();
        }
        await(state().notifications().routeNotification(decodeJson(fill(map).toUtf8()).toMap()));
        QCOMPARE(outcome(), fill(expected));
    }

    void goliveJoinsTheVoiceRoomMuted()
    {
        // Added before loadGuilds(), so that the loaded server already contains the voice channel.
        const QString voiceId = string(records().addChannel(guildId, u"Stage"_s, u"voice"_s)[u"id"]);
        fixture.signIn(u"7"_s);
        loadGuilds();
        const JsonMap map{{u"kind"_s, u"golive"_s}, {u"channel_id"_s, voiceId}};
        await(state().notifications().routeNotification(map));
        QCOMPARE(state().navigation().channel()->id(), voiceId);
        QCOMPARE(state().navigation().page(), u"voice"_s);
        QCOMPARE(state().voice().voiceChannel()->id(), voiceId);
        QCOMPARE(fixture.voice->joins.size(), 1);
        // The join itself must be muted: muting after joining would leave a moment in which the
        // microphone is open. The voice state and the notifications state each hold a mute flag,
        // and both are set.
        QVERIFY(fixture.voice->joins.first().muted);
        QVERIFY(state().voice().selfMute());
        QVERIFY(state().notifications().selfMute());
        // The next account does not join its rooms muted.
        await(state().logout(false));
        QVERIFY(!state().notifications().selfMute());
        QVERIFY(!state().voice().selfMute());
        QVERIFY(!state().voice().voiceChannel());
    }

    void routeKeptBeforeSignInOpensAfterIt()
    {
        // With no session the record can only be kept. bootstrap() after the sign-in opens it and
        // clears it, so it cannot open a second time.
        await(state().notifications().routeNotification(JsonMap{{u"kind"_s, u"friend_request"_s}}));
        fixture.signIn(u"7"_s);
        await(state().bootstrap());
        QCOMPARE(state().navigation().page(), u"friends"_s);
        QVERIFY(!state().notifications().pendingRoute());
    }

    // How many notifications a row of payloads gives, with the channel read
    // up to "last_read_id".
    void delivery_data()
    {
        // An empty "lastRead" leaves the channel's read position as it was loaded. "reminder" is
        // passed on to each delivery of the row.
        QTest::addColumn<QString>("lastRead");
        QTest::addColumn<QStringList>("payloads");
        QTest::addColumn<bool>("reminder");
        QTest::addColumn<int>("shown");
        const QString mention100 = u"{\"kind\":\"mention\",\"channel_id\":\"{channel}\",\"message_id\":\"100\"}"_s;
        const QString reply100 = u"{\"kind\":\"reply\",\"channel_id\":\"{channel}\",\"message_id\":\"100\"}"_s;
        QTest::newRow("already read") << u"250"_s << QStringList{mention100} << false << 0;
        // A reminder is shown although message 100 lies before the read position 250.
        QTest::newRow("reminder of a read message") << u"250"_s << QStringList{mention100} << true << 1;
        // Compared as text, "99" comes after "100" and the message would count as read. As
        // numbers, 100 is beyond 99, so it is unread and shown.
        QTest::newRow("ids compare as numbers") << u"99"_s << QStringList{mention100} << false << 1;
        // A repeat is recognised by kind and message together: the second mention of message 100
        // is dropped, but a reply about the same message is shown.
        QTest::newRow("same kind twice") << QString() << QStringList{mention100, mention100} << false << 1;
        QTest::newRow("two kinds") << QString() << QStringList{mention100, reply100} << false << 2;
        // A call alert needs a call that is ringing, and this test reports none, so call 3 stays
        // silent.
        QTest::newRow("call that is not ringing")
            << QString() << QStringList{u"{\"kind\":\"call\",\"call_id\":\"3\"}"_s} << false << 0;
        QTest::newRow("call ended") << QString() << QStringList{u"{\"kind\":\"call_end\",\"call_id\":\"3\"}"_s} << false
                                    << 0;
    }
    void delivery()
    {
        QFETCH(QString, lastRead);
        QFETCH(QStringList, payloads);
        QFETCH(bool, reminder);
        QFETCH(int, shown);
        fixture.signIn(u"7"_s);
        loadGuilds();
        if (!lastRead.isEmpty()) {
            JsonMap record = channel().record();
            record.insert(u"last_read_id"_s, lastRead);
        }
        // Each delivery is awaited before the next starts, so a repeat meets the finished first
        // one.
        for (const QString &payload : payloads)
            await(state().notifications().deliverNotification(decodeJson(fill(payload).toUtf8()).toMap(), reminder));
        QCOMPARE(alerts->shown.size(), shown);
    }

    void notificationCarriesItsTexts()
    {
        fixture.signIn(u"7"_s);
        loadGuilds();
        // A null case_id does not make this a safety record: the alert keeps the type "mention"
        // and its action.
        const JsonMap payload{{u"kind"_s, u"mention"_s},
                              {u"channel_id"_s, channelId},
                              {u"message_id"_s, messageId},
                              {u"author"_s, JsonMap{{u"display_name"_s, u"Octavia"_s}}},
                              {u"message"_s, JsonMap{{u"content"_s, u"hello"_s}}},
                              {u"case_id"_s, nullptr}};
        await(state().notifications().deliverNotification(payload));
        QCOMPARE(alerts->shown.size(), 1);
        const AlertRequest &request = alerts->shown.first();
        // The record has no title, so one is built from the author's name, the channel and its
        // server.
        QCOMPARE(request.title, u"Octavia • #general (Alpha)"_s);
        QCOMPARE(request.body, u"hello"_s);
        QCOMPARE(request.type, u"mention"_s);
        QCOMPARE(request.guild, guildId);
        QVERIFY(request.mention);
        QVERIFY(request.onAction);
        request.onTap();
        // onTap() gives nothing to await, so the test runs the event loop until the jump target
        // appears.
        QVERIFY(spinUntil([&] { return state().chat().jumpMessageId() == std::optional<QString>(messageId); }));
        QCOMPARE(state().navigation().channel()->id(), channelId);

        // This record brings its own title and a case_id of 0 instead of null. Its alert has the
        // type "security" and offers no action.
        await(state().notifications().deliverNotification(
            JsonMap{{u"kind"_s, u"friend_request"_s}, {u"title"_s, u"Octavia"_s}, {u"case_id"_s, 0}}));
        QCOMPARE(alerts->shown.last().type, u"security"_s);
        QVERIFY(!alerts->shown.last().onAction);
    }

    // The title and body of a record that brings no title of its own.
    void untitledRecordsAreNamed_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        // The rows use single quotes for readability, and the test turns them all into double
        // quotes before decoding. A row's text must therefore not contain an apostrophe.
        const QString bruno = u"'author':{'display_name':'Bruno'}"_s;
        // The channel is not one of a loaded server, so the title is the author's name alone.
        QTest::newRow("direct message") << u"{'kind':'dm','channel_id':'dm-5',%1,'body':'hi'}"_s.arg(bruno)
                                        << u"Bruno"_s << u"hi"_s;
        // Shown only because the incomingCall hook set in the test reports "call-1" as ringing,
        // the same id as in this record.
        QTest::newRow("call") << u"{'kind':'call','call_id':'call-1','channel_id':'dm-5',%1,'body':'Voice call'}"_s.arg(
                                     bruno)
                              << u"Bruno is calling you"_s << u"Voice call"_s;
        // The record has no body, so the expected body is a fixed sentence.
        QTest::newRow("invitation") << u"{'kind':'social_invitation','invite_id':'invite-9',%1}"_s.arg(bruno)
                                    << u"Bruno invited you"_s << u"Open it to see the invitation."_s;
        // The adjacent literals are joined into one string before arg() runs, so %1 is replaced in
        // the whole text.
        QTest::newRow("reply") << u"{'kind':'reply','channel_id':'{channel}','message_id':'{message}',%1,"
                                  u"'message':{'content':'sure'}}"_s.arg(bruno)
                               << u"Bruno replied to you"_s << u"sure"_s;
        QTest::newRow("server message") << u"{'kind':'message','channel_id':'{channel}','message_id':'{message}',%1,"
                                           u"'message':{'content':'hello'}}"_s.arg(bruno)
                                        << u"Bruno • #general (Alpha)"_s << u"hello"_s;
    }
    void untitledRecordsAreNamed()
    {
        QFETCH(QString, payload);
        QFETCH(QString, title);
        QFETCH(QString, body);
        fixture.signIn(u"7"_s);
        loadGuilds();
        // Reports a ringing call for all rows, though it matters only to the record with this call
        // id.
        state().notifications().hooks.incomingCall = [] {
            return std::optional<JsonMap>(JsonMap{{u"id"_s, u"call-1"_s}});
        };
        const QByteArray json = fill(payload).replace(u'\'', u'"').toUtf8();
        await(state().notifications().deliverNotification(decodeJson(json).toMap()));
        QCOMPARE(alerts->shown.size(), 1);
        QCOMPARE(alerts->shown.first().title, title);
        QCOMPARE(alerts->shown.first().body, body);
    }

    // What fails reaches the one who asked: a quick reply the service
    // refuses is the failure of the alert service's action, and a
    // notification the desktop cannot show fails its delivery.
    void failuresReachTheirCaller()
    {
        fixture.signIn(u"7"_s);
        loadGuilds();
        const auto mention = [&](const QString &message) {
            return JsonMap{{u"kind"_s, u"mention"_s}, {u"channel_id"_s, channelId}, {u"message_id"_s, message}};
        };
        await(state().notifications().deliverNotification(mention(messageId)));
        QCOMPARE(alerts->shown.size(), 1);
        // A copy, so it does not depend on an element of `shown`, a list that grows with each
        // delivery.
        const auto act = alerts->shown.first().onAction;
        const QString messages = u"/channels/%1/messages"_s.arg(channelId);
        // Queued for one request: the first reply gets the 403 and the second goes through, which
        // shows that the same action can be tried again after a failure.
        service().enqueue("POST", messages, FakeReply::error(403, u"missing_access"_s, u"No"_s));
        const std::optional<ApiError> refused = failureOf<ApiError>(act(u"reply"_s, u" hi "_s));
        QVERIFY(refused);
        QCOMPARE(refused->status, 403);
        await(act(u"reply"_s, u" hi "_s));
        const QList<FakeRequest> sent = service().requestsTo("POST", messages);
        // The refused request was sent too, so it counts beside the successful one.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().json().toMap()[u"content"].toText(), u"hi"_s);
        // The alert's message becomes the one replied to, although the caller passes only the
        // action and the text.
        QCOMPARE(sent.last().json().toMap()[u"reply_to"].toText(), messageId);

        // Set only now, because the first alert had to be shown to provide its action.
        alerts->refusal = PlatformError(u"notifications_unavailable"_s, u"No desktop"_s);
        // Another message id is needed: a second mention of the first message would be dropped as
        // a repeat and never reach the refusal.
        const std::optional<PlatformError> unshown =
            failureOf<PlatformError>(state().notifications().deliverNotification(mention(u"900"_s)));
        QVERIFY(unshown);
        QCOMPARE(unshown->code, u"notifications_unavailable"_s);
    }

    void socialInvitationNotificationShowsTheBanner()
    {
        fixture.signIn(u"7"_s);
        // The kind is that of a server invite, but the invitation id makes it a social invitation,
        // which gets the banner.
        const JsonMap payload{{u"kind"_s, u"invite"_s}, {u"invite_id"_s, u"invite-9"_s}, {u"title"_s, u"Join"_s}};
        await(state().notifications().deliverNotification(payload));
        QVERIFY(state().socialInvitations().socialInvitationBanner());
        // The invitation list is filled after the delivery has returned, so it is waited for. Its
        // one entry is the invitation from init().
        QVERIFY(spinUntil([&] { return state().socialInvitations().socialInvitations().size() == 1; }));
        // Delivering the same record again adds no second alert, so the count stays at one.
        await(state().notifications().deliverNotification(payload));
        QCOMPARE(alerts->shown.size(), 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(NotificationsTest)
#include "tst_notifications.moc"
