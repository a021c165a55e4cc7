/*
 * Runs a coroutine load and swaps one child view for the next as the phase moves on. Showing,
 * scrolling and the event filter lead to startWhenInView(), which lets the load through once and
 * calls start(). start() takes a new generation number and puts up the spinner; run() awaits the
 * loader and shows the error, empty or built view. retry() goes to start() directly, and its
 * higher generation makes an older run's outcome void.
 */
#include "ui/kit/page/async_content.h"

#include "core/async/async.h"
#include "ui/kit/controls/p_button.h"
#include "ui/kit/page/empty_state.h"
#include "ui/kit/page/spinner.h"
#include "ui/kit/theme/plimor_context.h"

#include <QAbstractScrollArea>
#include <QDebug>
#include <QScrollBar>
#include <QVBoxLayout>

namespace plimor {

AsyncContent::AsyncContent(PlimorContext &context, Loader load, bool emptyWhenEmptyList, bool sliver, QWidget *parent)
    : QWidget(parent),
      _context(context),
      _load(std::move(load)),
      _emptyWhenEmptyList(emptyWhenEmptyList),
      _sliver(sliver)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AsyncContent::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Looked up on showing, not in the constructor, since the section may be placed in its scroll
    // area after it is made.
    if (_sliver)
        followScrollArea();
    startWhenInView();
}

// A section far down a page waits until the page is scrolled to it: a long
// page of sections must not load all of them at once.
void AsyncContent::followScrollArea()
{
    // A second show must not connect to the scroll bar again.
    if (_viewport || _started)
        return;
    // The nearest scroll area is the one followed. With none, _viewport stays null and inView()
    // accepts the section as soon as it is visible.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(ancestor)) {
            _viewport = area->viewport();
            _scrollWatch =
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &AsyncContent::startWhenInView);
            _viewport->installEventFilter(this);
            // Sections above may grow or shrink and carry this one into view.
            installEventFilter(this);
            return;
        }
    }
}

bool AsyncContent::eventFilter(QObject *watched, QEvent *event)
{
    const bool viewportChanged = _viewport && watched == _viewport.data() && event->type() == QEvent::Resize;
    const bool moved = watched == this && (event->type() == QEvent::Move || event->type() == QEvent::Resize);
    if (!_started && (viewportChanged || moved))
        startWhenInView();
    return QWidget::eventFilter(watched, event);
}

bool AsyncContent::inView() const
{
    if (!isVisible())
        return false;
    if (!_viewport)
        return true;
    // The viewport in this widget's coordinates. With the section's top 900 below the top of a
    // viewport 600 high, it spans y -900 to -301 and misses the section; scrolled by 301, it spans
    // -599 to 0 and touches the first pixel row.
    const QRect viewportInSelf(mapFrom(_viewport.data(), QPoint(0, 0)), _viewport->size());
    // An empty section still counts when its edge touches the view.
    return viewportInSelf.intersects(rect().adjusted(0, 0, 0, 1));
}

void AsyncContent::startWhenInView()
{
    if (_started || !inView())
        return;
    // Set before start(), so that a later show, or a resize caused by adding the spinner, cannot
    // start a second load.
    _started = true;
    disconnect(_scrollWatch);
    if (_viewport)
        _viewport->removeEventFilter(this);
    removeEventFilter(this);
    start();
}

void AsyncContent::retry()
{
    // A retry() before the first show counts as the start, so showing the widget later does not
    // load again.
    _started = true;
    disconnect(_scrollWatch);
    start();
}

void AsyncContent::start()
{
    const quint64 generation = ++_generation;
    // The error view stays, with its button usable, while a retry runs.
    if (_phase != Phase::failed) {
        auto *spinner = new QWidget;
        auto *box = new QVBoxLayout(spinner);
        box->setContentsMargins(30, 30, 30, 30);
        box->addWidget(new Spinner(_context), 0, Qt::AlignCenter);
        showView(spinner, Phase::loading);
    }
    runInBackground(run(QPointer<AsyncContent>(this), generation, _load), QStringLiteral("content load"));
}

// Static, with its arguments by value, because the widget may be deleted during the co_await. The
// coroutine's frame then still holds the loader and whatever it captured, while `self` turns null.
QCoro::Task<> AsyncContent::run(QPointer<AsyncContent> self, quint64 generation, Loader load)
{
    Loaded loaded;
    bool failed = !load;
    try {
        if (load)
            loaded = co_await load();
    } catch (const std::exception &error) {
        qDebug().noquote() << "Plimor content load failed:" << error.what();
        failed = true;
    } catch (...) {
        failed = true;
    }
    // Comes before any use of the widget. If a retry starts load 2 while load 1 is still running,
    // load 1 returns here, whichever of them finishes first.
    if (!self || self->_generation != generation)
        co_return;
    PlimorContext &context = self->_context;
    // A load that succeeds but brings no builder has nothing to draw, so it counts as failed.
    if (failed || !loaded.build) {
        auto *retry = new PButton(context, QStringLiteral("retry"), [target = self] {
            if (target)
                target->retry();
        });
        self->showView(new EmptyState(context, QStringLiteral("error"), QStringLiteral("emptyBody"), retry, true),
                       Phase::failed);
    } else if (self->_emptyWhenEmptyList && loaded.emptyList) {
        self->showView(
            new EmptyState(context, QStringLiteral("emptyTitle"), QStringLiteral("emptyBody"), nullptr, true),
            Phase::empty);
    } else {
        self->showView(loaded.build(), Phase::loaded);
    }
}

void AsyncContent::showView(QWidget *view, Phase phase)
{
    // Not deleted at once: a quick retry may replace the error view while the button inside it is
    // still handling its click.
    if (_current)
        _current->deleteLater();
    _current = view;
    _phase = phase;
    if (view)
        layout()->addWidget(view);
}

} // namespace plimor

#include "moc_async_content.cpp"
