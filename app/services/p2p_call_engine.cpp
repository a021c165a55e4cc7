/*
 * Carries a call from begin to teardown: it opens the microphone, keeps one connection for each
 * remote user, reacts to connection events and record updates, and sends heartbeats. Peers come
 * from joined through peerFor and createPeer, get their handlers there, and leave through
 * removePeer. begin first closes whatever ran before, then prepares the devices, handles the
 * signals kept in _pendingSignals and starts the timers. _generation ties the coroutines together:
 * close and teardown raise it, and work that resumes with an older value gives up. Work nobody
 * waits for goes through background, which records its failure as the last error.
 */
#include "services/p2p_call_engine.h"

#include "core/json/readers.h"
#include "core/models/ids.h"
#include "core/platform_error.h"
#include "data/http/api_error.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/microphone_gain.h"
#include "services/platform_channel.h"
#include "services/screen_projection.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Counts remote users: joined dials at most three and createPeer refuses a fourth, so a mesh holds
// four people including this one.
constexpr int maxPeers = 3;
// Both ends have to use the same label, since onConnectionEvent ignores an opened channel whose
// label differs.
const QString dataChannelLabel = u"plimor"_s;
// Rethrows the stored exception to find its type. Handlers are tried in order, so the specific
// types stand before std::exception. An ApiError with an empty message and the code "busy" gives
// "busy"; an exception of an unknown type gives the general text.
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

// The peer that a handler was attached for, or none once it is gone.
using WeakPeer = std::weak_ptr<PeerLink>;

} // namespace

// ---- PeerLink

PeerLink::PeerLink(QString userId, QString connectionId, qint64 createdAt)
    : userId(std::move(userId)),
      connection(std::move(connectionId)),
      lastInboundAt(createdAt)
{}

PeerLink::~PeerLink() = default;

// Dialling and the removal after a transfer share this queue, so the two do not interleave for one
// peer. Other peers have queues of their own and are not held up.
QCoro::Task<> PeerLink::serial(std::function<QCoro::Task<>()> action)
{
    return _queue.run(std::move(action));
}

// ---- P2PCallEngine: the call's life

P2PCallEngine::P2PCallEngine(HttpApi &api, Messenger &media, QString apiPrefix, Clock &clock, VoiceEngineProvider sfu)
    : _api(api),
      _binding(media),
      _media(media),
      _apiPrefix(std::move(apiPrefix)),
      _clock(clock),
      _sfuProvider(std::move(sfu)),
      _previews(clock)
{}

// A destructor cannot wait, so it only silences notifications and cancels timers whose callbacks
// could otherwise fire after the engine is gone.
P2PCallEngine::~P2PCallEngine()
{
    _disposed = true;
    _sampleTimer.cancel();
    _previewTimer.cancel();
    for (const PeerPtr &peer : std::as_const(_peers)) {
        peer->watchdog.cancel();
        peer->restartTimer.cancel();
    }
}

QVariantMap P2PCallEngine::microphoneConstraints(const JsonMap &settings)
{
    // Echo cancellation is on unless the setting is exactly false, so an empty settings map gives
    // true. Voice isolation works the other way round and needs noise_mode to be "isolation".
    QVariantMap audio{{u"channelCount"_s, 1},
                      {u"sampleRate"_s, 48000},
                      {u"echoCancellation"_s, !settings[u"echo_cancellation"].isFalse()},
                      {u"noiseSuppression"_s, noiseSuppressionEnabled(settings)},
                      {u"voiceIsolation"_s, string(settings[u"noise_mode"]) == u"isolation"},
                      {u"autoGainControl"_s, voiceAutoGainEnabled(settings)}};
    const Json &device = settings[u"input_device"];
    if (!device.isMissing() && !device.isNull() && string(device) != u"default")
        audio.insert(u"deviceId"_s, string(device));
    return audio;
}

// Empty without a call. teardown resets _call before it posts its last reports, so it builds their
// path while the id can still be read.
QString P2PCallEngine::id() const
{
    return _call ? string((*_call)[u"id"]) : QString();
}

// A call record without a mode, like no call at all, counts as mesh.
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

