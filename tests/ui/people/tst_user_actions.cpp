// The actions offered on a person: the list for each situation, the rules
// that decide joining and volumes, the friendship and conversation requests
// against the service double, and the narrow window's actions sheet.
#include "core/json/readers.h"
#include "services/participant_audio.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/voice/voice_room.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/people/person_region.h"
#include "ui/people/user_actions.h"
#include "ui/people/user_volume.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include <cmath>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Checks which entries a person's menu offers, the rules behind them, and what choosing an entry
// sends. Most tests seed a world, put the person into a situation in both the client state and the
// service double, build the list and run an entry by its id. Some keep a list built earlier and
// change the world before choosing, because an entry must cope with a state that has moved on
// since the menu opened. The last tests cover the region around a person, which takes a menu form
// in a wide window and a sheet form in a narrow one.
QStringList ids(const QList<MenuAction> &actions)
{
    QStringList result;
    for (const MenuAction &action : actions)
        result.append(action.id);
    return result;
}

// Empty parts are dropped, so an empty text gives an empty list instead of a list holding one
// empty id.
QStringList split(const QString &text)
{
    return text.split(u',', Qt::SkipEmptyParts);
}

// Names the person by a flat user_id; the nested form, user.id, is written out in the tests that
// need it.
JsonMap participant(const QString &userId, const QString &state)
{
    return JsonMap{{u"user_id"_s, userId}, {u"state"_s, state}};
}

// The state here is that of the call, apart from the participant's own state, so a test can set
// one against the other: an ended call, say, with someone still connected in it.
JsonMap callWith(const JsonMap &participant, const QString &state = u"ringing"_s)
{
    return JsonMap{{u"id"_s, u"c1"_s}, {u"state"_s, state}, {u"participants"_s, JsonList{participant}}};
}

} // namespace

// The account, server and lounge members are filled by enterWorld and mean nothing to a test that
// does not call it; callAndRoomRules and joinableChannels use the fixed ids 100 and 200 instead.
// The fixture, context and window are renewed for every test row.
class UserActionsTest : public QObject {
    Q_OBJECT

    test::StateFixture _fixture;
    std::unique_ptr<PlimorContext> _context;
    QWidget *_window = nullptr;
    FakeSeededAccount _account;
    QString _guildId;
    JsonMap _lounge;

    PlimorState &state() { return *_fixture.state; }
    test::FakeService &service() { return *_fixture.service; }
    FakeRecords &records() { return service().records(); }
    QString me() const { return _account.userId; }
    QString personId() const { return _account.memberId; }
    // Built from a copy, so the User does not share its data with the double's own record.
    User person() { return User(records().user(personId()).copy()); }
    QString loungeId() const { return string(_lounge[u"id"]); }

    // The user in their own server (so a moderator there), with a voice
    // channel beside its text channels.
    void enterWorld(JsonMap extra = JsonMap())
    {
        // The lounge is added before the guilds are loaded, so the server that reaches the state
        // already has it. The open server is then taken from the state, which is why that line
        // comes last.
        _account = service().seedAccount();
        _guildId = _account.guildIds.first();
        _lounge = records().addChannel(_guildId, u"lounge"_s, u"voice"_s);
        _fixture.signIn(me(), extra);
        _fixture.loadGuildsOf(me());
        state().navigation().setGuild(state().guilds().guild(_guildId));
    }

    // The same relationship in the state and in the double.
    void relate(const QString &type)
    {
        // Both sides are needed because a friendship change is followed by a fresh GET of the
        // relationships: with the state alone set, the double's answer would wipe the relationship
        // out again. Each call replaces the whole list, so the person has one relationship at a
        // time.
        const JsonMap record{{u"id"_s, personId()}, {u"type"_s, type}, {u"user"_s, records().user(personId()).copy()}};
        records().relationships[me()] = {record};
        state().directMessages().setRelationships(JsonList{record.copy()});
    }

    void putInLounge(JsonMap extra = JsonMap())
    {
        JsonMap voiceState{{u"user_id"_s, personId()}, {u"channel_id"_s, loungeId()}};
        // Extra keys go in after the two ids, so a caller can add flags such as screen or
        // server_mute.
        for (const JsonEntry &entry : extra)
            voiceState.insert(entry.key, entry.value);
        // Opening a voice channel asks the service for its voice states, so the double has to know
        // the person is there as well as the state.
        records().voiceStates[loungeId()] = {voiceState.copy()};
        state().voiceStates().setChannelStates(loungeId(), JsonList{voiceState});
    }

