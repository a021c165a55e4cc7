// The opening's two vignette cards and its lockup, and the mascot's scenes,
// in both themes, three languages and two text sizes; saves each as a PNG
// when PLIMOR_SNAPSHOT_DIR is set and fails on a child outside its parent or
// a button without a name.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/brand/plimor_mascot.h"
#include "ui/kit/brand/plimor_mascot_scene.h"
#include "ui/kit/brand/plimor_opening.h"
#include "ui/kit/brand/vinheta_da_casa.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Saves one picture through the gallery's helper. A failed QVERIFY here marks the test as failed
// but returns from this function alone, so the calling test goes on to its next picture.
void saveOpeningPicture(QWidget &widget, const QString &name)
{
    QVERIFY(saveGalleryShot(&widget, name));
}

// Walks all descendants of root, not just its direct children, and compares each one's geometry
// with its own parent's rect, since both are in the parent's coordinates. Each misfit becomes one
// readable line with class, geometry and parent rect; an empty list means everything fits.
QStringList childrenOutside(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        QWidget *parent = widget->parentWidget();
        // Visibility is asked relative to root because the sheets checked here are never shown:
        // plain isVisible() would be false for each child, and the check would pass without
        // looking at anything. Empty sizes draw nothing and are skipped.
        if (!widget->isVisibleTo(root) || widget->size().isEmpty() || !parent)
            continue;
        if (!parent->rect().contains(widget->geometry()))
            found << u"%1 %2 in %3"_s.arg(QLatin1String(widget->metaObject()->className()),
                                          QDebug::toString(widget->geometry()), QDebug::toString(parent->rect()));
    }
    return found;
}

} // namespace

class OpeningGalleryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> context;
    // The current row's language, kept beside the suffix so that test bodies can use it after
    // makeContext() has read the row.
    QString language;
    QString suffix;

    // Reads the current data row, so it works only inside a test whose _data function called
    // addGalleryRows(). It replaces the context of the previous row, which is possible because the
    // tests' widgets are locals and already gone by then.
    void makeContext()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        context = galleryContext(dark, language, large);
        QVERIFY(context);
        // QFETCH declares a local of the same name, which hides the member; hence the explicit
        // this.
        this->language = language;
        suffix = gallerySuffix(dark, language, large);
    }

