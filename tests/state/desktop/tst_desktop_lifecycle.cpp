/*
 * Checks what happens to a desktop session when its window is closed, minimised or focused, using
 * a PlimorState wired to a local fake service, a clock that the tests advance and service doubles
 * that share one Journal. For each data row init() builds clock, service, state, window and
 * DesktopLifecycle in that order; a test then fires a window event or calls the state, and reads
 * the journal, the window's steps or the requests that reached the fake service. The second test
 * class leaves the state out and runs DesktopShutdown with its own callbacks, to check the order
 * of its steps and the time each may take.
 */
#include "core/platform_error.h"
#include "data/gateway/socket_gateway.h"
#include "data/http/http_api.h"
#include "services/stand_ins.h"
#include "state/desktop/desktop_lifecycle.h"
#include "state/desktop/desktop_window.h"
#include "state/navigation/navigation_state.h"
#include "state/plimor_state.h"
#include "state/realtime/typing_state.h"
#include "state/session/client_version_state.h"
#include "state/session/session_state.h"
#include "state/settings/settings_state.h"
#include "state/state_services.h"
#include "state/state_texts.h"
#include "state/voice/voice_states_state.h"
#include "support/async_test.h"
#include "support/fake_service/fake_service.h"
#include "support/memory_preference_store.h"
#include "support/memory_vault.h"
#include "support/recording_clock.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

namespace {

// Every service that the state lets go of writes its step here; one that
// is let go of while the state is still open is written with a mark.
struct Journal {
    // Steps of all journalling services in one list, so a single comparison can check the order
    // across services.
    QStringList entries;
    // Holds until init() points it at the state's disposed(); a step logged while the state is
    // still being built therefore carries no mark.
    std::function<bool()> stateClosed = [] { return true; };
    // The question is asked at the moment of each step. A service released too early leaves "voice
    // dispose (state still open)", so an exact comparison of the entries checks the order and the
    // closed state together.
    void log(const QString &step) { entries.append(stateClosed() ? step : step + u" (state still open)"_s); }
};

// Unlike the other journalling services, this one passes dispose() on to its base class. A test
// sets neural and then calls notifyListeners() to act out a change of the noise model.
class JournalNoise final : public NoiseSuppression {
public:
    explicit JournalNoise(Journal &journal) : _journal(journal) {}
    bool neural = false;
    bool neuralActive() const override { return neural; }
    void dispose() override
    {
        // Logged before the base class disposes, so the entry's place in the journal marks the
        // start of the disposal.
        _journal.log(u"noise dispose"_s);
        NoiseSuppression::dispose();
    }

private:
    Journal &_journal;
};

class JournalDucking final : public AudioDucking {
public:
    explicit JournalDucking(Journal &journal) : _journal(journal) {}
    void stop() override { _journal.log(u"ducking stop"_s); }

private:
    Journal &_journal;
};

class JournalPushToTalk final : public UnboundPushToTalk {
public:
    explicit JournalPushToTalk(Journal &journal) : _journal(journal) {}
    void stop() override { _journal.log(u"push-to-talk stop"_s); }

private:
    Journal &_journal;
};

class JournalAlerts final : public UnavailableAlerts {
public:
    explicit JournalAlerts(Journal &journal) : _journal(journal) {}
    void dispose() override { _journal.log(u"alerts dispose"_s); }

private:
    Journal &_journal;
};

// Closing and disposing are logged apart, because the disposal test expects the call to be closed
// before its engine is disposed of.
class JournalCallEngine final : public UnavailableCallEngine {
public:
    explicit JournalCallEngine(Journal &journal) : _journal(journal) {}
    // Counts the calls to configure(); the map passed in is dropped, so tests can see how often
    // the engine was reached but not with what.
    int configured = 0;
    QCoro::Task<> configure(JsonMap) override
    {
        ++configured;
        co_return;
    }
    QCoro::Task<> close() override
    {
        // A QCoro task runs at once up to its first real wait. The entry is thus written before
        // the caller gets the task back, and close() is already finished by then.
        _journal.log(u"call close"_s);
        co_return;
    }
    void dispose() override { _journal.log(u"call dispose"_s); }

private:
    Journal &_journal;
};

// Can stop halfway through a leave, which lets a test look at the time between the start of the
// leave and the disposal that has to follow it.
class JournalVoice final : public UnavailableVoice {
public:
    explicit JournalVoice(Journal &journal) : _journal(journal) {}
    int configured = 0;
    QCoro::Task<> configure(JsonMap) override
    {
        ++configured;
        co_return;
    }
    // While pending, a leave waits for it.
    std::optional<Completion<void>> leaveGate;
    QCoro::Task<> leave() override
    {
        // Logged before the wait, so "voice leave" means that the leave has begun, not that it has
        // ended.
        _journal.log(u"voice leave"_s);
        if (leaveGate) {
            // Copies of a Completion share one result, so setDone() on the member also ends the
            // wait on this copy. The copy lives in the coroutine's frame and does not depend on
            // what the optional member holds later.
            const Completion<void> gate = *leaveGate;
            co_await gate;
        }
    }
    void dispose() override { _journal.log(u"voice dispose"_s); }

private:
    Journal &_journal;
};

class JournalUpdater final : public UnavailableUpdater {
public:
    explicit JournalUpdater(Journal &journal) : _journal(journal) {}
    // Decides which way runClientUpdate() goes: the tests expect a check while this is current,
    // and an install without a check once it is ready.
    UpdateStage currentStage = UpdateStage::current;
    int checks = 0;
    int installs = 0;
    // While pending, a check waits for it.
    std::optional<Completion<void>> checkGate;
    bool failCheck = false;

