#include "services/window_call_presentation.h"

namespace plimor {

WindowCallPresentation::WindowCallPresentation(std::shared_ptr<CallWindow> window) : _window(std::move(window)) {}

QCoro::Task<> WindowCallPresentation::enter()
{
    if (_transition || _compact)
        co_return;
    const Completion<void> transition = beginTransition();
    std::exception_ptr failure;
    try {
        co_await shrink();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await putBack();
        } catch (...) {
            // The caller learns why the window could not shrink; the
            // window stays as far back as it got.
        }
    } else {
        _compact = true;
    }
    endTransition(transition);
    if (failure)
        std::rethrow_exception(failure);
    if (!_disposed)
        notifyListeners();
}

QCoro::Task<> WindowCallPresentation::restore()
{
    // Another restore may start first when the running one ends: wait again.
    while (_transition) {
        const Completion<void> running = *_transition;
        co_await running;
    }
    const Completion<void> transition = beginTransition();
    std::exception_ptr failure;
    try {
        co_await putBack();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared even when the window could not be put back: a flag left set
    // would show the compact page again at the next call.
    _compact = false;
    endTransition(transition);
    if (!_disposed)
        notifyListeners();
    if (failure)
        std::rethrow_exception(failure);
}

void WindowCallPresentation::dispose()
{
    _disposed = true;
    clearListeners();
}

QCoro::Task<> WindowCallPresentation::shrink()
{
    const QRect bounds = co_await _window->bounds();
    const bool maximized = co_await _window->maximized();
    const bool alwaysOnTop = co_await _window->alwaysOnTop();
    _savedBounds = bounds;
    _savedMaximized = maximized;
    _savedAlwaysOnTop = alwaysOnTop;

    co_await _window->setMinimumSize(compactMinimumSize);
    if (maximized)
        co_await _window->unmaximize();
    co_await _window->resize(compactSize);
    co_await _window->setAlwaysOnTop(true);
    co_await _window->show();
}

QCoro::Task<> WindowCallPresentation::putBack()
{
    if (!_savedBounds)
        co_return;
    co_await _window->setAlwaysOnTop(_savedAlwaysOnTop);
    co_await _window->setMinimumSize(normalMinimumSize);
    co_await _window->setBounds(*_savedBounds);
    if (_savedMaximized)
        co_await _window->maximize();
    // Kept until the window is back, so that a failed restore can be tried
    // again.
    _savedBounds.reset();
}

Completion<void> WindowCallPresentation::beginTransition()
{
    Completion<void> transition;
    _transition = transition;
    return transition;
}

void WindowCallPresentation::endTransition(Completion<void> transition)
{
    // Dropped before the waiters wake: a waiting restore starts its own
    // transition from inside `setDone`.
    _transition.reset();
    transition.setDone();
}

} // namespace plimor
