/*
 * Runs a loader and shows one view at a time for it: a spinner, an error with a retry button, an
 * empty state or the loaded content. The first show or a retry() calls start(), which numbers the
 * load and leaves run() to await it and hand the outcome to showView().
 */
#include "ui/page/async_content.h"

#include "core/async/async.h"
#include "ui/design/p_button.h"
#include "ui/design/plimor_context.h"
#include "ui/page/empty_state.h"
#include "ui/page/spinner.h"

#include <QDebug>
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
    if (!_started) {
        // Hiding and showing the widget again does not load again.
        _started = true;
        start();
    }
}

void AsyncContent::retry()
{
    // A retry before the first show counts as the start, so showing does not launch a second load.
    _started = true;
    start();
}

void AsyncContent::start()
{
    // If load 2 starts while load 1 is pending, load 1 finds 1 != 2 when it ends and its result is
    // dropped.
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

QCoro::Task<> AsyncContent::run(QPointer<AsyncContent> self, quint64 generation, Loader load)
{
    Loaded loaded;
    // A missing loader ends in the error view, as does a result without a build function.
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
    if (!self || self->_generation != generation)
        co_return;
    PlimorContext &context = self->_context;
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
    // Deleted later, because the press of the retry button inside this view may still be running
    // when a load finishes at once.
    if (_current)
        _current->deleteLater();
    _current = view;
    _phase = phase;
    if (view)
        layout()->addWidget(view);
}

} // namespace plimor

#include "moc_async_content.cpp"
