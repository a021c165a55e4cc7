/*
 * Tests the reading of the segmentation model file and the results of the models the camera runs
 * on. The reader tests pass bytes straight to readTfliteModel: the real file, damaged copies of
 * it, and copies with one flag byte changed. The portrait test goes through CameraModels instead,
 * and uses the face rectangle that the finder returns to choose where the person mask has to be
 * high. The last test builds CameraModels on paths that do not exist and expects it to report what
 * it lacks. Each test loads its own data, so none depends on another having run.
 */
#include "media_plugin/camera/camera_models.h"
#include "media_plugin/camera/tflite_model.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QtTest/QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

using namespace plimor;

namespace {

QByteArray modelBytes()
{
    QFile file(QStringLiteral(PLIMOR_SEGMENTATION_MODEL));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The inference picture as the processor makes it: BGR, the longer side 384.
cv::Mat portrait()
{
    QImage image(QStringLiteral(PLIMOR_PORTRAIT_SAMPLE));
    image =
        image.convertToFormat(QImage::Format_ARGB32).scaled(384, 384, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // This Mat borrows the image's pixels, so the image has to outlive it. The row stride is
    // passed because image rows may be padded. The colour conversion below writes into a Mat with
    // its own memory, which is why the result can be returned.
    const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                       std::size_t(image.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

} // namespace

class CameraModelsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTheSegmentationModel()
    {
        const TfliteReadResult read = readTfliteModel(modelBytes());
        QVERIFY2(read.model, qPrintable(read.error));
        const TfliteModel &model = *read.model;
        // Shapes run batch, height, width, channels: one picture of 144 rows by 256 columns with
        // three colours in, and one value per pixel out.
        QCOMPARE(model.tensors[std::size_t(model.input)].shape, (std::vector<int>{1, 144, 256, 3}));
        QCOMPARE(model.tensors[std::size_t(model.output)].shape, (std::vector<int>{1, 144, 256, 1}));
        // The float16 weights are widened: the first convolution's weights
        // are float constants of its full size.
        const TfliteOperator &first = model.operators.front();
        QCOMPARE(first.kind, TfliteOperatorKind::conv2d);
        // 16 filters of 3 by 3 over 3 input channels make 432 values.
        QCOMPARE(model.tensors[std::size_t(first.inputs[1])].values.size(), std::size_t(16 * 3 * 3 * 3));
        QCOMPARE(first.strideW, 2);
    }

    void refusesDamagedModels_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray model = modelBytes();
        QTest::newRow("empty") << QByteArray();
        // The length is given because the text holds zero bytes; without it the array would end
        // after the first byte.
        QTest::newRow("another format") << QByteArray("\x08\0\0\0ONNX\0\0\0\0", 12);
        QTest::newRow("cut short") << model.left(model.size() / 2);
        QByteArray wild = model;
        // The root table's offset pointing outside the file.
        qToLittleEndian<quint32>(0x7fffffffu, wild.data());
        QTest::newRow("root outside the file") << wild;
        QByteArray vtable = model;
        const quint32 root = qFromLittleEndian<quint32>(model.constData());
        // A table starts with a signed distance that is subtracted from its own position to find
        // its field table. Minus 0x100000 therefore points 1 MiB past the root, which is outside
        // only while the file is shorter than that.
        qToLittleEndian<qint32>(-0x100000, vtable.data() + root);
        QTest::newRow("field table outside the file") << vtable;
    }

    void refusesDamagedModels()
    {
        QFETCH(QByteArray, bytes);
        const TfliteReadResult read = readTfliteModel(bytes);
        QVERIFY(!read.model);
        QVERIFY(!read.error.isEmpty());
    }

    // A flag is a byte that is true whenever it is not 0, as the format's
    // writers and readers take it.
    void flagsTakeAnyByteButZeroAsTrue_data()
    {
        QTest::addColumn<quint8>("byte");
        QTest::addColumn<bool>("keepDims");
        QTest::newRow("0") << quint8(0) << false;
        QTest::newRow("1") << quint8(1) << true;
        QTest::newRow("2") << quint8(2) << true;
        QTest::newRow("0xff") << quint8(0xff) << true;
    }
    void flagsTakeAnyByteButZeroAsTrue()
    {
        QFETCH(quint8, byte);
        QFETCH(bool, keepDims);
        // Where the first mean keeps its dimensions in this very model: the
        // build checks the file's digest, so the place does not move.
        constexpr qsizetype firstMeanKeepDims = 226735;
        QByteArray bytes = modelBytes();
        // Confirms that the offset still lands on a byte holding 1 before it is overwritten.
        QCOMPARE(quint8(bytes.at(firstMeanKeepDims)), quint8(1));
        bytes[firstMeanKeepDims] = char(byte);
        const TfliteReadResult read = readTfliteModel(bytes);
        QVERIFY2(read.model, qPrintable(read.error));
        const auto mean = std::find_if(read.model->operators.begin(), read.model->operators.end(),
                                       [](const TfliteOperator &op) { return op.kind == TfliteOperatorKind::mean; });
        QVERIFY(mean != read.model->operators.end());
        // The flag's own byte, since a bool loaded from any other byte may
        // compare as neither true nor false.
        quint8 held = 0xaa;
        // The starting value 0xaa is neither expected result, so a pass shows the byte was really
        // copied. For the row "2" the reader has to store 1, not 2.
        std::memcpy(&held, &mean->keepDims, 1);
        QCOMPARE(held, quint8(keepDims ? 1 : 0));
    }

    void personMaskOverThePortrait()
    {
        CameraModels models(QStringLiteral(PLIMOR_SEGMENTATION_MODEL), QStringLiteral(PLIMOR_FACE_CASCADE));
        const ModelCapabilities capabilities = models.capabilities();
        QVERIFY(capabilities.face);
        QVERIFY(capabilities.segmentation);
        QVERIFY(capabilities.animation);

        const cv::Mat picture = portrait();
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        const auto faces = models.faceFinder()->find(grey);
        QVERIFY(faces);
        QCOMPARE(faces->size(), std::size_t(1));
        const auto mask = models.segmenter()->segment(picture);
        QVERIFY(mask);
        QCOMPARE(mask->cols, CameraModels::maskWidth);
        QCOMPARE(mask->rows, CameraModels::maskHeight);

        cv::Mat full;
        // Stretching the mask to the picture's size lets the face rectangle, found in picture
        // coordinates, index it directly.
        cv::resize(*mask, full, picture.size(), 0, 0, cv::INTER_LINEAR);
        const double overFace = cv::mean(full(faces->front()))[0] / 255.0;
        QVERIFY2(overFace > 0.8, qPrintable(QString::number(overFace)));
        // The corner squares are an eighth of the width, so 48 pixels for a picture 384 wide.
        const int corner = picture.cols / 8;
        const double topLeft = cv::mean(full(cv::Rect(0, 0, corner, corner)))[0] / 255.0;
        const double topRight = cv::mean(full(cv::Rect(picture.cols - corner, 0, corner, corner)))[0] / 255.0;
        QVERIFY2(topLeft < 0.2, qPrintable(QString::number(topLeft)));
        QVERIFY2(topRight < 0.2, qPrintable(QString::number(topRight)));
    }

    void missingFilesReportNoCapability()
    {
        CameraModels models(QStringLiteral("/nonexistent/selfie.tflite"), QStringLiteral("/nonexistent/faces.xml"));
        const ModelCapabilities capabilities = models.capabilities();
        QVERIFY(!capabilities.segmentation);
        QVERIFY(!capabilities.face);
        // Animation does not depend on either file, so it stays available.
        QVERIFY(capabilities.animation);
        QVERIFY(!models.segmenter());
        QVERIFY(!models.faceFinder());
    }
};

PLIMOR_TEST_GUILESS_MAIN(CameraModelsTest)
#include "tst_camera_models.moc"
