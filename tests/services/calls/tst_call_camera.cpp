// One engine's camera reaches the other over real media: the far end gets a
// video track announced as the camera, and turning the camera off and on
// again leaves one camera sender. The process has one test camera.

#include "call_test_support.h"
#include "support/test_main/test_main.h"

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

MediaPluginOptions callCameraOptions()
{
    MediaPluginOptions options = offlineMediaOptions();
    // The last string is a GStreamer source that generates its own picture, so no camera device is
    // needed; is-live=true makes it deliver frames at the pace of the clock. The caps string fixes
    // them at 320x240 and 30 frames a second.
    options.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                   u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                   u"videotestsrc is-live=true"_s}};
    return options;
}

} // namespace

class CallCameraMeshTest : public QObject {
    Q_OBJECT

    CallHarness _harness;

    // The tracks a connection sends video of.
    QStringList sentVideo(const QString &connection)
    {
        // Asks the media plugin itself, over the messenger the engines use, so the answer does not
        // depend on what an engine believes it is sending.
        WebRtcBinding binding(_harness.media().engine.libraryMessenger());
        QStringList tracks;
        for (const RtpSenderInfo &sender : test::await(binding.senders(connection), mediaTimeoutMs))
            if (sender.trackId && sender.kind == u"video")
                tracks.append(*sender.trackId);
        return tracks;
    }

private Q_SLOTS:
    void init() { QVERIFY(_harness.start(callCameraOptions())); }
    void cleanup() { _harness.stop(); }

    void aCameraReachesTheFarEndAndOnOffOnLeavesOne()
    {
        // The harness holds each client by pointer, so this reference stays valid when the second
        // client is added.
        CallClient &alice = _harness.addClient(u"1001"_s);
        CallClient &bob = _harness.addClient(u"1002"_s);
        QVERIFY(_harness.online(alice) && _harness.online(bob));
        const JsonMap record = addFakeCall(_harness.service(), u"78"_s, {u"1001"_s, u"1002"_s}, true);
        _harness.begin(alice, record.copy());
        _harness.begin(bob, record.copy());
        // The test tells only alice that the other side has joined, yet the wait below needs the
        // link up at both ends.
        test::await(alice.call->joined({u"1002"_s}), mediaTimeoutMs);
        QVERIFY(spinUntil([&] { return alice.connectedTo(u"1002"_s) && bob.connectedTo(u"1001"_s); }, mediaTimeoutMs));

        test::await(alice.call->camera(true), mediaTimeoutMs);
        QVERIFY(alice.call->cameraOn());
        const QStringList camera = alice.call->sentCamera()->videoTrackIds;
        QCOMPARE(camera.size(), 1);
        QVERIFY(spinUntil([&] { return bob.call->remoteVideo(u"1001"_s, false).has_value(); }, mediaTimeoutMs));
        // Bob's sources are keyed by the track id alice sends under, so her id can be looked up
        // directly on his side.
        QCOMPARE(string(bob.peer(u"1001"_s)->mediaSources[camera.first()]), u"camera"_s);
        QCOMPARE(sentVideo(alice.peer(u"1002"_s)->connection), camera);

        test::await(alice.call->camera(false), mediaTimeoutMs);
        QVERIFY(!alice.call->cameraOn());
        QVERIFY(sentVideo(alice.peer(u"1002"_s)->connection).isEmpty());
        test::await(alice.call->camera(true), mediaTimeoutMs);
        QVERIFY(alice.call->cameraOn());
        // The ids are read again because the restarted camera may have a new track. Comparing the
        // whole list then also catches a sender left over from the first round.
        const QStringList again = alice.call->sentCamera()->videoTrackIds;
        QCOMPARE(sentVideo(alice.peer(u"1002"_s)->connection), again);
        // The new camera's picture reaches the far end, as the first did.
        QVERIFY(spinUntil(
            [&] {
                // The announcement and the stream can arrive in either order, so both must hold
                // for the new id; what remains of the first camera cannot satisfy this by itself.
                const std::shared_ptr<PeerLink> peer = bob.peer(u"1001"_s);
                return string(peer->mediaSources[again.first()]) == u"camera" &&
                       std::any_of(peer->videoStreams.begin(), peer->videoStreams.end(),
                                   [&](const auto &entry) { return entry.first == again.first(); });
            },
            mediaTimeoutMs));
        QVERIFY(!alice.call->lastError());
        QVERIFY(!bob.call->lastError());
    }
};

PLIMOR_TEST_GUILESS_MAIN(CallCameraMeshTest)
#include "tst_call_camera.moc"
