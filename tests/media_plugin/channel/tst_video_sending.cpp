// A camera's video sent from one connection of the plugin to another over
// the loopback interface, driven through the library's binding: the far
// end's frames, a paused encoding and the caps a sender's encoding sets.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "media_plugin/peer_connection.h"
#include "media_plugin/video_send_feed.h"

#include <gst/gst.h>

#include <atomic>

// Named apart: the channel tests build as one unit, and their helpers
// share names.
namespace plimor::test::video_sending {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

// The two caps let a test ask for either size through the constraints it passes to getUserVideo.
// Both run at 30/1, which is where the 30.0 expected in the frame-rate rows comes from. A test
// that needs another picture replaces only the source.
MediaPluginOptions withCamera(const QString &source = text("videotestsrc is-live=true"))
{
    MediaPluginOptions options = offlineMediaOptions();
    options.cameras = {TestCamera{text("desk"), text("desk camera"),
                                  text("video/x-raw,format=YUY2,width=320,height=240,framerate=30/1;"
                                       "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"),
                                  source}};
    return options;
}

using Peer = LoopbackPeer;

// A sends its camera to B; B's far-end track is watched once it comes.
struct VideoCall {
    // Creates both connections, joins their candidate paths and adds the camera to A, but
    // negotiates nothing. Tests can therefore inspect or change the sender before the first offer,
    // and those that need frames call negotiate() and then watchFarTrack().
    VideoCall(MediaHost &host, WebRtcBinding &binding, const QVariantMap &constraints)
        : host(host),
          binding(binding),
          a(binding, settle(binding.createPeerConnection({}))),
          b(binding, settle(binding.createPeerConnection({})))
    {
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        camera = settle(binding.getUserVideo(constraints));
        // The reply's sender id is kept because setEncoding() and sender() find the camera's
        // sender by it.
        senderId = settle(binding.addTrack(a.id, camera.videoTrackIds.first(), {camera.streamId}))
                       .value(text("senderId"))
                       .toString();
    }
    ~VideoCall()
    {
        // The sink's callback writes to this object's members, so it is detached before anything
        // else goes. A set farTrack means the sink was attached, since watchFarTrack() sets both
        // together.
        if (farTrack)
            farTrack->frames->detach(sink);
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(camera.streamId));
    }

    // The helper fills in the offer through the pointer, and its SDP is returned for tests that
    // check the text. The call is qualified because this member hides the free function of the
    // same name. The coroutine uses the members after it resumes, so the VideoCall must outlive
    // the task.
    QCoro::Task<QString> negotiate()
    {
        SessionDescription offer;
        co_await test::negotiate(binding, a.id, b.id, &offer);
        co_return offer.sdp;
    }

    // Watches B's far-end video track once it is announced.
    bool watchFarTrack()
    {
        // Null when no track came, in which case no sink is attached and the caller gets false.
        // Meant to be called once for each VideoCall: only one sink id is kept for the destructor
        // to detach.
        farTrack = waitForRemoteVideo(host, b.id);
        const bool found = farTrack != nullptr;
        if (found)
            sink = farTrack->frames->attach([this](const VideoFrame &frame) {
                // The values are atomics so that frames may be delivered on a thread other than
                // the test's.
                width.store(frame.image.width());
                height.store(frame.image.height());
                // The test picture's top left corner is light grey.
                brightness.store(qGray(frame.image.pixel(8, 8)));
                // Counted last: a test that has seen the count grow then reads a size and
                // brightness at least as new as that frame.
                ++frames;
            });
        return found;
    }

    bool framesGrow() { return test::framesGrow(frames); }
    int stalledFrames() { return test::stalledFrames(frames); }

    // Goes through the channel call and not the binding, so a test can compare the whole reply: a
    // map whose "result" is true when the encoding was taken and false when it was refused. The
    // list holds exactly one encoding.
    QVariant setEncoding(const QVariantMap &encoding)
    {
        return host.value(text("rtpSenderSetParameters"),
                          args({{"peerConnectionId", a.id},
                                {"rtpSenderId", senderId},
                                {"parameters", args({{"encodings", QVariantList{encoding}}})}}));
    }

