// The SFU connection against the local SFU double (aiortc, a child process):
// a publication the double maps by its cid, audio and data between two
// clients of a room, data from the room itself, a cut signal that resumes,
// cut media that takes a new join, and a refused token that leaves nothing
// open. The clock is the system's:
// the double keeps real time.

#include "channel/binding_test_support.h"
#include "services/sfu/sfu_connection.h"
#include "sfu_test_support.h"
#include "support/sfu_double/sfu_double_process.h"
#include "support/test_main/test_main.h"

#include <QJsonArray>
#include <QUuid>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A limit of one minute in milliseconds for the waits on the child process, not a fixed delay.
constexpr int doubleTimeoutMs = 60000;

// One client of a room with a record of what its connection has emitted since construction. The
// slots capture this, so the object has to stay at one address for as long as the connection
// lives.
struct DoubleClient {
    // The slots are connected here, before connect() can be called, so a track or message that
    // arrives during the join is recorded too. The messenger belongs to the host's engine, so the
    // host has to outlive the client; the tests keep clients as locals and cleanup() drops the
    // host afterwards.
    explicit DoubleClient(MediaHost &host) : connection(host.engine.libraryMessenger())
    {
        QObject::connect(&connection, &SfuTransport::trackReceived,
                         [this](const SfuReceivedTrack &track) { tracks.append(track); });
        QObject::connect(&connection, &SfuTransport::dataReceived,
                         [this](const SfuDataMessage &message) { data.append(message); });
        QObject::connect(&connection, &SfuTransport::resumed, [this] { ++resumes; });
        QObject::connect(&connection, &SfuTransport::rejoined,
                         [this](const livekit::JoinResponse &join) { rejoins.append(join); });
    }

    // The join, or the failure's text.
    std::variant<livekit::JoinResponse, QString> connect(const QString &url, const QString &token)
    {
        // An SfuSignalError becomes the text in the variant, so a test can expect a refusal. Other
        // exception types pass through to the caller.
        try {
            SfuConnectOptions options;
            return test::await(connection.connect(QUrl(url), token, options), doubleTimeoutMs);
        } catch (const SfuSignalError &error) {
            return error.message;
        }
    }

    // Read from the connection's join on each call and not stored. A test that needs the value
    // from before a reconnect has to keep its own copy.
    QString sid() const { return q(connection.join().participant().sid()); }

    SfuConnection connection;
    QList<SfuReceivedTrack> tracks;
    QList<SfuDataMessage> data;
    int resumes = 0;
    // The whole join is kept, so a test can compare the new participant's sid with the double's
    // record.
    QList<livekit::JoinResponse> rejoins;
};

// Sums packetsReceived over the inbound-rtp entries of one peer connection, so entries with 12 and
// 9 packets give 21. The kind of media is not looked at: the count is audio because the test
// subscribes to nothing else. A failed call gives -1, which a polling caller takes as not there
// yet.
qint64 inboundAudioPackets(MediaHost &host, const QString &connectionId)
{
    const auto reply = host.call(u"getStats"_s, QVariantMap{{u"peerConnectionId"_s, connectionId}});
    if (!reply || !reply->isSuccess())
        return -1;
    qint64 packets = 0;
    for (const QVariant &item : reply->value().toMap().value(u"stats"_s).toList()) {
        const QVariantMap stat = item.toMap();
        if (stat.value(u"type"_s) == u"inbound-rtp"_s)
            packets += stat.value(u"values"_s).toMap().value(u"packetsReceived"_s).toLongLong();
    }
    return packets;
}

} // namespace

