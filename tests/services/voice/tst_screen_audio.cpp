// Which screen-audio publication belongs to which screen, for another
// participant and for this side, and the shared sound taken down once the
// screen that owned it is gone.

#include "publishing_test_support.h"
#include "support/test_main/test_main.h"

#include <QTest>

#include <algorithm>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// "bob" with the publications of `spec`: entries "V sid name" (a screen) or
// "A sid name" (its sound), "-" for no stream name, and "@id" after the
// name for a received track of that media stream.
std::shared_ptr<SfuRemoteParticipant> screenAudioPublisher(PublishingFixture &fixture, const QString &spec)
{
    // What the room announces at the join goes into tracks. Entries with an "@id" also go into
    // received, to be delivered once the join is done.
    QList<livekit::TrackInfo> tracks;
    QList<SfuReceivedTrack> received;
    for (const QString &entry : spec.split(u';', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(u' ', Qt::SkipEmptyParts);
        const bool screen = parts.at(0) == u"V";
        // The "-" holds the name's place: empty parts are skipped, so without it "@stream-9" in "V
        // s1 - @stream-9" would move to index 2 and be read as the name. An entry that ends after
        // its sid gets an empty name through value().
        const QString name = parts.value(2) == u"-" ? QString() : parts.value(2);
        tracks.append(trackInfo(parts.at(1).toStdString(), screen ? livekit::SCREEN_SHARE : livekit::SCREEN_SHARE_AUDIO,
                                false, name.toStdString()));
        // value(3) is an empty string when the entry has no fourth part, so such a track is
        // announced but never delivered.
        if (parts.value(3).startsWith(u'@')) {
            SfuReceivedTrack track;
            track.participantSid = u"PA_bob"_s;
            track.trackSid = parts.at(1);
            track.trackId = parts.at(1);
            track.streamId = parts.value(3).mid(1);
            track.kind = screen ? u"video"_s : u"audio"_s;
            received.append(track);
        }
    }
    // The response has to be in place before joinWith(), since bob and his tracks come to this
    // side through it.
    fixture.joinResponse = joinAs({participantInfo("PA_bob", "bob", tracks)});
    fixture.joinWith();
    // Watched, so that the engine keeps what the room delivers.
    for (const livekit::TrackInfo &track : tracks)
        if (track.source() == livekit::SCREEN_SHARE)
            test::await(fixture.voice->watchScreen(QString::fromStdString(track.sid()), true));
    // Each track is delivered as if it came over the subscriber connection, whose id is read after
    // the join. The sid doubles as track id, which ties the media to the publication announced
    // under the same sid.
    for (SfuReceivedTrack &track : received) {
        track.peerConnectionId = fixture.transport->subscriberConnectionId();
        Q_EMIT fixture.transport->trackReceived(track);
    }
    return fixture.room->remoteParticipant(u"bob"_s);
}

// Turns screen-to-sound bindings into one comparable string, such as "s1=a1,s2=a2". No bindings
// give an empty string, which QCOMPARE treats as equal to the rows' QString().
QString screenAudioPairs(const QHash<QString, QString> &bindings)
{
    QStringList pairs;
    for (auto binding = bindings.cbegin(); binding != bindings.cend(); ++binding)
        pairs.append(binding.key() + u'=' + binding.value());
    // QHash iterates in no fixed order, so the expected strings hold only after sorting.
    std::sort(pairs.begin(), pairs.end());
    return pairs.join(u',');
}

} // namespace

