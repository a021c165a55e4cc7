// The relay engine's people: the records the screens render, which of the
// others' tracks it asks the SFU for, and the volume each received track
// plays at, on a scripted room.

#include "voice_test_support.h"

#include "core/platform_error.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// A dash stands for a missing track, so an absent camera or screen stays visible in the summary
// line.
QString peopleTrack(const std::optional<MediaTrackRef> &track)
{
    return track ? track->trackId : u"-"_s;
}

// One record in a line: what a screen would draw of the person.
QString peopleSummary(const VoicePerson &person)
{
    // Marks are appended in a fixed order, so a watched screen reads
    // "TR_ana_screen(screen)(watched)" and a plain camera is just its sid.
    QStringList publications;
    for (const VoicePublication &publication : person.publications)
        publications.append(publication.sid + (publication.screen ? u"(screen)"_s : QString()) +
                            (publication.watched ? u"(watched)"_s : QString()));
    QStringList pending;
    for (const PendingVoicePublication &publication : person.pendingPublications)
        pending.append(publication.sid + (publication.screen ? u"(screen)"_s : QString()) +
                       (publication.watched ? u"(watched)"_s : QString()));
    // All values are filled in by one arg call, so a percent sign inside a name could not be taken
    // for a later placeholder.
    return u"%1 %2 %3 camera=%4 screen=%5 publications=[%6] pending=[%7]"_s.arg(
        person.id, person.name, person.muted ? u"muted"_s : u"open"_s, peopleTrack(person.cameraTrack),
        peopleTrack(person.screenTrack), publications.join(u','), pending.join(u','));
}

// Returns a copy of the first record with this id, so the result stays usable after the list it
// came from is gone.
std::optional<VoicePerson> peopleFind(const QList<VoicePerson> &people, const QString &id)
{
    for (const VoicePerson &person : people)
        if (person.id == id)
            return person;
    return std::nullopt;
}

// The sids the engine asked the SFU for (subscribe true) or gave up.
QStringList peopleRequested(const FakeSfuTransport &transport, bool subscribe)
{
    // One update can carry several sids, so they are flattened into one list. Repeats are kept,
    // which lets tests count how often a track was asked for.
    QStringList sids;
    for (const livekit::UpdateSubscription &update : transport.subscriptions())
        if (update.subscribe() == subscribe)
            for (const std::string &sid : update.track_sids())
                sids.append(QString::fromStdString(sid));
    return sids;
}

// The volumes the engine set, in order, as "track=volume".
QStringList peopleVolumes(const FakeMediaChannel &media)
{
    // QString::number writes the shortest form, so a volume of 1.0 appears as "=1" and a half as
    // "=0.5" in the expected lists.
    QStringList volumes;
    for (const QVariantMap &arguments : media.argumentsOf(u"setVolume"_s))
        volumes.append(arguments.value(u"trackId"_s).toString() + u'=' +
                       QString::number(arguments.value(u"volume"_s).toDouble()));
    return volumes;
}

// The last volume set on a track; -1 when none was.
double peopleLastVolume(const FakeMediaChannel &media, const QString &trackId)
{
    // Reads through to the end, so a later call for the same track replaces an earlier one.
    double volume = -1;
    for (const QVariantMap &arguments : media.argumentsOf(u"setVolume"_s))
        if (arguments.value(u"trackId"_s).toString() == trackId)
            volume = arguments.value(u"volume"_s).toDouble();
    return volume;
}

// Waits until the volumes the room's last changes asked for are set: a pass
// with nothing new sets nothing.
void peopleSettle(LiveKitVoice &voice)
{
    // Handing back the current state changes no choice, yet still goes through the pass that
    // deafen waits for.
    test::await(voice.deafen(voice.deafened()));
}

// Ana shares a screen with its sound, Bia only talks.
QList<livekit::ParticipantInfo> peopleSharers()
{
    // Ana's screen stands after her camera, and tests that read the last of her pending
    // publications expect the screen there. Her microphone and screen sound are not listed as
    // publications in the records.
    return {participantInfo("PA_ana", "ana",
                            {trackInfo("TR_ana_mic", livekit::MICROPHONE), trackInfo("TR_ana_cam", livekit::CAMERA),
                             trackInfo("TR_ana_screen", livekit::SCREEN_SHARE),
                             trackInfo("TR_ana_sound", livekit::SCREEN_SHARE_AUDIO)},
                            "Ana"),
            participantInfo("PA_bia", "bia", {trackInfo("TR_bia_mic", livekit::MICROPHONE)}, "Bia")};
}

} // namespace

