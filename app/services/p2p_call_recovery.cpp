// Keeping a call's connections alive: a watchdog per peer, one ICE restart
// with fresh ICE servers, a restart of every peer after the realtime
// connection returns, and the escalation to the service's relay server when
// a restart did not help.

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/http_api.h"
#include "services/p2p_call_engine.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// This build has no relay-server engine yet: a call the service moves there
// cannot follow, so it ends with this text instead of retrying for ever.
const char *const relayUnavailable = "Call relay unavailable";

} // namespace

void P2PCallEngine::iceState(const PeerPtr &peer, const QString &state)
{
    if (state == u"connected" || state == u"completed") {
        peer->connected = true;
        if (!_connectedAt)
            _connectedAt = _clock.now();
        peer->watchdog.cancel();
        peer->watchdogSet = false;
        peer->restartTimer.cancel();
        // A peer that came back may be restarted again when it next fails,
        // rather than escalate at once.
        peer->restartTried = false;
    } else if (state == u"failed" || state == u"disconnected" || state == u"closed") {
        // "closed" on a peer the call still holds means its connection was
        // closed under it; libnice, as webrtcbin sets it up, may never
        // report a far end that went.
        peer->connected = false;
        if (!peer->watchdogSet)
            armWatchdog(peer);
    }
    changed();
}

void P2PCallEngine::armWatchdog(const PeerPtr &peer)
{
    peer->watchdogSet = true;
    QPointer<P2PCallEngine> self(this);
    std::weak_ptr<CallPeer> weak = peer;
    peer->watchdog = _clock.schedule(_delays.watchdog, [self, weak] {
        if (const PeerPtr target = weak.lock(); self && target)
            self->restart(target);
    });
}

void P2PCallEngine::restart(const PeerPtr &peer)
{
    if (_inactive || peer->connected || !isCurrent(peer))
        return;
    if (peer->restartTried) {
        background(escalate());
        return;
    }
    peer->restartTried = true;
    peer->restartDeadline = _clock.elapsed() + _delays.restartEscalation.count();
    armEscalation(peer);
    background(iceRestart(peer));
}

void P2PCallEngine::armEscalation(const PeerPtr &peer)
{
    QPointer<P2PCallEngine> self(this);
    std::weak_ptr<CallPeer> weak = peer;
    const auto escalateIfStillDown = [self, weak] {
        const PeerPtr target = weak.lock();
        if (self && target && !self->_inactive && !target->connected && self->isCurrent(target))
            self->background(self->escalate());
    };
    peer->restartTimer.cancel();
    const qint64 left = peer->restartDeadline - _clock.elapsed();
    // A replacement made after the deadline escalates at once: a timer due
    // now would wait for the clock's next step.
    if (left <= 0)
        escalateIfStillDown();
    else
        peer->restartTimer = _clock.schedule(Milliseconds(left), escalateIfStillDown);
}

QCoro::Task<> P2PCallEngine::iceRestart(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    co_await refreshIce();
    if (!self || !isCurrent(peer))
        co_return;
    {
        std::function<QCoro::Task<>()> action =
            whileAlive([peer](P2PCallEngine &engine) { return engine.renewPeer(peer); });
        QCoro::Task<> queued = peer->serial(std::move(action));
        co_await std::move(queued);
    }
}

QCoro::Task<> P2PCallEngine::renewPeer(PeerPtr peer)
{
    if (_inactive || mode() == u"sfu" || !isCurrent(peer) || peer->connected)
        co_return;
    QPointer<P2PCallEngine> self(this);
    // The fresh connection takes the ICE servers just fetched; the far end
    // sees new ICE credentials in its offer and answers from a fresh
    // connection of its own.
    const PeerPtr fresh = co_await replacePeer(peer);
    if (!self || _inactive || !isCurrent(fresh))
        co_return;
    {
        std::function<QCoro::Task<>()> action =
            whileAlive([fresh](P2PCallEngine &engine) { return engine.dial(fresh); });
        QCoro::Task<> queued = fresh->serial(std::move(action));
        co_await std::move(queued);
    }
}

QCoro::Task<> P2PCallEngine::refreshIce()
{
    if (_inactive)
        co_return;
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    // The private-call engine has one ICE endpoint for all its calls.
    const QString path = _apiPrefix == u"/calls" ? u"/calls/ice"_s : endpoint(u"ice"_s);
    const Json reply = co_await _api.request(HttpMethod::Get, path);
    if (!self || _inactive || _generation != generation)
        co_return;
    _ice = object(reply);
    for (const PeerPtr &peer : _peers.values()) {
        // webrtcbin cannot take TURN servers back or renew their
        // credentials: a running connection then keeps the ones it has, and
        // only a new connection gets the fresh ones.
        try {
            co_await _binding.setConfiguration(peer->connection, connectionConfiguration());
        } catch (const PlatformError &) {}
        if (!self || _inactive)
            co_return;
    }
}

QCoro::Task<> P2PCallEngine::reconnect()
{
    if (_inactive || mode() == u"sfu")
        co_return;
    QPointer<P2PCallEngine> self(this);
    co_await refreshIce();
    if (!self)
        co_return;
    for (const PeerPtr &peer : _peers.values()) {
        if (!isCurrent(peer))
            continue;
        {
            std::function<QCoro::Task<>()> action =
                whileAlive([peer](P2PCallEngine &engine) { return engine.offer(peer, true); });
            QCoro::Task<> queued = peer->serial(std::move(action));
            co_await std::move(queued);
        }
        if (!self || _inactive)
            co_return;
    }
}

QCoro::Task<> P2PCallEngine::escalate()
{
    if (_inactive || mode() == u"sfu")
        co_return;
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    std::exception_ptr failure;
    try {
        const Json reply = co_await _api.request(HttpMethod::Post, endpoint(u"escalate"_s));
        if (!self || _inactive || _generation != generation)
            co_return;
        JsonMap merged = call().copy();
        for (const JsonEntry &entry : object(reply.toMap()[u"call"]))
            merged.insert(entry.key, entry.value);
        merged.insert(u"mode"_s, u"sfu"_s);
        _call = merged;
        co_await switchToSfu();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || _generation != generation)
        co_return;
    // Without a working connection and without the relay server the call
    // cannot go on: it ends once, with the reason, and is not tried again.
    co_await endWithFailure(failure);
}

QCoro::Task<> P2PCallEngine::switchToSfu()
{
    QPointer<P2PCallEngine> self(this);
    {
        std::function<QCoro::Task<>()> action = whileAlive([](P2PCallEngine &engine) { return engine.switchNow(); });
        QCoro::Task<> queued = _sfuSwitch.run(std::move(action));
        co_await std::move(queued);
    }
}

QCoro::Task<> P2PCallEngine::switchNow()
{
    if (_inactive)
        co_return;
    throw CallStateError(relayUnavailable);
}

QCoro::Task<> P2PCallEngine::endWithFailure(std::exception_ptr error)
{
    if (_inactive)
        co_return;
    QPointer<P2PCallEngine> self(this);
    recordFailure(error);
    co_await close();
    if (self)
        changed();
}

} // namespace plimor
