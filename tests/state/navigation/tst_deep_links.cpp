/*
 * Hands links to DeepLinks::handleLink() and checks all that they leave behind in the state. The
 * main table pairs a link with its source and with being signed in or not; outcome() turns the
 * resulting state into one line, so an unwanted side effect fails the row just as a missing one
 * does. The later tests need more than one step: links kept until sign-in, replies that come back
 * after the session or the page has changed, and links that the user still has to act on.
 */
#include "core/build_constants.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// 43 letters, digits, underscores and hyphens. One table row uses the same text without its last
// character to show that 42 are refused.
const QString token43 = u"abcdefghijABCDEFGHIJ0123456789_-abcdefghijk"_s;

} // namespace

class DeepLinksTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // The fake records hand these ids out in init(), which Qt Test runs after the _data function
    // has built its table. The tables therefore hold placeholders, and the test functions fill
    // them in.
    QString guildId;
    QString channelId;
    QString messageId;
    // Belongs to user 8; the signed-in user 7 is not a member, so links to it lead to the preview.
    QString otherGuildId;

    PlimorState &state() { return *fixture.state; }
    FakeRecords &records() { return fixture.service->records(); }

    void loadGuilds() { fixture.loadGuildsOf(u"7"_s); }

    // Works on its own copy of the text. With the ids 10 and 11, "guild:{guild},channel:{channel}"
    // becomes "guild:10,channel:11". Links and expected results both go through here, so they name
    // the same records.
    QString fill(QString text) const
    {
        return text.replace(u"{guild}"_s, guildId)
            .replace(u"{channel}"_s, channelId)
            .replace(u"{message}"_s, messageId)
            .replace(u"{other}"_s, otherGuildId)
            .replace(u"{token}"_s, token43)
            .replace(u"{web}"_s, build::webHost);
    }

    // Everything a link may leave behind, in one line.
    QString outcome()
    {
        // The parts are added in a fixed order and the expected texts have to follow it:
        // "qr,page:settings/scanQr" matches, the other way round does not.
        QStringList parts;
        const DeepLinks &links = state().links();
        const NavigationState &navigation = state().navigation();
        if (links.pendingLink())
            parts << u"pendingLink"_s;
        // These three read the preference store itself, so they show what would still be there at
        // the next start, not what the state holds in memory.
        if (fixture.preferences->contains(u"pending_invite"_s))
            parts << u"storedInvite"_s;
        if (fixture.preferences->contains(u"pending_guild_link"_s))
            parts << u"storedGuild"_s;
        if (fixture.preferences->contains(u"pending_profile"_s))
            parts << u"storedProfile"_s;
        if (state().notifications().pendingRoute())
            parts << u"route"_s;
        if (links.groupInvite())
            parts << u"groupInvite"_s;
        if (state().signIn().webLoginCode())
            parts << u"webLogin"_s;
        if (links.pendingQr())
            parts << u"qr"_s;
        if (const QString code = string(state().settings().settings()[u"family_link_code"]); !code.isEmpty())
            parts << u"family:"_s + code;
        // The settings page also gives its section. The chat page is where the app rests and adds
        // no part, so "nothing" includes still being on it.
        if (navigation.page() == u"settings")
            parts << u"page:settings/"_s + navigation.settingsSection();
        else if (navigation.page() != u"chat")
            parts << u"page:"_s + navigation.page();
        if (navigation.guild())
            parts << u"guild:"_s + navigation.guild()->id();
        if (navigation.channel())
            parts << u"channel:"_s + navigation.channel()->id();
        if (state().errorText())
            parts << u"error"_s;
        return parts.isEmpty() ? u"nothing"_s : parts.join(u',');
    }

