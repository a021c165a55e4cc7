/*
 * Drives the session state and its neighbours against a fake service, vault, clock and
 * preferences, and checks what remains after accepting, renewing, revoking and ending a session.
 * Each test starts from a fresh fixture; most sign user 7 in, arrange one reply or failure, run
 * the operation and compare session, API client and vault with the tokens the double issued.
 * Replies can be held back, so sign-outs and second sign-ins are placed exactly between a request
 * and its answer. Time moves by advancing the fixture's clock, so expiry and back-off are tested
 * to the millisecond without waiting for them.
 */
#include "core/format_error.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/http_method.h"
#include "state/chat/chat_attention_state.h"
#include "state/chat/chat_state.h"
#include "state/chat/community_live_state.h"
#include "state/chat/direct_messages_state.h"
#include "state/chat/message_actions.h"
#include "state/chat/threads_state.h"
#include "state/chat/unread_state.h"
#include "state/error_texts.h"
#include "state/navigation/deep_links.h"
#include "state/navigation/navigation_state.h"
#include "state/navigation/notifications_state.h"
#include "state/realtime/game_master_badges.h"
#include "state/realtime/typing_state.h"
#include "state/servers/guild_entry_state.h"
#include "state/servers/guilds_state.h"
#include "state/servers/social_invitations_state.h"
#include "state/session/guardian_state.h"
#include "state/session/session_state.h"
#include "state/session/sign_in_steps.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/voice/voice_preview.h"
#include "state/voice/voice_states_state.h"
#include "support/failure.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

const QString refreshPath = u"/auth/refresh"_s;
const QString logoutPath = u"/auth/logout"_s;
const QString probePath = u"/probe"_s;

// Lives at namespace scope because a Qt message handler is a plain function pointer and can carry
// no object to write into.
QStringList capturedLog;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedLog.append(message);
}

// Every log line of the test's own scope, whatever its level.
class LogCapture {
public:
    // Clears the list before the handler goes in, so lines left by an earlier capture cannot
    // satisfy or fail the checks of this one.
    LogCapture()
    {
        capturedLog.clear();
        _previous = qInstallMessageHandler(captureMessage);
    }
    // Puts back the handler found at construction, even when the test has installed another in the
    // meantime. It also runs when a failing QVERIFY returns early from the test.
    ~LogCapture() { qInstallMessageHandler(_previous); }

private:
    QtMessageHandler _previous = nullptr;
};

