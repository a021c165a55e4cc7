#pragma once

// The system's consent to capture a screen, held for as long as a share
// runs. The desktop never withholds it, but it may end a capture on its own
// (the window closed, the desktop's sharing session closed, the stream
// ended): the projection that follows that capture then ends too, and the
// share hears of it once.

#include <QtGlobal>

#include <functional>

class QString;

namespace plimor {

// Begins a projection; 0 when sharing may not begin. `ended` runs at most
// once, on the event loop, when the capture the projection follows ends by
// itself; never after the projection was ended.
quint64 beginScreenProjection(std::function<void()> ended);
// The projection follows the capture of a local track from now on.
void followScreenCapture(quint64 projection, const QString &trackId);
// Ends the projection without running its callback; 0 or an ended one does
// nothing.
void endScreenProjection(quint64 projection);
// The capture of a local track ended by itself: runs the callback of the
// projection that follows it, if any.
void screenCaptureEnded(const QString &trackId);

} // namespace plimor
