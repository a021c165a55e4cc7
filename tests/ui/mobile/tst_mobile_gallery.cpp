// The phone kit and cards under the phone theme, in both brightnesses, three
// languages and two text sizes; saves each as a PNG when PLIMOR_SNAPSHOT_DIR
// is set and fails on a child drawn outside its parent or an unnamed control.
#include "core/json/readers.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/controls/plain_label.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_collections.h"
#include "ui/kit/phone/mobile_controls.h"
#include "ui/kit/phone/mobile_group.h"
#include "ui/kit/phone/mobile_marks.h"
#include "ui/kit/phone/mobile_mission_card.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/phone/mobile_text_tabs.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractButton>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace plimor;
using namespace Qt::StringLiterals;

namespace {

// Lists each visible widget whose geometry, given in its parent's coordinates, is not wholly
// inside the parent's rectangle. A child at x 380 and 30 wide in a 400-wide parent ends at 410 and
// is reported.
QStringList outsideTheirParents(QWidget *root)
{
    QStringList found;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        QWidget *parent = widget->parentWidget();
        // Content inside a scroll area may rightly be larger than the viewport showing it, so
        // children of either are skipped, along with hidden and empty widgets.
        if (!widget->isVisibleTo(root) || widget->size().isEmpty() || !parent ||
            parent->objectName() == u"qt_scrollarea_viewport" || qobject_cast<QScrollArea *>(parent))
            continue;
        if (!parent->rect().contains(widget->geometry()))
            found << u"%1 %2 in %3"_s.arg(QLatin1String(widget->metaObject()->className()),
                                          QDebug::toString(widget->geometry()), QDebug::toString(parent->rect()));
    }
    return found;
}

// Looks at visible buttons that can take focus; those with NoFocus are passed over. The result
// holds class names, so two unnamed buttons of one class appear as two equal entries.
QStringList unnamedControls(QWidget *root)
{
    QStringList found;
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisibleTo(root) && button->focusPolicy() != Qt::NoFocus && button->accessibleName().isEmpty())
            found << QLatin1String(button->metaObject()->className());
    return found;
}

// Does nothing without PLIMOR_SNAPSHOT_DIR, which leaves the layout and naming checks as the
// test's whole work. With it, a picture that cannot be written counts as a failure.
void save(QWidget &widget, const QString &name)
{
    const QString snapshots = qEnvironmentVariable("PLIMOR_SNAPSHOT_DIR");
    if (snapshots.isEmpty())
        return;
    QDir().mkpath(snapshots);
    QVERIFY(widget.grab().save(QDir(snapshots).filePath(name)));
}

// The page has no parent, so the caller owns it; both tests hold it in a unique_ptr. Its width is
// fixed at 400 so that check() has only the height to settle.
QWidget *page(PlimorContext &context)
{
    auto *sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, context.surfaces().base);
    sheet->setPalette(palette);
    sheet->setFixedWidth(400);
    return sheet;
}

JsonMap storeItem(const QString &name, const char *kind)
{
    JsonMap record;
    record.insert(u"name"_s, name);
    record.insert(u"kind"_s, kind);
    return record;
}

} // namespace

class MobileGalleryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlimorContext> context;
    // Set by makeContext() for the current row and added by check() to the picture's name, so
    // makeContext() has to run first.
    QString suffix;

    // Reads the columns of the row now running, so it works only inside a test whose data comes
    // from addGalleryRows(). Assigning the context drops the one from the previous row, whose page
    // was local to its test and is already gone.
    void makeContext()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        context = galleryContext(dark, language, large);
        QVERIFY(context);
        // Puts the phone theme in place of the one galleryContext() chose; the last argument is
        // the phone flag. The widgets read the theme from the context, so this comes before any of
        // them is built.
        context->setTheme(plimorTheme(dark ? Brightness::dark : Brightness::light, language, true));
        QVERIFY(context->mobile());
        suffix = gallerySuffix(dark, language, large);
    }

    // Shows the page, settles its height, saves the picture and then checks it. The page must
    // already have its layout, since the height is read from that.
    void check(QWidget &root, const QString &name)
    {
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // Twice: rows that size themselves from the window settle on
        // showing. The whole column, however tall (adjustSize stops at a
        // share of the screen).
        for (int pass = 0; pass < 2; ++pass) {
            QLayout *layout = root.layout();
            // Wrapped text grows taller as the page gets narrower, so such a layout is asked for
            // its height at the actual width. Other layouts just give their size hint.
            const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(root.width())
                                                           : layout->totalSizeHint().height();
            // The layout's minimum wins when it is larger: a height of 900 with a minimum of 940
            // gives 940. The width stays as page() fixed it.
            root.resize(root.width(), std::max(height, layout->totalMinimumSize().height()));
            // Delivers pending layout and resize events, so the second pass measures rows that
            // have already adapted to the first.
            QCoreApplication::processEvents();
        }
        // Saved before the checks, so a page that fails them still leaves its picture to look at.
        save(root, name + suffix);
        const QStringList outside = outsideTheirParents(&root);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(u'\n')));
        const QStringList unnamed = unnamedControls(&root);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
    }

