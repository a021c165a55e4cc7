/*
 * Exercises AgeCamera against a fake media plugin, so that no real device is touched. A test hands
 * the fake's call() to a camera, drives it through camera(), stopCamera(), capture() or choose(),
 * and then checks the camera's public state and, where the plugin calls matter, the fake's log.
 * The closure from call() points back at the fake, so the fake is declared before the camera and
 * outlives it. Pictures come from agePngOf(), which encodes them in memory.
 */
#include "core/format_error.h"
#include "core/platform_error.h"
#include "services/age_camera.h"
#include "services/age_images.h"
#include "support/async_test.h"
#include "support/test_main/test_main.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryFile>
#include <QTest>

#include <QCoro/QCoroTimer>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A media plugin that answers as a working camera and writes down every
// call; `openGate`, while false, keeps the stream from arriving.
struct AgeFakeMedia {
    QList<std::pair<QString, QVariantMap>> calls;
    bool refuseCamera = false;
    bool openGate = true;
    QByteArray frame;

    AgeCamera::MediaCall call()
    {
        // Both parameters are taken by value because the coroutine can be suspended at the gate
        // after the caller's own objects are gone.
        return [this](QString method, QVariantMap arguments) -> QCoro::Task<QVariant> {
            calls.append({method, arguments});
            if (method == u"getUserMedia") {
                if (refuseCamera)
                    throw PlatformError(u"camera_unavailable"_s, u"No camera."_s);
                // Sleeping in short steps gives control back to the event loop, so a test can call
                // stopCamera() while this request is still pending.
                while (!openGate)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                QVariantMap stream;
                stream.insert(u"streamId"_s, u"stream-1"_s);
                stream.insert(u"videoTracks"_s, QVariantList{QVariantMap{{u"id"_s, u"track-1"_s}}});
                co_return stream;
            }
            if (method == u"createVideoRenderer") {
                QVariantMap renderer;
                renderer.insert(u"textureId"_s, u"7"_s);
                co_return renderer;
            }
            if (method == u"captureFrameMemory")
                co_return frame;
            // Other methods, the dispose calls among them, succeed with an empty reply and show up
            // only in the log.
            co_return QVariant();
        };
    }

    QStringList methods() const
    {
        QStringList names;
        for (const auto &entry : calls)
            names.append(entry.first);
        return names;
    }
};

QByteArray agePngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

class AgeCameraTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedCameraIsUnavailable()
    {
        AgeFakeMedia media;
        media.refuseCamera = true;
        AgeCamera camera(media.call(), [] { return true; });
        test::await(camera.camera(false));
        QCOMPARE(camera.result(), std::optional<QString>(u"camera_unavailable"_s));
        QVERIFY(!camera.cameraOpen());
        QCOMPARE(
            media.calls.first().second.value(u"constraints"_s).toMap().value(u"video"_s).toMap().value(u"facingMode"_s),
            QVariant(u"environment"_s));
    }

    void stopWhileOpeningDropsTheLateStream()
    {
        AgeFakeMedia media;
        media.openGate = false;
        AgeCamera camera(media.call(), [] { return true; });
        bool opened = false;
        // The opening is started without waiting for it, because the test has to act while it
        // hangs. The pointers are parameters, not captures: parameters are kept in the coroutine's
        // frame, while captures would die with this temporary closure.
        [](AgeCamera *target, bool *done) -> QCoro::Task<> {
            co_await target->camera(true);
            *done = true;
        }(&camera, &opened);
        // Once the request is in the log, the camera is certainly held at the closed gate and the
        // stop comes in the middle of opening.
        QVERIFY(test::spinUntil([&] { return media.methods().contains(u"getUserMedia"_s); }));
        test::await(camera.stopCamera());
        media.openGate = true;
        QVERIFY(test::spinUntil([&] { return opened; }));

        QVERIFY(!camera.cameraOpen());
        QVERIFY(camera.rendererId().isEmpty());
        QVERIFY(!camera.result());
        const QStringList methods = media.methods();
        QVERIFY(!methods.contains(u"videoRendererSetSrcObject"_s));
        // Comparing everything from the first trackDispose onwards fixes the order of the three
        // releases and also fails on any later call.
        QCOMPARE(methods.mid(methods.indexOf(u"trackDispose"_s)),
                 (QStringList{u"trackDispose"_s, u"streamDispose"_s, u"videoRendererDispose"_s}));
    }

    void captureClosesTheCameraAndWipesTheFrame()
    {
        AgeFakeMedia media;
        media.frame = agePngOf(40, 30);
        // This copy shares its buffer with media.frame. The check for zeros below therefore passes
        // only if the wipe writes into the shared buffer; a wipe that detached first would leave
        // the PNG readable here.
        const QByteArray frame = media.frame;
        AgeCamera camera(media.call(), [] { return true; });
        test::await(camera.camera(true));
        QVERIFY(camera.cameraOpen());
        QCOMPARE(camera.rendererId(), u"7"_s);

        test::await(camera.capture());
        QVERIFY(!camera.cameraOpen());
        QCOMPARE(QImage::fromData(camera.currentImage(), "JPEG").size(), QSize(40, 30));
        QVERIFY(std::all_of(frame.cbegin(), frame.cend(), [](char byte) { return byte == 0; }));
        QVERIFY(media.methods().contains(u"streamDispose"_s));
    }

    void chooseReadsAtMostTheCap_data()
    {
        QTest::addColumn<qint64>("padding");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the cap") << qint64(0) << true;
        QTest::newRow("one byte over") << qint64(1) << false;
    }

    void chooseReadsAtMostTheCap()
    {
        QFETCH(qint64, padding);
        QFETCH(bool, accepted);
        const QByteArray picture = agePngOf(20, 10);
        QTemporaryFile file;
        QVERIFY(file.open());
        // Zeros after the end of the PNG bring the file to exactly largestAgeImageBytes, or one
        // byte more in the second row, while the picture itself stays decodable. Size alone
        // separates the two rows.
        file.write(picture + QByteArray(largestAgeImageBytes - picture.size() + padding, '\0'));
        // Closing flushes the bytes to disk; the file keeps its name and stays there until the
        // object is destroyed.
        file.close();

        AgeFakeMedia media;
        AgeCamera camera(media.call(), [] { return true; });
        QString failure;
        try {
            test::await(camera.choose(file.fileName()));
        } catch (const FormatError &error) {
            failure = error.message();
        }
        QCOMPARE(failure.isEmpty(), accepted);
        QCOMPARE(camera.currentImage().isEmpty(), !accepted);
        if (!accepted)
            QCOMPARE(failure, u"image"_s);
    }
};

PLIMOR_TEST_MAIN(AgeCameraTest)
#include "tst_age_camera.moc"
