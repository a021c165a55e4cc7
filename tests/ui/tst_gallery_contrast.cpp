// The gallery's contrast check: it fails text that does not stand out from
// what lies behind it, whether a label or a painted control draws it, and
// text whose colour no theme chose.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

enum class Planted { themeLabel, navyLabel, platformLabel, themeButton, faintButton };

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
        }
        QTest::newRow("black on navy") << Planted::navyLabel << true << u"contrast"_s;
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
        PlimorContext context(nullptr, {}, planted == Planted::faintButton ? &faint : &given);
        context.setAnimationsDisabled(true);

        const QColor navy(0x10, 0x1a, 0x3c);
        std::unique_ptr<QWidget> window(
            galleryWindow(QSize(320, 120), planted == Planted::navyLabel ? navy : given.scaffoldBackground));
        auto *layout = new QVBoxLayout(window.get());
        switch (planted) {
        case Planted::themeLabel:
            layout->addWidget(plainLabel(context, u"Read me"_s, given.text.bodyMedium, given.colors.onSurface));
            break;
        case Planted::navyLabel:
            layout->addWidget(plainLabel(context, u"Read me"_s, given.text.bodyMedium, Qt::black));
            break;
        case Planted::platformLabel:
            layout->addWidget(new QLabel(u"Read me"_s));
            break;
        case Planted::themeButton:
        case Planted::faintButton:
            layout->addWidget(new PButton(context, u"Read me"_s, [] {}));
            break;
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
};

PLIMOR_UI_TEST_MAIN(GalleryContrastTest)
#include "tst_gallery_contrast.moc"
