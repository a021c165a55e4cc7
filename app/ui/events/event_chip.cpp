/*
 * Draws one calendar entry as a button and opens its details. The chip keeps the entry, its
 * compact or full form and the change callback from construction on; sizeHint() and paintEvent()
 * both branch on that form, so their paddings have to be changed together. Clicks, right clicks
 * and the menu keys all lead to open(), which starts showEventDetail() in the background. That
 * function chooses between a sheet on phones and an anchored menu elsewhere, and hands the
 * callback to the detail view, as the chip does not call it itself.
 */
#include "ui/events/event_chip.h"

#include "core/async/async.h"
#include "core/json/readers.h"
#include "ui/events/event_detail.h"
#include "ui/events/event_texts.h"
#include "ui/kit/controls/control_paint.h"
#include "ui/kit/layout/anchored_menus.h"
#include "ui/kit/menus/anchored_menu_route.h"
#include "ui/kit/menus/p_menu_panel.h"
#include "ui/kit/phone/mobile_sheet.h"
#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr char32_t chipInterestGlyph = 59661;

} // namespace

EventChip::EventChip(PlimorContext &context, CalendarEntry entry, bool compact, EventsChanged changed, QWidget *parent)
    : QAbstractButton(parent),
      _context(context),
      _entry(std::move(entry)),
      _compact(compact),
      _changed(std::move(changed))
{
    setObjectName(u"event-chip"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The tool tip and the accessible name are written once, so an entry that changes needs a new
    // chip. They carry the whole text, which the painted lines may cut short.
    plainToolTip(this, label());
    setAccessibleName(label());
    connect(this, &QAbstractButton::clicked, this, [this] { open(anchorRectOf(this), false); });
}

// Goes by the width of the whole window, not of the chip, and raises the least height in
// sizeHint() from 22 to 48.
bool EventChip::narrow() const
{
    const QWidget *top = window();
    return top && top->width() < 600;
}

QString EventChip::label() const
{
    const QString kind = eventKind(_entry.event);
    // The text key is put together from the kind, so each kind that eventKind() can return needs
    // its own calKind_ text.
    return eventName(_context.language(), _entry.event) + u" · "_s + _context.t(u"calKind_"_s + kind) + u" · "_s +
           entryPeriod(_context, _entry);
}

// The compact form holds one small line, the full one a small line and two body lines. With line
// heights of 15 and 20, compact gives max(22, 15 + 6) + 3 = 25 and full gives 55 + 16 + 3 = 74.
// The last 3 are the strip paintEvent() leaves free at the bottom.
QSize EventChip::sizeHint() const
{
    const QFontMetricsF small(_context.font(_context.theme().text.bodySmall.withSize(12)));
    const QFontMetricsF body(_context.font(_context.theme().text.bodyMedium));
    const int text = _compact ? qCeil(small.height()) : qCeil(small.height() + 2 * body.height());
    const int padding = _compact ? 6 : 16;
    return QSize(120, std::max(narrow() ? 48 : 22, text + padding) + 3);
}

// Lets a layout make the chip far narrower than the 120 of the hint, as a month column may need;
// the texts are then cut with an ellipsis.
QSize EventChip::minimumSizeHint() const
{
    return QSize(24, std::min(sizeHint().height(), 22));
}

void EventChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString kind = eventKind(_entry.event);
    const QColor colour = kindColor(_context, kind);
    // The half pixels keep the 1 px edge sharp, and the other 3 at the bottom stay unpainted as a
    // gap between stacked chips.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -3.5);
    QPainterPath shape;
    shape.addRoundedRect(body, 8, 8);
    QColor fill = colour;
    fill.setAlphaF(0.12);
    QColor edge = colour;
    edge.setAlphaF(0.30);
    painter.fillPath(shape, fill);
    // Laid over the fill already drawn; a press wins over hovering.
    if (isDown() || underMouse()) {
        QColor ink = colour;
        ink.setAlphaF(isDown() ? 0.16 : 0.08);
        painter.fillPath(shape, ink);
    }
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);
    painter.save();
    // The stripe is a plain rectangle, so the clip gives it the chip's rounded corners. It is
    // lifted again before the icons and texts are drawn.
    painter.setClipPath(shape);
    painter.fillRect(QRectF(body.left(), body.top(), 3, body.height()), colour);
    painter.restore();

    const qreal padX = _compact ? 6 : 12;
    const qreal padY = _compact ? 3 : 8;
    // The room left for text, taken up from both ends: the mark uses 20 px on the right and the
    // icon 19 on the left. Both must come before the texts, which are cut to the width that
    // remains.
    QRectF content = body.adjusted(padX, padY, -padX, -padY);
    const bool interested = _entry.event.value(u"interested").isTrue();
    if (interested) {
        const QRectF mark(content.right() - 16, content.center().y() - 8, 16, 16);
        paintGlyph(painter, mark, PGlyph::line(chipInterestGlyph), 16, colour);
        content.setRight(mark.left() - 4);
    }
    const QRectF iconBox(content.left(), _compact ? content.center().y() - 7 : content.top(), 14, 14);
    paintGlyph(painter, iconBox, PGlyph::line(kindIcon(kind)), 14, colour);
    content.setLeft(iconBox.right() + 5);
    const QString name = eventName(_context.language(), _entry.event);
    const QFont small = _context.font(_context.theme().text.bodySmall.withSize(12));
    const ColorScheme &colors = _context.colors();
    if (_compact) {
        painter.setFont(small);
        painter.setPen(colors.onSurface);
        // The time comes first, so a narrow chip loses the end of the name before it loses the
        // time.
        const QString line = entryTime(_context, _entry) + u' ' + name;
        painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetricsF(small).elidedText(line, Qt::ElideRight, content.width()));
    } else {
        painter.setFont(small);
        painter.setPen(colors.onSurfaceVariant);
        const QFontMetricsF smallMetrics(small);
        const QString first = entryTime(_context, _entry) + u" · "_s + _context.t(u"calKind_"_s + kind);
        painter.drawText(QRectF(content.left(), content.top(), content.width(), smallMetrics.height()),
                         Qt::AlignLeft | Qt::TextSingleLine,
                         smallMetrics.elidedText(first, Qt::ElideRight, content.width()));
        const QFont bodyFont = _context.font(_context.theme().text.bodyMedium);
        const QFontMetricsF bodyMetrics(bodyFont);
        painter.setFont(bodyFont);
        painter.setPen(colors.onSurface);
        // Two lines at most, the second cut with an ellipsis.
        QString lineOne = name;
        QString lineTwo;
        // Drops characters until the start of the name fits, keeping at least one, then goes back
        // to the last space. If 16 characters of "Spring market opening" fit, the cut falls at the
        // space at 13 and "opening" goes to the second line. A long word without a space is split
        // where it stops fitting.
        if (bodyMetrics.horizontalAdvance(name) > content.width()) {
            int cut = int(name.size());
            while (cut > 1 && bodyMetrics.horizontalAdvance(name.left(cut)) > content.width())
                --cut;
            const int space = int(name.left(cut).lastIndexOf(u' '));
            if (space > 0)
                cut = space;
            lineOne = name.left(cut);
            // Trimmed because the cut leaves the space at the start of the rest.
            lineTwo = bodyMetrics.elidedText(name.mid(cut).trimmed(), Qt::ElideRight, content.width());
        }
        const qreal top = content.top() + smallMetrics.height() + 2;
        painter.drawText(QRectF(content.left(), top, content.width(), bodyMetrics.height()),
                         Qt::AlignLeft | Qt::TextSingleLine, lineOne);
        if (!lineTwo.isEmpty())
            painter.drawText(QRectF(content.left(), top + bodyMetrics.height(), content.width(), bodyMetrics.height()),
                             Qt::AlignLeft | Qt::TextSingleLine, lineTwo);
    }
    paintFocusRing(painter, this, body, 8, _context);
}