// The engine this call joined takes precedence, so later steps keep to that one whatever the
// provider would hand out now.
std::shared_ptr<VoiceEngine> P2PCallEngine::sfu() const
{
    if (_joinedSfu)
        return _joinedSfu;
    return _sfuProvider ? _sfuProvider() : nullptr;
}

// Null once the call is inactive, which is why teardown turns to _joinedSfu directly when it
// leaves the room.
std::shared_ptr<VoiceEngine> P2PCallEngine::relay() const
{
    return !_inactive && mode() == u"sfu" ? sfu() : nullptr;
}

QList<MeshPeerState> P2PCallEngine::meshPeers() const
{
    QList<MeshPeerState> peers;
    for (const PeerPtr &peer : orderedPeers()) {
        MeshPeerState state;
        state.userId = peer->userId;
        state.speaking = peer->speaking;
        state.level = peer->level;
        state.quality = peer->quality;
        state.screenId = remoteScreenId(peer->userId);
        for (const JsonEntry &entry : peer->mediaSources)
            if (string(entry.value) == u"screen_audio")
                state.screenAudio = true;
        peers.append(state);
    }
    return peers;
}

QList<CallPeer> P2PCallEngine::peers() const
{
    QList<CallPeer> peers;
    for (const PeerPtr &peer : orderedPeers()) {
        CallPeer read;
        read.userId = peer->userId;
        if (!peer->videoStreams.isEmpty()) {
            // onTrack appends the newest video at the end, so the last entry is the latest to
            // arrive. A peer without video falls back to the stream noted in remoteStream.
            read.videoTrackId = peer->videoStreams.last().first;
            read.stream = peer->videoStreams.last().second;
        } else {
            read.stream = peer->remoteStream;
        }
        read.videoStreams = peer->videoStreams;
        for (const JsonEntry &entry : peer->mediaSources)
            read.mediaSources.insert(entry.key, string(entry.value));
        read.speaking = peer->speaking;
        read.level = peer->level;
        read.quality = peer->quality;
        peers.append(read);
    }
    return peers;
}

// Follows _peerOrder, where createPeer puts a newcomer last, and skips ids that have no peer. The
// result is a separate list of shared pointers, so a caller can wait inside its loop while peers
// are removed.
QList<P2PCallEngine::PeerPtr> P2PCallEngine::orderedPeers() const
{
    QList<PeerPtr> peers;
    peers.reserve(_peerOrder.size());
    for (const QString &userId : _peerOrder)
        if (const PeerPtr peer = _peers.value(userId))
            peers.append(peer);
    return peers;
}

// Only an explicit false forbids video; a missing key, or no call, allows it.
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
    // The lambda captures nothing and takes all it needs as parameters. Those are moved into the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
    // wait. The generation is the one in force when the work starts.
    [](QCoro::Task<> running, QPointer<P2PCallEngine> self, qint64 generation) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            // Work that outlived its call (a volume pass or a sample whose
            // connection closed under it) says nothing of the call now: the
            // reason the call ended stays.
            if (self && self->_generation == generation)
                self->recordFailure(std::current_exception());
        }
    }(std::move(task), QPointer<P2PCallEngine>(this), _generation);
}

