// What the voice screens read of the relay engine: the level of recorded
// PCM, this side's input level and quality, and a participant's connection
// statistics, dropped whole when the room moves under the reading.

#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QTest>
#include <QtEndian>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// Writes the samples as 16-bit little-endian PCM whatever the byte order of the host, so a row
// holds the same bytes on any machine: 16384 (0x4000) becomes 00 40.
QByteArray levelsPcm(const QList<qint16> &samples)
{
    // The buffer may start uninitialized because the loop below fills two bytes for each sample,
    // which is its whole size. An empty list gives an empty array.
    QByteArray pcm(samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], pcm.data() + 2 * i);
    return pcm;
}

// Builds the signal that reports this side as a speaker at the given level. A level of 0 goes out
// as inactive, so level and flag agree.
livekit::SignalResponse levelsOfMe(float level)
{
    livekit::SignalResponse response;
    // The response owns the speaker entry, and the pointer serves just to fill it in before the
    // response is returned.
    livekit::SpeakerInfo *speaker = response.mutable_speakers_changed()->add_speakers();
    speaker->set_sid("PA_me");
    speaker->set_level(level);
    speaker->set_active(level > 0);
    return response;
}

livekit::SignalResponse levelsQuality(const std::string &sid, livekit::ConnectionQuality quality)
{
    livekit::SignalResponse response;
    livekit::ConnectionQualityInfo *info = response.mutable_connection_quality()->add_updates();
    info->set_participant_sid(sid);
    info->set_quality(quality);
    return response;
}

// Flattens a reading to its media labels in order, with "-" for a statistic that has none, so that
// one comparison checks count, order and labels together.
QStringList levelsMedia(const ConnectionReading &reading)
{
    QStringList media;
    for (const ConnectionStat &stat : reading.stats)
        media.append(stat.media.value_or(u"-"_s));
    return media;
}

} // namespace

