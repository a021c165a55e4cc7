// What this side sends through the room, against a fake link and a fake
// media channel: the microphone and its requests, mute without releasing
// the capture, video and screens, unpublishing, processors, user packets,
// the tracks published again after a full reconnect (and what a link that
// drops again, or the person, does to them meanwhile), statistics, devices
// and the warm-up request.

#include "core/platform_error.h"
#include "room_test_support.h"
#include "sfu_test_support.h"
#include "support/test_main/test_main.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A processor that writes down what the room did with it.
class RecordingProcessor : public SfuTrackProcessor {
public:
    // The log is the test's own list, held by reference. Two processors can share it, which puts
    // their steps in one order, and it has to outlive whatever may still call them.
    explicit RecordingProcessor(QStringList &log, QString name) : _log(log), _name(std::move(name)) {}
    QString name() const override { return _name; }
    QCoro::Task<> attach(SfuProcessorTarget target) override
    {
        // Only attaching writes the track's id, so an entry reads like gain attach audio-1 and its
        // counterpart just gain detach.
        _log.append(_name + u" attach "_s + target.trackId);
        co_return;
    }
    QCoro::Task<> detach() override
    {
        _log.append(_name + u" detach"_s);
        co_return;
    }

private:
    QStringList &_log;
    QString _name;
};

// Goes backwards, because the link records requests of other kinds in the same list and the newest
// mute need not be the last entry. With no mute at all it gives an empty request, whose muted() is
// false. A test that expects false therefore needs an earlier mute or a count to prove that
// something was sent.
livekit::MuteTrackRequest lastMute(const FakeSfuTransport &transport)
{
    for (auto request = transport.requests.crbegin(); request != transport.requests.crend(); ++request)
        if (request->has_mute())
            return request->mute();
    return {};
}

// Counts mutes and unmutes alike, since both travel as the same kind of request. The cast gives
// QCOMPARE an int to set against plain numbers.
int muteRequests(const FakeSfuTransport &transport)
{
    return int(std::count_if(transport.requests.begin(), transport.requests.end(),
                             [](const livekit::SignalRequest &request) { return request.has_mute(); }));
}

} // namespace

