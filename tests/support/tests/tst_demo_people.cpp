// The demo's people over the double's gateway: Bruno's one ring after the
// user's first sign-in, and the people with media, seated in Lounge and
// answering calls with a probe of their own in the call's room.

#include "core/json/readers.h"
#include "support/demo_service/demo_people.h"
#include "support/fake_service/fake_call_routes.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "support/test_network_interfaces.h"

#include <QJsonArray>
#include <QProcess>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// Each test starts its own service double, seeded account and session in init. The demo's people
// act on the double, while the gateway plays the user's device and gathers what it hears in
// _events, which the tests count.
class DemoPeopleTest : public QObject {
    Q_OBJECT

    ServiceFixture _fixture;
    TestNetworkInterfaces _interfaces;
    FakeSeededAccount _account;
    FakeSession _session;
    std::unique_ptr<SocketGateway> _gateway;
    // Kept across sign-ins within a test and emptied only in init, so a count covers earlier
    // connections too.
    QList<JsonMap> _events;

    FakeService &service() { return _fixture.service(); }

    qsizetype heard(const QString &type) const
    {
        return std::ranges::count_if(_events, [&](const JsonMap &event) { return event.value(u"t").toText() == type; });
    }

    // The user's device comes online; every connection identifies afresh.
    bool signInDevice()
    {
        _gateway = std::make_unique<SocketGateway>(_fixture.gatewayConfig(&_interfaces), _fixture.clock());
        bool online = false;
        connect(_gateway.get(), &SocketGateway::events, this, [this](const JsonMap &event) { _events.append(event); });
        connect(_gateway.get(), &SocketGateway::online, this, [&online](bool now) { online = now; });
        _gateway->connect(_session.access);
        const bool connected = QTest::qWaitFor([&] { return online; }, 5000);
        // The handler writes to the local `online` by reference, so it has to go before this
        // method returns, on a timeout as well; a later signal would otherwise write to a variable
        // that is gone.
        disconnect(_gateway.get(), &SocketGateway::online, this, nullptr);
        return connected;
    }

    // Counts the probe processes among the object's children. One that is still starting counts;
    // one that has ended does not, even if its object remains.
    static int probesOf(const DemoPeople &people)
    {
        int running = 0;
        for (const QProcess *probe : people.findChildren<QProcess *>())
            running += probe->state() != QProcess::NotRunning ? 1 : 0;
        return running;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(_fixture.start());
        _account = service().seedAccount();
        _session = service().signIn(_account.userId);
        _fixture.useSession(_session);
        _events.clear();
    }

    void cleanup()
    {
        // The gateway holds a reference to the fixture's clock, so it goes before the fixture
        // stops.
        _gateway.reset();
        _fixture.stop();
    }

    void brunoRingsOnceAfterTheFirstSignIn()
    {
        DemoPeople people(service(), _account);
        people.ringAfterSignIn(Milliseconds(3000));
        // Nobody is signed in yet: no time counts.
        _fixture.clock().advance(Milliseconds(10000));
        QVERIFY(signInDevice());
        // 2999 ms after sign-in is one short of the 3000 ms delay. The 10000 ms that passed before
        // sign-in would have set off the ring already if they counted.
        _fixture.clock().advance(Milliseconds(2999));
        // Virtual time is already set; this short real wait lets the event loop deliver a ring
        // that came too early.
        QTest::qWait(50);
        QCOMPARE(heard(u"CALL_CREATE"_s), 0);

        _fixture.clock().advance(Milliseconds(1));
        QVERIFY(QTest::qWaitFor([&] { return heard(u"CALL_CREATE"_s) == 1; }, 5000));
        for (const JsonMap &event : std::as_const(_events))
            if (event.value(u"t").toText() == u"CALL_CREATE")
                QCOMPARE(string(event.value(u"d").toMap()[u"call"].toMap()[u"caller"].toMap()[u"id"]),
                         _account.friendId);

        // Another sign-in rings no more.
        QVERIFY(signInDevice());
        // Twenty times the delay passes, and the count still holds the first ring, so 1 means that
        // nothing was added.
        _fixture.clock().advance(Milliseconds(60000));
        QTest::qWait(50);
        QCOMPARE(heard(u"CALL_CREATE"_s), 1);
    }

