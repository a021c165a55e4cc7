// The media views over the real media plugin and a test-pattern camera: a
// moving ball on black, so live video is pixels that are not black and that
// change from one look to the next.
#include "media_test_support.h"
#include "services/video_surfaces.h"
#include "services/webrtc_binding.h"
#include "support/async_test.h"
#include "support/state_context.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/voice/call_media.h"
#include "ui/voice/processed_video_renderer.h"

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Looks at every fourth pixel both ways, 80 by 60 points for an image of 320 by 240, to keep the
// repeated polling cheap. A grey value of 40 or less counts as black, so a background that is not
// perfectly black does not pass for video.
int litPixels(const QImage &image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            if (qGray(image.pixel(x, y)) > 40)
                ++lit;
    return lit;
}

} // namespace

// Runs the media plugin with a generated camera and puts plugin-backed surfaces in place of the
// fixture's own. The camera stream is opened first, then a view is shown on it, and the window is
// grabbed until it holds a lit picture and later a different one. Both rows share this path and
// differ in the widget that leads to the stream.
class RealVideoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void liveCamera_data()
    {
        QTest::addColumn<bool>("processed");
        QTest::addRow("media view") << false;
        QTest::addRow("processed renderer") << true;
    }
    void liveCamera()
    {
        QFETCH(bool, processed);
        MediaPluginOptions plugin = test::offlineMediaOptions();
        // The camera list is replaced by one generated source. Being live, it delivers frames at
        // the pace of a real device and not as fast as they can be made.
        plugin.cameras = QList<TestCamera>{TestCamera{u"desk"_s, u"desk camera"_s,
                                                      u"video/x-raw,format=YUY2,width=320,height=240,framerate=30/1"_s,
                                                      u"videotestsrc is-live=true pattern=ball"_s}};
        test::MediaHost media(plugin);
        test::StateFixture fixture;
        QVERIFY(fixture.start(false));
        WebRtcBinding binding(media.engine.libraryMessenger());
        auto surfaces = std::make_shared<PluginVideoSurfaces>(binding, media.engine.textures());
        // Swapped in before the context and the views are made from this state, so that the views
        // find the plugin's surfaces and not scripted ones.
        fixture.state->services().videoSurfaces = surfaces;
        const std::unique_ptr<PlimorContext> context = test::stateContext(fixture.state.get());
        const LocalMediaStream camera = test::await(binding.getUserVideo());
        QCOMPARE(camera.videoTrackIds.size(), 1);

        QWidget window;
        window.resize(320, 240);
        QWidget *view = nullptr;
        // Two ways to name the same own camera: the renderer gets a track whose peer connection is
        // left out, the media view gets the stream with the owner tag "local".
        if (processed)
            view = new ProcessedVideoRenderer(
                *context, MediaTrackRef{camera.videoTrackIds.first(), camera.streamId, {}, MediaTrackSource::camera},
                VideoFit::cover, ProcessedVideoRenderer::MirrorMode::automatic, &window);
        else
            view = new RtcMediaView(*context, VideoFit::cover, MediaStreamRef{camera.streamId, u"local"_s},
                                    std::nullopt, false, &window);
        view->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QImage first;
        // The grab that passes is kept as the picture to compare with, so the next wait starts
        // from real video and not from an empty window.
        QVERIFY(test::spinUntil(
            [&] {
                first = window.grab().toImage();
                return litPixels(first) > 0;
            },
            30000));
        // A single still frame would satisfy the first wait; any difference from it shows that
        // frames keep coming.
        QVERIFY(test::spinUntil([&] { return window.grab().toImage() != first; }, 30000));

        // The view goes, then its renderer; the camera last.
        delete view;
        // Deleting the view merely starts the removal of its renderer. The stream is disposed of
        // once the plugin lists no renderer that could still draw from it.
        QVERIFY(test::spinUntil([&] { return media.plugin().renders.isEmpty(); }, 10000));
        test::await(binding.disposeStream(camera.streamId));
    }
};

PLIMOR_UI_TEST_MAIN(RealVideoTest)
#include "tst_real_video.moc"
