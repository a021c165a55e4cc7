// The gallery's contrast check: it fails text that does not stand out from
// what lies behind it, whether a label or a painted control draws it, and
// text whose colour no theme chose; and a row's state speaks its language.
#include "state/state_texts.h"
#include "support/gallery.h"
#include "support/state_fixture.h"
#include "support/ui_test.h"
#include "ui/kit/controls/elided_line.h"
#include "ui/kit/controls/glyph_view.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_check_box.h"
#include "ui/kit/controls/plain_label.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

enum class Planted {
    themeLabel,
    navyLabel,
    platformLabel,
    themeButton,
    faintButton,
    disabledFaintButton,
    veiledLabel,
    faintIcon,
    themeCheckBox,
    platformCheckBox,
    navyLine,
};

// A sibling drawn over the row, as a dialog's veil is.
class Veil : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 140)); }
};

} // namespace

Q_DECLARE_METATYPE(Planted)

class GalleryContrastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void check_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("fault");
        for (bool dark : {true, false}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("theme label, %s", theme) << Planted::themeLabel << dark << QString();
            QTest::addRow("theme button, %s", theme) << Planted::themeButton << dark << QString();
            QTest::addRow("faint painted button, %s", theme) << Planted::faintButton << dark << u"contrast"_s;
            // Inactive controls are exempt.
            QTest::addRow("faint disabled button, %s", theme) << Planted::disabledFaintButton << dark << QString();
            QTest::addRow("theme check box, %s", theme) << Planted::themeCheckBox << dark << QString();
        }
        // The platform style's square in the platform's colours, on the dark
        // theme's surface.
        QTest::newRow("platform check box, dark") << Planted::platformCheckBox << true << u"indicator contrast"_s;
        // Text behind a veil is not what a person is meant to read.
        QTest::newRow("black on navy, veiled") << Planted::veiledLabel << true << QString();
        // An icon font's glyph is a picture, not text.
        QTest::newRow("faint icon on navy") << Planted::faintIcon << true << QString();
        QTest::newRow("black on navy") << Planted::navyLabel << true << u"contrast"_s;
        // A line that keeps its laid-out text is still read.
        QTest::newRow("elided line black on navy") << Planted::navyLine << true << u"contrast"_s;
        QTest::newRow("platform colour, dark") << Planted::platformLabel << true << u"platform text colour"_s;
    }

    void check()
    {
        QFETCH(Planted, planted);
        QFETCH(bool, dark);
        QFETCH(QString, fault);
        const PlimorTheme &given = plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false);
        // The filled button's label a shade off its fill.
        PlimorTheme faint = given;
        faint.filledButton.background = QColor(0x3a, 0x45, 0x60);
        faint.filledButton.foreground = QColor(0x4a, 0x58, 0x78);
        faint.filledButton.disabledBackground = faint.filledButton.background;
        faint.filledButton.disabledForeground = faint.filledButton.foreground;
        const bool faded = planted == Planted::faintButton || planted == Planted::disabledFaintButton;
        PlimorContext context(nullptr, {}, faded ? &faint : &given);
        context.setAnimationsDisabled(true);

        const QColor navy(0x10, 0x1a, 0x3c);
        std::unique_ptr<QWidget> window(
            galleryWindow(QSize(320, 120), planted == Planted::navyLabel || planted == Planted::navyLine ||
                                                   planted == Planted::veiledLabel || planted == Planted::faintIcon
                                               ? navy
                                               : given.scaffoldBackground));
        auto *layout = new QVBoxLayout(window.get());
        switch (planted) {
        case Planted::themeLabel:
            layout->addWidget(plainLabel(context, u"Read me"_s, given.text.bodyMedium, given.colors.onSurface));
            break;
        case Planted::navyLabel:
        case Planted::veiledLabel:
            layout->addWidget(plainLabel(context, u"Read me"_s, given.text.bodyMedium, Qt::black));
            if (planted == Planted::veiledLabel)
                (new Veil(window.get()))->setGeometry(window->rect());
            break;
        case Planted::navyLine:
            layout->addWidget(new ElidedLine(u"Read me"_s, context.font(given.text.bodyMedium), Qt::black));
            break;
        case Planted::platformLabel:
            layout->addWidget(new QLabel(u"Read me"_s));
            break;
        case Planted::themeButton:
        case Planted::faintButton:
            layout->addWidget(new PButton(context, u"Read me"_s, [] {}));
            break;
        case Planted::faintIcon:
            layout->addWidget(new GlyphView(PGlyph::line(59659), 24, QColor(0x20, 0x2a, 0x50)));
            break;
        case Planted::disabledFaintButton:
            layout->addWidget(new PButton(context, u"Read me"_s));
            break;
        case Planted::themeCheckBox:
            layout->addWidget(new PCheckBox(context, u"Read me"_s));
            break;
        case Planted::platformCheckBox: {
            // The platform style draws its square from the palette the
            // theme gives the application: dark on dark.
            auto *box = new QCheckBox(u"Read me"_s);
            box->setPalette(applicationPalette(given));
            layout->addWidget(box);
            break;
        }
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        const QStringList found = contrastFaults(window.get());
        if (fault.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        } else {
            const bool caught = std::any_of(found.begin(), found.end(), [&](const QString &line) {
                return line.startsWith(fault) && line.contains(u"Read me"_s);
            });
            QVERIFY2(caught, qPrintable(found.join(u'\n')));
        }
    }

    void stateLanguage_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"pt", "ja", "en"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    // Dates and errors the state words show in the row's language, not the
    // device's.
    void stateLanguage()
    {
        QFETCH(QString, language);
        test::StateFixture fixture;
        QVERIFY(fixture.start(false));
        QVERIFY(galleryContext(true, language, false, fixture.state.get()));
        QCOMPARE(fixture.state->texts().language(), language);
        QCOMPARE(fixture.state->texts().locale().language(), QLocale(language).language());
        fixture.stop();
    }
};

PLIMOR_UI_TEST_MAIN(GalleryContrastTest)
#include "tst_gallery_contrast.moc"
