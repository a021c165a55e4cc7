// The X11 screen source through the media channel, on a private X server
// alone and under openbox: windows and RandR monitors listed in order with
// their names, thumbnails of their colours, the events of an update, and
// shares of a window (its colour, a resize, its closing) and of a second
// monitor by its id. Without Xvfb the tests skip.
#include "channel/binding_test_support.h"
#include "desktop/x11_display_support.h"
#include "media_plugin/peer_connection.h"
#include "support/test_main/test_main.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace plimor::test::x11_desktop {
namespace {

QString text(const char *value)
{
    return QString::fromUtf8(value);
}

QVariantMap bothKinds()
{
    return args({{"types", QVariantList{text("screen"), text("window")}}});
}

// Builds the whole argument map of the channel call. The tests that go through the binding take
// the inner "constraints" map out of it again.
QVariantMap shareOf(const QString &id, double frameRate = 30.0)
{
    return args({{"constraints", args({{"video", args({{"deviceId", args({{"exact", id}})},
                                                       {"mandatory", args({{"frameRate", frameRate}})}})}})}});
}

// A missing or differently typed value gives a null image, so a size comparison fails on it
// cleanly.
QImage imageOf(const QVariant &bytes)
{
    return bytes.typeId() == QMetaType::QByteArray ? QImage::fromData(bytes.toByteArray()) : QImage();
}

// Each channel may be off by up to 23: a red of 220 accepts 197 to 243. All three must fit.
bool near(QRgb pixel, QRgb colour)
{
    return std::abs(qRed(pixel) - qRed(colour)) < 24 && std::abs(qGreen(pixel) - qGreen(colour)) < 24 &&
           std::abs(qBlue(pixel) - qBlue(colour)) < 24;
}

// Any two of these differ by at least 150 in some channel, so neither near() nor the wider
// tolerance of the far-end test can take one for another.
const QRgb red = qRgb(220, 30, 30);
const QRgb blue = qRgb(30, 40, 210);
const QRgb green = qRgb(20, 200, 60);

// The frames of a local track, as a sender sees them: the last one's size
// and colour, and how many came. The colour is read off centre: the pointer,
// which shares show, starts in the middle of the screen, where a manager
// puts new windows.
struct TrackWatch {
    // An unknown id leaves the track null and attaches nothing, so shows() runs into its timeout.
    // The callback keeps this pointer, so the object must stay where it was made.
    TrackWatch(MediaHost &host, const QString &trackId) : track(host.plugin().trackForId(trackId))
    {
        if (track)
            sink = track->frames->attach([this](const VideoFrame &frame) {
                // Size and colour are written under one lock, so a reader sees both from the same
                // frame.
                std::lock_guard guard(lock);
                size = frame.image.size();
                // An eighth of the way in from the top left: a frame of 320 x 240 is read at (40,
                // 30).
                centre = frame.image.pixel(frame.image.width() / 8, frame.image.height() / 8);
                ++count;
            });
    }
    // The callback writes into this object's members, so it is detached before they are destroyed.
    ~TrackWatch()
    {
        if (track)
            track->frames->detach(sink);
    }

    // Waits up to 20 seconds for a single frame that has both the size and the colour. Earlier
    // frames that match only one of them are passed over, which lets a test change a window and
    // then wait for the result.
    bool shows(QSize expectedSize, QRgb colour)
    {
        const bool shown = QTest::qWaitFor(
            [&] {
                std::lock_guard guard(lock);
                return size == expectedSize && near(centre, colour);
            },
            20000);
        // The predicate's guard ended with its last call, so the lock can be taken again here. On
        // failure the last frame is logged, which tells a wrong picture from none at all.
        if (!shown) {
            std::lock_guard guard(lock);
            qWarning() << "last frame" << size << Qt::hex << centre << "after" << count.load() << "frames";
        }
        return shown;
    }

