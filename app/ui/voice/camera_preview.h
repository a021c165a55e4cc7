#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace plimor {

class PlimorContext;

// The camera of the room (or of the private call while one runs) on or
// off. Turning it off, and on when a phone user opted out of the preview
// (unless `forcePreview`), goes straight to the camera toggle; otherwise the
// user first sees the preview with the effect picker, a dialog on wide
// windows and a sheet on narrow ones, and the camera goes on with the
// chosen effects only when confirmed. A stage listener's press does nothing.
QCoro::Task<> toggleCameraWithPreview(QPointer<QWidget> context, PlimorContext *plimor, bool forcePreview = false);

} // namespace plimor
