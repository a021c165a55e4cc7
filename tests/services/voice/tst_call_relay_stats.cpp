// A voice room's call once the service moved it to the relay server: its
// connection readings come from the relay engine, its quality word is the
// room's, and its report is one body for the whole room connection. The
// relay engine is a recording double; REST goes to the service double.

#include "core/json/readers.h"
#include "front_test_support.h"
#include "services/p2p_call_engine.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The recording relay engine with the room's connection quality the test
// chooses.
class RelayStatsVoice : public FrontRecordingVoice {
public:
    using FrontRecordingVoice::FrontRecordingVoice;
    // Read anew on each call, so a test sets the room's quality by assigning to the field.
    QString quality() const override { return word; }
    QCoro::Task<std::optional<QVariantList>> mediaStats() override { co_return reports; }

    // Tests that leave this alone run with a room whose quality is not known yet.
    QString word = u"unknown"_s;
    // None: the engine has no room of its own.
    std::optional<QVariantList> reports;
};

// Builds one statistics entry with a single counter nested under "values", so sent and received
// bytes need two entries of different types.
QVariantMap relayStatsReport(const QString &id, const QString &type, const QString &member, qint64 bytes)
{
    return QVariantMap{{u"id"_s, id}, {u"type"_s, type}, {u"values"_s, QVariantMap{{member, bytes}}}};
}

} // namespace

// Each test starts a mesh call, lets an update move it to the relay, and then checks what the call
// reads from the recording engine and what it posts to the service double.
class CallRelayStatsTest : public QObject {
    Q_OBJECT

    FakeMediaChannel _media;
    // Members are destroyed in reverse order of declaration, so the call declared below goes
    // before the engine, the world and the service it was built from.
    std::unique_ptr<ServiceFixture> _service;
    std::shared_ptr<FrontWorld> _world;
    std::shared_ptr<RelayStatsVoice> _relay;
    std::unique_ptr<P2PCallEngine> _call;
    // Serves as both the call's id and its channel id, which is why the stats path is built from
    // it.
    QString _channelId;

    FakeService &service() { return _service->service(); }
    QString statsPath() const { return u"/voice/p2p/%1/stats"_s.arg(_channelId); }

    // The call begins as a mesh and the service moves it.
    bool beginMoved()
    {
        JsonMap record;
        record.insert(u"id"_s, _channelId);
        record.insert(u"channel_id"_s, _channelId);
        test::await(_call->begin(record, JsonMap{{u"ice_servers"_s, JsonList()}}, false, JsonMap(), u"1001"_s, false));
        JsonMap moved;
        moved.insert(u"id"_s, _channelId);
        moved.insert(u"mode"_s, u"sfu"_s);
        // The update is not awaited: the move goes on in the event loop, so both the path label
        // and the engine's connection are polled for. False means one of them did not come in
        // time.
        _call->update(moved);
        return spinUntil([&] { return _call->pathLabel() == u"sfu" && _relay->connected(); });
    }

private Q_SLOTS:
    void init()
    {
        _service = std::make_unique<ServiceFixture>();
        QVERIFY(_service->start());
        // Joining talks to the service double, so it has to be started first.
        _channelId = joinMeshRoom(*_service);

        _world = std::make_shared<FrontWorld>();
        _relay = std::make_shared<RelayStatsVoice>(_media.messenger(), _world, 0);
        _world->engines.append(_relay);
        // The factory hands out the engine the test holds, so changing a field on _relay changes
        // what the call sees.
        _call = std::make_unique<P2PCallEngine>(_service->api(), _media.messenger(), u"/voice/p2p"_s, _service->clock(),
                                                [this]() -> std::shared_ptr<VoiceEngine> { return _relay; });
    }

    void cleanup()
    {
        // The call closes while the service, the engine and the world still exist. The null checks
        // cover an init that stopped at its first check, before either object was made.
        if (_call && _call->active())
            test::await(_call->close());
        _call.reset();
        _relay.reset();
        if (_world)
            _world->engines.clear();
        _world.reset();
        _service->stop();
        _service.reset();
    }

    void aMovedCallAsksTheRelayEngineForReadings()
    {
        QVERIFY(beginMoved());
        const std::optional<ConnectionReading> reading = test::await(_call->connectionReading(u"1002"_s));
        QVERIFY(reading);
        QCOMPARE(reading->route, u"sfu"_s);
        // The log shows that the question reached the relay engine with the peer's id, and only
        // once.
        QCOMPARE(frontLogOf(*_world, u"sfu0"_s).count(u"reading 1002"_s), 1);
    }

