// The age check's camera against the real media plugin: it opens a test
// camera facing the user, takes a still through the memory capture, and
// leaves no camera running.
#include "binding_test_support.h"
#include "support/test_main/test_main.h"

#include "core/platform_error.h"
#include "engine/channel_error.h"
#include "media_plugin/camera_capturer.h"
#include "services/age_camera.h"

#include <QImage>

using namespace plimor;
using namespace plimor::test;

namespace {

QString ageText(const char *value)
{
    return QString::fromUtf8(value);
}

bool isRendererMethod(const QString &method)
{
    return method.startsWith(QLatin1String("videoRenderer")) || method == QLatin1String("createVideoRenderer");
}

} // namespace

class AgeCameraChannelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensTheCameraAndCapturesAStill()
    {
        MediaPluginOptions options = offlineMediaOptions();
        options.cameras =
            QList<TestCamera>{TestCamera{ageText("selfie"), ageText("Selfie"),
                                         ageText("video/x-raw,format=YUY2,width=640,height=480,framerate=30/1;"
                                                 "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"),
                                         ageText("videotestsrc is-live=true pattern=ball")}};
        MediaHost host(options);
        WebRtcBinding binding(host.engine.libraryMessenger());
        // Everything goes to the plugin. A build whose plugin does not draw
        // video yet answers the renderer methods as not implemented; the
        // picture is not what this test is about, so a stand-in answers them.
        AgeCamera::MediaCall media = [&binding](QString method, QVariantMap arguments) -> QCoro::Task<QVariant> {
            bool standIn = false;
            QVariant reply;
            try {
                reply = co_await binding.call(method, arguments);
            } catch (const PlatformError &error) {
                if (!isRendererMethod(method) || error.code != ChannelError::notImplemented)
                    throw;
                standIn = true;
            }
            if (standIn && method == QLatin1String("createVideoRenderer"))
                reply = QVariantMap{{ageText("textureId"), 1}};
            co_return reply;
        };
        bool shown = true;
        AgeCamera camera(media, [&shown] { return shown; });

        settle(camera.camera(true));
        QVERIFY2(!camera.result().has_value(), qPrintable(camera.result().value_or(QString())));
        QVERIFY(camera.cameraOpen());
        QVERIFY(host.plugin().videoCapturer);
        QCOMPARE(host.plugin().videoCapturer->device()->uniqueId, ageText("selfie"));

        settle(camera.capture());
        QVERIFY(!camera.currentImage().isEmpty());
        QVERIFY(!QImage::fromData(camera.currentImage()).isNull());
        // The still closes the camera and releases its stream.
        QVERIFY(!camera.cameraOpen());
        QVERIFY(!host.plugin().videoCapturer);
        QVERIFY(host.plugin().localStreams.isEmpty());
        QVERIFY(host.plugin().localTracks.isEmpty());
    }
};

PLIMOR_TEST_GUILESS_MAIN(AgeCameraChannelTest)
#include "tst_age_camera_channel.moc"
