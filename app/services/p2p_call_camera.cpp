#include "services/p2p_call_engine.h"

#include "core/platform_error.h"
#include "services/camera_capture.h"

using namespace Qt::StringLiterals;

namespace plimor {

// ---- stand-ins the call camera replaces

QCoro::Task<> P2PCallEngine::requestCamera(bool on, std::optional<bool> frontCamera, bool)
{
    co_await camera(on, frontCamera);
}

QCoro::Task<> P2PCallEngine::cameraStep(bool, std::optional<bool>, bool, qint64, qint64)
{
    co_return;
}

QCoro::Task<> P2PCallEngine::revokeVideo()
{
    co_return;
}

std::optional<QString> P2PCallEngine::remoteVideo(QString, bool) const
{
    return std::nullopt;
}

QCoro::Task<> P2PCallEngine::camera(bool on, std::optional<bool> frontCamera)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        co_await engine->camera(on, frontCamera);
        if (self) {
            _cameraOn = on;
            changed();
        }
        co_return;
    }
    if (on)
        throw PlatformError(u"camera_unavailable"_s, u"The call camera is not available in this build."_s);
}

QCoro::Task<> P2PCallEngine::switchCamera()
{
    if (_inactive || !_cameraOn)
        co_return;
    // Outside the relay room the call never has a camera on in this build.
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        co_await engine->switchCamera();
        if (self)
            changed();
    }
}

QCoro::Task<> P2PCallEngine::setCameraEffects(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        co_await engine->setCameraEffects(options, planAllowed);
        if (!self)
            co_return;
    }
    // Kept for the next camera, and for the relay room should the call move
    // there.
    _cameraEffectOptions = std::move(options);
    _cameraEffectsPlan = planAllowed;
}

} // namespace plimor
