// A desktop section page as its callers build it (the bar with its tabs, the
// hero, a heading and a grid of hover cards, one of them under the pointer),
// in both brightnesses, three languages and two text sizes; saves each as a
// PNG when PLIMOR_SNAPSHOT_DIR is set.
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/sections/desktop_grid.h"
#include "ui/sections/desktop_hero.h"
#include "ui/sections/desktop_hover_card.h"
#include "ui/sections/desktop_section_bar.h"
#include "ui/sections/desktop_section_page.h"

#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// A card of the grid: a name, and a line under it in the primary colour
// while the card is active.
DesktopHoverCard *galleryCard(PlimorContext &context, const QString &key)
{
    // The key is captured by value: the card can call this builder after galleryCard has returned,
    // when a captured reference to the parameter would dangle.
    return new DesktopHoverCard(
        context,
        [key](PlimorContext &built, bool active) -> QWidget * {
            const PlimorTheme &theme = built.theme();
            auto *box = new QWidget;
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(14, 14, 14, 14);
            column->setSpacing(4);
            column->addWidget(plainLabel(built, built.t(key), theme.text.titleMedium, theme.colors.onSurface));
            // Only the colour depends on the active flag; the text and its style stay the same, so
            // both states ask for the same room in the grid.
            column->addWidget(plainLabel(built, built.t(u"events"_s), theme.text.bodySmall,
                                         active ? theme.colors.primary : theme.colors.onSurfaceVariant));
            return box;
        },
        [] {});
}

} // namespace