// Every test builds its own fixture, so no state passes from one row to the next. The first two
// check the grouping and pairing rules on bob's tracks, the others what this side does with its
// own share.
class VoiceScreenAudioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupKeys_data()
    {
        QTest::addColumn<QString>("publication");
        QTest::addColumn<QString>("group");

        // A name ending in the suffix of its own source gives "sdk:" plus the rest, trailing
        // hyphen included. Screen and sound thereby reach the same key from different names.
        QTest::newRow("the primary screen") << u"V s1 plimor-primary-screenshare_video"_s << u"sdk:plimor-primary-"_s;
        QTest::newRow("its sound") << u"A a1 plimor-primary-screenshare_audio"_s << u"sdk:plimor-primary-"_s;
        QTest::newRow("an extra screen") << u"V s2 plimor-silent-screen-T7-screenshare_video"_s
                                         << u"sdk:plimor-silent-screen-T7-"_s;
        // Nothing precedes the suffix.
        QTest::newRow("only the suffix") << u"V s1 screenshare_video"_s << u"signal:screenshare_video"_s;
        // A screen carrying the sound's suffix is not shortened: the whole name is kept behind
        // "signal:", as for a name without a known suffix.
        QTest::newRow("the other source's suffix")
            << u"V s1 desk-screenshare_audio"_s << u"signal:desk-screenshare_audio"_s;
        QTest::newRow("a name of another client") << u"V s1 desk"_s << u"signal:desk"_s;
        // Without a name the key is the bare id of the media stream, known only once the track has
        // been received. Before that it is empty, as the next row shows.
        QTest::newRow("no name, a received track") << u"V s1 - @stream-9"_s << u"stream-9"_s;
        QTest::newRow("no name, not received") << u"V s1 -"_s << QString();
    }
    void groupKeys()
    {
        QFETCH(QString, publication);
        QFETCH(QString, group);

        PublishingFixture fixture;
        const auto bob = screenAudioPublisher(fixture, publication);
        // Each row describes a single publication, so first() is the one under test.
        QCOMPARE(LiveKitVoice::publicationGroup(*bob->publications().first()), group);
    }

    void bindings_data()
    {
        QTest::addColumn<QString>("publications");
        QTest::addColumn<QString>("pairs");

        QTest::newRow("one of each without names") << u"V s1 -;A a1 -"_s << u"s1=a1"_s;
        // The sound has a stream to go by and the screen has none, yet a lone unnamed screen and a
        // lone unnamed sound still belong together.
        QTest::newRow("one of each, not received") << u"V s1 -;A a1 - @x"_s << u"s1=a1"_s;
        QTest::newRow("the primary's sound beside an extra screen")
            << u"V s1 plimor-primary-screenshare_video;V s2 plimor-silent-screen-T2-screenshare_video;"
               "A a1 plimor-primary-screenshare_audio"_s
            << u"s1=a1"_s;
        QTest::newRow("the extra screen's own sound")
            << u"V s1 plimor-primary-screenshare_video;V s2 plimor-silent-screen-T2-screenshare_video;"
               "A a2 plimor-silent-screen-T2-screenshare_audio"_s
            << u"s2=a2"_s;
        QTest::newRow("names of another client") << u"V s1 desk;A a1 desk;V s2 game;A a2 game"_s << u"s1=a1,s2=a2"_s;
        // Being the only two is not enough when both are named: the keys
        // "signal:screenshare_video" and "signal:screenshare_audio" differ, so nothing is paired.
        QTest::newRow("only the suffixes") << u"V s1 screenshare_video;A a1 screenshare_audio"_s << QString();
        // Both screens have the key "sdk:g-", as has the sound. An ambiguous owner leaves the
        // sound unpaired instead of giving it to the first screen.
        QTest::newRow("two screens of one group")
            << u"V s1 g-screenshare_video;V s2 g-screenshare_video;A a1 g-screenshare_audio"_s << QString();
        // s2's name equals the sound's, s1's group does: neither keeps it.
        QTest::newRow("one sound for two screens")
            << u"V s1 p-screenshare_video;V s2 p-screenshare_audio;A a1 p-screenshare_audio"_s << QString();
        QTest::newRow("no names, two sounds") << u"V s1 -;A a1 -;A a2 -"_s << QString();
        // Here the stream ids decide: s1 and a1 share st1, while s2 is alone on st2.
        QTest::newRow("no names, shared media streams") << u"V s1 - @st1;A a1 - @st1;V s2 - @st2"_s << u"s1=a1"_s;
        QTest::newRow("a screen without sound") << u"V s1 plimor-primary-screenshare_video"_s << QString();
    }
    void bindings()
    {
        QFETCH(QString, publications);
        QFETCH(QString, pairs);

        PublishingFixture fixture;
        const auto bob = screenAudioPublisher(fixture, publications);
        QCOMPARE(screenAudioPairs(LiveKitVoice::screenAudioBindings(bob->publications())), pairs);
    }

    void thisSidesShareIsPairedWithItsSound()
    {
        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QVERIFY(!fixture.voice->screenAudioActive());
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), QString());
        QCOMPARE(publishingFailure(fixture.engine->addScreenSource(u"window:7"_s)), QString());
        QVERIFY(fixture.voice->screenAudioActive());

        // Two screens are up but one sound, so the expected string holds a single pair. It names
        // the screen shared first, not the window added afterwards.
        const auto screens = fixture.local(SfuTrackSource::ScreenShare);
        const auto sound = fixture.local(SfuTrackSource::ScreenShareAudio).first();
        QCOMPARE(screenAudioPairs(LiveKitVoice::screenAudioBindings(fixture.room->localParticipant().publications())),
                 screens.first()->sid() + u'=' + sound->sid());
    }

    void theSoundGoesWithItsScreen_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("soundStays");
        // soundStays is the state before a held publish is released, removals the number of
        // unpublish requests for the sound at the very end. They part ways in the last row, where
        // the sound first stays and is then removed once.
        QTest::addColumn<int>("removals");

        QTest::newRow("the screen went") << u"screen gone"_s << false << 1;
        QTest::newRow("the screen is there") << u"screen there"_s << true << 0;
        // Its screen may not be listed yet; once published, the sound goes.
        QTest::newRow("a screen being published") << u"screen in flight"_s << true << 1;
    }
    void theSoundGoesWithItsScreen()
    {
        QFETCH(QString, situation);
        QFETCH(bool, soundStays);
        QFETCH(int, removals);

        PublishingFixture fixture;
        fixture.joinWith(JsonMap{{u"max_screens"_s, 2}});
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), QString());
        // Both sids are noted while the tracks are still published, because the later steps take
        // them away.
        const QString screen = fixture.local(SfuTrackSource::ScreenShare).first()->sid();
        const QString sound = fixture.local(SfuTrackSource::ScreenShareAudio).first()->sid();

        // The room's own change after the screen goes reconciles too.
        std::optional<QCoro::Task<>> inFlight;
        if (situation == u"screen in flight") {
            // Holding has to start before the second screen is added. The task runs on its own up
            // to the held publish, and the third entry in published, after the first screen and
            // its sound, shows that it got there.
            fixture.transport->holdPublishes = true;
            inFlight = fixture.engine->addScreenSource(u"window:7"_s);
            QVERIFY(spinUntil([&] { return fixture.transport->published.size() == 3; }));
        }
        if (situation != u"screen there")
            test::await(fixture.room->localParticipant().unpublishTrack(screen));
        // Twice at once: one clean-up.
        fixture.engine->reconcileScreenAudio();
        fixture.engine->reconcileScreenAudio();
        // spinUntil is true if the sound went down within the limit. A sound that must go has up
        // to 5000 for it (true != false passes); one that must stay is watched for 50 and has to
        // outlast it (false != true passes).
        QVERIFY(spinUntil([&] { return !fixture.voice->screenAudioActive(); }, soundStays ? 50 : 5000) != soundStays);
        if (inFlight) {
            // With the publish let through, the second screen is listed and cannot be the missing
            // owner any more, so the old screen's sound may now be removed.
            fixture.transport->releasePublishes();
            QCOMPARE(publishingFailure(std::move(*inFlight)), QString());
        }
        // The owner is cleared with its sound: it is removed once.
        fixture.engine->reconcileScreenAudio();
        fixture.engine->reconcileScreenAudio();
        // The condition never holds, so this just keeps events running for the full time. A late
        // second removal would then show up in the count below.
        QVERIFY(!spinUntil([] { return false; }, 50));
        QCOMPARE(fixture.transport->unpublished.count(sound), qsizetype(removals));
    }

    void aFailedCleanUpIsNotRepeated()
    {
        PublishingFixture fixture;
        fixture.joinWith();
        QCOMPARE(publishingFailure(fixture.voice->share(true, u"screen:1"_s, true)), QString());
        const QString screen = fixture.local(SfuTrackSource::ScreenShare).first()->sid();
        const QString sound = fixture.local(SfuTrackSource::ScreenShareAudio).first()->sid();

        // The room's change after the screen goes starts the clean-up.
        fixture.publishingLink->refuseUnpublishOf = {sound};
        // Registered before the message can appear; the test also fails if it never does, which
        // proves that the refusal reached the clean-up.
        QTest::ignoreMessage(QtDebugMsg, "Plimor screen audio cleanup failed: SfuSignalError");
        test::await(fixture.room->localParticipant().unpublishTrack(screen));
        fixture.engine->reconcileScreenAudio();
        // The two requests are the screen's own and the refused one for its sound.
        QVERIFY(spinUntil([&] { return fixture.transport->unpublished.size() == 2; }));
        // Gives the refusal time to be handled, so that the next reconcile runs after the failure
        // and not alongside the first attempt.
        QVERIFY(!spinUntil([] { return false; }, 20));
        fixture.engine->reconcileScreenAudio();
        QVERIFY(!spinUntil([] { return false; }, 20));
        // A retry would have made a third request.
        QCOMPARE(fixture.transport->unpublished.size(), 2);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceScreenAudioTest)
#include "tst_screen_audio.moc"