private Q_SLOTS:
    void kit_data() { addGalleryRows(); }
    void kit()
    {
        makeContext();
        PlimorContext &c = *context;
        // Local to the test, so the page and its widgets are destroyed before makeContext()
        // replaces the context they were built on.
        std::unique_ptr<QWidget> root(page(c));
        auto *column = new QVBoxLayout(root.get());
        column->setContentsMargins(16, 8, 16, 16);
        column->setSpacing(12);

        // The three sets of options give a row with icon, subtitle and tap, a row with a widget at
        // each end, and a row with only a trailing one.
        MobileGroupRow::Options language;
        language.icon = PGlyph::line(59650);
        language.subtitle = c.t(u"language"_s);
        language.onTap = [] {};
        MobileGroupRow::Options choice;
        choice.leading = new MobileRadio(c, true, c.t(u"close"_s));
        choice.trailing = new MobileBadge(c, 120);
        // The tags in this row's texts are meant to appear as typed, so the picture shows whether
        // a label took them for markup.
        MobileGroupRow::Options plain;
        plain.trailing =
            new MobilePill(c, plainLabel(c, u"<b>v0.3</b>"_s, c.theme().text.bodySmall, c.colors().onSurface));
        column->addWidget(new MobileGroup(c,
                                          {new MobileGroupRow(c, c.t(u"language"_s), language),
                                           new MobileGroupRow(c, c.t(u"close"_s), choice),
                                           new MobileGroupRow(c, u"Plimor <i>beta</i>"_s, plain)},
                                          c.t(u"language"_s)));

        // A read-only field with a tap callback acts as a button that looks like a search field.
        // The one after it can be typed in and is 4 pixels lower.
        MobileSearchField::Options readOnly;
        readOnly.readOnly = true;
        readOnly.onTap = [] {};
        readOnly.height = 44;
        column->addWidget(new MobileSearchField(c, c.t(u"search"_s), readOnly));
        MobileSearchField::Options editable;
        editable.height = 40;
        column->addWidget(new MobileSearchField(c, c.t(u"search"_s), editable));

        auto *marks = new QHBoxLayout;
        marks->setSpacing(10);
        // Together with the 120 in the group above, the badges cover one digit and three digits.
        marks->addWidget(new MobileBadge(c, 7));
        marks->addWidget(new MobileBadge(c, 100));
        for (const char *status : {"online", "idle", "dnd", "offline"})
            marks->addWidget(new MobileStatusDot(c, QString::fromLatin1(status), {}, 22));
        marks->addWidget(new MobileRadio(c, false, c.t(u"close"_s)));
        marks->addStretch(1);
        column->addLayout(marks);

        auto *tags = new QHBoxLayout;
        tags->setSpacing(8);
        tags->addWidget(
            new MobileColorTag(c, c.t(u"missionDone"_s), MobileMissionCard::completedTint, PGlyph::fill(59658)));
        tags->addWidget(new MobileColorTag(c, c.t(u"missionProgressReward"_s), MobileMissionCard::openTint));
        // The glyph is passed as nullopt only to reach the argument after it, which the other two
        // tags leave at its default.
        tags->addWidget(new MobileColorTag(c, u"Orvane"_s, QColor(0x7C, 0x5C, 0xFF), std::nullopt, true));
        tags->addStretch(1);
        column->addLayout(tags);

        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addWidget(new MobileCompactButton(c, PGlyph::fill(59662), c.t(u"acceptMission"_s), [] {}));
        // Sets the size, the flag and the colour that the first button leaves at their defaults.
        // The button after this one has no callback, which shows how it looks without an action.
        buttons->addWidget(new MobileCompactButton(
            c, PGlyph::fill(59662), c.t(u"acceptMission"_s), [] {}, 40, true, QColor(0x72, 0xDA, 0xA0)));
        buttons->addWidget(new MobileCompactButton(c, PGlyph::fill(59662), c.t(u"acceptMission"_s)));
        auto *pressable = new MobilePressable(
            c, plainLabel(c, c.t(u"close"_s), c.theme().text.labelLarge, c.colors().onSurface), [] {}, 12);
        // The text sits in a label inside the pressable, so the control is given its accessible
        // name by hand.
        pressable->setAccessibleName(c.t(u"close"_s));
        pressable->layout()->setContentsMargins(12, 8, 12, 8);
        buttons->addWidget(pressable);
        buttons->addStretch(1);
        column->addLayout(buttons);
        // Left alignment keeps the bubble at its own width; without it the column would stretch it
        // across the page.
        column->addWidget(new MobileThoughtBubble(c, {}, [] {}), 0, Qt::AlignLeft);

        // Builds from the context it is handed rather than capturing the page's, so the content
        // follows whatever context the sheet passes in. The scroll area is not needed here.
        const MobileSheetBuilder builder = [](PlimorContext &inner, QScrollArea *) {
            return plainLabel(inner, inner.t(u"loginHint"_s), inner.theme().text.bodyMedium,
                              inner.colors().onSurfaceVariant);
        };
        auto *sheet = new MobileSheet(c, c.t(u"language"_s), new QScrollArea, builder,
                                      new MobileCompactButton(
                                          c, PGlyph::fill(59662), c.t(u"close"_s), [] {}, 32));
        // The fixed height gives the sheet a definite share of the column when check() adds up the
        // page's height.
        sheet->setFixedHeight(200);
        column->addWidget(sheet);
        check(*root, u"mobile-kit-"_s);
    }

    void cards_data() { addGalleryRows(); }
    void cards()
    {
        makeContext();
        PlimorContext &c = *context;
        std::unique_ptr<QWidget> root(page(c));
        auto *column = new QVBoxLayout(root.get());
        column->setContentsMargins(16, 8, 16, 16);
        column->setSpacing(12);

        column->addWidget(new MobileTextTabs(c, {{u"all"_s, u"allMissions"_s}, {u"done"_s, u"completedMissions"_s}},
                                             u"all"_s, [](const QString &) {}));
        // The text is white in both themes because it lies over the hero's art and not over a
        // themed surface.
        auto *hero = plainLabel(c, c.t(u"communityWelcome"_s), c.theme().text.titleLarge, Qt::white);
        hero->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new MobileArtHero(c, 112, hero));
        // The first mission is open and the one after it completed, so both looks appear in one
        // picture. The completed one also has tags in its title, to be shown as typed.
        column->addWidget(new MobileMissionCard(c, c.t(u"communityWelcome"_s), c.t(u"communityHint"_s), false,
                                                PGlyph::fill(59650), [] {}));
        column->addWidget(
            new MobileMissionCard(c, u"<b>Say hi</b>"_s, c.t(u"communityHint"_s), true, PGlyph::fill(59650), [] {}));
        auto *icons = new QHBoxLayout;
        icons->setSpacing(12);
        // A plain letter, an accented one, an emoji and an empty name, the last of which has to
        // fall back to a default initial.
        for (const QString &name : {u"Plimor"_s, u"Élan"_s, u"🎮 Gamers"_s, QString()})
            icons->addWidget(new MobileServerIcon(c, name, {}));
        icons->addStretch(1);
        column->addLayout(icons);
        // Captures the context by reference, which holds because the context is a member of the
        // test object and outlives the page.
        const auto card = [&c](const JsonMap &record) -> QWidget * {
            return new MobileCardSurface(c,
                                         new MobileCardArt(c,
                                                           plainLabel(c, string(record.value(u"name")),
                                                                      c.theme().text.titleMedium, c.colors().onSurface),
                                                           100));
        };
        // With no collection the items are grouped by kind in order of first appearance: Rally and
        // Aurora share the frame group, and Ripple follows alone in the effect group.
        column->addWidget(new MobileCollections(
            c, {storeItem(u"Rally"_s, "frame"), storeItem(u"Ripple"_s, "effect"), storeItem(u"Aurora"_s, "frame")},
            card));
        // Both forms of the placeholder are drawn, first the grid and then the list.
        column->addWidget(new MobileStoreSkeleton(c, true));
        column->addWidget(new MobileStoreSkeleton(c, false));
        check(*root, u"mobile-cards-"_s);
    }
};

PLIMOR_UI_TEST_MAIN(MobileGalleryTest)
#include "tst_mobile_gallery.moc"
