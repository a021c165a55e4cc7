// Screens and windows through the media channel: the refusal of a machine
// that cannot share yet, the listing and thumbnails of test screens, and a
// shared screen at the far end of a loopback call,
// where the sender's parameters pause and scale it.
#include "binding_test_support.h"
#include "far_end_tap.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "media_plugin/peer_connection.h"

#include <atomic>

// Named apart: the channel tests build as one unit, and their helpers
// share names.
namespace plimor::test::screens {
namespace {

// Takes a pointer, so it also serves the id constants below, which QStringLiteral cannot wrap
// because it needs a literal.
QString text(const char *value)
{
    return QString::fromUtf8(value);
}

const char *const screenId = "screen:0";
const char *const windowId = "window:7";

// A screen and a window of different sizes and pictures.
MediaPluginOptions withScreens()
{
    // Builds on the offline options and sends playback to the far-end tap.
    MediaPluginOptions options = offlineMediaOptions();
    options.playbackSink = FarEndTap::playbackSink();
    // The screen stands first here although a listing puts windows first, so the listing test sees
    // a real reordering. The sizes differ in shape too, 16:9 against 4:3, so a picture's size
    // tells which source it came from.
    options.screens = QList<TestScreen>{
        {text(screenId), text("Built-in display"), text("screen"), text("videotestsrc is-live=true pattern=smpte"),
         1280, 720},
        {text(windowId), text("Terminal"), text("window"), text("videotestsrc is-live=true pattern=ball"), 640, 480}};
    return options;
}

// The source id goes under "exact", the form a lookup honours, and the rate under "mandatory".
// With `audio` set the request asks for sound, which the test sources do not deliver.
QVariantMap displayConstraints(const QString &id, bool audio, double frameRate = 30.0)
{
    return QVariantMap{{text("video"), QVariantMap{{text("deviceId"), QVariantMap{{text("exact"), id}}},
                                                   {text("mandatory"), QVariantMap{{text("frameRate"), frameRate}}}}},
                       {text("audio"), audio}};
}

// Shares and thumbnails name only sources of the last listing.
void listSources(MediaHost &host, const QVariantList &types = {QStringLiteral("screen"), QStringLiteral("window")})
{
    // The reply is dropped; what counts is the listing the plugin remembers. Each call replaces
    // the one before, so a narrower list of types makes earlier sources unknown.
    host.value(QStringLiteral("getDesktopSources"), QVariantMap{{QStringLiteral("types"), types}});
}

// The plugin of a machine without an X display (and no test screens).
struct WithoutDisplay {
    // Declare it before the MediaHost: the variable is then gone before the host is built, and
    // comes back only after the host is destroyed.
    WithoutDisplay() : display(qgetenv("DISPLAY")) { qunsetenv("DISPLAY"); }
    ~WithoutDisplay()
    {
        // qgetenv gives an empty array for an unset variable too, so in that case DISPLAY is left
        // unset.
        if (!display.isEmpty())
            qputenv("DISPLAY", display);
    }
    QByteArray display;
};

// Shared by the direct call and the binding tests, which must both report the same reason.
QString unavailableText()
{
    return text("Screen capture is not available: no screen-cast portal and no X display");
}

// Another type, or bytes that cannot be decoded, give a null image of size 0x0, so a size
// comparison fails plainly.
QImage imageOf(const QVariant &bytes)
{
    return bytes.typeId() == QMetaType::QByteArray ? QImage::fromData(bytes.toByteArray()) : QImage();
}

// A shares a screen with B; B's far-end video track is watched once it
// comes.
struct ScreenCall {
    // The whole call is set up here, in an order that matters: candidates are wired before
    // negotiation, sources are listed before the share names one, and the tracks are added before
    // the offer is made. Host and binding are held by reference and must outlive the call.
    ScreenCall(MediaHost &host, WebRtcBinding &binding, const QString &source, bool audio)
        : host(host),
          binding(binding),
          a(binding, settle(binding.createPeerConnection({}))),
          b(binding, settle(binding.createPeerConnection({})))
    {
        // Wired both ways before negotiation starts, so no early candidate is missed.
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        listSources(host);
        share = settle(binding.getDisplayMedia(displayConstraints(source, audio)));
        // The sender's id is kept because the parameter calls below address the sender by it.
        senderId = settle(binding.addTrack(a.id, share.videoTrackIds.first(), {share.streamId}))
                       .value(text("senderId"))
                       .toString();
        for (const QString &trackId : std::as_const(share.audioTrackIds))
            settle(binding.addTrack(a.id, trackId, {share.streamId}));
        settle(test::negotiate(binding, a.id, b.id));
    }
    // The sink's callback writes to members of this object, so it is detached before they go away.
    // `farTrack` is null when watchFarTrack was not called or found nothing. Both connections go
    // before the stream whose tracks they used.
    ~ScreenCall()
    {
        if (farTrack)
            farTrack->frames->detach(sink);
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(share.streamId));
    }

