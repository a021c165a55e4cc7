// A call's camera and the far ends' video: the camera queue in which only
// the newest request runs, the capture that owns the camera's stream, the
// effects, and what the call shows of the far ends and takes away when
// video stops being allowed. The program is a fake that keeps each
// connection's senders; the call's REST requests go to the service double.

#include "camera_test_support.h"
#include "core/argument_error.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "front_test_support.h"
#include "services/camera_capture.h"
#include "services/camera_processing_session.h"
#include "services/p2p_call_engine.h"
#include "support/failure.h"
#include "support/fake_service/fake_voice_routes.h"
#include "support/service_fixture.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// An effect that needs segmentation, which the fake program cannot do. The tests use it to make
// the camera processor fail.
CameraEffectOptions cameraCallBlur()
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Blur;
    return options;
}

// Builds a stream description without asking the program for a camera, for the tests that drive
// CameraCapture directly and want to choose the track ids, including none or two.
LocalMediaStream cameraCallStream(const QString &id, QStringList video, QStringList audio = {})
{
    LocalMediaStream stream;
    stream.streamId = id;
    stream.videoTrackIds = std::move(video);
    stream.audioTrackIds = std::move(audio);
    return stream;
}

} // namespace

// Runs a real call engine between a fake program and a service double. The program numbers its
// captures in order, and the microphone opened at the start takes the first number, so the first
// camera is camera-2 on stream-2.
class CallCameraTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CameraProgram> _program;
    std::unique_ptr<ServiceFixture> _service;
    std::shared_ptr<FrontWorld> _world;
    std::unique_ptr<P2PCallEngine> _call;
    QString _channelId;
    // Offers posted to the service. They show whether a camera change led to a renegotiation.
    int _offers = 0;
    int _notified = 0;

    FakeService &service() { return _service->service(); }
    P2PCallEngine &call() { return *_call; }
    // Lists one entry for each capture that asked for video. A microphone request carries false
    // there, which converts to an empty map and is passed over.
    QStringList cameraRequests() const
    {
        QStringList requests;
        for (const QVariantMap &arguments : _program->argumentsOf(u"getUserMedia"_s))
            if (arguments.value(u"constraints"_s).toMap().value(u"video"_s).toMap().size() > 0)
                requests.append(u"camera"_s);
        return requests;
    }
    // The factory keeps a pointer to the program's messenger, so a capture must not use it after
    // cleanup() has destroyed the program.
    CameraCapture::CreateSession sessions() const
    {
        return [media = &_program->messenger()] { return CameraEffects(*media).createSession(); };
    }
    // The effect of each configuration sent for the camera processor.
    QStringList configuredEffects() const
    {
        QStringList effects;
        // Joins the track and the effect into one string, such as "v1 none", so that a whole
        // sequence of configurations can be compared at once.
        for (const QVariantMap &arguments : _program->argumentsOf(u"plimorCameraConfigure"_s))
            effects.append(arguments.value(u"trackId"_s).toString() + u" "_s +
                           arguments.value(u"configuration"_s).toMap().value(u"effect"_s).toString());
        return effects;
    }
    // Keeps the sent tracks whose id contains "camera". The microphone's track is dropped, so an
    // empty list means that no camera is sent, not that nothing is.
    QStringList sentCameras(const QString &connection = u"pc-1"_s) const
    {
        return _program->sentTracks(connection).filter(u"camera"_s);
    }

    // The full record a call starts with. Later updates in the tests carry only the id and the
    // field that changes.
    JsonMap record(bool videoAllowed = true) const
    {
        JsonMap call;
        call.insert(u"id"_s, _channelId);
        call.insert(u"channel_id"_s, _channelId);
        call.insert(u"video_allowed"_s, videoAllowed);
        return call;
    }

    // The call runs as a mesh with one peer ("1002" on "pc-1") unless told
    // otherwise.
    bool begin(JsonMap settings = JsonMap(), bool videoAllowed = true, QStringList peers = {u"1002"_s},
               bool videoCall = false)
    {
        test::await(_call->begin(record(videoAllowed), JsonMap{{u"ice_servers"_s, JsonList()}}, false, settings,
                                 u"1001"_s, videoCall));
        // The peers join one after the other, so their connections are numbered in list order: the
        // first is pc-1, the second pc-2.
        for (const QString &peer : peers)
            test::await(_call->joined({peer}));
        // False if the call did not start or a peer is missing, so the callers' QVERIFY stops the
        // test before it relies on either.
        return _call->active() && _call->peerIds().size() == peers.size();
    }

