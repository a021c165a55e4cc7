/*
 * Sends effect configurations for one bound track over the binding and drops the outcome of work
 * that was overtaken while it waited. Binding and disposal both advance a shared generation
 * counter and clear the old track before going on; a configuration only reads the counter and
 * compares it after its call returns. Clearing and configuring use the same plugin method, so
 * removing an effect is just another configuration.
 */
#include "services/camera_processing_session.h"

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "services/microphone_gain.h"
#include "services/voice/voice_engine.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

const QString configureMethod = u"plimorCameraConfigure"_s;

// The program has no camera processor at all: no plugin, or one that does
// not answer the method.
bool noProcessor(const PlatformError &error)
{
    return error.code == u"engine_missing_handler" || error.code == u"engine_not_implemented";
}

} // namespace

CameraProcessingSession::CameraProcessingSession(Messenger &media) : _binding(media) {}

QVariantMap CameraProcessingSession::clearingConfiguration()
{
    return QVariantMap{{u"effect"_s, u"none"_s}, {u"autoFrame"_s, false}};
}

QCoro::Task<> CameraProcessingSession::initialize(QString trackId, QString kind, QVariantMap configuration)
{
    if (kind != QStringLiteral("video"))
        throw ArgumentError(QStringLiteral("track"), QStringLiteral("A local camera track is required"));
    // Advanced before the first wait, so that work already waiting sees the change when it
    // resumes.
    const qint64 generation = ++_generation;
    co_await clear();
    if (_generation == generation) {
        _trackId = std::move(trackId);
        co_await configure(std::move(configuration));
    }
    // Reached without configuring when the clear was overtaken: if this call took 1 and a newer
    // one took 2, the track stays unbound here and the caller gets the error.
    if (_generation != generation)
        throw VoiceStateError("Camera session changed");
}

QCoro::Task<> CameraProcessingSession::configure(QVariantMap configuration)
{
    const qint64 generation = _generation;
    const std::optional<QString> trackId = _trackId;
    if (!trackId)
        throw VoiceStateError("Camera session has no track");
    // A missing "autoFrame" counts as off, but a missing "effect" does not count as "none".
    const bool asksForNothing = configuration.value(u"effect"_s).toString() == u"none"_s &&
                                configuration.value(u"autoFrame"_s) != QVariant(true);
    QVariantMap arguments;
    arguments.insert(u"trackId"_s, *trackId);
    arguments.insert(u"configuration"_s, std::move(configuration));
    try {
        co_await _binding.call(configureMethod, std::move(arguments));
    } catch (const PlatformError &error) {
        if (!noProcessor(error))
            throw;
        // Nothing was applied, so nothing needs undoing; an effect that
        // cannot run must never look applied while frames go out untouched.
        if (!asksForNothing)
            throw UnsupportedOperationError("Local camera processing is unavailable");
    }
    // Also runs after a tolerated missing processor, so a stale call still fails.
    if (_generation != generation || _trackId != trackId)
        throw VoiceStateError("Camera session changed");
}

QCoro::Task<> CameraProcessingSession::dispose()
{
    ++_generation;
    co_await clear();
}

QCoro::Task<> CameraProcessingSession::clear()
{
    // Emptied before the wait, so an overlapping clear finds no track and returns at once.
    const std::optional<QString> trackId = std::exchange(_trackId, std::nullopt);
    if (!trackId)
        co_return;
    QVariantMap arguments;
    arguments.insert(u"trackId"_s, *trackId);
    arguments.insert(u"configuration"_s, clearingConfiguration());
    try {
        co_await _binding.call(configureMethod, std::move(arguments));
    } catch (const PlatformError &error) {
        // The track may already be gone; without a processor nothing was set.
        if (!noProcessor(error) && error.code != u"camera_track_missing")
            throw;
    }
}

} // namespace plimor
