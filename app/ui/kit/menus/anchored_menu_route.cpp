#include "ui/kit/menus/anchored_menu_route.h"

#include "ui/kit/controls/plimor_dialog.h"
#include "ui/kit/layout/geometry_marks.h"
#include "ui/kit/menus/p_menu_host.h"
#include "ui/kit/theme/motion.h"
#include "ui/kit/theme/plimor_context.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace plimor {

namespace {

// The menu's opening and closing: it fades in while it grows from 97 % to
// full size about the edge that faces its anchor.
class MenuTransition : public QGraphicsEffect {
public:
    MenuTransition(QPointF origin, QObject *parent) : QGraphicsEffect(parent), _origin(origin) {}

    void setProgress(qreal progress)
    {
        _progress = progress;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        painter->save();
        painter->setOpacity(painter->opacity() * _progress);
        // At progress 0.5 the scale is 0.985, so a point 100 pixels from the origin is drawn 98.5
        // away, while the origin itself stays put.
        const qreal scale = 0.97 + 0.03 * _progress;
        painter->translate(_origin);
        painter->scale(scale, scale);
        painter->translate(-_origin);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    QPointF _origin;
    qreal _progress = 0;
};

// Runs the transition on `host` from `from` to `to` on an ease-out-cubic
// curve; `done` runs at the end (at once when animations are off).
void transition(PlimorContext &context, PMenuHost *host, std::chrono::milliseconds duration, qreal from, qreal to,
                std::function<void()> done = {})
{
    // A menu closed while it opens turns back from where it is.
    if (auto *running = host->findChild<QVariantAnimation *>(QStringLiteral("menu-transition"))) {
        // An opening stopped at 0.6 closes from 0.6, whatever start was passed in. Stopping in
        // mid-run does not emit finished, so the opening's end handler stays quiet and cannot
        // clear the new effect.
        from = running->currentValue().toReal();
        running->stop();
    }
    if (duration.count() == 0) {
        host->setGraphicsEffect(nullptr);
        if (done)
            done();
        return;
    }
    QPointF origin = host->rect().center();
    if (QWidget *root = host->levelContent(0)) {
        const QRect level(root->mapTo(host, QPoint(0, 0)), root->size());
        const bool above = host->rootPlacement() == PMenuPlacement::above;
        // A level at (100, 40) of 200 × 300 grows from x 199 and y 339 when it stands above its
        // anchor, and from y 40 otherwise.
        origin = QPointF(level.center().x(), above ? level.bottom() : level.top());
    }
    auto *effect = new MenuTransition(origin, host);
    effect->setProgress(from);
    // The host takes ownership and deletes the effect it had, which also ends that effect's
    // connection to the earlier animation.
    host->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(host);
    animation->setObjectName(QStringLiteral("menu-transition"));
    animation->setDuration(int(duration.count()));
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    context.followTickers(animation);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant &value) { effect->setProgress(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, host, [host, done] {
        host->setGraphicsEffect(nullptr);
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

AnchoredMenuRoute::AnchoredMenuRoute(PlimorContext &context, QWidget *window, PMenuLevel root, bool dismissCurrent)
    : QWidget(window),
      _context(context),
      _dismissCurrent(dismissCurrent),
      _previousHost(currentMenuHost()),
      _previousFocus(QApplication::focusWidget())
{
    // The menu's layer lies over the window by design.
    markOverlay(this);
    setObjectName(QStringLiteral("plimor-menu-route"));
    setAccessibleName(context.t(QStringLiteral("dismiss")));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    window->installEventFilter(this);
    _host = new PMenuHost(
        std::move(root), [this] { close(); }, this);
    _host->setGeometry(rect());
    show();
    raise();
    _host->setFocus(Qt::PopupFocusReason);
    transition(context, _host, PMotion::of(context, openDuration), 0.0, 1.0);
}

AnchoredMenuRoute::~AnchoredMenuRoute()
{
    // A window closed under the menu still ends the wait.
    if (!_finished) {
        _finished = true;
        // Connections are cut in the QObject base destructor, which runs after this body, so
        // listeners still hear this. The invalid QVariant stands for no result.
        Q_EMIT finished(QVariant());
    }
}

AnchoredMenuRoute *AnchoredMenuRoute::of(const QWidget *widget)
{
    for (const QWidget *at = widget; at; at = at->parentWidget())
        if (auto *route = qobject_cast<const AnchoredMenuRoute *>(at))
            return const_cast<AnchoredMenuRoute *>(route);
    return nullptr;
}

AnchoredMenuRoute *AnchoredMenuRoute::current()
{
    auto *host = qobject_cast<PMenuHost *>(currentMenuHost());
    return host ? of(host) : nullptr;
}

void AnchoredMenuRoute::close(QVariant result)
{
    if (_finished)
        return;
    // Set before anything that can call back in here, so that a nested close() returns at once.
    _finished = true;
    // While it fades, the menu lets clicks through to the page.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A closing menu no longer counts as open: tips may show again and the
    // next right-click opens its own menu at once.
    clearCurrentMenuHost(_host);
    // A menu opened without dismissing the one before it gives the current place back, unless that
    // one's route is closing too.
    if (!_dismissCurrent && _previousHost) {
        auto *previous = qobject_cast<PMenuHost *>(_previousHost.data());
        AnchoredMenuRoute *outer = previous ? of(previous) : nullptr;
        if (!outer || !outer->closing())
            setCurrentMenuHost(_previousHost);
    }
    // Keys go back where they were before the menu opened.
    if (QWidget *focus = QApplication::focusWidget(); !focus || isAncestorOf(focus)) {
        // Reached when nothing, or something inside the menu, has the focus; a control focused
        // elsewhere meanwhile keeps it.
        if (_previousFocus && _previousFocus->isVisible() && !isAncestorOf(_previousFocus))
            _previousFocus->setFocus(Qt::PopupFocusReason);
        else
            _host->clearFocus();
    }
    // The result goes out before the fade, so the caller does not wait for the animation.
    Q_EMIT finished(result);
    QPointer<AnchoredMenuRoute> self(this);
    // Deletion is deferred because close() can be running inside a call from the host, which is a
    // child of this route.
    auto remove = [self] {
        if (self)
            self->deleteLater();
    };
    // A fade would not be seen in a hidden window, so the route goes without one.
    if (!parentWidget()->isVisible()) {
        hide();
        remove();
        return;
    }
    transition(_context, _host, PMotion::of(_context, closeDuration), 1.0, 0.0, [self, remove] {
        if (self)
            self->hide();
        remove();
    });
}

void AnchoredMenuRoute::mousePressEvent(QMouseEvent *event)
{
    // Only presses outside every level reach the route.
    close();
    // Accepting the press keeps it from going on to the window, so the click that dismisses a menu
    // does nothing else there.
    event->accept();
}

bool AnchoredMenuRoute::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            _host->setGeometry(rect());
            break;
        // A window that sends both events reaches close() twice; the second call finds _finished
        // set and returns.
        case QEvent::Hide:
        case QEvent::Close:
            close();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

AnchoredMenuRoute *openAnchoredMenu(PlimorContext &plimor, QWidget *context, QRectF anchor, MenuBuilder builder,
                                    AnchoredMenuOptions options)
{
    if (!context)
        return nullptr;
    // The open menu is dismissed first, because the new route's constructor records whatever host
    // and focus are current.
    if (options.dismissCurrent) {
        if (auto *current = qobject_cast<PMenuHost *>(currentMenuHost()))
            current->dismiss();
    }
    PMenuLevel root;
    // A menu given no place would open in the window's corner.
    if (isEmptyAnchor(anchor)) {
        reportEmptyAnchor(context, "menu opened from an empty anchor");
        anchor = fallbackAnchor(context);
    }
    root.anchor = anchor;
    root.builder = std::move(builder);
    root.placement = options.placement;
    root.alignEnd = options.alignEnd;
    root.gap = options.gap;
    return new AnchoredMenuRoute(plimor, context->window(), std::move(root), options.dismissCurrent);
}

QCoro::Task<QVariant> showAnchoredMenu(QRectF anchor, MenuBuilder builder, QPointer<QWidget> context,
                                       PlimorContext *plimor, AnchoredMenuOptions options)
{
    if (!context || !plimor)
        co_return QVariant();
    AnchoredMenuRoute *route = openAnchoredMenu(*plimor, context, anchor, std::move(builder), options);
    // The wait listens to an object of its own: the route may be destroyed
    // with its window while the wait is on.
    auto relay = std::make_unique<DialogResultRelay>();
    QObject::connect(route, &AnchoredMenuRoute::finished, relay.get(), &DialogResultRelay::finished);
    // Resumes on close() or, failing that, on the route's destruction, which gives an invalid
    // QVariant. The relay belongs to the coroutine's frame, so it can outlast the route.
    const QVariant result = co_await qCoro(relay.get(), &DialogResultRelay::finished);
    co_return result;
}

} // namespace plimor

#include "moc_anchored_menu_route.cpp"