    // Looks through A's transceivers in the plugin itself; an empty id means the camera's own
    // sender. The record stays owned by the connection, and the result is nullptr when no sender
    // has the id.
    TransceiverRecord *sender(const QString &id = {})
    {
        for (const auto &record : host.plugin().peerConnection(a.id)->transceivers())
            if (record->senderId == (id.isEmpty() ? senderId : id))
                return record.get();
        return nullptr;
    }

    // Reads the rate from the running encoder element and not from the stored parameters, so it
    // shows that a cap really got there. The sender must exist and have its send branch.
    int encoderBitrate(const QString &id = {})
    {
        GstElement *encoder = gst_bin_get_by_name(GST_BIN(sender(id)->sendBranch), "encoder");
        // No row expects -1, so a property that was not read cannot pass for a real rate.
        gint bitrate = -1;
        g_object_get(encoder, "target-bitrate", &bitrate, nullptr);
        // gst_bin_get_by_name returns a new reference, which has to be given back here.
        gst_object_unref(encoder);
        return bitrate;
    }

    // Both are references, and the destructor still uses the binding: declare the host and the
    // binding before the call, so that they are destroyed after it.
    MediaHost &host;
    WebRtcBinding &binding;
    Peer a;
    Peer b;
    LocalMediaStream camera;
    QString senderId;
    std::shared_ptr<MediaTrack> farTrack;
    // Means something only while farTrack is set.
    std::uint64_t sink = 0;
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    // Holds -1 until the first frame. That is also below the limit for black, so a test must see
    // the light picture before it waits for the dark one.
    std::atomic<int> brightness{-1};
};

QVariantMap size(int width, int height)
{
    return QVariantMap{{text("width"), width}, {text("height"), height}};
}

// The first video section of an offer, told to the answerer as one its
// sender has stopped sending on, while the sender's branch goes on.
SessionDescription withFirstVideoQuiet(SessionDescription offer)
{
    // Splitting and joining on the same separator leaves every line that is not rewritten as it
    // was, including the empty last piece after the final line break.
    QStringList lines = offer.sdp.split(text("\r\n"));
    bool seen = false;
    bool inFirst = false;
    for (QString &line : lines) {
        if (line.startsWith(text("m="))) {
            // Each m= line opens a section and settles inFirst anew. With audio, video, video:
            // audio leaves both flags false, the first video sets both, and the second finds seen
            // set and clears inFirst, so its direction is kept.
            inFirst = !seen && line.startsWith(text("m=video"));
            seen = seen || inFirst;
        } else if (inFirst && (line == text("a=sendrecv") || line == text("a=sendonly"))) {
            line = text("a=inactive");
        }
    }
    offer.sdp = lines.join(text("\r\n"));
    return offer;
}

// Only the answerer gets the altered offer; the offerer sets its own unchanged and so has no cause
// to stop its branch. The ids are taken by value because the coroutine needs them after it has
// been suspended.
QCoro::Task<> negotiateFirstVideoQuiet(WebRtcBinding &binding, QString offerer, QString answerer)
{
    const SessionDescription offer = co_await binding.createOffer(offerer);
    co_await binding.setLocalDescription(offerer, offer);
    co_await binding.setRemoteDescription(answerer, withFirstVideoQuiet(offer));
    const SessionDescription answer = co_await binding.createAnswer(answerer);
    co_await binding.setLocalDescription(answerer, answer);
    co_await binding.setRemoteDescription(offerer, answer);
}

} // namespace