    UpdateStage stage() const override { return currentStage; }
    QCoro::Task<> check(UpdateCheck) override
    {
        // Counted before the gate and before the failure, so this is the number of checks begun,
        // including those that hang or throw.
        ++checks;
        if (checkGate)
            co_await *checkGate;
        // Looked at after the gate, so a check that was held back can still be made to fail. The
        // error is kept in the task and raised where the task is awaited.
        if (failCheck)
            throw PlatformError(u"update_check"_s, u"The manifest could not be read."_s);
    }
    QCoro::Task<bool> install() override
    {
        ++installs;
        co_return true;
    }
    void dispose() override { _journal.log(u"updater dispose"_s); }

private:
    Journal &_journal;
};

// The window as the program will connect it: what was asked of it, and a
// status-bar answer the test chooses.
class RecordingWindow final : public DesktopWindow {
public:
    // The four ways a status question can end: true, false, no answer while the window lives, or a
    // PlatformError.
    enum class Tray { present, absent, silent, failing };
    Tray tray = Tray::present;
    int trayAsks = 0;
    // Holds the hide, begin, hot keys and destroy steps in call order. Status questions are
    // counted in trayAsks instead, so they do not disturb comparisons of this list.
    QStringList steps;

    // A status answer still on its way ends with the window.
    ~RecordingWindow() override { _never.setDone(); }

    void hide() override { steps.append(u"hide"_s); }
    void destroy() override { steps.append(u"destroy"_s); }
    QCoro::Task<> beginShutdown() override
    {
        steps.append(u"begin"_s);
        co_return;
    }
    QCoro::Task<bool> trayStatus() override
    {
        ++trayAsks;
        if (tray == Tray::failing)
            throw PlatformError(u"tray_unavailable"_s);
        // The wait has no limit of its own; the caller has to give up after trayStatusLimit.
        if (tray == Tray::silent)
            co_await _never;
        co_return tray == Tray::present;
    }
    QCoro::Task<> releaseHotKeys() override
    {
        steps.append(u"hot keys"_s);
        co_return;
    }

private:
    // Stays pending until the destructor completes it, so a silent status coroutine is not left
    // suspended for good.
    Completion<void> _never;
};

} // namespace

// The data table has a column of this type, and Qt Test needs it registered as a metatype for
// addColumn() and QFETCH. The macro has to stand at global scope, hence its place after the
// unnamed namespace.
Q_DECLARE_METATYPE(RecordingWindow::Tray)

class DesktopLifecycleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingClock> clock;
    // Built on *clock, so init() makes the clock first and cleanup() releases it last.
    std::unique_ptr<FakeService> service;
    // The gateway's configuration holds a plain pointer to this object, so it has to live longer
    // than the gateway.
    TestNetworkInterfaces interfaces;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    // The journalling services keep references to this one object. init() therefore assigns a
    // fresh value to it instead of making a new Journal elsewhere, and it is declared before the
    // pointers to those services.
    Journal journal;
    // This pointer and the three below share ownership of objects that the state also holds, so a
    // test can set gates and read counters after the services were moved into the state.
    std::shared_ptr<JournalNoise> noise;
    std::shared_ptr<JournalVoice> voice;
    std::shared_ptr<JournalCallEngine> callEngine;
    std::shared_ptr<JournalUpdater> updater;
    std::unique_ptr<PlimorState> state;
    std::unique_ptr<RecordingWindow> window;
    std::unique_ptr<DesktopLifecycle> lifecycle;
    // Number of changed signals from the state since init(), or since a test last set it to zero.
    int notifications = 0;

    // Places this device in a call, a voice room, both or neither.
    void placeMedia(const QString &callId, const QString &voiceChannelId, const QString &ownership)
    {
        // Turns an empty string into "no id", so data rows can write QString() for a call, room or
        // ownership that is not there.
        auto optional = [](const QString &text) { return text.isEmpty() ? std::nullopt : std::optional(text); };
        // The hooks run after this function has returned, so they capture the ids and the helper
        // by value.
        state->settings().hooks.activeCallId = [=] { return optional(callId); };
        state->settings().hooks.voiceChannelId = [=] { return optional(voiceChannelId); };
        state->mediaOwnershipId = [=] { return optional(ownership); };
    }

