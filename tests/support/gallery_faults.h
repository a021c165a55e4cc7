#pragma once

// What a gallery row or a journey's picture must not show: a control that a
// screen reader cannot name, and geometry a person sees as broken: a label
// or text cut short or drawn past its widget, visible siblings covering each
// other, a child outside its parent that no scroll area brings into view, a
// blank band in a card, a sheet or a dialog, and a dialog's content with no
// surface under it.

#include "ui/kit/controls/p_button.h"
#include "ui/kit/controls/panel.h"
#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/controls/plimor_tile.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/page/text_view.h"
#include "ui/kit/phone/mobile_cards.h"
#include "ui/kit/phone/mobile_sheet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsEffect>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace plimor::test {

// The tallest blank band a card, a sheet or a dialog may hold: more reads
// as a piece missing rather than as air.
inline constexpr int blankBandLimit = 48;

inline QString faultName(const QWidget *widget)
{
    return QStringLiteral("%1 \"%2\" %3")
        .arg(QLatin1String(widget->metaObject()->className()), widget->accessibleName().left(40), widget->objectName());
}

// The layer that tips and toasts live in, and the layers over a window.
inline bool isOverlay(const QWidget *widget)
{
    return isMarkedOverlay(widget) || widget->objectName() == QStringLiteral("plimor-overlay");
}

// True when the text of a plain label needs more room than its contents
// have: cut by its height, or past its width for a line that cannot wrap.
// The label measures itself as it lays its text out: a measure of our own
// broke Japanese lines elsewhere than the label and saw cuts it never drew.
inline bool labelTextOutside(const QLabel *label)
{
    const QString text = label->text();
    if (text.isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return false;
    const QRect contents =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (contents.width() <= 0 || contents.height() <= 0)
        return true;
    if (label->wordWrap())
        return label->heightForWidth(label->width()) > label->height() + 1;
    const QSize needed = label->sizeHint();
    return needed.width() > label->width() + 1 || needed.height() > label->height() + 1;
}

// A view that draws nothing of its own: a plain container or spacer.
inline bool drawsNothing(const QWidget *widget)
{
    return widget->metaObject() == &QWidget::staticMetaObject && !widget->autoFillBackground();
}

// True when `upper` and `lower`, siblings that both draw, share at least a
// quarter of the smaller one: a badge on an avatar's corner is a mark, one
// over most of a button covers it.
inline bool coversSibling(const QWidget *upper, const QWidget *lower)
{
    if (drawsNothing(upper) || drawsNothing(lower))
        return false;
    const QRect common = upper->geometry() & lower->geometry();
    if (common.width() <= 1 || common.height() <= 1)
        return false;
    const auto area = [](const QRect &rect) { return qint64(rect.width()) * rect.height(); };
    const qint64 smaller = std::min(area(upper->geometry()), area(lower->geometry()));
    return area(common) * 4 >= smaller;
}

// The part of `widget` its ancestors up to `top` leave in view, in `top`'s
// coordinates.
inline QRect shownPart(const QWidget *widget, const QWidget *top)
{
    QRect part = widget->rect();
    const QWidget *at = widget;
    while (at && at != top) {
        part.translate(at->pos());
        at = at->parentWidget();
        if (at)
            part &= at->rect();
    }
    return part;
}

// What a person sees as content inside `card`: every view that draws (a
// picture's box with its caption over it counts whole), and any view with
// nothing inside; a bare QWidget draws nothing, and a scroll area's or a
// stack's own parts are only frames.
inline std::vector<QRect> contentParts(const QWidget *card, const QWidget *root)
{
    std::vector<QRect> parts;
    for (const QWidget *widget : card->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(root) || isOverlay(widget))
            continue;
        const bool bare = drawsNothing(widget);
        bool holdsShown = false;
        for (const QObject *child : widget->children())
            if (child->isWidgetType() && static_cast<const QWidget *>(child)->isVisibleTo(root)) {
                holdsShown = true;
                break;
            }
        const bool frame = qobject_cast<const QAbstractScrollArea *>(widget) ||
                           qobject_cast<const QStackedWidget *>(widget) ||
                           widget->objectName() == QStringLiteral("qt_scrollarea_viewport");
        if (bare || (holdsShown && frame))
            continue;
        const QRect part = shownPart(widget, card);
        if (!part.isEmpty())
            parts.push_back(part);
    }
    return parts;
}