    // Shared ownership keeps the track, and so its frame source, alive until the destructor has
    // detached from it.
    std::shared_ptr<MediaTrack> track;
    std::uint64_t sink = 0;
    std::mutex lock;
    QSize size;
    QRgb centre = 0;
    // Atomic because the frame rate test reads it without taking the lock.
    std::atomic<int> count{0};
};

// Every line the process logs while it lives, for the names of other
// programs' windows that must never be in one.
struct LogWatch {
    // The pointer is set before the handler is installed, since the handler reads it for the first
    // line it gets. With a single static pointer, only one LogWatch may live at a time.
    LogWatch()
    {
        current = this;
        // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
        // finds its object through the static pointer.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &line) {
            {
                // The lock covers the append alone and is released before the line is passed on,
                // so the previous handler does not run under it.
                std::lock_guard guard(current->lock);
                current->lines.append(line);
            }
            current->previous(type, context, line);
        });
    }
    ~LogWatch()
    {
        // The old handler goes back first; clearing the pointer before that would leave the
        // handler with a null one.
        qInstallMessageHandler(previous);
        current = nullptr;
    }

    bool mentions(const QString &text)
    {
        std::lock_guard guard(lock);
        return std::any_of(lines.cbegin(), lines.cend(), [&text](const QString &line) { return line.contains(text); });
    }

    static inline LogWatch *current = nullptr;
    QtMessageHandler previous = nullptr;
    std::mutex lock;
    QStringList lines;
};

} // namespace

// Each test makes its display first, then the X client, then the media host. Locals are destroyed
// in reverse, so the host and the client are gone before the display they use. The checks return
// from the test on failure, and this order holds then too.
class X11DesktopTest : public QObject {
    Q_OBJECT

