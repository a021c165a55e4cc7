// What a deafened user hears and what a gain change costs, with real media:
// two clients of one process call each other on the loopback interface,
// and the test reads the far end's volume and the capture's gain where the
// plugin keeps them.

#include "call_test_support.h"
#include "media_plugin/audio_chain.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/remote_audio_output.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cmath>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class CallPlaybackTest : public QObject {
    Q_OBJECT

    CallHarness _harness;

    // The volume a far end's track plays at in the plugin; none before its
    // audio arrived.
    std::optional<double> playbackVolume(const CallClient &client, const QString &userId, const QString &trackId)
    {
        const std::shared_ptr<PeerLink> peer = client.peer(userId);
        const auto connection = peer ? _harness.media().plugin().peerConnection(peer->connection) : nullptr;
        if (!connection)
            return std::nullopt;
        for (const auto &record : connection->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == trackId)
                return RemoteAudioOutput::volume(record->sourcePad);
        return std::nullopt;
    }

    bool playsAt(const CallClient &client, const QString &userId, double volume)
    {
        const std::shared_ptr<PeerLink> peer = client.peer(userId);
        if (!peer || peer->audioTracks.isEmpty())
            return false;
        for (auto track = peer->audioTracks.cbegin(); track != peer->audioTracks.cend(); ++track) {
            const std::optional<double> played = playbackVolume(client, userId, track.key());
            if (!played || std::abs(*played - volume) > 1e-6)
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void init() { QVERIFY(_harness.start()); }
    void cleanup() { _harness.stop(); }

    void deafeningSilencesEveryFarEndAndTheGainNeedsNoNewOffer()
    {
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"78"_s, {u"1001"_s, u"1002"_s});
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        test::await(alice.call->joined({u"1001"_s, u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));
        // Once Alice's microphone is announced and heard, it plays as it came.
        QVERIFY(spinUntil([&] { return bob.peer(u"1001"_s)->sourcesKnown; }, mediaTimeoutMs));
        QVERIFY(spinUntil([&] { return playsAt(bob, u"1001"_s, 1.0); }, mediaTimeoutMs));

        test::await(bob.call->deafen(true), mediaTimeoutMs);
        QVERIFY(playsAt(bob, u"1001"_s, 0.0));
        QVERIFY(!bob.call->lastError());
        test::await(bob.call->deafen(false), mediaTimeoutMs);
        QVERIFY(playsAt(bob, u"1001"_s, 1.0));

        // The gain changes in the capture path: no new stream, no new offer.
        const LocalMediaStream microphone = *bob.call->microphoneStream();
        const qsizetype offers = alice.signals.size();
        test::await(bob.call->microphoneGain(1.5), mediaTimeoutMs);
        QCOMPARE(AudioManager::sharedInstance().capturePostProcessingAdapter().microphoneGain(), 1.5f);
        QCOMPARE(bob.call->microphoneStream()->streamId, microphone.streamId);
        QVERIFY(!bob.peer(u"1001"_s)->negotiationPending);
        QCOMPARE(alice.signals.size(), offers);
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallPlaybackTest)
#include "tst_call_playback.moc"
