#include "services/camera_processing_session.h"

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "services/voice/voice_engine.h"

namespace plimor {

void CameraProcessingSession::requireProcessing(const CameraEffectOptions &options)
{
    if (options.needsProcessing())
        throw PlatformError(QStringLiteral("camera_processing_unavailable"),
                            QStringLiteral("Local camera processing is unavailable"));
}

QCoro::Task<> CameraProcessingSession::initialize(QString trackId, QString kind, CameraEffectOptions options)
{
    if (kind != QStringLiteral("video"))
        throw ArgumentError(QStringLiteral("track"), QStringLiteral("A local camera track is required"));
    const qint64 generation = ++_generation;
    co_await clear();
    if (_generation == generation) {
        _trackId = std::move(trackId);
        co_await configure(std::move(options));
    }
    if (_generation != generation)
        throw VoiceStateError("Camera session changed");
}

QCoro::Task<> CameraProcessingSession::configure(CameraEffectOptions options)
{
    if (!_trackId)
        throw VoiceStateError("Camera session has no track");
    // The decision the program's camera processor will take over; until then
    // nothing waits, so no newer request can come in between.
    requireProcessing(options);
    co_return;
}

QCoro::Task<> CameraProcessingSession::dispose()
{
    ++_generation;
    co_await clear();
}

QCoro::Task<> CameraProcessingSession::clear()
{
    // Nothing of the track is held in the program until its camera processor
    // exists: forgetting the track is all there is to clear.
    _trackId.reset();
    co_return;
}

} // namespace plimor
