// Several signed-in states talking through one service double: two devices
// of one account hand a call over through the service's transfer answer,
// and two people call each other with real call engines on the loopback
// interface.

#include "calls_test_support.h"
#include "data/http/api_path.h"
#include "media_test_support.h"
#include "services/p2p_call_engine.h"
#include "state/navigation/navigation_state.h"
#include "state/voice/media_transfer_required.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/recording_clock.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace plimor;
using namespace plimor::test;

class CallsDevicesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingClock> clock;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<MediaHost> media;
    std::vector<std::shared_ptr<HttpApi>> engineApis;
    std::vector<std::shared_ptr<P2PCall>> engines;
    std::vector<std::unique_ptr<CallDevice>> devices;

    CallDevice &addDevice(const QString &userId, std::shared_ptr<P2PCall> engine)
    {
        devices.push_back(std::make_unique<CallDevice>(*service, *clock, userId, std::move(engine)));
        return *devices.back();
    }

    Channel conversationOf(const QString &userId, const JsonMap &conversation)
    {
        return Channel(service->records().channelFor(userId, conversation));
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_unique<RecordingClock>();
        service = std::make_unique<FakeService>(*clock);
        QVERIFY(service->start());
        service->records().addUser(u"1"_s);
        service->records().addUser(u"2"_s);
    }
    void cleanup()
    {
        // Every media pipeline is closed and gone before the plugin: one still
        // stopping its threads when the process ends takes GLib down with it.
        for (const std::shared_ptr<P2PCall> &engine : engines)
            await(engine->close(), 60000);
        devices.clear();
        engines.clear();
        // The engines' last replies land before their clients and the media
        // plugin go.
        spinUntil([] { return false; }, 200);
        engineApis.clear();
        media.reset();
        spinUntil([] { return false; }, 300);
        service.reset();
        clock.reset();
    }

    void aSecondDeviceTakesTheCallOverThroughTheTransfer()
    {
        const JsonMap dm = service->records().addConversation({u"1"_s, u"2"_s});
        const auto callerEngine = std::make_shared<RecordingCallEngine>();
        const auto laptopEngine = std::make_shared<RecordingCallEngine>();
        const auto desktopEngine = std::make_shared<RecordingCallEngine>();
        CallDevice &caller = addDevice(u"2"_s, callerEngine);
        CallDevice &laptop = addDevice(u"1"_s, laptopEngine);
        CallDevice &desktop = addDevice(u"1"_s, desktopEngine);
        QVERIFY(caller.connect() && laptop.connect() && desktop.connect());

        await(caller.calls().startCall(conversationOf(u"2"_s, dm)));
        QVERIFY(caller.calls().activeCall());
        const QString callId = string((*caller.calls().activeCall())[u"id"]);
        QVERIFY(spinUntil([&] { return laptop.calls().incomingCall() && desktop.calls().incomingCall(); }));

        // The laptop answers; the desktop stops ringing.
        await(laptop.calls().acceptCall());
        QVERIFY(laptop.calls().activeCall());
        QVERIFY(spinUntil([&] { return !desktop.calls().incomingCall(); }));

        // The desktop answers too and is told another device has the call.
        JsonMap launch;
        launch.insert(u"call_id"_s, callId);
        launch.insert(u"action"_s, u"accept"_s);
        std::function<QCoro::Task<>()> transfer;
        try {
            await(desktop.calls().handleCallLaunch(launch));
        } catch (const MediaTransferRequired &required) {
            transfer = required.retry;
        }
        QVERIFY(transfer);
        QVERIFY(!desktop.calls().activeCall());
        QVERIFY(laptop.calls().activeCall());

        await(transfer());
        QVERIFY(desktop.calls().activeCall());
        QCOMPARE(desktop.state->navigation().page(), u"call"_s);
        const QString ownership = *desktop.state->media().mediaOwnershipId();
        // The laptop lets go without telling the service; the caller's
        // engine learns where the user's media went.
        QVERIFY(spinUntil([&] { return !laptop.calls().activeCall(); }));
        QCOMPARE(service->count("POST", apiPathOf(u"calls"_s, callId, u"leave"_s)), 0);
        QVERIFY(spinUntil([&] { return !callerEngine->transfers.isEmpty(); }));
        QCOMPARE(callerEngine->transfers.first(), (std::pair<QString, QString>{u"1"_s, ownership}));
        QVERIFY(caller.calls().activeCall());
    }

    void twoPeopleCallEachOtherWithRealEngines()
    {
        media = std::make_unique<MediaHost>();
        const JsonMap dm = service->records().addConversation({u"1"_s, u"2"_s});
        // Each engine has a REST client of its own, signed in as its user.
        const auto engineFor = [this](const QString &userId) {
            auto api = std::make_shared<HttpApi>(*clock);
            api->setBaseUrl(service->baseUrl());
            api->setAccessToken(service->issueAccessToken(userId));
            engineApis.push_back(api);
            return std::make_shared<P2PCallEngine>(*api, media->engine.libraryMessenger(), u"/calls"_s, *clock);
        };
        const std::shared_ptr<P2PCallEngine> aliceEngine = engineFor(u"1"_s);
        const std::shared_ptr<P2PCallEngine> bobEngine = engineFor(u"2"_s);
        engines = {aliceEngine, bobEngine};
        CallDevice &caller = addDevice(u"1"_s, aliceEngine);
        CallDevice &callee = addDevice(u"2"_s, bobEngine);
        QVERIFY(caller.connect() && callee.connect());

        await(caller.calls().startCall(conversationOf(u"1"_s, dm)), 60000);
        // The call opens its own page.
        QCOMPARE(caller.state->navigation().page(), u"call"_s);
        QVERIFY(spinUntil([&] { return callee.calls().incomingCall().has_value(); }, 10000));

        await(callee.calls().acceptCall(), 60000);
        QCOMPARE(callee.state->navigation().page(), u"call"_s);
        QVERIFY(spinUntil(
            [&] {
                const auto toBob = aliceEngine->peer(u"2"_s);
                const auto toAlice = bobEngine->peer(u"1"_s);
                return toBob && toBob->connected && toAlice && toAlice->connected;
            },
            60000));

        await(caller.calls().hangUp(), 60000);
        QCOMPARE(caller.state->navigation().page(), u"chat"_s);
        // The call goes at once; the page follows once the engine closed.
        QVERIFY(spinUntil([&] { return !callee.calls().activeCall(); }, 10000));
        QVERIFY(spinUntil([&] { return callee.state->navigation().page() == u"chat"_s; }, 10000));
        QVERIFY(!aliceEngine->active() && !bobEngine->active());
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallsDevicesTest)
#include "tst_calls_devices.moc"