private Q_SLOTS:
    // Qt Test calls this before each data row, not just once per test function, so rows do not
    // share a state, a window or a journal.
    void init()
    {
        clock = std::make_unique<RecordingClock>();
        service = std::make_unique<FakeService>(*clock);
        QVERIFY(service->start());
        preferences = std::make_shared<MemoryPreferenceStore>();
        await(preferences->load());
        // Also drops the stateClosed function of the row before. That function reads the state
        // pointer, which cleanup() has left null until the new state is assigned further down.
        journal = Journal();
        StateServices services;
        services.clock = clock.get();
        services.preferences = preferences;
        services.vault = std::make_shared<MemoryVault>();
        services.api = std::make_shared<HttpApi>(*clock);
        services.api->setBaseUrl(service->baseUrl());
        SocketGatewayConfig gatewayConfig;
        gatewayConfig.url = service->gatewayUrl();
        gatewayConfig.networkInterfaces = &interfaces;
        // A constant in place of random numbers, so whatever the gateway derives from them comes
        // out the same on each run.
        gatewayConfig.random = [](quint32) { return 0u; };
        services.gateway = std::make_shared<SocketGateway>(gatewayConfig, *clock);
        // The chained assignments here and below give the state its service and keep the concrete
        // type of the same object for the test.
        services.noiseSuppression = noise = std::make_shared<JournalNoise>(journal);
        services.audioDucking = std::make_shared<JournalDucking>(journal);
        services.pushToTalk = std::make_shared<JournalPushToTalk>(journal);
        services.alerts = std::make_shared<JournalAlerts>(journal);
        services.callEngine = callEngine = std::make_shared<JournalCallEngine>(journal);
        services.voice = voice = std::make_shared<JournalVoice>(journal);
        services.updater = updater = std::make_shared<JournalUpdater>(journal);
        // Keeps the language of the machine that runs the tests out of the result.
        services.systemLanguages = [] { return QStringList{u"en-US"_s}; };
        // The local services object has been moved from after this line; later code reaches the
        // services through state->services().
        state = std::make_unique<PlimorState>(std::move(services));
        state->texts().setBuiltIn(StateTexts::loadBuiltIn());
        // Set after the state exists, because the function reads state each time a step is logged.
        journal.stateClosed = [this] { return state->disposed(); };
        notifications = 0;
        // Connected once construction and the built-in texts are done, so changes raised by the
        // set-up are not counted.
        connect(state.get(), &PlimorState::changed, this, [this] { ++notifications; });
        window = std::make_unique<RecordingWindow>();
        // Comes last, since it is built on both the state and the window.
        lifecycle = std::make_unique<DesktopLifecycle>(*state, *window);
    }
    void cleanup()
    {
        // The reverse of the order in init(): the lifecycle goes before the window and state it
        // works on, and the clock goes after everything that was built on it.
        lifecycle.reset();
        window.reset();
        state.reset();
        service.reset();
        clock.reset();
    }

    void closeDecision_data()
    {
        // Json, not bool, because the setting can also be absent. The trayAsks column tells "asked
        // and got no" from "never asked".
        QTest::addColumn<Json>("closeToTray");
        QTest::addColumn<RecordingWindow::Tray>("tray");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("trayAsks");
        using Tray = RecordingWindow::Tray;
        QTest::newRow("tray present") << Json(true) << Tray::present << true << 1;
        // Json() is absent, so closeDecision() leaves the key out of the settings. The expected
        // result is the same as for true, which makes hiding to the tray the default.
        QTest::newRow("setting never made") << Json() << Tray::present << true << 1;
        QTest::newRow("no tray") << Json(true) << Tray::absent << false << 1;
        // A failing or silent status counts as no tray: the window is not hidden and the program
        // exits.
        QTest::newRow("tray status fails") << Json(true) << Tray::failing << false << 1;
        QTest::newRow("tray status silent") << Json(true) << Tray::silent << false << 1;
        // With the setting off the answer could not change anything, so the tray is not asked at
        // all and the expected count is 0.
        QTest::newRow("exit from the tray") << Json(false) << Tray::present << false << 0;
    }
    void closeDecision()
    {
        QFETCH(Json, closeToTray);
        QFETCH(RecordingWindow::Tray, tray);
        QFETCH(bool, hidden);
        QFETCH(int, trayAsks);
        JsonMap settings;
        if (!closeToTray.isAbsent())
            settings.insert(u"close_to_tray"_s, closeToTray);
        state->settings().setSettings(settings);
        window->tray = tray;
        // share() starts the close and hands back something to poll. Awaiting it here would block
        // the silent row, because the clock is not moved until the next step.
        Completion<void> closed = share(lifecycle->onWindowClose());
        // A status item that never answers is given one second.
        clock->advance(DesktopLifecycle::trayStatusLimit);
        QVERIFY(spinUntil([&] { return closed.isDone(); }));
        QCOMPARE(window->trayAsks, trayAsks);
        if (hidden) {
            QCOMPARE(window->steps, QStringList{u"hide"_s});
            // Hiding only marks the app as not visible. The state stays open and the shut-down has
            // not begun, so the window can come back to a working session.
            QVERIFY(!state->batcher().appVisible());
            QVERIFY(!state->disposed());
            QVERIFY(!lifecycle->shutdown().closing());
        } else {
            // An exact list, so it also shows that an exiting window is never hidden first and
            // that destroy is the last step.
            QCOMPARE(window->steps, (QStringList{u"begin"_s, u"hot keys"_s, u"destroy"_s}));
            QVERIFY(state->disposed());
        }
    }

    // The room's leave goes out while the window is there, so that the
    // service hears it; one that hangs holds the exit up for a bounded time.
    void theWindowGoesOnceTheVoiceHasLeft_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("the leave ends") << true;
        QTest::newRow("the leave hangs") << false;
    }
    void theWindowGoesOnceTheVoiceHasLeft()
    {
        QFETCH(bool, answered);
        state->settings().setSettings(JsonMap{{u"close_to_tray"_s, false}});
        // Put in place before the close begins, since leave() looks for the gate once, when it is
        // called.
        voice->leaveGate = Completion<void>();
        Completion<void> closed = share(lifecycle->onWindowClose());
        QVERIFY(spinUntil([&] { return journal.entries.contains(u"voice leave"_s); }));
        // Gives a destroy that wrongly did not wait for the leave a chance to run before the next
        // line looks for it.
        QCoreApplication::processEvents();
        QVERIFY(!window->steps.contains(u"destroy"_s));
        if (answered)
            voice->leaveGate->setDone();
        else
            clock->advance(DesktopShutdown::disposeLimit);
        QVERIFY(spinUntil([&] { return closed.isDone(); }));
        QCOMPARE(window->steps.last(), u"destroy"_s);
        // The disposal of the voice service follows the end of its leave. It has happened by now
        // if the leave was answered, and is still outstanding if the window went because
        // disposeLimit ran out.
        QCOMPARE(journal.entries.contains(u"voice dispose"_s), answered);
        // In the hanging row this ends the leave late, and the disposal has to be completed even
        // though the window is gone. In the answered row it is a second setDone() on the same
        // gate, which the test relies on having no effect.
        voice->leaveGate->setDone();
        QVERIFY(spinUntil([&] { return journal.entries.contains(u"voice dispose"_s); }));
    }

    void windowEventsAfterTheShutDownChangeNothing()
    {
        state->settings().setSettings(JsonMap{{u"close_to_tray"_s, false}});
        await(lifecycle->onWindowClose());
        // The exit path does not hide, so the flag is still true here. That makes it a usable
        // baseline for the minimise and blur that follow.
        QVERIFY(state->batcher().appVisible());
        lifecycle->onWindowMinimize();
        lifecycle->onWindowBlur();
        QVERIFY(state->batcher().appVisible());
        QVERIFY(state->windowActive());
        // A second close request during or after the shut-down is ignored.
        await(lifecycle->onWindowClose());
        // The second request ended without running the steps again; a repeated shut-down would
        // give 2.
        QCOMPARE(window->steps.count(u"destroy"_s), 1);
    }

    void minimiseRestoreAndFocus()
    {
        lifecycle->onWindowMinimize();
        QVERIFY(!state->batcher().appVisible());
        lifecycle->onWindowRestore();
        QVERIFY(state->batcher().appVisible());
        // Minimising and then losing the focus turns both flags off. The focus event alone has to
        // turn both on again, without a restore in between.
        lifecycle->onWindowMinimize();
        lifecycle->onWindowBlur();
        QVERIFY(!state->windowActive());
        lifecycle->onWindowFocus();
        QVERIFY(state->batcher().appVisible());
        QVERIFY(state->windowActive());
    }

    void focusChangeRaisesTheTypingSignalOnlyWhileSomeoneTypes_data()
    {
        // raised is the expected growth of typingSignal() caused by the focus change alone.
        QTest::addColumn<bool>("typing");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("raised");
        QTest::newRow("typing, focus lost") << true << false << 1;
        QTest::newRow("typing, focus unchanged") << true << true << 0;
        QTest::newRow("nobody typing, focus lost") << false << false << 0;
    }
    void focusChangeRaisesTheTypingSignalOnlyWhileSomeoneTypes()
    {
        QFETCH(bool, typing);
        QFETCH(bool, active);
        QFETCH(int, raised);
        // The one who types is user 8, not the signed-in user 7, and does so in the channel opened
        // on the next line.
        state->session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        state->navigation().setChannel(Channel(JsonMap{{u"id"_s, u"c1"_s}, {u"guild_id"_s, u"g1"_s}}));
        if (typing)
            state->typing().receiveTyping(JsonMap{{u"channel_id"_s, u"c1"_s}, {u"user_id"_s, u"8"_s}});
        // The arrival's own raise comes with the next frame.
        clock->advance(Milliseconds(0));
        // Read after that frame, so the difference below holds just what setWindowFocus() adds: 1
        // for a lost focus while user 8 types, otherwise 0.
        const qint64 before = state->batcher().typingSignal();
        state->setWindowFocus(active);
        QCOMPARE(state->batcher().typingSignal() - before, raised);
        QCOMPARE(state->windowActive(), active);
    }

    void gainingTheFocusRefreshesTheLiveListAtMostEvery30Seconds()
    {
        // One live of user 9, so the test can tell from livesByUser() that the reply was taken in,
        // not merely that a request went out.
        service->records().lives.append(JsonMap{{u"user_id"_s, u"9"_s}, {u"live_id"_s, u"l1"_s}});
        state->session().setUser(User(JsonMap{{u"id"_s, u"7"_s}}));
        state->services().api->setAccessToken(service->issueAccessToken(u"7"_s));
        const auto refreshes = [&] { return service->requestsTo("GET", u"/live/now"_s).size(); };
        // The focus has to be lost before it can be gained; setting an already active window
        // active would be no change.
        state->setWindowFocus(false);
        state->setWindowFocus(true);
        QVERIFY(spinUntil([&] { return state->voiceStates().livesByUser().contains(u"9"_s); }));
        QCOMPARE(refreshes(), 1);

        // With the first refresh at 0 s, the focus gained at 29 s comes too early and is ignored.
        // The next second brings the clock to the 30 s at which a refresh is allowed again.
        clock->advance(Milliseconds(29000));
        state->setWindowFocus(false);
        state->setWindowFocus(true);
        clock->advance(Milliseconds(1000));
        state->setWindowFocus(false);
        // Still 1 at 30 s: the time running out does not start a refresh, and neither does losing
        // the focus. The gain on the next line does.
        QCOMPARE(refreshes(), 1);
        state->setWindowFocus(true);
        QVERIFY(spinUntil([&] { return refreshes() == 2; }));
    }

    // The service hears of the focus only from a session that may use the
    // realtime connection.
    void focusReachesTheServiceOnlyFromAFullSession()
    {
        const FakeSession session = service->signIn(u"7"_s);
        await(state->session().acceptSession(service->sessionRecord(session), false));
        SocketGateway &gateway = *state->services().gateway;
        gateway.connect(session.access);
        QVERIFY(spinUntil([&] { return gateway.isConnected(); }));
        const auto focusFrames = [&] { return service->gateway().framesWithOp(0, u"focus"_s); };
        // "READY" sends the focus of its own; the changes below come after.
        QVERIFY(spinUntil([&] { return focusFrames().size() == 1; }));
        // While the session is limited in this way, the loss of focus has to be dropped and not
        // kept for later; the full session then reports its own gain.
        state->session().setStandingOnly(true);
        state->setWindowFocus(false);
        state->session().setStandingOnly(false);
        state->setWindowFocus(true);
        QVERIFY(spinUntil([&] { return focusFrames().size() > 1; }));
        // One frame from "READY" and one from the gain. Had the loss been sent too, it would have
        // gone out before the gain on the same connection and made this 3.
        QCOMPARE(focusFrames().size(), 2);
        QCOMPARE(focusFrames().last()[u"d"], Json(JsonMap{{u"active"_s, true}}));
    }

    void exitNoticeLeavesCallAndVoiceRoom_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("voiceChannelId");
        QTest::addColumn<QString>("ownership");
        QTest::newRow("call and voice room") << u"c1"_s << u"v1"_s << u"own-1"_s;
        // Without an ownership id the leave is still sent, but with no body at all instead of one
        // holding an empty id.
        QTest::newRow("voice room without ownership") << QString() << u"v1"_s << QString();
        // An ownership id alone sends nothing; there has to be a call or a room to leave.
        QTest::newRow("neither") << QString() << QString() << u"own-1"_s;
    }
    void exitNoticeLeavesCallAndVoiceRoom()
    {
        QFETCH(QString, callId);
        QFETCH(QString, voiceChannelId);
        QFETCH(QString, ownership);
        state->services().api->setAccessToken(service->issueAccessToken(u"7"_s));
        placeMedia(callId, voiceChannelId, ownership);
        await(state->notifyDesktopExit());
        const Json body = ownership.isEmpty() ? Json() : Json(JsonMap{{u"media_ownership_id"_s, ownership}});
        const QList<FakeRequest> calls = service->requestsTo("POST", u"/calls/c1/leave"_s);
        // The number is compared before the bodies, because the loop below passes without checking
        // anything when the list is empty.
        QCOMPARE(calls.size(), callId.isEmpty() ? 0 : 1);
        for (const FakeRequest &request : calls)
            QCOMPARE(request.json(), body);
        const QList<FakeRequest> rooms = service->requestsTo("POST", u"/voice/leave"_s);
        QCOMPARE(rooms.size(), voiceChannelId.isEmpty() ? 0 : 1);
        for (const FakeRequest &request : rooms)
            QCOMPARE(request.json(), body);
    }

    void exitNoticeThatFailsDoesNotStopTheExit()
    {
        // Makes the leave request of the exit notice fail with status 500, so the close has to get
        // past an error instead of a missing answer.
        service->route("POST", u"/voice/leave"_s,
                       [](const FakeRequest &) { return FakeReply::error(500, u"internal"_s, u"Broken"_s); });
        placeMedia(QString(), u"v1"_s, QString());
        state->settings().setSettings(JsonMap{{u"close_to_tray"_s, false}});
        // await() raises an error that its task ends with, so this line also shows that the failed
        // notice does not come out of onWindowClose().
        await(lifecycle->onWindowClose());
        QCOMPARE(window->steps.last(), u"destroy"_s);
        QVERIFY(state->disposed());
    }

    void disposalReleasesServicesInOrderAfterClosing()
    {
        state->dispose();
        // No leave gate is set, so the services finish without waiting and the list is complete as
        // soon as dispose() returns. None of the entries carries the "state still open" mark, so
        // the state had closed before the first release.
        QCOMPARE(journal.entries, (QStringList{u"noise dispose"_s, u"ducking stop"_s, u"push-to-talk stop"_s,
                                               u"alerts dispose"_s, u"call close"_s, u"call dispose"_s,
                                               u"voice leave"_s, u"voice dispose"_s, u"updater dispose"_s}));
        QVERIFY(state->services().api->isDisposed());
        state->dispose();
        // Disposing a second time must not release anything again, so the nine entries stay nine.
        QCOMPARE(journal.entries.size(), 9);
    }

    void noCallbackReachesADisposedState()
    {
        // Gives the version request an empty reply to find during initialize().
        service->seed("GET", u"/client/version"_s, FakeReply::json(JsonMap()));
        await(state->initialize());
        const qint64 languageRevision = state->texts().languageRevision();
        const qint64 updateRevision = state->clientVersion().clientVersionRevision();
        state->dispose();
        // Reset after the disposal, so a signal sent by dispose() itself would not be mistaken for
        // a late callback.
        notifications = 0;
        noise->neural = true;
        noise->notifyListeners();
        updater->notifyListeners();
        state->texts().languagePacks()->notifyListeners();
        state->notifyListeners();
        QCOMPARE(notifications, 0);
        QCOMPARE(state->texts().languageRevision(), languageRevision);
        QCOMPARE(state->clientVersion().clientVersionRevision(), updateRevision);
        QCOMPARE(voice->configured + callEngine->configured, 0);
    }

    void neuralModelChangeReachesTheEngineInUse_data()
    {
        // The rows differ in which hook returns an id: the voice service or the call engine is
        // configured accordingly, and neither of them when the device is idle.
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("voiceChannelId");
        QTest::addColumn<int>("voiceConfigured");
        QTest::addColumn<int>("callConfigured");
        QTest::newRow("neither") << QString() << QString() << 0 << 0;
        QTest::newRow("voice room") << QString() << u"v1"_s << 1 << 0;
        QTest::newRow("call") << u"c1"_s << QString() << 0 << 1;
    }
    void neuralModelChangeReachesTheEngineInUse()
    {
        QFETCH(QString, callId);
        QFETCH(QString, voiceChannelId);
        QFETCH(int, voiceConfigured);
        QFETCH(int, callConfigured);
        placeMedia(callId, voiceChannelId, QString());
        noise->neural = true;
        noise->notifyListeners();
        // The same state again reconfigures nothing, but still notifies.
        noise->notifyListeners();
        // One configure() for two notifications: the first finds neural changed from false to
        // true, the second finds it as it was.
        QCOMPARE(voice->configured, voiceConfigured);
        QCOMPARE(callEngine->configured, callConfigured);
        QCOMPARE(notifications, 2);
    }

    void languageChangeRaisesTheRevisionAndTheRequestLanguage()
    {
        I18nCentral &packs = state->texts().startLanguagePacks(*preferences);
        // init() builds the state without calling initialize(), so the test connects the language
        // packs to the state by hand.
        packs.addListener([this] { state->_languageChanged(); });
        const qint64 before = state->texts().languageRevision();
        QVERIFY(await(packs.mudar(u"ja"_s)));
        // Exactly one raise for one change of language; a second listener doing the same work
        // would make it two.
        QCOMPARE(state->texts().languageRevision(), before + 1);
        QCOMPARE(state->services().api->language(), u"ja"_s);
        QVERIFY(notifications > 0);
    }

    void twoQuickPressesStartOneCheck()
    {
        updater->checkGate = Completion<void>();
        Completion<void> first = share(state->clientVersion().runClientUpdate());
        Completion<void> second = share(state->clientVersion().runClientUpdate());
        // The second press finds the first one running and ends at once, without waiting for the
        // gate; that is why no spinUntil() is needed here.
        QVERIFY(second.isDone());
        QVERIFY(state->clientVersion().updateActionRunning());
        updater->checkGate->setDone();
        QVERIFY(spinUntil([&] { return first.isDone(); }));
        QCOMPARE(updater->checks, 1);
        QVERIFY(!state->clientVersion().updateActionRunning());
    }

    void failedCheckClearsTheRunningFlagAndReachesTheCaller()
    {
        updater->failCheck = true;
        QVERIFY_THROWS_EXCEPTION(PlatformError, await(state->clientVersion().runClientUpdate()));
        // A flag left set after the error would make each later press end early, like the second
        // press in the test above.
        QVERIFY(!state->clientVersion().updateActionRunning());
    }

    void readyUpdateInstallsOutsideCalls_data()
    {
        QTest::addColumn<QString>("callId");
        QTest::addColumn<QString>("voiceChannelId");
        QTest::addColumn<int>("installs");
        QTest::newRow("idle") << QString() << QString() << 1;
        QTest::newRow("in a call") << u"c1"_s << QString() << 0;
        QTest::newRow("in a voice room") << QString() << u"v1"_s << 0;
    }
    void readyUpdateInstallsOutsideCalls()
    {
        QFETCH(QString, callId);
        QFETCH(QString, voiceChannelId);
        QFETCH(int, installs);
        placeMedia(callId, voiceChannelId, QString());
        // A ready update skips the check and goes to the install, provided there is no call or
        // voice room. During either, the press installs nothing and checks nothing.
        updater->currentStage = UpdateStage::ready;
        await(state->clientVersion().runClientUpdate());
        QCOMPARE(updater->installs, installs);
        QCOMPARE(updater->checks, 0);
    }

    void dismissingTheNoticeAlwaysRaisesTheRevision()
    {
        const qint64 before = state->clientVersion().clientVersionRevision();
        state->clientVersion().dismissClientUpdate();
        state->clientVersion().dismissClientUpdate();
        QVERIFY(state->clientVersion().updateNoticeDismissed());
        // The second dismissal changes nothing that is shown but is counted all the same: starting
        // from 3, the revision ends at 5.
        QCOMPARE(state->clientVersion().clientVersionRevision(), before + 2);
    }
};

