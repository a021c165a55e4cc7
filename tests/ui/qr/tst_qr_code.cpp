// The drawn QR code: whatever the scale, a reader gets back the very text,
// and the widget gives every module the same whole number of pixels.
#include "support/ui_test.h"
#include "ui/kit/images/qr_code_view.h"
#include "ui/kit/theme/plimor_theme.h"

#include <QPainter>

#include <cmath>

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

// The light-on-dark code as a reader that also reads inverted codes sees it.
QImage inverted(QImage image)
{
    image = image.convertToFormat(QImage::Format_RGB32);
    image.invertPixels();
    return image;
}

// WCAG's contrast ratio of two opaque colours.
qreal contrast(QColor a, QColor b)
{
    const auto luminance = [](QColor c) {
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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

    // A page may draw the code in its own pair, on-surface modules on the
    // surface: every pixel is one of the two, a quiet zone of background
    // stays around the modules, and the code still reads.
    void aThemesPairDrawsAReadableCode_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light theme") << false;
        QTest::newRow("dark theme") << true;
    }
    void aThemesPairDrawsAReadableCode()
    {
        QFETCH(bool, dark);
        const ColorScheme &colors =
            plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false, std::nullopt, false).colors;
        QVERIFY2(contrast(colors.onSurface, colors.surface) >= 7, "the pair reads at a glance");
        const QString text = u"plimor://family/ABCD2345"_s;
        QWidget host;
        auto *view = new QrCodeView(180, &host);
        view->setText(text);
        view->setQuietZone(4);
        view->setColours(colors.onSurface, colors.surface);
        const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int scale = view->moduleScale();
        QVERIFY(scale >= 2);
        const int side = qrModules(text).width() * scale;
        const int edge = int(std::lround((image.width() - side) / 2.0));
        QVERIFY(edge >= 4 * scale);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                const bool inside = x >= edge && x < edge + side && y >= edge && y < edge + side;
                if (!inside)
                    QCOMPARE(pixel, colors.surface.rgb());
                else if (pixel != colors.surface.rgb())
                    QCOMPARE(pixel, colors.onSurface.rgb());
            }
        }
        QCOMPARE(decoded(dark ? inverted(image) : image), text);
    }
};

PLIMOR_UI_TEST_MAIN(QrCodeTest)
#include "tst_qr_code.moc"