// Each test builds its own VoiceFixture, fills in the join response and any settings, and then
// joins, since the response has to be ready by that time. Media reaches the engine through
// sendTrack and server changes through respond or update. Results are read from three places: the
// participant records, the subscription requests the transport kept, and the setVolume calls the
// media channel kept.
class VoicePeopleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- The records

    void theRecordsShowWhatEachPersonSends_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("summary");
        // This side comes first; its own screen shows without being watched.
        QTest::newRow("this side") << u"me"_s
                                   << u"me Me muted camera=camera-1 screen=screen-1 "
                                      "publications=[TR_1,TR_2(screen)] pending=[]"_s;
        // The watched mark belongs to the screen alone: the camera arrives without being chosen.
        // Ana's microphone is in neither list and shows only as "open".
        QTest::newRow("watched screen") << u"ana"_s
                                        << u"ana Ana open camera=TR_ana_cam screen=TR_ana_screen "
                                           "publications=[TR_ana_cam,TR_ana_screen(screen)(watched)] pending=[]"_s;
        // No name: the identity; no audio: muted; a muted camera: nowhere.
        QTest::newRow("no name, no audio")
            << u"bia"_s << u"bia bia muted camera=- screen=- publications=[] pending=[]"_s;
        // The first audio decides, whatever its source.
        QTest::newRow("screen sound first")
            << u"caio"_s << u"caio Caio open camera=- screen=- publications=[] pending=[TR_caio_screen(screen)]"_s;
        // Davi's camera is wanted but its track is never sent, so it is listed as pending and the
        // camera field stays empty. With no audio publication at all he counts as muted.
        QTest::newRow("camera not yet received")
            << u"davi"_s << u"davi Davi muted camera=- screen=- publications=[] pending=[TR_davi_cam]"_s;
    }

    void theRecordsShowWhatEachPersonSends()
    {
        QFETCH(QString, id);
        QFETCH(QString, summary);
        VoiceFixture fixture;
        // The four people differ on purpose. Ana has everything, Bia has no name and a muted
        // camera, Caio has an open screen sound listed before a muted microphone, and Davi has a
        // camera alone.
        fixture.joinResponse = joinAs(
            {participantInfo("PA_ana", "ana",
                             {trackInfo("TR_ana_mic", livekit::MICROPHONE), trackInfo("TR_ana_cam", livekit::CAMERA),
                              trackInfo("TR_ana_screen", livekit::SCREEN_SHARE)},
                             "Ana"),
             participantInfo("PA_bia", "bia", {trackInfo("TR_bia_cam", livekit::CAMERA, true)}),
             participantInfo("PA_caio", "caio",
                             {trackInfo("TR_caio_sound", livekit::SCREEN_SHARE_AUDIO),
                              trackInfo("TR_caio_mic", livekit::MICROPHONE, true),
                              trackInfo("TR_caio_screen", livekit::SCREEN_SHARE)},
                             "Caio"),
             participantInfo("PA_davi", "davi", {trackInfo("TR_davi_cam", livekit::CAMERA)}, "Davi")});
        fixture.join();
        // A screen is not subscribed to until it is watched, so this comes before its track is
        // delivered.
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        // Tracks arrive for Ana alone, which moves her camera and screen from pending to received
        // and leaves Caio's and Davi's pending.
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_cam"_s, u"video"_s);
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_screen"_s, u"video"_s);
        // This side publishes its camera before its screen, and the expected summary relies on
        // that order: the camera is TR_1 and the screen TR_2.
        SfuLocalParticipant &local = fixture.room->localParticipant();
        WebRtcBinding binding(fixture.media.messenger());
        test::await(local.publishVideoTrack(std::make_shared<SfuLocalTrack>(
            binding, SfuTrackKind::Video, SfuTrackSource::Camera, u"camera-1"_s, u"stream-c"_s)));
        test::await(local.publishVideoTrack(std::make_shared<SfuLocalTrack>(
            binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare, u"screen-1"_s, u"stream-s"_s)));

        const QList<VoicePerson> people = fixture.voice->participants();
        // Four others and this side make five, and this side must come first whichever person the
        // row looks at.
        QCOMPARE(people.size(), 5);
        QCOMPARE(people.first().id, u"me"_s);
        const std::optional<VoicePerson> person = peopleFind(people, id);
        QVERIFY(person);
        QCOMPARE(peopleSummary(*person), summary);
    }

    // Closing has to empty the tile at once, although the SFU may still be delivering the track.
    // The record must therefore follow the user's choice and not the mere presence of a track.
    void aScreenTheUserClosedNoLongerFillsTheTile()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_screen"_s, u"video"_s);

        // The first notice of the close comes while the track still arrives.
        std::optional<VoicePerson> seen;
        // Keeps the record from the first notification and ignores later ones, since by then the
        // track may be gone and the moment under test would be missed. The callback refers to
        // local variables, so it is removed before they go out of scope.
        const int listener = fixture.voice->addListener([&] {
            if (!seen)
                seen = peopleFind(fixture.voice->participants(), u"ana"_s);
        });
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, false));
        fixture.voice->removeListener(listener);
        QVERIFY(seen);
        // The screen still counts as received, so it is under publications, but it has lost its
        // watched mark and no longer fills the screen field. The camera is pending because its
        // track was never sent.
        QCOMPARE(peopleSummary(*seen),
                 u"ana Ana open camera=- screen=- publications=[TR_ana_screen(screen)] pending=[TR_ana_cam]"_s);
    }

    void aZeroGainHidesOnlyThisSidesSpeech_data()
    {
        QTest::addColumn<Json>("gain");
        QTest::addColumn<bool>("hidden");
        // A JSON zero can be stored as an integer or as a real number, and both must count as
        // zero. A gain of 0.1 is quiet but not silent, so speech still shows.
        QTest::newRow("integer zero") << Json(0) << true;
        QTest::newRow("real zero") << Json(0.0) << true;
        QTest::newRow("low gain") << Json(0.1) << false;
        QTest::newRow("unset") << Json() << false;
    }

    void aZeroGainHidesOnlyThisSidesSpeech()
    {
        QFETCH(Json, gain);
        QFETCH(bool, hidden);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        JsonMap settings;
        // The unset row leaves the key out altogether, which checks the default and not an
        // explicit empty value.
        if (!gain.isAbsent())
            settings.insert(u"microphone_gain"_s, gain);
        test::await(fixture.voice->configure(settings));
        fixture.join();
        // Both sides are reported as speaking in one update, at 0.5 and 0.25. With a zero gain
        // this side must read as silent at level 0, while Ana keeps her 0.25, so the gain touches
        // one record alone.
        fixture.transport->respond(speakers({{"PA_me", 0.5f, true}, {"PA_ana", 0.25f, true}}));

        const QList<VoicePerson> people = fixture.voice->participants();
        QCOMPARE(people.at(0).speaking, !hidden);
        QCOMPARE(people.at(0).level, hidden ? 0.0 : 0.5);
        QVERIFY(peopleFind(people, u"ana"_s)->speaking);
        QCOMPARE(peopleFind(people, u"ana"_s)->level, 0.25);
    }

    // The two views differ for a muted camera: the list of own publications keeps it with its
    // track, while the record drawn on screen drops both the publication and the camera track.
    void theOwnPublicationsKeepAMutedCamera()
    {
        VoiceFixture fixture;
        fixture.join();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        WebRtcBinding binding(fixture.media.messenger());
        const auto camera = test::await(local.publishVideoTrack(std::make_shared<SfuLocalTrack>(
            binding, SfuTrackKind::Video, SfuTrackSource::Camera, u"camera-1"_s, u"stream-c"_s)));
        test::await(local.muteTrack(camera->sid()));

        const QList<VoicePublication> own = fixture.voice->localPublications();
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first().sid, camera->sid());
        QCOMPARE(own.first().track.trackId, u"camera-1"_s);
        QVERIFY(!own.first().screen);
        // A camera has no sound paired with it, so there is no audio sid to report.
        QVERIFY(!own.first().audioSid);
        QVERIFY(fixture.voice->participants().first().publications.isEmpty());
        QVERIFY(!fixture.voice->participants().first().cameraTrack);
    }

    // The lists must be empty both before a room exists and after it has been left, so a caller
    // can ask at either time without checking for a call first.
    void noRoomNoPeople()
    {
        VoiceFixture fixture;
        QVERIFY(fixture.voice->participants().isEmpty());
        QVERIFY(fixture.voice->localPublications().isEmpty());
        fixture.join();
        test::await(fixture.voice->leave());
        QVERIFY(fixture.voice->participants().isEmpty());
    }

    // Losing the permission mutes the microphone without touching what the user wanted. That kept
    // wish is what allows it to open again by itself once the permission returns.
    void theMicrophoneFollowsThePermissionToPublishIt()
    {
        VoiceFixture fixture;
        fixture.join(voiceReply(), false);
        QVERIFY(fixture.voice->microphoneEnabled());
        const auto microphone = fixture.room->localParticipant().publicationBySource(SfuTrackSource::Microphone);
        QVERIFY(microphone);

        // Publishing remains allowed, but the source list names the camera alone, so the
        // microphone is the one refused. The engine reacts after the update arrives, hence the
        // polling for the mute.
        fixture.setPermission(true, {livekit::CAMERA});
        QVERIFY(spinUntil([&] { return microphone->isMuted(); }));
        QVERIFY(fixture.voice->microphoneWanted());
        QVERIFY(!fixture.voice->microphoneEnabled());

        // With no source list the restriction is lifted. The same publication must be unmuted, and
        // the pause must not be left behind as a microphone error.
        fixture.setPermission(true);
        QVERIFY(spinUntil([&] { return !microphone->isMuted(); }));
        QVERIFY(fixture.voice->microphoneEnabled());
        QVERIFY(!fixture.voice->microphoneError());
    }

    // ---- Subscriptions

    void onlyWantedTracksAreAskedFor_data()
    {
        // The microphone and camera are asked for without any action by the user, while the screen
        // needs a watch. The track of unknown source is expected in neither row.
        QTest::addColumn<bool>("watch");
        QTest::addColumn<QStringList>("subscribed");
        QTest::newRow("nothing watched") << false << QStringList{u"TR_ana_mic"_s, u"TR_ana_cam"_s};
        QTest::newRow("screen watched") << true << QStringList{u"TR_ana_mic"_s, u"TR_ana_cam"_s, u"TR_ana_screen"_s};
    }

    void onlyWantedTracksAreAskedFor()
    {
        QFETCH(bool, watch);
        QFETCH(QStringList, subscribed);
        VoiceFixture fixture;
        // This screen has no sound of its own, so watching it adds exactly one sid to the
        // requests.
        fixture.joinResponse = joinAs({participantInfo(
            "PA_ana", "ana",
            {trackInfo("TR_ana_mic", livekit::MICROPHONE), trackInfo("TR_ana_cam", livekit::CAMERA),
             trackInfo("TR_ana_screen", livekit::SCREEN_SHARE), trackInfo("TR_ana_odd", livekit::UNKNOWN)})});
        fixture.join();
        if (watch)
            test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        // Both lists are sorted because the test is about which tracks are asked for, not in which
        // order.
        QStringList asked = peopleRequested(*fixture.transport, true);
        asked.sort();
        subscribed.sort();
        QCOMPARE(asked, subscribed);
        // Nothing new to ask: a later change sends nothing.
        fixture.transport->respond(speakers({{"PA_ana", 0.5f, true}}));
        // The size must stay at two or three, depending on the row. A repeated request would
        // lengthen the list, since the helper keeps duplicates.
        QCOMPARE(peopleRequested(*fixture.transport, true).size(), subscribed.size());
    }

    void closingAScreenCancelsOnlyWhatIsStillOnItsWay_data()
    {
        // The rows separate who sends the cancel, but the SFU should see the same thing: one
        // cancel for a screen that had been asked for, whether or not it arrived, and none for a
        // screen that was not.
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("received");
        QTest::addColumn<int>("cancels");
        // The room's own unsubscribe says nothing without a track: the
        // engine tells the SFU itself.
        QTest::newRow("asked for, not received") << true << false << 1;
        // The room's unsubscribe does it, once.
        QTest::newRow("received") << true << true << 1;
        QTest::newRow("never asked for") << false << false << 0;
    }

    void closingAScreenCancelsOnlyWhatIsStillOnItsWay()
    {
        QFETCH(bool, watched);
        QFETCH(bool, received);
        QFETCH(int, cancels);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // The two flags build the state step by step: neither leaves the screen unasked, the first
        // alone leaves it on its way, and both together make it a received track.
        if (watched)
            test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        if (received)
            fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_screen"_s, u"video"_s);
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, false));

        // Its sound goes the same way; the screen shows the rule.
        QList<livekit::UpdateSubscription> dropped;
        // Only cancels that name the screen are kept. The sound paired with it produces requests
        // of its own, which would otherwise upset the count.
        for (const livekit::UpdateSubscription &update : fixture.transport->subscriptions())
            if (!update.subscribe() && update.track_sids(0) == "TR_ana_screen")
                dropped.append(update);
        QCOMPARE(dropped.size(), cancels);
        // The cancel names the track twice, in the flat sid list and under the participant that
        // owns it, and both must hold this screen and nobody else's data.
        if (cancels > 0) {
            const livekit::UpdateSubscription &cancel = dropped.first();
            QCOMPARE(cancel.track_sids_size(), 1);
            QCOMPARE(cancel.track_sids(0), "TR_ana_screen");
            QCOMPARE(cancel.participant_tracks_size(), 1);
            QCOMPARE(cancel.participant_tracks(0).participant_sid(), "PA_ana");
            QCOMPARE(cancel.participant_tracks(0).track_sids(0), "TR_ana_screen");
        }
        // Closing it again asks for nothing more.
        const qsizetype requests = fixture.transport->subscriptions().size();
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, false));
        QCOMPARE(fixture.transport->subscriptions().size(), requests);
    }

    void watchingSomethingOtherThanAScreenFails_data()
    {
        QTest::addColumn<QString>("sid");
        // The three sids fail for different reasons, a wrong kind of track, an unknown one and no
        // sid at all, yet the caller gets one and the same error.
        QTest::newRow("a camera") << u"TR_ana_cam"_s;
        QTest::newRow("nobody's") << u"TR_nobody"_s;
        QTest::newRow("empty") << QString();
    }

    void watchingSomethingOtherThanAScreenFails()
    {
        QFETCH(QString, sid);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // Taken after the join, which already asked for the microphones and the camera, so the
        // comparison below concerns the failed watch alone.
        const int asked = fixture.transport->subscriptions().size();
        try {
            test::await(fixture.voice->watchScreen(sid, true));
            QFAIL("watched");
        } catch (const VoiceStateError &error) {
            QCOMPARE(error.text(), u"Screen publication unavailable"_s);
        }
        QCOMPARE(fixture.transport->subscriptions().size(), asked);
        // A refused watch must leave no trace in the records either. A mark left behind would show
        // a screen as watched that can never arrive.
        for (const VoicePerson &person : fixture.voice->participants())
            for (const PendingVoicePublication &publication : person.pendingPublications)
                QVERIFY(!publication.watched);
    }

    // A screen its sharer withholds cannot be received: the watch says so at
    // once, and nothing is asked for or marked as watched.
    void watchingAWithheldScreenFails()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        fixture.transport->respond(permissionUpdate("PA_ana", "TR_ana_screen", false));
        // Taken after the permission update, so anything that update itself triggers is not blamed
        // on the watch.
        const int asked = fixture.transport->subscriptions().size();
        try {
            test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
            QFAIL("watched");
        } catch (const VoiceStateError &error) {
            QCOMPARE(error.text(), u"Screen publication withheld"_s);
        }
        QCOMPARE(fixture.transport->subscriptions().size(), asked);
        for (const VoicePerson &person : fixture.voice->participants())
            for (const PendingVoicePublication &publication : person.pendingPublications)
                QVERIFY(!publication.watched);
    }

    // The quality preference is tied to a received screen track. It starts out unset, becomes low
    // while saving is on, and goes to high when saving is turned off during the call. The camera
    // stays unset throughout.
    void theDataSaverLowersOnlyWatchedScreens()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        JsonMap settings;
        settings.insert(u"stream_data_saver"_s, true);
        test::await(fixture.voice->configure(settings));
        fixture.join();
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        const auto ana = fixture.room->remoteParticipant(u"ana"_s);
        // Set once there is a track to set it on.
        QVERIFY(!ana->publication(u"TR_ana_screen"_s)->preferredQuality());
        // The camera arrives as well, so its missing preference afterwards shows that the setting
        // passes it over, not that there was no track to set it on.
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_cam"_s, u"video"_s);
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_screen"_s, u"video"_s);
        QCOMPARE(ana->publication(u"TR_ana_screen"_s)->preferredQuality(), SfuVideoQuality::Low);
        QVERIFY(!ana->publication(u"TR_ana_cam"_s)->preferredQuality());

        // The change is made in a copy, so the map used for the first configure keeps its value.
        JsonMap saving = settings.copy();
        saving.insert(u"stream_data_saver"_s, false);
        test::await(fixture.voice->configure(saving));
        // Turning the saver off asks for high quality outright. Merely forgetting the preference
        // would leave the low quality in force on a track that is already running.
        QCOMPARE(ana->publication(u"TR_ana_screen"_s)->preferredQuality(), SfuVideoQuality::High);
        QVERIFY(!ana->publication(u"TR_ana_cam"_s)->preferredQuality());
    }

    void aTrackAllowedAgainIsAskedForAgain()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // Bia's microphone is received before it is refused, so the test covers a running
        // subscription that is taken away and not one that never began.
        fixture.transport->sendTrack(u"PA_bia"_s, u"TR_bia_mic"_s);
        QCOMPARE(peopleRequested(*fixture.transport, true).count(u"TR_bia_mic"_s), 1);

        fixture.transport->respond(permissionUpdate("PA_bia", "TR_bia_mic", false));
        // Nothing can be asked for while it is refused.
        QCOMPARE(peopleRequested(*fixture.transport, true).count(u"TR_bia_mic"_s), 1);
        // The count goes from 1 to 1 to 2: asked for at the join, left alone while refused, and
        // asked for once more when allowed. A record of past requests that survived the refusal
        // would block this second one.
        fixture.transport->respond(permissionUpdate("PA_bia", "TR_bia_mic", true));
        QCOMPARE(peopleRequested(*fixture.transport, true).count(u"TR_bia_mic"_s), 2);
    }

    void aReconnectAsksForEverythingAgain()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        // Holds the two microphones, Ana's camera, her watched screen and the sound paired with
        // it. All of them must be asked for again after the connection resumes.
        QStringList before = peopleRequested(*fixture.transport, true);

        fixture.transport->loseSignal();
        QCOMPARE(peopleRequested(*fixture.transport, true), before);
        fixture.transport->resume();
        // The slice starts where the earlier requests end, so it holds only what followed the
        // loss. Both lists are then sorted, since the order may differ after a resume.
        QStringList again = peopleRequested(*fixture.transport, true).mid(before.size());
        again.sort();
        before.sort();
        QCOMPARE(again, before);
        // The watched screen stays watched through it.
        QVERIFY(peopleFind(fixture.voice->participants(), u"ana"_s)->pendingPublications.last().watched);
    }

    void aWatchedScreenFollowsItsRepublishing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("twin");
        QTest::addColumn<QString>("watched");
        // A republished screen gets a new sid, so the stream name is the link between the old
        // track and the new one. The watch moves when exactly one new screen carries that name.
        QTest::newRow("same stream") << QByteArray("plimor-primary-screenshare_video") << false << u"TR_new"_s;
        // Two candidates: no telling which one the user was watching.
        QTest::newRow("two of the stream") << QByteArray("plimor-primary-screenshare_video") << true << u"TR_old"_s;
        // Without a name there is nothing to match on. The new screen is left unwatched even
        // though it is the only one the person shares.
        QTest::newRow("no stream name") << QByteArray() << false << u"TR_old"_s;
    }

    void aWatchedScreenFollowsItsRepublishing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, twin);
        QFETCH(QString, watched);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs({participantInfo(
            "PA_ana", "ana", {trackInfo("TR_old", livekit::SCREEN_SHARE, false, stream.toStdString())})});
        fixture.join();
        test::await(fixture.voice->watchScreen(u"TR_old"_s, true));

        // The update no longer lists TR_old, so the SFU's view is that the old screen is gone and
        // TR_new, with or without a twin, has taken its place.
        QList<livekit::TrackInfo> republished{trackInfo("TR_new", livekit::SCREEN_SHARE, false, stream.toStdString())};
        if (twin)
            republished.append(trackInfo("TR_twin", livekit::SCREEN_SHARE, false, stream.toStdString()));
        fixture.update({participantInfo("PA_ana", "ana", republished)});

        QStringList watchedNow;
        const std::optional<VoicePerson> ana = peopleFind(fixture.voice->participants(), u"ana"_s);
        QVERIFY(ana);
        for (const PendingVoicePublication &publication : ana->pendingPublications)
            if (publication.watched)
                watchedNow.append(publication.sid);
        // When the watch stays with TR_old the list is empty, because that publication no longer
        // exists to be shown as pending. The new screens must not inherit the mark, nor may they
        // be asked for.
        QCOMPARE(watchedNow, watched == u"TR_new"_s ? QStringList{u"TR_new"_s} : QStringList());
        QCOMPARE(peopleRequested(*fixture.transport, true).contains(u"TR_new"_s), watched == u"TR_new"_s);
        // The old entry stays until the user closes it.
        if (watched == u"TR_old"_s) {
            // Closing the old sid works although its publication is gone, and it must not lead to
            // a request for the new one.
            test::await(fixture.voice->watchScreen(u"TR_old"_s, false));
            QVERIFY(!peopleRequested(*fixture.transport, true).contains(u"TR_new"_s));
        }
    }

    // ---- Volumes

    void eachVoicePlaysAtItsVolume_data()
    {
        QTest::addColumn<double>("voice");
        QTest::addColumn<double>("output");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<double>("played");
        // The person's volume is limited to 0 to 2 and the output to at most 1, and the two are
        // multiplied. So 1.5 times 0.5 plays at 0.75, 3.0 is cut to 2.0, and an output of 1.5
        // counts as 1.0. Deafening overrides the product with zero.
        QTest::newRow("halved output") << 1.5 << 0.5 << false << 0.75;
        QTest::newRow("boost capped at two") << 3.0 << 1.0 << false << 2.0;
        QTest::newRow("output never boosts") << 1.0 << 1.5 << false << 1.0;
        QTest::newRow("deafened") << 1.5 << 1.0 << true << 0.0;
    }

    void eachVoicePlaysAtItsVolume()
    {
        QFETCH(double, voice);
        QFETCH(double, output);
        QFETCH(bool, deafened);
        QFETCH(double, played);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        JsonMap settings;
        // The output volume is a setting, applied to everyone, while the volume set further down
        // belongs to one person and is kept under that person's id.
        settings.insert(u"app_volume"_s, output);
        test::await(fixture.voice->configure(settings));
        fixture.join();
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        fixture.transport->sendTrack(u"PA_bia"_s, u"TR_bia_mic"_s);
        test::await(fixture.voice->volume(u"ana"_s, voice));
        test::await(fixture.voice->deafen(deafened));

        QCOMPARE(peopleLastVolume(fixture.media, u"TR_ana_mic"_s), played);
        // Bia has no volume of her own and plays at the default of 1, so she follows the output
        // alone: 0.5 in the first row, 1 in the next two and 0 when deafened.
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_bia_mic"_s), deafened ? 0.0 : std::min(output, 1.0));
        // The choice is kept in the settings for the next session.
        QCOMPARE(fixture.voice->settings()[u"participant_audio"].toMap()[u"volumes"].toMap()[u"ana"].toNumber(),
                 std::clamp(voice, 0.0, 2.0));
    }

    void deafeningSilencesEverythingAndUndeafeningRestores()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // Set before Bia's track arrives, so the choice has to wait in the engine and be applied
        // once there is a track.
        test::await(fixture.voice->volume(u"bia"_s, 0.5));
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        fixture.transport->sendTrack(u"PA_bia"_s, u"TR_bia_mic"_s);
        // The arriving tracks set their volumes on their own. Waiting for that before clearing
        // keeps late calls out of the lists compared below.
        peopleSettle(*fixture.voice);
        fixture.media.calls.clear();

        test::await(fixture.voice->deafen(true));
        QStringList deaf = peopleVolumes(fixture.media);
        deaf.sort();
        QCOMPARE(deaf, (QStringList{u"TR_ana_mic=0"_s, u"TR_bia_mic=0"_s}));
        fixture.media.calls.clear();
        test::await(fixture.voice->deafen(false));
        QStringList restored = peopleVolumes(fixture.media);
        restored.sort();
        // Each person returns to their own volume, Ana to the default and Bia to her 0.5, so the
        // silence must not have replaced either choice.
        QCOMPARE(restored, (QStringList{u"TR_ana_mic=1"_s, u"TR_bia_mic=0.5"_s}));
    }

    void aVolumeIsSentOncePerTrack()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        fixture.transport->sendTrack(u"PA_bia"_s, u"TR_bia_mic"_s);
        peopleSettle(*fixture.voice);
        QStringList first = peopleVolumes(fixture.media);
        first.sort();
        QCOMPARE(first, (QStringList{u"TR_ana_mic=1"_s, u"TR_bia_mic=1"_s}));

        // Speech changes the room often; nothing is sent again for it.
        fixture.transport->respond(speakers({{"PA_ana", 0.5f, true}}));
        fixture.transport->respond(speakers({{"PA_bia", 0.5f, true}}));
        // Choosing the volume Ana already plays at is no change for the plugin, so the total stays
        // at the two calls made when the tracks arrived.
        test::await(fixture.voice->volume(u"ana"_s, 1.0));
        peopleSettle(*fixture.voice);
        QCOMPARE(peopleVolumes(fixture.media).size(), 2);

        // Only the changed person's track is set.
        test::await(fixture.voice->volume(u"bia"_s, 0.25));
        // The first two calls are skipped by mid(2), and the exact comparison shows that Ana's
        // track was not set again along with Bia's.
        QCOMPARE(peopleVolumes(fixture.media).mid(2), QStringList{u"TR_bia_mic=0.25"_s});

        // A new subscription is a new track, even at the same volume.
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        peopleSettle(*fixture.voice);
        // The sid and the volume are the same as before, so a memory keyed by those alone would
        // wrongly skip this call. The fresh track would then play without its volume ever being
        // set.
        QCOMPARE(peopleVolumes(fixture.media).mid(3), QStringList{u"TR_ana_mic=1"_s});
    }

    void quickChangesShareOneFollowUpPass()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        fixture.sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        peopleSettle(*fixture.voice);
        fixture.media.calls.clear();

        // The first sets its value while the other two wait for one more
        // pass, which sets the last.
        QCoro::Task<> first = fixture.voice->volume(u"ana"_s, 0.5);
        QCoro::Task<> second = fixture.voice->volume(u"ana"_s, 0.25);
        QCoro::Task<> third = fixture.voice->volume(u"ana"_s, 0.75);
        // Awaited out of order, and the second too, although its value was not sent: each caller
        // must be released when the shared pass ends, whichever one is waited for first.
        test::await(std::move(third));
        test::await(std::move(first));
        test::await(std::move(second));
        QCOMPARE(peopleVolumes(fixture.media), (QStringList{u"TR_ana_mic=0.5"_s, u"TR_ana_mic=0.75"_s}));
    }

    void aVolumeThePluginRefusedIsTriedAgain()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // Makes each setVolume call fail until the name is removed again further down.
        fixture.media.failing.insert(u"setVolume"_s);
        // Started by the room's change: only the error's type is written.
        QTest::ignoreMessage(QtDebugMsg, "Plimor playback gain failed: PlatformError");
        fixture.sendTrack(u"PA_ana"_s, u"TR_ana_mic"_s);
        // The same failure surfaces in two ways: a pass started by the room has no caller and is
        // logged, while a change the user made throws to whoever awaits it.
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(fixture.voice->volume(u"ana"_s, 0.5)));

        fixture.media.failing.clear();
        fixture.media.calls.clear();
        // Nobody was deafened, so this changes no choice and merely runs another pass. It must
        // send 0.5, which shows that the choice outlived the error and that a refused value is not
        // remembered as sent.
        test::await(fixture.voice->deafen(false));
        QCOMPARE(peopleVolumes(fixture.media), QStringList{u"TR_ana_mic=0.5"_s});
    }

    void aScreenVolumeNeedsAPairedScreenSound_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<double>("volume");
        // The first two rows name a valid pair and fail on the number alone, while the other three
        // have a usable number and fail on the pairing. All five end in the same error.
        QTest::newRow("not a number") << u"ana"_s << u"TR_ana_sound"_s << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << u"ana"_s << u"TR_ana_sound"_s << std::numeric_limits<double>::infinity();
        QTest::newRow("a microphone") << u"ana"_s << u"TR_ana_mic"_s << 1.0;
        QTest::newRow("someone else's") << u"bia"_s << u"TR_ana_sound"_s << 1.0;
        QTest::newRow("not in the room") << u"zoe"_s << u"TR_ana_sound"_s << 1.0;
    }

    void aScreenVolumeNeedsAPairedScreenSound()
    {
        QFETCH(QString, user);
        QFETCH(QString, audio);
        QFETCH(double, volume);
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        try {
            test::await(fixture.voice->screenPublicationVolume(user, audio, volume));
            QFAIL("stored");
        } catch (const VoiceStateError &error) {
            QCOMPARE(error.text(), u"Screen audio publication unavailable"_s);
        }
        // A rejected volume must not be stored either, or it would come into force later without
        // the caller knowing.
        QVERIFY(!fixture.voice->screenPublicationVolumeFor(user, audio));
    }

    void aScreenSoundIsHeardOnlyWhileItsScreenIsWatched()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // Unlike a microphone, a screen's sound is not asked for on joining: it depends on the
        // watch of its screen.
        QVERIFY(!peopleRequested(*fixture.transport, true).contains(u"TR_ana_sound"_s));

        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, true));
        QVERIFY(peopleRequested(*fixture.transport, true).contains(u"TR_ana_sound"_s));
        // The record links the screen to its sound by sid, and that sid is what a volume for this
        // one screen is set through.
        QCOMPARE(peopleFind(fixture.voice->participants(), u"ana"_s)->pendingPublications.last().audioSid,
                 std::optional(u"TR_ana_sound"_s));
        // Chosen before the sound arrives, and separate from Ana's voice volume. It has to be
        // applied when the track comes in.
        test::await(fixture.voice->streamVolume(u"ana"_s, 1.5));
        fixture.transport->sendTrack(u"PA_ana"_s, u"TR_ana_sound"_s);
        peopleSettle(*fixture.voice);
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_ana_sound"_s), 1.5);

        // Silent at once, before the SFU stops sending it.
        fixture.media.calls.clear();
        test::await(fixture.voice->watchScreen(u"TR_ana_screen"_s, false));
        // One call and no other: the sound is set to zero on the way out, and Ana's remaining
        // tracks are not touched.
        QCOMPARE(peopleVolumes(fixture.media), QStringList{u"TR_ana_sound=0"_s});
        // Silence alone is not enough. The subscription must be given up too, after which the
        // publication no longer holds a track.
        QVERIFY(peopleRequested(*fixture.transport, false).contains(u"TR_ana_sound"_s));
        QVERIFY(!fixture.room->remoteParticipant(u"ana"_s)->publication(u"TR_ana_sound"_s)->track());
    }

    void aScreenVolumeOverridesThePersonsForThatScreenOnly()
    {
        VoiceFixture fixture;
        // Two screens, each with its sound, told apart by their streams.
        fixture.joinResponse = joinAs({participantInfo(
            "PA_ana", "ana",
            {trackInfo("TR_main", livekit::SCREEN_SHARE, false, "plimor-primary-screenshare_video"),
             trackInfo("TR_main_sound", livekit::SCREEN_SHARE_AUDIO, false, "plimor-primary-screenshare_audio"),
             trackInfo("TR_extra", livekit::SCREEN_SHARE, false, "plimor-silent-screen-s2-screenshare_video"),
             trackInfo("TR_extra_sound", livekit::SCREEN_SHARE_AUDIO, false,
                       "plimor-silent-screen-s2-screenshare_audio")},
            "Ana")});
        fixture.join();
        // Both screens are watched because each sound is asked for only with its own screen, and
        // the test needs both sounds playing.
        test::await(fixture.voice->watchScreen(u"TR_main"_s, true));
        test::await(fixture.voice->watchScreen(u"TR_extra"_s, true));
        fixture.sendTrack(u"PA_ana"_s, u"TR_main_sound"_s);
        fixture.sendTrack(u"PA_ana"_s, u"TR_extra_sound"_s);
        peopleSettle(*fixture.voice);

        // The count is compared before and after, since a screen showing the volume has to be told
        // that it changed.
        const int notified = fixture.notifications;
        test::await(fixture.voice->screenPublicationVolume(u"ana"_s, u"TR_main_sound"_s, 0.5));
        QVERIFY(fixture.notifications > notified);
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_main_sound"_s), 0.5);
        // The second screen stays at the default of 1, and the lookup for it is empty, so an
        // override is tied to one publication and not to the person.
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_extra_sound"_s), 1.0);
        QCOMPARE(fixture.voice->screenPublicationVolumeFor(u"ana"_s, u"TR_main_sound"_s), std::optional(0.5));
        QVERIFY(!fixture.voice->screenPublicationVolumeFor(u"ana"_s, u"TR_extra_sound"_s));

        // The person's own volume takes over every screen again.
        test::await(fixture.voice->streamVolume(u"ana"_s, 1.5));
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_main_sound"_s), 1.5);
        QCOMPARE(peopleLastVolume(fixture.media, u"TR_extra_sound"_s), 1.5);
        QVERIFY(!fixture.voice->screenPublicationVolumeFor(u"ana"_s, u"TR_main_sound"_s));
    }

    void aRepublishedScreenSoundLosesItsVolume()
    {
        VoiceFixture fixture;
        fixture.joinResponse = joinAs(peopleSharers());
        fixture.join();
        // The screen is neither watched nor received here. A published sound paired with a screen
        // is enough for a volume to be stored.
        test::await(fixture.voice->screenPublicationVolume(u"ana"_s, u"TR_ana_sound"_s, 0.5));
        QCOMPARE(fixture.voice->screenPublicationVolumeFor(u"ana"_s, u"TR_ana_sound"_s), std::optional(0.5));

        // The same id, but a new publication: the SFU took it down and put
        // it up again.
        fixture.update({participantInfo("PA_ana", "ana", {trackInfo("TR_ana_screen", livekit::SCREEN_SHARE)}, "Ana")});
        fixture.update({participantInfo(
            "PA_ana", "ana",
            {trackInfo("TR_ana_screen", livekit::SCREEN_SHARE), trackInfo("TR_ana_sound", livekit::SCREEN_SHARE_AUDIO)},
            "Ana")});
        QVERIFY(!fixture.voice->screenPublicationVolumeFor(u"ana"_s, u"TR_ana_sound"_s));
    }

    // Silencing mutes and withdraws the wish to speak, unlike a lost permission, which keeps it.
    // The publication and its capture stay as they are.
    void silencingMutesTheMicrophoneButKeepsItCapturing()
    {
        VoiceFixture fixture;
        fixture.join();
        SfuLocalParticipant &local = fixture.room->localParticipant();
        const auto microphone = test::await(local.setMicrophoneEnabled(true, SfuAudioCaptureOptions()));
        QVERIFY(microphone);

        fixture.voice->silence();
        // silence gives back nothing to await, so the mute is waited for by polling.
        QVERIFY(spinUntil([&] { return microphone->isMuted(); }));
        QVERIFY(!fixture.voice->microphoneWanted());
        QVERIFY(!fixture.voice->microphoneEnabled());
        // The publication is still there, nothing was unpublished and the track has not been
        // stopped. A mute done by stopping or unpublishing would pass the checks above and fail
        // one of these.
        QCOMPARE(local.publications().size(), 1);
        QVERIFY(fixture.transport->unpublished.isEmpty());
        QVERIFY(!microphone->track()->isStopped());
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoicePeopleTest)
#include "tst_people.moc"