// A right press is not passed on, so it cannot also count as a click. It opens the menu at the
// pointer, given as a rectangle without size; on phones it does nothing.
void EventChip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (!_context.mobile())
            open(QRectF(event->globalPosition(), QSizeF(0, 0)), true);
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

// With no pointer to go by, the menu is anchored to the chip itself. Other keys go to the button,
// which turns the space bar into a click.
void EventChip::keyPressEvent(QKeyEvent *event)
{
    const bool menuKey =
        event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        event->accept();
        open(anchorRectOf(this), true);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Returns at once. The coroutine gets its own copies of the entry and the callback, so it does not
// depend on the chip's members.
void EventChip::open(QRectF anchor, bool menu)
{
    runInBackground(showEventDetail(this, &_context, _entry, anchor, _changed, menu), u"event detail"_s);
}

// The chip may be deleted while the details are open, for example by a reload, so it is held by a
// guarded pointer and the rest is copied. `plimor` is a plain pointer and has to outlive the sheet
// or menu.
QCoro::Task<> showEventDetail(QPointer<QWidget> context, PlimorContext *plimor, CalendarEntry entry, QRectF anchor,
                              EventsChanged changed, bool menu)
{
    if (!context)
        co_return;
    if (plimor->mobile()) {
        const QString title = eventName(plimor->language(), entry.event);
        const MobileSheetBuilder sheet = [entry, changed](PlimorContext &sheetContext, QScrollArea *) -> QWidget * {
            auto *holder = new QWidget;
            auto *column = new QVBoxLayout(holder);
            column->setContentsMargins(16, 16, 16, 16);
            // A sheet has no pointer position to refer to, so `menu` and `anchor` play no part on
            // phones.
            column->addWidget(new EventDetail(sheetContext, entry, changed, false, std::nullopt));
            return holder;
        };
        co_await showMobileSheet(context, plimor, sheet, title);
        co_return;
    }
    // The context menu opens at the pointer and is 300 wide; the details opened by a click sit
    // below the chip and are 430 wide.
    AnchoredMenuOptions options;
    options.placement = menu ? PMenuPlacement::cursor : PMenuPlacement::below;
    const int width = menu ? 300 : 430;
    const MenuBuilder menuBuilder = [plimor, entry, changed, menu, anchor, width]() -> QWidget * {
        // Only the context menu passes its anchor on to the detail view; after a click the view
        // gets none.
        return new PMenuPanel(
            *plimor,
            {new EventDetail(*plimor, entry, changed, menu, menu ? std::optional<QRectF>(anchor) : std::nullopt)},
            width, QMargins(8, 8, 8, 8));
    };
    co_await showAnchoredMenu(anchor, menuBuilder, context, plimor, options);
}

} // namespace plimor
