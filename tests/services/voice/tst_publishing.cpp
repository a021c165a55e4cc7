// Cameras and screens into the relay room over a scripted room: the limits
// of the join reply, the one gate every publication passes (and the "off"
// requests and leaves that outrank a publication in flight), the screen
// share's presets and its clean-up after a partial failure, extra screens
// and their stream names, and the camera's facing and effects.

#include "publishing_test_support.h"
#include "services/native_camera_processor.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Turns a step named in a data row into the call it stands for. The task is handed back without
// being awaited, so a test can start one step while another is still unfinished. This is a plain
// function, not a coroutine, so the step's text is needed only during the call.
QCoro::Task<> publishingStep(PublishingFixture &fixture, const QString &step)
{
    if (step == u"camera on")
        return fixture.voice->camera(true);
    if (step == u"camera off")
        return fixture.voice->camera(false);
    // Extra sources are added through the engine itself, while the primary camera and share go
    // through the voice interface.
    if (step == u"add camera")
        return fixture.engine->addCameraSource(u"cam-2"_s);
    if (step == u"share")
        return fixture.voice->share(true, u"screen:1"_s);
    if (step == u"share off")
        return fixture.voice->share(false);
    if (step == u"add screen")
        return fixture.engine->addScreenSource(u"screen:2"_s);
    if (step == u"leave")
        return fixture.voice->leave();
    // qFatal ends the program, so a misspelt step in a data row cannot pass as a step that did
    // nothing.
    qFatal("unknown step");
}

// The video constraints of the latest screen capture. At least one must have been asked for, since
// last() needs a list that is not empty; a missing key further in just gives an empty map.
QVariantMap publishingDisplayVideo(const PublishingFixture &fixture)
{
    return fixture.media.argumentsOf(u"getDisplayMedia"_s)
        .last()
        .value(u"constraints"_s)
        .toMap()
        .value(u"video"_s)
        .toMap();
}

} // namespace

