#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/screen_presets.h"

using namespace Qt::StringLiterals;

namespace plimor {

// ---- stand-ins the call's screen sharing replaces

QString P2PCallEngine::screenQualityWithinPlan(const QString &quality) const
{
    return cappedScreenQuality(quality, string(_limits[u"max_screen"]));
}

QCoro::Task<double> P2PCallEngine::screenSourceScale(PeerPtr, RtpSenderInfo)
{
    co_return 1.0;
}

QCoro::Task<> P2PCallEngine::sendScreenDemand(PeerPtr)
{
    co_return;
}

bool P2PCallEngine::restorePeerScreen(const PeerPtr &)
{
    return false;
}

QSet<QString> P2PCallEngine::watchedScreens() const
{
    return _watchedScreens;
}

QCoro::Task<> P2PCallEngine::share(bool on, std::optional<QString> sourceId, bool systemAudio, QString quality)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        co_await engine->share(on, sourceId, systemAudio, quality);
        if (self) {
            _sharingScreen = on;
            changed();
        }
        co_return;
    }
    if (on)
        throw PlatformError(u"screen_unavailable"_s, u"Screen sharing in calls is not available in this build."_s);
}

QCoro::Task<> P2PCallEngine::watchScreen(QString screenId, bool watch)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->watchScreen(screenId, watch);
        co_return;
    }
    if (watch)
        throw PlatformError(u"screen_unavailable"_s, u"Watching a screen in calls is not available in this build."_s);
}

} // namespace plimor
