// The room's model of the others against a fake link to the SFU: who is in
// the room and in which order, their publications, subscriptions and the
// tracks they give, speaking and quality, user packets, and the session's
// states.

#include "room_test_support.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

class SfuRoomTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theJoinListsThisSideAndTheOthersInTheOrderLearned()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {}, "Bob"), participantInfo("PA_c", "carol")});
        fixture.connect();
        SfuRoom &room = *fixture.room;
        QCOMPARE(room.connectionState(), SfuRoom::ConnectionState::Connected);
        QCOMPARE(room.name(), u"voice-1"_s);
        QCOMPARE(room.localParticipant().identity(), u"me"_s);
        QCOMPARE(room.localParticipant().sid(), u"PA_me"_s);
        QVERIFY(room.localParticipant().permission().has_value());
        // An empty list of sources sets no limit by source. It does not mean that this side may
        // publish nothing.
        QVERIFY(room.localParticipant().permission()->canPublishSources.isEmpty());
        // This side is not among the others, though it has a participant of its own. The outer
        // parentheses keep the preprocessor from taking the comma in the braces for a further
        // macro argument.
        QCOMPARE(fixture.remoteIdentities(), (QStringList{u"bob"_s, u"carol"_s}));
        const auto carol = fixture.remote("carol");

        // One update, one notification; a known participant keeps its
        // object and its place, a new one comes last.
        const int before = fixture.changes;
        // The update names dave before carol and leaves bob out. The result is still bob, carol,
        // dave: the place comes from when a participant was first learned, and an update that does
        // not name somebody is no sign that they left.
        fixture.transport->update({participantInfo("PA_d", "dave"), participantInfo("PA_c", "carol", {}, "Carol")});
        QCOMPARE(fixture.changes, before + 1);
        QCOMPARE(fixture.remoteIdentities(), (QStringList{u"bob"_s, u"carol"_s, u"dave"_s}));
        // The pointer was taken before the update, so this compares objects. Whoever holds a
        // participant can go on reading it, as the next line does with the new name.
        QCOMPARE(fixture.remote("carol"), carol);
        QCOMPARE(carol->name(), u"Carol"_s);
        QCOMPARE(fixture.remote("bob")->name(), u"Bob"_s);
    }

    void whatComesWhileJoiningIsKept()
    {
        // The update and the track reach the room before the answer to the join has told it about
        // bob. Both have to be held until that answer is in. Applied at once, carol would stand
        // before bob and the track would find no publication to belong to.
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_b", livekit::MICROPHONE)})});
        fixture.whileJoining = [&fixture] {
            fixture.transport->update({participantInfo("PA_c", "carol")});
            fixture.transport->sendTrack(u"PA_b"_s, u"TR_b"_s);
        };
        fixture.connect();
        QCOMPARE(fixture.remoteIdentities(), (QStringList{u"bob"_s, u"carol"_s}));
        // The track is there without a subscribe() from this side: a track the link delivers is
        // taken as it comes.
        QVERIFY(fixture.remote("bob")->publication(u"TR_b"_s)->track());
    }

    void aLeavingParticipantIsRemoved_data()
    {
        QTest::addColumn<QString>("goneSid");
        QTest::addColumn<bool>("removed");
        QTest::newRow("its own sid") << u"PA_b"_s << true;
        // A goodbye of an earlier session of the same person.
        QTest::newRow("an older sid") << u"PA_b_old"_s << false;
    }

    void aLeavingParticipantIsRemoved()
    {
        QFETCH(QString, goneSid);
        QFETCH(bool, removed);
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob"), participantInfo("PA_c", "carol")});
        fixture.connect();
        // The identity is bob in both rows, so the sid alone decides. PA_b is the session the room
        // knows and goes. PA_b_old is not, and its late goodbye must not remove the person who has
        // joined again since.
        fixture.transport->update({departed(goneSid.toStdString(), "bob")});
        QCOMPARE(fixture.remoteIdentities(), removed ? QStringList{u"carol"_s} : (QStringList{u"bob"_s, u"carol"_s}));
    }

    void aParticipantBackUnderANewSidIsANewParticipant()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_b1", livekit::MICROPHONE)}),
                               participantInfo("PA_c", "carol")});
        fixture.connect();
        const auto before = fixture.remote("bob");
        // No goodbye for PA_b comes first. The same identity under another sid is enough to drop
        // the old participant with its publications and make a new one.
        fixture.transport->update({participantInfo("PA_b2", "bob", {trackInfo("TR_b2", livekit::MICROPHONE)})});
        const auto after = fixture.remote("bob");
        QVERIFY(after != before);
        QCOMPARE(after->sid(), u"PA_b2"_s);
        QCOMPARE(after->publications().first()->sid(), u"TR_b2"_s);
        // The newcomer goes to the end like anybody who joins, so bob moves from before carol to
        // behind her.
        QCOMPARE(fixture.remoteIdentities(), (QStringList{u"carol"_s, u"bob"_s}));
    }

    void publicationsFollowTheUpdates()
    {
        // A participant's entry in an update carries the whole list of its tracks. A track that is
        // no longer in the list has been unpublished, while the publications that stay keep their
        // objects.
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob",
                                               {trackInfo("TR_mic", livekit::MICROPHONE),
                                                trackInfo("TR_cam", livekit::CAMERA, false, "plimor-primary-")})});
        fixture.connect();
        const auto bob = fixture.remote("bob");
        QCOMPARE(bob->publications().size(), 2);
        const auto microphone = bob->publication(u"TR_mic"_s);
        const auto camera = bob->publication(u"TR_cam"_s);
        QCOMPARE(microphone->kind(), SfuTrackKind::Audio);
        QCOMPARE(microphone->source(), SfuTrackSource::Microphone);
        QCOMPARE(camera->kind(), SfuTrackKind::Video);
        QCOMPARE(camera->source(), SfuTrackSource::Camera);
        QCOMPARE(camera->streamName(), u"plimor-primary-"_s);
        QVERIFY(!microphone->isMuted());
        QVERIFY(microphone->isSubscriptionAllowed());
        // Publication and track are separate things. The publication is known from the server's
        // list, but it has no track until the link delivers one.
        QVERIFY(!microphone->track());

        // Muted, then the camera unpublished and a screen published.
        fixture.transport->update({participantInfo(
            "PA_b", "bob",
            {trackInfo("TR_mic", livekit::MICROPHONE, true), trackInfo("TR_scr", livekit::SCREEN_SHARE)})});
        // Two again, but not the same two: TR_cam went and TR_scr came, so the size alone would
        // not show the change.
        QCOMPARE(bob->publications().size(), 2);
        QCOMPARE(bob->publication(u"TR_mic"_s), microphone);
        QVERIFY(microphone->isMuted());
        QVERIFY(!bob->publication(u"TR_cam"_s));
        // Cameras and screens both count as video. With the camera gone, the screen is the first
        // in that list.
        QCOMPARE(bob->videoPublications().first()->source(), SfuTrackSource::ScreenShare);
        QCOMPARE(bob->audioPublications(), QList<std::shared_ptr<SfuRemotePublication>>{microphone});
    }

    void aDisallowedPublicationLosesItsTrack()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        fixture.connect();
        const auto microphone = fixture.remote("bob")->publication(u"TR_mic"_s);
        test::await(microphone->subscribe());
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_mic"_s);
        QVERIFY(microphone->track());

        // Losing the permission changes two things, the flag and the track, yet listeners hear of
        // it once.
        const int before = fixture.changes;
        fixture.transport->respond(permissionUpdate("PA_b", "TR_mic", false));
        QCOMPARE(fixture.changes, before + 1);
        QVERIFY(!microphone->isSubscriptionAllowed());
        QVERIFY(!microphone->track());
        fixture.transport->respond(permissionUpdate("PA_b", "TR_mic", true));
        QVERIFY(microphone->isSubscriptionAllowed());
    }

    // Subscribing sends a request where there is no track yet, unsubscribing where there is one,
    // and neither sends anything while the publication is disallowed. A track on a disallowed
    // publication has no row, because taking the permission away takes the track too, as
    // aDisallowedPublicationLosesItsTrack shows.
    void subscribeAndUnsubscribeAreIgnoredWhereTheyCannotApply_data()
    {
        QTest::addColumn<bool>("hasTrack");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("subscribing");
        QTest::addColumn<bool>("sent");
        QTest::newRow("subscribe without a track") << false << true << true << true;
        QTest::newRow("subscribe with a track") << true << true << true << false;
        QTest::newRow("subscribe when disallowed") << false << false << true << false;
        QTest::newRow("unsubscribe with a track") << true << true << false << true;
        QTest::newRow("unsubscribe without a track") << false << true << false << false;
        QTest::newRow("unsubscribe when disallowed") << false << false << false << false;
    }

    void subscribeAndUnsubscribeAreIgnoredWhereTheyCannotApply()
    {
        QFETCH(bool, hasTrack);
        QFETCH(bool, allowed);
        QFETCH(bool, subscribing);
        QFETCH(bool, sent);
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_cam", livekit::CAMERA)})});
        fixture.connect();
        const auto camera = fixture.remote("bob")->publication(u"TR_cam"_s);
        // The fake link gives the track without being asked, so no request has been sent before
        // the call under test and the count below starts from zero.
        if (hasTrack)
            fixture.transport->sendTrack(u"PA_b"_s, u"TR_cam"_s, u"video"_s);
        if (!allowed)
            fixture.transport->respond(permissionUpdate("PA_b", "TR_cam", false));
        QCOMPARE(bool(camera->track()), hasTrack);

        // A call that cannot apply still completes normally. It throws when a request was due and
        // could not be sent, as in aSubscriptionThatCannotBeSentFails.
        test::await(subscribing ? camera->subscribe() : camera->unsubscribe());
        // Kept in a local list because the reference taken from it below has to stay valid to the
        // end of the test.
        const QList<livekit::UpdateSubscription> requests = fixture.transport->subscriptions();
        QCOMPARE(requests.size(), sent ? 1 : 0);
        if (!sent)
            return;
        const livekit::UpdateSubscription &request = requests.first();
        QCOMPARE(request.subscribe(), subscribing);
        // The request names the track twice, once in the flat list of sids and once grouped under
        // the participant it belongs to. Both have to agree.
        QCOMPARE(request.track_sids_size(), 1);
        QCOMPARE(request.track_sids(0), "TR_cam");
        QCOMPARE(request.participant_tracks_size(), 1);
        QCOMPARE(request.participant_tracks(0).participant_sid(), "PA_b");
        QCOMPARE(request.participant_tracks(0).track_sids(0), "TR_cam");
        // This flag tells what was asked of the SFU, not what has arrived. In the first row it is
        // true while there is still no track.
        QCOMPARE(camera->isSubscribed(), subscribing);
        if (!subscribing)
            QVERIFY(!camera->track());
    }

    void aPreferredQualityIsAskedOfTheSfu()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_scr", livekit::SCREEN_SHARE)})});
        fixture.connect();
        const auto screen = fixture.remote("bob")->publication(u"TR_scr"_s);
        // Nothing is preferred until somebody chooses, which is a different state from any of the
        // qualities.
        QVERIFY(!screen->preferredQuality());
        // The setting goes out at once, though this publication has neither been subscribed to nor
        // been given a track.
        test::await(screen->setPreferredQuality(SfuVideoQuality::Low));
        QCOMPARE(screen->preferredQuality(), SfuVideoQuality::Low);
        QCOMPARE(fixture.transport->requests.size(), 1);
        const livekit::UpdateTrackSettings &settings = fixture.transport->requests.first().track_setting();
        QCOMPARE(settings.track_sids(0), "TR_scr");
        QCOMPARE(settings.quality(), livekit::LOW);
        // The message that carries the quality could also switch the track off, so asking for a
        // low quality must leave that field unset.
        QVERIFY(!settings.disabled());
    }

    void aSubscriptionThatCannotBeSentFails()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        fixture.connect();
        const auto microphone = fixture.remote("bob")->publication(u"TR_mic"_s);
        // With the signal gone there is nothing to carry the request. A subscription is then an
        // error for the caller, unlike a mute of this side's own track, which is held until the
        // link is back.
        fixture.transport->loseSignal();
        QVERIFY_THROWS_EXCEPTION(SfuRoomError, test::await(microphone->subscribe()));
        // After the failure the publication must not claim a subscription that the SFU never heard
        // of.
        QVERIFY(!microphone->isSubscribed());
    }

    void aReceivedTrackIsItsPublicationsTrackAndANewObjectEachTime()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        fixture.connect();
        const auto microphone = fixture.remote("bob")->publication(u"TR_mic"_s);
        test::await(microphone->subscribe());
        const int before = fixture.changes;
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_mic"_s);
        QCOMPARE(fixture.changes, before + 1);
        // Holding the first track keeps it alive to the end of the test. A later track therefore
        // cannot get the same address, and the last comparison really tells two objects apart.
        const std::shared_ptr<SfuRemoteTrack> first = microphone->track();
        QVERIFY(first);
        QCOMPARE(first->trackSid(), u"TR_mic"_s);
        QCOMPARE(first->kind(), SfuTrackKind::Audio);
        QCOMPARE(first->peerConnectionId(), u"pc-subscriber"_s);
        QCOMPARE(first->streamId(), u"PA_b|TR_mic"_s);

        // Updates keep the track; a resubscription gives a new one.
        fixture.transport->update({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE, true)})});
        QCOMPARE(microphone->track(), first);
        // Unsubscribing drops the track straight away, without waiting for the link to report that
        // it ended.
        test::await(microphone->unsubscribe());
        QVERIFY(!microphone->track());
        test::await(microphone->subscribe());
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_mic"_s);
        QVERIFY(microphone->track());
        QVERIFY(microphone->track() != first);
    }

    void aTrackThatCameBeforeItsPublicationIsKept()
    {
        // The default join does not name bob, so the track belongs to a participant the room has
        // yet to hear of. It waits until the update brings both the person and the publication
        // with the matching sids.
        RoomFixture fixture;
        fixture.connect();
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_cam"_s, u"video"_s);
        fixture.transport->update({participantInfo("PA_b", "bob", {trackInfo("TR_cam", livekit::CAMERA)})});
        const auto track = fixture.remote("bob")->publication(u"TR_cam"_s)->track();
        QVERIFY(track);
        QCOMPARE(track->kind(), SfuTrackKind::Video);
    }

    void speakingLevelAndQualityReachTheParticipants()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob"), participantInfo("PA_c", "carol")});
        fixture.connect();
        const int before = fixture.changes;
        // One message covers one of the others, this side and a sid the room does not know. The
        // unknown PA_x is passed over without an error, and the whole message makes one
        // notification. Levels of 0.75 and 0.5 are exact in binary, so going from float to double
        // changes nothing.
        fixture.transport->respond(speakers({{"PA_b", 0.75f, true}, {"PA_me", 0.5f, true}, {"PA_x", 1.0f, true}}));
        QCOMPARE(fixture.changes, before + 1);
        QVERIFY(fixture.remote("bob")->isSpeaking());
        QCOMPARE(fixture.remote("bob")->audioLevel(), 0.75);
        QVERIFY(!fixture.remote("carol")->isSpeaking());
        QVERIFY(fixture.room->localParticipant().isSpeaking());
        QCOMPARE(fixture.room->localParticipant().audioLevel(), 0.5);
        // The end of speaking arrives as an entry of its own, which has to reset the level as well
        // as the flag.
        fixture.transport->respond(speakers({{"PA_b", 0.0f, false}}));
        QVERIFY(!fixture.remote("bob")->isSpeaking());
        QCOMPARE(fixture.remote("bob")->audioLevel(), 0.0);

        livekit::SignalResponse quality;
        livekit::ConnectionQualityInfo *bob = quality.mutable_connection_quality()->add_updates();
        bob->set_participant_sid("PA_b");
        bob->set_quality(livekit::POOR);
        livekit::ConnectionQualityInfo *me = quality.mutable_connection_quality()->add_updates();
        me->set_participant_sid("PA_me");
        me->set_quality(livekit::EXCELLENT);
        // A participant's quality is unknown until the server reports one. Carol is not in the
        // message that follows, so she is still unknown after it.
        QCOMPARE(connectionQualityName(fixture.remote("carol")->connectionQuality()), u"unknown"_s);
        fixture.transport->respond(quality);
        QCOMPARE(connectionQualityName(fixture.remote("bob")->connectionQuality()), u"poor"_s);
        QCOMPARE(connectionQualityName(fixture.room->localParticipant().connectionQuality()), u"excellent"_s);
        QCOMPARE(connectionQualityName(fixture.remote("carol")->connectionQuality()), u"unknown"_s);
    }

    void dataEventsNameTheirSender_data()
    {
        QTest::addColumn<QString>("senderSid");
        QTest::addColumn<QString>("senderIdentity");
        QTest::addColumn<QString>("participant");
        // The second row leaves the identity empty, so the room has to look it up by sid: PA_b
        // gives bob. In the last row neither is known, and the event comes through with no
        // participant instead of being dropped.
        QTest::newRow("a participant") << u"PA_b"_s << u"bob"_s << u"bob"_s;
        QTest::newRow("a participant known by sid") << u"PA_b"_s << QString() << u"bob"_s;
        QTest::newRow("the server") << QString() << QString() << QString();
    }

    void dataEventsNameTheirSender()
    {
        QFETCH(QString, senderSid);
        QFETCH(QString, senderIdentity);
        QFETCH(QString, participant);
        // Declared before the fixture so that it outlives the room whose signal writes into it.
        QList<SfuDataEvent> events;
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob")});
        fixture.connect();
        QObject::connect(fixture.room.get(), &SfuRoom::dataReceived,
                         [&events](const SfuDataEvent &event) { events.append(event); });
        SfuDataMessage message;
        // The length is given by hand: two control bytes and the seven letters of the word make 9.
        // The second escape ends before the p because that is no hexadecimal digit.
        message.payload = QByteArray("\x01\x02preview", 9);
        message.topic = u"plimor.screen-preview.v1"_s;
        message.senderSid = senderSid;
        message.senderIdentity = senderIdentity;
        fixture.transport->deliver(message);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().payload, message.payload);
        QCOMPARE(events.first().topic, message.topic);
        QCOMPARE(events.first().senderIdentity, participant);
        QCOMPARE(bool(events.first().participant), !participant.isEmpty());
        if (events.first().participant)
            QCOMPARE(events.first().participant, fixture.remote("bob"));
    }

    void aLostSignalReconnectsAndAResumeChangesNothing()
    {
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        fixture.connect();
        const auto microphone = fixture.remote("bob")->publication(u"TR_mic"_s);
        test::await(microphone->subscribe());
        fixture.transport->sendTrack(u"PA_b"_s, u"TR_mic"_s);
        const auto track = microphone->track();

        // Losing the signal does not end the session. The room says Reconnecting and no longer
        // counts as connected, but it keeps its participants. After a resume the same publication
        // and track objects must still be in place, so that whoever holds them need not look them
        // up again.
        fixture.transport->loseSignal();
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Reconnecting);
        QVERIFY(!fixture.room->isConnected());
        fixture.transport->resume();
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Connected);
        QCOMPARE(fixture.remote("bob")->publication(u"TR_mic"_s), microphone);
        QCOMPARE(microphone->track(), track);
    }

    void theServerEndingTheSessionDisconnects_data()
    {
        QTest::addColumn<bool>("byLeave");
        QTest::newRow("the link gave up") << false;
        QTest::newRow("the server said leave") << true;
    }

    void theServerEndingTheSessionDisconnects()
    {
        QFETCH(bool, byLeave);
        RoomFixture fixture;
        fixture.join = joinAs({participantInfo("PA_b", "bob")});
        fixture.connect();
        // The new state and the emptied list of participants are told in one notification.
        const int before = fixture.changes;
        if (byLeave) {
            livekit::SignalResponse leave;
            leave.mutable_leave()->set_reason(livekit::PARTICIPANT_REMOVED);
            leave.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
            fixture.transport->respond(leave);
        } else {
            fixture.transport->end();
        }
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Disconnected);
        QCOMPARE(fixture.changes, before + 1);
        QVERIFY(fixture.room->remoteParticipants().isEmpty());
        // The link's own report after the leave changes nothing more.
        fixture.transport->end();
        // In both rows the link reports its end after the room is already disconnected. A second
        // notification here would make listeners handle the same end twice.
        QCOMPARE(fixture.changes, before + 1);
    }

    void aRefusedConnectLeavesTheRoomDisconnected()
    {
        // Before the room, which notifies as it goes.
        QList<SfuRoom::ConnectionState> states;
        RoomFixture fixture;
        fixture.refusal = u"the token was refused"_s;
        QObject::connect(fixture.room.get(), &SfuRoom::changed,
                         [&] { states.append(fixture.room->connectionState()); });
        // The link's own error reaches the caller. The states seen on the way are exactly
        // Connecting and Disconnected, one notification each, so a listener is not left believing
        // that a join is still going on.
        QVERIFY_THROWS_EXCEPTION(SfuSignalError, fixture.connect());
        QCOMPARE(fixture.room->connectionState(), SfuRoom::ConnectionState::Disconnected);
        QCOMPARE(states, (QList<SfuRoom::ConnectionState>{SfuRoom::ConnectionState::Connecting,
                                                          SfuRoom::ConnectionState::Disconnected}));
        QVERIFY(fixture.room->localParticipant().publications().isEmpty());

        // The room can try again.
        fixture.refusal.reset();
        fixture.connect();
        QVERIFY(fixture.room->isConnected());
    }

    void onlyASafeAddressIsJoined_data()
    {
        // Plain ws is accepted on the loopback, where the traffic does not leave the machine, and
        // refused elsewhere. Encryption alone is not enough either: https is turned down because
        // the scheme has to be one for WebSockets.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("wss") << u"wss://sfu.example.com"_s << true;
        QTest::newRow("ws on the loopback") << u"ws://127.0.0.1:7880"_s << true;
        QTest::newRow("ws elsewhere") << u"ws://sfu.example.com"_s << false;
        QTest::newRow("https") << u"https://sfu.example.com"_s << false;
    }

    void onlyASafeAddressIsJoined()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        RoomFixture fixture;
        if (accepted) {
            test::await(fixture.room->connect(QUrl(url), u"token"_s));
            QCOMPARE(fixture.transport->connects.size(), 1);
            QCOMPARE(fixture.transport->connects.first().token, u"token"_s);
        } else {
            QVERIFY_THROWS_EXCEPTION(SfuSignalError, test::await(fixture.room->connect(QUrl(url), u"token"_s)));
            // Refused before any link was made.
            QVERIFY(!fixture.transport);
        }
    }

    void aRawRequestGoesThroughTheLink()
    {
        RoomFixture fixture;
        livekit::SignalRequest request;
        request.mutable_subscription()->add_track_sids("TR_x");
        // Without a link the request is reported as not sent, by the return value and not by an
        // exception. It is not stored for later either: after connecting and sending it once, the
        // link has seen one request and not two.
        QVERIFY(!fixture.room->sendSignal(request));
        fixture.connect();
        QVERIFY(fixture.room->sendSignal(request));
        QCOMPARE(fixture.transport->requests.size(), 1);
        QCOMPARE(fixture.transport->requests.first().subscription().track_sids(0), "TR_x");
    }
};

// The class with Q_OBJECT stands in this source file and not in a header, so the moc output has to
// be included here, after the class.
PLIMOR_TEST_GUILESS_MAIN(SfuRoomTest)
#include "tst_room.moc"
