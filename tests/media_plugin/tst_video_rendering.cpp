/*
 * Drives the plugin's video renderers and platform views through the method calls the library
 * makes, and checks the pictures shown and the events sent. FedVideo registers a stream and track
 * with the plugin, a call attaches the track to a renderer, and each delivered frame goes through
 * the track to whatever is attached. A texture's picture can be read straight after delivery,
 * while events need the event loop, so the tests wait for those. ObjectEvents has to be listening
 * before a frame arrives for its size and rotation to be heard.
 */
#include "media_plugin/peer_connection.h"
#include "media_plugin/video_platform_view.h"
#include "media_plugin/video_texture_renderer.h"
#include "media_test_support.h"
#include "support/test_main/test_main.h"

#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>

using namespace plimor;

namespace {

QString videoText(const char *value)
{
    return QString::fromUtf8(value);
}

// Red where the test looks for the picture's mark, blue elsewhere.
QImage markedImage(int width, int height, const QRect &mark)
{
    // The corners of `mark` are inclusive, since QRect::right() is left + width - 1: a mark of
    // QRect(0, 0, 1, 1) paints one pixel. The mark must lie inside the image, because setPixel
    // rejects other positions.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// The limits leave room for small colour shifts in scaling, yet an even blend of red and blue,
// near 128 each, counts as neither.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qBlue(pixel) < 60;
}

bool isBlue(QRgb pixel)
{
    return qBlue(pixel) > 200 && qRed(pixel) < 60;
}

// Every event of one object's channel, as the library receives them.
struct ObjectEvents {
    // Subscribes by opening the stream in the initialiser. The lambda holds `this`, so the object
    // has to stay where it was built; the connection ends when `stream`, its sender, is destroyed.
    ObjectEvents(test::MediaHost &host, const QString &channel)
        : stream(EventChannel(host.engine.libraryMessenger(), channel).receive())
    {
        QObject::connect(stream.get(), &EventStream::received,
                         [this](const QVariant &event) { events.append(event.toMap()); });
    }
    QStringList names() const
    {
        QStringList result;
        for (const QVariantMap &event : events)
            result.append(event.value(videoText("event")).toString());
        return result;
    }
    std::unique_ptr<EventStream> stream;
    QList<QVariantMap> events;
};

// The picture of a local camera-like track, fed by the test.
struct FedVideo {
    // Puts the stream and track straight into the plugin's maps, where the calls look them up by
    // id, so no capture device is needed. The pointers are shared with the plugin, which lets a
    // test still inspect the track after the plugin has disposed of it.
    explicit FedVideo(MediaPlugin &plugin)
        : stream(std::make_shared<MediaStream>(newMediaId())),
          track(std::make_shared<MediaTrack>(newMediaId(), videoText("video"), false))
    {
        stream->addTrack(track);
        plugin.localStreams.insert(stream->id, stream);
        plugin.localTracks.insert(track->id, std::make_shared<LocalVideoTrack>(track));
    }
    // The rotation travels beside the image in degrees. The image itself is not turned here; that
    // is left to whatever shows it.
    void deliver(const QImage &image, int rotation) const { track->frames->deliver(VideoFrame{image, rotation, -1}); }

    std::shared_ptr<MediaStream> stream;
    std::shared_ptr<MediaTrack> track;
};

} // namespace

// Renderers and platform views: what they show, the events they send and
// how they follow the library's calls.
class VideoRenderingTest : public QObject {
    Q_OBJECT

