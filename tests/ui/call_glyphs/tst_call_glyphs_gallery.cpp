// Every painted call glyph, whole and slashed, at 16 and 48 pixels, with the
// trophy, the hang-up handset and the speaking aura, in both brightnesses;
// saves each as a PNG when PLIMOR_SNAPSHOT_DIR is set, and fails on a glyph
// that does not stand out from what lies behind it.
#include "support/gallery.h"
#include "support/gallery_faults.h"
#include "support/ui_test.h"
#include "ui/kit/controls/call_glyph.h"
#include "ui/kit/controls/call_symbols.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/theme/colour_rules.h"

#include <QGridLayout>
#include <QLabel>

using namespace plimor;
using namespace Qt::StringLiterals;

// Puts the glyphs and the other call symbols into one grid and takes one picture for each row of
// test data. Nothing is kept between the rows.
class CallGlyphsGalleryTest : public QObject {
    Q_OBJECT

    bool check(QWidget *window, const QString &name, bool dark)
    {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return false;
        QCoreApplication::processEvents();
        // Language and text size are fixed in the name, because the rows vary only brightness and
        // phone.
        return saveFaultlessShot(window, name + u"-"_s + gallerySuffix(dark, u"en"_s, false));
    }

private Q_SLOTS:
    // Gives four rows: dark, dark-phone, light and light-phone.
    void glyphs_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("phone");
        for (const bool dark : {true, false})
            for (const bool phone : {false, true})
                QTest::addRow("%s%s", dark ? "dark" : "light", phone ? "-phone" : "") << dark << phone;
    }
    void glyphs()
    {
        QFETCH(bool, dark);
        QFETCH(bool, phone);
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, u"en"_s, false);
        QVERIFY(made);
        PlimorContext &context = *made;
        context.setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, phone));
        const QColor background = context.theme().scaffoldBackground;
        // The colour for a glyph that is given none, as the glyphs in the grid below are, so the
        // contrast check speaks for them.
        const QColor ink = CallGlyph::colourOf(std::nullopt, context.theme().iconColor);
        // Glyphs are no text: WCAG asks 3:1 of the parts of a control.
        QVERIFY2(contrastRatio(ink, background) >= 3, qPrintable(u"%1 on %2"_s.arg(ink.name(), background.name())));
        std::unique_ptr<QWidget> window(galleryWindow(QSize(560, 640), background));
        auto *grid = new QGridLayout(window.get());
        grid->setSpacing(10);
        // Two kinds share a grid row, each with four columns: 16 pixels whole and slashed, then 48
        // whole and slashed. Kind 3 thus lies in row 1, columns 4 to 7.
        for (int kind = 0; kind <= int(CallGlyphKind::party); ++kind) {
            int column = 0;
            for (const int size : {16, 48})
                for (const bool slashed : {false, true})
                    grid->addWidget(new CallGlyph(context, {CallGlyphKind(kind), slashed}, size, std::nullopt,
                                                  u"glyph %1"_s.arg(kind)),
                                    kind / 2, (kind % 2) * 4 + column++, Qt::AlignCenter);
        }
        // The first row below the glyphs, whose last one is party / 2.
        const int last = int(CallGlyphKind::party) / 2 + 1;
        // Through the adaptive icon, as the call controls show them.
        grid->addWidget(new PAdaptiveIcon(context, PGlyph::line(59700), 24), last, 0, Qt::AlignCenter);
        // The filled icon 59741 is the slashed camera, beside the slashed microphone from 59700.
        grid->addWidget(new PAdaptiveIcon(context, PGlyph::fill(59741), 24), last, 1, Qt::AlignCenter);
        grid->addWidget(new CallSymbol(context, 24), last, 2, Qt::AlignCenter);
        grid->addWidget(new CallSymbol(context, 48, context.colors().primary), last, 3, Qt::AlignCenter);
        auto *danger = new QLabel;
        // The style's radius of 28 is half of this size, which makes the label a full circle.
        danger->setFixedSize(56, 56);
        danger->setStyleSheet(u"background: #B32635; border-radius: 28px;"_s);
        (new QHBoxLayout(danger))->addWidget(new CallHangUp(28, Qt::white), 0, Qt::AlignCenter);
        grid->addWidget(danger, last, 4, Qt::AlignCenter);
        // The two ends of the range: the faintest glow of someone speaking and the strongest.
        for (const double level : {0.0, 1.0}) {
            auto *card = new QLabel;
            card->setFixedSize(72, 56);
            // The card has to be filled, or the glow behind it would show through its middle.
            card->setAutoFillBackground(true);
            auto *aura = new CallSpeakingAura(context, card, speakingGreen(context));
            aura->setSpeaking(true, level);
            // Each aura spans four columns: level 0 takes 0 to 3 and level 1 takes 4 to 7.
            grid->addWidget(aura, last + 1, level > 0 ? 4 : 0, 1, 4, Qt::AlignCenter);
        }
        QVERIFY(check(window.get(), phone ? u"call-glyphs-phone"_s : u"call-glyphs"_s, dark));
    }
};

PLIMOR_UI_TEST_MAIN(CallGlyphsGalleryTest)
#include "tst_call_glyphs_gallery.moc"
