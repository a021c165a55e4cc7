#include "services/p2p_call_engine.h"

using namespace Qt::StringLiterals;

namespace plimor {

// ---- stand-ins the call's screen previews replace

void P2PCallEngine::syncScreenPreviews() {}

QCoro::Task<> P2PCallEngine::sendScreenPreviews()
{
    co_return;
}

void P2PCallEngine::receivePreview(const PeerPtr &, const QByteArray &) {}

std::optional<QByteArray> P2PCallEngine::screenPreview(QString userId, QString screenId) const
{
    return _previews.get(userId, screenId);
}

} // namespace plimor
