#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/microphone_gain.h"
#include "services/platform_channel.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

constexpr int maxPeers = 3;
const QString dataChannelLabel = u"plimor"_s;
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiError &failure) {
        return failure.message.isEmpty() ? failure.code : failure.message;
    } catch (const PlatformError &failure) {
        return failure.message.isEmpty() ? failure.code : failure.message;
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {}
    return u"Call unavailable"_s;
}

QVariantMap microphoneConstraints(const JsonMap &settings)
{
    QVariantMap audio{{u"channelCount"_s, 1},
                      {u"sampleRate"_s, 48000},
                      {u"echoCancellation"_s, !settings[u"echo_cancellation"].isFalse()},
                      {u"noiseSuppression"_s, noiseSuppressionEnabled(settings)},
                      {u"voiceIsolation"_s, string(settings[u"noise_mode"]) == u"isolation"},
                      {u"autoGainControl"_s, voiceAutoGainEnabled(settings)}};
    const Json &device = settings[u"input_device"];
    if (!device.isMissing() && string(device) != u"default")
        audio.insert(u"deviceId"_s, string(device));
    return audio;
}

// The peer that a handler was attached for, or none once it is gone.
using WeakPeer = std::weak_ptr<CallPeer>;

} // namespace

// ---- CallPeer

CallPeer::CallPeer(QString userId, QString connectionId, qint64 createdAt)
    : userId(std::move(userId)),
      connection(std::move(connectionId)),
      lastInboundAt(createdAt)
{}

CallPeer::~CallPeer() = default;

QCoro::Task<> CallPeer::serial(std::function<QCoro::Task<>()> action)
{
    return _queue.run(std::move(action));
}

// ---- P2PCallEngine: the call's life

P2PCallEngine::P2PCallEngine(HttpApi &api, Messenger &media, QString apiPrefix, Clock &clock, VoiceEngineProvider sfu)
    : _api(api),
      _binding(media),
      _apiPrefix(std::move(apiPrefix)),
      _clock(clock),
      _sfuProvider(std::move(sfu))
{}

P2PCallEngine::~P2PCallEngine()
{
    _disposed = true;
    for (const PeerPtr &peer : std::as_const(_peers)) {
        peer->watchdog.cancel();
        peer->restartTimer.cancel();
    }
}

QString P2PCallEngine::id() const
{
    return _call ? string((*_call)[u"id"]) : QString();
}

QString P2PCallEngine::mode() const
{
    return _call ? string((*_call)[u"mode"], u"p2p"_s) : u"p2p"_s;
}

QString P2PCallEngine::endpoint(const QString &name) const
{
    // The id comes from the service's record: one segment, encoded like any
    // other.
    return _apiPrefix + apiPathOf(id(), name);
}

std::shared_ptr<VoiceEngine> P2PCallEngine::sfu() const
{
    if (_joinedSfu)
        return _joinedSfu;
    return _sfuProvider ? _sfuProvider() : nullptr;
}

std::shared_ptr<VoiceEngine> P2PCallEngine::relay() const
{
    return !_inactive && mode() == u"sfu" ? sfu() : nullptr;
}

QList<MeshPeerState> P2PCallEngine::meshPeers() const
{
    QList<QString> ids = _peers.keys();
    // The table's order is no order at all; the lists on screen keep one.
    std::sort(ids.begin(), ids.end());
    QList<MeshPeerState> peers;
    for (const QString &userId : ids) {
        const PeerPtr peer = _peers.value(userId);
        MeshPeerState state;
        state.userId = userId;
        state.speaking = peer->speaking;
        state.level = peer->level;
        state.quality = peer->quality;
        for (const auto &[trackId, streamId] : peer->videoStreams)
            if (string(peer->mediaSources[trackId]) == u"screen") {
                state.screenId = trackId;
                break;
            }
        for (const JsonEntry &entry : peer->mediaSources)
            if (string(entry.value) == u"screen_audio")
                state.screenAudio = true;
        peers.append(state);
    }
    return peers;
}

bool P2PCallEngine::videoAllowed() const
{
    return !_call || !(*_call)[u"video_allowed"].isFalse();
}

void P2PCallEngine::changed()
{
    if (!_disposed)
        notifyListeners();
}

void P2PCallEngine::recordFailure(std::exception_ptr error)
{
    _lastError = errorText(error);
    changed();
}