    void thePeopleWithMediaSitInTheLoungeAndAnswerCalls()
    {
        auto people = std::make_unique<DemoPeople>(service(), _account);
        QString error;
        QVERIFY2(people->startMedia(QStringLiteral(PLIMOR_SFU_PROBE), &error), qPrintable(error));
        QCOMPARE(probesOf(*people), 2);
        QVERIFY(fakeVoiceRooms(service()).sfuUrl.startsWith(u"ws://127.0.0.1:"_s));

        // Lounge is found by position, as the third channel listed for the account's first server,
        // so this depends on the order of the seeded channels.
        const QString lounge = _account.channelIds.value(_account.guildIds.first()).at(2);
        const JsonList states = await(_fixture.call(u"GET"_s, u"/channels/%1/voice-states"_s.arg(lounge))).toList();
        QCOMPARE(states.size(), 2);
        // The states are read by position too: Bruno is expected first and Carla second.
        const JsonMap bruno = states.at(0).toMap();
        QCOMPARE(string(bruno[u"user_id"]), _account.friendId);
        QVERIFY(bruno[u"video"].isTrue() && bruno[u"screen"].isTrue());
        QVERIFY(bruno[u"golive"].isMap());
        const JsonMap carla = states.at(1).toMap();
        QCOMPARE(string(carla[u"user_id"]), _account.memberId);
        QVERIFY(!carla[u"video"].isTrue() && !carla[u"screen"].isTrue() && carla[u"golive"].isMissing());

        // In the SFU double's room of the channel, with pictures: Bruno's
        // voice, camera and screen, Carla's voice.
        const auto sourcesIn = [&](const QString &identity, const QString &room) {
            // Only tracks that report media are listed. An unknown room or identity gives an empty
            // list, so callers can poll this before a probe has joined.
            QStringList sources;
            for (const QJsonValue &entry : people->sfu().state()[u"rooms"_s].toArray())
                if (entry[u"name"_s].toString() == room)
                    for (const QJsonValue &participant : entry[u"participants"_s].toArray())
                        if (participant[u"identity"_s].toString() == identity)
                            for (const QJsonValue &track : participant[u"tracks"_s].toArray())
                                if (track[u"has_media"_s].toBool())
                                    sources.append(track[u"source"_s].toString());
            return sources;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList sources = sourcesIn(_account.friendId, lounge);
                return sources.contains(u"microphone"_s) && sources.contains(u"camera"_s) &&
                       sources.contains(u"screen_share"_s);
            },
            60000));
        // Equality, unlike the checks for Bruno, also rules out further sources: a camera or a
        // second microphone track would keep this from matching.
        QVERIFY(QTest::qWaitFor([&] { return sourcesIn(_account.memberId, lounge) == QStringList{u"microphone"_s}; },
                                60000));

        QVERIFY(signInDevice());
        const JsonMap started =
            await(_fixture.call(u"POST"_s, u"/calls"_s, JsonMap{{u"channel_id"_s, _account.dmId}})).toMap();
        const QString callId = string(started[u"call"].toMap()[u"id"]);
        QCOMPARE(string(started[u"call"].toMap()[u"mode"]), u"sfu"_s);
        // Moves the virtual clock on for the answer; the wait below runs in real time while the
        // event travels to the device.
        _fixture.clock().advance(Milliseconds(2000));
        QVERIFY(QTest::qWaitFor([&] { return heard(u"CALL_UPDATE"_s) == 1; }, 5000));
        QCOMPARE(string(fakeCall(service(), callId)[u"state"]), u"active"_s);
        // The two probes in Lounge keep running and the answered call adds a third.
        QCOMPARE(probesOf(*people), 3);
        // The call's room carries the call's id as its name, where Lounge's carries the channel's
        // id.
        QVERIFY(QTest::qWaitFor([&] { return sourcesIn(_account.friendId, callId).contains(u"camera"_s); }, 60000));

        // Leaving ends only the call's probe, so the count falls from 3 back to the 2 in Lounge.
        await(_fixture.call(u"POST"_s, u"/calls/%1/leave"_s.arg(callId)));
        QVERIFY(QTest::qWaitFor([&] { return probesOf(*people) == 2; }, 10000));
        people.reset();
    }
};

// Registers under `demo_people`, the file name without `tst_` and its extension. A
// QCoreApplication is enough, as the test needs an event loop but no windows.
PLIMOR_TEST_GUILESS_MAIN(DemoPeopleTest)
#include "tst_demo_people.moc"
