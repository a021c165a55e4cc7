/*
 * Drives page changes, steps back and steps forward through the navigation state, then checks the
 * page, open server, channel and both history lists. Each test starts in init(), which starts the
 * fixture and signs in user 7 with "chat" as the shown page, and ends in cleanup(). Servers are
 * built in memory from small JSON records. A step back looks them up again in the guild list, so
 * tests that restore a place call setGuilds() first and call it again to change what the user can
 * still reach.
 */
#include "state/chat/chat_state.h"
#include "state/chat/threads_state.h"
#include "state/navigation/navigation_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/session_state.h"
#include "support/async_test.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

Guild guildWith(const QString &id, JsonList channels)
{
    return Guild(JsonMap{{u"id"_s, id}, {u"channels"_s, channels}});
}

// An age restricted channel stays in its server's list but is not visible to user 7, which is how
// backSkipsAChannelNoLongerVisible() makes a place unreachable.
JsonMap channelRecord(const QString &id, bool ageRestricted = false)
{
    return JsonMap{{u"id"_s, id}, {u"age_restricted"_s, ageRestricted}};
}

} // namespace

class NavigationTest : public QObject {
    Q_OBJECT

    StateFixture fixture;

    PlimorState &state() { return *fixture.state; }
    NavigationState &navigation() { return fixture.state->navigation(); }

