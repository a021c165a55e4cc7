/*
 * Answers for a call that has not begun: the readers give fixed idle values, switching the camera
 * does nothing, and setting camera effects fails. An engine overrides what it can really tell or
 * do.
 */
#include "services/p2p_call.h"

#include "core/platform_error.h"
#include "services/screen_preview.h"

namespace plimor {

QString P2PCall::mode() const
{
    return QStringLiteral("p2p");
}

bool P2PCall::started() const
{
    return false;
}

std::optional<QDateTime> P2PCall::connectedAt() const
{
    return std::nullopt;
}

std::optional<QString> P2PCall::mediaError() const
{
    return std::nullopt;
}

bool P2PCall::speaking() const
{
    return false;
}

double P2PCall::level() const
{
    return 0;
}

std::optional<QString> P2PCall::cameraStream() const
{
    return std::nullopt;
}

std::optional<QString> P2PCall::screenStream() const
{
    return std::nullopt;
}

QString P2PCall::quality() const
{
    return QStringLiteral("unknown");
}

QString P2PCall::pathLabel() const
{
    return QStringLiteral("connecting");
}

QList<CallPeer> P2PCall::peers() const
{
    return {};
}

QSet<QString> P2PCall::watchedScreens() const
{
    return {};
}

// The reference has to stay valid after the return, so one empty cache lives on and is shared by
// all callers.
const ScreenPreviewCache &P2PCall::screenPreviews() const
{
    static const ScreenPreviewCache none;
    return none;
}

QCoro::Task<> P2PCall::switchCamera()
{
    co_return;
}

QCoro::Task<> P2PCall::setCameraEffects(CameraEffectOptions, bool)
{
    throw PlatformError(QStringLiteral("call_unavailable"), QStringLiteral("No call camera"));
    // Never reached, but it makes the body a coroutine, so the error travels in the returned task.
    co_return;
}

QCoro::Task<std::optional<ConnectionReading>> P2PCall::connectionReading(QString)
{
    co_return std::nullopt;
}

} // namespace plimor
