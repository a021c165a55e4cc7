#pragma once

#include "core/change_notifier.h"

#include <QCoro/QCoroTask>

namespace plimor {

// The switch between the main window and the compact call window.
class CallPresentation : public ChangeNotifier {
public:
    virtual ~CallPresentation() = default;

    // The compact call window is shown.
    virtual bool presenting() const = 0;
    // Shrinks the main window into the compact call window; does nothing
    // while a transition runs or when it is already compact.
    virtual QCoro::Task<> enter() = 0;
    // Returns to the main window; waits for a running transition.
    virtual QCoro::Task<> restore() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