    // Opens a server's channel as the chat does, without a history entry.
    void place(const Guild &guild, const QString &channelId)
    {
        // The server is set first and the channel second. An id that matches none of the server's
        // channels leaves setChannel() uncalled.
        navigation().setGuild(guild);
        for (const Channel &channel : guild.channels()) {
            if (channel.id() == channelId)
                navigation().setChannel(channel);
        }
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start(false));
        fixture.signIn(u"7"_s);
    }
    void cleanup() { fixture.stop(); }

    // "account" picks the session that openGates() prepares, "page" is what is asked for, "shown"
    // is where the user ends up, and "serverClosed" tells whether the open server is gone
    // afterwards.
    void openGates_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("serverClosed");
        QTest::newRow("full session") << u"full"_s << u"friends"_s << u"friends"_s << true;
        // A refused page falls back to chat, and here the open server stays open.
        QTest::newRow("sanctioned") << u"sanctioned"_s << u"home"_s << u"chat"_s << false;
        QTest::newRow("standing only") << u"standing"_s << u"help"_s << u"chat"_s << false;
        // Unlike the sanctioned session, this one loses its server although home is refused:
        // asking for home ends on chat with no server.
        QTest::newRow("guardian lock closes the server, refuses home")
            << u"guardian"_s << u"home"_s << u"chat"_s << true;
        QTest::newRow("guardian lock allows family") << u"guardian"_s << u"family"_s << u"family"_s << false;
        QTest::newRow("admin page for a member") << u"full"_s << u"admin"_s << u"chat"_s << false;
        QTest::newRow("admin page for staff") << u"staff"_s << u"admin"_s << u"admin"_s << false;
    }
    void openGates()
    {
        QFETCH(QString, account);
        QFETCH(QString, page);
        QFETCH(QString, shown);
        QFETCH(bool, serverClosed);
        // "full" matches no branch and keeps the session from init(). The guardian and staff rows
        // sign user 7 in again with extra account fields.
        if (account == u"sanctioned")
            state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        else if (account == u"standing")
            state().session().setStandingOnly(true);
        else if (account == u"guardian")
            fixture.signIn(u"7"_s, JsonMap{{u"guardian_link"_s, u"required"_s}});
        else if (account == u"staff")
            fixture.signIn(u"7"_s, JsonMap{{u"flags"_s, JsonMap{{u"staff"_s, true}}}});
        // A server has to be open beforehand, or "serverClosed" would be true for each row.
        navigation().setGuild(guildWith(u"1"_s, {}));
        // Read after setGuild(), so the difference measures open() alone. It is exactly one, even
        // when the page asked for is refused.
        const qint64 generation = navigation().navigationGeneration();
        navigation().open(page);
        QCOMPARE(navigation().page(), shown);
        QCOMPARE(!navigation().guild().has_value(), serverClosed);
        QCOMPARE(navigation().navigationGeneration(), generation + 1);
        // Recorded before any gate.
        QCOMPARE(navigation().backHistory().size(), 1);
    }

    void openingTheShownPageRecordsNothing()
    {
        // Chat is already shown after init(), so this is no change of place.
        navigation().open(u"chat"_s);
        QVERIFY(navigation().backHistory().isEmpty());
    }

    void settingsSectionClearsOnlyWhenArriving()
    {
        // A section set while another page is shown is cleared on arrival. The second open() finds
        // settings already shown and leaves "privacy" alone.
        navigation().setSettingsSection(u"voice"_s);
        navigation().open(u"settings"_s);
        QCOMPARE(navigation().settingsSection(), QString());
        navigation().setSettingsSection(u"privacy"_s);
        navigation().open(u"settings"_s);
        QCOMPARE(navigation().settingsSection(), u"privacy"_s);
    }

    // Signed out from a settings section, the next sign-in opens on home
    // with the section as a new state has it.
    void signingOutLeavesPageAndSection()
    {
        navigation().open(u"settings"_s);
        // Set after open(), because arriving on settings would have cleared it.
        navigation().setSettingsSection(u"privacy"_s);
        await(state().logout(false));
        fixture.signIn(u"8"_s);
        QCOMPARE(navigation().page(), u"home"_s);
        QCOMPARE(navigation().settingsSection(), u"myAccount"_s);
    }

    void historyKeepsTheLastFiftyPlaces()
    {
        // Opening page0 to page50 leaves 51 places behind: chat, then page0 to page49. The limit
        // of 50 pushes out chat, while page50 is the page shown and not yet in the history.
        for (int i = 0; i < 51; ++i)
            navigation().open(u"page%1"_s.arg(i));
        QCOMPARE(navigation().backHistory().size(), 50);
        // "chat", the first place, is gone; "page0" is now the oldest.
        QCOMPARE(navigation().backHistory().first().page, u"page0"_s);
        QCOMPARE(navigation().backHistory().last().page, u"page49"_s);
        // The first step back shows page49 and the fiftieth page0. Each step puts the page it
        // leaves on the forward list, which ends up holding page1 to page50.
        for (int i = 0; i < 50; ++i)
            navigation().navigateBack();
        QCOMPARE(navigation().page(), u"page0"_s);
        QVERIFY(!navigation().canGoBack());
        QCOMPARE(navigation().forwardHistory().size(), 50);
        navigation().navigateForward();
        QCOMPARE(navigation().page(), u"page1"_s);
        // A new place ends the way forward.
        navigation().open(u"home"_s);
        QVERIFY(!navigation().canGoForward());
    }

    void backRestoresThePlaceAndSkipsWhatIsGone()
    {
        // The places recorded are chat in channel 10, then voice and forum in channel 20. Home is
        // shown last, with no server.
        const Guild kept = guildWith(u"1"_s, {channelRecord(u"10"_s)});
        const Guild left = guildWith(u"2"_s, {channelRecord(u"20"_s)});
        state().guilds().setGuilds({kept, left});
        place(kept, u"10"_s);
        navigation().open(u"voice"_s);
        place(left, u"20"_s);
        navigation().open(u"forum"_s);
        navigation().open(u"home"_s);
        // The user left server 2 since: both of its places are skipped.
        state().guilds().setGuilds({kept});
        navigation().navigateBack();
        QCOMPARE(navigation().page(), u"chat"_s);
        // The skipped places are dropped for good, not left behind for a later step back.
        QVERIFY(navigation().backHistory().isEmpty());
        QCOMPARE(navigation().guild()->id(), u"1"_s);
        QCOMPARE(navigation().channel()->id(), u"10"_s);
        // Only home was moved to the forward list. Forum and voice were never shown again, so they
        // are not added.
        QCOMPARE(navigation().forwardHistory().size(), 1);
        navigation().navigateForward();
        QCOMPARE(navigation().page(), u"home"_s);
        QVERIFY(!navigation().guild());
    }

    void backSkipsAChannelNoLongerVisible()
    {
        const Guild before = guildWith(u"1"_s, {channelRecord(u"10"_s), channelRecord(u"11"_s)});
        state().guilds().setGuilds({before});
        place(before, u"10"_s);
        navigation().open(u"voice"_s);
        place(before, u"11"_s);
        navigation().open(u"forum"_s);
        navigation().open(u"home"_s);
        // Channel 11 is still in the server but now age restricted. A step back judges a place by
        // the current guild list, not by the record it was opened with, so forum and voice in
        // channel 11 are both passed over.
        state().guilds().setGuilds({guildWith(u"1"_s, {channelRecord(u"10"_s), channelRecord(u"11"_s, true)})});
        navigation().navigateBack();
        QCOMPARE(navigation().page(), u"chat"_s);
        QCOMPARE(navigation().channel()->id(), u"10"_s);
    }

    // The thread pane belongs to its channel and is shown again with it;
    // the window around a message is not.
    void restoringAPlaceClosesTheMessageWindowButKeepsTheThread()
    {
        const Guild guild = guildWith(u"1"_s, {channelRecord(u"10"_s)});
        state().guilds().setGuilds({guild});
        place(guild, u"10"_s);
        navigation().open(u"voice"_s);
        // The thread's root message lies in channel 10, the channel that the step back restores.
        // Thread and jump target are set after open(), so only navigateBack() can change them
        // before the checks.
        const auto thread =
            std::make_shared<ThreadConversation>(Message(JsonMap{{u"id"_s, u"31"_s}, {u"channel_id"_s, u"10"_s}}));
        state().threads().setActiveThread(thread);
        state().chat().setJumpMessageId(u"55"_s);
        const qint64 contextGeneration = state().chat().contextGeneration();
        navigation().navigateBack();
        QCOMPARE(navigation().page(), u"chat"_s);
        // Compares pointers: the very same conversation must be held, not a new one for the same
        // message.
        QCOMPARE(state().threads().heldThread(), thread);
        QVERIFY(!state().chat().jumpMessageId());
        // Closing the message window raises its generation by exactly one.
        QCOMPARE(state().chat().contextGeneration(), contextGeneration + 1);
    }

    // An invitation opened on the invitations page goes back to the list,
    // even with no place behind it.
    void backFromAnOpenedInvitationShowsTheList()
    {
        SocialInvitationsState &invitations = state().socialInvitations();
        // setPage() shows the page without recording the one before, so the opened invitation
        // alone makes canGoBack() true.
        navigation().setPage(u"invitations"_s);
        await(invitations.openSocialInvitation(u"invite-5"_s));
        QCOMPARE(invitations.openedInvitationId(), u"invite-5"_s);
        QVERIFY(navigation().backHistory().isEmpty());
        QVERIFY(navigation().canGoBack());
        navigation().navigateBack();
        QCOMPARE(navigation().page(), u"invitations"_s);
        QVERIFY(!invitations.openedInvitationId());
        QVERIFY(!navigation().canGoBack());
        // Closing the invitation is not a change of place, so there is nothing to go forward to.
        QVERIFY(navigation().forwardHistory().isEmpty());
    }

    void restrictedSessionsHaveNoHistory()
    {
        // Records chat while the session is still full, so there is a place to go back to when the
        // sanction arrives.
        navigation().open(u"home"_s);
        QVERIFY(navigation().canGoBack());
        state().session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        QVERIFY(!navigation().canGoBack());
        // Calling it anyway is harmless: the page stays the same.
        navigation().navigateBack();
        QCOMPARE(navigation().page(), u"home"_s);
    }
};

// The .moc include has to follow the class: it holds the code Qt's moc makes for a Q_OBJECT class
// defined in a source file.
PLIMOR_TEST_GUILESS_MAIN(NavigationTest)
#include "tst_navigation.moc"