private Q_SLOTS:
    // Runs before each data row. User 7 owns the guild with the channel and message that the links
    // point to; user 8 owns the other guild and is the "octavia" of the profile links.
    void init()
    {
        QVERIFY(fixture.start());
        records().addUser(u"7"_s);
        records().addUser(u"8"_s, u"octavia"_s);
        guildId = string(records().addGuild(u"Alpha"_s, u"7"_s)[u"id"]);
        channelId = string(records().addChannel(guildId, u"general"_s)[u"id"]);
        messageId = string(records().addMessage(channelId, u"7"_s, u"hello"_s)[u"id"]);
        otherGuildId = string(records().addGuild(u"Beta"_s, u"8"_s)[u"id"]);
        records().addChannel(otherGuildId, u"general"_s);
    }
    void cleanup() { fixture.stop(); }

    void linkOutcomes_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<LinkSource>("source");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected");
        const LinkSource desktop = LinkSource::desktop;
        const LinkSource scanner = LinkSource::qrScanner;
        const LinkSource text = LinkSource::text;

        // Signed out, the place where a link waits depends on its kind: a message in memory, a
        // live as a route, and a profile, invite or guild in the preferences.
        QTest::newRow("message, signed out: kept")
            << u"plimor://message/{channel}/{message}"_s << desktop << false << u"pendingLink"_s;
        QTest::newRow("message, signed in: opened in context")
            << u"plimor://message/{channel}/{message}"_s << text << true << u"guild:{guild},channel:{channel}"_s;
        QTest::newRow("live, signed out: kept as a route") << u"plimor://live/ana"_s << desktop << false << u"route"_s;
        QTest::newRow("live, signed in") << u"plimor://live/ana"_s << text << true << u"page:liveViewer"_s;
        QTest::newRow("profile, signed out: kept")
            << u"plimor://user/octavia"_s << desktop << false << u"storedProfile"_s;
        QTest::newRow("profile, signed in") << u"plimor://user/octavia"_s << text << true << u"page:linkedProfile"_s;
        QTest::newRow("group invite") << u"plimor://group-invite/{token}"_s << text << true << u"groupInvite"_s;
        QTest::newRow("group invite on the web")
            << u"https://{web}/app/?group-invite={token}"_s << desktop << true << u"groupInvite"_s;
        // One character short of the token above, so the link is ignored without an error.
        QTest::newRow("group invite of 42 characters")
            << u"https://{web}/app/?group-invite=abcdefghijABCDEFGHIJ0123456789_-abcdefghij"_s << desktop << true
            << u"nothing"_s;
        QTest::newRow("browser sign-in from the desktop")
            << u"plimor://web-login/{token}"_s << desktop << true << u"webLogin"_s;
        QTest::newRow("browser sign-in from the scanner")
            << u"plimor://web-login/{token}"_s << scanner << true << u"webLogin"_s;
        // The source decides here: the same link is accepted from the desktop and the scanner, but
        // does nothing when it comes from a text. The friend QR rows below follow the same idea.
        QTest::newRow("browser sign-in from a message")
            << u"plimor://web-login/{token}"_s << text << true << u"nothing"_s;
        QTest::newRow("friend QR from the scanner")
            << u"plimor://friend/42"_s << scanner << true << u"qr,page:settings/scanQr"_s;
        QTest::newRow("friend QR from a message") << u"plimor://friend/42"_s << text << true << u"nothing"_s;
        QTest::newRow("friend QR signed out") << u"plimor://friend/42"_s << desktop << false << u"nothing"_s;
        QTest::newRow("invite, signed out: stored")
            << u"plimor://invite/abc-1"_s << desktop << false << u"storedInvite"_s;
        QTest::newRow("invite, signed in: join page")
            << u"plimor://invite/abc-1"_s << text << true << u"page:joinServer"_s;
        QTest::newRow("invite on the web") << u"https://{web}/i/abc-1"_s << desktop << true << u"page:joinServer"_s;
        // "%20" is decoded to a space, which an invite code may not contain, so nothing is stored.
        QTest::newRow("invite code outside the pattern")
            << u"plimor://invite/a%20b"_s << desktop << false << u"nothing"_s;
        // The decoded space and the hyphen are dropped, the letters are raised to capitals and the
        // twelve characters are grouped in fours again.
        QTest::newRow("family code normalised")
            << u"plimor://family/abcd%20efgh-jkmn"_s << text << true << u"family:ABCD-EFGH-JKMN,page:family"_s;
        QTest::newRow("family code of look-alikes only") << u"plimor://family/IO01"_s << text << true << u"nothing"_s;
        QTest::newRow("guild, signed out: stored")
            << u"plimor://guild/{guild}"_s << desktop << false << u"storedGuild"_s;
        QTest::newRow("guild, signed in: opened")
            << u"plimor://guild/{guild}"_s << text << true << u"guild:{guild},channel:{channel}"_s;
        QTest::newRow("guild id with a leading zero") << u"plimor://guild/0123"_s << desktop << false << u"nothing"_s;
        QTest::newRow("channel of a joined guild")
            << u"plimor://channel/{channel}"_s << text << true << u"guild:{guild},channel:{channel}"_s;
        // Channel 999 is not known, but the link names a guild, so its preview opens. Without
        // guild_id, as in the next row, all that remains is an error.
        QTest::newRow("unknown channel naming a guild: preview")
            << u"plimor://channel/999?guild_id={other}"_s << text << true << u"page:guildPreview"_s;
        QTest::newRow("unknown channel") << u"plimor://channel/999"_s << text << true << u"error"_s;
        QTest::newRow("voice outside any call") << u"plimor://voice"_s << desktop << true << u"nothing"_s;
        QTest::newRow("store") << u"plimor://store"_s << text << true << u"page:store"_s;
        // Unlike an invite or a guild, a store link is not kept for after the sign-in.
        QTest::newRow("store, signed out") << u"plimor://store"_s << text << false << u"nothing"_s;
        QTest::newRow("unknown host") << u"plimor://elsewhere/1"_s << desktop << true << u"nothing"_s;
        QTest::newRow("not a link") << u"hello there"_s << text << true << u"nothing"_s;
    }
    void linkOutcomes()
    {
        QFETCH(QString, link);
        QFETCH(LinkSource, source);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        // The guilds have to be loaded before the link is handled; otherwise a channel of a joined
        // guild would look unknown.
        if (signedIn) {
            fixture.signIn(u"7"_s);
            loadGuilds();
        }
        await(state().links().handleLink(fill(link), source));
        QCOMPARE(outcome(), fill(expected));
    }

    // What waited for sign-in opens once the bootstrap reaches its end.
    void keptLinksOpenAfterSignIn_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("message") << u"plimor://message/{channel}/{message}"_s << u"guild:{guild},channel:{channel}"_s;
        QTest::newRow("invite") << u"plimor://invite/abc-1"_s << u"page:joinServer"_s;
        QTest::newRow("guild") << u"plimor://guild/{guild}"_s << u"guild:{guild},channel:{channel}"_s;
        QTest::newRow("profile") << u"plimor://user/octavia"_s << u"page:linkedProfile"_s;
        QTest::newRow("live") << u"plimor://live/ana"_s << u"page:liveViewer"_s;
    }
    void keptLinksOpenAfterSignIn()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        await(state().links().handleLink(fill(link), LinkSource::desktop));
        // Makes sure that the link is waiting somewhere before the sign-in; linkOutcomes() checks
        // where.
        QVERIFY(outcome() != u"nothing");
        fixture.signIn(u"7"_s);
        await(state().bootstrap());
        // The expected texts contain no stored or pending part, so opening the link must also have
        // cleared the place where it waited.
        QCOMPARE(outcome(), fill(expected));
    }

    // An unknown name is forgotten; a failure to reach the service keeps
    // the link for the next start.
    void profileLinkFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unknown name") << 404 << false;
        QTest::newRow("service broken") << 503 << true;
    }
    void profileLinkFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, kept);
        fixture.signIn(u"7"_s);
        // Acts as a name kept from an earlier start, so the test can see whether the failure
        // removes it.
        fixture.preferences->seed(u"pending_profile"_s, u"ghost"_s);
        fixture.service->enqueue("GET", u"/profiles/by-username/ghost"_s,
                                 FakeReply::error(status, u"failed"_s, u"No"_s));
        await(state().links().handleLink(u"plimor://user/ghost"_s, LinkSource::text));
        // The stored name, the name in memory and the error text go together: all present after
        // 503, all gone after 404. No page is opened in either case.
        QCOMPARE(fixture.preferences->contains(u"pending_profile"_s), kept);
        QCOMPARE(state().notifications().pendingProfile().has_value(), kept);
        QCOMPARE(state().errorText().has_value(), kept);
        QCOMPARE(state().navigation().page(), u"chat"_s);
    }

    void secondMessageLinkReplacesTheFirst()
    {
        await(state().links().handleLink(u"plimor://message/1/2"_s, LinkSource::desktop));
        await(state().links().handleLink(u"plimor://message/3/4"_s, LinkSource::desktop));
        // There is a single place for a waiting message link, and the later link takes it.
        QCOMPARE(state().links().pendingLink(), std::optional<QString>(u"plimor://message/3/4"_s));
    }

    // The account reload of both links takes only the reply for the account
    // that asked for it.
    void accountReloadKeepsToItsOwnAccount_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("familyChanges");
        QTest::addColumn<bool>("applied");
        QTest::newRow("connections") << u"connections"_s << false << true;
        QTest::newRow("connections after a session change") << u"connections"_s << true << false;
        QTest::newRow("age verified") << u"age-verified"_s << false << true;
        QTest::newRow("age verified after a session change") << u"age-verified"_s << true << false;
    }
    void accountReloadKeepsToItsOwnAccount()
    {
        QFETCH(QString, host);
        QFETCH(bool, familyChanges);
        QFETCH(bool, applied);
        fixture.signIn(u"7"_s);
        // The reply differs from the stored record in age_verified alone, so this one field shows
        // whether the reply was taken in. It works for both hosts, since both reload the same
        // account.
        JsonMap reply = records().user(u"7"_s).copy();
        reply.insert(u"age_verified"_s, true);
        fixture.service->enqueue("GET", u"/users/@me"_s, FakeReply::json(reply).held());
        Completion<void> reload = share(state().links().handleLink(u"plimor://"_s + host, LinkSource::desktop));
        // The request has to be on its way before the session changes; a change made earlier would
        // simply be part of the request's own session.
        QVERIFY(fixture.service->waitForRequests(1));
        if (familyChanges)
            state().session().setSessionFamily(u"another"_s);
        fixture.service->releaseHeld();
        QVERIFY(spinUntil([&] { return reload.isDone(); }));
        QCOMPARE(state().session().user()->record()[u"age_verified"].isTrue(), applied);
    }

    void browserSignInIsOnlyApprovedOnTheCard()
    {
        fixture.signIn(u"7"_s);
        await(state().links().handleLink(u"plimor://web-login/"_s + token43, LinkSource::desktop));
        QCOMPARE(state().signIn().webLoginCode(), std::optional<QString>(token43));
        QCOMPARE(fixture.service->count("POST", u"/auth/web/qr/approve"_s), 0);
        // Without a preview having been loaded, approving sends nothing: the count stays 0.
        await(state().signIn().approveBrowserLogin());
        QCOMPARE(fixture.service->count("POST", u"/auth/web/qr/approve"_s), 0);
        // Loading the preview is what makes the next approval count. That approval sends one
        // request and clears the code.
        QCOMPARE(string(await(state().signIn().browserLoginPreview())[u"verify"]), u"42"_s);
        await(state().signIn().approveBrowserLogin());
        QCOMPARE(fixture.service->count("POST", u"/auth/web/qr/approve"_s), 1);
        QVERIFY(!state().signIn().webLoginCode());
    }

    void pendingQrOnlyForItsOwnSession()
    {
        fixture.signIn(u"7"_s);
        await(state().links().handleLink(u"plimor://friend/42"_s, LinkSource::qrScanner));
        state().session().setSessionFamily(u"another"_s);
        // The code was scanned under the previous session family, so it is not handed out.
        // Scanning it again ties it to the current one.
        QVERIFY(!state().links().takePendingQr());
        await(state().links().handleLink(u"plimor://friend/42"_s, LinkSource::qrScanner));
        QCOMPARE(state().links().takePendingQr(), std::optional<QString>(u"plimor://friend/42"_s));
        // Taking the code also removes it, so it cannot be used twice.
        QVERIFY(!state().links().pendingQr());
    }

    void previewFailureStillOpensThePage()
    {
        fixture.signIn(u"7"_s);
        // init() adds no guild with this id, so the preview request fails. The page opens all the
        // same, with a map that holds the id and a preview_error for it to show.
        await(state().links().openGuildPreview(u"424242"_s));
        QCOMPARE(state().navigation().page(), u"guildPreview"_s);
        QCOMPARE(string((*state().links().guildPreview())[u"id"]), u"424242"_s);
        QVERIFY(!string((*state().links().guildPreview())[u"preview_error"]).isEmpty());
    }

    void stalePreviewIsDropped()
    {
        fixture.signIn(u"7"_s);
        // The reply is held back so that the user can go to another page while the preview is
        // still loading.
        fixture.service->enqueue("GET", u"/guilds/"_s + otherGuildId + u"/preview"_s,
                                 FakeReply::json(JsonMap{{u"id"_s, otherGuildId}}).held());
        Completion<void> preview = share(state().links().openGuildPreview(otherGuildId));
        QVERIFY(fixture.service->waitForRequests(1));
        state().navigation().open(u"friends"_s);
        fixture.service->releaseHeld();
        QVERIFY(spinUntil([&] { return preview.isDone(); }));
        QCOMPARE(state().navigation().page(), u"friends"_s);
        // The late reply must neither pull the user back to the preview nor leave its data behind.
        QVERIFY(!state().links().guildPreview());
    }
};

PLIMOR_TEST_GUILESS_MAIN(DeepLinksTest)
#include "tst_deep_links.moc"
