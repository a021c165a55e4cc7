/*
 * Keeps at most one effects session in `_session` for a camera track. `attach` disposes the old
 * session and initialises a new one, `detach` disposes it, and `update` reconfigures it in place.
 * Both `attach` and `update` validate the options before touching any session.
 */
#include "services/native_camera_processor.h"

#include <exception>

namespace plimor {

NativeCameraTrackProcessor::NativeCameraTrackProcessor(CameraEffectOptions options, bool planAllowed,
                                                       CameraEffects effects)
    : _options(std::move(options)),
      _planAllowed(planAllowed),
      _effects(effects)
{}

QCoro::Task<> NativeCameraTrackProcessor::attach(SfuProcessorTarget target)
{
    _options.validate(_planAllowed);
    // The field is emptied before the wait, so a `detach` arriving meanwhile cannot dispose the
    // same session twice.
    if (std::shared_ptr<CameraProcessingSession> previous = std::exchange(_session, nullptr))
        co_await previous->dispose();
    std::shared_ptr<CameraProcessingSession> session = _effects.createSession();
    _session = session;
    // The exception is carried out of the handler because `co_await` is not allowed inside a catch
    // block.
    std::exception_ptr failure;
    try {
        co_await session->initialize(
            target.trackId, target.kind == SfuTrackKind::Video ? QStringLiteral("video") : QStringLiteral("audio"),
            _options.toJson());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        co_await session->dispose();
    } catch (...) {}
    // Another `attach` may have stored its own session during the waits; that one must stay.
    if (_session == session)
        _session.reset();
    std::rethrow_exception(failure);
}

QCoro::Task<> NativeCameraTrackProcessor::detach()
{
    if (std::shared_ptr<CameraProcessingSession> session = std::exchange(_session, nullptr))
        co_await session->dispose();
}

QCoro::Task<> NativeCameraTrackProcessor::update(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    if (const std::shared_ptr<CameraProcessingSession> session = _session)
        co_await session->configure(options.toJson());
    // Stored only after `configure` succeeded, so a throw leaves the old options in force.
    _options = std::move(options);
    _planAllowed = planAllowed;
}

} // namespace plimor
