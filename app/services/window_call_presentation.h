#pragma once

#include "core/async/async.h"
#include "services/call_presentation.h"
#include "services/call_window.h"

#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

namespace plimor {

// Turns the one main window into a small call window that stays above the
// others, and back into what it was before. Transitions never overlap: a
// second `enter` while one runs is dropped, a `restore` waits for the running
// one and then runs, so that enter followed at once by restore always ends in
// the normal window.
class WindowCallPresentation final : public CallPresentation {
public:
    static constexpr QSize compactSize{400, 300};
    static constexpr QSize compactMinimumSize{320, 240};
    // The main window's own minimum.
    static constexpr QSize normalMinimumSize{800, 600};

    explicit WindowCallPresentation(std::shared_ptr<CallWindow> window);

    bool presenting() const override { return _compact; }
    QCoro::Task<> enter() override;
    QCoro::Task<> restore() override;
    void dispose() override;

private:
    QCoro::Task<> shrink();
    QCoro::Task<> putBack();
    Completion<void> beginTransition();
    void endTransition(Completion<void> transition);

    std::shared_ptr<CallWindow> _window;
    bool _compact = false;
    bool _disposed = false;
    // Set while an enter or a restore runs; completes when it ends.
    std::optional<Completion<void>> _transition;
    std::optional<QRect> _savedBounds;
    bool _savedMaximized = false;
    bool _savedAlwaysOnTop = false;
};

} // namespace plimor
