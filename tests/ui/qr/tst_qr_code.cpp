// The drawn QR code: whatever the scale, a reader gets back the very text,
// and the widget gives every module the same whole number of pixels.
#include "support/ui_test.h"
#include "ui/kit/images/qr_code_view.h"

#include <QPainter>

#include <ZXing/ReadBarcode.h>

// The reader's error helpers are macros whose names our own types use.
#undef FormatError
#undef ChecksumError
#undef UnsupportedError

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

QString decoded(QImage image)
{
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

} // namespace

class QrCodeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        const QString login = u"plimor://login/qr-41?key=k3y_-.~"_s;
        const QString long_ = u"https://plimor.app/invite/"_s + QString(300, u'x');
        QTest::newRow("login, 1 px") << login << 1;
        QTest::newRow("login, 2 px") << login << 2;
        QTest::newRow("long, 1 px") << long_ << 1;
        QTest::newRow("long, 2 px") << long_ << 2;
        QTest::newRow("non-ASCII, 2 px") << u"plimor://invite/café-日本"_s << 2;
    }
    void decodesBack()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        const QImage image = qrCodeImage(text, scale, 4);
        QVERIFY(!image.isNull());
        QCOMPARE(image.width() % scale, 0);
        QCOMPARE(decoded(image), text);
    }

    void emptyTextDrawsNothing() { QVERIFY(qrCodeImage(QString(), 2).isNull()); }

    // What the user sees: the widget's own pixels, with modules of whole
    // pixels, decode back too.
    void widgetDecodesBack()
    {
        const QString text = u"plimor://login/qr-7?key=secret"_s;
        QWidget host;
        auto *view = new QrCodeView(220, &host);
        view->setText(text);
        QVERIFY(view->moduleScale() >= 2);
        QCOMPARE(view->moduleScale(), 220 / qrModules(text).width());
        // The view has no quiet zone of its own: the panel's white box gives
        // it one.
        QImage framed(260, 260, QImage::Format_RGB32);
        framed.fill(Qt::white);
        QPainter(&framed).drawImage(20, 20, view->grab().toImage());
        QCOMPARE(decoded(framed), text);
    }
};

PLIMOR_UI_TEST_MAIN(QrCodeTest)
#include "tst_qr_code.moc"