// Every slot builds a fixture of its own, so limits, scripted refusals and published tracks do not
// carry over from one row to the next.
class VoicePublishingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty first step means that nothing is published beforehand, and an empty refusal means
    // that the second step has to succeed.
    void theLimitsBoundWhatIsPublished_data()
    {
        QTest::addColumn<JsonMap>("limits");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("refusal");

        const QString limit = u"Publication limit reached"_s;
        QTest::newRow("camera twice") << JsonMap() << u"camera on"_s << u"camera on"_s << limit;
        // A join reply without max_cameras allows one camera, so the extra one is refused just
        // like a second primary camera.
        QTest::newRow("an extra camera without a limit") << JsonMap() << u"camera on"_s << u"add camera"_s << limit;
        QTest::newRow("an extra camera of two")
            << JsonMap{{u"max_cameras"_s, 2}} << u"camera on"_s << u"add camera"_s << QString();
        // 1.9 counts as 1. Rounding it would give 2 and let the extra camera in.
        QTest::newRow("a fractional limit is truncated")
            << JsonMap{{u"max_cameras"_s, 1.9}} << u"camera on"_s << u"add camera"_s << limit;
        QTest::newRow("no screens at all") << JsonMap{{u"max_screens"_s, 0}} << QString() << u"add screen"_s << limit;
        // The primary share counts among the screens.
        QTest::newRow("an extra screen beside the share") << JsonMap() << u"share"_s << u"add screen"_s << limit;
        QTest::newRow("an extra screen of two")
            << JsonMap{{u"max_screens"_s, 2}} << u"share"_s << u"add screen"_s << QString();
        // Three screens are allowed and only one is up, so the limit is not the reason here: the
        // share is refused because a screen is already published, and the text points to the other
        // call.
        QTest::newRow("a second share") << JsonMap{{u"max_screens"_s, 3}} << u"add screen"_s << u"share"_s
                                        << u"Use addScreenSource for additional screens"_s;
    }
    void theLimitsBoundWhatIsPublished()
    {
        QFETCH(JsonMap, limits);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, refusal);

        PublishingFixture fixture;
        fixture.joinWith(limits);
        if (!first.isEmpty())
            QCOMPARE(publishingFailure(publishingStep(fixture, first)), QString());
        const qsizetype before = fixture.room->localParticipant().videoPublications().size();
        QCOMPARE(publishingFailure(publishingStep(fixture, second)), refusal);
        // An accepted step adds exactly one video publication. A refused one leaves the number as
        // it was, so nothing half done stays behind.
        QCOMPARE(fixture.room->localParticipant().videoPublications().size(), before + (refusal.isEmpty() ? 1 : 0));
    }

    void videoNeedsTheRoomsPermission_data()
    {
        // An empty source list puts no restriction on the sources, which is why the first row is
        // allowed. Publishing as a whole can still be off, as in the last row.
        QTest::addColumn<bool>("canPublish");
        QTest::addColumn<QList<int>>("sources");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("every source") << true << QList<int>() << true;
        QTest::newRow("the camera among them") << true << QList<int>{livekit::MICROPHONE, livekit::CAMERA} << true;
        QTest::newRow("the microphone alone") << true << QList<int>{livekit::MICROPHONE} << false;
        // Screens are held to the camera's permission too.
        QTest::newRow("screens without the camera") << true << QList<int>{livekit::SCREEN_SHARE} << false;
        QTest::newRow("no publishing") << false << QList<int>() << false;
    }
    void videoNeedsTheRoomsPermission()
    {
        QFETCH(bool, canPublish);
        QFETCH(QList<int>, sources);
        QFETCH(bool, allowed);

        PublishingFixture fixture;
        // Before joining there is no permission to go by, and video counts as allowed.
        QVERIFY(fixture.voice->videoAllowed());
        // With room for two screens, a refusal of the screen below can only come from the
        // permission and not from the limit.
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QList<livekit::TrackSource> given;
        for (int source : sources)
            given.append(livekit::TrackSource(source));
        fixture.setPermission(canPublish, given);

        QCOMPARE(fixture.voice->videoAllowed(), allowed);
        const QString refusal = allowed ? QString() : u"Voice source unavailable"_s;
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), refusal);
        if (!allowed)
            QCOMPARE(publishingFailure(fixture.engine->addScreenSource(u"window:7"_s)), refusal);
        QCOMPARE(fixture.room->localParticipant().videoPublications().isEmpty(), !allowed);
    }

    void withoutAConnectedRoomNothingIsPublished()
    {
        PublishingFixture fixture;
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), u"Voice source unavailable"_s);
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s)), u"Voice source unavailable"_s);
        // The refusal comes before the camera is asked for, so no device is opened for a room that
        // is not there.
        QVERIFY(fixture.media.argumentsOf(u"getUserMedia"_s).isEmpty());
    }

    // A second request while a publication is in flight: the camera's
    // track is being made, or its publication is on its way to the SFU.
    void requestsWhileACameraIsInFlight_data()
    {
        // The two moments are told apart by whilePublishing. The expected number of cameras is -1
        // after a leave, when there is no room left to count in.
        QTest::addColumn<bool>("whilePublishing");
        QTest::addColumn<QString>("interrupt");
        QTest::addColumn<QString>("cameraFailure");
        QTest::addColumn<QString>("interruptFailure");
        QTest::addColumn<int>("cameras");

        const QString ended = u"Voice session ended"_s;
        const QString busy = u"Publication already in progress"_s;
        // While the track is still being made, "off" makes the waiting camera call fail. Once the
        // publication is on its way, as in the next row, the camera call succeeds, yet the camera
        // is taken out again, so both rows end with none.
        QTest::newRow("off while the track is made") << false << u"camera off"_s << ended << QString() << 0;
        QTest::newRow("off while publishing") << true << u"camera off"_s << QString() << QString() << 0;
        QTest::newRow("leave while the track is made") << false << u"leave"_s << ended << QString() << -1;
        // The link's own refusal of a publication cut off by the leave.
        QTest::newRow("leave while publishing") << true << u"leave"_s << u"not connected"_s << QString() << -1;
        // Another kind of source is refused as well: the gate is shared by cameras and screens,
        // and the request that came second loses while the first goes on undisturbed.
        QTest::newRow("a screen while the track is made") << false << u"add screen"_s << QString() << busy << 1;
        QTest::newRow("a share while publishing") << true << u"share"_s << QString() << busy << 1;
        // Turning the share off cancels screens only.
        QTest::newRow("share off while publishing") << true << u"share off"_s << QString() << QString() << 1;
    }
    void requestsWhileACameraIsInFlight()
    {
        QFETCH(bool, whilePublishing);
        QFETCH(QString, interrupt);
        QFETCH(QString, cameraFailure);
        QFETCH(QString, interruptFailure);
        QFETCH(int, cameras);

        PublishingFixture fixture;
        // Room for two screens, so that the refusal of a screen is about the publication in
        // progress and not about the limit.
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QPointer<SfuRoom> room = fixture.room;
        // The hold has to be in place before the camera starts, or its publication could be
        // answered before the interrupting request is made.
        if (whilePublishing)
            fixture.transport->holdPublishes = true;
        // Runs until the plugin is asked for the camera.
        QCoro::Task<> camera = fixture.voice->camera(true);
        // Waits until the request has reached the transport. Interrupting earlier would test the
        // track being made instead.
        if (whilePublishing)
            QVERIFY(spinUntil([&] { return !fixture.transport->published.isEmpty(); }));
        // Started while the camera's task is unfinished and awaited only after the held
        // publications are released, because the interrupting request may itself have to wait for
        // the one in flight.
        QCoro::Task<> interrupted = publishingStep(fixture, interrupt);
        if (whilePublishing)
            fixture.transport->releasePublishes();
        QCOMPARE(publishingFailure(std::move(interrupted)), interruptFailure);
        QCOMPARE(publishingFailure(std::move(camera)), cameraFailure);
        // A camera that is not kept gives its capture back.
        QCOMPARE(fixture.released(fixture.lastCapturedVideo()), cameras != 1);

        if (cameras >= 0) {
            // The camera is turned off first because the limit of one camera would refuse a second
            // one in the rows where the first was kept. Turning it on again then shows that
            // neither the gate nor an old cancellation is left behind.
            QCOMPARE(fixture.cameras(), qsizetype(cameras));
            // The gate is free again.
            QCOMPARE(publishingFailure(fixture.voice->camera(false)), QString());
            QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        }
    }

    // The camera's publication lands as the room loses its link: it stays,
    // since the room carries it through the resume, and the camera the
    // engine reports on is on.
    void aCameraUpAsTheLinkDropsStaysWithTheRoom()
    {
        PublishingFixture fixture;
        fixture.joinWith();
        // Makes the link drop in the middle of the publication, so the camera call finishes in a
        // room that is already reconnecting.
        fixture.publishingLink->loseSignalOnPublish = true;
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Reconnecting);
        QCOMPARE(fixture.cameras(), qsizetype(1));
        QVERIFY(fixture.transport->unpublished.isEmpty());
        QVERIFY(!fixture.released(fixture.lastCapturedVideo()));

        // Cleared before resuming, so that the link is not lost again.
        fixture.publishingLink->loseSignalOnPublish = false;
        fixture.transport->resume();
        QCOMPARE(fixture.cameras(), qsizetype(1));
        // Still a single publish request: the resume keeps the publication and does not send it a
        // second time.
        QCOMPARE(fixture.transport->published.size(), 1);
    }

    void theSharesPresets_data()
    {
        QTest::addColumn<QString>("quality");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("frameRate");

        QTest::newRow("480p30") << u"480p30"_s << 854 << 480 << 30.0;
        QTest::newRow("720p30") << u"720p30"_s << 1280 << 720 << 30.0;
        QTest::newRow("1080p30") << u"1080p30"_s << 1920 << 1080 << 30.0;
        QTest::newRow("1080p60") << u"1080p60"_s << 1920 << 1080 << 60.0;
        // A 1080p name with an unlisted rate keeps its size and falls back to 30 frames. The 480p
        // size has no such fallback: "480p60" gets the general default of 1280 by 720 at 30, like
        // a name that is not known at all.
        QTest::newRow("any other 1080") << u"1080p24"_s << 1920 << 1080 << 30.0;
        QTest::newRow("unknown") << u"4k"_s << 1280 << 720 << 30.0;
        QTest::newRow("480p60 is not a preset") << u"480p60"_s << 1280 << 720 << 30.0;
    }
    void theSharesPresets()
    {
        QFETCH(QString, quality);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, frameRate);

        PublishingFixture fixture;
        fixture.joinWith();
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:2"_s, false, quality)), QString());
        const QVariantMap video = publishingDisplayVideo(fixture);
        // The size and rate are read from the mandatory constraints, where they bind the capture,
        // while the chosen source stands beside them as an exact device id.
        const QVariantMap mandatory = video.value(u"mandatory"_s).toMap();
        QCOMPARE(mandatory.value(u"maxWidth"_s).toInt(), width);
        QCOMPARE(mandatory.value(u"maxHeight"_s).toInt(), height);
        QCOMPARE(mandatory.value(u"frameRate"_s).toDouble(), frameRate);
        QCOMPARE(video.value(u"deviceId"_s).toMap().value(u"exact"_s).toString(), u"screen:2"_s);
        QCOMPARE(fixture.screens(), 1);
    }

    void aShareHalfPublishedIsTakenDown_data()
    {
        QTest::addColumn<bool>("removalFails");
        QTest::newRow("removed") << false;
        QTest::newRow("removal refused") << true;
    }
    void aShareHalfPublishedIsTakenDown()
    {
        QFETCH(bool, removalFails);

        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_cameras"_s, 2}});
        // A camera is up before the share, so the test can see that the clean-up takes the failed
        // share's screen and nothing else.
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        fixture.publishingLink->refuseScreenAudio = true;
        fixture.publishingLink->refuseUnpublish = removalFails;
        // The message has to be announced before it is logged. Announcing it also makes it
        // required: Qt Test fails the row if it never appears.
        if (removalFails)
            QTest::ignoreMessage(QtDebugMsg, "Plimor partial share cleanup failed: SfuSignalError");

        // The screen is published, its sound is refused: the share fails
        // with the sound's refusal and the screen does not stay.
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), u"screen audio refused"_s);
        // Holds in both rows: even when the SFU refuses the removal, the screen is gone on this
        // side, and the caller still gets the sound's refusal rather than the removal's.
        QCOMPARE(fixture.screens(), 0);
        // One request to unpublish is made in either row, for the screen alone, since the sound
        // never got a publication.
        QCOMPARE(fixture.transport->unpublished.size(), 1);
        QCOMPARE(fixture.cameras(), 1);
        QVERIFY(!fixture.voice->screenAudioActive());

        // The gate is free again.
        fixture.publishingLink->refuseScreenAudio = false;
        fixture.publishingLink->refuseUnpublish = false;
        // No screen limit was given, so only one is allowed. A screen left over from the failed
        // share would make this one fail.
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), QString());
        QVERIFY(fixture.voice->screenAudioActive());
    }

    void aShareWithSoundNeedsOneExactSource_data()
    {
        // The source is optional so that "none chosen" and "chosen but blank" are separate rows.
        // Both are refused, as is an id that the listing does not hold exactly once.
        QTest::addColumn<std::optional<QString>>("sourceId");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("a screen") << std::optional<QString>(u"screen:1"_s) << true;
        QTest::newRow("a window") << std::optional<QString>(u"window:7"_s) << true;
        QTest::newRow("none") << std::optional<QString>() << false;
        QTest::newRow("blank") << std::optional<QString>(u"  "_s) << false;
        QTest::newRow("gone") << std::optional<QString>(u"screen:9"_s) << false;
        QTest::newRow("listed twice") << std::optional<QString>(u"twice"_s) << false;
        QTest::newRow("neither screen nor window") << std::optional<QString>(u"tab:3"_s) << false;
    }
    void aShareWithSoundNeedsOneExactSource()
    {
        QFETCH(std::optional<QString>, sourceId);
        QFETCH(bool, accepted);

        PublishingFixture fixture;
        // The two entries share an id but differ in kind, so nothing tells which of them is meant,
        // and the id is refused although both kinds are acceptable by themselves.
        fixture.engine->desktop.append(publishingDesktopSource(u"twice"_s));
        fixture.engine->desktop.append(publishingDesktopSource(u"twice"_s, u"window"_s));
        fixture.engine->desktop.append(publishingDesktopSource(u"tab:3"_s, u"tab"_s));
        const QString refusal = u"Shared audio requires an explicitly selected source"_s;
        // This check works on the listing alone and needs no room, which is why it can run before
        // the join. The share below gives the same answer for the same source.
        QCOMPARE(publishingFailure(requireScreenAudioSource(*fixture.voice, sourceId)), accepted ? QString() : refusal);

        // The share checks it before anything is captured.
        fixture.joinWith();
        const QString shared = publishingFailure(fixture.voice->share(true, sourceId, true));
        QCOMPARE(shared, accepted ? QString() : refusal);
        // Whether a capture was asked for at all follows the same flag: a refused source never
        // gets as far as the desktop's capture.
        QCOMPARE(fixture.media.argumentsOf(u"getDisplayMedia"_s).isEmpty(), !accepted);
    }

    void anExtraScreenNeedsOneExactSource_data()
    {
        QTest::addColumn<QString>("sourceId");
        QTest::addColumn<QString>("refusal");

        // A blank id has a message of its own. An id that is missing, listed twice or of the wrong
        // kind is reported as gone, since none of these leaves one screen or window to capture.
        const QString gone = u"The selected screen or window is no longer available"_s;
        QTest::newRow("a window") << u"window:7"_s << QString();
        QTest::newRow("blank") << u" "_s << u"An exact screen or window is required"_s;
        QTest::newRow("gone") << u"screen:9"_s << gone;
        QTest::newRow("listed twice") << u"twice"_s << gone;
        QTest::newRow("neither screen nor window") << u"tab:3"_s << gone;
    }
    void anExtraScreenNeedsOneExactSource()
    {
        QFETCH(QString, sourceId);
        QFETCH(QString, refusal);

        PublishingFixture fixture;
        fixture.engine->desktop.append(publishingDesktopSource(u"twice"_s));
        fixture.engine->desktop.append(publishingDesktopSource(u"twice"_s));
        fixture.engine->desktop.append(publishingDesktopSource(u"tab:3"_s, u"tab"_s));
        fixture.joinWith();
        QCOMPARE(publishingFailure(fixture.engine->addScreenSource(sourceId)), refusal);
        QCOMPARE(fixture.screens(), refusal.isEmpty() ? 1 : 0);
    }

    void anExtraScreenHasAStreamOfItsOwn()
    {
        PublishingFixture fixture;
        // The share counts as a screen as well, so the extra one needs a limit of two.
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s)), QString());
        QCOMPARE(publishingFailure(fixture.engine->addScreenSource(u"window:7"_s)), QString());

        // Requests are kept in the order they were sent: the first is the share and the last is
        // the extra screen.
        const auto primary = fixture.transport->published.first().request;
        QCOMPARE(QString::fromStdString(primary.stream()), u"plimor-primary-screenshare_video"_s);
        const auto extra = fixture.transport->published.last().request;
        const QString trackId = QString::fromStdString(extra.cid());
        // The extra screen's stream name is built around its own track id, so two extra screens
        // cannot end up in one stream. The primary share's name is fixed, as there is only one.
        QCOMPARE(QString::fromStdString(extra.stream()),
                 u"plimor-silent-screen-"_s + trackId + u"-screenshare_video"_s);

        // 720p at 30 frames per second, without sound.
        const QVariantMap mandatory = publishingDisplayVideo(fixture).value(u"mandatory"_s).toMap();
        QCOMPARE(mandatory.value(u"maxWidth"_s).toInt(), 1280);
        QCOMPARE(mandatory.value(u"frameRate"_s).toDouble(), 30.0);
        QCOMPARE(fixture.media.argumentsOf(u"getDisplayMedia"_s)
                     .last()
                     .value(u"constraints"_s)
                     .toMap()
                     .value(u"audio"_s)
                     .toBool(),
                 false);
    }

    // Each row adds an extra source to a camera and a share that are already up, then turns that
    // kind off as a whole.
    void offTakesTheExtrasToo_data()
    {
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("off");
        QTest::addColumn<SfuTrackSource>("source");

        QTest::newRow("cameras") << u"add camera"_s << u"camera off"_s << SfuTrackSource::Camera;
        QTest::newRow("screens") << u"add screen"_s << u"share off"_s << SfuTrackSource::ScreenShare;
    }
    void offTakesTheExtrasToo()
    {
        QFETCH(QString, extra);
        QFETCH(QString, off);
        QFETCH(SfuTrackSource, source);

        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_cameras"_s, 2}, {u"max_screens"_s, 2}});
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s)), QString());
        QCOMPARE(publishingFailure(publishingStep(fixture, extra)), QString());
        QCOMPARE(fixture.local(source).size(), 2);

        // Taken after all three sources are up, so that the check at the end sees only
        // notifications caused by turning them off.
        const int notified = fixture.notifications;
        QCOMPARE(publishingFailure(publishingStep(fixture, off)), QString());
        QCOMPARE(fixture.local(source).size(), 0);
        // The other kind stays.
        QCOMPARE(fixture.room->localParticipant().videoPublications().size(), 1);
        QVERIFY(fixture.notifications > notified);
    }

    void removingTheScreenWhoseSoundIsShared_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<bool>("soundStays");

        QTest::newRow("its own screen") << QStringList{u"primary"_s} << false;
        QTest::newRow("another screen") << QStringList{u"extra"_s} << true;
        // Removing the other screen first must not change which screen the sound belongs to: it
        // still ends with its own.
        QTest::newRow("the other, then its own") << QStringList{u"extra"_s, u"primary"_s} << false;
        QTest::newRow("a camera") << QStringList{u"camera"_s} << true;
        // An id that no publication has is not an error. The removal does nothing and reports no
        // failure.
        QTest::newRow("an unknown id") << QStringList{u"TR_none"_s} << true;
    }
    void removingTheScreenWhoseSoundIsShared()
    {
        QFETCH(QStringList, removed);
        QFETCH(bool, soundStays);

        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), QString());
        QCOMPARE(publishingFailure(fixture.engine->addScreenSource(u"window:7"_s)), QString());
        // The share was published before the extra screen, so it is the first in this list and the
        // extra one the last.
        const auto screens = fixture.local(SfuTrackSource::ScreenShare);
        const QHash<QString, QString> ids{{u"camera"_s, fixture.local(SfuTrackSource::Camera).first()->sid()},
                                          {u"primary"_s, screens.first()->sid()},
                                          {u"extra"_s, screens.last()->sid()}};
        QVERIFY(fixture.voice->screenAudioActive());

        // A name missing from the table is passed on unchanged, which is how the unknown id
        // reaches the engine.
        for (const QString &name : removed)
            QCOMPARE(publishingFailure(fixture.engine->removeSource(ids.value(name, name))), QString());
        QCOMPARE(fixture.voice->screenAudioActive(), soundStays);
    }

    // The desktop ends a capture by itself (its window closed): the room
    // takes that screen out, with the sound captured with it, and the
    // engine counts a share it stopped by itself.
    void aScreenWhoseCaptureEndsLeavesTheRoom_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("extra");
        QTest::addColumn<QString>("ended");
        QTest::addColumn<int>("screensLeft");

        QTest::newRow("the share") << false << false << u"desktop-video"_s << 0;
        QTest::newRow("the share with its sound") << true << false << u"desktop-video"_s << 0;
        // The sound was captured with the share, so the end of the extra screen leaves one screen
        // and the sound in place.
        QTest::newRow("an extra screen") << true << true << u"extra-video"_s << 1;
    }
    void aScreenWhoseCaptureEndsLeavesTheRoom()
    {
        QFETCH(bool, sound);
        QFETCH(bool, extra);
        QFETCH(QString, ended);
        QFETCH(int, screensLeft);

        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, sound)), QString());
        if (extra) {
            // The next capture has to answer with a track id of its own. With the same answer
            // twice both screens would be "desktop-video", and ending one could not be told from
            // ending the other.
            const QVariantList video{QVariantMap{{u"id"_s, u"extra-video"_s}, {u"kind"_s, u"video"_s}}};
            fixture.media.answers.insert(u"getDisplayMedia"_s, QVariantMap{{u"streamId"_s, u"extra-stream"_s},
                                                                           {u"videoTracks"_s, video},
                                                                           {u"audioTracks"_s, QVariantList()}});
            QCOMPARE(publishingFailure(fixture.engine->addScreenSource(u"window:7"_s)), QString());
        }
        QStringList gone;
        // The sids are collected before the capture ends, while the publications can still be
        // found: the ended video, and the sound as well when it is the share that ends.
        for (const auto &publication : fixture.room->localParticipant().publications())
            if (publication->track()->trackId() == ended ||
                (!extra && publication->source() == SfuTrackSource::ScreenShareAudio))
                gone.append(publication->sid());
        const int notified = fixture.notifications;

        QVERIFY(fixture.media.endCapture(ended));
        // The desktop's notice is handled in the event loop, so the test waits for the count
        // instead of reading it at once.
        QVERIFY(spinUntil([&] { return fixture.engine->screenStopRevision() == 1; }));
        QCOMPARE(fixture.screens(), screensLeft);
        QStringList unpublished = fixture.transport->unpublished;
        // The order in which the video and its sound are taken out is not part of the rule, so
        // both lists are sorted before they are compared.
        unpublished.sort();
        gone.sort();
        QCOMPARE(unpublished, gone);
        // The sound stays with the screen it was captured with.
        QCOMPARE(fixture.local(SfuTrackSource::ScreenShareAudio).size(), qsizetype(sound && extra ? 1 : 0));
        QCOMPARE(fixture.voice->screenAudioActive(), sound && extra);
        QVERIFY(fixture.released(ended));
        QVERIFY(fixture.notifications > notified);
        // Told twice, it is over once.
        QVERIFY(fixture.media.endCapture(ended));
        // Gives the repeated notice time to be handled. If it were counted, the revision would go
        // from 1 to 2.
        spinUntil([] { return false; }, 20);
        QCOMPARE(fixture.engine->screenStopRevision(), 1);
    }

    void aScreenTurnedOffIsNotCountedWhenItsCaptureEnds()
    {
        PublishingFixture fixture;
        fixture.joinWith();
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s)), QString());
        QCOMPARE(publishingFailure(fixture.voice->share(false)), QString());
        // The second share gets a track id different from the first, so the late end of the old
        // capture can be told from the end of the one now running.
        const QVariantList video{QVariantMap{{u"id"_s, u"second-video"_s}, {u"kind"_s, u"video"_s}}};
        fixture.media.answers.insert(u"getDisplayMedia"_s, QVariantMap{{u"streamId"_s, u"second-stream"_s},
                                                                       {u"videoTracks"_s, video},
                                                                       {u"audioTracks"_s, QVariantList()}});
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s)), QString());
        // This capture belongs to the share that was already turned off, so its end must neither
        // count nor take down the new share.
        QVERIFY(fixture.media.endCapture(u"desktop-video"_s));
        // The share that runs now ends after it, and is the only one counted.
        QVERIFY(fixture.media.endCapture(u"second-video"_s));
        QVERIFY(spinUntil([&] { return fixture.engine->screenStopRevision() > 0; }));
        // The wait above ends at any count over zero. This line is what fails if the old capture
        // was counted too, since that would make 2.
        QCOMPARE(fixture.engine->screenStopRevision(), 1);
        QCOMPARE(fixture.screens(), 0);
    }

    void aDeclinedCaptureKeepsItsCode()
    {
        PublishingFixture fixture;
        fixture.joinWith();
        fixture.media.refusals.insert(u"getDisplayMedia"_s, u"capture_declined"_s);
        // The platform's code comes through unchanged instead of being replaced by a general
        // failure, so a caller can tell a declined request from a broken capture.
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), u"capture_declined"_s);
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());
        // This count is for shares that ended by themselves. One that never started must not raise
        // it.
        QCOMPARE(fixture.engine->screenStopRevision(), 0);
    }

    void switchingTheCameraTurnsItAround()
    {
        PublishingFixture fixture;
        fixture.joinWith();
        // Without a camera there is nothing to turn.
        QCOMPARE(publishingFailure(fixture.voice->switchCamera()), QString());
        // Switching without a camera does not even remember a new facing: the next camera still
        // starts at the front.
        QVERIFY(fixture.voice->frontCamera());

        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        const QString before = fixture.local(SfuTrackSource::Camera).first()->sid();
        QCOMPARE(publishingFailure(fixture.voice->switchCamera()), QString());
        QVERIFY(!fixture.voice->frontCamera());
        QCOMPARE(fixture.cameras(), 1);
        // A new sid shows that the camera was published afresh for the other facing and not
        // altered in place, so a sid kept from before the switch is out of date. The count of one
        // shows that the old publication was removed.
        QVERIFY(fixture.local(SfuTrackSource::Camera).first()->sid() != before);
        const QVariantMap video = fixture.media.argumentsOf(u"getUserMedia"_s)
                                      .last()
                                      .value(u"constraints"_s)
                                      .toMap()
                                      .value(u"video"_s)
                                      .toMap();
        QCOMPARE(video.value(u"facingMode"_s).toString(), u"environment"_s);
        // A device id would tie the capture to one particular camera, so only the facing is sent.
        QVERIFY(!video.contains(u"deviceId"_s));
    }

    void theCameraOpensTheChosenDevice_data()
    {
        // An absent device stands for a setting that was never made, which is a different case
        // from the word "default". Both leave the device open.
        QTest::addColumn<Json>("device");
        QTest::addColumn<std::optional<bool>>("front");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("facing");

        // A chosen device does not drop the facing: the constraints carry the id and "user"
        // together.
        QTest::newRow("a chosen device") << Json(u"cam-9"_s) << std::optional<bool>() << u"cam-9"_s << u"user"_s;
        QTest::newRow("the default") << Json(u"default"_s) << std::optional<bool>() << QString() << u"user"_s;
        QTest::newRow("none chosen") << Json() << std::optional<bool>() << QString() << u"user"_s;
        // Asking for a facing leaves the choice to the system.
        QTest::newRow("a facing") << Json(u"cam-9"_s) << std::optional<bool>(false) << QString() << u"environment"_s;
    }
    void theCameraOpensTheChosenDevice()
    {
        QFETCH(Json, device);
        QFETCH(std::optional<bool>, front);
        QFETCH(QString, opened);
        QFETCH(QString, facing);

        PublishingFixture fixture;
        JsonMap settings;
        // When nothing was chosen, the key is left out altogether instead of being set to an empty
        // value.
        if (!device.isAbsent())
            settings.insert(u"video_device"_s, device);
        // The settings have to be in place before the camera starts, since the device is read from
        // them when the capture is asked for.
        test::await(fixture.voice->configure(settings));
        fixture.joinWith();
        QCOMPARE(publishingFailure(fixture.voice->camera(true, front)), QString());
        const QVariantMap video = fixture.media.argumentsOf(u"getUserMedia"_s)
                                      .last()
                                      .value(u"constraints"_s)
                                      .toMap()
                                      .value(u"video"_s)
                                      .toMap();
        // A missing deviceId reads as an empty string, so the rows with an empty `opened` expect
        // that no particular device was asked for.
        QCOMPARE(video.value(u"deviceId"_s).toString(), opened);
        QCOMPARE(video.value(u"facingMode"_s).toString(), facing);
        QCOMPARE(video.value(u"width"_s).toInt(), 1280);
        QCOMPARE(video.value(u"frameRate"_s).toDouble(), 30.0);
    }

    // A program without a person segmenter refuses effects: asking for one
    // never leaves it looking applied.
    void effectsAreNeverShownAsApplied()
    {
        PublishingFixture fixture;
        CameraEffectOptions blur;
        blur.effect = CameraEffect::Blur;
        fixture.joinWith();
        // Without a camera the options are kept for the next one.
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(blur, false)), QString());
        // The kept blur is put to use here for the first time, and the camera as a whole fails. It
        // does not start without the effect, which would show a picture the user meant to hide.
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), u"camera_processing_unavailable"_s);
        QCOMPARE(fixture.cameras(), 0);
        // The camera had been captured before the effect was refused, so the track has to be given
        // back or the device would stay in use.
        QVERIFY(fixture.released(fixture.lastCapturedVideo()));

        // Back to none: the camera runs, and its track carries a processor
        // that applies nothing.
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(CameraEffectOptions(), false)), QString());
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
        const auto track = fixture.local(SfuTrackSource::Camera).first()->track();
        // Setting "none" beforehand leaves the new camera without a processor. It is the next
        // call, made while the camera runs, that attaches one to the same track.
        QVERIFY(!track->processor());
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(CameraEffectOptions(), false)), QString());
        const auto processor = std::dynamic_pointer_cast<NativeCameraTrackProcessor>(track->processor());
        QVERIFY(processor);
        QCOMPARE(processor->name(), u"plimor-local-camera"_s);

        // Blur on the running camera is refused and not kept, there or for
        // the next camera.
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(blur, false)), u"camera_processing_unavailable"_s);
        // The processor still has its earlier options: the refused blur did not replace them
        // halfway.
        QCOMPARE(processor->options().effect, CameraEffect::None);
        QCOMPARE(publishingFailure(fixture.voice->camera(false)), QString());
        // A blur that had been kept would make this camera fail as the first one did. That it
        // starts shows the refused options were dropped.
        QCOMPARE(publishingFailure(fixture.voice->camera(true)), QString());
    }

    void effectsAreCheckedFirst()
    {
        // No room is joined and no camera runs, so both refusals below come from checking the
        // options alone.
        PublishingFixture fixture;
        CameraEffectOptions animated;
        animated.effect = CameraEffect::Background;
        animated.backgroundFrames = {QByteArray("a"), QByteArray("b")};
        animated.durationsMs = {100, 100};
        // Two frames with two durations are well formed, so what is refused here is an animated
        // background while the second argument is false.
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(animated, false)), u"Orvane is required"_s);
        // Now there are two frames and only one duration. The second argument is true this time,
        // so the earlier refusal does not get in first and the mismatch itself is reported.
        animated.durationsMs = {100};
        QCOMPARE(publishingFailure(fixture.voice->setCameraEffects(animated, true)), u"Invalid camera background"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoicePublishingTest)
#include "tst_publishing.moc"
