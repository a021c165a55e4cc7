// Screen previews in a relay room: this side's shared screens go out as data
// messages at once and then every 45 s, the ones received are kept only for
// screens their sender really shares, and a desktop source's thumbnail is
// given only as a JPEG of a sensible size.

#include "core/platform_error.h"
#include "services/screen_preview.h"
#include "support/test_main/test_main.h"
#include "voice_test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// The same constant picks out this side's outgoing messages in previews() and is the default topic
// of deliver(), so both directions are held to one name.
const QString previewTopicName = u"plimor.screen-preview.v1"_s;

// The picture the media channel answers a capture with. At 640 by 360 it is larger than a preview
// may be, so a test can see from the size sent that it was scaled down.
QByteArray previewFramePng()
{
    QImage frame(640, 360, QImage::Format_RGB32);
    frame.fill(QColor(20, 120, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(frame);
    return bytes;
}

// Squares of different sides encode to different bytes, while the same side gives the same bytes
// again. That lets a test tell by plain comparison which of two previews is held.
QByteArray previewImage(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(200, 10, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Lets the event loop run a little: enough for a pass that wrongly started
// to reach the media channel.
void previewSettle()
{
    // The predicate is never true, so the wait runs to its limit. The result is dropped because
    // running out of time is the expected end.
    spinUntil([] { return false; }, 50);
}

// A joined room whose media channel can already answer captures. Tests share screens through it,
// move its clock by hand, and then read what reached the media channel and the transport.
struct PreviewRoom : VoiceFixture {
    PreviewRoom()
    {
        media.answers.insert(u"captureFrameMemory"_s, previewFramePng());
        join();
    }

    // Publishes straight through the local participant, without the engine's own share call and
    // its limits, so a test can put up as many screens as it likes. Each n needs to be new, since
    // it makes up the track and stream ids; the returned publication's sid is the id that previews
    // carry.
    std::shared_ptr<SfuLocalPublication> share(int n)
    {
        auto track = std::make_shared<SfuLocalTrack>(WebRtcBinding(media.messenger()), SfuTrackKind::Video,
                                                     SfuTrackSource::ScreenShare, u"screen-%1"_s.arg(n),
                                                     u"screen-stream-%1"_s.arg(n));
        return test::await(room->localParticipant().publishVideoTrack(track));
    }

    // Counts the requests, not the successes: a capture that fails is counted too, which is how a
    // test sees that a pass was tried.
    int captures() const { return int(media.argumentsOf(u"captureFrameMemory"_s).size()); }

    // Other data messages may pass through the same transport, so only those on the preview topic
    // count.
    QList<FakeSfuTransport::DataCall> previews() const
    {
        QList<FakeSfuTransport::DataCall> sent;
        for (const FakeSfuTransport::DataCall &call : transport->data)
            if (call.topic == previewTopicName)
                sent.append(call);
        return sent;
    }

    // The screen ids of the previews sent so far, waiting for `count`.
    QStringList previewIds(int count)
    {
        // The wait ends at `count` or more, but the list returned holds every preview sent, so
        // comparing it with an exact list also catches one too many.
        if (!spinUntil([&] { return previews().size() >= count; }))
            return {u"timed out"_s};
        QStringList ids;
        // A payload that cannot be decoded still takes its place in the list, so positions keep
        // matching the order of sending.
        for (const FakeSfuTransport::DataCall &call : previews()) {
            const std::optional<ScreenPreview> preview = ScreenPreview::decode(call.payload);
            ids.append(preview ? preview->screenId : u"unreadable"_s);
        }
        return ids;
    }

    // Alice shares a screen (TR_a) and a camera (TR_c).
    void aliceShares(bool screenMuted = false)
    {
        // The update gives Alice's tracks under the same sids each time, so a second call with
        // another flag mutes or unmutes TR_a instead of adding a screen.
        update({participantInfo(
            "PA_a", "alice",
            {trackInfo("TR_a", livekit::SCREEN_SHARE, screenMuted), trackInfo("TR_c", livekit::CAMERA)}, "Alice")});
    }

    // An empty result means either that the publication holds no preview or that no pending
    // publication has this sid. Only pending publications are searched.
    std::optional<QByteArray> alicesPreview(const QString &sid = u"TR_a"_s) const
    {
        for (const VoicePerson &person : voice->participants()) {
            if (person.id != u"alice")
                continue;
            for (const PendingVoicePublication &publication : person.pendingPublications)
                if (publication.sid == sid)
                    return publication.preview;
        }
        return std::nullopt;
    }

    // Hands a message to the transport as if it had come from the network. The defaults make it a
    // proper preview message from Alice, so a test overrides just the part it wants to be wrong.
    void deliver(const QByteArray &payload, const QString &topic = previewTopicName, const QString &sender = u"alice"_s)
    {
        SfuDataMessage message;
        message.payload = payload;
        message.topic = topic;
        message.senderIdentity = sender;
        transport->deliver(message);
    }
};

// Uses the real encoder, so the payload is well formed and a refusal must come from the screen id,
// the image or the message around it.
QByteArray previewPayloadFor(const QString &screenId, const QByteArray &image = previewImage(8))
{
    ScreenPreview preview;
    preview.screenId = screenId;
    preview.image = image;
    return preview.encode();
}

// An engine whose desktop listing the test gives.
class PreviewSourcesVoice : public LiveKitVoice {
public:
    using LiveKitVoice::LiveKitVoice;

    // The co_return makes this a coroutine even when it throws: the error is kept in the task and
    // comes out where the task is awaited, not at the call.
    QCoro::Task<QList<DesktopSource>> sources() override
    {
        if (listingFails)
            throw PlatformError(u"capture_unavailable"_s);
        co_return listing;
    }

    QList<DesktopSource> listing;
    bool listingFails = false;
};

// Zeros behind the two bytes every JPEG starts with, enough for a check of type and size but not a
// picture that decodes. Below two bytes there is no room for the marker, so it is left out.
QByteArray previewJpegStart(qsizetype size)
{
    QByteArray bytes(size, '\0');
    if (size >= 2) {
        bytes[0] = char(0xff);
        bytes[1] = char(0xd8);
    }
    return bytes;
}

} // namespace

class VoicePreviewsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSharedScreenIsPreviewedAtOnceThenEvery45Seconds()
    {
        PreviewRoom room;
        const auto first = room.share(1);
        QCOMPARE(room.previewIds(1), QStringList{first->sid()});
        const FakeSfuTransport::DataCall sent = room.previews().first();
        QVERIFY(sent.reliable);
        // In LiveKit an empty destination list addresses everyone in the room.
        QVERIFY(sent.destinations.isEmpty());
        const std::optional<ScreenPreview> preview = ScreenPreview::decode(sent.payload);
        QVERIFY(preview);
        // The 640 by 360 frame is scaled by 0.4 on both sides: 640 becomes 256 and 360 becomes
        // 144, so the shape is kept.
        QCOMPARE(QImage::fromData(preview->image, "png").size(), QSize(256, 144));
        // The capture is asked for by the local track's id, while the message names the
        // publication's sid. The two must not be mixed up.
        QCOMPARE(room.media.argumentsOf(u"captureFrameMemory"_s).first(),
                 (QVariantMap{{u"trackId"_s, u"screen-1"_s}, {u"preview"_s, true}}));

        // A second screen waits for the running timer's next tick.
        room.clock.advance(Milliseconds(10'000));
        const auto second = room.share(2);
        previewSettle();
        QCOMPARE(room.captures(), 1);
        // 10,000 and 34,999 make 44,999 ms since the timer started, one short of the tick. The
        // single millisecond that follows reaches it.
        room.clock.advance(Milliseconds(34'999));
        previewSettle();
        QCOMPARE(room.captures(), 1);
        room.clock.advance(Milliseconds(1));
        // The first entry is the preview sent at once. The tick then covers both screens, in the
        // order they were shared.
        const QStringList afterTick{first->sid(), first->sid(), second->sid()};
        QCOMPARE(room.previewIds(3), afterTick);
        room.clock.advance(Milliseconds(45'000));
        QCOMPARE(room.previewIds(5).mid(3), (QStringList{first->sid(), second->sid()}));
    }

    void theTimerStopsWithTheLastScreen_data()
    {
        QTest::addColumn<bool>("unpublish");
        QTest::newRow("muted") << false;
        QTest::newRow("stopped") << true;
    }

    void theTimerStopsWithTheLastScreen()
    {
        QFETCH(bool, unpublish);
        PreviewRoom room;
        const auto screen = room.share(1);
        QCOMPARE(room.previewIds(1).size(), 1);
        SfuLocalParticipant &local = room.room->localParticipant();
        if (unpublish)
            test::await(local.unpublishTrack(screen->sid()));
        else
            test::await(local.muteTrack(screen->sid()));
        // Long enough for four ticks, so a timer left running would show up as more captures.
        room.clock.advance(Milliseconds(180'000));
        previewSettle();
        QCOMPARE(room.captures(), 1);
        QCOMPARE(room.previews().size(), 1);
        // Sharing again starts afresh: a preview at once.
        if (unpublish)
            room.share(2);
        else
            test::await(local.unmuteTrack(screen->sid()));
        QCOMPARE(room.previewIds(2).size(), 2);
    }

    void aPassCoversTenScreens()
    {
        PreviewRoom room;
        QStringList sids;
        for (int n = 1; n <= 11; ++n)
            sids.append(room.share(n)->sid());
        // Only the first share sends at once. The ten after it find the timer running and add
        // nothing yet.
        QVERIFY(room.previewIds(1).size() == 1);
        room.clock.advance(Milliseconds(45'000));
        // One preview from the start and ten from the tick make eleven. Skipping the first leaves
        // the tick's own, which are the ten oldest screens; the eleventh is passed over.
        QCOMPARE(room.previewIds(11).mid(1), sids.first(10));
        previewSettle();
        QCOMPARE(room.previews().size(), 11);
    }

    void aFailedCaptureWaitsForTheNextTick()
    {
        PreviewRoom room;
        room.media.failing.insert(u"captureFrameMemory"_s);
        const auto screen = room.share(1);
        // A failed capture sends no message, so the request itself is what the test has to wait
        // for.
        QVERIFY(spinUntil([&] { return room.captures() == 1; }));
        previewSettle();
        QVERIFY(room.previews().isEmpty());
        room.media.failing.clear();
        room.clock.advance(Milliseconds(45'000));
        QCOMPARE(room.previewIds(1), QStringList{screen->sid()});
    }

    void leavingStopsThePreviews()
    {
        PreviewRoom room;
        room.share(1);
        QCOMPARE(room.previewIds(1).size(), 1);
        test::await(room.voice->leave());
        room.clock.advance(Milliseconds(90'000));
        previewSettle();
        // Captures are counted rather than messages: a pass after the leave would ask for a frame
        // first, even if the result could no longer be sent.
        QCOMPARE(room.captures(), 1);
    }

    void aReceivedPreviewIsKeptOnlyForASharedScreen_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("screenMuted");
        QTest::addColumn<bool>("disallowed");
        QTest::addColumn<bool>("kept");
        const QByteArray screen = previewPayloadFor(u"TR_a"_s);
        QTest::newRow("shared screen") << screen << previewTopicName << u"alice"_s << false << false << true;
        QTest::newRow("another topic") << screen << u"chat"_s << u"alice"_s << false << false << false;
        QTest::newRow("from the SFU") << screen << previewTopicName << QString() << false << false << false;
        QTest::newRow("unknown sender") << screen << previewTopicName << u"mallory"_s << false << false << false;
        QTest::newRow("screen muted") << screen << previewTopicName << u"alice"_s << true << false << false;
        QTest::newRow("subscription disallowed") << screen << previewTopicName << u"alice"_s << false << true << false;
        // TR_c is really published by Alice, so this row shows that a known id is not enough: it
        // has to belong to a screen.
        QTest::newRow("a camera's id") << previewPayloadFor(u"TR_c"_s) << previewTopicName << u"alice"_s << false
                                       << false << false;
        QByteArray laterVersion = screen;
        // Just this byte differs from the payload of the first row, so the drop can have no other
        // cause.
        laterVersion[2] = 2;
        QTest::newRow("unreadable") << laterVersion << previewTopicName << u"alice"_s << false << false << false;
    }

    void aReceivedPreviewIsKeptOnlyForASharedScreen()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, topic);
        QFETCH(QString, sender);
        QFETCH(bool, screenMuted);
        QFETCH(bool, disallowed);
        QFETCH(bool, kept);
        PreviewRoom room;
        room.aliceShares(screenMuted);
        if (disallowed) {
            livekit::SignalResponse response;
            livekit::SubscriptionPermissionUpdate *update = response.mutable_subscription_permission_update();
            update->set_participant_sid("PA_a");
            update->set_track_sid("TR_a");
            update->set_allowed(false);
            room.transport->respond(response);
        }
        // Read only now, since the updates above may notify as well and must not be counted.
        const int before = room.notifications;
        room.deliver(payload, topic, sender);
        QCOMPARE(room.notifications - before, kept ? 1 : 0);
        if (!screenMuted && !disallowed)
            QCOMPARE(room.alicesPreview(), kept ? std::optional(previewImage(8)) : std::nullopt);
        // Even once the screen is plain to see, nothing was held.
        if (!kept) {
            room.aliceShares();
            QCOMPARE(room.alicesPreview(), std::nullopt);
        }
    }

    void aSecondPreviewWithin30SecondsIsDropped()
    {
        PreviewRoom room;
        room.aliceShares();
        room.deliver(previewPayloadFor(u"TR_a"_s, previewImage(8)));
        // The second preview comes 10 s after the first and is dropped. The third comes at 10 + 21
        // = 31 s and is taken, though only 21 s after the dropped one: a dropped preview does not
        // restart the wait.
        room.clock.advance(Milliseconds(10'000));
        const int before = room.notifications;
        room.deliver(previewPayloadFor(u"TR_a"_s, previewImage(9)));
        QCOMPARE(room.notifications, before);
        QCOMPARE(room.alicesPreview(), previewImage(8));
        room.clock.advance(Milliseconds(21'000));
        room.deliver(previewPayloadFor(u"TR_a"_s, previewImage(9)));
        QCOMPARE(room.notifications, before + 1);
        QCOMPARE(room.alicesPreview(), previewImage(9));
    }

    void aPreviewGoesWhenItsScreenIsMuted()
    {
        PreviewRoom room;
        room.aliceShares();
        room.deliver(previewPayloadFor(u"TR_a"_s));
        QVERIFY(room.alicesPreview());
        // Muting discards the preview rather than hiding it, so unmuting the same screen does not
        // bring the old picture back.
        room.aliceShares(true);
        room.aliceShares(false);
        QCOMPARE(room.alicesPreview(), std::nullopt);
    }

    void aThumbnailIsASmallJpeg_data()
    {
        QTest::addColumn<QList<DesktopSource>>("listing");
        QTest::addColumn<QByteArray>("given");
        const auto source = [](const QString &id, const QByteArray &thumbnail) {
            return DesktopSource{id, u"Screen"_s, u"screen"_s, thumbnail};
        };
        const QByteArray small = previewJpegStart(204799);
        // 200 KiB is 204,800 bytes and is already too much, so 204,799 is the largest size
        // accepted. At the other end three bytes pass and two do not.
        QTest::newRow("JPEG under 200 KiB") << QList{source(u"screen:1"_s, small)} << small;
        QTest::newRow("200 KiB") << QList{source(u"screen:1"_s, previewJpegStart(204800))} << QByteArray();
        QTest::newRow("three bytes") << QList{source(u"screen:1"_s, previewJpegStart(3))} << previewJpegStart(3);
        QTest::newRow("two bytes") << QList{source(u"screen:1"_s, previewJpegStart(2))} << QByteArray();
        QTest::newRow("PNG") << QList{source(u"screen:1"_s, previewImage(8))} << QByteArray();
        QTest::newRow("no thumbnail") << QList{source(u"screen:1"_s, QByteArray())} << QByteArray();
        QTest::newRow("another source") << QList{source(u"window:1"_s, small)} << QByteArray();
        // The search stops at the first entry with the id. Its PNG is refused and the good JPEG
        // further on is not tried.
        QTest::newRow("the first of the id")
            << QList{source(u"window:1"_s, small), source(u"screen:1"_s, previewImage(8)), source(u"screen:1"_s, small)}
            << QByteArray();
    }

    void aThumbnailIsASmallJpeg()
    {
        QFETCH(QList<DesktopSource>, listing);
        QFETCH(QByteArray, given);
        FakeMediaChannel media;
        PreviewSourcesVoice voice(media.messenger(), []() -> QCoro::Task<> { co_return; });
        voice.listing = listing;
        const std::optional<QByteArray> thumbnail = test::await(voice.thumbnail(u"screen:1"_s));
        // A null array in the row stands for no thumbnail at all. The arrays the rows expect back
        // have bytes in them and so are not null.
        QCOMPARE(thumbnail, given.isNull() ? std::nullopt : std::optional(given));
    }

    void aFailedListingReachesTheCaller()
    {
        FakeMediaChannel media;
        PreviewSourcesVoice voice(media.messenger(), []() -> QCoro::Task<> { co_return; });
        voice.listingFails = true;
        // A failed listing must stay an error. An empty result would look the same as a source
        // without a usable thumbnail.
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(voice.thumbnail(u"screen:1"_s)));
    }
};

PLIMOR_TEST_GUILESS_MAIN(VoicePreviewsTest)
#include "tst_previews.moc"
