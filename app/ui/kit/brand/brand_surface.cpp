/*
 * Paints a rounded, tinted panel around one optional child and keeps that child from covering the
 * panel's corners. The colours come from the theme at paint time, so an appearance change only
 * asks for a repaint. The child's mask depends on the geometry of both widgets, so it is
 * recomputed when either one resizes or when the child moves.
 */
#include "ui/kit/brand/brand_surface.h"

#include "ui/kit/theme/plimor_context.h"
#include "ui/kit/theme/plimor_surfaces.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>

namespace plimor {

namespace {

QColor over(const QColor &top, qreal opacity, const QColor &ground)
{
    const auto mix = [opacity](int a, int b) { return int(std::lround(a * opacity + b * (1 - opacity))); };
    return QColor(mix(top.red(), ground.red()), mix(top.green(), ground.green()), mix(top.blue(), ground.blue()),
                  ground.alpha());
}

} // namespace

qreal detail::OrvaneWings::span(const QSizeF &panel)
{
    return std::min<qreal>(std::min(panel.width(), panel.height()), 200);
}

void detail::OrvaneWings::paint(QPainter &painter, const QSizeF &panel) const
{
    const qreal v = span(panel);
    if (v <= 0)
        return;
    // Two curves lead from the origin out to the tip at (0.6, 0.9) of the span and back to (0,
    // 0.25); closing adds the straight edge.
    QPainterPath wing(QPointF(0, 0));
    wing.quadTo(QPointF(0.7 * v, 0.15 * v), QPointF(0.6 * v, 0.9 * v));
    wing.quadTo(QPointF(0.13 * v, 0.85 * v), QPointF(0, 0.25 * v));
    wing.closeSubpath();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // On a panel 400 wide with a span of 200 the origin lands at (260, -70). The wing's top lies
    // above the panel, so the caller has to clip.
    painter.translate(panel.width() - 0.7 * v, -0.35 * v);
    painter.fillPath(wing, colour);
    // These steps add to the first translation: the origin moves to (244, -46) in the same
    // example, and the negative x scale turns the smaller wing to the left.
    painter.translate(-0.08 * v, 0.12 * v);
    painter.scale(-0.7, 0.7);
    painter.fillPath(wing, colour);
    painter.restore();
}

PBrandSurface::PBrandSurface(PlimorContext &context, QWidget *child, int padding, qreal radius, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _child(child),
      _radius(radius)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    if (child) {
        layout->addWidget(child);
        // The layout can move or resize the child without the surface itself being resized, and
        // the mask must follow then too.
        child->installEventFilter(this);
    }
    connect(&context, &PlimorContext::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QColor PBrandSurface::tint(const PlimorTheme &theme)
{
    return theme.isDark() ? QColor(0xFFF3C969) : QColor(0xFF785600);
}

QList<QColor> PBrandSurface::colors(const PlimorTheme &theme)
{
    // The paint handler takes the first entry, so the list must not be empty.
    return {over(tint(theme), 0.04, PlimorSurfaces::ofTheme(theme).card)};
}

detail::OrvaneWings PBrandSurface::wings() const
{
    return {withOpacity(tint(_context.theme()), 0.08)};
}

void PBrandSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the 1-pixel outline falls wholly inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, _radius, _radius);
    painter.fillPath(outline, colors(_context.theme()).constFirst());
    painter.save();
    painter.setClipPath(outline);
    wings().paint(painter, QSizeF(size()));
    // The clip ends before the outline is stroked; it runs along the middle of the line and would
    // cut off its outer half.
    painter.restore();
    painter.strokePath(outline, QPen(withOpacity(_context.colors().primary, 0.3), 1));
}

void PBrandSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    clipChild();
}

bool PBrandSurface::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        clipChild();
    return QWidget::eventFilter(watched, event);
}

// A child paints over the surface: an opaque one would square the corners
// off. It keeps the outline's inside, so the outline itself stays drawn.
void PBrandSurface::clipChild()
{
    if (!_child)
        return;
    const QRect area = _child->geometry();
    const qreal inset = 1;
    const qreal radius = std::max<qreal>(0, _radius - inset);
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
    // A child clear of the corners needs no mask, and one left from an earlier geometry is
    // removed. With padding 16 and radius 12 the child stays clear; with padding 0 it is cut.
    if (area.isEmpty() || inside.contains(QRectF(area))) {
        _child->clearMask();
        return;
    }
    // A mask is in the child's own coordinates: for a child at (4, 4), the surface point (10, 10)
    // becomes (6, 6).
    const QPolygon shape = inside.translated(-area.topLeft()).toFillPolygon().toPolygon();
    _child->setMask(QRegion(shape) & QRegion(_child->rect()));
}

} // namespace plimor

#include "moc_brand_surface.cpp"