// The tallest run of rows of `card` that no content crosses, with its top.
inline std::pair<int, int> tallestBlankBand(const QWidget *card, const QWidget *root)
{
    std::vector<QRect> parts = contentParts(card, root);
    std::sort(parts.begin(), parts.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    int covered = 0;
    std::pair<int, int> tallest{0, 0};
    for (const QRect &part : parts) {
        if (part.top() - covered > tallest.first)
            tallest = {part.top() - covered, covered};
        covered = std::max(covered, part.bottom() + 1);
    }
    if (!parts.empty() && card->height() - covered > tallest.first)
        tallest = {card->height() - covered, covered};
    return tallest;
}

inline bool isCard(const QWidget *widget)
{
    return isMarkedCard(widget) || qobject_cast<const Panel *>(widget) ||
           qobject_cast<const MobileCardSurface *>(widget) || qobject_cast<const MobileSheet *>(widget) ||
           qobject_cast<const PMenuPanel *>(widget) ||
           (widget->parentWidget() && qobject_cast<const DialogRoute *>(widget->parentWidget()) &&
            static_cast<const DialogRoute *>(widget->parentWidget())->page() == widget);
}

// True when some point well inside `page` (clear of its rounded corners)
// shows what lies under the page: its content floats on the barrier.
inline bool floatsWithoutSurface(QWidget *page)
{
    if (page->width() < 48 || page->height() < 48)
        return false;
    QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // What the page paints, not a moment of its opening or closing fade,
    // which draws any surface part-transparent.
    QGraphicsEffect *fade = page->graphicsEffect();
    const bool fading = fade && fade->isEnabled();
    if (fading)
        fade->setEnabled(false);
    page->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (fading)
        fade->setEnabled(true);
    const int inset = 20;
    for (int y = inset; y < page->height() - inset; y += 8)
        for (int x = inset; x < page->width() - inset; x += 8)
            if (qAlpha(image.pixel(x, y)) < 255)
                return true;
    return false;
}

// A child of a scroll area's viewport that the area's bars can bring whole
// into view.
inline bool reachableInScroll(const QWidget *widget, const QWidget *viewport)
{
    const auto *area = qobject_cast<const QAbstractScrollArea *>(viewport->parentWidget());
    // An item view places its editors as it scrolls.
    if (!area || qobject_cast<const QAbstractItemView *>(area))
        return true;
    const QScrollBar *across = area->horizontalScrollBar();
    const QScrollBar *down = area->verticalScrollBar();
    // Where the child lies in what the area scrolls over, at the bars'
    // first value.
    const QRect placed =
        widget->geometry().translated(across->value() - across->minimum(), down->value() - down->minimum());
    const QRect reach(0, 0, viewport->width() + across->maximum() - across->minimum(),
                      viewport->height() + down->maximum() - down->minimum());
    return reach.contains(placed);
}

} // namespace plimor::test

