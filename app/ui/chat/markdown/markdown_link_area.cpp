/*
 * Makes a rectangle over drawn text behave as a link. A left press and release inside it count as
 * a tap, which calls back with the area's rectangle in screen coordinates, and hovering fills it
 * with the theme's hover colour.
 */
#include "ui/chat/markdown/markdown_link_area.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/tips/plain_tool_tip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

constexpr qreal linkAreaRadius = 3;

} // namespace

MarkdownLinkArea::MarkdownLinkArea(PlimorContext &context, const QString &tip, std::function<void(QRectF)> onTap,
                                   QWidget *parent)
    : QWidget(parent),
      _context(context),
      _onTap(std::move(onTap))
{
    setObjectName(u"markdown-link"_s);
    plainToolTip(this, tip);
    setAccessibleName(tip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void MarkdownLinkArea::mousePressEvent(QMouseEvent *event)
{
    // Another button clears the flag, so a right press while the left one is held cancels the tap.
    _pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void MarkdownLinkArea::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tapped = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the callback runs, so one press gives at most one tap.
    _pressed = false;
    event->accept();
    if (tapped && _onTap)
        _onTap(QRectF(mapToGlobal(QPointF(0, 0)), QSizeF(size())));
}

void MarkdownLinkArea::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    _hovered = true;
    update();
}

void MarkdownLinkArea::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    _hovered = false;
    update();
}

void MarkdownLinkArea::paintEvent(QPaintEvent *)
{
    // Without the pointer over it the area paints nothing, and the text below shows unchanged.
    if (!_hovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), linkAreaRadius, linkAreaRadius);
    painter.fillPath(path, _context.theme().hoverColor);
}

} // namespace plimor
