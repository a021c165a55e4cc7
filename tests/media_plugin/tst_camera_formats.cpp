// What a camera's caps say about its formats, as V4L2 devices state them:
// rates as lists and ranges, several pixel formats at once, memory kinds the
// capture cannot read.
#include "support/test_main/test_main.h"

#include "media_plugin/camera_devices.h"

#include <QtTest/QTest>

using namespace plimor;

// Both tests are tables. Caps texts go in and readable format lines come out, then a format and a
// target rate give the frame rate to use.
class CameraFormatsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatsFromCaps_data()
    {
        QTest::addColumn<QString>("caps");
        QTest::addColumn<QStringList>("formats");

        // The highest rate stands in the middle of the list, so taking the first or the last entry
        // would fail.
        QTest::newRow("rate list takes the highest")
            << QStringLiteral("video/x-raw,format=YUY2,width=640,height=480,framerate={ (fraction)15/1, "
                              "(fraction)30/1, (fraction)5/1 }")
            << QStringList{QStringLiteral("YUY2 640x480 30/1")};
        QTest::newRow("rate range takes its top")
            << QStringLiteral("video/x-raw,format=NV12,width=1280,height=720,framerate=[ 1/1, 60/1 ]")
            << QStringList{QStringLiteral("NV12 1280x720 60/1")};
        QTest::newRow("size range takes its top")
            << QStringLiteral("video/x-raw,format=YUY2,width=[ 16, 1920 ],height=[ 16, 1080 ],framerate=30/1")
            << QStringList{QStringLiteral("YUY2 1920x1080 30/1")};
        // The formats come out in the order the list names them, and the rate stays an exact
        // fraction instead of being rounded to 30.
        QTest::newRow("format list gives one each")
            << QStringLiteral("video/x-raw,format={ YUY2, NV12 },width=320,height=240,framerate=30000/1001")
            << QStringList{QStringLiteral("YUY2 320x240 30000/1001"), QStringLiteral("NV12 320x240 30000/1001")};
        // These caps carry no format field; the pixel format follows from the media type.
        QTest::newRow("motion JPEG") << QStringLiteral("image/jpeg,width=1280,height=720,framerate=30/1")
                                     << QStringList{QStringLiteral("MJPG 1280x720 30/1")};
        // A semicolon separates three alternatives. The first has the right format in the wrong
        // memory, the second is H.264, and only the last is kept.
        QTest::newRow("other memory and other media are left out")
            << QStringLiteral("video/x-raw(memory:DMABuf),format=NV12,width=640,height=480,framerate=30/1;"
                              "video/x-h264,width=640,height=480,framerate=30/1;"
                              "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1")
            << QStringList{QStringLiteral("YUY2 640x480 30/1")};
    }
    void formatsFromCaps()
    {
        QFETCH(QString, caps);
        QStringList found;
        // The namespace is spelled out because this slot has the same name and would otherwise
        // hide the free function.
        for (const CameraFormat &format : plimor::formatsFromCaps(caps))
            found.append(QStringLiteral("%1 %2x%3 %4/%5")
                             .arg(format.pixelFormat)
                             .arg(format.width)
                             .arg(format.height)
                             .arg(format.fpsNumerator)
                             .arg(format.fpsDenominator));
        // QTEST compares with the current row's column of that name.
        QTEST(found, "formats");
    }

    void frameRate_data()
    {
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("chosen");
        QTest::newRow("held to the target") << 30 << 1 << 15 << 15;
        QTest::newRow("never above the camera") << 30 << 1 << 60 << 30;
        // A target of 0 means no limit, not a rate of 0.
        QTest::newRow("no target keeps the camera's rate") << 25 << 1 << 0 << 25;
        // 30000 / 1001 is about 29.97, cut to 29, which lies below the target of 30 and so is the
        // result.
        QTest::newRow("fractional rate is truncated") << 30000 << 1001 << 30 << 29;
        // The target does not stand in for a missing rate: 0 stays 0.
        QTest::newRow("a camera that names no rate") << 0 << 1 << 30 << 0;
    }
    void frameRate()
    {
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        QFETCH(int, target);
        CameraFormat format;
        format.fpsNumerator = numerator;
        format.fpsDenominator = denominator;
        QTEST(selectFpsForFormat(format, target), "chosen");
    }
};

PLIMOR_TEST_GUILESS_MAIN(CameraFormatsTest)
#include "tst_camera_formats.moc"
