// What the program makes of a picture as a camera background is what the
// plugin's processor takes: the largest animation and photo the program
// accepts fit the processor's bounds on frames and decoded pixels, and the
// same frames at their full size would not.
#include "support/animated_gif.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include "media_plugin/camera/camera_processor.h"
#include "services/camera_effects.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

namespace camera_background_bounds_test {

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

// A photo with enough detail that neither format makes it small.
QByteArray photo(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 7 + y * 3) & 255, (x ^ y) & 255, (y * 5 + x) & 255);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

bool processorTakes(const QVariantMap &configuration)
{
    CameraProcessorError error;
    const auto processor = PlimorCameraProcessor::initWithConfiguration(configuration, {}, &error);
    if (processor)
        processor->close();
    return processor != nullptr;
}

class CameraBackgroundBoundsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodedBackgroundsAreTaken_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("frames");
        QTest::newRow("24 frames of 640 by 640") << animatedGif(640, 640, 24, 10) << 24;
        QTest::newRow("24 frames of 640 by 360") << animatedGif(640, 360, 24, 10) << 24;
        QTest::newRow("24 frames of 90 by 640") << animatedGif(90, 640, 24, 10) << 24;
        QTest::newRow("a detailed 4000 by 3000 JPEG") << photo(4000, 3000, "jpeg") << 1;
        QTest::newRow("a detailed 640 by 640 PNG") << photo(640, 640, "png") << 1;
    }
    void decodedBackgroundsAreTaken()
    {
        QFETCH(QByteArray, picture);
        QFETCH(int, frames);
        const CameraEffectOptions options =
            await(CameraEffects::decodeBackground(picture, false, true, std::nullopt, true), 60000);
        QCOMPARE(options.backgroundFrames.size(), frames);
        QVERIFY(processorTakes(options.toJson()));
    }

    void houseBackgroundsAreTaken_data()
    {
        QTest::addColumn<QString>("id");
        for (const QString &id : houseBackgroundIds())
            QTest::newRow(qPrintable(id)) << id;
    }
    void houseBackgroundsAreTaken()
    {
        QFETCH(QString, id);
        QVERIFY(processorTakes(await(CameraEffects::houseBackground(id, true)).toJson()));
    }

    // Why the program scales an animation down: 24 frames of 640 by 640
    // are 37.5 MiB of pixels, and the processor refuses them whole.
    void fullSizeFramesOfTheLargestAnimationAreRefused()
    {
        QImage frame(640, 640, QImage::Format_ARGB32);
        frame.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "png");
        QVariantList frames;
        QVariantList durations;
        for (int index = 0; index < 24; ++index) {
            frames.append(png);
            durations.append(100);
        }
        QVERIFY(!processorTakes(
            {{u"effect"_s, u"background"_s}, {u"backgroundFrames"_s, frames}, {u"durationsMs"_s, durations}}));
        // The 16 MiB that fit: ten frames of 640 by 640.
        QVERIFY(processorTakes({{u"effect"_s, u"background"_s},
                                {u"backgroundFrames"_s, frames.mid(0, 10)},
                                {u"durationsMs"_s, durations.mid(0, 10)}}));
    }
};

} // namespace camera_background_bounds_test

PLIMOR_TEST_GUILESS_MAIN(camera_background_bounds_test::CameraBackgroundBoundsTest)
#include "tst_camera_background_bounds.moc"