    void managedColumn()
    {
        // Shared by the tests that must behave the same with and without a window manager. The
        // flag goes straight to PrivateDisplay.
        QTest::addColumn<bool>("managed");
        QTest::newRow("alone") << false;
        QTest::newRow("openbox") << true;
    }

private Q_SLOTS:
    void listsWindowsThenScreens_data() { managedColumn(); }
    void listsWindowsThenScreens()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed, screenSize);
        // What the machine lacks skips the test, with the text as the reason. A display that has
        // all it needs but did not become ready is a failure.
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        // Made before the windows and the host, so lines logged while they start are caught as
        // well.
        LogWatch log;
        Client client;
        // The two titles are passed through different arguments of window(), and both must come
        // back as source names. The tick checks that a title beyond ASCII survives.
        const xcb_window_t ledger = client.window(QRect(0, 0, 200, 150), red, QByteArrayLiteral("Ledger \u2713"));
        const xcb_window_t legacy =
            client.window(QRect(400, 0, 200, 150), blue, {}, QByteArrayLiteral("Legacy terminal"));
        // Nothing a user could pick: no name.
        client.window(QRect(800, 0, 200, 150), green, {});
        const auto monitors = client.monitors();
        QVERIFY(!monitors.isEmpty());

        MediaHost host;
        QCOMPARE(host.value(text("requestCapturePermission")), QVariant(true));
        // The listing is repeated because windows just made may not be in it yet. Three is the two
        // named windows and one screen; if the unnamed window were listed, the count would be
        // four.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QVariantList sources =
                    host.value(text("getDesktopSources"), bothKinds()).toMap().value(text("sources")).toList();
                return sources.size() == 3;
            },
            10000));
        const QVariantList sources =
            host.value(text("getDesktopSources"), bothKinds()).toMap().value(text("sources")).toList();
        QStringList ids;
        QStringList names;
        QStringList types;
        for (const QVariant &source : sources) {
            ids.append(source.toMap().value(text("id")).toString());
            names.append(source.toMap().value(text("name")).toString());
            types.append(source.toMap().value(text("type")).toString());
        }
        // A window's source id is its X id written in decimal, and a screen's is the id of its
        // monitor. Windows come first although bothKinds() asks for screens first.
        QCOMPARE(ids, (QStringList{QString::number(ledger), QString::number(legacy), monitors.first().first}));
        // Only the window names are compared; the screen's name is left open.
        QCOMPARE(names.mid(0, 2), (QStringList{text("Ledger \u2713"), text("Legacy terminal")}));
        QCOMPARE(types, (QStringList{text("window"), text("window"), text("screen")}));

        for (const auto &[window, colour] : {std::pair{ledger, red}, std::pair{legacy, blue}}) {
            const QImage thumbnail =
                imageOf(host.value(text("getDesktopSourceThumbnail"), args({{"sourceId", QString::number(window)}})));
            // A window of 200 x 150 is 4:3 and the thumbnail is 16:9, so the edges depend on how
            // it is fitted. The middle pixel shows the window in any case.
            QCOMPARE(thumbnail.size(), QSize(320, 180));
            QVERIFY(near(thumbnail.pixel(160, 90), colour));
        }
        const QImage screen =
            imageOf(host.value(text("getDesktopSourceThumbnail"), args({{"sourceId", monitors.first().first}})));
        QCOMPARE(screen.size(), QSize(320, 180));
        QVERIFY(!log.mentions(text("Ledger")));
        QVERIFY(!log.mentions(text("Legacy terminal")));
    }

    // After a listing, one update reports a window that came, one renamed,
    // one repainted and one closed.
    void anUpdateReportsWhatChanged_data() { managedColumn(); }
    void anUpdateReportsWhatChanged()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const xcb_window_t renamed = client.window(QRect(0, 0, 200, 150), red, QByteArrayLiteral("Draft"));
        const xcb_window_t repainted = client.window(QRect(400, 0, 200, 150), blue, QByteArrayLiteral("Canvas"));
        const xcb_window_t closed = client.window(QRect(800, 0, 200, 150), red, QByteArrayLiteral("Scratch"));
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        // Windows only, so that the count of three below is not raised by a screen.
        const QVariantMap windows = args({{"types", QVariantList{text("window")}}});
        const auto id = [](xcb_window_t window) { return QVariant(QString::number(window)); };
        // The call is made for its effect on the plugin, whose source list is then read directly.
        // All three windows must be known before anything changes, or a later event could be a
        // late first report.
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.value(text("getDesktopSources"), windows);
                return host.plugin().captureSources.size() == 3;
            },
            10000));
        // Only the last window's event is waited for. The one for the repainted window is looked
        // up right after it without a wait, so it must have come by then.
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopSourceAdded"), text("id"), id(closed)), 20000);
        const auto first = events.find(text("desktopSourceAdded"), text("id"), id(repainted));
        QVERIFY(first);
        // The starting colour is checked so that the green thumbnail later is proof of a change.
        QVERIFY(near(imageOf(first->value(text("thumbnail"))).pixel(160, 90), blue));

        // All four changes are made before the next update is asked for, so none of them has an
        // update of its own.
        const xcb_window_t arrived = client.window(QRect(0, 400, 200, 150), green, QByteArrayLiteral("Newcomer"));
        client.rename(renamed, QByteArrayLiteral("Final"));
        client.paint(repainted, green);
        client.destroy(closed);
        QVERIFY(QTest::qWaitFor([&] { return client.viewable(arrived); }, 10000));
        // A manager lists a window once it manages it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Updates are asked for until the new window is reported, which may take more than
                // one. The log keeps events from earlier rounds, so the lookups below find them
                // whichever round sent them.
                host.value(text("updateDesktopSources"), windows);
                return events.has(text("desktopSourceAdded"), text("id"), id(arrived));
            },
            20000));
        // Waited for separately, since the new thumbnail may come after the event for the new
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopSourceThumbnailChanged"), text("id"), id(repainted)), 20000);
        const auto added = events.find(text("desktopSourceAdded"), text("id"), id(arrived));
        QCOMPARE(added->value(text("name")), QVariant(text("Newcomer")));
        QVERIFY(near(imageOf(added->value(text("thumbnail"))).pixel(160, 90), green));
        const auto name = events.find(text("desktopSourceNameChanged"), text("id"), id(renamed));
        QVERIFY(name);
        QCOMPARE(name->value(text("name")), QVariant(text("Final")));
        // The rename above and the removal here are checked without a wait: they must have arrived
        // by the time the other two have.
        QVERIFY(events.has(text("desktopSourceRemoved"), text("id"), id(closed)));
        const auto changed = events.find(text("desktopSourceThumbnailChanged"), text("id"), id(repainted));
        QVERIFY(near(imageOf(changed->value(text("thumbnail"))).pixel(160, 90), green));
        // The window that only changed its name kept its picture.
        QVERIFY(!events.has(text("desktopSourceThumbnailChanged"), text("id"), id(renamed)));
    }

    // A shared window's picture arrives, follows a resize, and its closing
    // ends the share with the process alive.
    void aSharedWindowEndsWhenItCloses_data() { managedColumn(); }
    void aSharedWindowEndsWhenItCloses()
    {
        QFETCH(bool, managed);
        PrivateDisplay display(managed, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        LogWatch log;
        Client client;
        const xcb_window_t window = client.window(QRect(100, 100, 320, 240), red, QByteArrayLiteral("Slides"));
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        EventLog events(binding.pluginEvents(nullptr));
        const QString id = QString::number(window);
        // The window is listed before it is shared, so its id is one the plugin already holds.
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.value(text("getDesktopSources"), args({{"types", QVariantList{text("window")}}}));
                return !host.plugin().captureSources.isEmpty();
            },
            10000));
        const LocalMediaStream share = settle(binding.getDisplayMedia(shareOf(id).value(text("constraints")).toMap()));
        const QString trackId = share.videoTrackIds.first();
        // The settings give the window's size at the moment of sharing, before any frame has been
        // looked at.
        QCOMPARE(share.videoSettings.first().value(text("width")), QVariant(320));
        QCOMPARE(share.videoSettings.first().value(text("height")), QVariant(240));
        TrackWatch watch(host, trackId);
        QVERIFY(watch.shows(QSize(320, 240), red));

        // Size and colour change together, and the wait below needs both. A frame of 400 x 300
        // still in red, or a green one of the old size, does not pass.
        client.resize(window, QSize(400, 300));
        client.paint(window, green);
        QVERIFY(watch.shows(QSize(400, 300), green));

        client.destroy(window);
        QTRY_VERIFY_WITH_TIMEOUT(events.has(text("desktopCaptureEnded"), text("trackId"), trackId), 20000);
        // The track can still be looked up by its id after its window is gone; only its state has
        // changed and its stop handler has been removed.
        QCOMPARE(host.plugin().trackForId(trackId)->readyState, 1);
        QVERIFY(!host.plugin().videoCapturerStopHandlers.contains(trackId));
        // Still here, and still answering.
        QTest::qWait(500);
        QCOMPARE(host.value(text("requestCapturePermission")), QVariant(true));
        // The end of the capture does not dispose of the stream, so the test still does it.
        settle(binding.disposeStream(share.streamId));
        QVERIFY(!log.mentions(text("Slides")));
    }

    // A shared window reaches the far end of a call, in its colour.
    void aSharedWindowReachesTheFarEnd()
    {
        PrivateDisplay display(false, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        const xcb_window_t window = client.window(QRect(0, 0, 640, 360), blue, QByteArrayLiteral("Chart"));
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        host.value(text("getDesktopSources"), args({{"types", QVariantList{text("window")}}}));
        LoopbackPeer a(binding, settle(binding.createPeerConnection({})));
        LoopbackPeer b(binding, settle(binding.createPeerConnection({})));
        // Both directions are set up before the negotiation starts, so candidates found during it
        // have a way across.
        a.trickleTo(host, b);
        b.trickleTo(host, a);
        const LocalMediaStream share =
            settle(binding.getDisplayMedia(shareOf(QString::number(window)).value(text("constraints")).toMap()));
        // Added before the negotiation, so the video is part of what the two ends agree on.
        settle(binding.addTrack(a.id, share.videoTrackIds.first(), {share.streamId}));
        settle(test::negotiate(binding, a.id, b.id));

        const std::shared_ptr<MediaTrack> farTrack = test::waitForRemoteVideo(host, b.id);
        QVERIFY(farTrack);
        std::mutex lock;
        QSize size;
        QRgb colour = 0;
        // The callback holds references to locals of this function, so it must be detached before
        // the function returns.
        const auto sink = farTrack->frames->attach([&](const VideoFrame &frame) {
            std::lock_guard guard(lock);
            size = frame.image.size();
            colour = frame.image.pixel(frame.image.width() / 8, frame.image.height() / 8);
        });
        // The far end decodes a lossy copy: its colour is near, not equal.
        const bool arrived = QTest::qWaitFor(
            [&] {
                std::lock_guard guard(lock);
                // Allows up to 39 per channel, so a blue of 210 accepts 171 to 249. The starting
                // values, an empty size and black, cannot pass.
                return size == QSize(640, 360) && std::abs(qRed(colour) - qRed(blue)) < 40 &&
                       std::abs(qGreen(colour) - qGreen(blue)) < 40 && std::abs(qBlue(colour) - qBlue(blue)) < 40;
            },
            negotiationTimeoutMs);
        // Detached before the result is checked, because a failing QVERIFY2 returns at once and
        // would leave the callback with dangling references.
        farTrack->frames->detach(sink);
        QVERIFY2(arrived, qPrintable(QString::number(colour, 16)));
        settle(binding.disposePeerConnection(a.id));
        settle(binding.disposePeerConnection(b.id));
        settle(binding.disposeStream(share.streamId));
    }

    // A second monitor (made with RandR) is listed by its id and shared as
    // itself, not as the first one.
    void aSecondMonitorIsSharedByItsId()
    {
        PrivateDisplay display(false, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        // Each half of the desktop gets its own colour, so a frame tells which half was captured.
        client.window(QRect(0, 0, 800, 900), red, {}, {}, true);
        client.window(QRect(800, 0, 800, 900), blue, {}, {}, true);
        client.addMonitor("PLIMOR-SECOND", QRect(800, 0, 800, 900));
        const auto monitors = client.monitors();
        QCOMPARE(monitors.size(), 2);
        QString second;
        // The monitor is found by its area, so the test does not depend on the order of the list.
        for (const auto &[id, area] : monitors)
            if (area == QRect(800, 0, 800, 900))
                second = id;
        QVERIFY(!second.isEmpty());

        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QVariantList sources =
            host.value(text("getDesktopSources"), args({{"types", QVariantList{text("screen")}}}))
                .toMap()
                .value(text("sources"))
                .toList();
        QStringList ids;
        for (const QVariant &source : sources)
            ids.append(source.toMap().value(text("id")).toString());
        QVERIFY(ids.contains(second));
        const LocalMediaStream share =
            settle(binding.getDisplayMedia(shareOf(second).value(text("constraints")).toMap()));
        TrackWatch watch(host, share.videoTrackIds.first());
        // The blue at this size can only come from the right half; a share that began at the left
        // edge would show red.
        QVERIFY(watch.shows(QSize(800, 900), blue));
        settle(binding.disposeStream(share.streamId));
    }

    // A server without RandR still has its one screen to share.
    void aServerWithoutRandrSharesItsRoot()
    {
        // The extra arguments start the server with its RANDR extension switched off.
        PrivateDisplay display(false, screenSize, {text("-extension"), text("RANDR")});
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        client.window(QRect(0, 0, 1600, 900), green, {}, {}, true);
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        const QVariantList sources =
            host.value(text("getDesktopSources"), bothKinds()).toMap().value(text("sources")).toList();
        // Both kinds are asked for, yet one source is expected: the green window has no name and
        // so is not listed.
        QCOMPARE(sources.size(), 1);
        const QString id = sources.first().toMap().value(text("id")).toString();
        // With no monitor to name, the source takes the id of the X root window.
        QCOMPARE(id, QString::number(client.screen->root));
        const LocalMediaStream share = settle(binding.getDisplayMedia(shareOf(id).value(text("constraints")).toMap()));
        TrackWatch watch(host, share.videoTrackIds.first());
        QVERIFY(watch.shows(screenSize, green));
        settle(binding.disposeStream(share.streamId));
    }

    // Rates below 2 run at one frame a second.
    void frameRates_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<int>("rate");
        // Zero and negative rates must be raised to 1, not refused.
        QTest::newRow("0") << 0.0 << 1;
        QTest::newRow("1") << 1.0 << 1;
        QTest::newRow("-5") << -5.0 << 1;
        QTest::newRow("30") << 30.0 << 30;
    }
    void frameRates()
    {
        QFETCH(double, asked);
        QFETCH(int, rate);
        PrivateDisplay display(false, screenSize);
        if (!display.missing.isEmpty())
            QSKIP(qPrintable(display.missing));
        QVERIFY(display.ready);
        Client client;
        // value(0) gives an empty id when there is no monitor, where first() would need a list
        // with an entry.
        const QString screen = client.monitors().value(0).first;
        MediaHost host;
        WebRtcBinding binding(host.engine.libraryMessenger());
        host.value(text("getDesktopSources"), args({{"types", QVariantList{text("screen")}}}));
        const LocalMediaStream share =
            settle(binding.getDisplayMedia(shareOf(screen, asked).value(text("constraints")).toMap()));
        // The settings report the rate in use and not the one asked for: -5 comes back as 1.
        QCOMPARE(share.videoSettings.first().value(text("frameRate")), QVariant(rate));
        TrackWatch watch(host, share.videoTrackIds.first());
        // Counting starts once a frame has arrived, so the time the capture needs to start is not
        // part of the measured three seconds.
        QVERIFY(QTest::qWaitFor([&] { return watch.count.load() > 0; }, 20000));
        const int before = watch.count.load();
        QTest::qWait(3000);
        // Three seconds give about 3 frames at one a second and about 90 at thirty. The limit of 5
        // leaves room for timing at the low rate and still tells the two apart on a slow machine.
        const int frames = watch.count.load() - before;
        // A slow machine may deliver fewer frames, never more.
        if (rate == 1)
            QVERIFY2(frames <= 5, qPrintable(QString::number(frames)));
        else
            QVERIFY2(frames > 5, qPrintable(QString::number(frames)));
        settle(binding.disposeStream(share.streamId));
    }
};

} // namespace plimor::test::x11_desktop

using plimor::test::x11_desktop::X11DesktopTest;
PLIMOR_TEST_GUILESS_MAIN(X11DesktopTest)
#include "tst_x11_desktop.moc"