// Tests the sequence on its own: the callbacks only write their names, wait or throw, so order,
// time limits and error handling can be checked without a state or a window.
class DesktopShutdownTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Leave notices and disposal that never finish hold the exit up by at
    // most their bounds; the window goes in every case.
    void hangingStepsAreBounded()
    {
        RecordingClock clock;
        QStringList steps;
        // Shared by the exit notice and the disposal, so the single setDone() near the end
        // releases both.
        Completion<void> never;
        DesktopShutdown::Callbacks callbacks;
        callbacks.hide = [&steps] { steps.append(u"hide"_s); };
        callbacks.begin = [steps = &steps]() -> QCoro::Task<> {
            steps->append(u"begin"_s);
            co_return;
        };
        callbacks.exitNotice = [steps = &steps, never]() -> QCoro::Task<> {
            steps->append(u"exit notice"_s);
            // Waits on a temporary copy that lives in the coroutine's frame until the wait ends,
            // whereas the captured one belongs to the lambda object.
            co_await Completion<void>(never);
        };
        callbacks.dispose = [steps = &steps, never]() -> QCoro::Task<> {
            steps->append(u"dispose"_s);
            co_await Completion<void>(never);
        };
        callbacks.releaseHotKeys = [steps = &steps]() -> QCoro::Task<> {
            steps->append(u"hot keys"_s);
            co_return;
        };
        callbacks.destroy = [&steps] { steps.append(u"destroy"_s); };
        DesktopShutdown shutdown(callbacks, clock);
        // false asks for the exit, true would ask for the tray. The call returns as soon as the
        // first step has to wait.
        Completion<void> closed = share(shutdown.close(false));
        QVERIFY(shutdown.closing());
        // begin finishes without waiting, so the exit notice has already started by the time
        // close() returns.
        QCOMPARE(steps, (QStringList{u"begin"_s, u"exit notice"_s}));
        clock.advance(DesktopShutdown::exitNoticeLimit - Milliseconds(1));
        QCoreApplication::processEvents();
        QCOMPARE(steps.size(), 2);
        clock.advance(Milliseconds(1));
        // The disposal's limit starts to count when the disposal starts, so the test waits for
        // that step before it moves the clock again.
        QVERIFY(spinUntil([&] { return steps.size() == 4; }));
        // The disposal hangs as well, yet the hot keys are released without waiting for it. Only
        // the destroy is held back.
        QCOMPARE(steps.mid(2), (QStringList{u"dispose"_s, u"hot keys"_s}));
        // Stops one millisecond short of the limit to show that the window does not go early; the
        // single millisecond added below then has to be enough.
        clock.advance(DesktopShutdown::disposeLimit - Milliseconds(1));
        QCoreApplication::processEvents();
        QVERIFY(!closed.isDone());
        clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return closed.isDone(); }));
        QCOMPARE(steps.last(), u"destroy"_s);
        // Closing again, even to the tray, does nothing now.
        await(shutdown.close(true));
        QCOMPARE(steps.count(u"hide"_s), 0);
        // The steps that were given up on end late; nothing follows them.
        never.setDone();
        QCoreApplication::processEvents();
        QCOMPARE(steps.last(), u"destroy"_s);
    }

    // A program that never answers the shut-down's start cannot keep the
    // process alive: the window goes after the bound and the time-out is
    // raised; the later steps are not run.
    void unansweredBeginIsBounded()
    {
        RecordingClock clock;
        QStringList steps;
        Completion<void> never;
        DesktopShutdown::Callbacks callbacks;
        callbacks.hide = [] {};
        callbacks.begin = [never]() -> QCoro::Task<> { co_await Completion<void>(never); };
        // Makes a callback that logs the given name. The name is captured by value, because the
        // callback is called long after this function has returned.
        const auto step = [&steps](QString name) {
            return [&steps, name]() -> QCoro::Task<> {
                steps.append(name);
                co_return;
            };
        };
        callbacks.exitNotice = step(u"exit notice"_s);
        callbacks.dispose = step(u"dispose"_s);
        callbacks.releaseHotKeys = step(u"hot keys"_s);
        callbacks.destroy = [&steps] { steps.append(u"destroy"_s); };
        DesktopShutdown shutdown(callbacks, clock);
        bool timedOut = false;
        bool finished = false;
        // A lambda without captures that gets everything as parameters. Parameters are moved into
        // the coroutine's frame, while captures would vanish with the temporary lambda at the end
        // of this statement, with the coroutine still waiting.
        [](QCoro::Task<> closing, bool *timeout, bool *done) -> QCoro::Task<> {
            try {
                // A QCoro task can be moved but not copied. An error other than TimeoutError would
                // leave finished false, and the wait below would then fail.
                co_await std::move(closing);
            } catch (const TimeoutError &) {
                *timeout = true;
            }
            *done = true;
        }(shutdown.close(false), &timedOut, &finished);
        clock.advance(DesktopShutdown::beginShutdownLimit - Milliseconds(1));
        QCoreApplication::processEvents();
        QVERIFY(!finished);
        clock.advance(Milliseconds(1));
        QVERIFY(spinUntil([&] { return finished; }));
        QVERIFY(timedOut);
        QCOMPARE(steps, QStringList{u"destroy"_s});
        // Lets the suspended begin run to its end while the test's local objects still exist.
        never.setDone();
        QCoreApplication::processEvents();
    }

    void failedBeginStillDestroysTheWindow()
    {
        RecordingClock clock;
        QStringList steps;
        DesktopShutdown::Callbacks callbacks;
        callbacks.hide = [] {};
        callbacks.begin = []() -> QCoro::Task<> {
            throw PlatformError(u"engine_handler_failed"_s);
            // Never reached, but it makes the lambda a coroutine. The error is then stored in the
            // task and raised when the task is awaited, instead of leaving the call itself at
            // once.
            co_return;
        };
        const auto none = []() -> QCoro::Task<> { co_return; };
        callbacks.exitNotice = none;
        callbacks.dispose = none;
        callbacks.releaseHotKeys = none;
        callbacks.destroy = [&steps] { steps.append(u"destroy"_s); };
        DesktopShutdown shutdown(callbacks, clock);
        // The error is passed on to the caller and not swallowed, but the window has been
        // destroyed by then.
        QVERIFY_THROWS_EXCEPTION(PlatformError, await(shutdown.close(false)));
        QCOMPARE(steps, QStringList{u"destroy"_s});
    }
};

// The plus sign turns the lambda, which has no captures, into a plain function pointer.
PLIMOR_TEST_ENTRY(+[](int argc, char **argv) {
    // Has to exist before the tests run, because their timers, sockets and processEvents() calls
    // need the application's event loop.
    QCoreApplication app(argc, argv);
    DesktopLifecycleTest lifecycle;
    DesktopShutdownTest shutdown;
    // A single | evaluates both calls, so the second class runs even when the first one fails, and
    // the result is non-zero if either failed. With || the second run would be skipped.
    return QTest::qExec(&lifecycle, argc, argv) | QTest::qExec(&shutdown, argc, argv);
})

#include "tst_desktop_lifecycle.moc"