// The tests that need a room build a VoiceFixture of their own, so no room, recorded call or
// setting carries over from one test or row to the next.
class VoiceLevelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected values follow 20·log10(|sample| / 32768). Half scale is 16384 / 32768 = 0.5, or
    // -6.0206 dB, and a sample of 1 gives -90.3090 dB. Input without a whole sample, or with
    // nothing but zeros, reads as the floor of -160 instead of minus infinity.
    void pcmLevelsInDecibels_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<double>("decibels");

        QTest::newRow("nothing") << QByteArray() << -160.0;
        QTest::newRow("one byte") << QByteArray(1, '\x7f') << -160.0;
        QTest::newRow("silence") << levelsPcm({0, 0, 0, 0}) << -160.0;
        // -32768 is the one 16-bit value whose magnitude reaches the full 32768, hence exactly 0
        // dB.
        QTest::newRow("full scale") << levelsPcm({-32768, -32768}) << 0.0;
        QTest::newRow("half scale") << levelsPcm({16384, -16384, 16384}) << -6.0206;
        // The odd byte at the end is not half a sample.
        QTest::newRow("a trailing byte") << levelsPcm({16384, 16384}) + QByteArray(1, '\x7f') << -6.0206;
        QTest::newRow("one quiet sample") << levelsPcm({1}) << -90.3090;
        // The length is passed because the literal starts with a zero byte, where a plain C string
        // would end. Read as little-endian the pair is 0x4000, or 16384; read the other way round
        // it would be 64, about -54.2 dB, and the row would fail.
        QTest::newRow("bytes in little-endian order") << QByteArray("\x00\x40", 2) << -6.0206;
    }

    void pcmLevelsInDecibels()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(double, decibels);
        // The table is rounded to four decimals, so the comparison allows 0.001 dB. The message
        // prints the computed level on failure.
        QVERIFY2(std::abs(pcm16Decibels(pcm) - decibels) < 0.001, qPrintable(QString::number(pcm16Decibels(pcm))));
    }

    // Follows the level and quality through a session: neutral values before the join, the SFU's
    // reports while connected, and neutral values again after leaving.
    void theInputLevelAndQualityOfThisSide()
    {
        VoiceFixture fixture;
        QCOMPARE(fixture.voice->quality(), u"unknown"_s);
        QVERIFY(!fixture.voice->connected());
        QCOMPARE(fixture.voice->inputLevel(), 0.0);

        fixture.join();
        // 0.5 is exact in both float and double, so the level can be compared without a tolerance
        // after the conversion.
        fixture.transport->respond(levelsOfMe(0.5f));
        fixture.transport->respond(levelsQuality("PA_me", livekit::GOOD));
        QCOMPARE(fixture.voice->inputLevel(), 0.5);
        QCOMPARE(fixture.voice->quality(), u"good"_s);

        // A gain of 0 is a microphone switched off, whatever the SFU hears.
        test::await(fixture.voice->configure(JsonMap{{u"microphone_gain"_s, 0}}));
        QCOMPARE(fixture.voice->inputLevel(), 0.0);
        // 0 and 0.0 are written as an integer and as a fraction, and both must count as switched
        // off.
        test::await(fixture.voice->configure(JsonMap{{u"microphone_gain"_s, 0.0}}));
        QCOMPARE(fixture.voice->inputLevel(), 0.0);
        // The level returns without a new speaker signal, so a gain of 0 hides the last report and
        // does not erase it. It also comes back as 0.5 and not 0.25, so the gain does not scale
        // it.
        test::await(fixture.voice->configure(JsonMap{{u"microphone_gain"_s, 0.5}}));
        QCOMPARE(fixture.voice->inputLevel(), 0.5);

        test::await(fixture.voice->leave());
        QCOMPARE(fixture.voice->quality(), u"unknown"_s);
        QCOMPARE(fixture.voice->inputLevel(), 0.0);
    }

    // Publishes two video tracks beside the microphone and checks that the reading tells camera
    // from screen, while the audio statistic carries no media label.
    void aReadingOfThisSideLabelsItsVideo()
    {
        VoiceFixture fixture;
        // The second argument is the muted flag. Joining unmuted publishes the microphone, which
        // becomes the first of the three senders.
        fixture.join(voiceReply(), false);
        SfuLocalParticipant &local = fixture.voice->room()->localParticipant();
        // The binding uses the fixture's messenger, so calls for tracks made here land in the same
        // record that the test reads at the end.
        WebRtcBinding binding(fixture.media.messenger());
        const auto camera = test::await(SfuLocalTrack::createCameraTrack(binding, SfuCameraCaptureOptions{}));
        test::await(local.publishVideoTrack(camera));
        const auto screen = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare,
                                                            u"screen-1"_s, u"screen-stream"_s);
        test::await(local.publishVideoTrack(screen));

        const auto reading = test::await(fixture.voice->connectionReading(u"me"_s));
        QVERIFY(reading);
        QCOMPARE(reading->route, u"sfu"_s);
        QCOMPARE(reading->server, std::optional<QString>(u"sfu.example.com"_s));
        QCOMPARE(levelsMedia(*reading), (QStringList{u"-"_s, u"camera"_s, u"screen"_s}));
        const ConnectionStat &first = reading->stats.first();
        QCOMPARE(first.id, u"RTCOutboundRTP1"_s);
        QCOMPARE(first.type, u"outbound-rtp"_s);
        QCOMPARE(first.values.value(u"bytesSent"_s).toInt(), 1200);
        QVERIFY(first.scope.isEmpty());
        // Asked of the sender of each published track.
        const QList<QVariantMap> asked = fixture.media.argumentsOf(u"getStats"_s);
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.last().value(u"peerConnectionId"_s).toString(), u"pc-publisher"_s);
    }

    // Separates two outcomes: no reading at all, before a join or for an unknown identity, and a
    // reading that exists but holds no statistics.
    void noReadingOfSomeoneAbsent()
    {
        VoiceFixture fixture;
        QVERIFY(!test::await(fixture.voice->connectionReading(u"me"_s)));
        fixture.join();
        QVERIFY(!test::await(fixture.voice->connectionReading(u"nobody"_s)));
        // Someone present with nothing received reads as an empty list.
        fixture.update({participantInfo("PA_b", "bob", {trackInfo("TR_b", livekit::MICROPHONE)})});
        const auto reading = test::await(fixture.voice->connectionReading(u"bob"_s));
        QVERIFY(reading);
        QVERIFY(reading->stats.isEmpty());
    }

    // The empty value is the control row, in which the same reading must come through complete.
    void aReadingIsDroppedWholeWhenTheRoomMoves_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing happens") << QString();
        QTest::newRow("the participant leaves") << u"leaves"_s;
        QTest::newRow("the participant comes back") << u"rejoins"_s;
        QTest::newRow("the track is replaced") << u"resubscribed"_s;
        QTest::newRow("this side leaves") << u"left"_s;
    }

    void aReadingIsDroppedWholeWhenTheRoomMoves()
    {
        QFETCH(QString, meanwhile);
        VoiceFixture fixture;
        // The answer has to be in place before join(), which brings bob into the room with both
        // tracks.
        fixture.joinResponse = joinAs({participantInfo(
            "PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE), trackInfo("TR_cam", livekit::CAMERA)})});
        fixture.join();
        const auto bob = fixture.voice->room()->remoteParticipant(u"bob"_s);
        for (const auto &publication : bob->publications())
            test::await(publication->subscribe());
        fixture.sendTrack(u"PA_b"_s, u"TR_mic"_s);
        fixture.sendTrack(u"PA_b"_s, u"TR_cam"_s, u"video"_s);

        // The reading is shared instead of awaited, so the test can change the room between its
        // start and its end.
        const Completion<std::optional<ConnectionReading>> reading =
            plimor::share(fixture.voice->connectionReading(u"bob"_s));
        QVERIFY(!reading.isDone());
        if (meanwhile == u"leaves") {
            fixture.leaves("PA_b", "bob");
        } else if (meanwhile == u"rejoins") {
            // Bob returns under the same identity with a new sid, PA_b2, so matching by identity
            // alone would wrongly keep the old reading.
            fixture.leaves("PA_b", "bob");
            fixture.update({participantInfo("PA_b2", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        } else if (meanwhile == u"resubscribed") {
            // Participant and track sid both stay the same here. What changes is the subscription,
            // and that is enough to drop the reading.
            const auto microphone = bob->publication(u"TR_mic"_s);
            test::await(microphone->unsubscribe());
            test::await(microphone->subscribe());
            fixture.sendTrack(u"PA_b"_s, u"TR_mic"_s);
        } else if (meanwhile == u"left") {
            test::await(fixture.voice->leave());
        }
        // The change came while the reading waited (a leave waits for the
        // room to go, and the statistics may answer meanwhile).
        if (meanwhile != u"left")
            QVERIFY(!reading.isDone());
        // The completion is a parameter, so the coroutine keeps its own copy while it is
        // suspended.
        const std::optional<ConnectionReading> result = test::await(
            [](Completion<std::optional<ConnectionReading>> done) -> QCoro::Task<std::optional<ConnectionReading>> {
                co_return co_await done;
            }(reading));
        if (!meanwhile.isEmpty()) {
            QVERIFY(!result);
            return;
        }
        QVERIFY(result);
        QCOMPARE(levelsMedia(*result), (QStringList{u"-"_s, u"camera"_s}));
        QCOMPARE(fixture.media.argumentsOf(u"getStats"_s).last().value(u"peerConnectionId"_s).toString(),
                 u"pc-subscriber"_s);
    }

    void theRoomsMediaStatisticsAreEverySenderThenEveryReceiver_data()
    {
        QTest::addColumn<bool>("leaving");
        QTest::newRow("the room stays") << false;
        QTest::newRow("this side leaves meanwhile") << true;
    }

    void theRoomsMediaStatisticsAreEverySenderThenEveryReceiver()
    {
        QFETCH(bool, leaving);
        VoiceFixture fixture;
        // Without a room there is no list at all, which differs from an empty one.
        QVERIFY(!test::await(fixture.voice->mediaStats()));
        fixture.joinResponse = joinAs({participantInfo("PA_b", "bob", {trackInfo("TR_mic", livekit::MICROPHONE)})});
        fixture.join();
        WebRtcBinding binding(fixture.media.messenger());
        const auto camera = test::await(SfuLocalTrack::createCameraTrack(binding, SfuCameraCaptureOptions{}));
        test::await(fixture.voice->room()->localParticipant().publishVideoTrack(camera));
        const auto bob = fixture.voice->room()->remoteParticipant(u"bob"_s);
        test::await(bob->publication(u"TR_mic"_s)->subscribe());
        fixture.sendTrack(u"PA_b"_s, u"TR_mic"_s);
        // Statistics asked for before this point are left out, so the checks below look at this
        // gathering alone.
        const qsizetype before = fixture.media.argumentsOf(u"getStats"_s).size();

        const Completion<std::optional<QVariantList>> gathering = plimor::share(fixture.voice->mediaStats());
        if (leaving)
            test::await(fixture.voice->leave());
        const std::optional<QVariantList> reports =
            test::await([](Completion<std::optional<QVariantList>> done) -> QCoro::Task<std::optional<QVariantList>> {
                co_return co_await done;
            }(gathering));
        if (leaving) {
            QVERIFY(!reports);
            return;
        }
        QVERIFY(reports);
        // One report is for the camera sent, the other for bob's microphone received. This side
        // joined without publishing a microphone of its own.
        QCOMPARE(reports->size(), 2);
        const QVariantMap first = reports->first().toMap();
        QCOMPARE(first.value(u"type"_s).toString(), u"outbound-rtp"_s);
        QCOMPARE(first.value(u"values"_s).toMap().value(u"bytesSent"_s).toInt(), 1200);
        const QList<QVariantMap> asked = fixture.media.argumentsOf(u"getStats"_s).mid(before);
        // The order of the two calls shows the rule: the publisher connection is asked first, then
        // the subscriber.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.first().value(u"peerConnectionId"_s).toString(), u"pc-publisher"_s);
        QCOMPARE(asked.last().value(u"peerConnectionId"_s).toString(), u"pc-subscriber"_s);
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoiceLevelsTest)
#include "tst_levels.moc"
