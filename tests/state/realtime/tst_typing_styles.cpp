// The session's typing-style controller against the service double: its
// requests, and a new controller whenever the session or the feature moves
// on.

#include "data/http/api_error.h"
#include "state/chat/unread_state.h"
#include "state/plimor_state.h"
#include "state/realtime/realtime_dispatcher.h"
#include "state/realtime/typing_state.h"
#include "state/session/session_state.h"
#include "support/failure.h"
#include "support/fake_service/fake_typing_style_routes.h"
#include "support/state_fixture.h"
#include "support/test_main/test_main.h"
#include "typing_styles/typing_style_controller.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

// Most tests call signIn() and then ready(true), which hands a READY straight to the dispatcher
// instead of waiting for the gateway. After that the state owns a live controller that can be
// fetched with typingStyle().
class TypingStylesStateTest : public QObject {
    Q_OBJECT

    StateFixture fixture;
    FakeSeededAccount account;
    // Kept beyond signIn() because ready() needs the session's family to build a READY for it. A
    // second signIn() replaces it, so a later READY belongs to the new session.
    FakeSession session;

    PlimorState &state() { return *fixture.state; }
    FakeService &service() { return *fixture.service; }
    TypingState &typing() { return fixture.state->typing(); }

    void signIn()
    {
        account = service().seedAccount();
        session = service().signIn(account.userId);
        await(state().session().acceptSession(service().sessionRecord(session)));
        await(state().bootstrap());
        QVERIFY(spinUntil([&] { return !state().unread().unreadSummaryBusy(); }));
    }

    // READY as the double builds it for this session.
    void ready(bool announced)
    {
        // Set before readyData() is called, since the announcement is part of the data being
        // built.
        setFakeTypingStylesAnnounced(service(), announced);
        const JsonMap data = service().readyData(FakeGatewayIdentity{account.userId, session.family});
        state().dispatcher().dispatch(JsonMap{{u"t"_s, u"READY"_s}, {u"d"_s, data}});
    }

    // From now on the double holds its replies to "/digitando/me" until
    // `releaseHeld`.
    void holdOwnStyleReplies()
    {
        // The present handler is fetched before the new route is set and is captured by value.
        // Looking it up inside the lambda would find the wrapper itself and call it without end.
        const FakeHandler own = service().routeHandler("GET", u"/digitando/me"_s);
        service().route("GET", u"/digitando/me"_s, [own](const FakeRequest &request) { return own(request).held(); });
    }

private Q_SLOTS:
    void init() { QVERIFY(fixture.start()); }
    void cleanup() { fixture.stop(); }

    void theDoublesReadySwitchesTheFeatureOn()
    {
        // init() has already started the fixture with its default arguments, so it is stopped and
        // started again with others. This test then waits for a READY that arrives by itself and
        // never calls ready().
        fixture.stop();
        QVERIFY(fixture.start(true, true));
        signIn();
        QVERIFY(fixture.waitForReady());
        QVERIFY(typing().typingStylesEnabled());
        QVERIFY(typing().typingStyle());
    }

    void theControllerTalksToTheServiceOnce()
    {
        signIn();
        ready(true);
        ControleDigitando *controller = typing().typingStyle();
        QVERIFY(controller);
        await(controller->carregar());
        QVERIFY(controller->carregado());
        QCOMPARE(controller->revisao(), 0);
        QCOMPARE(controller->opcoes().size(), 3);

        // The style is built with an empty id. The one checked after saving, "estilo-" plus the
        // user id, comes from the service's side.
        const EstiloDigitando chosen({}, u"no café"_s, {ItemDigitando(u"estrela"_s, u"2026.01.15.1"_s)});
        await(controller->salvar(chosen));
        QCOMPARE(controller->revisao(), 1);
        QCOMPARE(controller->meuEstilo().frase(), u"no café"_s);
        QCOMPARE(controller->meuEstilo().id(), u"estilo-"_s + account.userId);

        // Another device saved meanwhile: the service refuses the stale
        // revision and the controller keeps what it had.
        setFakeTypingStyle(service(), account.userId, JsonMap{{u"frase"_s, u"de outro aparelho"_s}});
        // The write made directly at the double did not pass through the controller, which still
        // holds revision 1. Saving on top of that gives 409, and the revision must stay at 1
        // instead of moving on as if the save had worked.
        const std::optional<ApiError> conflict = failureOf<ApiError>(controller->salvar(EstiloDigitando()));
        QVERIFY(conflict);
        QCOMPARE(conflict->status, 409);
        QCOMPARE(controller->revisao(), 1);
        // A refused save has to clear the busy state as well, not only a successful one.
        QVERIFY(!controller->ocupado());

        const QString friendStyle =
            setFakeTypingStyle(service(), account.friendId, JsonMap{{u"frase"_s, u"cozinhando"_s}});
        await(controller->resolver({friendStyle, u"estilo-ninguem"_s}));
        QCOMPARE(controller->consultar(friendStyle)->frase(), u"cozinhando"_s);
        // An id the service does not know is remembered as an empty style. consultar() therefore
        // returns an object here, unlike for an id that was never resolved or was dropped from the
        // cache.
        QVERIFY(controller->consultar(u"estilo-ninguem"_s)->vazio());

        const QList<FakeRequest> sent = service().requests();
        int typingStyleRequests = 0;
        for (const FakeRequest &request : sent) {
            if (!request.apiPath().startsWith(u"/digitando/"))
                continue;
            ++typingStyleRequests;
            QCOMPARE(request.query.allQueryItemValues(u"produto"_s), QStringList{u"plimor"_s});
            QCOMPARE(request.query.queryItems().size(), 1);
        }
        // One load, two saves and one lookup make four. The save refused with 409 counts, and the
        // two ids given to resolver() share a single request.
        QCOMPARE(typingStyleRequests, 4);
        // A load sends no body.
        QVERIFY(service().requestsTo("GET", u"/digitando/me"_s).first().body.isEmpty());
    }