// Each test runs once for every row of addGalleryRows, builds its widgets afresh in a context made
// for that row, checks them, and grabs a picture at the end. The checks run with or without the
// snapshot folder, so the test has a result of its own even when no picture is wanted.
class SectionsGalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QFETCH finds columns by name and type, so the rows have to supply dark, language and large
    // exactly as the test fetches them.
    void sectionPage_data() { addGalleryRows(); }
    void sectionPage()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The context is declared before the page: locals are destroyed in reverse order, so the
        // widgets go while the context they were built with still lives.
        const std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);

        // The three tabs are given different pairs of flags, so one picture shows three states
        // side by side. The callbacks are empty because the test clicks nothing.
        auto *bar = new DesktopSectionBar(*context, PGlyph::line(59723), u"missions"_s,
                                          {new DesktopTextTab(*context, u"allMissions"_s, true, false, [] {}),
                                           new DesktopTextTab(*context, u"completedMissions"_s, false, false, [] {}),
                                           new DesktopTextTab(*context, u"events"_s, false, true, [] {})},
                                          {new PIcon(*context, PGlyph::line(59648), u"search"_s, [] {})});
        // Title and subtitle go in already translated, so the language of the row changes their
        // length and with it the wrapping that the picture shows.
        auto *hero = new DesktopHero(*context, {.title = context->t(u"pulseHeroOrvaneTitle"_s),
                                                .subtitle = context->t(u"pulseHeroOrvaneText"_s),
                                                .actions = {new PButton(*context, u"explore"_s, [] {}),
                                                            new PButton(
                                                                *context, u"news"_s, [] {}, {}, true)}});
        // The side margins of 24 are the same as those of the lower box, which puts hero, heading
        // and grid on the same left and right edges. At a page width of 780 that leaves them at
        // most 732.
        auto *heroBox = new QWidget;
        auto *heroPadding = new QVBoxLayout(heroBox);
        heroPadding->setContentsMargins(24, 20, 24, 0);
        heroPadding->addWidget(hero);
        // The pointers are kept in a list because the test needs the middle card again after the
        // grid has been built, to put the pointer on it.
        QList<DesktopHoverCard *> cards{galleryCard(*context, u"catalogAurora"_s),
                                        galleryCard(*context, u"catalogComet"_s),
                                        galleryCard(*context, u"catalogNebula"_s)};
        auto *grid = desktopGrid({cards[0], cards[1], cards[2]}, 3);
        auto *lower = new QWidget;
        auto *lowerPadding = new QVBoxLayout(lower);
        lowerPadding->setContentsMargins(24, 0, 24, 24);
        // With no spacing in the column, the gap between heading and grid is whatever those two
        // bring themselves.
        lowerPadding->setSpacing(0);
        lowerPadding->addWidget(desktopHeading(*context, u"events"_s,
                                               new PButton(
                                                   *context, u"open"_s, [] {}, {}, true)));
        lowerPadding->addWidget(grid);

        DesktopSectionPage page(*context, bar, {heroBox, lower});
        // The widget fills itself with the Window colour of its palette, so that colour is set to
        // the theme's surface; otherwise dark rows would be drawn on the default window colour.
        page.setAutoFillBackground(true);
        QPalette palette = page.palette();
        palette.setColor(QPalette::Window, context->colors().surface);
        page.setPalette(palette);
        // The size is set before showing, so the first layout already uses it. The scroll check
        // further down holds for this height of 640.
        page.resize(780, 640);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The enter event is made by hand and sent straight to the card, so the result does not
        // depend on where the machine's pointer is. Its global position is worked out from the
        // same local point, 4 pixels in from the card's top left corner.
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), cards[1]->mapToGlobal(QPointF(4, 4)));
        QApplication::sendEvent(cards[1], &enter);
        QCoreApplication::processEvents();
        // Without this check a card that ignored the event would still give a picture, only
        // without its hover look.
        QVERIFY(cards[1]->active());
        // Everything fits the page without scrolling, so the picture shows it all.
        QCOMPARE(page.scrollArea()->verticalScrollBar()->maximum(), 0);
        // An unset variable reads as an empty text, so unset and empty both mean that nothing is
        // written.
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            // mkpath also makes missing parent folders and is content with a folder that exists.
            // Its result is not looked at, since a folder that could not be made shows up in the
            // failed save.
            QDir().mkpath(snapshots);
            QVERIFY(page.grab().save(QDir(snapshots).filePath(u"sections-"_s + gallerySuffix(dark, language, large))));
        }
    }

    void narrowHero_data() { addGalleryRows(); }
    void narrowHero()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        const std::unique_ptr<PlimorContext> context = galleryContext(dark, language, large);
        QVERIFY(context);
        // The root lives on the stack, and its layout makes both heroes its children, so they are
        // deleted with it.
        QWidget root;
        root.setAutoFillBackground(true);
        QPalette palette = root.palette();
        palette.setColor(QPalette::Window, context->colors().surface);
        root.setPalette(palette);
        auto *column = new QVBoxLayout(&root);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(12);
        // The first hero has a button and the usual form, the second is compact and has none, so
        // both shapes are seen under the same narrow width.
        column->addWidget(new DesktopHero(*context, {.title = context->t(u"missions"_s),
                                                     .subtitle = context->t(u"pulseHeroOrvaneText"_s),
                                                     .actions = {new PButton(*context, u"allMissions"_s, [] {})}}));
        column->addWidget(new DesktopHero(
            *context,
            {.title = context->t(u"events"_s), .subtitle = context->t(u"pulseHeroOrvaneText"_s), .compact = true}));
        // The fixed width keeps the later resize from changing anything but the height. With
        // margins of 12 on both sides each hero gets 520 - 24 = 496.
        root.setFixedWidth(520);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // As high as the heroes need at this width, as a page's column
        // would give them.
        root.resize(root.width(), root.heightForWidth(root.width()));
        QCoreApplication::processEvents();
        const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
        if (!snapshots.isEmpty()) {
            QDir().mkpath(snapshots);
            QVERIFY(root.grab().save(
                QDir(snapshots).filePath(u"sections-hero-narrow-"_s + gallerySuffix(dark, language, large))));
        }
    }
};

PLIMOR_UI_TEST_MAIN(SectionsGalleryTest)
#include "tst_sections_gallery.moc"
