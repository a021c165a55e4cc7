#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>

namespace plimor {

// The system's full-screen mode, asked for by a media view once before it
// opens its own full-window view and once after that view closed. This
// desktop has none: the window itself is the whole picture, so both calls
// complete at once and change nothing.
QCoro::Task<> mediaSystemFullscreen();

// The same hook in the form the mosaic calls, with two values it ignores.
QCoro::Task<> callSystemFullscreen(QVariant first, QVariant second);

} // namespace plimor