    static qint64 createRenderer(test::MediaHost &host)
    {
        // A reply without a textureId turns into 0, which is why eventsInOrder first checks that
        // the id is positive.
        return host.value(videoText("createVideoRenderer")).toMap().value(videoText("textureId")).toLongLong();
    }
    // True means just that the call was answered with success. It doesn't prove that a track was
    // found, as the last row of sourceChoice shows.
    static bool show(test::MediaHost &host, qint64 textureId, const FedVideo &video)
    {
        return host.ok(videoText("videoRendererSetSrcObject"), test::args({{"textureId", textureId},
                                                                           {"streamId", video.stream->id},
                                                                           {"ownerTag", "local"},
                                                                           {"trackId", video.track->id}}));
    }

private Q_SLOTS:
    void eventsInOrder()
    {
        test::MediaHost host;
        FedVideo video(host.plugin());
        const qint64 id = createRenderer(host);
        QVERIFY(id > 0);
        // Each renderer has its own channel, named by the prefix, "Texture" and the texture id, so
        // events of two renderers never mix.
        ObjectEvents listener(host, MediaPlugin::objectChannelPrefix + videoText("Texture") + QString::number(id));
        QVERIFY(show(host, id, video));

        video.deliver(markedImage(640, 480, QRect(0, 0, 1, 1)), 90);
        QTRY_COMPARE(listener.names(),
                     QStringList({videoText("didTextureChangeVideoSize"), videoText("didTextureChangeRotation"),
                                  videoText("didFirstFrameRendered")}));
        QCOMPARE(listener.events.at(0).value(videoText("id")).toLongLong(), id);
        QCOMPARE(listener.events.at(0).value(videoText("width")).toInt(), 640);
        QCOMPARE(listener.events.at(0).value(videoText("height")).toInt(), 480);
        QCOMPARE(listener.events.at(1).value(videoText("rotation")).toInt(), 90);
        // The texture is already turned, so 640x480 at 90 degrees becomes 480x640, while the size
        // event above reports the unturned size and leaves the rotation to its own event.
        QCOMPARE(host.engine.textures().latestFrame(id).size(), QSize(480, 640));

        // A frame that changes nothing reports nothing; a new size alone is
        // reported alone.
        video.deliver(markedImage(640, 480, QRect(0, 0, 1, 1)), 90);
        // The repeated frame adds nothing and this one adds a size event, so the count goes from
        // three to four. Its rotation is still 90 and must not be reported again.
        video.deliver(markedImage(320, 240, QRect(0, 0, 1, 1)), 90);
        QTRY_COMPARE(listener.events.size(), 4);
        QCOMPARE(listener.events.at(3).value(videoText("event")).toString(), videoText("didTextureChangeVideoSize"));
        QCOMPARE(listener.events.at(3).value(videoText("width")).toInt(), 320);

        // The same track again changes nothing.
        QVERIFY(show(host, id, video));
        // Setting the same track again must not reset what was already reported, or this frame
        // would bring further events.
        video.deliver(markedImage(320, 240, QRect(0, 0, 1, 1)), 90);
        // Absence can't be waited for with a condition, so the test gives late events 50 ms to
        // turn up before counting.
        QTest::qWait(50);
        QCOMPARE(listener.events.size(), 4);
    }

    void firstFrameWaitsForListener()
    {
        test::MediaHost host;
        FedVideo video(host.plugin());
        const qint64 id = createRenderer(host);
        QVERIFY(show(host, id, video));
        video.deliver(markedImage(64, 48, QRect(0, 0, 1, 1)), 0);
        QTRY_COMPARE(host.engine.textures().frameCount(id), quint64(1));
        // Lets reports still queued from this frame run while nobody listens, so the listener made
        // next can't pick them up.
        QCoreApplication::processEvents();

        ObjectEvents listener(host, MediaPlugin::objectChannelPrefix + videoText("Texture") + QString::number(id));
        QTest::qWait(50);
        QVERIFY(listener.events.isEmpty());
        // Size and rotation went unheard; the first frame is told with the
        // first frame that finds a listener.
        video.deliver(markedImage(64, 48, QRect(0, 0, 1, 1)), 0);
        // Just the first-frame event comes, although this listener never heard a size or rotation:
        // those count as reported, and the unchanged frame gives no reason to repeat them.
        QTRY_COMPARE(listener.names(), QStringList({videoText("didFirstFrameRendered")}));
        // The first-frame event is sent once, so a further frame must leave the count at one.
        video.deliver(markedImage(64, 48, QRect(0, 0, 1, 1)), 0);
        QTest::qWait(50);
        QCOMPARE(listener.events.size(), 1);
    }