// Encodes with the URL-safe alphabet and no trailing padding, the form a JWT uses for its
// dot-separated parts, so hand-made tokens have a payload that can be read as one.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The accessors below go through the fixture on every call instead of keeping references. One test
// stops the fixture and starts it again halfway, and a reference kept from before that would point
// into the old state.
class SessionTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    // The session that signIn() or a test last took from the double for the user under test.
    // Assertions use its access token, refresh token and family as the expected values; a session
    // created just to build a rival reply is deliberately not stored here.
    FakeSession current;

    PlimorState &state() { return *fixture.state; }
    SessionState &session() { return fixture.state->session(); }
    FakeService &service() { return *fixture.service; }
    HttpApi &api() { return *fixture.state->services().api; }

    // Signs `userId` in at the double and accepts the reply as a sign-in does.
    void signIn(const QString &userId = u"7"_s)
    {
        // Sets `current` before accepting, so a test can still compare against the new tokens if
        // accepting raises an error.
        current = service().signIn(userId);
        await(session().acceptSession(service().sessionRecord(current)));
    }

    // Signs out while the service holds a reply (and, with `anotherSignsIn`,
    // lets user 8 sign in), then lets the reply go.
    void signOutWhileHeld(bool anotherSignsIn)
    {
        // The order matters: the old session is gone, and the next one is in place if asked for,
        // before the late reply is released. Releasing it earlier would test an ordinary reply
        // instead of a stale one.
        await(state().logout());
        if (anotherSignsIn)
            signIn(u"8"_s);
        service().releaseHeld();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(fixture.start());
        // The probe answers just for a valid access token, which makes it the check that the token
        // the client holds really works, and the source of the 401 replies that set off a renewal.
        service().route("GET", probePath, service().authenticated([](const FakeRequest &) {
            return FakeReply::json(JsonMap{{u"ok"_s, true}});
        }));
    }
    void cleanup() { fixture.stop(); }

    // Another account or session family starts without the previous one's
    // per-session work; a renewal of the same family keeps it.
    void newSessionFamilyClearsPerSessionWork_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("sameFamily");
        // True where the previous session's work has to be gone. Only the row that keeps both
        // account and family expects it to survive.
        QTest::addColumn<bool>("cleared");
        QTest::newRow("same family") << u"7"_s << true << false;
        QTest::newRow("another family") << u"7"_s << false << true;
        QTest::newRow("another account") << u"8"_s << false << true;
    }
    void newSessionFamilyClearsPerSessionWork()
    {
        QFETCH(QString, userId);
        QFETCH(bool, sameFamily);
        QFETCH(bool, cleared);
        // The account is seeded before signing in, so that there are guilds, a readable channel
        // and a stored message to open below.
        const FakeSeededAccount account = service().seedAccount(u"7"_s);
        signIn();
        fixture.loadGuildsOf(u"7"_s);
        const QString channelId = account.readChannelId;
        const QString messageId = string(service().records().messages.value(channelId).first()[u"id"]);
        // Opening the channel at a given message leaves a message context behind, the first of
        // three traces of per-session work. The badge and the remembered invitation are the other
        // two.
        await(state().chat().selectChannel(*state().chat()._readableChannel(channelId), messageId));
        QVERIFY(state().chat().messageContext());
        state().badges()._applyGameMasterBadge(u"8"_s, true);
        QVERIFY(state().socialInvitations()._rememberSocialInvitation(u"contact-8"_s));
        // The double always issues a new session here, even for user 7. The "same family" row then
        // overwrites the family with the current one, which turns the reply into a renewal: new
        // tokens, unchanged family.
        JsonMap reply = service().sessionRecord(service().signIn(userId));
        if (sameFamily)
            reply.insert(u"session_family"_s, current.family);
        await(session().acceptSession(reply));
        QCOMPARE(!state().chat().messageContext(), cleared);
        QCOMPARE(state().badges().recorded().isEmpty(), cleared);
        // Remembering reports true for a contact not yet remembered. The first call above returned
        // true, so a second true means the memory was emptied in between, and false means it was
        // kept.
        QCOMPARE(state().socialInvitations()._rememberSocialInvitation(u"contact-8"_s), cleared);
    }

    void acceptingStoresTheSessionAndItsToken()
    {
        // The four places that must agree after a sign-in are the session, its family, the API
        // client's access token and the vault's refresh token.
        signIn();
        QCOMPARE(session().userId(), u"7"_s);
        QCOMPARE(session().sessionFamily(), std::optional<QString>(current.family));
        QCOMPARE(api().accessToken(), std::optional<QString>(current.access));
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(current.refresh));
        QVERIFY(!session().persistencePending);
    }

    void malformedReplyLeavesTheSessionUntouched_data()
    {
        QTest::addColumn<QString>("drop");
        QTest::newRow("no access token") << u"access"_s;
        QTest::newRow("no user") << u"user"_s;
    }
    void malformedReplyLeavesTheSessionUntouched()
    {
        QFETCH(QString, drop);
        signIn();
        // Taken after the sign-in, so a rejected reply that still moved the counter would show up
        // as a difference.
        const qint64 generation = session().messageAccessGeneration();
        // A reply for user 8 with one field removed. Had any part of it been applied before the
        // check failed, the user, family or tokens compared below would belong to 8 instead of 7.
        JsonMap other = service().sessionRecord(service().signIn(u"8"_s));
        other.remove(drop);
        // Caught by hand because the test also checks the error's message, and because reaching
        // the line after the await has to fail the test explicitly.
        try {
            await(session().acceptSession(other));
            QFAIL("a reply without its access token or user was accepted");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), u"session"_s);
        }
        QCOMPARE(session().userId(), u"7"_s);
        QCOMPARE(session().sessionFamily(), std::optional<QString>(current.family));
        QCOMPARE(session().messageAccessGeneration(), generation);
        // The client, the session and the vault are compared separately: a partial update could
        // change one of them and leave the others right.
        QCOMPARE(api().accessToken(), std::optional<QString>(current.access));
        QCOMPARE(session().refreshToken(), std::optional<QString>(current.refresh));
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(current.refresh));
    }

    void accessExpiryComesFromTheToken_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<qint64>("expectedSeconds");
        // Must stay equal to the number written inside the payload below; the expected expiry is
        // that exact moment, whatever the fixture's clock says.
        const qint64 exp = 1'900'000'000;
        QTest::newRow("exp in the payload") << u"a."_s + base64Url(R"({"exp":1900000000})") + u".s"_s << exp;
        // A negative value means "count from now": -840 expects an expiry 840 seconds, or 14
        // minutes, after the clock's current time. This is the fallback for a token whose expiry
        // can't be read.
        QTest::newRow("no dot") << u"opaque"_s << qint64(-840);
        QTest::newRow("payload not json") << u"a."_s + base64Url("nope") + u".s"_s << qint64(-840);
        // Valid JSON with the right key, but the number is a string. It is treated as unreadable
        // and gets the 14-minute fallback, not converted.
        QTest::newRow("exp as text") << u"a."_s + base64Url(R"({"exp":"1900000000"})") << qint64(-840);
    }
    void accessExpiryComesFromTheToken()
    {
        QFETCH(QString, access);
        QFETCH(qint64, expectedSeconds);
        const JsonMap reply{{u"access"_s, access}, {u"refresh"_s, u"r"_s}, {u"user"_s, JsonMap{{u"id"_s, u"7"_s}}}};
        // The clock isn't advanced between this call and the computation of the expected value, so
        // the relative rows can be compared for equality without a tolerance.
        await(session().acceptSession(reply, false));
        // Negative: that many seconds from now.
        const QDateTime expected = expectedSeconds < 0 ? fixture.clock->now().addSecs(-expectedSeconds)
                                                       : QDateTime::fromSecsSinceEpoch(expectedSeconds, Qt::UTC);
        QCOMPARE(session().accessExpiresAt(), std::optional<QDateTime>(expected));
    }

    void threeCallersOfAnExpiredTokenShareOneRenewal()
    {
        signIn();
        // Expires the tokens on the service's side; the client still believes its token is good,
        // sends it and learns otherwise from the 401.
        service().expireAccessTokens();
        // The renewal's reply waits until every caller has met its 401.
        const FakeHandler renew = service().routeHandler("POST", refreshPath);
        // Wraps the existing handler instead of replacing it, so the renewal really rotates the
        // tokens and just its delivery is delayed.
        service().route("POST", refreshPath, [renew](const FakeRequest &request) {
            FakeReply reply = renew(request);
            reply.held();
            return reply;
        });
        // The requests are started without awaiting any of them, since the test needs all three in
        // flight at once.
        QList<Completion<Json>> calls;
        for (int i = 0; i < 3; ++i)
            calls.append(share(api().request(HttpMethod::Get, probePath)));
        // Both conditions are needed: three probe requests show that each caller has asked, and
        // one held reply shows that a renewal is under way.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1 && service().count("GET", probePath) == 3; }));
        // The condition is never true, so this is a plain wait of 100 ms. It gives a second,
        // unwanted renewal time to reach the service before the replies are released.
        spinUntil([] { return false; }, 100);
        service().releaseHeld();
        QVERIFY(spinUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto &c) { return c.isDone(); }); }));
        for (const Completion<Json> &call : calls)
            QCOMPARE(result(call).toMap()[u"ok"], Json(true));
        // One renewal for three callers is the point of the test. With rotating refresh tokens,
        // parallel renewals would each present a token that another had just replaced.
        QCOMPARE(service().count("POST", refreshPath), 1);
        // The rotated token reached the vault.
        QVERIFY(session().refreshToken() != std::optional<QString>(current.refresh));
        QCOMPARE(fixture.vault->stored(), session().refreshToken());
    }

    void replyWithoutRefreshTokenKeepsTheStoredOne_data()
    {
        QTest::addColumn<QString>("refresh");
        QTest::newRow("missing") << u"missing"_s;
        QTest::newRow("empty") << u"empty"_s;
        QTest::newRow("null") << u"null"_s;
    }
    void replyWithoutRefreshTokenKeepsTheStoredOne()
    {
        QFETCH(QString, refresh);
        signIn();
        // The record carries a new access token, the unchanged family and an empty refresh token.
        // The key is then removed and, depending on the row, put back as an empty string or as
        // null, which gives three ways of saying "no new refresh token".
        JsonMap record =
            service().sessionRecord(FakeSession{u"7"_s, service().issueAccessToken(u"7"_s), {}, current.family});
        record.remove(u"refresh");
        if (refresh == u"empty")
            record.insert(u"refresh"_s, u""_s);
        else if (refresh == u"null")
            record.insert(u"refresh"_s, nullptr);
        service().enqueue("POST", refreshPath, FakeReply::json(JsonMap{{u"session"_s, record}}));
        // Counting writes catches what comparing the stored value can't: writing the same token
        // again would leave the vault looking untouched.
        const int writes = fixture.vault->writes;
        QVERIFY(await(session().refresh()));
        QCOMPARE(session().refreshToken(), std::optional<QString>(current.refresh));
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(current.refresh));
        QCOMPARE(fixture.vault->writes, writes);
    }

    void vaultFailureDuringRenewalKeepsTheRenewal()
    {
        signIn();
        // Set after the sign-in, so the vault already holds the first refresh token and fails just
        // when the renewal tries to replace it.
        fixture.vault->failWrites = true;
        QVERIFY(await(session().refresh()));
        QVERIFY(session().persistencePending);
        // The renewal counts although storing failed: the client moves to the new access token
        // while the vault keeps the old refresh token, and persistencePending records that the two
        // differ.
        QVERIFY(api().accessToken() != std::optional<QString>(current.access));
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(current.refresh));
        // The notice's retry stores the token in use.
        fixture.vault->failWrites = false;
        // Storing again takes the token from the session, so no further renewal is needed to bring
        // the vault up to date.
        await(session().storeRefreshToken());
        QVERIFY(!session().persistencePending);
        QCOMPARE(fixture.vault->stored(), session().refreshToken());
        QCOMPARE(await(api().request(HttpMethod::Get, probePath)).toMap()[u"ok"], Json(true));
    }

    // A renewed sign-in the vault will not keep lasts for this run: the
    // person is told so once, plainly, and the token goes nowhere else.
    void aRenewalTheVaultRefusesIsToldOnceAndKeptNowhere()
    {
        signIn();
        fixture.vault->failWrites = true;
        int notifications = 0;
        // Connected after the sign-in, so the changes that signing in announces aren't part of the
        // count.
        connect(&state(), &PlimorState::changed, this, [&] { ++notifications; });
        QVERIFY(await(session().refresh()));
        QVERIFY(session().sessionForThisRunOnly());
        // One signal for the renewal and the refused write together.
        QCOMPARE(notifications, 1);
        QCOMPARE(state().signIn().sessionSetupNotice(), state().t(u"sessionForThisRunOnly"));
        // A second refusal says nothing new.
        QVERIFY(await(session().refresh()));
        QCOMPARE(notifications, 1);
        QCOMPARE(await(api().request(HttpMethod::Get, probePath)).toMap()[u"ok"], Json(true));
        // This is the rotated token, which at this point exists in memory alone. The loop looks
        // for it inside every text preference, using contains() so that a token embedded in a
        // longer value is found too.
        const QString token = *session().refreshToken();
        for (const PreferenceValue &value : std::as_const(fixture.preferences->values))
            if (const QString *text = std::get_if<QString>(&value))
                QVERIFY(!text->contains(token));
        // The vault still has the token from the sign-in, not the one now in use.
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(current.refresh));
        // Once the keyring takes it, the notice goes.
        fixture.vault->failWrites = false;
        // Goes through the sign-in steps, the way the notice offers it, and must store the same
        // token captured above.
        await(state().signIn().retrySessionSetup());
        QVERIFY(!session().sessionForThisRunOnly());
        QCOMPARE(fixture.vault->stored(), std::optional<QString>(token));
    }

    void vaultFailureWhileAcceptingIsRaisedWithTheSessionInUse()
    {
        // Fails the very first write, so unlike a renewal there is no older token in the vault to
        // fall back on.
        fixture.vault->failWrites = true;
        current = service().signIn(u"7"_s);
        // Accepting raises the vault's error to its caller, whereas refresh() swallows it and
        // returns true. In both cases the session is already in use when the failure is known.
        QVERIFY_THROWS_EXCEPTION(PlatformError, await(session().acceptSession(service().sessionRecord(current))));
        QCOMPARE(session().userId(), u"7"_s);
        QVERIFY(session().persistencePending);
    }

    void refusedRenewal_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Whether the refusal is final. A 401 or a suspension ends the session, while a 503 says
        // nothing about the token, so the session and its stored token must outlive it.
        QTest::addColumn<bool>("ends");
        QTest::newRow("401 ends the session") << 401 << u"invalid_refresh"_s << true;
        QTest::newRow("403 suspended ends it with a sanction") << 403 << u"account_suspended"_s << true;
        QTest::newRow("503 keeps it") << 503 << u"unavailable"_s << false;
    }
    void refusedRenewal()
    {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(bool, ends);
        signIn();
        // One member serves as a marker for the state outside the session: it has to vanish when
        // the session ends and stay when the renewal merely failed.
        state().guilds().setMembers(JsonList{JsonMap{{u"id"_s, u"7"_s}}});
        service().enqueue("POST", refreshPath, FakeReply::error(status, code, u"No"_s));
        // The result is false in all three rows, so a caller can't tell a finished session from a
        // temporary failure by it and has to look at signedIn().
        QVERIFY(!await(session().refresh()));
        QCOMPARE(session().signedIn(), !ends);
        QCOMPARE(session().hasRefreshToken(), !ends);
        QCOMPARE(fixture.vault->stored().has_value(), !ends);
        QCOMPARE(api().accessToken().has_value(), !ends);
        QCOMPARE(state().guilds().members().isEmpty(), ends);
        // The code of the refusal is kept as the sanction, which outlives the session it ended.
        if (code == u"account_suspended")
            QCOMPARE(session().sanction().value_or(JsonMap())[u"code"], Json(code));
    }

    // A renewal belongs to the session that asked for it: answered after
    // a sign-out, it neither signs the user back in nor stores a token, and
    // it leaves an account signed in since then as it is.
    void renewalAnsweredAfterSignOutIsDropped_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("anotherSignsIn");
        QTest::newRow("renewed, signed out") << false << false;
        QTest::newRow("refused, signed out") << true << false;
        QTest::newRow("renewed, another account") << false << true;
        QTest::newRow("refused, another account") << true << true;
    }
    void renewalAnsweredAfterSignOutIsDropped()
    {
        QFETCH(bool, refused);
        QFETCH(bool, anotherSignsIn);
        signIn();
        // The successful variant carries a complete, valid session for user 7. It is therefore
        // dropped for arriving late, not for being malformed.
        FakeReply reply =
            refused ? FakeReply::error(401, u"invalid_refresh"_s, u"No"_s)
                    : FakeReply::json(JsonMap{{u"session"_s, service().sessionRecord(service().signIn(u"7"_s))}});
        service().enqueue("POST", refreshPath, reply.held());
        Completion<bool> renewal = share(session().refresh());
        // Waits until the service has the request and holds its reply. Signing out before that
        // could stop the renewal from being sent, and nothing would arrive late.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        signOutWhileHeld(anotherSignsIn);
        QVERIFY(spinUntil([&] { return renewal.isDone(); }));
        // False even in the rows where the service did renew, because the session that asked no
        // longer exists.
        QVERIFY(!result(renewal));
        QCOMPARE(session().userId(), anotherSignsIn ? u"8"_s : QString());
        // With another account signed in, `current` is already that account's session, since
        // signIn() replaced it while the reply was held. Otherwise no token may exist anywhere.
        const std::optional<QString> token = anotherSignsIn ? std::optional<QString>(current.refresh) : std::nullopt;
        QCOMPARE(session().refreshToken(), token);
        QCOMPARE(fixture.vault->stored(), token);
        QCOMPARE(api().accessToken(), anotherSignsIn ? std::optional<QString>(current.access) : std::nullopt);
        // The next session renews on its own instead of joining the old one.
        if (anotherSignsIn) {
            // The queued reply was used up by the first renewal, so this one meets the normal
            // handler. A count of 2 shows that a request of its own was sent for user 8.
            QVERIFY(await(session().refresh()));
            QCOMPARE(service().count("POST", refreshPath), 2);
        }
    }

    void tokenProviderBacksOffAfterAFailedRenewal()
    {
        signIn();
        // A seeded reply answers every request until it is replaced, unlike an enqueued one, which
        // serves a single request. Each renewal in the steps below therefore fails.
        service().seed("POST", refreshPath, FakeReply::error(503, u"unavailable"_s, u"Later"_s));
        // Moves the clock 15 minutes on, far enough for the access token to be due for renewal, so
        // the provider has to try one instead of handing out the token it has.
        fixture.clock->advance(Milliseconds(900'000));
        const auto ask = [this] { return await(state()._accessToken()); };
        QVERIFY(!ask());
        QCOMPARE(service().count("POST", refreshPath), 1);
        // Asked again at once and a second later: no new renewal.
        QVERIFY(!ask());
        fixture.clock->advance(Milliseconds(1000));
        QVERIFY(!ask());
        QCOMPARE(service().count("POST", refreshPath), 1);
        // Two seconds after the failure, then four after the next.
        fixture.clock->advance(Milliseconds(1000));
        // The two steps of 1000 ms add up to the first pause of 2000 ms, so this call is allowed
        // to try again. It fails too, and the pause doubles.
        QVERIFY(!ask());
        QCOMPARE(service().count("POST", refreshPath), 2);
        // One millisecond short of the 4000 ms pause, which pins the limit down: at 3999 nothing
        // is sent, at 4000 the third renewal goes out.
        fixture.clock->advance(Milliseconds(3999));
        QVERIFY(!ask());
        QCOMPARE(service().count("POST", refreshPath), 2);
        fixture.clock->advance(Milliseconds(1));
        QVERIFY(!ask());
        QCOMPARE(service().count("POST", refreshPath), 3);
        // The session is still there; a success resets the pace.
        QVERIFY(session().signedIn());
        service().seed("POST", refreshPath, FakeReply::error(401, u"invalid_refresh"_s, u"No"_s));
        // After the third failure the pause has doubled again to 8000 ms. The renewal sent now
        // gets the final 401 and ends the session, which shows that the earlier 503 replies had
        // not.
        fixture.clock->advance(Milliseconds(8000));
        QVERIFY(!ask());
        QVERIFY(!session().signedIn());
    }

    void signOutClearsEveryArea_data()
    {
        QTest::addColumn<bool>("serviceFails");
        QTest::newRow("service answers") << false;
        QTest::newRow("service fails") << true;
    }
    void signOutClearsEveryArea()
    {
        QFETCH(bool, serviceFails);
        signIn();
        // The areas are filled one after another, with a check wherever a setup step could
        // silently do nothing. Without those checks, an area that was never filled would pass as
        // cleared.
        await(state().links().openGuildPreview(u"1"_s));
        QVERIFY(state().links().guildPreview());
        state().guilds().setGuilds({Guild(JsonMap{{u"id"_s, u"1"_s}})});
        state().guilds().setMembers(JsonList{JsonMap{{u"id"_s, u"7"_s}}});
        state().navigation().setGuild(Guild(JsonMap{{u"id"_s, u"1"_s}}));
        state().navigation().setChannel(Channel(JsonMap{{u"id"_s, u"2"_s}}));
        // What this device keeps for the user goes; another user's, and the
        // device's own choices, stay.
        // The next account to sign in here finds none of the user's
        // choices, rail or last channel either.
        const QStringList gone{u"store_catalog_v1:offers"_s, u"messages.7.draft.12"_s, u"messages.7.scroll"_s,
                               u"pending_profile"_s,         u"pending_guild_link"_s,  u"device-settings:7"_s,
                               u"microphone-gain:7"_s,       u"guild-rail:7"_s,        u"lastChannel.7"_s,
                               u"mission:message:7"_s};
        // User 70 is here because its keys begin with those of user 7: removing by the prefix
        // "messages.7" without the closing dot would delete messages.70 as well.
        const QStringList kept{u"messages.70.draft.12"_s, u"messages.8.draft.12"_s, u"close-to-tray"_s,
                               u"device-settings:70"_s, u"guild-rail:8"_s};
        for (const QString &key : gone + kept)
            fixture.preferences->seed(key, u"x"_s);
        session().setUser(User(JsonMap{{u"id"_s, u"7"_s}, {u"age_group"_s, u"adult"_s}}));
        // Live is allowed for an adult once the controls have been fetched, so the later check
        // that it isn't allowed tests a real change.
        await(state().guardian().refreshGuardianControls());
        QVERIFY(state().guardian().liveAllowed());
        state().chat()._upsert(Message(JsonMap{{u"id"_s, u"31"_s}, {u"channel_id"_s, u"2"_s}}));
        state().chat()._upsert(Message(JsonMap{{u"id"_s, u"32"_s}, {u"channel_id"_s, u"2"_s}}));
        // A delete waits to rewrite the stored copy; sign-out must not let
        // that write bring the copy back.
        state().chat().removeMessage(u"2"_s, u"32"_s);
        state().directMessages().setDms({Channel(JsonMap{{u"id"_s, u"40"_s}, {u"type"_s, u"dm"_s}})});
        state().unread().setUnreadSummary(JsonMap{{u"badge_count"_s, 3}});
        state().unread().setReadState(u"2"_s, ReadState{.lastReadId = u"30"_s, .mentionCount = 3, .unread = true});
        state().unread()._applyRail(JsonMap{{u"revision"_s, 4}, {u"items"_s, JsonList()}});
        state().typing().receiveTyping(JsonMap{{u"channel_id"_s, u"2"_s}, {u"user_id"_s, u"8"_s}});
        state().typing().setTypingStylesEnabled(true);
        state().typing().typing();
        state().chat().historyExhausted().insert(u"2"_s);
        state().voiceStates().applyVoiceState(u"VOICE_STATE_UPDATE"_s,
                                              JsonMap{{u"user_id"_s, u"8"_s}, {u"channel_id"_s, u"9"_s}});
        state().voiceStates().applyLiveState(JsonMap{{u"user_id"_s, u"8"_s}, {u"live"_s, true}});
        state().badges()._applyGameMasterBadge(u"8"_s, true);
        QVERIFY(state().socialInvitations()._rememberSocialInvitation(u"contact-8"_s));
        state().threads().addThreadChannel(u"2"_s);
        state().threads().setActiveThread(
            std::make_shared<ThreadConversation>(Message(JsonMap{{u"id"_s, u"31"_s}, {u"channel_id"_s, u"2"_s}})));
        state().voicePreview().channelSelected(Channel(JsonMap{{u"id"_s, u"9"_s}, {u"type"_s, u"voice"_s}}), true);
        // Confirms that selecting the voice channel set a preview before the sign-out is expected
        // to remove it.
        QVERIFY(state().voicePreview().voicePreviewChannelId());
        // The community areas: an attention record, polls switched off and a
        // questionnaire known to be missing.
        const Guild owned(
            JsonMap{{u"id"_s, u"1"_s}, {u"owner_id"_s, u"7"_s}, {u"channels"_s, JsonList{JsonMap{{u"id"_s, u"2"_s}}}}});
        state().guilds().setGuilds({owned});
        state().navigation().setGuild(owned);
        service().seed("GET", u"/channels/2/attention"_s, FakeReply::json(JsonMap{{u"pending_count"_s, 1}}));
        await(state().chatAttention().loadChatAttention(u"2"_s));
        QVERIFY(state().chatAttention().attention(u"2"_s));
        service().seed("POST", u"/channels/2/polls"_s, FakeReply::error(404, u"not_found"_s, u"No polls"_s));
        // The 404 is raised to the caller and also remembered as "polls switched off". That memory
        // must not carry over to the next account.
        QVERIFY_THROWS_EXCEPTION(ApiError, await(state().communityLive().createPoll(JsonMap{{u"question"_s, u"?"_s}})));
        QVERIFY(state().communityLive().pollsSwitchedOff());
        service().seed("GET", u"/guilds/1/onboarding"_s, FakeReply::error(404, u"not_found"_s, u"None"_s));
        await(state().communityLive().loadOnboarding(u"1"_s));
        // A missing questionnaire still leaves an entry, which is how it is known to be missing.
        // After the sign-out there must be no entry at all.
        QVERIFY(state().communityLive().onboarding(u"1"_s));
        await(state().links().handleLink(u"plimor://friend/42"_s, LinkSource::qrScanner));
        QVERIFY(state().links().pendingQr());
        state().links().setGroupInvite(u"token"_s);
        state().guildEntry().storeEmojis(JsonList{JsonMap{{u"id"_s, u"5"_s}}}, false);
        await(state().notifications().deliverNotification(
            JsonMap{{u"kind"_s, u"mention"_s}, {u"channel_id"_s, u"2"_s}, {u"message_id"_s, u"31"_s}}));
        QCOMPARE(state().notifications().deliveredNotifications().size(), 1);
        state().notifications().openLive(u"ana"_s);
        // The settings: device-local choices, the guardian link code, the
        // games found on this device and a status that expires later.
        JsonMap settings = state().settings().settings();
        for (const QString &key : SettingsState::deviceLocalKeys())
            settings.insert(key, true);
        settings.insert(u"family_link_code"_s, u"123456"_s);
        // Ten minutes ahead of the fixture's clock. The end of the test advances past this moment
        // to see whether the expiry still fires.
        settings.insert(u"presence_expires_at"_s,
                        fixture.clock->now().addSecs(600).toUTC().toString(Qt::ISODateWithMs));
        state().settings()._restoreStatusDuration();
        state().settings().installedGames().append(InstalledGame{u"g1"_s, u"Game"_s, u"scan"_s});
        // Kept for comparison after the sign-out, where the counter has to have moved on.
        const qint64 gamesGeneration = state().settings().gamesGeneration();
        if (serviceFails)
            service().enqueue("POST", logoutPath, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        bool raised = false;
        // The sign-out tells the service and clears the device. When the service answers 500 the
        // error is raised, yet every check below is the same for both rows: a failing service must
        // not leave anything behind.
        try {
            await(state().logout());
        } catch (const ApiError &) {
            raised = true;
        }
        QCOMPARE(raised, serviceFails);
        const QList<FakeRequest> sent = service().requestsTo("POST", logoutPath);
        QCOMPARE(sent.size(), 1);
        // The request has to carry the refresh token, so it must be read before the session
        // forgets it.
        QCOMPARE(sent.first().json().toMap()[u"refresh"], Json(current.refresh));
        QVERIFY(!session().signedIn());
        QVERIFY(!session().hasRefreshToken());
        QVERIFY(!session().sessionFamily());
        QVERIFY(!fixture.vault->stored());
        QVERIFY(!api().accessToken());
        QVERIFY(!state().navigation().guild());
        QVERIFY(!state().navigation().channel());
        QVERIFY(state().guilds().guilds().isEmpty());
        QVERIFY(state().guilds().members().isEmpty());
        QCOMPARE(session().authMode(), u"login"_s);
        QVERIFY(!state().guardian().liveAllowed());
        for (const QString &key : gone)
            QVERIFY2(!fixture.preferences->contains(key), qPrintable(key));
        for (const QString &key : kept)
            QVERIFY2(fixture.preferences->contains(key), qPrintable(key));
        QVERIFY(state().chat().messageCache().isEmpty());
        QVERIFY(state().chat().serverMessageIds().isEmpty());
        QVERIFY(state().directMessages().dms().isEmpty());
        QVERIFY(!state().unread().unreadSummary());
        // The next account's channel of the same id is not marked by this
        // one's read state.
        const ReadState readState = state().unread().readState(Channel(JsonMap{{u"id"_s, u"2"_s}}));
        QVERIFY(!readState.unread);
        QVERIFY(readState.mentionCount.isAbsent());
        QVERIFY(readState.lastReadId.isEmpty());
        QCOMPARE(state().unread().railRevision(), 0);
        QVERIFY(state().typing().typingUsers().isEmpty());
        QVERIFY(!state().typing().typingStyle());
        // Back to a fixed moment long past, so the next account's first typing signal isn't held
        // back by the time of this one's last.
        QCOMPARE(state().typing().lastTypingSent(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        QVERIFY(state().chat().historyExhausted().isEmpty());
        QVERIFY(state().messageActions().messages().isEmpty());
        QVERIFY(state().voiceStates().voiceStates().isEmpty());
        QVERIFY(state().voiceStates().livesByUser().isEmpty());
        QVERIFY(state().badges().recorded().isEmpty());
        // True means the contact was not remembered, as it was remembered before the sign-out and
        // would give false if it still were.
        QVERIFY(state().socialInvitations()._rememberSocialInvitation(u"contact-8"_s));
        QVERIFY(!state().threads().heldThread());
        QVERIFY(state().threads().threadChannels().isEmpty());
        QVERIFY(!state().voicePreview().voicePreviewChannelId());
        QVERIFY(!state().chatAttention().attention(u"2"_s));
        QVERIFY(!state().communityLive().pollsSwitchedOff());
        QVERIFY(!state().communityLive().onboarding(u"1"_s));
        QVERIFY(!state().links().pendingQr());
        QVERIFY(!state().links().groupInvite());
        QVERIFY(!state().links().guildPreview());
        QVERIFY(state().guildEntry().customEmojis().isEmpty());
        QVERIFY(state().notifications().deliveredNotifications().isEmpty());
        QVERIFY(!state().notifications().liveSlug());
        // Gives the pending rewrite of the stored messages a full minute to run. The key is
        // checked only after that, because a write that was merely delayed would not have happened
        // yet.
        fixture.clock->advance(Milliseconds(60'000));
        QVERIFY(!fixture.preferences->contains(u"messages.7.2"_s));
        for (const QString &key : SettingsState::deviceLocalKeys())
            QVERIFY2(!state().settings().settings().contains(key), qPrintable(key));
        QVERIFY(!state().settings().settings().contains(u"family_link_code"));
        QVERIFY(state().settings().installedGames().isEmpty());
        // Emptying the list isn't enough; the counter must also have grown.
        QVERIFY(state().settings().gamesGeneration() > gamesGeneration);
        // The status expiry went with the session: the same account signed
        // in again is not set back online by it.
        service().seed("PATCH", u"/users/@me/presence"_s, FakeReply::json(JsonMap()));
        signIn();
        // Together with the 60 seconds above this makes 660, so the expiry set 600 seconds ahead
        // has passed while the same user is signed in again.
        fixture.clock->advance(Milliseconds(600'000));
        // Proves an absence, so it watches for up to 300 ms of real time and passes when no
        // presence request turns up.
        QVERIFY(!spinUntil([&] { return service().count("PATCH", u"/users/@me/presence"_s) > 0; }, 300));
    }

    // The bootstrap's replies belong to the session that asked: a sign-out
    // (or another account signing in) during its requests leaves nothing of
    // the previous account behind.
    void bootstrapAnsweredAfterSignOutIsDropped_data()
    {
        // Selects the request whose reply is held, so that the sign-out strikes at different
        // points of the bootstrap.
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<bool>("anotherSignsIn");
        QTest::newRow("servers held, signed out") << u"/guilds"_s << false;
        QTest::newRow("settings held, signed out") << u"/users/@me/settings"_s << false;
        QTest::newRow("servers held, another account") << u"/guilds"_s << true;
    }
    void bootstrapAnsweredAfterSignOutIsDropped()
    {
        QFETCH(QString, heldPath);
        QFETCH(bool, anotherSignsIn);
        // User 8 is not seeded, so any guild or direct message found at the end can have come just
        // from user 7's replies.
        const FakeSeededAccount account = service().seedAccount(u"7"_s);
        service().records().settingsOf(u"7"_s).insert(u"theme"_s, u"light"_s);
        // The service's settings and this device's own settings each get a marker, a theme and a
        // games_scan entry, because the two are merged from different sources and either could
        // arrive late.
        fixture.preferences->seed(u"device-settings:7"_s, u"{\"games_scan\": true}"_s);
        signIn();
        const FakeHandler handler = service().routeHandler("GET", heldPath);
        service().route("GET", heldPath, [handler](const FakeRequest &request) {
            FakeReply reply = handler(request);
            reply.held();
            return reply;
        });
        Completion<void> bootstrap = share(state().bootstrap());
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        signOutWhileHeld(anotherSignsIn);
        QVERIFY(spinUntil([&] { return bootstrap.isDone(); }));
        result(bootstrap);
        QCOMPARE(session().userId(), anotherSignsIn ? u"8"_s : QString());
        QVERIFY(state().guilds().guilds().isEmpty());
        QVERIFY(state().directMessages().dms().isEmpty());
        QVERIFY(state().directMessages().relationships().isEmpty());
        QVERIFY(state().settings().settings()[u"theme"] != Json(u"light"_s));
        QVERIFY(!state().settings().settings().contains(u"games_scan"));
        // The rail is requested later in the bootstrap. No request for it means the bootstrap
        // stopped at the stale reply and did not carry on for a session that is gone.
        QCOMPARE(service().count("GET", u"/users/@me/guild-rail"_s), 0);
        // Shows that the seeded account did have guilds; otherwise an empty guild list would prove
        // nothing.
        QVERIFY(!account.guildIds.isEmpty());
    }

    void bootstrapWithoutARestClientFailsOffline()
    {
        // init() has already started the fixture with a REST client, so it has to be stopped
        // before it can be started without one.
        fixture.stop();
        QVERIFY(fixture.start(false));
        fixture.signIn(u"7"_s);
        const std::optional<ApiError> failure = failureOf<ApiError>(state().bootstrap());
        QVERIFY(failure);
        QCOMPARE(failure->code, u"offline"_s);
        // The same failure is turned into text, so both the code and the sentence the user reads
        // are covered.
        QCOMPARE(state().errors().failureMessage(std::make_exception_ptr(*failure)), state().t(u"offline"));
    }

    // A renewal the service refuses ends the session here as a sign-out
    // does, the user's message preferences with it.
    void refusedRenewalForgetsTheUsersMessagePreferences()
    {
        signIn();
        fixture.preferences->seed(u"messages.7.draft.12"_s, u"x"_s);
        fixture.preferences->seed(u"messages.8.draft.12"_s, u"x"_s);
        service().enqueue("POST", refreshPath, FakeReply::error(401, u"invalid_refresh"_s, u"No"_s));
        // User 7's draft goes and user 8's stays, so the clean-up is tied to the account whose
        // session ended.
        QVERIFY(!await(session().refresh()));
        QVERIFY(!fixture.preferences->contains(u"messages.7.draft.12"_s));
        QVERIFY(fixture.preferences->contains(u"messages.8.draft.12"_s));
    }

    void revocation_data()
    {
        QTest::addColumn<bool>("sanctioned");
        QTest::newRow("without a sanction") << false;
        QTest::newRow("with a sanction") << true;
    }
    void revocation()
    {
        QFETCH(bool, sanctioned);
        signIn();
        if (sanctioned)
            session().setSanction(JsonMap{{u"reason"_s, u"spam"_s}});
        JsonMap settings = state().settings().settings();
        // Two values in the same voice object with different fates: the gain belongs to the user
        // on this device and returns to 1.0, while the sensitivity of -40 is left as it is.
        settings.insert(u"voice"_s, JsonMap{{u"microphone_gain"_s, 1.6}, {u"sensitivity"_s, -40}});
        await(state().sessionRevoked());
        QCOMPARE(state().settings().microphoneGain(), 1.0);
        QCOMPARE(object(state().settings().settings()[u"voice"])[u"sensitivity"], Json(-40));
        QVERIFY(!session().signedIn());
        // The service itself ended the session, so no logout request is sent to it.
        QCOMPARE(service().count("POST", logoutPath), 0);
        QCOMPARE(session().sanction().has_value(), sanctioned);
        // One explanation or the other: with a sanction recorded no error text appears, without
        // one the error text tells the user why they are signed out.
        QCOMPARE(state().errorText().has_value(), !sanctioned);
        QVERIFY(!session().standingOnly());
    }

    void startUpRenewsTheStoredSession()
    {
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        current = service().signIn(u"7"_s);
        // Written straight to the vault without signing in, which is the situation of a new run
        // that has nothing but the stored token.
        fixture.vault->store(current.refresh);
        QStringList stages;
        // Collects each stage once in a row, since several changes may be announced during the
        // same stage. Comparing the list afterwards then checks the order without depending on the
        // number of signals.
        connect(&state(), &PlimorState::changed, this, [&] {
            if (stages.isEmpty() || stages.last() != state().startupStage())
                stages.append(state().startupStage());
        });
        await(state().initialize());
        QVERIFY(state().initialized());
        QCOMPARE(session().userId(), u"7"_s);
        QCOMPARE(service().count("POST", refreshPath), 1);
        // Renewing at start rotates the token, so the vault must end with the new one; the stored
        // token was used up by the renewal.
        QVERIFY(fixture.vault->stored() != std::optional<QString>(current.refresh));
        QCOMPARE(fixture.vault->stored(), session().refreshToken());
        QCOMPARE(stages, (QStringList{u"learnLoadingPreferences"_s, u"learnLoadingLanguage"_s, u"learnLoadingSession"_s,
                                      u"learnLoadingCommunities"_s, u"learnLoadingNotifications"_s}));
        // The version is checked at start and every six hours after.
        QVERIFY(spinUntil([&] { return service().count("GET", u"/client/version"_s) == 1; }));
        fixture.clock->advance(PlimorState::versionCheckInterval);
        QVERIFY(spinUntil([&] { return service().count("GET", u"/client/version"_s) == 2; }));
    }

    void startUpWithAFailingVaultStartsSignedOut()
    {
        service().seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        fixture.vault->store(u"stored-token"_s);
        // A token is present but can't be read. The start must still finish, signed out, rather
        // than stop at the error.
        fixture.vault->failReads = true;
        await(state().initialize());
        QVERIFY(state().initialized());
        QVERIFY(!session().signedIn());
        // With no token read there is nothing to renew with, so no request goes out.
        QCOMPARE(service().count("POST", refreshPath), 0);
        QVERIFY(state().errorText().has_value());
        QVERIFY(!state().errorText()->contains(u"stored-token"));
    }

    void disposalMarksTheStateClosedBeforeAnyService()
    {
        int notifications = 0;
        connect(&state(), &PlimorState::changed, this, [&] { ++notifications; });
        bool closedFirst = false;
        // The noise service calls this hook as it is disposed of, which gives a look at the state
        // from inside its own disposal.
        fixture.noise->onDispose = [&] {
            closedFirst = state().disposed();
            // A service that reports a change while it goes down is not heard.
            state().notifyListeners();
        };
        state().dispose();
        QVERIFY(closedFirst);
        // Covers both the disposal and the change announced from the hook. The second dispose()
        // after it must be harmless.
        QCOMPARE(notifications, 0);
        state().dispose();
        QVERIFY(api().isDisposed());
    }

    void theRefreshTokenNeverReachesTheLog()
    {
        // Installed before the first sign-in, so the storing of the very first token is covered as
        // well.
        LogCapture capture;
        signIn();
        // Tokens are copied into a list because the second signIn() below overwrites `current`.
        QStringList tokens{current.refresh};
        // A renewal the service refuses, with a vault that fails to forget.
        fixture.vault->failWrites = true;
        service().enqueue("POST", refreshPath, FakeReply::error(401, u"invalid_refresh"_s, u"No"_s));
        QVERIFY(!await(session().refresh()));
        // The session ends even though the vault could not remove its token.
        QVERIFY(!session().signedIn());
        // Writes must work again for this sign-in, as accepting a session raises an error when the
        // vault fails.
        fixture.vault->failWrites = false;
        signIn();
        tokens.append(current.refresh);
        fixture.vault->failWrites = true;
        service().enqueue("POST", logoutPath, FakeReply::error(500, u"internal"_s, u"Broken"_s));
        // An error is expected here, but not required. If one is raised its text is searched too,
        // since error texts tend to end up in logs.
        try {
            await(state().logout());
        } catch (const std::exception &error) {
            for (const QString &token : std::as_const(tokens))
                QVERIFY(!QString::fromUtf8(error.what()).contains(token));
        }
        // Returns to Qt's default handler so that nothing is appended to the list while the loops
        // below walk through it.
        qInstallMessageHandler(nullptr);
        // Without a single captured line the loops would pass without checking anything, so the
        // failures above must have been logged.
        QVERIFY(!capturedLog.isEmpty());
        for (const QString &line : std::as_const(capturedLog)) {
            for (const QString &token : std::as_const(tokens))
                QVERIFY2(!line.contains(token), "a log line carries the refresh token");
        }
    }
};

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp file, and
// its generated code needs the full class definition in view.
PLIMOR_TEST_GUILESS_MAIN(SessionTest)
#include "tst_session.moc"
