#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "data/http/http_api.h"

using namespace Qt::StringLiterals;

namespace plimor {

// ---- stand-ins the call's statistics replace

QCoro::Task<> P2PCallEngine::sample(bool)
{
    co_return;
}

QCoro::Task<> P2PCallEngine::samplePeer(PeerPtr)
{
    co_return;
}

QCoro::Task<> P2PCallEngine::tuneSenders(PeerPtr, std::optional<double>)
{
    co_return;
}

QCoro::Task<> P2PCallEngine::tuneAudioSender(PeerPtr, RtpSenderInfo)
{
    co_return;
}

QCoro::Task<> P2PCallEngine::report()
{
    co_return;
}

QCoro::Task<QList<JsonMap>> P2PCallEngine::reportBodies()
{
    co_return QList<JsonMap>();
}

QCoro::Task<JsonMap> P2PCallEngine::sfuStats()
{
    co_return JsonMap();
}

JsonMap P2PCallEngine::mediaTotals(const QString &, const QVariantList &)
{
    return JsonMap();
}

QCoro::Task<std::optional<ConnectionReading>> P2PCallEngine::connectionReading(QString userId)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_return co_await engine->connectionReading(userId);
    // The mesh's own statistics come with the call's statistics part.
    co_return std::nullopt;
}

} // namespace plimor
