/*
 * Paints every built-in decoration onto one sheet per brightness and checks that the grabbed
 * picture is not a blank surface. The test builds a context for the theme, gives it to the sheet
 * widget and grabs that widget without showing it, which runs paintEvent. When a snapshot
 * directory is set, the same picture is also saved there.
 */
#include "support/ui_test.h"
#include "ui/kit/decor/decor_painter.h"
#include "ui/kit/theme/plimor_context.h"

#include <QDir>
#include <QPainter>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Every built-in decoration at three phases, a row each, on the theme's
// surface: frames and effects over a stand-in avatar, themes as banners.
class DecorSheet : public QWidget {
public:
    static constexpr int cell = 96;
    static constexpr int banner = 240;
    static constexpr int gap = 8;
    static constexpr int label = 150;
    // The middle phase, 0.3, is the one a DecorArt shows at rest.
    static constexpr double phases[] = {0.0, 0.3, 0.65};

    explicit DecorSheet(PlimorContext &context) : _context(context)
    {
        // Wide enough for the label and three banners: 150 + 3 * 248 + 8 = 902. The height grows
        // by 104 for each decoration.
        resize(label + 3 * (banner + gap) + gap, int(plimorDecor().size()) * (cell + gap) + gap);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _context.colors().surface);
        painter.setFont(_context.font(_context.theme().text.bodyMedium));
        int y = gap;
        for (const DecorSpec &spec : plimorDecor()) {
            painter.setPen(_context.colors().onSurface);
            painter.drawText(QRect(gap, y, label - gap, cell), Qt::AlignVCenter | Qt::TextWordWrap, spec.name(u"en"_s));
            int x = label;
            for (double t : phases) {
                // The translation, brush and render hint set for a cell must not leak into the
                // next one, so each cell is wrapped in save and restore.
                painter.save();
                painter.translate(x, y);
                if (spec.kind == DecorKind::theme) {
                    paintDecor(painter, QSizeF(banner, cell), spec, t);
                } else {
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(_context.colors().surfaceContainerHighest);
                    // A circle of 67.2 in a cell of 96, with 14.4 left on every side for the
                    // frame.
                    painter.drawEllipse(QRectF(cell * 0.15, cell * 0.15, cell * 0.7, cell * 0.7));
                    paintDecor(painter, QSizeF(cell, cell), spec, t);
                }
                painter.restore();
                // Frames are narrower than banners but step by the banner's width too, so the
                // phases line up in columns at 150, 398 and 646.
                x += banner + gap;
            }
            y += cell + gap;
        }
    }

private:
    PlimorContext &_context;
};

} // namespace

class DecorGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sheet_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void sheet()
    {
        QFETCH(bool, dark);
        PlimorContext context(nullptr, {}, &plimorTheme(dark ? Brightness::dark : Brightness::light, u"en"_s, false));
        DecorSheet sheet(context);
        const QImage picture = sheet.grab().toImage();
        QVERIFY(!picture.isNull());
        // The sheet differs from a blank surface: something was drawn.
        QImage blank(picture.size(), picture.format());
        // Same size and format as the grab, because images that differ in either compare unequal
        // whatever they show.
        blank.fill(context.colors().surface);
        QVERIFY(picture != blank);

        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            // The result is not checked here; if the directory cannot be made, the save below
            // fails the test.
            QDir().mkpath(snapshots);
            const QString name = u"decor-%1.png"_s.arg(dark ? u"dark"_s : u"light"_s);
            QVERIFY(picture.save(QDir(snapshots).filePath(name)));
        }
    }
};

PLIMOR_UI_TEST_MAIN(DecorGalleryTest)
#include "tst_decor_gallery.moc"