// Qt Test runs init() and cleanup() around each test slot, so the tests can reuse the room and the
// identity alice without meeting each other's state.
class SfuConnectionDoubleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        _host = std::make_unique<MediaHost>();
        _double = std::make_unique<SfuDoubleProcess>();
        // A fresh UUID for each start, so no two doubles are started with the same value.
        QVERIFY(_double->start(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }

    void cleanup()
    {
        // The double goes first, then the peer connections have to drain, and the host goes last
        // because the wait below still reads its plugin.
        _double.reset();
        QVERIFY(spinUntil([&] { return _host->plugin().peerConnections.isEmpty(); }, doubleTimeoutMs));
        // Closed pipelines run on for a grace time; see tst_connection.
        QTest::qWait(600);
        _host.reset();
    }

    void twoClientsExchangeAudioAndData()
    {
        DoubleClient alice(*_host);
        DoubleClient bob(*_host);
        // A failed join would hold the error text instead, and the test would stop here. Both
        // tokens name room-1, which is what lets bob subscribe to alice.
        QVERIFY(std::holds_alternative<livekit::JoinResponse>(
            alice.connect(_double->url(), _double->mint(u"alice"_s, u"Alice"_s, u"room-1"_s))));
        QVERIFY(std::holds_alternative<livekit::JoinResponse>(
            bob.connect(_double->url(), _double->mint(u"bob"_s, u"Bob"_s, u"room-1"_s))));

        WebRtcBinding binding(_host->engine.libraryMessenger());
        const LocalMediaStream microphone = settle(binding.getUserAudio());
        SfuPublishRequest request;
        // The track's id doubles as the publication's cid, which is compared with the double's
        // record below.
        request.trackId = microphone.audioTrackIds.first();
        // The sid comes from the join, so the request can be filled in only after connect() has
        // succeeded.
        request.streamName = alice.sid() + u"|microphone"_s;
        request.request.set_name("microphone");
        request.request.set_type(livekit::AUDIO);
        request.request.set_source(livekit::MICROPHONE);
        const livekit::TrackInfo info = test::await(alice.connection.publish(request), doubleTimeoutMs);
        QVERIFY(q(info.sid()).startsWith(u"TR_"_s));
        // The double finds the incoming track's publication by its cid.

        QVERIFY(_double->waitForEvent(u"track_published"_s, u"alice"_s, doubleTimeoutMs));
        const QJsonArray published = _double->participant(u"alice"_s)[u"tracks"_s].toArray();
        // The size is checked first because first() must not be called on an empty array.
        QCOMPARE(published.size(), 1);
        QCOMPARE(published.first()[u"cid"_s].toString(), request.trackId);
        QCOMPARE(published.first()[u"sid"_s].toString(), q(info.sid()));

        // Bob asks for the track himself. Its sid goes in twice, in the flat list and under
        // alice's participant sid.
        livekit::SignalRequest subscription;
        subscription.mutable_subscription()->set_subscribe(true);
        subscription.mutable_subscription()->add_track_sids(info.sid());
        livekit::ParticipantTracks *tracks = subscription.mutable_subscription()->add_participant_tracks();
        tracks->set_participant_sid(alice.sid().toStdString());
        tracks->add_track_sids(info.sid());
        QVERIFY(bob.connection.sendSignal(subscription));
        QVERIFY(spinUntil([&] { return !bob.tracks.isEmpty(); }, doubleTimeoutMs));
        QCOMPARE(bob.tracks.first().participantSid, alice.sid());
        QCOMPARE(bob.tracks.first().trackSid, q(info.sid()));
        QCOMPARE(bob.tracks.first().kind, u"audio"_s);
        // An announced track does not prove that media flows, so at least 21 packets have to
        // arrive on bob's subscriber connection.
        QVERIFY(spinUntil([&] { return inboundAudioPackets(*_host, bob.connection.subscriberConnectionId()) > 20; },
                          doubleTimeoutMs));

        // Data: the double names the sender; its own packets name none.
        QVERIFY(spinUntil([&] { return test::await(alice.connection.sendData("hello bob", u"chat"_s, {})); },
                          doubleTimeoutMs));
        QVERIFY(spinUntil([&] { return !bob.data.isEmpty(); }, doubleTimeoutMs));
        QCOMPARE(bob.data.first().payload, QByteArray("hello bob"));
        QCOMPARE(bob.data.first().topic, u"chat"_s);
        QCOMPARE(bob.data.first().senderIdentity, u"alice"_s);
        QCOMPARE(bob.data.first().senderSid, alice.sid());
        QVERIFY(_double->sendData(u"room-1"_s, u"notice"_s, "from the room"));
        QVERIFY(spinUntil([&] { return bob.data.size() >= 2; }, doubleTimeoutMs));
        QCOMPARE(bob.data[1].topic, u"notice"_s);
        QVERIFY(bob.data[1].senderIdentity.isEmpty());
        QVERIFY(bob.data[1].senderSid.isEmpty());

        // Both connections are closed before the microphone's stream is disposed, so the track is
        // not taken from a live publication.
        test::await(alice.connection.disconnect(), doubleTimeoutMs);
        test::await(bob.connection.disconnect(), doubleTimeoutMs);
        settle(binding.disposeStream(microphone.streamId));
    }

    void aCutSignalResumesAndCutMediaRejoins()
    {
        DoubleClient alice(*_host);
        QVERIFY(std::holds_alternative<livekit::JoinResponse>(
            alice.connect(_double->url(), _double->mint(u"alice"_s, u"Alice"_s, u"room-1"_s))));
        const QString sid = alice.sid();
        // Both of the double's connections have to be up before the cut. A participant without
        // these entries compares unequal, so the loop goes on polling.
        QVERIFY(spinUntil(
            [&] {
                const QJsonObject state = _double->participant(u"alice"_s);
                return state[u"publisher"_s] == u"connected"_s && state[u"subscriber"_s] == u"connected"_s;
            },
            doubleTimeoutMs));
        // Kept for two checks: a resume must leave this id as it is, and a rejoin must replace it.
        const QString publisher = alice.connection.publisherConnectionId();

        QVERIFY(_double->cutSignal(u"alice"_s));
        QVERIFY(spinUntil([&] { return alice.resumes == 1; }, doubleTimeoutMs));
        QVERIFY(_double->waitForEvent(u"resumed"_s, u"alice"_s, doubleTimeoutMs));
        // The same peer connection and the same sid are what tell a resume from a new join.
        QCOMPARE(alice.connection.publisherConnectionId(), publisher);
        QCOMPARE(_double->participant(u"alice"_s)[u"sid"_s].toString(), sid);

        // Cut media: webrtcbin cannot see the far end's connections go, so
        // the double asks for the full reconnect, which comes back as a new
        // participant of the same identity.
        QVERIFY(_double->cutMedia(u"alice"_s, true));
        QVERIFY(spinUntil([&] { return alice.rejoins.size() == 1; }, doubleTimeoutMs));
        QCOMPARE(alice.connection.state(), SfuTransport::State::Connected);
        QVERIFY(alice.connection.publisherConnectionId() != publisher);
        // The identity stays alice across the rejoin, so the sid is compared as well: without it,
        // the old participant's record could satisfy the wait.
        QVERIFY(spinUntil(
            [&] {
                const QJsonObject state = _double->participant(u"alice"_s);
                return state[u"sid"_s].toString() == q(alice.rejoins.first().participant().sid()) &&
                       state[u"publisher"_s] == u"connected"_s && state[u"subscriber"_s] == u"connected"_s;
            },
            doubleTimeoutMs));

        test::await(alice.connection.disconnect(), doubleTimeoutMs);
    }

    void aRefusedTokenLeavesNothingOpen()
    {
        // The refusal is set before connecting. It ends with this test, as init() starts a new
        // double for the next one.
        QVERIFY(_double->refuseTokens(true));
        DoubleClient alice(*_host);
        const auto outcome = alice.connect(_double->url(), _double->mint(u"alice"_s, u"Alice"_s, u"room-1"_s));
        QVERIFY(std::holds_alternative<QString>(outcome));
        // There is no wait here: by the time the failure reaches the caller, the state and the
        // peer connections must already be cleared.
        QCOMPARE(alice.connection.state(), SfuTransport::State::Disconnected);
        QVERIFY(_host->plugin().peerConnections.isEmpty());
        QVERIFY(_double->participant(u"alice"_s).isEmpty());
    }

private:
    std::unique_ptr<MediaHost> _host;
    std::unique_ptr<SfuDoubleProcess> _double;
};

PLIMOR_TEST_GUILESS_MAIN(SfuConnectionDoubleTest)
#include "tst_connection_double.moc"
