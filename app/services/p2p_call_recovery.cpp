// Keeping a call's connections alive: a watchdog per peer, one ICE restart
// with fresh ICE servers, a restart of every peer after the realtime
// connection returns, and the escalation to the service's relay server when
// a restart did not help, with the move of the call's media to the relay
// engine.

#include "core/json/readers.h"
#include "core/platform_error.h"
#include "data/http/http_api.h"
#include "services/p2p_call_engine.h"
#include "services/screen_projection.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// A call made without a relay engine cannot follow the service there: it
// ends with this text at once, as trying again could not help.
const char *const relayUnavailable = "Call relay unavailable";

// A switch that keeps failing is tried this many more times, 5 s apart,
// then the call ends with the last failure: a call without peers and
// without media must not linger for ever.
constexpr int maxSfuRetries = 3;

QCoro::Task<> leaveQuietly(std::shared_ptr<VoiceEngine> engine)
{
    try {
        co_await engine->leave();
    } catch (...) {}
}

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
    std::weak_ptr<PeerLink> weak = peer;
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
    std::weak_ptr<PeerLink> weak = peer;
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
    if (_inactive || _switchingToSfu || mode() == u"sfu")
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
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _generation != generation)
        co_return;
    if (failure) {
        // Without a working connection and without the relay server the
        // call cannot go on: it ends once, with the reason.
        co_await endWithFailure(failure);
        co_return;
    }
    co_await switchOrEnd();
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

QCoro::Task<> P2PCallEngine::switchOrEnd()
{
    QPointer<P2PCallEngine> self(this);
    std::exception_ptr failure;
    try {
        co_await switchToSfu();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    if (_sfuRetryTimer.isActive())
        recordFailure(failure);
    else
        co_await endWithFailure(failure);
}

void P2PCallEngine::armSfuRetry()
{
    _sfuRetryTimer.cancel();
    if (_sfuRetries >= maxSfuRetries)
        return;
    ++_sfuRetries;
    QPointer<P2PCallEngine> self(this);
    _sfuRetryTimer = _clock.schedule(_delays.sfuRetry, [self] {
        if (self && !self->_inactive)
            self->background(self->switchOrEnd());
    });
}

QCoro::Task<> P2PCallEngine::switchNow()
{
    if (_inactive || _switchingToSfu)
        co_return;
    const std::shared_ptr<VoiceEngine> engine = sfu();
    if (!engine)
        throw CallStateError(relayUnavailable);
    // Done only when this call's own switch got through: a switch that
    // failed after the join leaves a connected engine that was never told
    // the call's state.
    if (mode() == u"sfu" && engine->connected() && _pathLabel == u"sfu")
        co_return;
    QPointer<P2PCallEngine> self(this);
    _switchingToSfu = true;
    const qint64 generation = _generation;
    const auto stale = [&] { return !self || _inactive || _generation != generation; };
    // Once the room may have been joined, a stale switch leaves it again.
    bool joining = false;
    JsonMap joinMap;
    std::exception_ptr failure;
    try {
        co_await report();
        Json reply;
        if (!stale())
            reply = co_await _api.request(HttpMethod::Post, endpoint(u"sfu-token"_s));
        if (!stale()) {
            joinMap = object(reply);
            JsonMap record = call().copy();
            record.insert(u"mode"_s, u"sfu"_s);
            _call = record;
            _limits = object(joinMap[u"limits"]);

            if (!co_await dropPeersAndMicrophone())
                co_return;
            co_await stopStream(std::exchange(_cameraStream, std::nullopt));
            if (!self)
                co_return;
            // The share goes on in the room, which follows its own capture.
            if (const std::optional<quint64> projection = std::exchange(_projectionToken, std::nullopt))
                endScreenProjection(*projection);
            co_await stopStream(std::exchange(_screenStream, std::nullopt));
            if (!self)
                co_return;
        }
        if (!stale()) {
            _joinedSfu = engine;
            joining = true;
            co_await engine->configure(_settings);
        }
        if (!stale())
            co_await engine->join(joinMap, true);
        if (!stale())
            co_await engine->microphone(!_muted && !_deafened);
        if (!stale() && _cameraEffectOptions)
            co_await engine->setCameraEffects(*_cameraEffectOptions, _cameraEffectsPlan);
        if (!stale() && _cameraOn && engine->videoAllowed())
            co_await engine->camera(true);
        if (!stale() && !engine->videoAllowed()) {
            _cameraOn = false;
            _sharingScreen = false;
        }
        if (!stale() && _sharingScreen) {
            try {
                co_await engine->share(true, _sourceId, _systemAudio, _screenQuality);
            } catch (const PlatformError &error) {
                // The user declined the capture: the share ends quietly,
                // as a share the state cancels.
                if (error.code != u"capture_declined")
                    throw;
                if (self) {
                    _sharingScreen = false;
                    ++_screenStopRevision;
                }
            }
        }
        if (!stale())
            co_await engine->deafen(_deafened);
        if (!stale())
            for (const auto &[userId, volume] : _participantAudio.voiceVolumes()) {
                co_await engine->volume(userId, volume);
                if (stale())
                    break;
            }
        if (!stale())
            for (const auto &[userId, volume] : _participantAudio.streamVolumes()) {
                co_await engine->streamVolume(userId, volume);
                if (stale())
                    break;
            }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _switchingToSfu = false;
    if (stale()) {
        if (joining)
            co_await leaveQuietly(engine);
        co_return;
    }
    if (failure) {
        armSfuRetry();
        std::rethrow_exception(failure);
    }
    _sfuRetries = 0;
    _pathLabel = u"sfu"_s;
    if (!_connectedAt)
        _connectedAt = _clock.now();
    changed();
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
