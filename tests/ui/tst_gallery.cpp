// Renders every shared control in both themes, three languages and two text
// sizes, saves each page as a PNG when PLIMOR_SNAPSHOT_DIR is set, and fails
// on the faults a picture would show: a child outside its parent, an
// interactive control without an accessible name, text cut short.
#include "support/async_test.h"
#include "support/gallery.h"
#include "support/ui_test.h"
#include "ui/kit/brand/brand.h"
#include "ui/kit/controls/choice_row.h"
#include "ui/kit/controls/glyph.h"
#include "ui/kit/controls/p_adaptive_icon.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/p_icon.h"
#include "ui/kit/controls/p_toasts.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/controls/route_icon.h"
#include "ui/kit/controls/tag.h"
#include "ui/kit/controls/toggle_row.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/layout/layouting.h"
#include "ui/kit/layout/wrap_layout.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/context_region.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/menus/p_menu_item.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/motions.h"
#include "ui/kit/page/page_frame.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/theme/plimor_context.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

using namespace plimor;

namespace {

// Every code point of one icon font with a role, as a sheet.
class GlyphSheet : public QWidget {
public:
    // last is the final code point of the range and is itself drawn. The context is kept by
    // reference and must outlive the sheet.
    GlyphSheet(PlimorContext &context, PGlyph::Font font, char32_t last) : _context(context), _font(font), _last(last)
    {
        setMinimumHeight(rows() * 26 + 4);
    }
    // Divides by 30 rounding up: 30 code points give (30 + 29) / 30 = 1 row, 31 give 60 / 30 = 2.
    int rows() const { return int(_last - firstIconCodePoint + 1 + 29) / 30; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Thirty cells share the width but do not grow past 26 pixels: a width of 600 gives 20
        // each, 900 gives 26. Rows stay 26 high either way, as the minimum height assumes.
        const qreal cell = std::min(26.0, width() / 30.0);
        QFont font(PGlyph{firstIconCodePoint, _font, {}}.family());
        font.setPixelSize(18);
        // Without this Qt may borrow a missing glyph from another font, and the sheet would show
        // signs that are not in the icon font.
        font.setStyleStrategy(QFont::NoFontMerging);
        const QFontMetricsF metrics(font);
        for (char32_t code = firstIconCodePoint; code <= _last; ++code) {
            const int i = int(code - firstIconCodePoint);
            if (!metrics.inFontUcs4(code))
                continue; // code points without a role have no glyph
            // The cell follows from the code point, so a skipped one leaves a gap and the others
            // keep their place. Index 31 falls in row 1, column 1, at x = cell and y = 26.
            const QRectF box((i % 30) * cell, (i / 30) * 26, cell, 26);
            paintGlyph(painter, box, PGlyph{code, _font, {}}, 18, _context.colors().onSurface);
        }
    }

private:
    PlimorContext &_context;
    PGlyph::Font _font;
    char32_t _last;
};

// Goes through all descendants of root and returns one line of text per fault, so an empty list is
// a pass. The geometry has to be settled before the call, as sizes are read as they are at that
// moment.
QStringList faults(QWidget *root)
{
    QStringList found;
    const auto describe = [](const QWidget *w) {
        return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), w->accessibleName());
    };
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Hidden widgets are passed over because nobody sees them. Leaving out the overlay skips
        // that widget alone: the list is flat, so its children are still checked.
        if (!widget->isVisibleTo(root) || widget->objectName() == u"plimor-overlay")
            continue;
        QWidget *parent = widget->parentWidget();
        // Scrolled content may be larger than its viewport; that is scrolling.
        const bool scrolled = parent && parent->objectName() == u"qt_scrollarea_viewport";
        // geometry() is in the parent's coordinates, so it can be held against the parent's own
        // rect without mapping.
        if (parent && !scrolled && !parent->rect().contains(widget->geometry()))
            found << QStringLiteral("outside its parent: %1 %2 in %3")
                         .arg(describe(widget))
                         .arg(QDebug::toString(widget->geometry()), QDebug::toString(parent->rect()));
        // Controls that refuse the focus are let off the name check below.
        const bool interactive = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget);
        if (interactive && widget->focusPolicy() != Qt::NoFocus && widget->accessibleName().isEmpty())
            found << QStringLiteral("no accessible name: %1").arg(describe(widget));
        // The height the label needs at the button's present width is more than the button has, so
        // part of the text is lost.
        if (auto *button = qobject_cast<PButton *>(widget);
            button && button->heightForWidth(button->width()) > button->height())
            found << QStringLiteral("label cut: %1").arg(describe(widget));
        // The opposite fault: the button is at least as wide as it asks to be, and still breaks
        // its label over several lines.
        if (auto *button = qobject_cast<PButton *>(widget);
            button && button->width() >= button->sizeHint().width() && button->labelLines(button->width()) > 1)
            found << QStringLiteral("label wrapped with room to spare: %1").arg(describe(widget));
        if (auto *text = qobject_cast<TextView *>(widget); text && text->isCut())
            found << QStringLiteral("text cut: %1").arg(describe(widget));
        if (auto *tag = qobject_cast<Tag *>(widget); tag && (tag->width() < tag->sizeHint().width()))
            found << QStringLiteral("tag cut: %1").arg(describe(widget));
    }
    return found;
}

} // namespace

class GalleryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gallery_data() { addGalleryRows(); }

    void gallery()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // Made before the frame further down, so it is destroyed after it; the widgets in the
        // frame refer to this context to the end.
        const std::unique_ptr<PlimorContext> made = galleryContext(dark, language, large);
        QVERIFY(made);
        PlimorContext &context = *made;

        using namespace layout;
        // Puts widgets side by side in a wrapping row. Adding them to the layout makes the host
        // their parent, and the host is then owned by the panel it is shown in.
        auto run = [](std::initializer_list<QWidget *> widgets) {
            auto *host = new QWidget;
            auto *wrap = new WrapLayout(12, 10, WrapLayout::Lines::packed, host);
            for (QWidget *widget : widgets)
                wrap->addWidget(widget);
            return host;
        };
        // Covers a plain button, one with an icon, one given no handler and one with a long label,
        // since each can go wrong in its own way.
        auto *buttons = run({
            new PButton(context, u"retry"_qs, [] {}),
            new PButton(
                context, u"myAccount"_qs, [] {}, PGlyph::line(59732), true),
            new PButton(context, u"receipts"_qs, {}, PGlyph::line(59718)),
            new PButton(context, u"authInvalidCredentials"_qs, [] {}),
        });
        // Collected in a list first because the icons come from a loop, while run() takes a fixed
        // initializer list.
        QList<QWidget *> iconList;
        for (const char *key : {"home", "friends", "inbox", "voice", "settings", "store", "help", "appInfo", "safety",
                                "notifications", "logout", "unknown"}) {
            const QString k = QString::fromLatin1(key);
            // A route the shell does not know takes the fallback glyph; its
            // tip is still a text.
            iconList << new PIcon(
                context, routeIcon(k), k == u"unknown" ? u"other"_qs : k, [] {}, k == u"store");
        }
        iconList << new PIcon(context, PGlyph::line(59737), u"retry"_qs);
        auto *icons = new QWidget;
        auto *iconRun = new WrapLayout(4, 4, WrapLayout::Lines::packed, icons);
        for (QWidget *icon : iconList)
            iconRun->addWidget(icon);
        auto *tags = run({new Tag(context, u"NEW"_qs), new Tag(context, u"ORVANE"_qs, QColor(0xF5, 0xE6, 0x7A)),
                          new Tag(context, u"BOT"_qs, context.colors().secondary),
                          new Tag(context, u"STAFF"_qs, context.colors().error)});
        // The rows cover on and off toggles, with and without a second line, a choice with its
        // second option picked, and tiles with a subtitle and in the selected state.
        auto *rows =
            Column{
                new ToggleRow(
                    context, u"safety"_qs, true, true, [](bool) {}, u"accountRestricted"_qs),
                new ToggleRow(context, u"receipts"_qs, false, false, [](bool) {}),
                new ChoiceRow(context, u"server"_qs, u"b"_qs,
                              {{u"a"_qs, u"serverTypeChat"_qs}, {u"b"_qs, u"serverTypeMessage"_qs}},
                              [](const QString &) {}),
                new PlimorTile(context, context.t(u"myAccount"_qs),
                               PlimorTile::Options{.subtitle = context.t(u"accountRestricted"_qs),
                                                   .leading = new PAdaptiveIcon(context, PGlyph::line(59732)),
                                                   .onTap = [] {}}),
                new PlimorTile(context, context.t(u"receipts"_qs),
                               PlimorTile::Options{.onTap = [] {}, .selected = true}),
            }
                .spacing(4)
                .emerge();
        auto *brand = run({new Brand(context, 40, true), new Brand(context, 190)});
        auto *motions =
            run({new TypingDots(context, u"Ana is typing…"_qs), new PEntrance(context, new Tag(context, u"IN"_qs))});
        // Each icon font gets a sheet with its own last code point. Codes in the range that the
        // font lacks stay blank.
        auto *glyphs = Column{new GlyphSheet(context, PGlyph::Font::line, 59775),
                              new GlyphSheet(context, PGlyph::Font::fill, 59778)}
                           .spacing(8)
                           .emerge();
        auto *empty =
            new EmptyState(context, u"emptyTitle"_qs, u"emptyBody"_qs, new PButton(context, u"retry"_qs, [] {}), true);

        PageFrame frame(context, u"myAccount"_qs,
                        PageFrame::Options{.subtitle = u"accountRestricted"_qs,
                                           .children = {new Panel(context, buttons), new Panel(context, icons, 12),
                                                        new Panel(context, tags, 12), new Panel(context, rows, 12),
                                                        new Panel(context, brand, 12), new Panel(context, motions, 12),
                                                        new Panel(context, glyphs, 12), new Panel(context, empty, 12)},
                                           .actions = {new PIcon(context, PGlyph::line(59745), u"retry"_qs, [] {})},
                                           .maxWidth = 860});
        frame.resize(1000, 2400);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Lets the layout and paint events still in the queue run, so that both the picture and
        // faults() see the final geometry.
        QCoreApplication::processEvents();

        // The picture is saved before the faults are judged, so a failing row still leaves an
        // image to look at.
        QVERIFY(saveGalleryShot(&frame, u"gallery-"_qs + gallerySuffix(dark, language, large)));
        const QStringList found = faults(&frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // The same combinations of theme, language and text size as gallery().
    void overlays_data() { gallery_data(); }

    // Toasts, an open context menu with a submenu (wide and narrow) and a
    // prompt dialog over a page.
    void overlays()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QFETCH(bool, large);
        // The lambda below takes its own copy of the table and falls back to the key, so a text
        // missing from a language shows up as its key.
        const QHash<QString, QString> texts = galleryTexts(language);
        PlimorContext context(
            nullptr, [texts](const QString &key) { return texts.value(key, key); },
            &plimorTheme(dark ? Brightness::dark : Brightness::light, language, false));
        // With animations off, menus, toasts and the dialog are not measured or pictured half way
        // through a movement.
        context.setAnimationsDisabled(true);
        context.setTextScaler((large ? PTextSize(PTextSize::large) : PTextSize(PTextSize::normal)).scaler());

        PageFrame frame(context, u"myAccount"_qs, PageFrame::Options{.maxWidth = 860});
        frame.resize(1000, 700);
        // Placed by hand and not by the frame's layout, so page and region have to be given new
        // sizes whenever the frame changes width below.
        auto *page = new QWidget(&frame);
        page->setGeometry(0, 0, 1000, 700);
        // Builds a menu entry with a handler that does nothing. The id also names the item's
        // widget: "open" is looked up below as "menu-open".
        auto action = [](const char *id) {
            MenuAction entry;
            entry.id = QString::fromLatin1(id);
            entry.icon = PGlyph::line(59659);
            entry.onSelected = [] {};
            return entry;
        };
        auto *region = new ContextRegion(
            context, false,
            [action] {
                MenuAction more = action("open");
                // The submenu is built later, when it opens and this function has long returned,
                // so the helper is captured by copy.
                more.submenu = [action] {
                    return QList<MenuAction>{action("retry"), action("myAccount"), action("delete")};
                };
                return QList<MenuAction>{action("retry"), more, action("receipts"), action("logout"), action("delete")};
            },
            new QWidget, page);
        region->setGeometry(0, 0, 1000, 700);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // Two equal toasts and then an error with an action, so the stack is checked with repeated
        // messages and with a button in it.
        showPToast(page, context, context.t(u"saved"_qs));
        showPToast(page, context, context.t(u"saved"_qs));
        showPToast(page, context, context.t(u"error"_qs), context.t(u"retry"_qs), true, [] {});
        // The wide window's anchored menu, with a submenu open and a row lit.
        ContextRegion::openFor(region, frame.mapToGlobal(QPointF(600, 300)));
        auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
        QVERIFY(host);
        auto *more = host->levelContent(0)->findChild<PMenuItem *>(u"menu-open"_qs);
        QVERIFY(more);
        // Opens the submenu of the entry in level 0, the main menu. The level count of 2 checked
        // next confirms that both are up for the picture.
        host->openSubmenu(0, more, true);
        QCOMPARE(host->levelCount(), 2);
        QCoreApplication::processEvents();

        const QString variant = gallerySuffix(dark, language, large);
        QVERIFY(saveGalleryShot(&frame, u"overlays-"_qs + variant));
        QStringList found = faults(&frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        // The wide menu has to be gone before the frame shrinks; otherwise the narrow case could
        // find this menu and not its own.
        AnchoredMenuRoute::current()->close();
        QVERIFY(!currentMenuHost());

        // The narrow window's list panel.
        frame.resize(600, 700);
        page->setGeometry(0, 0, 600, 700);
        region->setGeometry(0, 0, 600, 700);
        ContextRegion::openFor(region, frame.mapToGlobal(QPointF(300, 300)));
        // The narrow form is asked for through ContextRegion and not as a PMenuHost, and it is
        // closed the same way.
        QVERIFY(ContextRegion::openMenu());
        QCoreApplication::processEvents();
        QVERIFY(saveGalleryShot(&frame, u"narrow-menu-"_qs + variant));
        found = faults(&frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        ContextRegion::close();
        // Back to the wide size, so the dialog is pictured at the same width as the first menu.
        frame.resize(1000, 700);
        page->setGeometry(0, 0, 1000, 700);

        // The prompt runs up to its dialog at once and then waits. It holds the context's address,
        // so the task has to end before the context goes out of scope.
        auto task = prompt(page, &context, u"password"_qs, u"hunter2"_qs, nullptr, 1, true);
        QCoreApplication::processEvents();
        DialogRoute *route = DialogRoute::current(&frame);
        QVERIFY(route);
        QVERIFY(saveGalleryShot(&frame, u"dialog-"_qs + variant));
        found = faults(&frame);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        // Closing without a value makes the prompt answer nullopt, as a cancel does. It has to
        // come before the await, which would otherwise have nothing to wait for.
        route->close();
        QCOMPARE(plimor::test::await(std::move(task)), std::nullopt);
    }

    // Uses Portuguese texts at the large size in a window 240 pixels wide, with a button, a toggle
    // and a choice row stacked above a stretch.
    void narrowColumnStillFits()
    {
        // Long translated labels in a narrow column wrap instead of spilling.
        const QHash<QString, QString> texts = galleryTexts(u"pt"_qs);
        PlimorContext context(nullptr, [texts](const QString &key) { return texts.value(key, key); });
        context.setTextScaler(PTextSize(PTextSize::large).scaler());
        QWidget window;
        layout::Column{new PButton(context, u"actionRateLimited"_qs, [] {}),
                       new ToggleRow(
                           context, u"accountRestricted"_qs, true, true, [](bool) {}, u"actionRateLimited"_qs),
                       new ChoiceRow(context, u"accountRestricted"_qs, u"a"_qs, {{u"a"_qs, u"serverTypeChat"_qs}}, {}),
                       layout::Stretch{}}
            .spacing(6)
            .padding(8)
            .attachTo(&window);
        window.resize(240, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList found = faults(&window);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
        // Proves that the label did wrap. At a width of 2000 it needs just one line, so a button
        // taller than that has several; without this check the test would also pass on a label
        // that fitted anyway.
        QVERIFY(window.findChild<PButton *>()->height() > window.findChild<PButton *>()->heightForWidth(2000));
    }
};

// As GalleryTest is declared in this .cpp, its moc output is included right after this line.
PLIMOR_UI_TEST_MAIN(GalleryTest)
#include "tst_gallery.moc"