private Q_SLOTS:
    // The artwork parses as QtSvg draws it, at its own proportions: the
    // mascot 800 by 731, the marks wider than high as their cards are.
    void artwork()
    {
        const QStringList pictures{PlimorMascot::assetPath(),         u":/assets/community/server-aurora.svg"_s,
                                   VinhetaDaCasa::markAsset(0, true), VinhetaDaCasa::markAsset(0, false),
                                   VinhetaDaCasa::markAsset(1, true), VinhetaDaCasa::markAsset(1, false)};
        for (const QString &path : pictures) {
            QSvgRenderer picture(path);
            QVERIFY2(picture.isValid(), qPrintable(path));
            const QSizeF box = picture.viewBoxF().size();
            if (path == PlimorMascot::assetPath())
                QCOMPARE(box, QSizeF(800, 731));
            else
                QVERIFY2(box.width() > box.height(), qPrintable(path));
            // Drawn at 0.6 of the view box: the mascot's 800 by 731 becomes 480 by 438.6, rounded
            // to 480 by 439.
            QImage image((box * 0.6).toSize(), QImage::Format_ARGB32_Premultiplied);
            // The "escura" marks are dark ink and need a light ground to be seen; the other
            // pictures get a dark one.
            image.fill(path.contains(u"escura"_s) ? Qt::white : QColor(0xFF10152B));
            QPainter painter(&image);
            picture.render(&painter);
            painter.end();
            const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
            // Without the variable the artwork is still parsed and drawn, only no file is written.
            if (!snapshots.isEmpty())
                QVERIFY(image.save(QDir(snapshots).filePath(u"artwork-"_s + QFileInfo(path).baseName() + u".png"_s)));
        }
    }

    // Each card at the middle of its time, with the particles drifting.
    void vignetteCards_data() { addGalleryRows(); }
    void vignetteCards()
    {
        makeContext();
        PlimorContext &c = *context;
        // The particles are part of the picture; nothing here runs a timer.
        c.setAnimationsDisabled(false);
        // With suave off a single frame() call moves the vignette by the whole time given, where a
        // smoothed one limits a long step to 50 ms. So 600 of 2400 ms gives 0.25, the middle of
        // the first card's half, and 1800 gives 0.75, the middle of the second's.
        for (int card : {0, 1}) {
            VinhetaDaCasa::Params params;
            params.suave = false;
            params.fundo = c.theme().scaffoldBackground;
            params.fundoExterno = c.surfaces().lowest;
            params.destaque = c.colors().primary;
            params.lingua = language;
            VinhetaDaCasa vignette(c, params);
            vignette.resize(720, 460);
            vignette.frame(card == 0 ? 600 : 1800);
            QVERIFY(!vignette.skipHint()->accessibleName().isEmpty());
            QVERIFY(vignette.rect().contains(vignette.skipHint()->geometry()));
            const QStringList outside = childrenOutside(&vignette);
            QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'\n')));
            saveOpeningPicture(vignette, u"opening-card%1-%2"_s.arg(card + 1).arg(suffix));
        }
    }

    // The lockup as the opening shows it after the vignette.
    void lockup_data() { addGalleryRows(); }
    void lockup()
    {
        makeContext();
        // The manual clock is in scope before the opening exists and, as locals go in reverse
        // order, until after it is destroyed.
        ManualClock clock;
        ScopedClock scope(clock);
        PlimorOpening opening(*context, true, [] { return new QWidget; });
        opening.resize(720, 460);
        opening.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opening));
        QTRY_COMPARE(opening.stage(), PlimorOpening::Stage::house);
        // At most 400 steps of 16 ms, 6400 ms of virtual time: more than the opening's 4-second
        // limit on the vignette, so the loop ends even if the stage never comes. Events are
        // processed between steps because some of the opening's steps are queued.
        for (int i = 0; i < 400 && opening.stage() != PlimorOpening::Stage::plimor; ++i) {
            clock.advance(Milliseconds(16));
            QCoreApplication::processEvents();
        }
        QCOMPARE(opening.stage(), PlimorOpening::Stage::plimor);
        // The picture is taken on entering the stage, so it relies on the lockup standing at full
        // size at once, as it does with animations off.
        QCOMPARE(opening.brandProgress(), 1.0);
        saveOpeningPicture(opening, u"opening-lockup-"_s + suffix);
    }

    // Every scene at the empty state's two sizes, and the mascot's moods at
    // the sign-in page's sizes.
    void mascotScenes_data() { addGalleryRows(); }
    void mascotScenes()
    {
        makeContext();
        PlimorContext &c = *context;
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, c.theme().scaffoldBackground);
        sheet.setPalette(palette);
        auto *column = new QVBoxLayout(&sheet);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(12);
        const QStringList scenes{u"no-friends"_s,      u"empty-inbox"_s, u"search-empty"_s, u"family-center"_s,
                                 u"no-one-in-voice"_s, u"no-servers"_s,  u"error"_s};
        for (int size : {140, 90}) {
            auto *row = new QHBoxLayout;
            row->setSpacing(8);
            // Bottom alignment keeps scenes of different heights on one ground line; the stretch
            // after them takes the spare width, so none is pulled wider.
            for (const QString &scene : scenes)
                row->addWidget(new PlimorMascotScene(c, scene, u"happy"_s, size), 0, Qt::AlignBottom);
            row->addStretch(1);
            column->addLayout(row);
        }
        auto *moods = new QHBoxLayout;
        moods->setSpacing(16);
        moods->addWidget(new PlimorMascot(c, 230, u"happy"_s), 0, Qt::AlignBottom);
        moods->addWidget(new PlimorMascot(c, 120, u"thinking"_s), 0, Qt::AlignBottom);
        moods->addWidget(new PlimorMascot(c, 72, u"happy"_s), 0, Qt::AlignBottom);
        moods->addStretch(1);
        column->addLayout(moods);
        // The sheet is never shown, so its layout has to be run by hand. Without the resize and
        // activate() the children would not have their final geometry when childrenOutside() reads
        // it.
        sheet.resize(sheet.sizeHint());
        sheet.layout()->activate();
        const QStringList outside = childrenOutside(&sheet);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'\n')));
        saveOpeningPicture(sheet, u"mascot-scenes-"_s + suffix);
    }
};

PLIMOR_UI_TEST_MAIN(OpeningGalleryTest)
#include "tst_opening_gallery.moc"