    void aControllerEndsWithItsSessionOrFeature_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("kept");
        QTest::newRow("READY keeping the feature") << u"ready on"_s << true;
        QTest::newRow("READY without the feature") << u"ready off"_s << false;
        QTest::newRow("switched off") << u"off"_s << false;
        QTest::newRow("sign-out") << u"sign-out"_s << false;
        QTest::newRow("another account") << u"another account"_s << false;
        QTest::newRow("state disposed") << u"dispose"_s << false;
    }

    // Each row catches a load in mid-flight, lets the event happen, and only then releases the
    // reply. What is checked is both the fate of the old load and the controller that stands
    // afterwards.
    void aControllerEndsWithItsSessionOrFeature()
    {
        QFETCH(QString, event);
        QFETCH(bool, kept);
        signIn();
        ready(true);
        ControleDigitando *first = typing().typingStyle();
        holdOwnStyleReplies();
        QCoro::Task<> load = first->carregar();
        // Without this wait the event could come before the request reached the double, and there
        // would be no held reply to release.
        QVERIFY(spinUntil([&] { return service().heldCount() == 1; }));
        const qint64 generation = typing().typingStyleGeneration();

        if (event == u"ready on") {
            ready(true);
        } else if (event == u"ready off") {
            ready(false);
        } else if (event == u"off") {
            typing().setTypingStylesEnabled(false);
        } else if (event == u"sign-out") {
            await(state().logout(false));
        } else if (event == u"another account") {
            // The second account's session is accepted on top of the first one, with no sign-out
            // between them.
            const FakeSeededAccount other = service().seedAccount(u"2001"_s);
            await(state().session().acceptSession(service().sessionRecord(service().signIn(other.userId))));
        } else {
            state().dispose();
        }

        service().releaseHeld();
        // A READY that still announces the feature must not disturb the load: same controller,
        // same generation, and the released reply is taken in.
        if (kept) {
            await(std::move(load));
            QCOMPARE(typing().typingStyle(), first);
            QVERIFY(first->carregado());
            QCOMPARE(typing().typingStyleGeneration(), generation);
            return;
        }
        if (event == u"dispose") {
            // The closed client drops the exchange; its time-out ends the
            // load, which touches nothing that has gone.
            fixture.clock->advance(Milliseconds(60000));
            QVERIFY_THROWS_EXCEPTION(std::exception, await(std::move(load)));
            QVERIFY(!typing().typingStyle());
            return;
        }
        // The old controller's reply is dropped on its way in.
        const std::optional<ApiError> dropped = failureOf<ApiError>(std::move(load));
        QVERIFY(dropped);
        QCOMPARE(dropped->code, u"session_changed"_s);
        QVERIFY(typing().typingStyleGeneration() > generation);
        // After a change of account a controller is expected at once, without another READY. In
        // the other rows there is none until the feature is announced again, and after a sign-out
        // that needs a new session first.
        if (event != u"another account") {
            QVERIFY(!typing().typingStyle());
            if (event == u"sign-out")
                signIn();
            ready(true);
        }
        ControleDigitando *next = typing().typingStyle();
        QVERIFY(next);
        QVERIFY(next->vivo());
        // Not loaded, although the old reply has been released by now: it must not end up in the
        // new controller.
        QVERIFY(!next->carregado());
    }

    void aReportOfAnEarlierGenerationIsNeverSent()
    {
        signIn();
        ready(true);
        const qint64 generation = typing().typingStyleGeneration();
        // Disposal moves the generation on, so the number read above is out of date when the
        // request below is made with it.
        typing()._disposeTypingStyle();
        // Forgets the requests made while signing in, so that the zero below speaks of the refused
        // report alone.
        service().clearRequests();
        const std::optional<ApiError> refused =
            failureOf<ApiError>(typing()._requestTypingStyle(generation, u"POST"_s, u"/digitando/denunciar"_s, {}));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"session_changed"_s);
        QCOMPARE(service().requests().size(), 0);
    }

    void aStyleUpdateDropsTheCache()
    {
        signIn();
        ready(true);
        ControleDigitando *controller = typing().typingStyle();
        const QString friendStyle = setFakeTypingStyle(service(), account.friendId, JsonMap{{u"frase"_s, u"oi"_s}});
        await(controller->resolver({friendStyle}));
        // Proves the style was cached before the update; otherwise the last check would pass
        // without anything having been dropped.
        QVERIFY(controller->consultar(friendStyle));
        const JsonMap update{{u"user_id"_s, account.friendId}};
        state().dispatcher().dispatch(JsonMap{{u"t"_s, u"TYPING_STYLE_UPDATE"_s}, {u"d"_s, update}});
        // The update empties the cache but keeps the controller, so a pointer obtained earlier
        // stays the current one.
        QCOMPARE(typing().typingStyle(), controller);
        QVERIFY(!controller->consultar(friendStyle));
    }
};

PLIMOR_TEST_GUILESS_MAIN(TypingStylesStateTest)
#include "tst_typing_styles.moc"