// Each test and each data row builds its own host, binding and call, so no pause, mute or cap
// carries over to the next.
class VideoSendingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aCameraArrivesAtTheFarEndAtItsSize_data()
    {
        // width and height are what the camera is asked for; farWidth and farHeight are what must
        // arrive. They differ only in the turned row, where 320 x 240 becomes 240 x 320.
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("farWidth");
        QTest::addColumn<int>("farHeight");
        const QString plain = text("videotestsrc is-live=true");
        QTest::newRow("320 x 240") << plain << 320 << 240 << 320 << 240;
        QTest::newRow("640 x 480") << plain << 640 << 480 << 640 << 480;
        // The far end cannot be told of a turn, so it gets the picture
        // upright.
        QTest::newRow("a quarter-turned camera arrives upright")
            << text("videotestsrc is-live=true ! taginject tags=\"image-orientation=rotate-90\"") << 320 << 240 << 240
            << 320;
    }
    void aCameraArrivesAtTheFarEndAtItsSize()
    {
        QFETCH(QString, source);
        QFETCH(int, width);
        QFETCH(int, height);
        MediaHost host(withCamera(source));
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(width, height));

        const QString offer = settle(call.negotiate());
        QVERIFY2(offer.contains(text("m=video")) && offer.contains(text("VP8/90000")), qPrintable(offer));
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());
        // Read after framesGrow(), so the size comes from a frame that arrived and not from the
        // initial 0.
        QTEST(call.width.load(), "farWidth");
        QTEST(call.height.load(), "farHeight");

        // Without a sender the map stays empty, and the comparison below fails instead of a null
        // record being read.
        const QVariantMap sender =
            call.sender() ? host.plugin().peerConnection(call.a.id)->senderMap(*call.sender()) : QVariantMap{};
        QCOMPARE(sender.value(text("track")).toMap().value(text("kind")), QVariant(text("video")));
    }

    void anInactiveEncodingStopsTheFramesAndResumesThem()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        settle(call.negotiate());
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());

        QCOMPARE(call.setEncoding(QVariantMap{{text("active"), false}}), QVariant(args({{"result", true}})));
        const int stalled = call.stalledFrames();
        // Shows that frames had been flowing before the pause, so the stall is not just a call
        // that never started.
        QVERIFY(stalled > 5);
        // Still nothing once the stall is over: the pause holds.
        QTest::qWait(1000);
        QCOMPARE(call.frames.load(), stalled);

        QCOMPARE(call.setEncoding(QVariantMap{{text("active"), true}}), QVariant(args({{"result", true}})));
        // The same sender resumes without another negotiation.
        QVERIFY(call.framesGrow());
    }

    void aDisabledCameraSendsBlackFramesUntilEnabled()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        settle(call.negotiate());
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());
        // The light picture must be seen first: it proves that the sampled pixel follows the
        // camera, and rules out the initial -1 passing as black below.
        QTRY_VERIFY_WITH_TIMEOUT(call.brightness.load() > 120, negotiationTimeoutMs);

        const QString trackId = call.camera.videoTrackIds.first();
        settle(binding.setTrackEnabled(trackId, false));
        QTRY_VERIFY_WITH_TIMEOUT(call.brightness.load() < 40, negotiationTimeoutMs);
        // Fresh frames must keep coming while the camera is disabled, so the dark pixel is not
        // merely the last frame left standing. The size must stay the same, and the newer frames
        // must still be black.
        QVERIFY(call.framesGrow());
        QCOMPARE(call.width.load(), 320);
        QVERIFY(call.brightness.load() < 40);

        settle(binding.setTrackEnabled(trackId, true));
        QTRY_VERIFY_WITH_TIMEOUT(call.brightness.load() > 120, negotiationTimeoutMs);
    }

    // The refused track is not taken on: the sender keeps sending the
    // camera.
    void aMicrophoneCannotReplaceTheCamera()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        const LocalMediaStream microphone = settle(binding.getUserAudio());
        // Uses host.call because the refusal itself is the expected result: there must be a reply,
        // and it must be an error.
        const auto reply =
            host.call(text("rtpSenderReplaceTrack"), args({{"peerConnectionId", call.a.id},
                                                           {"rtpSenderId", call.senderId},
                                                           {"trackId", microphone.audioTrackIds.first()}}));
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(call.sender()->senderTrack->id, call.camera.videoTrackIds.first());
        QVERIFY(call.sender()->videoSink != 0);
        // The call's destructor disposes only of the camera's stream, so this one is released
        // here.
        settle(binding.disposeStream(microphone.streamId));

        settle(call.negotiate());
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());
    }

    void anEncodingsCapsReachTheBranch_data()
    {
        QTest::addColumn<QVariantMap>("encoding");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<double>("framerate");

        // With no caps the branch sends at its default and the track's rate.
        QTest::newRow("no caps") << QVariantMap{} << true << 1000000 << 30.0;
        QTest::newRow("bitrate cap") << QVariantMap{{text("maxBitrate"), 300000}} << true << 300000 << 30.0;
        QTest::newRow("frame-rate cap") << QVariantMap{{text("maxFramerate"), 10}} << true << 1000000 << 10.0;
        QTest::newRow("both caps") << QVariantMap{{text("maxBitrate"), 150000}, {text("maxFramerate"), 15.5}} << true
                                   << 150000 << 15.5;
        // Nothing is changed by what the encoder cannot keep to.
        QTest::newRow("a bitrate of 0") << QVariantMap{{text("maxBitrate"), 0}} << false << 1000000 << 30.0;
        QTest::newRow("a frame rate of 0") << QVariantMap{{text("maxFramerate"), 0}} << false << 1000000 << 30.0;
    }
    void anEncodingsCapsReachTheBranch()
    {
        QFETCH(QVariantMap, encoding);
        QFETCH(bool, result);
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        // No negotiation is needed: adding the track already gives the sender its branch and feed.
        // The checks below read through both.
        QVERIFY(call.sender() && call.sender()->videoFeed);

        QCOMPARE(call.setEncoding(encoding), QVariant(args({{"result", result}})));
        QTEST(call.encoderBitrate(), "bitrate");
        QTEST(call.sender()->videoFeed->maxFramerate(), "framerate");
        // A refused encoding must not be remembered either, or the stored parameters would
        // disagree with the encoder.
        if (!result)
            QCOMPARE(call.sender()->senderParameters.encodings.front().maxBitrate, std::optional<qint64>());
    }

    // A transceiver added with the camera starts at its first encoding's
    // caps.
    void aTransceiversFirstEncodingReachesTheBranch()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        const QVariantMap encoding{{text("maxBitrate"), 200000}, {text("maxFramerate"), 12}};
        // The same camera track gets a second sender on A, whose id is nested under "sender" in
        // the reply.
        const QVariantMap transceiver =
            host.value(text("addTransceiver"),
                       args({{"peerConnectionId", call.a.id},
                             {"trackId", call.camera.videoTrackIds.first()},
                             {"transceiverInit", args({{"sendEncodings", QVariantList{encoding}}})}}))
                .toMap();
        const QString id = transceiver.value(text("sender")).toMap().value(text("senderId")).toString();
        QVERIFY(call.sender(id) && call.sender(id)->videoFeed);
        QCOMPARE(call.encoderBitrate(id), 200000);
        QCOMPARE(call.sender(id)->videoFeed->maxFramerate(), 12.0);
        // The first sender is not touched.
        QCOMPARE(call.encoderBitrate(), 1000000);
    }

    // A section the far end stops sending on ends while its packets are
    // still on the way; the connection goes on receiving the far end's
    // other tracks.
    void aQuietSectionLeavesTheFarEndsNextCameraFlowing()
    {
        MediaHost host(withCamera());
        WebRtcBinding binding(host.engine.libraryMessenger());
        VideoCall call(host, binding, size(320, 240));
        settle(call.negotiate());
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());

        settle(negotiateFirstVideoQuiet(binding, call.a.id, call.b.id));
        // The first camera's late packets reach the ended section.
        QTest::qWait(1000);
        const LocalMediaStream next = settle(binding.getUserVideo(size(320, 240)));
        settle(binding.addTrack(call.a.id, next.videoTrackIds.first(), {next.streamId}));
        // The first camera's branch is still sending, so this offer has to be altered again;
        // otherwise the answerer would be told that the first section had come back.
        settle(negotiateFirstVideoQuiet(binding, call.a.id, call.b.id));

        // The first far-end track is handed over so that the wait is for a different one.
        const std::shared_ptr<MediaTrack> nextTrack = waitForRemoteVideo(host, call.b.id, call.farTrack);
        QVERIFY(nextTrack);
        // A separate counter, so that frames of the first camera cannot pass for growth of the
        // second.
        std::atomic<int> frames{0};
        const std::uint64_t sink = nextTrack->frames->attach([&](const VideoFrame &) { ++frames; });
        // The result is kept and checked last: a failing QVERIFY returns at once, which would
        // leave the sink attached to a local counter that is gone.
        const bool grew = test::framesGrow(frames);
        nextTrack->frames->detach(sink);
        settle(binding.disposeStream(next.streamId));
        QVERIFY(grew);
    }
};

} // namespace plimor::test::video_sending

PLIMOR_TEST_GUILESS_MAIN(plimor::test::video_sending::VideoSendingTest)
#include "tst_video_sending.moc"