    void uprightTexture_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("mark");
        // An 8 by 4 picture marked at its top-left pixel.
        QTest::newRow("0") << 0 << QSize(8, 4) << QPoint(0, 0);
        // The turn is clockwise: a pixel at (x, y) of the 8x4 picture moves to (3 - y, x), so the
        // top-left mark lands at the top right, (3, 0). For 270 it moves to (y, 7 - x), which
        // gives (0, 7).
        QTest::newRow("90") << 90 << QSize(4, 8) << QPoint(3, 0);
        QTest::newRow("180") << 180 << QSize(8, 4) << QPoint(7, 3);
        QTest::newRow("270") << 270 << QSize(4, 8) << QPoint(0, 7);
    }
    void uprightTexture()
    {
        QFETCH(int, rotation);
        QFETCH(QSize, size);
        QFETCH(QPoint, mark);
        test::MediaHost host;
        FedVideo video(host.plugin());
        const qint64 id = createRenderer(host);
        QVERIFY(show(host, id, video));
        video.deliver(markedImage(8, 4, QRect(0, 0, 1, 1)), rotation);
        // Read without returning to the event loop: the texture has the new picture as soon as
        // deliver returns.
        const QImage shown = host.engine.textures().latestFrame(id);
        QCOMPARE(shown.size(), size);
        // Goes over the whole picture, so a mark that was blended, mirrored or painted twice fails
        // as well as one in the wrong place.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                QVERIFY2(isRed(shown.pixel(x, y)) == (QPoint(x, y) == mark),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    }

    void staleReportsDroppedAfterSwitch()
    {
        test::MediaHost host;
        FedVideo first(host.plugin());
        FedVideo second(host.plugin());
        const qint64 id = createRenderer(host);
        ObjectEvents listener(host, MediaPlugin::objectChannelPrefix + videoText("Texture") + QString::number(id));
        QVERIFY(show(host, id, first));
        // The subscription needs the event loop to take effect. Without this wait, the empty event
        // list below would prove nothing about stale reports.
        QTRY_VERIFY(listener.stream->isActive());

        // The first track's frame reports on its way to the main thread when
        // the renderer switches: none of it may count for the second track.
        const auto renderer = host.plugin().renders.value(id);
        // The switch is made on the renderer directly, with no turn of the event loop in between,
        // so this frame's reports are still waiting when the track changes. The frame after the
        // switch checks that the first track no longer reaches the renderer.
        first.deliver(markedImage(640, 480, QRect(0, 0, 1, 1)), 90);
        renderer->setVideoTrack(second.track);
        first.deliver(markedImage(640, 480, QRect(0, 0, 1, 1)), 90);
        QTest::qWait(50);
        QVERIFY2(listener.events.isEmpty(), qPrintable(listener.names().join(QLatin1Char(' '))));

        // The newest of several waiting frames is what the texture shows,
        // with one notification for all of them.
        QSignalSpy available(&host.engine.textures(), &TextureRegistry::frameAvailable);
        // Three frames arrive before the event loop runs. Each has its mark one pixel further
        // right, so red at (2, 0) tells the third frame from the other two.
        second.deliver(markedImage(32, 16, QRect(0, 0, 1, 1)), 0);
        second.deliver(markedImage(32, 16, QRect(1, 0, 1, 1)), 0);
        second.deliver(markedImage(32, 16, QRect(2, 0, 1, 1)), 0);
        QVERIFY(isRed(host.engine.textures().latestFrame(id).pixel(2, 0)));
        QTRY_COMPARE(listener.names(),
                     QStringList({videoText("didTextureChangeVideoSize"), videoText("didTextureChangeRotation"),
                                  videoText("didFirstFrameRendered")}));
        QCOMPARE(listener.events.at(0).value(videoText("width")).toInt(), 32);
        // Rotation 0 is reported even though it is the plain case: after a switch, the second
        // track's first frame reports size and rotation afresh.
        QCOMPARE(listener.events.at(1).value(videoText("rotation")).toInt(), 0);
        // Three deliveries gave one signal, so frames that arrive while a notification is waiting
        // are covered by it.
        QCOMPARE(available.size(), 1);
    }

    void sourceChoice_data()
    {
        QTest::addColumn<QString>("ownerTag");
        QTest::addColumn<bool>("onConnection");
        QTest::addColumn<bool>("found");
        // An empty tag in these rows stands for the id of the connection made in the test, which
        // isn't known yet when the rows are written.
        QTest::newRow("local stream") << videoText("local") << false << true;
        // The tag "local" does not stop the search at local streams: a stream that exists only on
        // a connection must still be found. A tag that names no owner finds nothing.
        QTest::newRow("local tag, stream only on a connection") << videoText("local") << true << true;
        QTest::newRow("connection's stream") << QString() << true << true;
        QTest::newRow("another connection's id") << videoText("nope") << true << false;
    }
    // The stream has two video tracks and the second is asked for, so falling back to the first
    // track would be noticed.
    void sourceChoice()
    {
        QFETCH(QString, ownerTag);
        QFETCH(bool, onConnection);
        QFETCH(bool, found);
        test::MediaHost host;
        MediaPlugin &plugin = host.plugin();
        auto stream = std::make_shared<MediaStream>(newMediaId());
        auto first = std::make_shared<MediaTrack>(newMediaId(), videoText("video"), true);
        auto chosen = std::make_shared<MediaTrack>(newMediaId(), videoText("video"), true);
        stream->addTrack(first);
        stream->addTrack(chosen);
        QString connectionId;
        if (onConnection) {
            QVERIFY(host.ok(videoText("initialize")));
            connectionId = host.value(videoText("createPeerConnection"), test::args({{"configuration", QVariantMap()}}))
                               .toMap()
                               .value(videoText("peerConnectionId"))
                               .toString();
            QVERIFY(plugin.peerConnection(connectionId));
            // Places the stream on the connection directly, so the lookup can be tested without
            // negotiating a session.
            plugin.peerConnection(connectionId)->remoteStreams.insert(stream->id, stream);
        } else {
            plugin.localStreams.insert(stream->id, stream);
        }
        const qint64 id = createRenderer(host);
        const QString tag = ownerTag.isEmpty() ? connectionId : ownerTag;
        // The texture id goes out as a string here and as a number in show(), so the call has to
        // accept both forms.
        QVERIFY(host.ok(videoText("videoRendererSetSrcObject"), test::args({{"textureId", QString::number(id)},
                                                                            {"streamId", stream->id},
                                                                            {"ownerTag", tag},
                                                                            {"trackId", chosen->id}})));
        // A lookup that finds nothing is no error: the call above succeeds and the renderer is
        // left without a track.
        QCOMPARE(plugin.renders.value(id)->videoTrack(), found ? chosen : nullptr);
    }

    void lifecycle()
    {
        test::MediaHost host;
        MediaPlugin &plugin = host.plugin();
        FedVideo video(plugin);
        const qint64 id = createRenderer(host);
        QVERIFY(host.engine.textures().contains(id));
        QVERIFY(show(host, id, video));
        QCOMPARE(plugin.findRendererByTrackId(video.track->id), plugin.renders.value(id));

        // A disposed track leaves its renderer.
        QVERIFY(host.ok(videoText("trackDispose"), test::args({{"trackId", video.track->id}})));
        // Both ends are checked: the renderer has let go of the track, and the track no longer has
        // a sink to push frames into.
        QVERIFY(!plugin.renders.value(id)->videoTrack());
        QVERIFY(!video.track->frames->hasSinks());

        QVERIFY(show(host, id, video));
        QVERIFY(host.ok(videoText("videoRendererDispose"), test::args({{"textureId", id}})));
        QVERIFY(!host.engine.textures().contains(id));
        QVERIFY(!video.track->frames->hasSinks());
        // Disposing of the same id again is answered with success, so the call can be repeated
        // without harm to the caller.
        QVERIFY(host.ok(videoText("videoRendererDispose"), test::args({{"textureId", id}})));
        // Unlike a repeated dispose, setting a source on a renderer that is gone fails. The
        // message is carried in the error's code, so the code is what gets compared.
        const auto reply = host.call(videoText("videoRendererSetSrcObject"),
                                     test::args({{"textureId", id}, {"streamId", video.stream->id}}));
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, videoText("videoRendererSetSrcObject: render is nil"));
    }

    // The 40x80 picture is scaled by 5 to cover a 200x200 view, and the long side overflows
    // equally at both ends. The boundary between red and blue runs through the middle, so points
    // 50 pixels to either side of it are clear of blending. Turned clockwise by 90 degrees, the
    // red left half comes out on top.
    void platformViewFills_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<QPoint>("red");
        QTest::addColumn<QPoint>("blue");
        // A tall picture, red on its left half, in a square view.
        QTest::newRow("0") << 0 << QPoint(50, 100) << QPoint(150, 100);
        QTest::newRow("90") << 90 << QPoint(100, 50) << QPoint(100, 150);
        QTest::newRow("180") << 180 << QPoint(150, 100) << QPoint(50, 100);
        QTest::newRow("270") << 270 << QPoint(100, 150) << QPoint(100, 50);
    }
    void platformViewFills()
    {
        QFETCH(int, rotation);
        QFETCH(QPoint, red);
        QFETCH(QPoint, blue);
        test::MediaHost host;
        FedVideo video(host.plugin());
        const auto made = host.engine.platformViews().createView(VideoPlatformViewFactory::viewType);
        // The test owns the widget from here on. The cast gives null if the factory made something
        // other than a widget, which the next line catches.
        std::unique_ptr<QWidget> view(qobject_cast<QWidget *>(made.object));
        QVERIFY(view);
        view->resize(200, 200);
        ObjectEvents listener(host, MediaPlugin::objectChannelPrefix + videoText("PlatformViewId") +
                                        QString::number(made.id));
        // No trackId is given, unlike in show(), so the stream alone has to lead to its video
        // track.
        QVERIFY(host.ok(videoText("videoPlatformViewRendererSetSrcObject"),
                        test::args({{"viewId", made.id}, {"streamId", video.stream->id}, {"ownerTag", "local"}})));
        QTRY_VERIFY(listener.stream->isActive());

        // The mark covers the left 20 of 40 columns at full height. Fitted inside the view instead
        // of filling it, the upright picture would be 100 pixels wide and leave the corners bare,
        // which the corner check below would catch.
        video.deliver(markedImage(40, 80, QRect(0, 0, 20, 80)), rotation);
        QTRY_COMPARE(listener.names(),
                     QStringList({videoText("didPlatformViewChangeVideoSize"),
                                  videoText("didPlatformViewChangeRotation"), videoText("didFirstFrameRendered")}));
        QCOMPARE(listener.events.at(1).value(videoText("rotation")).toInt(), rotation);
        // grab() paints the widget into a pixmap, so the view doesn't have to be visible on a
        // screen.
        const QImage shown = view->grab().toImage();
        QVERIFY(isRed(shown.pixel(red)));
        QVERIFY(isBlue(shown.pixel(blue)));
        // Filled to every edge, the overflow cut.
        for (const QPoint corner : {QPoint(1, 1), QPoint(198, 1), QPoint(1, 198), QPoint(198, 198)})
            QVERIFY(isRed(shown.pixel(corner)) || isBlue(shown.pixel(corner)));

        // Disposing of the renderer detaches it from the track while the widget itself still
        // exists, as the test holds it.
        QVERIFY(host.ok(videoText("videoPlatformViewRendererDispose"), test::args({{"viewId", made.id}})));
        QVERIFY(!video.track->frames->hasSinks());
        const auto reply = host.call(videoText("videoPlatformViewRendererSetSrcObject"),
                                     test::args({{"viewId", made.id}, {"streamId", video.stream->id}}));
        QVERIFY(reply && !reply->isSuccess());
        // The view's call fails with the same code as the texture's call, name included, so the
        // code alone does not tell the two apart.
        QCOMPARE(reply->error().code, videoText("videoRendererSetSrcObject: render is nil"));
    }
};

// The platform view is a QWidget, and widgets can't be created without a QApplication, so this
// test needs a main that provides one.
PLIMOR_TEST_MAIN(VideoRenderingTest)
#include "tst_video_rendering.moc"
