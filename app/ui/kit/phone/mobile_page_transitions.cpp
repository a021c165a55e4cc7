/*
 * Slides a page in over its host and lets a drag that starts at the left edge push it out again.
 * One fraction, the position, drives the movement: tweens and drags both write it through
 * setPosition, which turns it into the page's geometry. The constructor starts the slide from 1 to
 * 0, and letting go of a drag starts the next one. A finished pop only emits poppedBack; the frame
 * does not delete itself.
 */
#include "ui/kit/phone/mobile_page_transitions.h"

#include "ui/kit/motion/clock_tween.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace plimor {

QWidget *MobilePageTransitionsBuilder::buildTransitions(PlimorContext &context, QWidget *host, QWidget *page)
{
    // The default motion duration says whether anything moves at all.
    if (PMotion::of(context).count() == 0) {
        page->setParent(host);
        page->setGeometry(host->rect());
        page->show();
        page->raise();
        return page;
    }
    return new MobilePageTransition(context, host, page);
}

MobilePageTransition::MobilePageTransition(PlimorContext &context, QWidget *host, QWidget *page)
    : QWidget(host),
      _context(context),
      _page(page)
{
    setObjectName(QStringLiteral("mobile-page-transition"));
    page->setParent(this);
    page->show();
    host->installEventFilter(this);
    setGeometry(host->rect());
    // Puts the page fully off to the right before the frame is shown, so that it does not appear
    // in place first.
    setPosition(1);
    show();
    raise();
    animateTo(0, false);
}

bool MobilePageTransition::running() const
{
    return _tween && _tween->running();
}

void MobilePageTransition::setPosition(qreal position)
{
    _position = std::clamp(position, 0.0, 1.0);
    // In a frame 400 wide, position 0.25 puts the page at x = 100. Only x follows the position;
    // the page keeps the frame's full size.
    if (_page)
        _page->setGeometry(int(std::round(_position * width())), 0, width(), height());
}

void MobilePageTransition::animateTo(qreal position, bool popWhenDone)
{
    // The old tween goes first, so that two never write the position at once.
    delete _tween;
    const qreal from = _position;
    _tween = new ClockTween(
        PMotion::of(_context, MobilePageTransitionsBuilder::transitionDuration), QEasingCurve(QEasingCurve::OutCubic),
        [this, from, position](qreal t) { setPosition(from + (position - from) * t); },
        [this, popWhenDone] {
            if (popWhenDone)
                Q_EMIT poppedBack();
        },
        this);
    _tween->followTickers(_context);
    _tween->start();
}

bool MobilePageTransition::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        // The same fraction is applied again because its pixel offset depends on the new width.
        setPosition(_position);
    }
    return QWidget::eventFilter(watched, event);
}

void MobilePageTransition::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().x() <= MobilePageTransitionsBuilder::edgeWidth) {
        _dragStart = event->position().x();
        // A running slide would otherwise keep moving the page against the pointer.
        if (_tween)
            _tween->stop();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MobilePageTransition::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragStart) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setPosition((event->position().x() - *_dragStart) / std::max(1, width()));
}

void MobilePageTransition::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragStart) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _dragStart.reset();
    // A press at x = 10 let go at x = 110 in a frame 400 wide gives 0.25, so the page slides back
    // in; let go at x = 160 gives 0.375 and it pops.
    const bool back = _position > 1.0 / 3.0;
    animateTo(back ? 1 : 0, back);
}

} // namespace plimor

#include "moc_mobile_page_transitions.cpp"