    // Call it once after construction, when negotiation is done. It returns false if no far-end
    // track came; otherwise the sink id is kept for the destructor.
    bool watchFarTrack()
    {
        farTrack = waitForRemoteVideo(host, b.id);
        const bool found = farTrack != nullptr;
        if (found)
            sink = farTrack->frames->attach([this](const VideoFrame &frame) {
                // Width and height share one 64-bit value, so a reader never pairs the width of
                // one frame with the height of another: 1280x720 is stored as 1280 in the upper
                // half and 720 in the lower. The size is stored before the count rises, so whoever
                // sees a new count also finds a size.
                size.store(qint64(frame.image.width()) << 32 | frame.image.height());
                ++frames;
            });
        return found;
    }

    // Undoes the packing of the sink. Before the first frame the stored zero reads as 0x0.
    QSize farSize() const
    {
        const qint64 packed = size.load();
        return QSize(int(packed >> 32), int(packed & 0xffffffff));
    }

    // The qualified name is needed: plain `framesGrow` would find this member instead of the
    // helper. The helper gets the live counter, not a copy.
    bool framesGrow() { return test::framesGrow(frames); }
    int stalledFrames() { return test::stalledFrames(frames); }

    // Hands back the raw reply, so tests can compare the whole map, such as a "result" of true or
    // false.
    QVariant setParameters(const QVariantMap &parameters)
    {
        return host.value(text("rtpSenderSetParameters"),
                          args({{"peerConnectionId", a.id}, {"rtpSenderId", senderId}, {"parameters", parameters}}));
    }

    QVariant setEncoding(const QVariantMap &encoding)
    {
        return setParameters(args({{"encodings", QVariantList{encoding}}}));
    }

    // The video sender's parameters as "getSenders" reports them.
    QVariantMap readParameters()
    {
        // Picks the video sender by its id, since the list may hold other senders as well. An id
        // that is not found gives an empty map.
        const QVariantList senders =
            host.value(text("getSenders"), args({{"peerConnectionId", a.id}})).toMap().value(text("senders")).toList();
        for (const QVariant &sender : senders)
            if (sender.toMap().value(text("senderId")) == senderId)
                return sender.toMap().value(text("rtpParameters")).toMap();
        return {};
    }

    MediaHost &host;
    WebRtcBinding &binding;
    LoopbackPeer a;
    LoopbackPeer b;
    LocalMediaStream share;
    QString senderId;
    // Shared ownership keeps the track, and with it the frame source, alive until the destructor
    // has detached the sink.
    std::shared_ptr<MediaTrack> farTrack;
    std::uint64_t sink = 0;
    // Both are atomic so the callback can write while the test polls, without a lock.
    std::atomic<int> frames{0};
    std::atomic<qint64> size{0};
};

} // namespace

class ScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once ahead of the tests, and so before any host whose options name the tap's playback
    // sink.
    void initTestCase() { FarEndTap::instance(); }

    // Until the machine's capture arrives, a share and the picker fail with
    // a reason the user can read, not with a method nobody answers.
    void aMachineWithoutCaptureSaysSo_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        // No listing was made first, yet the expected reason is the missing capture and not an
        // unknown source: the machine is checked before the id.
        QTest::newRow("share") << text("getDisplayMedia")
                               << args({{"constraints", displayConstraints(text(screenId), false)}});
        QTest::newRow("listing") << text("getDesktopSources")
                                 << args({{"types", QVariantList{text("screen"), text("window")}}});
        QTest::newRow("update") << text("updateDesktopSources") << args({{"types", QVariantList{text("window")}}});
    }
    void aMachineWithoutCaptureSaysSo()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        // Stands before the host so the plugin starts without a display.
        WithoutDisplay noDisplay;
        MediaHost host;
        const auto reply = host.call(method, arguments);
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, text("screen_unavailable"));
        QCOMPARE(reply->error().message, QVariant(unavailableText()));
    }

    // Both rows ask for the same unknown window; only the machine differs. Without capture the
    // plugin's own error code comes through, and with test screens the lookup fails instead.
    void theBindingFailsAShareWithItsReason_data()
    {
        QTest::addColumn<bool>("screens");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no capture here") << false << text("screen_unavailable") << unavailableText();
        QTest::newRow("unknown source") << true << text("getDisplayMediaFailed")
                                        << text("No source found for id: window:99");
    }
    void theBindingFailsAShareWithItsReason()
    {
        QFETCH(bool, screens);
        WithoutDisplay noDisplay;
        MediaHost host(screens ? withScreens() : offlineMediaOptions());
        listSources(host);
        WebRtcBinding binding(host.engine.libraryMessenger());
        // The binding turns both failures into an exception. For the unknown source the plugin's
        // reply is a success holding an "error" text, as the next test shows, and the binding
        // raises it as "getDisplayMediaFailed".
        try {
            settle(binding.getDisplayMedia(displayConstraints(text("window:99"), true)));
            QFAIL("the share succeeded");
        } catch (const PlatformError &error) {
            QTEST(error.code, "code");
            QTEST(error.message, "message");
        }
        // A failed share must leave neither a stream nor a track registered.
        QVERIFY(host.plugin().localStreams.isEmpty());
        QVERIFY(host.plugin().localTracks.isEmpty());
    }

    // Called past the binding to see the raw reply: a success whose map has only an "error" entry,
    // not an error reply.
    void anUnknownSourceIsAnOrdinaryReply()
    {
        MediaHost host(withScreens());
        listSources(host);
        const auto reply =
            host.call(text("getDisplayMedia"), args({{"constraints", displayConstraints(text("nope"), false)}}));
        QVERIFY(reply && reply->isSuccess());
        QCOMPARE(reply->value(), QVariant(args({{"error", "No source found for id: nope"}})));
    }

    void theTestSourcesAreListed_data()
    {
        // An invalid QVariant means the argument is left out, which is a different case from an
        // empty list and has its own message.
        QTest::addColumn<QVariant>("types");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("error");
        // Windows first, whatever the order asked.
        QTest::newRow("both kinds") << QVariant(QVariantList{text("screen"), text("window")})
                                    << QStringList{text(windowId), text(screenId)} << QString();
        QTest::newRow("windows") << QVariant(QVariantList{text("window")}) << QStringList{text(windowId)} << QString();
        QTest::newRow("no types") << QVariant() << QStringList{} << text("types is required");
        // One known kind does not save the request: the unknown one refuses it as a whole.
        QTest::newRow("another kind") << QVariant(QVariantList{text("screen"), text("tab")}) << QStringList{}
                                      << text("Invalid type");
        QTest::newRow("empty list") << QVariant(QVariantList{}) << QStringList{}
                                    << text("At least one type is required");
    }
    void theTestSourcesAreListed()
    {
        QFETCH(QVariant, types);
        QFETCH(QStringList, ids);
        QFETCH(QString, error);
        MediaHost host(withScreens());
        QVariantMap arguments;
        if (types.isValid())
            arguments.insert(text("types"), types);
        const auto reply = host.call(text("getDesktopSources"), arguments);
        QVERIFY(reply);
        // Error rows end inside this branch, so the code after it can count on a list with at
        // least one source.
        if (!error.isEmpty()) {
            QVERIFY(!reply->isSuccess());
            QCOMPARE(reply->error().code, text("ERROR"));
            QCOMPARE(reply->error().message, QVariant(error));
            return;
        }
        QVERIFY(reply->isSuccess());
        const QVariantList sources = reply->value().toMap().value(text("sources")).toList();
        QStringList listed;
        for (const QVariant &source : sources)
            listed.append(source.toMap().value(text("id")).toString());
        // Compares the order as well as the ids.
        QCOMPARE(listed, ids);
        // The window comes first in both successful rows. A plain listing reports a 0x0 thumbnail
        // size, and comparing the whole map also catches any extra key.
        const QVariantMap noSize{{text("width"), 0}, {text("height"), 0}};
        QCOMPARE(
            sources.first().toMap(),
            QVariantMap(args({{"id", windowId}, {"name", "Terminal"}, {"thumbnailSize", noSize}, {"type", "window"}})));
    }

    // The picker learns of the sources and their pictures from the events
    // an update posts; an update that finds nothing new posts no arrival.
    void anUpdateReportsArrivalsWithThumbnails()
    {
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        // The log must listen before the update, because events posted without a listener are not
        // repeated.
        EventLog events(binding.pluginEvents(nullptr));
        const QVariantMap update = args({{"types", QVariantList{text("screen"), text("window")}}});
        QCOMPARE(host.value(text("updateDesktopSources"), update), QVariant(args({{"result", true}})));
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopSourceAdded"), text("id"), text(screenId)), 20000);

        const auto added = events.find(text("desktopSourceAdded"), text("id"), text(screenId));
        QCOMPARE(added->value(text("name")), QVariant(text("Built-in display")));
        QCOMPARE(added->value(text("type")), QVariant(text("screen")));
        // A quarter of the screen's 1280x720 is exactly 320x180.
        QCOMPARE(imageOf(added->value(text("thumbnail"))).size(), QSize(320, 180));
        // The thumbnail covers a box; the source's own size travels beside it.
        QCOMPARE(added->value(text("size")), QVariant(args({{"width", 1280}, {"height", 720}})));
        // Checked without waiting: by the time the screen is reported, the window must have been
        // reported too.
        QVERIFY(events.has(text("desktopSourceAdded"), text("id"), text(windowId)));
        QCOMPARE(events.find(text("desktopSourceAdded"), text("id"), text(windowId))->value(text("size")),
                 QVariant(args({{"width", 640}, {"height", 480}})));

        // Marks where the second update's events begin, so the first arrivals are not counted
        // again.
        const qsizetype before = events.events.size();
        QCOMPARE(host.value(text("updateDesktopSources"), update), QVariant(args({{"result", true}})));
        // Keeps the event loop running for half a second, so that a late arrival would still be
        // caught. Events of other kinds are allowed.
        QTest::qWait(500);
        for (qsizetype i = before; i < events.events.size(); ++i)
            QVERIFY(events.events.at(i).value(text("event")) != QLatin1String("desktopSourceAdded"));
    }

    // What happened while nobody listened is not told later.
    void nothingIsReportedWithoutAListener()
    {
        MediaHost host(withScreens());
        // This first update makes both sources known while nobody listens. The second one, with
        // the log in place, finds nothing new, so an arrival in the log could only be a belated
        // one.
        const QVariantMap update = args({{"types", QVariantList{text("screen"), text("window")}}});
        QCOMPARE(host.value(text("updateDesktopSources"), update), QVariant(args({{"result", true}})));
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        QCOMPARE(host.value(text("updateDesktopSources"), update), QVariant(args({{"result", true}})));
        QTest::qWait(500);
        QVERIFY(!events.has(text("desktopSourceAdded")));
    }

    // Every thumbnail covers the box, whatever its source's shape, and
    // travels as TIFF.
    void aThumbnailCoversItsBox_data()
    {
        // Both shapes must give the same 320x180. The 4:3 window scaled evenly to a width of 320
        // would be 240 high, so it shows that the box decides and not the source.
        QTest::addColumn<QString>("id");
        QTest::newRow("a wide screen") << text(screenId);
        QTest::newRow("a 4:3 window") << text(windowId);
    }
    void aThumbnailCoversItsBox()
    {
        QFETCH(QString, id);
        MediaHost host(withScreens());
        listSources(host);
        // Asks for 480x270, yet 320x180 is expected below: the requested size does not change the
        // result.
        const QVariant bytes =
            host.value(text("getDesktopSourceThumbnail"),
                       args({{"sourceId", id}, {"thumbnailSize", args({{"width", 480}, {"height", 270}})}}));
        QVERIFY(bytes.typeId() == QMetaType::QByteArray);
        // The two TIFF signatures, for little-endian and big-endian files; either will do.
        // QByteArrayLiteral keeps the zero byte, at which a plain C string would end.
        QVERIFY(bytes.toByteArray().startsWith(QByteArrayLiteral("II*\0")) ||
                bytes.toByteArray().startsWith(QByteArrayLiteral("MM\0*")));
        QCOMPARE(imageOf(bytes).size(), QSize(320, 180));
    }

    // Only the last listing counts: a source it left out is not found,
    // though the machine still has it.
    void aLookupFindsOnlyTheLastListing_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<QVariant>("answer");
        // The thumbnail's message leaves the id out, while the share's message names it.
        QTest::newRow("thumbnail") << text("getDesktopSourceThumbnail") << args({{"sourceId", screenId}})
                                   << QVariant(args({{"error", "No source found"}}));
        QTest::newRow("share") << text("getDisplayMedia")
                               << args({{"constraints", displayConstraints(text(screenId), false)}})
                               << QVariant(args({{"error", "No source found for id: screen:0"}}));
        // A "deviceId" without "exact" names no source at all.
        QTest::newRow("share without an id")
            << text("getDisplayMedia")
            << args({{"constraints", args({{"video", args({{"deviceId", args({{"ideal", screenId}})}})}})}})
            << QVariant(args({{"error", "No source found for id: (null)"}}));
    }
    void aLookupFindsOnlyTheLastListing()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        MediaHost host(withScreens());
        listSources(host);
        // Replaces the listing just made. The screen was in the first and is missing from the
        // second, so finding it would mean that old listings linger.
        listSources(host, {text("window")});
        QTEST(host.value(method, arguments), "answer");
        QVERIFY(host.plugin().localTracks.isEmpty());
    }

    // The rate asked and the rate captured have separate columns because they can differ: 15 stays
    // 15, but 1000 is cut to 60.
    void aShareIsALocalStream_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("frameRate");
        QTest::addColumn<int>("capturedRate");
        QTest::newRow("screen") << text(screenId) << false << QSize(1280, 720) << 15.0 << 15;
        // Nothing captures the system's sound: asking for it changes nothing.
        QTest::newRow("window, sound asked") << text(windowId) << true << QSize(640, 480) << 30.0 << 30;
        QTest::newRow("a rate no screen needs") << text(windowId) << false << QSize(640, 480) << 1000.0 << 60;
    }
    void aShareIsALocalStream()
    {
        QFETCH(QString, id);
        QFETCH(bool, audio);
        QFETCH(QSize, size);
        QFETCH(double, frameRate);
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        listSources(host);
        const LocalMediaStream share = settle(binding.getDisplayMedia(displayConstraints(id, audio, frameRate)));
        QCOMPARE(share.videoTrackIds.size(), 1);
        // Holds for the row that asked for sound as well: the share succeeds with its picture
        // alone.
        QVERIFY(share.audioTrackIds.isEmpty());
        QVERIFY(host.plugin().localStreams.contains(share.streamId));
        // The settings list runs beside the track ids, and there is just one video track.
        const QVariantMap settings = share.videoSettings.first();
        QCOMPARE(settings.value(text("deviceId")), QVariant(id));
        QCOMPARE(QSize(settings.value(text("width")).toInt(), settings.value(text("height")).toInt()), size);
        QTEST(settings.value(text("frameRate")).toInt(), "capturedRate");

        // A real capture: a still of the track is the source's picture.
        const QByteArray still = settle(binding.captureFrameMemory(share.videoTrackIds.first()));
        QCOMPARE(QImage::fromData(still).size(), size);

        // Disposing of the stream must also drop its track and the handler that stops the capture.
        settle(binding.disposeStream(share.streamId));
        QVERIFY(host.plugin().localTracks.isEmpty());
        QVERIFY(host.plugin().videoCapturerStopHandlers.isEmpty());
    }

    // A share is answered once its first picture came: a source that
    // gives none fails it, with nothing left registered or running.
    void aShareWithoutAPictureFails_data()
    {
        // The first source ends before its first picture. The second asks for a height of zero,
        // which no picture can have, so it never starts to deliver.
        QTest::addColumn<QString>("source");
        QTest::newRow("ends at once") << text("videotestsrc num-buffers=0");
        QTest::newRow("cannot negotiate") << text("videotestsrc ! video/x-raw,format=NV12,width=7,height=0");
    }
    void aShareWithoutAPictureFails()
    {
        QFETCH(QString, source);
        MediaPluginOptions options = offlineMediaOptions();
        options.screens = QList<TestScreen>{{text(windowId), text("Broken"), text("window"), source, 320, 240}};
        MediaHost host(options);
        listSources(host);
        const auto reply =
            host.call(text("getDisplayMedia"), args({{"constraints", displayConstraints(text(windowId), false)}}));
        // Unlike an unknown source, this is a real error reply: the source was found, but its
        // capture failed.
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, text("screen_unavailable"));
        QVERIFY(!reply->error().message.isEmpty());
        QVERIFY(host.plugin().localTracks.isEmpty());
        QVERIFY(host.plugin().localStreams.isEmpty());
        QVERIFY(host.plugin().videoCapturerStopHandlers.isEmpty());
        // The failure comes while the capture is still starting, so this list has to be cleared
        // along with the registered tracks, streams and stop handlers.
        QVERIFY(host.plugin().startingCaptures.isEmpty());
    }

    // A capture that ends on its own (here, a source that stops) ends its
    // track: the library hears of it, and nothing is left to stop.
    void aCaptureThatEndsEndsItsTrack()
    {
        MediaPluginOptions options = offlineMediaOptions();
        // At 30 pictures a second, 15 last about half a second: enough for the share to be
        // answered, after which the source stops by itself.
        options.screens = QList<TestScreen>{{text(windowId), text("Short"), text("window"),
                                             text("videotestsrc is-live=true num-buffers=15"), 320, 240}};
        MediaHost host(options);
        WebRtcBinding binding(host.engine.libraryMessenger());
        // Opened before the share, so the end cannot pass unnoticed.
        EventLog events(binding.pluginEvents(nullptr));
        listSources(host);
        const LocalMediaStream share = settle(binding.getDisplayMedia(displayConstraints(text(windowId), false)));
        const QString trackId = share.videoTrackIds.first();
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopCaptureEnded"), text("trackId"), trackId), 20000);
        // The ended track can still be looked up; it stays registered until its stream is disposed
        // of. Only its state changes and its stop handler goes.
        QCOMPARE(host.plugin().trackForId(trackId)->readyState, 1);
        QVERIFY(!host.plugin().videoCapturerStopHandlers.contains(trackId));
        // The library still disposes of the stream as usual.
        settle(binding.disposeStream(share.streamId));
        QVERIFY(host.plugin().localTracks.isEmpty());
    }

    // "video": true shares the system's first screen at 30 frames a second.
    void theDefaultScreenIsTheFirst()
    {
        // No listing is made here on purpose: the default screen needs none, unlike a share that
        // names its source.
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        const LocalMediaStream share = settle(binding.getDisplayMedia(args({{"video", true}})));
        QCOMPARE(share.videoSettings.first().value(text("deviceId")), QVariant(text(screenId)));
        QCOMPARE(share.videoSettings.first().value(text("frameRate")), QVariant(30));
        QVERIFY(share.audioTrackIds.isEmpty());
        settle(binding.disposeStream(share.streamId));
    }

    // The block destroys the first host before DISPLAY is removed, so the two hosts never overlap
    // and each sees its own surroundings.
    void capturePermissionFollowsTheSource()
    {
        {
            MediaHost host(withScreens());
            QCOMPARE(host.value(text("requestCapturePermission")), QVariant(true));
        }
        WithoutDisplay noDisplay;
        MediaHost host;
        QCOMPARE(host.value(text("requestCapturePermission")), QVariant(false));
    }

    // The far end gets the screen at its size.
    void aSharedScreenReachesTheFarEnd()
    {
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        // Sound is asked for as well, which must not keep the picture from arriving.
        ScreenCall call(host, binding, text(screenId), true);
        QVERIFY(call.watchFarTrack());
        // Frames must arrive before the size is read, since it is 0x0 until then.
        QVERIFY(call.framesGrow());
        QCOMPARE(call.farSize(), QSize(1280, 720));
    }

    void aSenderScalesTheSharedPicture_data()
    {
        QTest::addColumn<double>("scale");
        // Half of 640x480 is 320x240. A third is 213.3 by 160, and the width goes down to the even
        // 212.
        QTest::addColumn<QSize>("farSize");
        QTest::newRow("half") << 2.0 << QSize(320, 240);
        // Odd sizes are kept even for the encoder.
        QTest::newRow("a third") << 3.0 << QSize(212, 160);
    }
    void aSenderScalesTheSharedPicture()
    {
        QFETCH(double, scale);
        QFETCH(QSize, farSize);
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        ScreenCall call(host, binding, text(windowId), false);
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());
        // Fixes the starting point, so a smaller picture later can only come from the new scale.
        QCOMPARE(call.farSize(), QSize(640, 480));

        QCOMPARE(call.setEncoding(QVariantMap{{text("scaleResolutionDownBy"), scale}}),
                 QVariant(args({{"result", true}})));
        // The reply can be ahead of the picture, as frames of the old size may still be on their
        // way, so the size is polled instead of read once.
        QTRY_COMPARE_WITH_TIMEOUT(call.farSize(), farSize, negotiationTimeoutMs);
        // The call goes on at the new size, and back at the full one.
        QVERIFY(call.framesGrow());
        QCOMPARE(call.setEncoding(QVariantMap{{text("scaleResolutionDownBy"), 1.0}}),
                 QVariant(args({{"result", true}})));
        QTRY_COMPARE_WITH_TIMEOUT(call.farSize(), QSize(640, 480), negotiationTimeoutMs);
    }

    void aPausedShareStopsAndResumes()
    {
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        ScreenCall call(host, binding, text(windowId), false);
        QVERIFY(call.watchFarTrack());
        QVERIFY(call.framesGrow());

        QCOMPARE(call.setEncoding(QVariantMap{{text("active"), false}}), QVariant(args({{"result", true}})));
        // Frames already on their way may still arrive after the reply, so the count is taken once
        // it has come to rest.
        const int stalled = call.stalledFrames();
        // Shows that pictures really flowed before the pause; a call that never ran would stand
        // still too.
        QVERIFY(stalled > 5);
        // At the 30 frames a second asked for, one second would bring about 30 more, so an
        // unchanged count means the share is paused.
        QTest::qWait(1000);
        QCOMPARE(call.frames.load(), stalled);

        QCOMPARE(call.setEncoding(QVariantMap{{text("active"), true}}), QVariant(args({{"result", true}})));
        QVERIFY(call.framesGrow());
    }

    // What the branch cannot do changes nothing; the hints are kept as
    // given and read back.
    void theSendersParametersAreReadBack_data()
    {
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<bool>("result");
        // Lists only the entries that must be read back. "active" is expected as true although no
        // row sets it.
        QTest::addColumn<QVariantMap>("encoding");
        QTest::addColumn<QString>("degradation");
        QTest::newRow("hints and a scale") << args({{"degradationPreference", "maintain-resolution"},
                                                    {"encodings", QVariantList{args({{"scaleResolutionDownBy", 2.0},
                                                                                     {"maxBitrate", 400000},
                                                                                     {"priority", "high"},
                                                                                     {"networkPriority", "high"}})}}})
                                           << true
                                           << args({{"scaleResolutionDownBy", 2.0},
                                                    {"maxBitrate", 400000},
                                                    {"priority", "high"},
                                                    {"networkPriority", "high"},
                                                    {"active", true}})
                                           << text("maintain-resolution");
        // A scale of 0.5 would turn 640x480 into 1280x960. The refusal covers the whole call: the
        // valid "maintain-framerate" sent with it is dropped too, and the preference reads
        // "balanced".
        QTest::newRow("a scale that would enlarge")
            << args({{"degradationPreference", "maintain-framerate"},
                     {"encodings", QVariantList{args({{"scaleResolutionDownBy", 0.5}})}}})
            << false << args({{"active", true}}) << text("balanced");
    }
    void theSendersParametersAreReadBack()
    {
        QFETCH(QVariantMap, parameters);
        QFETCH(bool, result);
        QFETCH(QVariantMap, encoding);
        MediaHost host(withScreens());
        WebRtcBinding binding(host.engine.libraryMessenger());
        // The far end is not watched here; the parameters are read back at the sender.
        ScreenCall call(host, binding, text(windowId), false);

        QCOMPARE(call.setParameters(parameters), QVariant(args({{"result", result}})));
        const QVariantMap read = call.readParameters();
        QTEST(read.value(text("degradationPreference")).toString(), "degradation");
        const QVariantMap sent = read.value(text("encodings")).toList().first().toMap();
        // Checks the expected keys alone, so further entries in the reported encoding do no harm.
        for (auto it = encoding.cbegin(); it != encoding.cend(); ++it)
            QVERIFY2(sent.value(it.key()) == it.value(), qPrintable(it.key()));
        // The refused scale must be absent, not merely reset to another value.
        if (!result)
            QVERIFY(!sent.contains(text("scaleResolutionDownBy")));
    }
};

} // namespace plimor::test::screens

// The class lives in a named namespace, which has been closed by now, so its full name is needed.
PLIMOR_TEST_GUILESS_MAIN(plimor::test::screens::ScreensTest)
#include "tst_screens.moc"
