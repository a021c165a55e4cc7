/*
 * Keeps a sheet pinned to the bottom of its parent, at a height stored as a share of the parent's.
 * Drags, jumps and tween steps change that share through setSize, which places the widget and
 * emits sizeChanged; a resize of the parent places it again with the share unchanged. A drag runs
 * dragStart, dragMove, dragEnd, whether from the sheet's own mouse events or handed on by a child,
 * and ends by animating to the nearest snap. Dragging, jumping and animating stop a running tween
 * first, so that two movers do not compete for the size.
 */
#include "ui/kit/phone/draggable_sheet.h"

#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace plimor {

DraggableSheet::DraggableSheet(PlimorContext &context, QWidget *content, Sizes sizes, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _content(content),
      _sizes(std::move(sizes)),
      _size(0)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_content);
    _size = clamp(_sizes.initial);
    if (parent)
        parent->installEventFilter(this);
    place();
}

DraggableSheet::~DraggableSheet() = default;

qreal DraggableSheet::clamp(qreal size) const
{
    // std::clamp needs ordered bounds, so a minimum above the maximum is lowered to it. A NaN or
    // infinite size becomes the lower limit.
    const qreal low = std::min(_sizes.minimum, _sizes.maximum);
    return std::clamp(std::isfinite(size) ? size : low, low, _sizes.maximum);
}

void DraggableSheet::setSizes(Sizes sizes)
{
    // Tested before the limits are replaced: a sheet resting at 0.25 follows a minimum lowered to
    // 0.2, where clamping alone would leave it at 0.25.
    const bool atMinimum = std::abs(_size - _sizes.minimum) < 1e-9;
    _sizes = std::move(sizes);
    if (!moving())
        setSize(atMinimum ? clamp(_sizes.minimum) : clamp(_size));
}

qreal DraggableSheet::nearestSnap(qreal size, const QList<qreal> &snaps)
{
    if (snaps.isEmpty())
        return size;
    // The strict comparison below lets the earlier entry win a tie: 0.375 between snaps 0.25 and
    // 0.5 goes to whichever is listed first.
    qreal best = snaps.first();
    for (qreal snap : snaps)
        if (std::abs(snap - size) < std::abs(best - size))
            best = snap;
    return best;
}

bool DraggableSheet::moving() const
{
    return _tween && _tween->running();
}

void DraggableSheet::jumpTo(qreal size)
{
    if (_tween)
        _tween->stop();
    setSize(clamp(size));
}

void DraggableSheet::animateTo(qreal size, int durationMs)
{
    const qreal target = clamp(size);
    const auto duration = PMotion::of(_context, std::chrono::milliseconds(durationMs));
    if (_tween) {
        _tween->stop();
        // Deletion is deferred because a sizeChanged handler may call this from inside the old
        // tween's own step.
        _tween->deleteLater();
    }
    if (duration.count() <= 0) {
        setSize(target);
        return;
    }
    const qreal from = _size;
    QPointer<DraggableSheet> self(this);
    _tween = new ClockTween(
        duration, QEasingCurve::OutCubic,
        [self, from, target](qreal t) {
            if (self)
                self->setSize(from + (target - from) * t);
        },
        {}, this);
    _tween->followTickers(_context);
    _tween->start();
}

void DraggableSheet::setSize(qreal size)
{
    if (std::abs(size - _size) < 1e-12)
        return;
    _size = size;
    place();
    Q_EMIT sizeChanged(_size);
}

void DraggableSheet::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    const int height = int(std::round(host->height() * _size));
    setGeometry(0, host->height() - height, host->width(), height);
    raise();
}

bool DraggableSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void DraggableSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void DraggableSheet::dragStart(qreal y)
{
    if (_tween)
        _tween->stop();
    _dragFrom = y;
    _dragSize = _size;
}

void DraggableSheet::dragMove(qreal y)
{
    QWidget *host = parentWidget();
    if (!_dragFrom || !host || host->height() <= 0)
        return;
    // Measured from the start of the drag, not from the last move, so overshoot past a limit does
    // not add up. In a parent 800 high, a drag from y 400 to 320 adds 80 / 800, taking 0.5 to 0.6.
    setSize(clamp(_dragSize + (*_dragFrom - y) / host->height()));
}

void DraggableSheet::dragEnd()
{
    if (!_dragFrom)
        return;
    _dragFrom.reset();
    animateTo(nearestSnap(_size, _sizes.snaps));
}

void DraggableSheet::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The sheet's top edge moves during the drag, so its own coordinates would shift under the
    // pointer; the parent's stay still.
    dragStart(mapToParent(event->position()).y());
    event->accept();
}

void DraggableSheet::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragFrom)
        return QWidget::mouseMoveEvent(event);
    dragMove(mapToParent(event->position()).y());
    event->accept();
}

void DraggableSheet::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragFrom)
        return QWidget::mouseReleaseEvent(event);
    dragEnd();
    event->accept();
}

} // namespace plimor

#include "moc_draggable_sheet.cpp"
