#include "services/native_camera_processor.h"

#include "core/argument_error.h"
#include "core/platform_error.h"

namespace plimor {

namespace {

// What the program answers until its camera processor exists.
[[noreturn]] void cameraProcessingUnavailable()
{
    throw PlatformError(QStringLiteral("camera_processing_unavailable"),
                        QStringLiteral("Local camera processing is unavailable"));
}

} // namespace

NativeCameraTrackProcessor::NativeCameraTrackProcessor(CameraEffectOptions options, bool planAllowed)
    : _options(std::move(options)),
      _planAllowed(planAllowed)
{}

QCoro::Task<> NativeCameraTrackProcessor::attach(SfuProcessorTarget target)
{
    _options.validate(_planAllowed);
    if (target.kind != SfuTrackKind::Video)
        throw ArgumentError(QStringLiteral("track"), QStringLiteral("A local camera track is required"));
    if (_options.needsProcessing())
        cameraProcessingUnavailable();
    _attached = true;
    co_return;
}

QCoro::Task<> NativeCameraTrackProcessor::detach()
{
    _attached = false;
    co_return;
}

QCoro::Task<> NativeCameraTrackProcessor::update(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    if (_attached && options.needsProcessing())
        cameraProcessingUnavailable();
    _options = std::move(options);
    _planAllowed = planAllowed;
    co_return;
}

} // namespace plimor