inline QStringList galleryFaults(QWidget *root)
{
    using namespace plimor;
    using namespace plimor::test;
    // Views a rebuild retired are still children until their deletion runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList found;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        if (widget != root && (!widget->isVisibleTo(root) || widget->objectName() == QStringLiteral("plimor-overlay")))
            continue;
        // A window's place is on the screen, not in its parent; a view with
        // no size draws nothing, wherever it stands; a sliding panel is put
        // aside past its parent's edge.
        QWidget *parent =
            widget == root || widget->isWindow() || widget->geometry().isEmpty() || isMarkedSliding(widget)
                ? nullptr
                : widget->parentWidget();
        if (parent && parent->objectName() == QStringLiteral("qt_scrollarea_viewport")) {
            if (!reachableInScroll(widget, parent))
                found << QStringLiteral("out of its scroll area's reach: %1 %2 in %3")
                             .arg(faultName(widget), QDebug::toString(widget->size()),
                                  QDebug::toString(parent->size()));
        } else if (parent && !parent->rect().adjusted(-1, -1, 1, 1).contains(widget->geometry())) {
            found << QStringLiteral("outside its parent: %1 %2 in %3")
                         .arg(faultName(widget), QDebug::toString(widget->geometry()),
                              QDebug::toString(parent->rect()));
        }
        if (qobject_cast<QAbstractButton *>(widget) && widget->focusPolicy() != Qt::NoFocus &&
            widget->accessibleName().isEmpty())
            found << QStringLiteral("no accessible name: ") + faultName(widget);
        if (auto *button = qobject_cast<PButton *>(widget);
            button && button->heightForWidth(button->width()) > button->height())
            found << QStringLiteral("label cut: ") + faultName(widget);
        if (auto *text = qobject_cast<TextView *>(widget); text && text->isCut())
            found << QStringLiteral("text cut: ") + text->text();
        if (auto *label = qobject_cast<QLabel *>(widget); label && labelTextOutside(label))
            found << QStringLiteral("text outside its label: %1 %2")
                         .arg(label->text().left(40), QDebug::toString(label->size()));
        // A tile draws its own text: no slot of it may lie over that text.
        if (auto *tile = qobject_cast<PlimorTile *>(widget)) {
            const QRect text = tile->textArea();
            for (QObject *child : tile->children())
                if (child->isWidgetType() && static_cast<QWidget *>(child)->isVisibleTo(root) &&
                    !isOverlay(static_cast<QWidget *>(child))) {
                    const QRect common = static_cast<QWidget *>(child)->geometry() & text;
                    if (common.width() > 1 && common.height() > 1)
                        found << QStringLiteral("covers a tile's text: %1 over \"%2\"")
                                     .arg(faultName(static_cast<QWidget *>(child)), tile->accessibleName().left(40));
                }
        }
        // A stack shows one page; a scroll area's parts are placed by it.
        if (!qobject_cast<QStackedWidget *>(widget) && !qobject_cast<QAbstractScrollArea *>(widget)) {
            QList<QWidget *> shown;
            for (QObject *child : widget->children())
                if (child->isWidgetType() && static_cast<QWidget *>(child)->isVisibleTo(root) &&
                    !isOverlay(static_cast<QWidget *>(child)) && !static_cast<QWidget *>(child)->isWindow())
                    shown << static_cast<QWidget *>(child);
            for (int i = 0; i < shown.size(); ++i)
                for (int j = i + 1; j < shown.size(); ++j) {
                    if (coversSibling(shown[j], shown[i]))
                        found << QStringLiteral("covers a sibling: %1 %2 and %3 %4")
                                     .arg(faultName(shown[i]), QDebug::toString(shown[i]->geometry()),
                                          faultName(shown[j]), QDebug::toString(shown[j]->geometry()));
                }
        }
        if (isCard(widget)) {
            const auto [band, at] = tallestBlankBand(widget, root);
            if (band > blankBandLimit)
                found << QStringLiteral("blank band of %1 px at %2 in %3 %4")
                             .arg(band)
                             .arg(at)
                             .arg(faultName(widget), QDebug::toString(widget->size()));
        }
        if (auto *route = qobject_cast<DialogRoute *>(widget);
            route && route->page() && route->page()->isVisibleTo(root) && floatsWithoutSurface(route->page()))
            found << QStringLiteral("dialog content on no surface: ") + faultName(route->page());
    }
    return found;
}