// Two fakes stand at either end of the room: fixture.media records the calls to the media plugin
// by method name, and fixture.transport records what goes to the SFU. Their numbering runs
// separately. Captured microphones are audio-1, audio-2 and so on, publications are TR_1, TR_2 and
// so on in the order they go up, and that second count continues over a full reconnect. Many
// expectations rest on this, so an added publish in a test shifts the sids after it.
class SfuRoomPublishingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theMicrophoneIsPublishedWithWhatThePluginCanSend()
    {
        RoomFixture fixture;
        fixture.connect();
        SfuAudioCaptureOptions capture;
        capture.sampleRate = 48000;
        capture.channelCount = 1;
        capture.deviceId = u"mic-2"_s;
        capture.autoGainControl = false;
        const auto publication = fixture.enableMicrophone(capture);

        // The plugin gets its options as nested maps. The first call's constraints hold an audio
        // map, and that is where the capture options have to end up.
        const QVariantMap audio = fixture.media.argumentsOf(u"getUserMedia"_s)
                                      .first()
                                      .value(u"constraints"_s)
                                      .toMap()
                                      .value(u"audio"_s)
                                      .toMap();
        QCOMPARE(audio.value(u"sampleRate"_s).toInt(), 48000);
        QCOMPARE(audio.value(u"channelCount"_s).toInt(), 1);
        QCOMPARE(audio.value(u"deviceId"_s).toString(), u"mic-2"_s);
        QCOMPARE(audio.value(u"autoGainControl"_s).toBool(), false);
        // The test leaves this option alone, so it shows that a default is passed on along with
        // the values that were set.
        QCOMPARE(audio.value(u"echoCancellation"_s).toBool(), true);

        QCOMPARE(fixture.transport->published.size(), 1);
        const SfuPublishRequest &sent = fixture.transport->published.first();
        const livekit::AddTrackRequest &request = sent.request;
        // The cid is this side's own id for the track and equals the plugin's track id. It is how
        // the SFU can match the request with the media that arrives; the sid TR_1 comes back in
        // the answer.
        QCOMPARE(request.cid(), "audio-1");
        QCOMPARE(sent.trackId, u"audio-1"_s);
        QCOMPARE(request.type(), livekit::AUDIO);
        QCOMPARE(request.source(), livekit::MICROPHONE);
        QCOMPARE(request.name(), "microphone");
        QCOMPARE(request.stream(), "plimor-primary-");
        QCOMPARE(sent.streamName, u"plimor-primary-"_s);
        QVERIFY(!request.muted());
        // The microphone may pause sending in silence. The sound of a screen may not, as
        // turningTheScreenShareOffTakesItsSoundToo checks.
        QVERIFY(!request.disable_dtx());
        // The room's options ask for RED; the plugin sends none.
        QVERIFY(fixture.room->options().defaultAudioPublishOptions.red);
        QVERIFY(request.disable_red());
        QCOMPARE(sent.encoding.value(u"maxBitrate"_s).toInt(), 64000);

        QVERIFY(publication);
        QCOMPARE(publication->sid(), u"TR_1"_s);
        QCOMPARE(publication->source(), SfuTrackSource::Microphone);
        QCOMPARE(publication->kind(), SfuTrackKind::Audio);
        QCOMPARE(publication->track()->trackId(), u"audio-1"_s);
        QCOMPARE(fixture.room->localParticipant().publication(u"TR_1"_s), publication);
    }

    void turningTheMicrophoneOffMutesWithoutReleasingIt()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        // Switching off gives back the same publication, now muted. Two things happen for it: the
        // SFU is told, and the plugin disables the track. Nothing is disposed or unpublished, so
        // switching on again needs neither a new capture nor a new publish.
        const auto off = test::await(fixture.room->localParticipant().setMicrophoneEnabled(false, {}));
        QCOMPARE(off, publication);
        QVERIFY(publication->isMuted());
        QCOMPARE(lastMute(*fixture.transport).sid(), "TR_1");
        QVERIFY(lastMute(*fixture.transport).muted());
        const QList<QVariantMap> enabling = fixture.media.argumentsOf(u"mediaStreamTrackSetEnable"_s);
        QCOMPARE(enabling.size(), 1);
        QCOMPARE(enabling.first().value(u"enabled"_s).toBool(), false);
        QVERIFY(!fixture.media.methods().contains(u"trackDispose"_s));
        QCOMPARE(fixture.room->localParticipant().publications().size(), 1);

        // On again: the same publication, no new capture.
        const auto on = fixture.enableMicrophone();
        QCOMPARE(on, publication);
        QVERIFY(!publication->isMuted());
        // The last mute request had said true, so a false here proves that a second one went out.
        QVERIFY(!lastMute(*fixture.transport).muted());
        QCOMPARE(fixture.media.argumentsOf(u"getUserMedia"_s).size(), 1);
        QCOMPARE(fixture.transport->published.size(), 1);
    }

    void aMuteThatStopsTheCaptureTakesAFreshMicrophoneNextTime()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto first = fixture.enableMicrophone();
        SfuAudioCaptureOptions stopping;
        stopping.stopCaptureOnMute = true;
        // The option belongs to this mute call, not to the earlier capture. It makes the mute
        // dispose the plugin's track, while the publication TR_1 stays up for now.
        test::await(fixture.room->localParticipant().setMicrophoneEnabled(false, stopping));
        QVERIFY(first->track()->isStopped());
        QCOMPARE(fixture.media.argumentsOf(u"trackDispose"_s).first().value(u"trackId"_s).toString(), u"audio-1"_s);
        // A stopped track cannot send again, so unmuting it is an error. Succeeding quietly would
        // show an open microphone that nobody can hear.
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, test::await(fixture.room->localParticipant().unmuteTrack(u"TR_1"_s)));

        // Enabling is the way back. The publication with the stopped track is taken down, a new
        // capture gives audio-2, and a new publication takes its place. Without the unpublish, the
        // list would hold two microphones.
        const auto second = fixture.enableMicrophone();
        QVERIFY(second != first);
        QCOMPARE(fixture.transport->unpublished, QStringList{u"TR_1"_s});
        QCOMPARE(second->track()->trackId(), u"audio-2"_s);
        QCOMPARE(fixture.room->localParticipant().publications(), QList<std::shared_ptr<SfuLocalPublication>>{second});
    }

    void muteOnAPublicationRepeatsNothing()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        // Two mutes make one request and two unmutes make one more, so the count goes to 1 and
        // then to 2. A request goes out where the state changes, not for each call.
        test::await(local.muteTrack(publication->sid()));
        test::await(local.muteTrack(publication->sid()));
        QCOMPARE(muteRequests(*fixture.transport), 1);
        test::await(local.unmuteTrack(publication->sid()));
        test::await(local.unmuteTrack(publication->sid()));
        QCOMPARE(muteRequests(*fixture.transport), 2);
        // An unknown publication is no failure.
        test::await(local.muteTrack(u"TR_none"_s));
    }

    void aMuteWhileTheLinkResumesGoesOnceItIsBack_data()
    {
        QTest::addColumn<bool>("unmutedAgain");
        QTest::newRow("muted") << false;
        QTest::newRow("muted and unmuted again") << true;
    }

    void aMuteWhileTheLinkResumesGoesOnceItIsBack()
    {
        QFETCH(bool, unmutedAgain);
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        // While the signal is away a mute still succeeds on this side. The person's wish must not
        // fail because of the network, so the request is held and nothing reaches the link yet.
        fixture.transport->loseSignal();
        test::await(local.muteTrack(publication->sid()));
        if (unmutedAgain)
            test::await(local.unmuteTrack(publication->sid()));
        QCOMPARE(muteRequests(*fixture.transport), 0);

        fixture.transport->resume();
        // Only the word that stands goes.
        QCOMPARE(muteRequests(*fixture.transport), 1);
        const livekit::MuteTrackRequest mute = fixture.transport->requests.last().mute();
        QCOMPARE(q(mute.sid()), publication->sid());
        // In the second row the track ends as it began, unmuted, and one request still goes out,
        // saying so. What is held is the last word and not the list of changes: mute then unmute
        // sends a single unmute.
        QCOMPARE(mute.muted(), !unmutedAgain);
        QCOMPARE(publication->isMuted(), !unmutedAgain);
    }

    void aMuteHeldAcrossAFullReconnectGoesWithTheNewPublication()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        fixture.transport->loseSignal();
        test::await(fixture.room->localParticipant().muteTrack(publication->sid()));
        // This is a full reconnect, a new session in which this side has another sid and the
        // tracks have to be published again. The mute then travels inside the publish request. A
        // separate mute would carry TR_1, a sid that belongs to the old session.
        fixture.transport->rejoin(joinAs({}, "PA_me2"));
        QVERIFY(spinUntil([&] { return fixture.room->localParticipant().publications().size() == 1; }));
        QVERIFY(fixture.transport->published.last().request.muted());
        // The old publication's word is not sent under the new session.
        QCOMPARE(muteRequests(*fixture.transport), 0);
    }

    void theMicrophoneIsRefusedWhereItCannotBePublished_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QList<int>>("sources");
        QTest::newRow("not connected") << false << QList<int>();
        QTest::newRow("cameras only") << true << QList<int>{livekit::CAMERA};
    }

    void theMicrophoneIsRefusedWhereItCannotBePublished()
    {
        QFETCH(bool, connected);
        QFETCH(QList<int>, sources);
        RoomFixture fixture;
        // The permission has to be in the join before connecting, since it is there that the room
        // learns it. A list that holds only the camera shuts the microphone out; an empty list
        // would not.
        for (int source : sources)
            fixture.join.mutable_participant()->mutable_permission()->add_can_publish_sources(
                livekit::TrackSource(source));
        if (connected)
            fixture.connect();
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, fixture.enableMicrophone());
        // The refusal comes before the capture, so the microphone is not opened for a track that
        // could not be published anyway.
        QVERIFY(!fixture.media.methods().contains(u"getUserMedia"_s));
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
    }

    void aFailedPublicationReleasesTheMicrophone()
    {
        RoomFixture fixture;
        fixture.connect();
        // The fake link now takes publish requests without answering them, which leaves the
        // publish open for as long as the test needs.
        fixture.transport->holdPublishes = true;
        // A QCoro task starts running when it is called, not when it is awaited. It is kept here
        // unawaited so that the session can end while it hangs in the publish.
        QCoro::Task<std::shared_ptr<SfuLocalPublication>> enabling =
            fixture.room->localParticipant().setMicrophoneEnabled(true, {});
        QVERIFY(spinUntil([&] { return fixture.transport->published.size() == 1; }));
        // The session ends while the link publishes.
        fixture.transport->end();
        // The held publish continues only now, after the end of the session, and has to find that
        // out by itself.
        fixture.transport->releasePublishes();
        // The test asks that it fails, not with which error. What matters is the clean-up after
        // it: a capture gives a track and a stream, and both have to be disposed, or the
        // microphone stays open with no publication to close it through.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(std::move(enabling)));
        QVERIFY(fixture.media.methods().contains(u"trackDispose"_s));
        QVERIFY(fixture.media.methods().contains(u"streamDispose"_s));
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
    }

    void aCaptureFailurePassesOn()
    {
        RoomFixture fixture;
        // Makes the plugin's capture call fail. The error has to reach the caller as the
        // PlatformError it was, and nothing may have been sent to the SFU.
        fixture.media.failing.insert(u"getUserMedia"_s);
        fixture.connect();
        QVERIFY_THROWS_EXCEPTION(PlatformError, fixture.enableMicrophone());
        QVERIFY(fixture.transport->published.isEmpty());
    }

    void screenSharingPassesOnThePluginsRefusal()
    {
        RoomFixture fixture;
        fixture.connect();
        SfuScreenCaptureOptions capture;
        capture.sourceId = u"screen:0"_s;
        // The fake plugin refuses to capture a screen, yet it records the call first. So the test
        // can check what was asked for as well as that the refusal comes through.
        QVERIFY_THROWS_EXCEPTION(
            PlatformError, test::await(fixture.room->localParticipant().setScreenShareEnabled(true, capture, true)));
        const QVariantMap asked =
            fixture.media.argumentsOf(u"getDisplayMedia"_s).first().value(u"constraints"_s).toMap();
        // The chosen source goes in as an exact device id, nested three maps deep under video.
        QCOMPARE(asked.value(u"video"_s).toMap().value(u"deviceId"_s).toMap().value(u"exact"_s).toString(),
                 u"screen:0"_s);
        // Comes from the last argument of setScreenShareEnabled, which asks for the screen's sound
        // too.
        QCOMPARE(asked.value(u"audio"_s).toBool(), true);
        QVERIFY(fixture.transport->published.isEmpty());
        // Off without a share does nothing.
        QVERIFY(!test::await(fixture.room->localParticipant().setScreenShareEnabled(false, capture, false)));
    }

    void videoIsPublishedWithOneLayerAndItsStream_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<int>("maxBitrate");
        QTest::addColumn<double>("maxFramerate");
        QTest::newRow("camera") << int(SfuTrackSource::Camera) << u"plimor-primary-"_s << 1500000 << 30.0;
        // No screen encoding in the options: the capture's.
        QTest::newRow("screen") << int(SfuTrackSource::ScreenShare) << u"plimor-primary-screenshare_video"_s << 2500000
                                << 15.0;
    }

    void videoIsPublishedWithOneLayerAndItsStream()
    {
        QFETCH(int, source);
        QFETCH(QString, stream);
        QFETCH(int, maxBitrate);
        QFETCH(double, maxFramerate);
        RoomFixture fixture;
        fixture.connect();
        // Made on the fixture's messenger, so that calls of tracks created outside the room are
        // recorded in fixture.media as well.
        WebRtcBinding binding(fixture.media.messenger());
        std::shared_ptr<SfuLocalTrack> track;
        if (SfuTrackSource(source) == SfuTrackSource::Camera) {
            // Empty options: the 1280 and the user-facing camera checked below are the defaults of
            // the capture.
            track = test::await(SfuLocalTrack::createCameraTrack(binding, {}));
            const QVariantMap video = fixture.media.argumentsOf(u"getUserMedia"_s)
                                          .first()
                                          .value(u"constraints"_s)
                                          .toMap()
                                          .value(u"video"_s)
                                          .toMap();
            QCOMPARE(video.value(u"width"_s).toInt(), 1280);
            QCOMPARE(video.value(u"facingMode"_s).toString(), u"user"_s);
        } else {
            // The plugin cannot capture screens yet: a track as it would give one.
            track = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare,
                                                    u"screen-1"_s, u"stream-s"_s,
                                                    QVariantMap{{u"width"_s, 1920}, {u"height"_s, 1080}});
        }
        if (SfuTrackSource(source) == SfuTrackSource::ScreenShare) {
            // Made by hand, so with no capture encoding: the options give it.
            SfuVideoPublishOptions options = fixture.room->options().defaultVideoPublishOptions;
            options.screenShareEncoding = SfuVideoEncoding{maxBitrate, maxFramerate};
            test::await(fixture.room->localParticipant().publishVideoTrack(track, options));
        } else {
            test::await(fixture.room->localParticipant().publishVideoTrack(track));
        }
        const SfuPublishRequest &sent = fixture.transport->published.first();
        QCOMPARE(sent.request.type(), livekit::VIDEO);
        QCOMPARE(int(sent.request.source()), source);
        QCOMPARE(QString::fromStdString(sent.request.stream()), stream);
        QCOMPARE(sent.streamName, stream);
        // The camera's width is the default of its capture, the screen's 1920 comes from the
        // settings map handed to the track above. The numbers are unsigned to match the type of
        // the protobuf field.
        QCOMPARE(sent.request.width(), SfuTrackSource(source) == SfuTrackSource::Camera ? 1280u : 1920u);
        QCOMPARE(sent.encoding.value(u"maxBitrate"_s).toInt(), maxBitrate);
        QCOMPARE(sent.encoding.value(u"maxFramerate"_s).toDouble(), maxFramerate);
        const auto publication = fixture.room->localParticipant().videoPublications().first();
        QCOMPARE(publication->track(), track);
        QCOMPARE(publication->streamName(), stream);
    }

    void turningTheScreenShareOffTakesItsSoundToo()
    {
        RoomFixture fixture;
        fixture.connect();
        WebRtcBinding binding(fixture.media.messenger());
        // What the plugin will give once it captures desktops.
        auto screen = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare,
                                                      u"screen-1"_s, u"stream-s"_s);
        auto sound = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Audio, SfuTrackSource::ScreenShareAudio,
                                                     u"screen-audio-1"_s, u"stream-s"_s);
        SfuLocalParticipant &local = fixture.room->localParticipant();
        // Published first, so the microphone is TR_1, the screen TR_2 and the sound TR_3.
        const auto microphone = fixture.enableMicrophone();
        test::await(local.publishVideoTrack(screen));
        test::await(local.publishAudioTrack(sound));
        const SfuPublishRequest &soundSent = fixture.transport->published.last();
        QCOMPARE(soundSent.request.source(), livekit::SCREEN_SHARE_AUDIO);
        QCOMPARE(soundSent.request.stream(), "plimor-primary-screenshare_audio");
        // Other than for the microphone, discontinuous transmission is off here, so the screen's
        // sound is sent without pauses even where it is quiet.
        QVERIFY(soundSent.request.disable_dtx());
        QVERIFY(soundSent.request.disable_red());

        // The call finds the publications by their source, not by what setScreenShareEnabled
        // itself put up: these two were published by hand. TR_2 and TR_3 go, their tracks stop,
        // and the microphone stays as it was.
        QVERIFY(!test::await(local.setScreenShareEnabled(false, {}, false)));
        QCOMPARE(fixture.transport->unpublished, (QStringList{u"TR_2"_s, u"TR_3"_s}));
        QCOMPARE(local.publications(), QList<std::shared_ptr<SfuLocalPublication>>{microphone});
        QVERIFY(screen->isStopped());
        QVERIFY(sound->isStopped());
    }

    void aScreenThatWillNotGoStillTakesItsSoundOff()
    {
        RoomFixture fixture;
        fixture.connect();
        WebRtcBinding binding(fixture.media.messenger());
        auto screen = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare,
                                                      u"screen-1"_s, u"stream-s"_s);
        auto sound = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Audio, SfuTrackSource::ScreenShareAudio,
                                                     u"screen-audio-1"_s, u"stream-s"_s);
        SfuLocalParticipant &local = fixture.room->localParticipant();
        test::await(local.publishVideoTrack(screen));
        test::await(local.publishAudioTrack(sound));
        // The link will refuse to take the screen down. No such refusal is set for the sound,
        // TR_2.
        fixture.transport->unpublishRefused.insert(u"TR_1"_s);

        // The error is passed on only after the sound has been dealt with as well. Stopping at the
        // first failure would leave the others listening to a screen that the person believes is
        // off.
        QVERIFY_THROWS_EXCEPTION(SfuSignalError, test::await(local.setScreenShareEnabled(false, {}, false)));
        QCOMPARE(fixture.transport->unpublished, (QStringList{u"TR_1"_s, u"TR_2"_s}));
        // The refused screen is gone from this side too and its capture is stopped. Whatever the
        // SFU still lists, nothing more is recorded.
        QVERIFY(local.publications().isEmpty());
        QVERIFY(screen->isStopped());
        QVERIFY(sound->isStopped());
    }

    void theServerMutingATrackDisablesIt()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        livekit::SignalResponse response;
        response.mutable_mute()->set_sid("TR_1");
        response.mutable_mute()->set_muted(true);
        fixture.transport->respond(response);
        // The publication shows the mute as soon as the server's message is handled. Disabling the
        // track goes through the plugin and takes its time, which is why the next line waits.
        QVERIFY(publication->isMuted());
        QVERIFY(spinUntil([&] { return !publication->track()->isEnabled(); }));
    }

    void unpublishingReleasesTheTrack_data()
    {
        QTest::addColumn<bool>("release");
        QTest::newRow("by default") << true;
        QTest::newRow("kept when asked") << false;
    }

    void unpublishingReleasesTheTrack()
    {
        QFETCH(bool, release);
        // The option has to be in place when the room is made, so the fixture gets it in its
        // constructor.
        SfuRoomOptions options = engineRoomOptions();
        options.stopLocalTrackOnUnpublish = release;
        RoomFixture fixture(options);
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        const int before = fixture.changes;
        test::await(fixture.room->localParticipant().unpublishTrack(publication->sid()));
        // Taking one publication down makes one notification, whether or not the track is released
        // with it.
        QCOMPARE(fixture.changes, before + 1);
        QCOMPARE(fixture.transport->unpublished, QStringList{u"TR_1"_s});
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
        // With the option off, the track lives on after its publication and the plugin is not
        // asked to dispose anything. It is then for whoever holds the track to stop it.
        QCOMPARE(publication->track()->isStopped(), release);
        QCOMPARE(fixture.media.methods().contains(u"trackDispose"_s), release);
        QCOMPARE(fixture.media.methods().contains(u"streamDispose"_s), release);
        // An unknown id does nothing.
        test::await(fixture.room->localParticipant().unpublishTrack(u"TR_1"_s));
        QCOMPARE(fixture.transport->unpublished.size(), 1);
    }

    void theServerUnpublishingATrackRemovesIt()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        livekit::SignalResponse response;
        response.mutable_track_unpublished()->set_track_sid("TR_1");
        fixture.transport->respond(response);
        // Gone from the list as soon as the message is handled, while the release of the track
        // runs on and has to be waited for. The publication held by the test still leads to its
        // track.
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
        QVERIFY(spinUntil([&] { return publication->track()->isStopped(); }));
    }

    void aProcessorIsAttachedAndDetached()
    {
        RoomFixture fixture;
        fixture.connect();
        QStringList log;
        SfuAudioCaptureOptions capture;
        capture.processor = std::make_shared<RecordingProcessor>(log, u"gain"_s);
        const auto publication = fixture.enableMicrophone(capture);
        // Attached before the track went out.
        QCOMPARE(log, QStringList{u"gain attach audio-1"_s});
        const std::shared_ptr<SfuLocalTrack> track = publication->track();
        QCOMPARE(track->processor(), capture.processor);

        auto other = std::make_shared<RecordingProcessor>(log, u"other"_s);
        // A track has one processor at a time. The log shows the old one detached before the new
        // one is attached, so the two are not on the track together.
        test::await(track->setProcessor(other));
        QCOMPARE(track->processor()->name(), u"other"_s);
        test::await(track->setProcessor(nullptr));
        QVERIFY(!track->processor());
        test::await(track->setProcessor(other));
        // Stopping the track detaches its processor as well, so that nobody has to remember to do
        // it first. The log therefore ends in a detach, and for each attach there is one.
        test::await(track->stop());
        QVERIFY(!track->processor());
        QCOMPARE(log, (QStringList{u"gain attach audio-1"_s, u"gain detach"_s, u"other attach audio-1"_s,
                                   u"other detach"_s, u"other attach audio-1"_s, u"other detach"_s}));
        // A stopped track has nothing left to process, so it refuses instead of attaching to a
        // dead capture. The log is not read again after this.
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, test::await(track->setProcessor(other)));
    }

    void dataGoesOutWithItsTopicAndDestinations()
    {
        RoomFixture fixture;
        fixture.connect();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        // The destinations are identities, not sids. The reliable delivery checked below is the
        // default, as the call does not ask for it.
        test::await(local.publishData(QByteArray("hello"), u"plimor.screen-preview.v1"_s, {u"bob"_s}));
        QCOMPARE(fixture.transport->data.size(), 1);
        QCOMPARE(fixture.transport->data.first().payload, QByteArray("hello"));
        QCOMPARE(fixture.transport->data.first().topic, u"plimor.screen-preview.v1"_s);
        QCOMPARE(fixture.transport->data.first().destinations, QStringList{u"bob"_s});
        QVERIFY(fixture.transport->data.first().reliable);

        // From here on the link takes no packet. That has to become an error, because the caller
        // would otherwise believe the data was sent.
        fixture.transport->dataAccepted = false;
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, test::await(local.publishData(QByteArray("x"), u"t"_s)));
    }

    void dataIsRefusedWithoutThePermission()
    {
        RoomFixture fixture;
        // The permission comes with the join, so it is set before connecting. The check is made on
        // this side: the link sees no packet at all.
        fixture.join.mutable_participant()->mutable_permission()->set_can_publish_data(false);
        fixture.connect();
        QVERIFY_THROWS_EXCEPTION(SfuRoomError,
                                 test::await(fixture.room->localParticipant().publishData(QByteArray("x"), u"t"_s)));
        QVERIFY(fixture.transport->data.isEmpty());
    }

    void aPermissionChangeReachesThisSide()
    {
        RoomFixture fixture;
        fixture.connect();
        // A copy of the join's own entry, so the sid and identity are this side's and the update
        // is recognised as being about us.
        livekit::ParticipantInfo self = fixture.join.participant();
        self.mutable_permission()->add_can_publish_sources(livekit::CAMERA);
        const int before = fixture.changes;
        fixture.transport->update({self});
        QCOMPARE(fixture.changes, before + 1);
        const SfuParticipantPermission permission = *fixture.room->localParticipant().permission();
        QVERIFY(permission.allowsSource(SfuTrackSource::Camera));
        // Adding one source took another away. The list was empty, which allowed all of them; with
        // the camera in it, it allows just the camera.
        QVERIFY(!permission.allowsSource(SfuTrackSource::Microphone));
        QVERIFY(fixture.room->remoteParticipants().isEmpty());
    }

    void aFullReconnectPublishesTheTracksAgainAndForgetsSubscriptions()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_b", livekit::MICROPHONE)})});
        fixture.connect();
        const auto microphone = fixture.enableMicrophone();
        // Muted before the connection is rebuilt, so that the test can tell whether the new
        // publication takes over the state.
        test::await(fixture.room->localParticipant().muteTrack(microphone->sid()));
        const auto bob = fixture.remote("bob");
        const auto heard = bob->publication(u"TR_b"_s);
        test::await(heard->subscribe());
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_b"_s);
        QVERIFY(heard->track());

        // Bob is in the new session under his old sid and with the same track, so his objects can
        // be kept. This side gets a new sid.
        fixture.transport->rejoin(
            joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_b", livekit::MICROPHONE)})}, "PA_me2"));
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Connected);
        QCOMPARE(fixture.room->localParticipant().sid(), u"PA_me2"_s);
        QVERIFY(spinUntil([&] { return fixture.room->localParticipant().publications().size() == 1; }));
        const auto again = fixture.room->localParticipant().publications().first();
        QVERIFY(again != microphone);
        QCOMPARE(again->sid(), u"TR_2"_s);
        // The publication is a new one with a new sid, but it carries the very same capture. The
        // cid is audio-1 again and getUserMedia was called once in all, so the microphone does not
        // close and reopen during a reconnect.
        QCOMPARE(again->track(), microphone->track());
        QVERIFY(again->isMuted());
        QCOMPARE(fixture.transport->published.size(), 2);
        QVERIFY(fixture.transport->published.last().request.muted());
        QCOMPARE(fixture.transport->published.last().request.cid(), "audio-1");
        QCOMPARE(fixture.media.argumentsOf(u"getUserMedia"_s).size(), 1);

        // The others stay, their subscriptions do not.
        QCOMPARE(fixture.remote("bob"), bob);
        QCOMPARE(bob->publication(u"TR_b"_s), heard);
        // The new session knows nothing of the old subscriptions. The kept publication has to say
        // so, otherwise a later subscribe() would be taken as needless.
        QVERIFY(!heard->track());
        QVERIFY(!heard->isSubscribed());
    }

    // The link drops again while the tracks go up after a full reconnect:
    // they wait, and go up once the room is back, by a resume or another
    // full reconnect.
    void tracksTheLinkDropsOnTheirWayUpGoUpWhenTheRoomIsBack_data()
    {
        QTest::addColumn<bool>("resumed");
        QTest::newRow("resumed") << true;
        QTest::newRow("joined again in full") << false;
    }

    void tracksTheLinkDropsOnTheirWayUpGoUpWhenTheRoomIsBack()
    {
        QFETCH(bool, resumed);
        RoomFixture fixture;
        fixture.connect();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        const auto microphone = fixture.enableMicrophone();
        // The camera's binding is made for this one call, over the same messenger as the
        // fixture's.
        const auto camera = test::await(local.publishVideoTrack(
            test::await(SfuLocalTrack::createCameraTrack(WebRtcBinding(fixture.media.messenger()), {}))));

        // Holding the publishes catches the tracks on their way up: the rejoin starts publishing,
        // the signal drops, and only then do the held requests come to an end.
        fixture.transport->holdPublishes = true;
        fixture.transport->rejoin(joinAs({}, "PA_me2"));
        fixture.transport->loseSignal();
        fixture.transport->releasePublishes();
        // The list still holds the first two publications in their old order, marked as waiting.
        // They have neither been dropped nor been replaced by half-made ones, so the person goes
        // on seeing a microphone and a camera.
        QCOMPARE(local.publications(), (QList<std::shared_ptr<SfuLocalPublication>>{microphone, camera}));
        QVERIFY(microphone->isWaiting() && camera->isWaiting());

        if (resumed)
            fixture.transport->resume();
        else
            fixture.transport->rejoin(joinAs({}, "PA_me3"));
        // The size alone would be true at once, because the waiting publications count too. The
        // tracks are up when none of the two is waiting any more.
        QVERIFY(spinUntil([&] {
            return local.publications().size() == 2 &&
                   std::none_of(local.publications().cbegin(), local.publications().cend(),
                                [](const auto &publication) { return publication->isWaiting(); });
        }));
        QCOMPARE(local.publications().at(0)->track(), microphone->track());
        QCOMPARE(local.publications().at(1)->track(), camera->track());
        QVERIFY(!microphone->track()->isStopped());
        QVERIFY(!camera->track()->isStopped());
        QVERIFY(!fixture.media.methods().contains(u"trackDispose"_s));
    }

    // What the person does to the microphone while it waits to go up again,
    // or while its request is on its way, reaches the publication that goes
    // up; nothing is captured twice.
    void aChangeWhileTheMicrophoneGoesUpAgainReachesWhatGoesUp_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("onItsWay");
        // Four changes at two moments make eight rows.
        for (const QString &change : {u"mute"_s, u"unmute"_s, u"microphone on"_s, u"unpublish"_s}) {
            QTest::addRow("%s on its way", qPrintable(change)) << change << true;
            QTest::addRow("%s while it waits", qPrintable(change)) << change << false;
        }
    }

    void aChangeWhileTheMicrophoneGoesUpAgainReachesWhatGoesUp()
    {
        QFETCH(QString, change);
        QFETCH(bool, onItsWay);
        RoomFixture fixture;
        fixture.connect();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        const auto microphone = fixture.enableMicrophone();
        // The track starts in the state opposite to the one wanted: unmuted for the mute, muted
        // for the rest. Without that the change would make no difference and the test could pass
        // without it being applied.
        const bool wantMuted = change == u"mute";
        if (!wantMuted)
            test::await(local.muteTrack(microphone->sid()));

        fixture.transport->holdPublishes = true;
        fixture.transport->rejoin(joinAs({}, "PA_me2"));
        // The first publish is the one from enabling the microphone, the second is the one now
        // held. It was sent with the mute as it stood before the change, and this is what makes
        // the row for a request on its way hard.
        QCOMPARE(fixture.transport->published.size(), 2);
        QCOMPARE(fixture.transport->published.last().request.muted(), !wantMuted);
        // Losing the signal first makes the held publish fail, which puts the microphone back to
        // waiting. In the other rows the request stays open while the change is made.
        if (!onItsWay) {
            fixture.transport->loseSignal();
            fixture.transport->releasePublishes();
            QVERIFY(microphone->isWaiting());
        }
        // Where the track was muted at the start, one request has already gone out, so the
        // comparison needs this count and not zero.
        const int mutes = muteRequests(*fixture.transport);
        if (change == u"mute")
            test::await(local.muteTrack(microphone->sid()));
        else if (change == u"unmute")
            test::await(local.unmuteTrack(microphone->sid()));
        else if (change == u"microphone on")
            test::await(local.setMicrophoneEnabled(true, {}));
        else
            test::await(local.unpublishTrack(microphone->sid()));
        // The old session's sid is never named to the new one.
        QCOMPARE(muteRequests(*fixture.transport), mutes);
        QVERIFY(fixture.transport->unpublished.isEmpty());
        if (onItsWay)
            fixture.transport->releasePublishes();
        else
            fixture.transport->resume();

        // Checked without a wait, since there is nothing left to come back. The capture is
        // released in both rows.
        if (change == u"unpublish") {
            QVERIFY(local.publications().isEmpty());
            // One that went up meanwhile comes off; one that waited never goes.
            QCOMPARE(fixture.transport->unpublished, onItsWay ? QStringList{u"TR_2"_s} : QStringList());
            QCOMPARE(fixture.transport->published.size(), 2);
            QVERIFY(fixture.media.methods().contains(u"trackDispose"_s));
            return;
        }
        QVERIFY(
            spinUntil([&] { return local.publications().size() == 1 && !local.publications().first()->isWaiting(); }));
        const auto again = local.publications().first();
        QCOMPARE(again->track(), microphone->track());
        QCOMPARE(again->isMuted(), wantMuted);
        if (onItsWay) {
            // Its request went with the old mute: the SFU hears the new one.
            QCOMPARE(q(lastMute(*fixture.transport).sid()), again->sid());
            QCOMPARE(lastMute(*fixture.transport).muted(), wantMuted);
        } else {
            // Enabled, dropped on the way, sent again after the resume: that makes three. The last
            // request was written after the change and carries the new mute itself, so no separate
            // mute is needed.
            QCOMPARE(fixture.transport->published.size(), 3);
            QCOMPARE(fixture.transport->published.last().request.muted(), wantMuted);
        }
        // Holds for switching the microphone on as well. It finds the publication that is going up
        // and unmutes it instead of capturing a second time.
        QCOMPARE(fixture.media.argumentsOf(u"getUserMedia"_s).size(), 1);
    }

    void disconnectingReleasesTheTracks()
    {
        RoomFixture fixture;
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        // An end that this side asks for releases the captures too. The tracks do not wait for a
        // next session, as they do in a full reconnect.
        test::await(fixture.room->disconnect());
        QCOMPARE(fixture.transport->disconnects, 1);
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Disconnected);
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
        QVERIFY(publication->track()->isStopped());
        QVERIFY(fixture.media.methods().contains(u"streamDispose"_s));
        // Disposed, it joins nothing again.
        test::await(fixture.room->dispose());
        // A room that has only been disconnected or refused may connect again; one that has been
        // disposed may not, and says so with an error.
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, fixture.connect());
    }

    void statisticsComeFromTheTracksConnection()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_b", livekit::MICROPHONE)})});
        fixture.connect();
        const auto publication = fixture.enableMicrophone();
        // What this side sends runs over the publisher connection and what it hears over the
        // subscriber connection. The room has to pick the right one for the track, because the
        // plugin is asked by the pair of connection and track id.
        const QList<SfuStatsReport> sent = test::await(fixture.room->senderStats(publication->track()));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().type, u"outbound-rtp"_s);
        QCOMPARE(sent.first().values.value(u"bytesSent"_s).toInt(), 1200);
        QVariantMap asked = fixture.media.argumentsOf(u"getStats"_s).first();
        QCOMPARE(asked.value(u"peerConnectionId"_s).toString(), u"pc-publisher"_s);
        QCOMPARE(asked.value(u"trackId"_s).toString(), u"audio-1"_s);

        const auto heard = fixture.remote("bob")->publication(u"TR_b"_s);
        test::await(heard->subscribe());
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_b"_s);
        test::await(fixture.room->receiverStats(heard->track()));
        asked = fixture.media.argumentsOf(u"getStats"_s).last();
        QCOMPARE(asked.value(u"peerConnectionId"_s).toString(), u"pc-subscriber"_s);
        QCOMPARE(asked.value(u"trackId"_s).toString(), u"TR_b"_s);

        // A track that is not published has no sender to ask.
        test::await(fixture.room->localParticipant().unpublishTrack(publication->sid()));
        // The unpublished track gives an empty list and no error. The plugin is not even asked:
        // the calls stay at the two made above.
        QVERIFY(test::await(fixture.room->senderStats(publication->track())).isEmpty());
        QCOMPARE(fixture.media.argumentsOf(u"getStats"_s).size(), 2);
    }

    void audioDevicesAreChosenThroughThePlugin()
    {
        // Not connected on purpose, since choosing a device concerns the plugin and needs no
        // session.
        RoomFixture fixture;
        test::await(fixture.room->setAudioInputDevice(u"mic-2"_s));
        test::await(fixture.room->setAudioOutputDevice(u"speaker-3"_s));
        QCOMPARE(fixture.media.argumentsOf(u"selectAudioInput"_s).first().value(u"deviceId"_s).toString(), u"mic-2"_s);
        QCOMPARE(fixture.media.argumentsOf(u"selectAudioOutput"_s).first().value(u"deviceId"_s).toString(),
                 u"speaker-3"_s);
    }

    void theWarmUpAsksTheOriginAlone_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("secure");
        // The address is one for a WebSocket, but the warm-up is a plain HTTP request: ws becomes
        // http and wss becomes https.
        QTest::newRow("ws") << u"ws"_s << false;
        QTest::newRow("wss") << u"wss"_s << true;
    }

    void theWarmUpAsksTheOriginAlone()
    {
        QFETCH(QString, scheme);
        QFETCH(bool, secure);
        QTcpServer server;
        // Port 0 lets the system pick a free one, which goes into the address below. So the test
        // does not depend on a certain port being unused.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray received;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket] {
                // The request may come in several pieces. They are collected until the blank line
                // that ends the headers, and only then is there an answer.
                received += socket->readAll();
                if (received.contains("\r\n\r\n")) {
                    // A 404 is chosen to show that the answer does not matter. The warm-up is
                    // about having reached the server, not about what it says.
                    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                } else if (received.startsWith('\x16')) {
                    // A TLS greeting: this server speaks none.
                    socket->disconnectFromHost();
                }
            });
        });
        RoomFixture fixture;
        // The path and the token are there to be left out. The request may name nothing but the
        // root of the server.
        const QUrl url(u"%1://127.0.0.1:%2/base/path?access_token=secret-token"_s.arg(scheme).arg(server.serverPort()));
        // Started but not awaited yet, because the server answers from the same event loop and the
        // test wants to look at the first bytes as they come in.
        QCoro::Task<> warming = fixture.room->prepareConnection(url);
        QVERIFY(spinUntil([&] { return !received.isEmpty(); }));
        if (secure) {
            // Https: the request itself is encrypted.
            QCOMPARE(received.at(0), '\x16');
            // The server hangs up in the middle of the handshake, so the warm-up may well fail
            // here, and either outcome is accepted. It is still awaited, so that it does not run
            // on past the end of the test.
            try {
                test::await(std::move(warming));
            } catch (const std::exception &) {}
            return;
        }
        // Any answer will do.
        test::await(std::move(warming));
        QVERIFY(received.startsWith("HEAD / HTTP/1.1\r\n"));
        QVERIFY(!received.contains("secret-token"));
        QVERIFY(!received.contains("base"));
        // Nothing else was opened.
        QVERIFY(!fixture.transport);
    }

    void theWarmUpRefusesAnAddressTheConnectWould()
    {
        RoomFixture fixture;
        // The warm-up applies the rule that connect() has for addresses: plain ws to another
        // machine is refused. Otherwise this early request would reach a host that the connect
        // itself turns down.
        QVERIFY_THROWS_EXCEPTION(SfuSignalError,
                                 test::await(fixture.room->prepareConnection(QUrl(u"ws://sfu.example.com"_s))));
    }
};

PLIMOR_TEST_GUILESS_MAIN(SfuRoomPublishingTest)
#include "tst_room_publishing.moc"
