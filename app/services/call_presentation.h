#pragma once

#include "core/change_notifier.h"

#include <QCoro/QCoroTask>

namespace plimor {

// The switch between the main window and the compact call window.
class CallPresentation : public ChangeNotifier {
public:
    virtual ~CallPresentation() = default;

    virtual bool presenting() const = 0;
    // Returns to the main window; waits for a running transition.
    virtual QCoro::Task<> restore() = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