void P2PCallEngine::background(QCoro::Task<> task)
{
    [](QCoro::Task<> running, QPointer<P2PCallEngine> self) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            if (self)
                self->recordFailure(std::current_exception());
        }
    }(std::move(task), QPointer<P2PCallEngine>(this));
}

QVariantMap P2PCallEngine::connectionConfiguration() const
{
    const Json &servers = _ice[u"ice_servers"];
    return QVariantMap{{u"iceServers"_s, servers.isList() ? variantFromJson(servers) : QVariant(QVariantList())},
                       {u"iceTransportPolicy"_s, u"all"_s},
                       {u"sdpSemantics"_s, u"unified-plan"_s}};
}

QCoro::Task<> P2PCallEngine::begin(JsonMap record, JsonMap ice, bool muted, JsonMap settings, QString selfId,
                                   bool video)
{
    QPointer<P2PCallEngine> self(this);
    QCoro::Task<> closing = close();
    // The close and the teardown (up to its first wait) have both counted.
    const qint64 generation = _generation;
    co_await std::move(closing);
    if (!self || _generation != generation)
        co_return;

    _participantAudio.load(object(settings[u"participant_audio"]));
    _sfuRetries = 0;
    _inactive = false;
    _ready = false;
    _call = record;
    _selfId = selfId;
    _ice = ice;
    _settings = settings;
    _limits = object(record[u"limits"]);
    _muted = muted;
    _sharingScreen = false;
    _cameraOn = false;
    const bool videoCall = video && videoAllowed();
    _speaker = videoCall;
    _quality = u"unknown"_s;
    _pathLabel = u"connecting"_s;
    _lastError.reset();
    _connectedAt.reset();

    const auto overtaken = [&] { return !self || _inactive || _generation != generation; };
    std::exception_ptr failure;
    try {
        const LocalMediaStream stream = co_await _binding.getUserAudio(microphoneConstraints(settings));
        if (overtaken()) {
            // The teardown may have released it already.
            if (self)
                co_await stopQuietly(stream);
            co_return;
        }
        _preparingMicrophones.append(stream.streamId);
        if (co_await applyMicrophone(stream))
            _preparingMicrophones.removeAll(stream.streamId);
        if (overtaken()) {
            // The teardown may have released it already.
            if (self)
                co_await stopQuietly(stream);
            co_return;
        }
        // The gain stage takes the stream over once the call microphone's
        // gain is built; until then the raw stream is the one sent.
        _microphoneStream = stream;
        // A video call's camera comes with the call camera; until then a
        // video call starts with the microphone alone.
        _ready = true;
        if (mode() == u"sfu") {
            co_await switchToSfu();
            if (overtaken())
                co_return;
        }
        const QList<JsonMap> pending = std::exchange(_pendingSignals, {});
        for (const JsonMap &message : pending) {
            // One malformed signal of another party must not end the call
            // for everyone: it counts as a background failure.
            try {
                co_await handleSignal(message);
            } catch (...) {
                if (self)
                    recordFailure(std::current_exception());
            }
            if (overtaken())
                co_return;
        }
        startHeartbeat();
        listenForSpeech();
        changed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    co_await close();
    std::rethrow_exception(failure);
}

QCoro::Task<> P2PCallEngine::close()
{
    ++_generation;
    QPointer<P2PCallEngine> self(this);
    std::function<QCoro::Task<>()> action = whileAlive([](P2PCallEngine &engine) { return engine.teardown(); });
    // A close asked while the teardown runs joins that teardown.
    if (_inactive && !_closing.isRunning())
        co_return;
    QCoro::Task<> running = _closing.run(std::move(action));
    co_await std::move(running);
}

QCoro::Task<bool> P2PCallEngine::dropPeersAndMicrophone()
{
    QPointer<P2PCallEngine> self(this);
    for (const PeerPtr &peer : _peers.values()) {
        try {
            co_await removePeer(peer, false);
        } catch (...) {}
        if (!self)
            co_return false;
    }
    try {
        co_await stopStream(std::exchange(_microphoneStream, std::nullopt));
    } catch (...) {}
    co_return bool(self);
}

QCoro::Task<> P2PCallEngine::teardown()
{
    QPointer<P2PCallEngine> self(this);
    // A reader of the statistics report would need the call id after the
    // record is gone; the report comes with the statistics of the call.
    _inactive = true;
    _ready = false;
    ++_generation;
    _heartbeatTimer.cancel();
    _sfuRetryTimer.cancel();
    _speechTimer.cancel();
    clearSpeech(false);

    for (const QString &streamId : std::exchange(_preparingMicrophones, {})) {
        try {
            co_await _binding.disposeStream(streamId);
        } catch (...) {}
        if (!self)
            co_return;
    }
    _pendingSignals.clear();
    _retiredOwnership.clear();
    _pendingOwnership.clear();

    if (!co_await dropPeersAndMicrophone())
        co_return;
    // Only the engine this call joined: a private call's provider may hand
    // out an engine that holds a voice room of its own.
    if (const std::shared_ptr<VoiceEngine> engine = _joinedSfu; engine && mode() == u"sfu") {
        try {
            co_await engine->leave();
        } catch (...) {}
        if (!self)
            co_return;
    }
    // A switch under way notices the close at its next step; the call is
    // over once it has stopped (and left the room it may have joined).
    if (_sfuSwitch.isRunning()) {
        try {
            co_await switchToSfu();
        } catch (...) {}
        if (!self)
            co_return;
    }
    _joinedSfu.reset();
    _call.reset();
    changed();
}

void P2PCallEngine::dispose()
{
    _disposed = true;
    _heartbeatTimer.cancel();
    _sfuRetryTimer.cancel();
    _speechTimer.cancel();
    clearListeners();
}

QCoro::Task<> P2PCallEngine::stopQuietly(LocalMediaStream stream)
{
    try {
        co_await stopStream(stream);
    } catch (...) {}
}

QCoro::Task<> P2PCallEngine::stopStream(std::optional<LocalMediaStream> stream)
{
    if (!stream)
        co_return;
    // Disposing a local stream stops its tracks in the program.
    co_await _binding.disposeStream(stream->streamId);
}

void P2PCallEngine::startHeartbeat()
{
    QPointer<P2PCallEngine> self(this);
    _heartbeatTimer = _clock.schedule(_delays.heartbeat, [self] {
        if (!self || self->_inactive)
            return;
        self->heartbeat();
        self->startHeartbeat();
    });
}

void P2PCallEngine::heartbeat()
{
    Json body;
    const Json ownership = call()[u"media_ownership_id"];
    if (!ownership.isMissing()) {
        JsonMap payload;
        payload.insert(u"media_ownership_id"_s, ownership);
        body = payload;
    }
    background([](HttpApi &api, QString path, Json payload) -> QCoro::Task<> {
        co_await api.request(HttpMethod::Post, path, payload);
    }(_api, endpoint(u"heartbeat"_s), body));
}

// ---- peers

QCoro::Task<> P2PCallEngine::joined(QStringList userIds)
{
    if (_inactive || mode() == u"sfu")
        co_return;
    QStringList dialled;
    for (const QString &userId : userIds)
        if (userId != _selfId && !userId.isEmpty() && dialled.size() < maxPeers)
            dialled.append(userId);
    QPointer<P2PCallEngine> self(this);
    for (const QString &userId : dialled) {
        const PeerPtr peer = co_await peerFor(userId);
        if (!self || _inactive)
            co_return;
        std::function<QCoro::Task<>()> action = whileAlive([peer](P2PCallEngine &engine) { return engine.dial(peer); });
        QCoro::Task<> queued = peer->serial(std::move(action));
        co_await std::move(queued);
        if (!self)
            co_return;
    }
}

QCoro::Task<> P2PCallEngine::dial(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    if (!peer->dataChannel) {
        try {
            co_await withTimeout(openDataChannel(peer), _delays.dataChannelCreation, _clock);
        } catch (...) {
            // A call goes on without its side channel; only the media
            // descriptions it carries are lost.
        }
        if (!self)
            co_return;
    }
    co_await offer(peer);
}

QCoro::Task<> P2PCallEngine::openDataChannel(PeerPtr peer)
{
    QPointer<P2PCallEngine> self(this);
    const DataChannelHandle channel = co_await _binding.createDataChannel(peer->connection, dataChannelLabel);
    if (!self || !isCurrent(peer))
        co_return;
    peer->dataChannel = channel;
    bindData(peer, channel);
}

QCoro::Task<P2PCallEngine::PeerPtr> P2PCallEngine::peerFor(QString userId)
{
    if (PeerPtr existing = _peers.value(userId))
        co_return existing;
    if (_creatingPeers.contains(userId)) {
        Completion<PeerPtr> running = _creatingPeers.value(userId);
        co_return co_await running;
    }
    QPointer<P2PCallEngine> self(this);
    Completion<PeerPtr> creation = plimor::share(createPeer(userId));
    if (!creation.isDone())
        _creatingPeers.insert(userId, creation);
    std::exception_ptr failure;
    PeerPtr peer;
    try {
        peer = co_await creation;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && _creatingPeers.contains(userId) && _creatingPeers.value(userId).isSameAs(creation))
        _creatingPeers.remove(userId);
    if (failure)
        std::rethrow_exception(failure);
    co_return peer;
}

QCoro::Task<P2PCallEngine::PeerPtr> P2PCallEngine::createPeer(QString userId)
{
    if (_inactive || _peers.size() >= maxPeers)
        throw CallStateError("Call unavailable");
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const QString connection = co_await _binding.createPeerConnection(connectionConfiguration());
    if (!self)
        throw CallStateError("Call ended");
    if (_inactive || _generation != generation || mode() == u"sfu") {
        WebRtcBinding binding = _binding;
        try {
            co_await binding.closePeerConnection(connection);
            co_await binding.disposePeerConnection(connection);
        } catch (...) {}
        throw CallStateError("Call ended");
    }
    auto peer = std::make_shared<CallPeer>(userId, connection, _clock.elapsed());
    _peers.insert(userId, peer);
    attachHandlers(peer);

    int audio = 0;
    if (_microphoneStream) {
        const LocalMediaStream stream = *_microphoneStream;
        const QStringList streamIds{stream.streamId};
        for (const QString &track : stream.audioTrackIds) {
            co_await _binding.addTrack(connection, track, streamIds);
            if (!self)
                throw CallStateError("Call ended");
            ++audio;
        }
    }
    // Receive slots for what the other side may send later (its screen's
    // audio, its camera and screen), so that turning them on needs no new
    // round of offers from this side.
    for (; audio < 2; ++audio) {
        co_await _binding.addTransceiver(connection, u"audio"_s, u"recvonly"_s);
        if (!self)
            throw CallStateError("Call ended");
    }
    if (videoAllowed())
        for (int video = 0; video < 2; ++video) {
            co_await _binding.addTransceiver(connection, u"video"_s, u"recvonly"_s);
            if (!self)
                throw CallStateError("Call ended");
        }
    if (isCurrent(peer))
        armWatchdog(peer);
    co_return peer;
}

void P2PCallEngine::attachHandlers(const PeerPtr &peer)
{
    EventStream *events = _binding.peerConnectionEvents(peer->connection, peer->listeners.get());
    QPointer<P2PCallEngine> self(this);
    WeakPeer weak = peer;
    QObject::connect(events, &EventStream::received, peer->listeners.get(), [self, weak](const QVariant &value) {
        PeerPtr target = weak.lock();
        if (self && target)
            self->onConnectionEvent(target, value.toMap());
    });
}

void P2PCallEngine::onConnectionEvent(const PeerPtr &peer, const QVariantMap &event)
{
    if (_inactive || !isCurrent(peer))
        return;
    const QString name = event.value(u"event"_s).toString();
    if (name == u"signalingState") {
        onSignalingState(peer, event.value(u"state"_s).toString());
    } else if (name == u"iceConnectionState") {
        iceState(peer, event.value(u"state"_s).toString());
    } else if (name == u"onCandidate") {
        onLocalCandidate(peer, WebRtcBinding::candidateFromEvent(event));
    } else if (name == u"onTrack") {
        onTrack(peer, event);
    } else if (name == u"didOpenDataChannel") {
        const DataChannelHandle channel = WebRtcBinding::dataChannelFromEvent(peer->connection, event);
        if (channel.label != dataChannelLabel)
            return;
        peer->dataChannel = channel;
        bindData(peer, channel);
    }
}

void P2PCallEngine::onTrack(const PeerPtr &peer, const QVariantMap &event)
{
    const QVariantMap track = event.value(u"track"_s).toMap();
    const QString trackId = track.value(u"id"_s).toString();
    const QString kind = track.value(u"kind"_s).toString();
    const QVariantList streams = event.value(u"streams"_s).toList();
    const QString streamId = streams.isEmpty() ? QString() : streams.first().toMap().value(u"streamId"_s).toString();
    if (kind == u"video" && !videoAllowed()) {
        background(_binding.setTrackEnabled(trackId, false));
        return;
    }
    if (!streams.isEmpty())
        peer->remoteStream = streamId;
    if (kind == u"audio" && !trackId.isEmpty()) {
        peer->audioTracks.insert(trackId, streamId);
        // Per-track volumes are applied by the call's playback volumes.
        _remotePlayback.apply();
    } else if (kind == u"video" && !streams.isEmpty()) {
        peer->videoStreams.removeIf([&](const auto &entry) { return entry.first == trackId; });
        peer->videoStreams.append({trackId, streamId});
        peer->screenTrackId = trackId;
    }
    changed();
}

QCoro::Task<> P2PCallEngine::removePeer(PeerPtr peer, bool report)
{
    // The last sample and its report come with the call's statistics; a
    // removal asked with a report sends none until then.
    Q_UNUSED(report);
    if (_peers.value(peer->userId) == peer)
        _peers.remove(peer->userId);
    peer->watchdog.cancel();
    peer->restartTimer.cancel();
    // Deleted later: a handler of these very streams may be running.
    peer->listeners.release()->deleteLater();
    peer->listeners = std::make_unique<QObject>();
    if (peer->dataListeners)
        peer->dataListeners.release()->deleteLater();
    peer->audioTracks.clear();
    peer->mediaSources = JsonMap();
    peer->videoStreams.clear();
    changed();

    WebRtcBinding binding = _binding;
    if (const std::optional<DataChannelHandle> channel = std::exchange(peer->dataChannel, std::nullopt))
        co_await binding.closeDataChannel(*channel);
    co_await binding.closePeerConnection(peer->connection);
    co_await binding.disposePeerConnection(peer->connection);
}

void P2PCallEngine::update(JsonMap record)
{
    if (_inactive || string(record[u"id"]) != id())
        return;
    JsonMap merged = call().copy();
    for (const JsonEntry &entry : record)
        merged.insert(entry.key, entry.value);
    _call = merged;
    if (record[u"limits"].isMap())
        _limits = record[u"limits"].toMap();
    // A call back on the mesh listens again; the first tick on the relay
    // server stops the detector.
    listenForSpeech();
    changed();
    QPointer<P2PCallEngine> self(this);
    background([](QPointer<P2PCallEngine> engine, JsonMap changes) -> QCoro::Task<> {
        if (engine && engine->mode() == u"sfu")
            co_await engine->switchOrEnd();
        if (!engine || !changes.contains(u"participants"))
            co_return;
        QSet<QString> kept;
        if (const JsonList *participants = changes[u"participants"].asList())
            for (const Json &item : *participants) {
                const JsonMap participant = object(item);
                static const QSet<QString> present{u"joined"_s, u"accepted"_s, u"active"_s, u"connected"_s};
                if (!present.contains(string(participant[u"state"])))
                    continue;
                const Json &user = participant[u"user"].toMap()[u"id"];
                kept.insert(user.isMissing() ? string(participant[u"user_id"]) : string(user));
            }
        for (const PeerPtr &peer : engine->_peers.values()) {
            if (kept.contains(peer->userId))
                continue;
            co_await engine->removePeer(peer, true);
            if (!engine)
                co_return;
        }
        engine->changed();
    }(self, record));
}

void P2PCallEngine::peerTransferred(QString userId, QString fromOwnershipId, QString ownershipId)
{
    if (_inactive)
        return;
    const PeerPtr peer = _peers.value(userId);
    if (!ownershipId.isEmpty()) {
        if (peer && peer->mediaOwnershipId == ownershipId)
            return;
        if (!fromOwnershipId.isEmpty()) {
            QList<QString> &retired = _retiredOwnership[userId];
            retired.removeAll(fromOwnershipId);
            retired.append(fromOwnershipId);
            while (retired.size() > 32)
                retired.removeFirst();
        }
        // The transfer concerns other media of that user.
        if (peer && peer->mediaOwnershipId && *peer->mediaOwnershipId != fromOwnershipId)
            return;
        _pendingOwnership.insert(userId, ownershipId);
        if (!peer || !peer->mediaOwnershipId)
            return;
    }
    if (!peer)
        return;
    QPointer<P2PCallEngine> self(this);
    background([](QPointer<P2PCallEngine> engine, PeerPtr target) -> QCoro::Task<> {
        {
            std::function<QCoro::Task<>()> action = [engine, target]() -> QCoro::Task<> {
                if (engine)
                    return engine->removePeer(target, false);
                return []() -> QCoro::Task<> { co_return; }();
            };
            QCoro::Task<> queued = target->serial(std::move(action));
            co_await std::move(queued);
        }
        if (engine)
            engine->changed();
    }(self, peer));
}

void P2PCallEngine::updateOwnership(QString ownershipId)
{
    if (_call)
        _call->insert(u"media_ownership_id"_s, ownershipId);
}

// ---- local media operations that later parts of the call build; once the
// call runs on the relay server each one goes to the relay engine

QCoro::Task<> P2PCallEngine::configure(JsonMap options)
{
    _settings = options;
    _participantAudio.load(object(options[u"participant_audio"]));
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->configure(options);
}

QCoro::Task<> P2PCallEngine::microphoneGain(double gain)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->microphoneGain(gain);
        co_return;
    }
    // The call has no gain stage of its own yet: only the neutral gain is
    // true without one.
    if (gain != 1.0)
        throw PlatformError(u"microphone_gain_unavailable"_s, u"Microphone capture gain is unavailable"_s);
}