    void joinLounge()
    {
        // A failed check in this helper returns from the helper alone; the calling test runs on,
        // already marked as failed.
        test::await(state().voice().joinVoice(Channel(records().channelFor(me(), _lounge))));
        QVERIFY(state().voice().voiceChannel());
        QVERIFY(_fixture.voice->connected());
        QTest::qWait(30);
    }

    // Built from the state at the moment of the call. A test that keeps the result holds the menu
    // as it was when opened, while calling again shows the menu as it would be now.
    QList<MenuAction> actionsFor(const User &user) { return userContextActions(*_context, _window, user); }

    // Runs the entry's action directly, without opening a menu. An id that is not in the list
    // fails the test, so each use also checks that the entry is offered.
    static void choose(const QList<MenuAction> &actions, const QString &id)
    {
        for (const MenuAction &action : actions) {
            if (action.id == id) {
                action.onSelected();
                return;
            }
        }
        QFAIL(qPrintable(u"no entry "_s + id));
    }

    // Read anew at each call, so it can be polled while a request is under way.
    QList<ToastPointer> toasts() { return PToasts::of(_window, *_context)->toasts(); }

    // Lets the replies already on their way arrive.
    static void settle() { QTest::qWait(40); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        auto *hub = _fixture.state.get();
        _context = test::stateContext(hub);
        _window = new QWidget;
        // Wide enough for the menu form; the tests of the sheet form narrow the window to 600.
        _window->resize(1000, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup()
    {
        // The window goes before the context its widgets were made with, and the context before
        // the fixture whose state it was built on.
        delete _window;
        _context.reset();
        _fixture.stop();
    }

    // Each expected text is the complete list in menu order, so an added, missing or moved entry
    // fails the row. The situation is read word by word in the test: "room" joins the lounge,
    // "screen" shares a screen and a closing "muted" sets a volume to 0.
    void theListFollowsThePersonsSituation_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the user themself") << u"self"_s << u"profile,copyId"_s;
        QTest::newRow("blocked") << u"blocked"_s << u"profile,message,unblock,report,copyId"_s;
        QTest::newRow("request sent") << u"outgoing"_s << u"profile,message,cancelFriendRequest,block,report,copyId"_s;
        QTest::newRow("request received") << u"incoming"_s << u"profile,message,accept,reject,block,report,copyId"_s;
        QTest::newRow("friend") << u"friend"_s << u"profile,message,removeFriend,block,report,copyId"_s;
        QTest::newRow("moderator, the person in no voice channel")
            << u"stranger"_s << u"profile,message,addFriend,block,report,copyId"_s;
        // The three server entries belong to a moderator, which the user is in their own server,
        // and appear once the person is in a voice channel.
        QTest::newRow("moderator, the person in a voice channel")
            << u"voice"_s << u"profile,message,joinCall,serverMute,serverDeafen,addFriend,block,report,copyId"_s;
        QTest::newRow("server muted and deafened")
            << u"silenced"_s << u"profile,message,joinCall,serverUnmute,serverUndeafen,addFriend,block,report,copyId"_s;
        QTest::newRow("sharing a screen")
            << u"screen"_s
            << u"profile,message,joinCall,serverMute,serverDeafen,stopStream,addFriend,block,report,copyId"_s;
        // Being in the same room adds the local volume entries, which stand beside the server's
        // mute and do not replace it.
        QTest::newRow("heard in the user's room")
            << u"room"_s
            << u"profile,message,joinCall,serverMute,serverDeafen,volume,muteUser,addFriend,block,report,copyId"_s;
        QTest::newRow("heard, at volume 0")
            << u"room muted"_s
            << u"profile,message,joinCall,serverMute,serverDeafen,volume,unmuteUser,addFriend,block,report,copyId"_s;
        QTest::newRow("heard, sharing a screen")
            << u"room screen"_s
            << u"profile,message,joinCall,serverMute,serverDeafen,stopStream,volume,streamVolume,muteStream,"
               u"muteUser,addFriend,block,report,copyId"_s;
        // The voice and the screen have separate volumes: with the screen at 0 the list offers
        // unmuteStream but still muteUser.
        QTest::newRow("heard, screen audio at 0")
            << u"room screen muted"_s
            << u"profile,message,joinCall,serverMute,serverDeafen,stopStream,volume,streamVolume,unmuteStream,"
               u"muteUser,addFriend,block,report,copyId"_s;
    }
    void theListFollowsThePersonsSituation()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expected);
        enterWorld();
        User target = person();
        // "stranger" matches none of the branches below: no relationship and no voice channel,
        // which leaves the plain list with addFriend.
        if (situation == u"self")
            target = User(records().user(me()).copy());
        else if (QStringList{u"blocked"_s, u"outgoing"_s, u"incoming"_s, u"friend"_s}.contains(situation))
            relate(situation);
        if (situation == u"voice")
            putInLounge();
        if (situation == u"silenced")
            putInLounge(JsonMap{{u"server_mute"_s, true}, {u"server_deaf"_s, true}});
        if (situation == u"screen")
            putInLounge(JsonMap{{u"screen"_s, true}});
        // Takes "room screen muted" as follows: join the lounge, place the person there with a
        // shared screen, list them in the voice engine, then set the screen volume to 0 and leave
        // the voice volume as it was. "room muted" has no "screen" in it, so the voice volume
        // becomes 0 instead.
        if (situation.startsWith(u"room")) {
            joinLounge();
            putInLounge(situation.contains(u"screen") ? JsonMap{{u"screen"_s, true}} : JsonMap());
            _fixture.voice->people = {VoicePerson{personId(), u"Person"_s}};
            if (situation.endsWith(u"muted"))
                test::await(situation.contains(u"screen") ? state().voice().setParticipantScreenVolume(personId(), 0)
                                                          : state().voice().setParticipantVolume(personId(), 0));
        }
        // Compares order as well as content.
        QCOMPARE(ids(actionsFor(target)), split(expected));
    }

    void theVolumeEntriesCarryTheirMenuRows()
    {
        enterWorld();
        joinLounge();
        putInLounge(JsonMap{{u"screen"_s, true}});
        const QList<MenuAction> actions = actionsFor(person());
        QStringList rows;
        for (const MenuAction &action : actions)
            if (action.rowBuilder)
                rows.append(action.id);
        // The inner parentheses keep the commas of the list from being read as further macro
        // arguments. The mute entries must not carry a row, so just these two ids are left.
        QCOMPARE(rows, (QStringList{u"volume"_s, u"streamVolume"_s}));
        for (const MenuAction &action : actions) {
            if (!action.rowBuilder)
                continue;
            // The row is built without a parent here, so the test owns it and deletes it at the
            // end of each pass.
            std::unique_ptr<QWidget> row(action.rowBuilder(*_context));
            QVERIFY(qobject_cast<UserVolumeRow *>(row.get()));
        }
    }

    void onlyExactlyZeroIsMuted_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("muted");
        QTest::newRow("zero") << 0.0 << true;
        // No rounding down: 0.01 is very quiet but still counts as heard.
        QTest::newRow("a little") << 0.01 << false;
        QTest::newRow("normal") << 1.0 << false;
        // Not-a-number equals nothing, zero included, so it must not read as muted.
        QTest::newRow("not a number") << std::nan("") << false;
    }
    void onlyExactlyZeroIsMuted()
    {
        QFETCH(double, volume);
        QFETCH(bool, muted);
        QCOMPARE(mutedVolume(volume), muted);
    }

    // The first word of a situation picks the part of the presence that is filled, and the last
    // word says how it departs from the plain case. Each row states the answers of both rules, so
    // a change to one that leaks into the other shows up.
    void callAndRoomRules_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("canAccept");
        QTest::addColumn<bool>("shares");
        QTest::newRow("their call rings here") << u"ringing joined"_s << true << false;
        QTest::newRow("their call rings, named through user.id") << u"ringing nested"_s << true << false;
        // The person is being rung like the user and has not joined, so there is nobody to answer.
        QTest::newRow("a call that only rings them too") << u"ringing rung"_s << false << false;
        QTest::newRow("the ringing call ended") << u"ringing ended"_s << false << false;
        QTest::newRow("their call rings in a restricted session") << u"ringing restricted"_s << false << false;
        QTest::newRow("the user's own id") << u"ringing self"_s << false << false;
        QTest::newRow("in a call with them, connected") << u"call connected"_s << false << true;
        QTest::newRow("in a call with them, still ringing them") << u"call ringing"_s << false << false;
        QTest::newRow("the call ended") << u"call ended"_s << false << false;
        // Restriction blocks accepting a call, as the row further up shows, yet a call already
        // under way stays audible.
        QTest::newRow("restriction does not stop hearing") << u"call restricted"_s << false << true;
        QTest::newRow("in the room's engine") << u"room engine"_s << false << true;
        QTest::newRow("in the room's voice states") << u"room states"_s << false << true;
        QTest::newRow("a room not connected") << u"room disconnected"_s << false << false;
        QTest::newRow("nobody signed in") << u"signed out"_s << false << false;
    }
    void callAndRoomRules()
    {
        QFETCH(QString, situation);
        QFETCH(bool, canAccept);
        QFETCH(bool, shares);
        const QString them = u"200"_s;
        VoicePresence presence;
        presence.me = User(JsonMap{{u"id"_s, u"100"_s}});
        const QString target = situation.endsWith(u"self") ? u"100"_s : them;
        if (situation.startsWith(u"ringing")) {
            JsonMap who = participant(them, u"joined"_s);
            // Differs in two ways from the plain row: the id sits under user, and the state is
            // "active" instead of "joined". Both forms must count.
            if (situation.endsWith(u"nested"))
                who = JsonMap{{u"user"_s, JsonMap{{u"id"_s, them}}}, {u"state"_s, u"active"_s}};
            if (situation.endsWith(u"rung"))
                who = participant(them, u"ringing"_s);
            // A ringing call goes into incomingCall and a call under way into call; the two rules
            // are told apart by which of them is set.
            presence.incomingCall = callWith(who, situation.endsWith(u"ended") ? u"ended"_s : u"ringing"_s);
        }
        if (situation.startsWith(u"call")) {
            // Two states decide together. "call ringing" is an active call whose participant still
            // rings, and "call ended" is an ended call whose participant is still connected;
            // neither shares audio. It takes an active call and a connected participant.
            const QString state = situation.endsWith(u"ringing") ? u"ringing"_s : u"connected"_s;
            presence.call = callWith(participant(them, state), situation.endsWith(u"ended") ? u"ended"_s : u"active"_s);
        }
        if (situation.endsWith(u"restricted"))
            presence.restricted = true;
        if (situation.startsWith(u"room")) {
            // The disconnected row still lists the person among the room's participants below, so
            // the missing channel id alone has to make the answer false.
            if (!situation.endsWith(u"disconnected"))
                presence.connectedChannelId = u"v1"_s;
            if (situation.endsWith(u"engine") || situation.endsWith(u"disconnected"))
                presence.roomParticipants = {them};
            // The person is left out of roomParticipants here, so the channel's voice states are
            // enough by themselves, even with the id nested under user.
            if (situation.endsWith(u"states"))
                presence.connectedChannelStates = JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, them}}}}};
        }
        if (situation == u"signed out") {
            // An active call with the person in it is still there, but without a signed-in user
            // both answers are false.
            presence.me.reset();
            presence.call = callWith(participant(them, u"joined"_s), u"active"_s);
        }
        QCOMPARE(canAcceptUserCall(presence, target), canAccept);
        QCOMPARE(sharesUserAudio(presence, target), shares);
    }

    // The everyone column holds the permission bits of the @everyone role. As the first rows show,
    // 0x1 is viewing and 0x40 joining, so 0x41 is both (0x1 + 0x40), and either one by itself is
    // not enough.
    void joinableChannels_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<qint64>("everyone");
        QTest::addColumn<bool>("joinable");
        QTest::newRow("view and join") << u"open"_s << qint64(0x41) << true;
        QTest::newRow("view only") << u"open"_s << qint64(0x1) << false;
        QTest::newRow("join only") << u"open"_s << qint64(0x40) << false;
        // The administrator bit stands alone here, without 0x1 or 0x40, and still opens the
        // channel. The two owner rows go further and have no bits at all.
        QTest::newRow("administrator") << u"open"_s << qint64(0x40000000) << true;
        QTest::newRow("server owner without bits") << u"owner"_s << qint64(0) << true;
        QTest::newRow("platform owner without bits") << u"platform owner"_s << qint64(0) << true;
        QTest::newRow("a role of the user's member record") << u"role"_s << qint64(0) << true;
        QTest::newRow("an overwrite hides the channel") << u"overwrite"_s << qint64(0x41) << false;
        QTest::newRow("another server is open") << u"other server"_s << qint64(0x41) << false;
        QTest::newRow("age-restricted channel") << u"age gate"_s << qint64(0x41) << false;
        QTest::newRow("standing-only session") << u"standing"_s << qint64(0x41) << false;
        QTest::newRow("sanctioned session") << u"sanction"_s << qint64(0x41) << false;
        QTest::newRow("the person is elsewhere") << u"absent"_s << qint64(0x41) << false;
        QTest::newRow("the user's own id") << u"self"_s << qint64(0x41) << false;
    }
    void joinableChannels()
    {
        QFETCH(QString, situation);
        QFETCH(qint64, everyone);
        QFETCH(bool, joinable);
        const QString meId = u"100"_s;
        const QString them = u"200"_s;
        _fixture.signIn(meId, situation == u"platform owner" ? JsonMap{{u"flags"_s, JsonMap{{u"owner"_s, true}}}}
                                                             : JsonMap());
        JsonMap channel{{u"id"_s, u"v1"_s}, {u"guild_id"_s, u"g1"_s}, {u"type"_s, u"voice"_s}, {u"name"_s, u"Talk"_s}};
        if (situation == u"age gate")
            channel.insert(u"age_restricted"_s, true);
        // The overwrite aims at role g1, which is @everyone. Denying 0x1 from 0x41 leaves 0x40,
        // the same as the "join only" row, so the channel cannot be joined.
        if (situation == u"overwrite")
            channel.insert(u"overwrites"_s, JsonList{JsonMap{{u"role_id"_s, u"g1"_s}, {u"deny"_s, qint64(0x1)}}});
        // The @everyone role has the same id as its server, g1. Role r1 carries 0x41 but is held
        // in the "role" row alone, where @everyone gives 0, so there the right to join can come
        // from nowhere else.
        const JsonList roles{
            JsonMap{{u"id"_s, u"g1"_s}, {u"name"_s, u"@everyone"_s}, {u"permissions"_s, everyone}},
            JsonMap{{u"id"_s, u"r1"_s}, {u"name"_s, u"Talkers"_s}, {u"permissions"_s, qint64(0x41)}},
        };
        // Owned by 999, neither of the two people in the test, unless the row is about the owner.
        const JsonMap guild{{u"id"_s, u"g1"_s},
                            {u"name"_s, u"Hall"_s},
                            {u"owner_id"_s, situation == u"owner" ? meId : u"999"_s},
                            {u"roles"_s, roles},
                            {u"channels"_s, JsonList{channel}}};
        const JsonMap other{{u"id"_s, u"g2"_s}, {u"name"_s, u"Other"_s}, {u"channels"_s, JsonList()}};
        state().guilds().setGuilds({Guild(guild), Guild(other)});
        // For "other server" the person still sits in v1 of g1 with enough bits, but g2 is the
        // open server, so the channel is not found: the search is bound to the server on screen.
        state().navigation().setGuild(Guild(situation == u"other server" ? other : guild));
        state().guilds().setMembers(JsonList{JsonMap{
            {u"user"_s, JsonMap{{u"id"_s, meId}}},
            {u"roles"_s, situation == u"role" ? JsonList{Json(u"r1"_s)} : JsonList()},
        }});
        // In the "absent" row everything else allows joining; v1 just has nobody in it.
        if (situation != u"absent")
            state().voiceStates().setChannelStates(u"v1"_s, JsonList{JsonMap{{u"user_id"_s, them}}});
        // Both session limits leave the bits at 0x41, so it is the limit and not a missing
        // permission that turns the answer to false.
        if (situation == u"standing")
            state().session().setStandingOnly(true);
        if (situation == u"sanction")
            state().session().setSanction(JsonMap{{u"type"_s, u"suspension"_s}});
        const auto found = joinableUserVoice(state(), situation == u"self" ? meId : them);
        QCOMPARE(found.has_value(), joinable);
        // The result is a pair whose second part is the channel to join.
        if (found)
            QCOMPARE(found->second.id(), u"v1"_s);
    }

    void aFriendshipEntryChecksTheRelationshipAgain_data()
    {
        QTest::addColumn<bool>("changedMeanwhile");
        QTest::newRow("unchanged: accepted") << false;
        QTest::newRow("changed on another device: nothing sent") << true;
    }
    void aFriendshipEntryChecksTheRelationshipAgain()
    {
        QFETCH(bool, changedMeanwhile);
        enterWorld();
        relate(u"incoming"_s);
        // The other side of the same request, kept under the person's own id: what is incoming for
        // the user is outgoing for the person.
        records().relationships[personId()] = {
            JsonMap{{u"id"_s, me()}, {u"type"_s, u"outgoing"_s}, {u"user"_s, records().user(me()).copy()}}};
        const QList<MenuAction> actions = actionsFor(person());
        // The list was built while the request was incoming, so it still holds "accept" although
        // the two are friends by now.
        if (changedMeanwhile)
            relate(u"friend"_s);
        service().clearRequests();
        choose(actions, u"accept"_s);
        // Both rows end as friends, so waiting for that would prove nothing in the changed row,
        // where it is true from the start; there the fixed wait below has to do.
        if (!changedMeanwhile)
            QVERIFY(test::spinUntil([&] { return relationshipType(state(), personId()) == u"friend"; }));
        settle();
        const QString path = u"/relationships/"_s + personId();
        // Accepting costs one PUT and one GET to refresh the list. In the changed row both counts
        // stay 0, and no toast appears: the stale entry simply does nothing.
        QCOMPARE(service().count("PUT", path), changedMeanwhile ? 0 : 1);
        QCOMPARE(service().count("GET", u"/relationships"_s), changedMeanwhile ? 0 : 1);
        QCOMPARE(relationshipType(state(), personId()), u"friend"_s);
        QVERIFY(toasts().isEmpty());
    }

    void addFriendAsksForTheUserNameWhenMissing()
    {
        enterWorld();
        // Taken before anything is sent, so the check at the end can tell that the relationships
        // were really set again.
        const qint64 revision = state().directMessages().relationshipsRevision();
        // Known by id alone, as a mention is.
        const QList<MenuAction> actions = actionsFor(User(JsonMap{{u"id"_s, personId()}}));
        service().clearRequests();
        choose(actions, u"addFriend"_s);
        QVERIFY(test::spinUntil([&] { return relationshipType(state(), personId()) == u"outgoing"; }));
        settle();
        // The request to add a friend goes by user name, which this User lacks, so the name is
        // fetched once by id first.
        QCOMPARE(service().count("GET", u"/users/"_s + personId()), 1);
        const QList<FakeRequest> sent = service().requestsTo("POST", u"/relationships"_s);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(string(object(sent.first().json())[u"username"]), string(records().user(personId())[u"username"]));
        QCOMPARE(relationshipType(state(), personId()), u"outgoing"_s);
        QVERIFY(state().directMessages().relationshipsRevision() > revision);
        QVERIFY(toasts().isEmpty());
    }

    void unblockingSomeoneNoLongerBlockedCountsAsDone()
    {
        enterWorld();
        relate(u"blocked"_s);
        const QList<MenuAction> actions = actionsFor(person());
        // Unblocked on another device meanwhile.
        records().relationships[me()].clear();
        // The double has forgotten the block but the state has not, so "unblock" is offered and
        // its DELETE does go out. The state must still end with no relationship and no error
        // shown.
        service().clearRequests();
        choose(actions, u"unblock"_s);
        QVERIFY(test::spinUntil([&] { return relationshipType(state(), personId()).isEmpty(); }));
        settle();
        QCOMPARE(service().count("DELETE", u"/relationships/"_s + personId()), 1);
        QCOMPARE(relationshipType(state(), personId()), QString());
        QVERIFY(toasts().isEmpty());
    }

    void blockSendsNoBodyAndRefreshes()
    {
        enterWorld();
        const QList<MenuAction> actions = actionsFor(person());
        service().clearRequests();
        choose(actions, u"block"_s);
        // The refresh follows the block, so once the GET is counted the PUT has been recorded too.
        QVERIFY(test::spinUntil([&] { return service().count("GET", u"/relationships"_s) > 0; }));
        settle();
        QCOMPARE(relationshipType(state(), personId()), u"blocked"_s);
        const QList<FakeRequest> sent = service().requestsTo("PUT", u"/relationships/%1/block"_s.arg(personId()));
        QCOMPARE(sent.size(), 1);
        // Empty means no bytes at all; an empty JSON object would fail here.
        QVERIFY(sent.first().body.isEmpty());
    }

    // The menu opened before the service answers already offers to undo
    // the block; a refusal puts the friendship back and says so.
    void aBlockShowsBeforeTheAnswer_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("answered") << false;
        QTest::newRow("refused") << true;
    }
    void aBlockShowsBeforeTheAnswer()
    {
        QFETCH(bool, refused);
        enterWorld();
        relate(u"friend"_s);
        FakeReply reply = refused ? FakeReply::error(403, u"forbidden"_s, u"Not allowed"_s) : FakeReply::noContent();
        // Held, so the test can look at the menu while the request has no answer yet.
        service().enqueue("PUT", u"/relationships/%1/block"_s.arg(personId()), reply.held());
        // The queued reply stands in for the double's own handling of the block, so the record
        // that the later refresh should find is put in by hand. In the refused row the friendship
        // stays in place.
        if (!refused)
            records().relationships[me()] = {JsonMap{
                {u"id"_s, personId()}, {u"type"_s, u"blocked"_s}, {u"user"_s, records().user(personId()).copy()}}};
        service().clearRequests();
        choose(actionsFor(person()), u"block"_s);
        // Built right after choosing, with no event processed in between, so the state must change
        // within the action itself and not when the request goes out.
        const QStringList offered = ids(actionsFor(person()));
        QVERIFY2(offered.contains(u"unblock"_s) && !offered.contains(u"block"_s) &&
                     !offered.contains(u"removeFriend"_s),
                 qPrintable(offered.join(u',')));
        QVERIFY(toasts().isEmpty());
        const QString path = u"/relationships/%1/block"_s.arg(personId());
        QVERIFY(test::spinUntil([&] { return service().count("PUT", path) == 1; }));
        service().releaseHeld();
        const QString after = refused ? u"friend"_s : u"blocked"_s;
        // The two outcomes announce themselves differently: a refusal by a toast, an accepted
        // block by the GET that refreshes the list. Waiting for either serves both rows.
        QVERIFY(
            test::spinUntil([&] { return !toasts().isEmpty() || service().count("GET", u"/relationships"_s) > 0; }));
        settle();
        QCOMPARE(relationshipType(state(), personId()), after);
        QCOMPARE(toasts().isEmpty(), !refused);
    }

    // The entry is offered in all three rows; the rule is applied when it is chosen. A pending
    // request counts no more than having no relationship.
    void aTeenWritesOnlyToFriends_data()
    {
        QTest::addColumn<QString>("relationship");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("a request is not a friendship") << u"outgoing"_s << false;
        QTest::newRow("no relationship") << QString() << false;
        QTest::newRow("a friend") << u"friend"_s << true;
    }
    void aTeenWritesOnlyToFriends()
    {
        QFETCH(QString, relationship);
        QFETCH(bool, allowed);
        enterWorld(JsonMap{{u"age_group"_s, u"teen"_s}});
        if (!relationship.isEmpty())
            relate(relationship);
        service().clearRequests();
        choose(actionsFor(person()), u"message"_s);
        if (allowed) {
            QVERIFY(test::spinUntil([&] { return service().count("POST", u"/dms"_s) == 1; }));
            settle();
            QVERIFY(toasts().isEmpty());
            return;
        }
        QVERIFY(test::spinUntil([&] { return !toasts().isEmpty(); }));
        QCOMPARE(toasts().first()->message, state().t(u"teenPrivacy"));
        // The refusal is made on the client: the toast appears without a request having been sent.
        QCOMPARE(service().count("POST", u"/dms"_s), 0);
    }

    void messageOpensTheOneConversation()
    {
        enterWorld();
        state().navigation().setGuild(state().guilds().guild(_guildId));
        const qsizetype before = state().directMessages().dms().size();
        // The second round asks the service again, hence round + 1 requests, but has to end in the
        // same conversation: the list grows by one over both rounds, not by two.
        for (int round = 0; round < 2; ++round) {
            choose(actionsFor(person()), u"message"_s);
            QVERIFY(test::spinUntil([&] { return service().count("POST", u"/dms"_s) == round + 1; }));
            QVERIFY(test::spinUntil([&] {
                const std::optional<Channel> &open = state().navigation().channel();
                return open && open->type() == u"dm";
            }));
            settle();
        }
        const QList<FakeRequest> sent = service().requestsTo("POST", u"/dms"_s);
        QCOMPARE(sent.first().json(), Json(JsonMap{{u"recipients"_s, JsonList{Json(personId())}}}));
        QCOMPARE(state().directMessages().dms().size(), before + 1);
        // Opening a conversation leaves the server that was open at the start.
        QVERIFY(!state().navigation().guild());
        QVERIFY(toasts().isEmpty());
    }

    void joinCallOpensAndJoinsTheirChannel()
    {
        enterWorld();
        putInLounge();
        choose(actionsFor(person()), u"joinCall"_s);
        QVERIFY(test::spinUntil([&] { return state().voice().voiceChannel().has_value(); }));
        QCOMPARE(state().voice().voiceChannel()->id(), loungeId());
        // The state names the channel before the voice engine has necessarily been asked to join,
        // so the two are waited for one after the other.
        QVERIFY(test::spinUntil([&] { return _fixture.voice->joins.size() == 1; }));
        QCOMPARE(state().navigation().channel()->id(), loungeId());
        settle();
        QVERIFY(toasts().isEmpty());
    }

    void joinCallJoinsOnlyWhereThePersonStillIs()
    {
        enterWorld();
        putInLounge();
        const QList<MenuAction> actions = actionsFor(person());
        // They left while the menu was open; opening the channel shows it.
        records().voiceStates.remove(loungeId());
        // The state still shows the person in the lounge, so the entry is there to choose. Opening
        // the channel fetches its voice states, now without them, and the join must depend on that
        // answer.
        choose(actions, u"joinCall"_s);
        QVERIFY(test::spinUntil(
            [&] { return service().count("GET", u"/channels/%1/voice-states"_s.arg(loungeId())) == 1; }));
        settle();
        QVERIFY(!state().voice().voiceChannel());
        QVERIFY(_fixture.voice->joins.isEmpty());
    }

    void copyIdPutsTheIdOnTheClipboard()
    {
        enterWorld();
        // Text left by an earlier test or program could otherwise pass for the copied id.
        QGuiApplication::clipboard()->clear();
        choose(actionsFor(person()), u"copyId"_s);
        QCOMPARE(QGuiApplication::clipboard()->text(), personId());
    }

    void aLongPressInANarrowWindowOpensTheSheet()
    {
        enterWorld();
        joinLounge();
        putInLounge();
        _fixture.voice->people = {VoicePerson{personId(), u"Person"_s}};
        // Narrowed before the region is made and shown, so it takes the sheet form at once. The
        // room and the listed person above are what bring the volume entry into the sheet.
        _window->resize(600, 700);
        auto *child = new QLabel(u"Person"_s);
        auto *region = new PersonRegion(*_context, person(), child, std::nullopt, _window);
        region->setGeometry(20, 20, 200, 60);
        region->show();
        QVERIFY(region->detector());
        ManualClock clock;
        // In place before the press, so the press is timed by the manual clock and the test steps
        // through the delay without really waiting.
        ScopedClock scope(clock);
        QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
        // One millisecond short of the delay no sheet may open; the next millisecond completes it,
        // while the button is still down.
        clock.advance(ContextRegion::longPressDelay - 1ms);
        QVERIFY(!MobileSheetRoute::current(_window));
        clock.advance(1ms);
        QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
        MobileSheetRoute *sheet = nullptr;
        QVERIFY(test::spinUntil([&] { return (sheet = MobileSheetRoute::current(_window)) != nullptr; }));
        // A closing sheet may be deleted at any moment, so it is watched through a pointer that
        // turns null. After the click below, gone and closing are both accepted.
        QPointer<MobileSheetRoute> watched(sheet);
        auto *volume = sheet->findChild<MobileGroupRow *>(u"sheet-volume"_s);
        QVERIFY(volume);
        // The row opens the dialog: no slider row on a phone sheet.
        QVERIFY(!sheet->findChild<UserVolumeRow *>());
        volume->click();
        QVERIFY(!watched || watched->closing());
        DialogRoute *dialog = nullptr;
        QVERIFY(test::spinUntil([&] { return (dialog = DialogRoute::current(_window)) != nullptr; }));
        // The slider that the sheet leaves out is found here, in the dialog opened by its row.
        QVERIFY(dialog->findChild<UserVolume *>());
        dialog->close();
    }

    void aWideWindowKeepsTheMenuOnTheRegion()
    {
        enterWorld();
        auto *region = new PersonRegion(*_context, person(), new QLabel(u"Person"_s), std::nullopt, _window);
        region->setGeometry(20, 20, 200, 60);
        region->show();
        QVERIFY(!region->detector());
        // In the wide form the region itself handles the long press and there is no detector; in
        // the narrow form it is the other way round. The two must not both listen, or one press
        // would be answered twice.
        QVERIFY(region->region()->longPress());
        // Narrowing the window turns it into the sheet's form.
        _window->resize(600, 700);
        QVERIFY(test::spinUntil([&] { return region->detector() != nullptr; }));
        QVERIFY(!region->region()->longPress());
        // The label has to survive the change of form, since the region was given it once and
        // cannot make another.
        QVERIFY(region->findChild<QLabel *>());
    }

    // Until it first shows, a region holds its child alone and sized as the
    // child: a long list measures rows it never shows. Shown, it takes the
    // window's form around the child.
    void aRegionTakesItsFormWhenFirstShown()
    {
        enterWorld();
        auto *child = new QLabel(u"Person"_s);
        auto *region = new PersonRegion(*_context, person(), child, std::nullopt, _window);
        // region() is null here and set right after show() below, with no events processed
        // between, so the form has to be built during the showing itself.
        QVERIFY(!region->region());
        QCOMPARE(child->parentWidget(), region);
        QCOMPARE(region->sizeHint(), child->sizeHint());
        region->setGeometry(20, 20, 200, 60);
        region->show();
        QVERIFY(region->region());
        QVERIFY(region->region()->isAncestorOf(child));
        QVERIFY(child->isVisible());
        // The form adds no size of its own, so a row measured before it was shown keeps its place
        // in the list afterwards.
        QCOMPARE(region->sizeHint(), child->sizeHint());
    }
};

PLIMOR_UI_TEST_MAIN(UserActionsTest)
#include "tst_user_actions.moc"