    // Each row follows one word through two translations. The call keeps "unknown" as it is, but
    // the report turns it into "medium"; "poor" and "lost" both become "bad".
    void aMovedCallReportsOneBodyForTheRoom_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("reported");
        QTest::newRow("unknown") << u"unknown"_s << u"unknown"_s << u"medium"_s;
        QTest::newRow("excellent") << u"excellent"_s << u"good"_s << u"good"_s;
        QTest::newRow("poor") << u"poor"_s << u"bad"_s << u"bad"_s;
        QTest::newRow("lost") << u"lost"_s << u"bad"_s << u"bad"_s;
    }

    void aMovedCallReportsOneBodyForTheRoom()
    {
        QFETCH(QString, word);
        QFETCH(QString, quality);
        QFETCH(QString, reported);
        _relay->word = word;
        QVERIFY(beginMoved());
        test::await(_call->sample());
        QCOMPARE(_call->quality(), quality);
        QCOMPARE(_call->pathLabel(), u"sfu"_s);

        // Drops what joining, moving and sampling requested, so that the count below covers the
        // report alone.
        service().clearRequests();
        test::await(_call->report());
        const QList<FakeRequest> posted = service().requestsTo("POST", statsPath());
        QCOMPARE(posted.size(), 1);
        const JsonMap body = decodeJson(posted.first().body).toMap();
        // A room without its own statistics sends no byte totals.
        QCOMPARE(body.keys(),
                 QList<QString>({u"peer_id"_s, u"path"_s, u"local_candidate"_s, u"remote_candidate"_s, u"quality"_s}));
        // The key is there with a null value: the body speaks for the room and names no single
        // peer.
        QVERIFY(body[u"peer_id"].isNull());
        QCOMPARE(string(body[u"path"]), u"sfu"_s);
        QCOMPARE(string(body[u"local_candidate"]), u"unknown"_s);
        QCOMPARE(string(body[u"remote_candidate"]), u"unknown"_s);
        QCOMPARE(string(body[u"quality"]), reported);
    }

    // Counters are absolute values from the engine, while the report gives totals for the call, so
    // a counter that falls must add to the total instead of lowering it.
    void theRoomsBytesAreCountedSinceTheCallBegan()
    {
        QVERIFY(beginMoved());
        const auto counters = [&](qint64 sent, qint64 received) {
            _relay->reports = QVariantList{relayStatsReport(u"out"_s, u"outbound-rtp"_s, u"bytesSent"_s, sent),
                                           relayStatsReport(u"in"_s, u"inbound-rtp"_s, u"bytesReceived"_s, received)};
        };
        // Returns an empty map unless exactly one body was posted, so a lost or doubled report
        // fails the comparisons instead of reading a first element that may not exist.
        const auto reported = [&] {
            service().clearRequests();
            test::await(_call->report());
            const QList<FakeRequest> posted = service().requestsTo("POST", statsPath());
            return posted.size() == 1 ? decodeJson(posted.first().body).toMap() : JsonMap();
        };
        counters(3000, 1000);
        // The sample in between reads the counters too; nothing counts twice.
        test::await(_call->sample());
        counters(5000, 4000);
        JsonMap body = reported();
        QCOMPARE(body.keys(), QList<QString>({u"peer_id"_s, u"path"_s, u"bytes_sent"_s, u"bytes_received"_s,
                                              u"local_candidate"_s, u"remote_candidate"_s, u"quality"_s}));
        // 5000 is the counter's latest value; adding the sampled 3000 to it would have given 8000.
        QCOMPARE(body[u"bytes_sent"].toInteger(), 5000);
        QCOMPARE(body[u"bytes_received"].toInteger(), 4000);
        // The sender started again from nothing.
        counters(2000, 4500);
        body = reported();
        // The sent counter fell from 5000 to 2000, so the 2000 are new bytes on top: 5000 + 2000 =
        // 7000.
        QCOMPARE(body[u"bytes_sent"].toInteger(), 7000);
        // This counter only grew, from 4000 to 4500, so the total follows it. The two directions
        // are tracked apart.
        QCOMPARE(body[u"bytes_received"].toInteger(), 4500);
    }

    void aRoomThatIsNotConnectedReportsNothing()
    {
        QVERIFY(beginMoved());
        // Cleared only after the move, because beginMoved waits for a connected engine.
        _relay->isConnected = false;
        service().clearRequests();
        test::await(_call->report());
        QCOMPARE(service().count("POST", statsPath()), 0);
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallRelayStatsTest)
#include "tst_call_relay_stats.moc"