private Q_SLOTS:
    void init()
    {
        _offers = 0;
        _notified = 0;
        _program = std::make_unique<CameraProgram>();
        _service = std::make_unique<ServiceFixture>();
        // A failure here leaves init() early, with no world and no call. This is why cleanup()
        // checks both before using them.
        QVERIFY(_service->start());
        _channelId = joinMeshRoom(*_service);
        // The far ends are made up: their offers go nowhere.
        service().route("POST", u"/voice/p2p/{id}/signal"_s, [this](const FakeRequest &request) {
            // Every signal gets the same empty reply, but only offers are counted, so answers and
            // candidates do not blur the number.
            if (string(request.json().toMap()[u"type"]) == u"offer")
                ++_offers;
            return FakeReply::noContent();
        });
        _world = std::make_shared<FrontWorld>();
        // Stands in for the engine that the call switches to when it moves to the relay server.
        // What it is told to do is written to the world's log under "sfu0".
        auto relay = std::make_shared<FrontRecordingVoice>(_program->messenger(), _world, 0);
        _world->engines.append(relay);
        _call =
            std::make_unique<P2PCallEngine>(_service->api(), _program->messenger(), u"/voice/p2p"_s, _service->clock(),
                                            [relay]() -> std::shared_ptr<VoiceEngine> { return relay; });
    }

    void cleanup()
    {
        // The call is closed while the service and the program still run, because closing may need
        // both. Only then is it destroyed, ahead of the objects it was built on.
        if (_call && _call->active())
            test::await(_call->close());
        _call.reset();
        if (_world)
            _world->engines.clear();
        _world.reset();
        _service->stop();
        _service.reset();
        _program.reset();
    }

    // The device column has three forms: an invalid variant leaves the setting out, a nullptr
    // variant stores a JSON null, and a string is stored as it is. When a facing is asked for, it
    // replaces the chosen device, so cam-7 appears only in the "any" row.
    void theCameraIsAskedForAsTheSettingsAndFacingSay_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<QVariant>("device");
        QTest::addColumn<QString>("facingMode");
        QTest::addColumn<QString>("deviceId");
        QTest::newRow("front, device set") << u"front"_s << QVariant(u"cam-7"_s) << u"user"_s << QString();
        QTest::newRow("back, device set") << u"back"_s << QVariant(u"cam-7"_s) << u"environment"_s << QString();
        QTest::newRow("any, device set") << u"any"_s << QVariant(u"cam-7"_s) << QString() << u"cam-7"_s;
        QTest::newRow("any, default device") << u"any"_s << QVariant(u"default"_s) << QString() << QString();
        QTest::newRow("any, null device") << u"any"_s << QVariant::fromValue(nullptr) << QString() << QString();
        QTest::newRow("any, no device") << u"any"_s << QVariant() << QString() << QString();
        QTest::newRow("any, empty device") << u"any"_s << QVariant(QString()) << QString() << QString();
    }

    void theCameraIsAskedForAsTheSettingsAndFacingSay()
    {
        QFETCH(QString, front);
        QFETCH(QVariant, device);
        QFETCH(QString, facingMode);
        QFETCH(QString, deviceId);
        JsonMap settings;
        if (device.isValid())
            settings.insert(u"video_device"_s,
                            device.typeId() == QMetaType::Nullptr ? Json(nullptr) : Json(device.toString()));
        // No peers are needed: only the capture request is looked at.
        QVERIFY(begin(settings, true, {}));
        const std::optional<bool> facing = front == u"any" ? std::nullopt : std::optional<bool>(front == u"front");
        test::await(call().camera(true, facing));
        QVERIFY(call().cameraOn());

        // The start has already made a capture request for the microphone, so the camera's is the
        // last one.
        const QVariantMap constraints = _program->argumentsOf(u"getUserMedia"_s).last().value(u"constraints"_s).toMap();
        QCOMPARE(constraints.value(u"audio"_s), QVariant(false));
        const QVariantMap video = constraints.value(u"video"_s).toMap();
        QCOMPARE(video.value(u"width"_s).toInt(), 1280);
        QCOMPARE(video.value(u"height"_s).toInt(), 720);
        QCOMPARE(video.value(u"frameRate"_s).toInt(), 30);
        QCOMPARE(video.value(u"facingMode"_s).toString(), facingMode);
        // A missing key reads as an empty string, so its presence is checked on its own. The same
        // goes for deviceId.
        QCOMPARE(video.contains(u"facingMode"_s), !facingMode.isEmpty());
        QCOMPARE(video.value(u"deviceId"_s).toString(), deviceId);
        QCOMPARE(video.contains(u"deviceId"_s), !deviceId.isEmpty());
    }

    // Three requests are made while the first camera is still being opened. The camera may end up
    // neither off nor doubled, and each of the three callers must get an answer.
    void onOffOnLeavesOneCamera()
    {
        QVERIFY(begin());
        _program->holdCameras = true;
        Completion<void> first = plimor::share(call().camera(true));
        // Waits until the first request has really reached the program. Otherwise the later two
        // could overtake it before any camera was asked for.
        QVERIFY(spinUntil([&] { return _program->heldCameras() == 1; }));
        Completion<void> off = plimor::share(call().camera(false));
        Completion<void> last = plimor::share(call().camera(true));
        // The first request's camera comes after newer requests were made:
        // it is stopped, the "off" is skipped and only the last one runs.
        _program->releaseCameras();
        // releaseCameras() lets go of the cameras held at that moment, while holding stays on. The
        // last request's camera is therefore held in turn and needs a second release.
        QVERIFY(spinUntil([&] { return _program->heldCameras() == 1; }));
        _program->releaseCameras();
        QVERIFY(spinUntil([&] { return last.isDone(); }));
        // The overtaken requests end without an error: being replaced by a newer one is not a
        // failure for their callers.
        result(first);
        result(off);
        result(last);

        QVERIFY(call().cameraOn());
        // Two captures for three requests: the skipped "off" opens nothing, and the last request
        // gets camera-3 on stream-3.
        QCOMPARE(cameraRequests().size(), 2);
        QCOMPARE(_program->liveCameras(), QStringList({u"camera-3"_s}));
        QCOMPARE(sentCameras(), QStringList({u"camera-3"_s}));
        QCOMPARE(call().localCameraStream(), std::optional<QString>(u"stream-3"_s));
        // Only the first request's stream is disposed. The microphone's stream-1 and the running
        // stream-3 must not be in the list.
        QCOMPARE(_program->idsOf(u"streamDispose"_s, u"streamId"_s), QStringList({u"stream-2"_s}));

        // Off and on again: the old camera's sender goes, one new one comes.
        test::await(call().camera(false));
        QVERIFY(!call().cameraOn());
        QVERIFY(sentCameras().isEmpty());
        QVERIFY(_program->liveCameras().isEmpty());
        // Holding has to end first, or the awaited request below would wait for a release that
        // nobody makes.
        _program->holdCameras = false;
        test::await(call().camera(true));
        QCOMPARE(sentCameras(), QStringList({u"camera-4"_s}));
        QCOMPARE(_program->liveCameras(), QStringList({u"camera-4"_s}));
    }

    void aVideoCallsFirstCameraReachesEveryLaterPeer()
    {
        QVERIFY(begin(JsonMap(), true, {}, true));
        QVERIFY(call().cameraOn());
        QCOMPARE(_program->liveCameras(), QStringList({u"camera-2"_s}));
        // The camera is on before anybody has joined, so there is no one to send an offer to.
        QCOMPARE(_offers, 0);

        // The camera was started earlier, so the new connection must be given the tracks that
        // already exist: the microphone first, then the camera.
        test::await(call().joined({u"1002"_s}));
        QCOMPARE(_program->sentTracks(u"pc-1"_s), QStringList({u"microphone-1"_s, u"camera-2"_s}));
        // The camera fills one of the two video slots; one stays to receive.
        const QList<QVariantMap> slots = _program->argumentsOf(u"addTransceiver"_s);
        // Audio slots go through the same request, so only the video ones are counted.
        QCOMPARE(std::count_if(slots.begin(), slots.end(),
                               [](const QVariantMap &slot) { return slot.value(u"mediaType"_s) == u"video"_s; }),
                 1);
    }

    // The camera itself opens, but it cannot be added to the peer. The call must not stay half on:
    // the capture is released and the caller gets the platform's error.
    void aFailedRenegotiationLeavesTheCameraOff()
    {
        QVERIFY(begin());
        // Set after the start, when the microphone's track has already been added, so only the
        // camera's addTrack fails.
        _program->failing.insert(u"addTrack"_s);
        const auto failure = failureOf<PlatformError>(call().camera(true));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"addTrackFailed"_s);
        QVERIFY(!call().cameraOn());
        QVERIFY(!call().localCameraStream());
        QVERIFY(_program->liveCameras().isEmpty());

        // The queue goes on.
        _program->failing.clear();
        test::await(call().camera(true));
        QVERIFY(call().cameraOn());
        QCOMPARE(sentCameras().size(), 1);
    }

    // The move to the relay server happens while the camera is still being opened. The camera that
    // then arrives belongs to a path no longer in use, so it is stopped and not handed on.
    void aCameraAskedWhileMovingToTheRelayServerIsStopped()
    {
        QVERIFY(begin());
        _program->holdCameras = true;
        Completion<void> asked = plimor::share(call().camera(true));
        QVERIFY(spinUntil([&] { return _program->heldCameras() == 1; }));
        JsonMap moved;
        moved.insert(u"id"_s, _channelId);
        moved.insert(u"mode"_s, u"sfu"_s);
        call().update(moved);
        _program->releaseCameras();
        // Both ends are awaited, because the order in which the request finishes and the path
        // changes is not fixed.
        QVERIFY(spinUntil([&] { return asked.isDone() && call().pathLabel() == u"sfu"_s; }));
        result(asked);

        QVERIFY(!call().cameraOn());
        QVERIFY(_program->liveCameras().isEmpty());
        // The relay engine must not be told to turn a camera on either, as the request was made
        // for the mesh.
        QVERIFY(!frontLogOf(*_world, u"sfu0"_s).contains(u"camera on"_s));
    }

    void closingSkipsAQueuedRequest()
    {
        QVERIFY(begin());
        _program->holdCameras = true;
        Completion<void> running = plimor::share(call().camera(true));
        QVERIFY(spinUntil([&] { return _program->heldCameras() == 1; }));
        Completion<void> queued = plimor::share(call().camera(true, true));
        // Closing finishes while the camera is still held, so it does not wait for the running
        // request. The camera that arrives after it has to be released by that request itself.
        test::await(call().close());
        _program->releaseCameras();
        QVERIFY(spinUntil([&] { return running.isDone() && queued.isDone(); }));
        // Both callers see success; nothing was left capturing.
        result(running);
        result(queued);
        QVERIFY(!call().cameraOn());
        // One capture, from the running request. The queued one never reached the program.
        QCOMPARE(cameraRequests().size(), 1);
        QVERIFY(_program->liveCameras().isEmpty());
    }

    void aCallThatForbidsVideoRefusesTheCamera()
    {
        QVERIFY(begin(JsonMap(), false));
        const auto refusal = failureOf<CallStateError>(call().camera(true));
        // The refusal comes before any capture, so a forbidden camera is not opened even for a
        // moment.
        QVERIFY(refusal);
        QCOMPARE(QString::fromUtf8(refusal->what()), u"Video not permitted"_s);
        QVERIFY(cameraRequests().isEmpty());
        QVERIFY(!call().cameraOn());
        // Turning it off is always allowed.
        test::await(call().camera(false));
    }

    void effectsSetWhileOffApplyAtTheNextStart()
    {
        QVERIFY(begin());
        // With the camera off, the options are only stored: nothing is opened and the call
        // succeeds, even though this program cannot carry them out. The error comes at the next
        // start.
        test::await(call().setCameraEffects(cameraCallBlur(), false));
        QVERIFY(cameraRequests().isEmpty());

        // The program cannot segment: a camera with an effect fails clearly
        // and leaves nothing capturing.
        const auto failure = failureOf<PlatformError>(call().camera(true));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"camera_processing_unavailable"_s);
        QVERIFY(!call().cameraOn());
        QVERIFY(!call().localCameraStream());
        QVERIFY(_program->liveCameras().isEmpty());
        QVERIFY(sentCameras().isEmpty());

        // Options the processor refuses change nothing.
        CameraEffectOptions background;
        // A background effect without any frames is refused as an argument error, before the
        // processor is involved.
        background.effect = CameraEffect::Background;
        QVERIFY(failureOf<ArgumentError>(call().setCameraEffects(background, true)));
        // Setting plain options replaces the stored blur. Without this step the next start would
        // fail as the first one did.
        test::await(call().setCameraEffects(CameraEffectOptions(), false));
        test::await(call().camera(true));
        QVERIFY(call().cameraOn());
        QCOMPARE(sentCameras().size(), 1);
    }

    void failingEffectsTurnTheCameraOff()
    {
        QVERIFY(begin());
        test::await(call().camera(true));
        QCOMPARE(sentCameras(), QStringList({u"camera-2"_s}));
        // Added once the camera is on, so the count covers only what the failing effect causes.
        call().addListener([this] { ++_notified; });

        // On a running camera the effect is tried at once. When it fails, the raw picture is not
        // sent in its place: the camera goes off and its track is released and withdrawn from the
        // peer.
        const auto failure = failureOf<PlatformError>(call().setCameraEffects(cameraCallBlur(), false));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"camera_processing_unavailable"_s);
        QVERIFY(!call().cameraOn());
        QVERIFY(!call().localCameraStream());
        QVERIFY(_notified > 0);
        QVERIFY(_program->liveCameras().isEmpty());
        QVERIFY(sentCameras().isEmpty());
        // The refused options were not kept: the next camera starts plain.
        test::await(call().camera(true));
        QVERIFY(call().cameraOn());
    }

    void switchingTheCameraKeepsItsTrack()
    {
        QVERIFY(begin());
        // With the camera off there is no track to switch, so this succeeds and sends nothing.
        test::await(call().switchCamera());
        QVERIFY(_program->argumentsOf(u"mediaStreamTrackSwitchCamera"_s).isEmpty());
        test::await(call().camera(true));
        const int offers = _offers;
        test::await(call().switchCamera());
        // The same track is told to change cameras. No second capture is opened and no offer is
        // sent, because the peer goes on receiving the track it already has.
        QCOMPARE(_program->idsOf(u"mediaStreamTrackSwitchCamera"_s, u"trackId"_s), QStringList({u"camera-2"_s}));
        QCOMPARE(cameraRequests().size(), 1);
        QCOMPARE(_offers, offers);
    }

    void onlyAnnouncedVideoIsShown()
    {
        QVERIFY(begin(JsonMap(), true, {u"1002"_s, u"1003"_s}));
        const std::shared_ptr<PeerLink> peer = call().peer(u"1002"_s);
        // The first peer announces a camera and a screen but not mystery-2, and the second
        // announces nothing. Each unannounced track must stay hidden.
        peer->mediaSources.insert(u"cam-2"_s, u"camera"_s);
        peer->mediaSources.insert(u"screen-2"_s, u"screen"_s);
        _program->sendTrack(u"pc-1"_s, u"mystery-2"_s, u"video"_s);
        _program->sendTrack(u"pc-1"_s, u"screen-2"_s, u"video"_s);
        _program->sendTrack(u"pc-1"_s, u"cam-2"_s, u"video"_s);
        _program->sendTrack(u"pc-2"_s, u"mystery-3"_s, u"video"_s);
        // All four tracks must have arrived first. Otherwise an empty answer could simply mean
        // that a track was late.
        QVERIFY(spinUntil(
            [&] { return peer->videoStreams.size() == 3 && call().peer(u"1003"_s)->videoStreams.size() == 1; }));

        // The second argument chooses between the peer's screen (true) and its camera (false).
        QCOMPARE(call().remoteVideo(u"1002"_s, false), std::optional<QString>(u"stream-of-cam-2"_s));
        // A screen is shown only while this side watches it.
        QCOMPARE(call().remoteVideo(u"1002"_s, true), std::nullopt);
        QCOMPARE(call().remoteVideo(u"1003"_s, false), std::nullopt);
        QCOMPARE(call().remoteVideo(u"1003"_s, true), std::nullopt);
        // A user who is not in the call gives an empty answer, like one without video.
        QCOMPARE(call().remoteVideo(u"1004"_s, false), std::nullopt);
    }

    // Losing the permission works in both directions: this side's camera stops and the far end's
    // pictures are removed, while its voice must not be touched.
    void revokingVideoTakesEveryPictureAway()
    {
        QVERIFY(begin());
        test::await(call().camera(true));
        const std::shared_ptr<PeerLink> peer = call().peer(u"1002"_s);
        peer->mediaSources.insert(u"cam-2"_s, u"camera"_s);
        _program->sendTrack(u"pc-1"_s, u"voice-2"_s, u"audio"_s);
        _program->sendTrack(u"pc-1"_s, u"cam-2"_s, u"video"_s);
        QVERIFY(spinUntil([&] { return peer->videoStreams.size() == 1 && peer->audioTracks.size() == 1; }));
        QVERIFY(call().remoteVideo(u"1002"_s, false));

        JsonMap forbidden;
        forbidden.insert(u"id"_s, _channelId);
        forbidden.insert(u"video_allowed"_s, false);
        call().update(forbidden);
        // update() gives nothing to wait for, so the test waits for the outcome. Disposing the far
        // end's track may come later still and is awaited separately.
        QVERIFY(spinUntil([&] { return peer->videoStreams.isEmpty() && !call().cameraOn(); }));
        QVERIFY(spinUntil([&] { return _program->idsOf(u"trackDispose"_s, u"trackId"_s).contains(u"cam-2"_s); }));

        QVERIFY(!call().sharing());
        QVERIFY(!call().localCameraStream());
        QVERIFY(sentCameras().isEmpty());
        QVERIFY(_program->liveCameras().isEmpty());
        QVERIFY(!peer->screenTrackId);
        QVERIFY(!call().remoteVideo(u"1002"_s, false));
        // The far end's picture must also have been switched off, not only disposed. Other tracks
        // may be in this list, so the one for cam-2 is searched for.
        const QList<QVariantMap> disabled = _program->argumentsOf(u"mediaStreamTrackSetEnable"_s);
        QVERIFY(std::any_of(disabled.begin(), disabled.end(), [](const QVariantMap &arguments) {
            return arguments.value(u"trackId"_s) == u"cam-2"_s && !arguments.value(u"enabled"_s).toBool();
        }));
        // The far end's voice plays on.
        QVERIFY(peer->audioTracks.contains(u"voice-2"_s));
        QVERIFY(!_program->idsOf(u"trackDispose"_s, u"trackId"_s).contains(u"voice-2"_s));
        // The voice track must not even be disabled for a moment, so no request to enable or
        // disable it may exist.
        QVERIFY(!_program->idsOf(u"mediaStreamTrackSetEnable"_s, u"trackId"_s).contains(u"voice-2"_s));
        // Taking the video away is an ordinary change of the call, so it leaves no error behind.
        QVERIFY(!call().lastError());
    }

    void aCaptureIsReleasedExactlyOnce()
    {
        const WebRtcBinding binding(_program->messenger());
        const std::shared_ptr<CameraCapture> capture = test::await(CameraCapture::prepare(
            binding, cameraCallStream(u"raw"_s, {u"v1"_s}), CameraEffectOptions(), false, {}, sessions()));
        // Without an effect the source's own stream is handed on, not a processed one.
        QCOMPARE(capture->stream().streamId, u"raw"_s);
        // Two releases overlap and a third follows once they are done. All three must succeed,
        // while the track and the stream are each disposed a single time.
        Completion<void> one = plimor::share(capture->dispose());
        Completion<void> two = plimor::share(capture->dispose());
        QVERIFY(spinUntil([&] { return one.isDone() && two.isDone(); }));
        test::await(capture->dispose());
        QCOMPARE(_program->idsOf(u"trackDispose"_s, u"trackId"_s), QStringList({u"v1"_s}));
        QCOMPARE(_program->idsOf(u"streamDispose"_s, u"streamId"_s), QStringList({u"raw"_s}));
        // Bound once, cleared once.
        QCOMPARE(configuredEffects(), QStringList({u"v1 none"_s, u"v1 none"_s}));

        // A released capture cannot be brought back: changing its effects fails with a state error
        // and does not touch the disposed track.
        const auto ended = failureOf<VoiceStateError>(capture->configure(CameraEffectOptions(), false));
        QVERIFY(ended);
        QCOMPARE(ended->text(), u"Camera capture has ended"_s);
    }

    // The failure column holds the error's message, or its code when the platform raised it. In
    // the "no longer wanted" row the stream is valid, but the check passed to prepare() answers
    // false.
    void aFailedPreparationReleasesTheSource_data()
    {
        QTest::addColumn<QStringList>("video");
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("current");
        QTest::addColumn<QString>("failure");
        QTest::newRow("two cameras") << QStringList{u"v1"_s, u"v2"_s} << u"none"_s << true
                                     << u"One raw camera video track is required"_s;
        QTest::newRow("no camera") << QStringList() << u"none"_s << true << u"One raw camera video track is required"_s;
        QTest::newRow("no longer wanted")
            << QStringList{u"v1"_s} << u"none"_s << false << u"Camera capture has ended"_s;
        QTest::newRow("an effect") << QStringList{u"v1"_s} << u"blur"_s << true << u"camera_processing_unavailable"_s;
        QTest::newRow("a picked background without the plan")
            << QStringList{u"v1"_s} << u"custom"_s << true << u"Orvane is required"_s;
    }

    void aFailedPreparationReleasesTheSource()
    {
        QFETCH(QStringList, video);
        QFETCH(QString, options);
        QFETCH(bool, current);
        QFETCH(QString, failure);
        CameraEffectOptions effects;
        if (options == u"blur")
            effects = cameraCallBlur();
        // One frame with one duration makes the background complete, so the refusal this row
        // expects is about the plan and not about missing frames.
        if (options == u"custom") {
            effects.effect = CameraEffect::Background;
            effects.custom = true;
            effects.backgroundFrames = {QByteArray("png")};
            effects.durationsMs = {100};
        }
        const WebRtcBinding binding(_program->messenger());
        // Stays empty if nothing is thrown. No row expects an empty text, so a preparation that
        // succeeds fails the test.
        QString text;
        try {
            test::await(CameraCapture::prepare(
                binding, cameraCallStream(u"raw"_s, video, {u"a1"_s}), effects, false, [current] { return current; },
                sessions()));
        } catch (const ArgumentError &error) {
            text = error.message;
        } catch (const VoiceStateError &error) {
            text = error.text();
        } catch (const PlatformError &error) {
            text = error.code;
        }
        QCOMPARE(text, failure);
        // prepare() owns the source even when it fails, so every track goes: the audio track
        // first, then the video tracks in their order. With two cameras that is a1, v1, v2, and
        // with none only a1.
        QCOMPARE(_program->idsOf(u"trackDispose"_s, u"trackId"_s), QStringList({u"a1"_s}) + video);
        QCOMPARE(_program->idsOf(u"streamDispose"_s, u"streamId"_s), QStringList({u"raw"_s}));
    }

    void aFailedReconfigurationLosesTheCamera()
    {
        const WebRtcBinding binding(_program->messenger());
        const std::shared_ptr<CameraCapture> capture = test::await(CameraCapture::prepare(
            binding, cameraCallStream(u"raw"_s, {u"v1"_s}), CameraEffectOptions(), false, {}, sessions()));
        // Refused options fail before anything runs: the camera stays.
        CameraEffectOptions background;
        background.effect = CameraEffect::Background;
        QVERIFY(failureOf<ArgumentError>(capture->configure(background, true)));
        QVERIFY(!capture->disposed());
        // Still the raw stream, so the refused options left the capture usable.
        QCOMPARE(test::await(capture->configure(CameraEffectOptions(), false)).streamId, u"raw"_s);

        // The second request waits behind the first, which loses the camera.
        QCoro::Task<LocalMediaStream> first = capture->configure(cameraCallBlur(), false);
        // QCoro tasks start when they are created, so both requests are under way before the first
        // result is read and the second has to queue.
        QCoro::Task<LocalMediaStream> second = capture->configure(CameraEffectOptions(), false);
        const auto failure = failureOf<PlatformError>(std::move(first));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"camera_processing_unavailable"_s);
        // When its turn comes, the capture has already ended. It reports that and does not bind
        // the released track again.
        const auto ended = failureOf<VoiceStateError>(std::move(second));
        QVERIFY(ended);
        QCOMPARE(ended->text(), u"Camera capture has ended"_s);
        QVERIFY(capture->disposed());
        // Losing the camera through a failed effect releases it in full, and the waiting request
        // adds no second disposal.
        QCOMPARE(_program->idsOf(u"trackDispose"_s, u"trackId"_s), QStringList({u"v1"_s}));
        QCOMPARE(_program->idsOf(u"streamDispose"_s, u"streamId"_s), QStringList({u"raw"_s}));
    }
};

// The test class lives in this source file, so the generated meta-object code has to be included
// below, after the class is complete.
PLIMOR_TEST_GUILESS_MAIN(CallCameraTest)
#include "tst_call_camera.moc"