std::function<QCoro::Task<>()> P2PCallEngine::whileAlive(std::function<QCoro::Task<>(P2PCallEngine &)> step)
{
    // Not a coroutine: the step's task is made only when the engine is
    // still there.
    return [self = QPointer<P2PCallEngine>(this), step = std::move(step)]() -> QCoro::Task<> {
        if (self)
            return step(*self);
        return []() -> QCoro::Task<> { co_return; }();
    };
}

QCoro::Task<bool> P2PCallEngine::applyMicrophone(LocalMediaStream stream)
{
    QPointer<P2PCallEngine> self(this);
    for (const QString &track : stream.audioTrackIds) {
        // The flags as they are now: a mute during the wait counts.
        co_await _binding.setTrackEnabled(track, !_muted && !_deafened);
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> P2PCallEngine::microphone(bool on)
{
    _muted = !on;
    if (const std::optional<LocalMediaStream> stream = _microphoneStream)
        if (!co_await applyMicrophone(*stream))
            co_return;
    changed();
    // A relay engine that has not joined yet hears of the microphone from
    // the switch, once it has.
    if (const std::shared_ptr<VoiceEngine> engine = relay(); engine && engine->connected())
        co_await engine->microphone(!_muted && !_deafened);
}

QCoro::Task<> P2PCallEngine::deafen(bool on)
{
    _deafened = on;
    if (const std::optional<LocalMediaStream> stream = _microphoneStream)
        if (!co_await applyMicrophone(*stream))
            co_return;
    changed();
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        QPointer<P2PCallEngine> self(this);
        if (engine->connected())
            co_await engine->microphone(!_muted && !_deafened);
        if (self)
            co_await engine->deafen(on);
        co_return;
    }
    // The microphone is closed; the other participants would still be
    // heard until the call's playback volumes can silence them.
    if (on)
        throw PlatformError(u"deafen_unavailable"_s,
                            u"Silencing the other participants is not available in this build."_s);
}

void P2PCallEngine::silence()
{
    _muted = true;
    _speechMeter.reset();
    _speaking = false;
    _level = 0;
    if (_microphoneStream)
        for (const QString &track : _microphoneStream->audioTrackIds)
            background(_binding.setTrackEnabled(track, false));
    if (!_inactive && mode() == u"sfu")
        if (const std::shared_ptr<VoiceEngine> engine = sfu())
            engine->silence();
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

QCoro::Task<> P2PCallEngine::setSpeaker(bool)
{
    // The desktop plays through the system's output; there is no separate
    // loudspeaker to switch.
    throw PlatformError(u"speaker_unavailable"_s, u"There is no loudspeaker to switch on this device."_s);
    co_return;
}

QCoro::Task<> P2PCallEngine::volume(QString userId, double volume)
{
    // Kept for the playback volumes of the remote tracks, and for the relay
    // room should the call move there.
    _participantAudio.set(userId, volume);
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->volume(userId, volume);
}

QCoro::Task<> P2PCallEngine::streamVolume(QString userId, double volume)
{
    _participantAudio.setStream(userId, volume);
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_await engine->streamVolume(userId, volume);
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

QCoro::Task<std::optional<ConnectionReading>> P2PCallEngine::connectionReading(QString userId)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay())
        co_return co_await engine->connectionReading(userId);
    // The mesh's own statistics come with the call's statistics part.
    co_return std::nullopt;
}

} // namespace plimor
