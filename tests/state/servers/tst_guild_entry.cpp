/*
 * Drives the ways into a server or conversation against the service double: direct selection,
 * discovery, invite links and social invitations, plus the settings page and the free library
 * packs. A test prepares the double's records, calls one of the state's parts, then reads the
 * result from the navigation state, the guild list and the requests the double counted. Records
 * are not pushed to the state, so a guild added by a test has to be followed by loadGuilds()
 * before the state can list it. Where timing matters, a reply is held at the double and released
 * after the state has moved on.
 */
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/invites_state.h"
#include "state/servers/social_invitations_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// User 7 is the one signed in. Alpha is created for 7 and Beta for 8, so Alpha stands for a server
// already joined and Beta for one still outside.
class GuildEntryTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    QString alphaId;
    QString generalId;
    QString betaId;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    FakeRecords &records() { return fixture.service->records(); }

    void loadGuilds() { fixture.loadGuildsOf(u"7"_s); }
    bool holds(const QString &guildId)
    {
        const QList<Guild> &guilds = state().guilds().guilds();
        return std::any_of(guilds.begin(), guilds.end(), [&](const Guild &guild) { return guild.id() == guildId; });
    }

private Q_SLOTS:
    // All records are in place before sign-in and loading, because the state lists what the
    // service holds at that moment.
    void init()
    {
        QVERIFY(fixture.start());
        records().addUser(u"7"_s);
        records().addUser(u"8"_s);
        alphaId = string(records().addGuild(u"Alpha"_s, u"7"_s)[u"id"]);
        // A voice channel and "news" are created ahead of "general", so a test that lands on
        // "general" shows it was chosen and not simply the first channel or the first text
        // channel.
        records().addChannel(alphaId, u"Lounge"_s, u"voice"_s);
        records().addChannel(alphaId, u"news"_s);
        generalId = string(records().addChannel(alphaId, u"general"_s)[u"id"]);
        // With 8 added, Alpha has two members, the number expected once 7 has entered it.
        records().addMember(alphaId, u"8"_s);
        records().emojis[alphaId].append(JsonMap{{u"id"_s, u"501"_s}, {u"name"_s, u"wave"_s}});
        betaId = string(records().addGuild(u"Beta"_s, u"8"_s)[u"id"]);
        records().addChannel(betaId, u"general"_s);
        fixture.signIn(u"7"_s);
        loadGuilds();
    }
    void cleanup() { fixture.stop(); }

    void memberEntersAtGeneralNonMemberSeesPreview_data()
    {
        QTest::addColumn<bool>("member");
        QTest::newRow("member") << true;
        QTest::newRow("not a member") << false;
    }
    void memberEntersAtGeneralNonMemberSeesPreview()
    {
        QFETCH(bool, member);
        await(state().guildEntry().selectGuild(member ? alphaId : betaId));
        const NavigationState &navigation = state().navigation();
        if (member) {
            QCOMPARE(navigation.page(), u"chat"_s);
            QCOMPARE(navigation.guild()->id(), alphaId);
            QCOMPARE(navigation.channel()->id(), generalId);
            QCOMPARE(state().guilds().members().size(), 2);
            QVERIFY(state().guildEntry().customEmojis().contains(u"501"_s));
        } else {
            QCOMPARE(navigation.page(), u"guildPreview"_s);
            QVERIFY(!navigation.guild());
            QCOMPARE(string((*state().links().guildPreview())[u"name"]), u"Beta"_s);
            // A preview must not ask for the member list, which belongs to those who have joined.
            QCOMPARE(service().count("GET", u"/guilds/"_s + betaId + u"/members"_s), 0);
        }
    }

    // The questionnaire of the server entered, asked for once whether or not
    // the server has a channel to open.
    void enteringAServerLoadsItsQuestionnaireOnce_data()
    {
        QTest::addColumn<bool>("withChannels");
        QTest::newRow("entry channel") << true;
        QTest::newRow("no channel") << false;
    }
    void enteringAServerLoadsItsQuestionnaireOnce()
    {
        QFETCH(bool, withChannels);
        QString guildId = alphaId;
        if (!withChannels) {
            // A server with no channels has nothing to open on entry, yet its questionnaire is
            // still expected.
            guildId = string(records().addGuild(u"Empty"_s, u"7"_s)[u"id"]);
            loadGuilds();
        }
        await(state().guildEntry().selectGuild(guildId));
        // selectGuild() may finish before the questionnaire has arrived, so it is awaited
        // separately. Selecting the server again only after that shows that the stored answer is
        // used and the count stays at 1.
        QVERIFY(spinUntil([&] { return state().communityLive().onboarding(guildId).has_value(); }));
        await(state().guildEntry().selectGuild(guildId));
        QCOMPARE(service().count("GET", u"/guilds/"_s + guildId + u"/onboarding"_s), 1);
    }

    void restoredChannelThatIsNowVoiceFallsBackToGeneral()
    {
        const Guild alpha = state().guilds().guilds().first();
        // The first channel is Lounge, the voice channel created first in init().
        const QString voiceId = alpha.channels().first().id();
        // The preference is kept per user, here 7, as a JSON map from guild id to the id of the
        // channel last open there.
        fixture.preferences->seed(u"lastChannel.7"_s, QString::fromUtf8(encodeJson(JsonMap{{alphaId, voiceId}})));
        QCOMPARE(state().guildEntry().entryChannel(alpha, true)->id(), generalId);
    }

    // A slower first selection must not fill the second server's members.
    void staleMembersAreDropped()
    {
        const QString gammaId = string(records().addGuild(u"Gamma"_s, u"7"_s)[u"id"]);
        records().addChannel(gammaId, u"general"_s);
        loadGuilds();
        // Alpha's member list is answered with a made-up user 99 and held back, which keeps the
        // first selection unfinished while Gamma is selected.
        service().enqueue("GET", u"/guilds/"_s + alphaId + u"/members"_s,
                          FakeReply::json(JsonList{JsonMap{{u"user"_s, JsonMap{{u"id"_s, u"99"_s}}}}}).held());
        Completion<void> first = share(state().guildEntry().selectGuild(alphaId));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        await(state().guildEntry().selectGuild(gammaId));
        service().releaseHeld();
        // The first selection has to run to its end before the members are checked, or its late
        // reply might not have been handled yet.
        QVERIFY(spinUntil([&] { return first.isDone(); }));
        QCOMPARE(state().navigation().guild()->id(), gammaId);
        QCOMPARE(state().guilds().members().size(), 1);
        // The stale reply also holds exactly one member, so the size alone could not tell the
        // lists apart. The id can: 7 is Gamma's, 99 would be Alpha's.
        QCOMPARE(string(object(state().guilds().members().at(0).toMap()[u"user"])[u"id"]), u"7"_s);
    }

    void discoveryJoinsOnlyWhenNeeded_data()
    {
        QTest::addColumn<bool>("joined");
        QTest::newRow("already joined") << true;
        QTest::newRow("joinable") << false;
    }
    void discoveryJoinsOnlyWhenNeeded()
    {
        QFETCH(bool, joined);
        records().discoverable.insert(betaId);
        const QString target = joined ? alphaId : betaId;
        JsonMap card{{u"id"_s, target}, {u"joined"_s, joined}, {u"private"_s, false}};
        await(state().guildEntry().enterDiscoveredGuild(card));
        // Beta's join route is counted in both rows: no call when the card is for Alpha, which is
        // already joined, and one call when it is for Beta.
        QCOMPARE(service().count("POST", u"/discovery/guilds/"_s + betaId + u"/join"_s), joined ? 0 : 1);
        QCOMPARE(state().navigation().guild()->id(), target);
        QVERIFY(holds(target));
        // The caller's own card is updated, so in the joinable row it turns from false to true.
        QVERIFY(card[u"joined"].isTrue());
    }

    void settingsOfAnotherServerNeedTheRight()
    {
        // Beta as the service would describe it to user 7, who is not a member, so the guild
        // carries no right to its settings.
        const Guild beta(records().guildFor(u"7"_s, records().guild(betaId)));
        await(state().guildEntry().openGuildSettings(beta));
        // Refusal leaves the page on chat. The same call for Alpha then opens the settings, so it
        // is the right that decides.
        QCOMPARE(state().navigation().page(), u"chat"_s);
        await(state().guildEntry().openGuildSettings(state().guilds().guilds().first()));
        QCOMPARE(state().navigation().page(), u"serverSettings"_s);
        QCOMPARE(state().navigation().guild()->id(), alphaId);
    }

    void acceptedInviteOpensTheServerAndForgetsTheCode()
    {
        records().invites.insert(u"beta-code"_s, betaId);
        await(state().links().handleLink(u"plimor://invite/beta-code"_s, LinkSource::desktop));
        // Following the link only remembers the code; joining takes the separate call below. Once
        // accepted, the code must be gone both from the state and from the stored preferences, or
        // it would still be pending later.
        QCOMPARE(state().links().pendingInvite(), std::optional<QString>(u"beta-code"_s));
        await(state().invites().acceptInvite(*state().links().pendingInvite()));
        QVERIFY(holds(betaId));
        QCOMPARE(state().navigation().guild()->id(), betaId);
        QVERIFY(!state().links().pendingInvite());
        QVERIFY(!fixture.preferences->contains(u"pending_invite"_s));
    }

    void inviteFailureAfterMovingOnIsSilent()
    {
        service().enqueue("POST", u"/invites/gone"_s,
                          FakeReply::error(404, u"not_found"_s, u"Unknown invite"_s).held());
        // The callback captures this by reference, so the variable has to outlive the request. The
        // test waits for the request to finish before returning.
        bool wanted = true;
        Completion<void> accept = share(state().invites().acceptInvite(u"gone"_s, [&wanted] { return wanted; }));
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        // Changed while the 404 is still held, so the failure arrives when nobody wants the answer
        // any more and must not surface as an error.
        wanted = false;
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return accept.isDone(); }));
        result(accept);
    }

    void groupInviteOpensTheConversation()
    {
        // User 7 is not among the participants, so the conversation can only appear in the list
        // through the invite.
        const QString groupId = string(records().addConversation({u"8"_s, u"9"_s, u"10"_s})[u"id"]);
        const QString token = u"abcdefghijABCDEFGHIJ0123456789_-abcdefghijk"_s;
        records().groupInvites.insert(token, groupId);
        await(state().links().handleLink(u"plimor://group-invite/"_s + token, LinkSource::text));
        // Takes no token: it works on the group invite that handleLink() stored, and clears it
        // when done.
        await(state().invites().acceptGroupInvite());
        QVERIFY(!state().links().groupInvite());
        QCOMPARE(state().directMessages().dms().first().id(), groupId);
        QCOMPARE(state().navigation().channel()->id(), groupId);
    }

    void answeredInvitationIsForgotten_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("listed") << u"contact-5"_s << true;
        // Only contact-5 is ever recorded. Answering contact-6 gives false and leaves the listed
        // invitation alone, so the count stays at 1.
        QTest::newRow("gone at the service") << u"contact-6"_s << false;
    }
    void answeredInvitationIsForgotten()
    {
        QFETCH(QString, id);
        QFETCH(bool, accepted);
        records().socialInvitations[u"7"_s].append(JsonMap{{u"id"_s, u"contact-5"_s}, {u"kind"_s, u"contact"_s}});
        await(state().socialInvitations().refreshSocialInvitations());
        QCOMPARE(state().socialInvitations().invitationCount(), 1);
        QCOMPARE(await(state().socialInvitations().respondToSocialInvitation(id, u"accept"_s)), accepted);
        QCOMPARE(state().socialInvitations().invitationCount(), accepted ? 0 : 1);
    }

    void openingAnInvitationLoadsIt()
    {
        records().socialInvitations[u"7"_s].append(JsonMap{{u"id"_s, u"invite-9"_s}, {u"kind"_s, u"invite"_s}});
        // Opened by id without a refresh beforehand, so the invitation is fetched on opening and
        // not taken from a loaded list.
        await(state().socialInvitations().openSocialInvitation(u"invite-9"_s));
        QCOMPARE(state().navigation().page(), u"invitations"_s);
        QCOMPARE(state().socialInvitations().openedInvitation()->id, u"invite-9"_s);
        QVERIFY(!state().socialInvitations().openedInvitationLoading());
        await(state().socialInvitations().openSocialInvitation(u"invite-10"_s));
        QVERIFY(!state().socialInvitations().openedInvitation());
        // An unknown id ends with nothing opened, and also drops the invitation shown before. It
        // is not reported as a failed load.
        QVERIFY(!state().socialInvitations().openedInvitationFailed());
    }

    void freeLibraryPacks()
    {
        await(state().guildEntry().selectGuild(alphaId));
        await(state().invites().installFreeLibrary(alphaId, u"plimor-icon"_s));
        QCOMPARE(string(state().navigation().guild()->record()[u"icon_url"]), u"https://cdn.example/plimor-icon.png"_s);
        // The navigation state and the guild list each give out a record of Alpha, and the new
        // icon has to show in both.
        QCOMPARE(string(state().guilds().guilds().first().record()[u"icon_url"]),
                 u"https://cdn.example/plimor-icon.png"_s);
        // Read after the icon pack, so the increase by one belongs to the emoji pack alone.
        const qint64 revision = state().guildEntry().contentRevision();
        await(state().invites().installFreeLibrary(alphaId, u"orvane-emojis"_s));
        // The "wave" emoji from init() plus one from the pack.
        QCOMPARE(state().guildEntry().customEmojis().size(), 2);
        QCOMPARE(state().guildEntry().contentRevision(), revision + 1);
    }
};

PLIMOR_TEST_GUILESS_MAIN(GuildEntryTest)
#include "tst_guild_entry.moc"
