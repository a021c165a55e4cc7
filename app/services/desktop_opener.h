#pragma once

#include "core/async/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace plimor {

// How long an opener that has not ended yet is waited for. Without a desktop
// of its own, xdg-open runs the browser itself and ends only with it; one
// still running after this has handed the target on.
inline constexpr Milliseconds desktopOpenerPatience{5000};

// Hands `target` (an encoded link, or a file or folder) to the desktop's
// opener, "xdg-open" on the PATH, without blocking the event loop. True once
// the opener ends with 0, or is still running after `patience` (it then runs
// on alone); false when it could not start, crashed or ended with any other
// status: no browser or program took the target.
QCoro::Task<bool> openOnDesktop(QString target, Milliseconds patience = desktopOpenerPatience,
                                Clock &clock = Clock::instance());

} // namespace plimor