// Servers that are missing or not a list become an empty list. The unified plan is what lets
// createPeer add receive-only transceivers.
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
    // QCoro tasks start at once, so close runs up to its first wait before the next statement
    // reads the counter. With a live call at generation 4, close makes it 5 and teardown 6, and
    // this call then belongs to 6.
    QCoro::Task<> closing = close();
    // The close and the teardown (up to its first wait) have both counted.
    const qint64 generation = _generation;
    co_await std::move(closing);
    // Another begin or close during the wait has raised the counter again, and this attempt leaves
    // the state to it.
    if (!self || _generation != generation)
        co_return;

    _participantAudio.load(object(settings[u"participant_audio"]));
    // A fresh queue keeps this call's camera steps from waiting behind those of the previous call.
    _cameraChain = SerialQueue();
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
    _screenSourceSizes.clear();
    _mediaSamples.clear();
    _mediaCounters.clear();
    // videoAllowed reads _call, so this has to follow the assignment of the new record.
    const bool videoCall = video && videoAllowed();
    _speaker = videoCall;
    _quality = u"unknown"_s;
    _pathLabel = u"connecting"_s;
    _lastError.reset();
    _microphoneError.reset();
    _connectedAt.reset();

    // Captures by reference and is used only within this coroutine. self is tested first, because
    // the members cannot be read once the engine is gone.
    const auto overtaken = [&] { return !self || _inactive || _generation != generation; };
    std::exception_ptr failure;
    try {
        // Without a microphone the call still stands, muted: the others
        // are heard, and the error says why nothing is sent.
        std::optional<LocalMediaStream> stream;
        std::exception_ptr microphoneFailure;
        try {
            stream = co_await _binding.getUserAudio(microphoneConstraints(settings));
        } catch (...) {
            microphoneFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (microphoneFailure) {
            _microphoneError = describeException(microphoneFailure);
            _muted = true;
        }
        if (overtaken()) {
            // The teardown may have released it already.
            if (stream)
                co_await stopQuietly(*stream);
            co_return;
        }
        if (stream) {
            if (!co_await applyMicrophone(*stream))
                co_return;
            const LocalMediaStream sent = co_await prepareMicrophone(*stream, settings);
            if (overtaken()) {
                // The teardown may have released it already.
                if (self)
                    co_await stopQuietly(sent);
                co_return;
            }
            // Set only after the last check. From here on createPeer sends this stream to
            // newcomers and teardown stops it.
            _microphoneStream = sent;
        }
        if (videoCall) {
            // A call without its camera is still a call.
            try {
                // Without negotiation, as _cameraStream is handed to peers when they are created.
                // A refused or missing camera leaves the call with sound alone.
                co_await requestCamera(true, std::nullopt, false);
            } catch (...) {}
            if (overtaken())
                co_return;
        }
        _ready = true;
        if (mode() == u"sfu") {
            co_await switchToSfu();
            if (overtaken())
                co_return;
        }
        // The list is emptied before the loop, so signals added during a wait do not disturb the
        // iteration.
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
        startSampling();
        listenForSpeech();
        startHeartbeat();
        changed();
    } catch (...) {
        // Kept for after the handler, where waiting is allowed: the half-built call is closed
        // first, then the caller gets the reason.
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    co_await close();
    std::rethrow_exception(failure);
}

QCoro::Task<> P2PCallEngine::close()
{
    // Raised even when the call is already down, so a begin that still waits for its own close
    // gives way to this one.
    ++_generation;
    QPointer<P2PCallEngine> self(this);
    std::function<QCoro::Task<>()> action = whileAlive([](P2PCallEngine &engine) { return engine.teardown(); });
    // A close asked while the teardown runs joins that teardown.
    if (_inactive && !_closing.isRunning())
        co_return;
    QCoro::Task<> running = _closing.run(std::move(action));
    co_await std::move(running);
}

// The result tells whether the engine still exists; the caller must not touch members after false.
// Errors are swallowed so that one stuck peer does not keep the others or the microphone open.
QCoro::Task<bool> P2PCallEngine::dropPeersAndMicrophone()
{
    QPointer<P2PCallEngine> self(this);
    // values() returns a copy, which removePeer needs because it takes entries out of _peers.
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

// The order matters. The call is marked inactive before the first wait, so connection events are
// ignored from then on. Statistics are sampled while the connections still exist, then peers,
// devices and the relay room are released, and _call goes last because mode() and endpoint() read
// it.
QCoro::Task<> P2PCallEngine::teardown()
{
    QPointer<P2PCallEngine> self(this);
    _previewTimer.cancel();
    _previews.clear();
    silence();
    const QString path = endpoint(u"stats"_s);
    if (const std::optional<quint64> projection = std::exchange(_projectionToken, std::nullopt))
        endScreenProjection(*projection);
    _inactive = true;
    _watchedScreens.clear();
    _watchedScreenIds.clear();
    _ready = false;
    ++_generation;
    _sampleTimer.cancel();
    _heartbeatTimer.cancel();
    _sfuRetryTimer.cancel();
    _speechTimer.cancel();
    clearSpeech(false);

    // Taken out in one move, so no stream stays listed while it is being disposed of.
    for (const LocalMediaStream &stream : std::exchange(_preparingMicrophones, {})) {
        try {
            co_await _binding.disposeStream(stream.streamId);
        } catch (...) {}
        if (!self)
            co_return;
    }
    // The last word on each connection, posted once the call is down.
    QList<JsonMap> bodies;
    try {
        co_await sample(true);
        if (self)
            bodies = co_await reportBodies();
    } catch (...) {
        bodies.clear();
    }
    if (!self)
        co_return;
    _pendingSignals.clear();
    _retiredOwnership.clear();
    _pendingOwnership.clear();

    if (!co_await dropPeersAndMicrophone())
        co_return;
    // Pointers to the members, so that each is emptied just before its stream is stopped.
    for (std::optional<LocalMediaStream> *stream : {&_cameraStream, &_screenStream}) {
        try {
            co_await stopStream(std::exchange(*stream, std::nullopt));
        } catch (...) {}
        if (!self)
            co_return;
    }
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
    _mediaCounters.clear();
    _mediaSamples.clear();
    _cameraEffectOptions.reset();
    _cameraEffectsPlan = false;
    changed();
    // Posted after the listeners were told, so a slow network does not delay the end of the call
    // for them.
    for (const JsonMap &body : std::as_const(bodies)) {
        try {
            co_await postStats(path, body);
        } catch (...) {}
        if (!self)
            co_return;
    }
}

// Stops timers and notifications without waiting for anything. Connections and devices are
// released by close, which is a separate call.
void P2PCallEngine::dispose()
{
    _disposed = true;
    _sampleTimer.cancel();
    _previewTimer.cancel();
    _heartbeatTimer.cancel();
    _sfuRetryTimer.cancel();
    _speechTimer.cancel();
    clearListeners();
}

// Takes the stream by value, so the coroutine keeps its own copy while the caller's member or
// optional changes.
QCoro::Task<> P2PCallEngine::stopQuietly(LocalMediaStream stream)
{
    try {
        co_await stopStream(stream);
    } catch (...) {}
}

void P2PCallEngine::startHeartbeat()
{
    QPointer<P2PCallEngine> self(this);
    // Each tick schedules the next one, so the beat ends by itself at the first tick that finds
    // the call inactive.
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
    // Path and payload are copied into the coroutine, but the HttpApi is only referred to and has
    // to outlive the request.
    background([](HttpApi &api, QString path, Json payload) -> QCoro::Task<> {
        co_await api.request(HttpMethod::Post, path, payload);
    }(_api, endpoint(u"heartbeat"_s), body));
    // Neither waits for the other.
    background(report());
}

// ---- peers

QCoro::Task<> P2PCallEngine::joined(QStringList userIds)
{
    if (_inactive || mode() == u"sfu")
        co_return;
    QStringList dialled;
    // Own and empty ids do not use up a place: from [self, "", a, b, c, d], the users a, b and c
    // are dialled.
    for (const QString &userId : userIds)
        if (userId != _selfId && !userId.isEmpty() && dialled.size() < maxPeers)
            dialled.append(userId);
    QPointer<P2PCallEngine> self(this);
    for (const QString &userId : dialled) {
        const PeerPtr peer = co_await peerFor(userId);
        if (!self || _inactive)
            co_return;
        // Queued on the peer, so the dial waits for work already under way there, and whileAlive
        // turns it into nothing if the engine is gone by then.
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
    // The channel is opened before the offer so that the first offer already describes it; opened
    // later, it would take another negotiation. The time limit keeps a stalled creation from
    // blocking the call.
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

// Gives the existing peer, joins a creation already under way, or starts one. Two callers asking
// for the same user at once thus share a single connection, and both see the same failure.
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
    // A creation that finished without waiting needs no entry, as there is nothing left to join.
    if (!creation.isDone())
        _creatingPeers.insert(userId, creation);
    std::exception_ptr failure;
    PeerPtr peer;
    try {
        peer = co_await creation;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only this creation's own entry is removed; another one filed for the user during the wait
    // stays.
    if (self && _creatingPeers.contains(userId) && _creatingPeers.value(userId).isSameAs(creation))
        _creatingPeers.remove(userId);
    if (failure)
        std::rethrow_exception(failure);
    co_return peer;
}

QCoro::Task<P2PCallEngine::PeerPtr> P2PCallEngine::createPeer(QString userId)
{
    // Checked before the connection is made, so a fourth peer costs no native resources.
    if (_inactive || _peers.size() >= maxPeers)
        throw CallStateError("Call unavailable");
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const QString connection = co_await _binding.createPeerConnection(connectionConfiguration());
    if (!self)
        throw CallStateError("Call ended");
    // The call may have ended or moved to the relay while the connection was being made. No peer
    // owns the connection yet, so it is closed here before the error is raised.
    if (_inactive || _generation != generation || mode() == u"sfu") {
        WebRtcBinding binding = _binding;
        try {
            co_await binding.closePeerConnection(connection);
            co_await binding.disposePeerConnection(connection);
        } catch (...) {}
        throw CallStateError("Call ended");
    }
    auto peer = std::make_shared<PeerLink>(userId, connection, _clock.elapsed());
    // Filed and given its handlers before any track is added, so events raised during the waits
    // below already find the peer. Removing the id from the order first rules out a duplicate.
    _peers.insert(userId, peer);
    _peerOrder.removeAll(userId);
    _peerOrder.append(userId);
    attachHandlers(peer);

    // Whatever is sent already goes to a newcomer too: a camera opened
    // before it joined (a video call's first camera among them).
    QList<LocalMediaStream> sent;
    for (const std::optional<LocalMediaStream> &stream : {_microphoneStream, _cameraStream, _screenStream})
        if (stream)
            sent.append(*stream);
    // Tracks already sent count towards two slots of each kind. With only a microphone, audio
    // stands at 1 and video at 0, so one audio and two video receivers are added.
    int audio = 0;
    int video = 0;
    for (const LocalMediaStream &stream : std::as_const(sent)) {
        const QStringList streamIds{stream.streamId};
        for (const QString &track : stream.audioTrackIds) {
            co_await _binding.addTrack(connection, track, streamIds);
            if (!self)
                throw CallStateError("Call ended");
            ++audio;
        }
        for (const QString &track : stream.videoTrackIds) {
            co_await _binding.addTrack(connection, track, streamIds);
            if (!self)
                throw CallStateError("Call ended");
            ++video;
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
        for (; video < 2; ++video) {
            co_await _binding.addTransceiver(connection, u"video"_s, u"recvonly"_s);
            if (!self)
                throw CallStateError("Call ended");
        }
    // The peer may have been removed while tracks were being added, and a removed one must not get
    // a running timer.
    if (isCurrent(peer))
        armWatchdog(peer);
    co_return peer;
}

void P2PCallEngine::attachHandlers(const PeerPtr &peer)
{
    EventStream *events = _binding.peerConnectionEvents(peer->connection, peer->listeners.get());
    QPointer<P2PCallEngine> self(this);
    // The peer owns listeners, and listeners keeps this handler connected. A shared pointer in the
    // capture would close that circle and keep the peer alive, so only a weak one is held.
    WeakPeer weak = peer;
    QObject::connect(events, &EventStream::received, peer->listeners.get(), [self, weak](const QVariant &value) {
        PeerPtr target = weak.lock();
        if (self && target)
            self->onConnectionEvent(target, value.toMap());
    });
}

void P2PCallEngine::onConnectionEvent(const PeerPtr &peer, const QVariantMap &event)
{
    // Events of a peer that was removed or replaced can still arrive and must not change the
    // present call.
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
    // Forbidden video is switched off and not recorded, so neither peers() nor remoteVideo can
    // offer it.
    if (kind == u"video" && !videoAllowed()) {
        background(_binding.setTrackEnabled(trackId, false));
        return;
    }
    if (!streams.isEmpty())
        peer->remoteStream = streamId;
    if (kind == u"audio" && !trackId.isEmpty()) {
        peer->audioTracks.insert(trackId, streamId);
        background(applyVolume(peer));
    } else if (kind == u"video" && !streams.isEmpty()) {
        // A track reported again is moved, not doubled: [(t1, s1), (t2, s2)] becomes [(t2, s2),
        // (t1, s3)] when t1 returns on s3.
        peer->videoStreams.removeIf([&](const auto &entry) { return entry.first == trackId; });
        peer->videoStreams.append({trackId, streamId});
        if (restorePeerScreen(peer))
            background(sendScreenDemand(peer));
        background(applyVolume(peer));
        peer->screenTrackId = trackId;
    }
    changed();
}

QCoro::Task<> P2PCallEngine::removePeer(PeerPtr peer, bool report)
{
    QPointer<P2PCallEngine> self(this);
    if (report && !_inactive && mode() == u"p2p") {
        // The peer's last word on its connection; it never holds the
        // removal up.
        try {
            co_await samplePeer(peer);
            if (self && !peer->lastStats[u"path"].isMissing() && !peer->lastStats[u"path"].isNull())
                co_await postStats(endpoint(u"stats"_s), peer->lastStats);
        } catch (...) {}
        if (!self)
            co_return;
    }
    // Compares the peer itself and not just its user id, so a successor under the same id keeps
    // its entry, place and counters.
    if (_peers.value(peer->userId) == peer) {
        _peers.remove(peer->userId);
        _peerOrder.removeAll(peer->userId);
        // The colon ends the id, so removing user "12" leaves the counters of "123:" alone.
        const QString prefix = peer->userId + u':';
        _mediaCounters.removeIf([&](const auto &entry) { return entry.key().startsWith(prefix); });
    }
    peer->watchdog.cancel();
    peer->restartTimer.cancel();
    // Deleted later: a handler of these very streams may be running.
    peer->listeners.release()->deleteLater();
    // A fresh object keeps listeners non-null for code that still holds this peer, while the old
    // handlers go with the released one.
    peer->listeners = std::make_unique<QObject>();
    if (peer->dataListeners)
        peer->dataListeners.release()->deleteLater();
    peer->audioTracks.clear();
    peer->mediaSources = JsonMap();
    peer->videoStreams.clear();
    _previews.removeOwner(peer->userId);
    peer->appliedVolumes.clear();
    changed();

    // A local copy, because the engine may be destroyed while the channel and connection close;
    // the connection is closed before it is disposed of.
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
    // Read before the merge, since the new record may withdraw the permission and only the change
    // from allowed to forbidden starts a revocation.
    const bool videoWas = videoAllowed();
    // Records may be partial: one with just id and video_allowed leaves the mode, the participants
    // and all other keys as they were.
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
    const bool revoking = videoWas && !videoAllowed();
    background([](QPointer<P2PCallEngine> engine, JsonMap changes, bool revoke) -> QCoro::Task<> {
        if (engine && revoke)
            co_await engine->revokeVideo();
        if (engine && engine->mode() == u"sfu")
            co_await engine->switchOrEnd();
        // An update that says nothing of participants must not be read as everyone having left.
        if (!engine || !changes.contains(u"participants"))
            co_return;
        QSet<QString> kept;
        if (const JsonList *participants = changes[u"participants"].asList())
            for (const Json &item : *participants) {
                const JsonMap participant = object(item);
                static const QSet<QString> present{u"joined"_s, u"accepted"_s, u"active"_s, u"connected"_s};
                // A participant in any other state is not kept, so that user's peer is closed
                // below and its last statistics are posted.
                if (!present.contains(string(participant[u"state"])))
                    continue;
                const Json user = participant[u"user"].toMap()[u"id"];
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
    }(self, record, revoking));
}

void P2PCallEngine::peerTransferred(QString userId, QString fromOwnershipId, QString ownershipId)
{
    if (_inactive)
        return;
    const PeerPtr peer = _peers.value(userId);
    // With peer media under "A", a transfer from "A" to "B" notes "B" as pending and removes the
    // peer, while one from "C" leaves it connected. An empty ownershipId skips these checks and
    // removes the peer outright.
    if (!ownershipId.isEmpty()) {
        if (peer && peer->mediaOwnershipId == ownershipId)
            return;
        if (!fromOwnershipId.isEmpty()) {
            QList<QString> &retired = _retiredOwnership[userId];
            // A repeated id moves to the end, so the list holds the 32 most recent ones and the
            // oldest is dropped first.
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
            // Removal waits its turn on the peer's queue, so it does not cut into a dial in
            // progress. The captured target keeps the peer alive until then.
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
    // Changes the record only; the next heartbeat reads the new id from there. Without a call
    // there is nothing to update.
    if (_call)
        _call->insert(u"media_ownership_id"_s, ownershipId);
}

// For steps that a queue may reach after the engine is gone: they then become a task that finishes
// at once, and the queue can move on. A step should use the engine it is passed and not capture
// one.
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

} // namespace plimor
