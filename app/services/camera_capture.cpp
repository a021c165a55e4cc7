#include "services/camera_capture.h"

#include "core/platform_error.h"

namespace plimor {

CameraCapture::CameraCapture(Messenger &media, LocalMediaStream source)
    : _media(media),
      _source(source),
      _output(std::move(source))
{}

QCoro::Task<std::shared_ptr<CameraCapture>> CameraCapture::prepare(Messenger &, LocalMediaStream, CameraEffectOptions,
                                                                   bool, IsCurrent)
{
    // TODO(call camera): the processing session.
    throw PlatformError(QStringLiteral("camera_unavailable"), QStringLiteral("The call camera is not available yet."));
    co_return std::shared_ptr<CameraCapture>();
}

QCoro::Task<LocalMediaStream> CameraCapture::configure(CameraEffectOptions, bool)
{
    co_return _output;
}

QCoro::Task<> CameraCapture::dispose()
{
    _disposed = true;
    co_return;
}

} // namespace plimor
