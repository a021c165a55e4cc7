/*
 * Runs the voice session of one channel over two engines: a relay engine that is present at all
 * times, and a mesh call that exists only after a "p2p" join, until a leave or a failed start
 * drops it. The join reply picks the path; most media operations then go to the mesh call while
 * there is one, else to the relay engine. Gateway entries that arrive before the call is under way
 * are held and handed over by `join`. Since most operations are coroutines, each leave raises
 * `_generation`, and resumed code compares it to learn whether its session is gone, with a
 * QPointer telling whether the front itself is. Leaving swaps in fresh session state before its
 * first wait, so a join can follow at once.
 */
#include "services/adaptive_voice_engine.h"

#include "core/argument_error.h"
#include "core/async/async.h"
#include "core/json/readers.h"
#include "data/http/api_path.h"
#include "data/http/http_api.h"
#include "services/p2p_call_engine.h"

#include <QDebug>
#include <QPointer>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Only the kind of a failure reaches the log: the texts of some failures
// carry the relay server's address.
QString failureKind(std::exception_ptr error)
{
    // An exception_ptr can only be looked into by throwing it again, so the catch clauses do the
    // sorting. Something thrown that is not a std::exception passes through the empty handler to
    // the fixed text at the end.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        // typeid on a reference to a polymorphic object gives the type that was really thrown, not
        // std::exception.
        const char *mangled = typeid(failure).name();
        int status = 0;
        // The demangler allocates its result with malloc, hence the free below. On failure it
        // returns null with a non-zero status; the mangled name is logged then, and freeing null
        // does nothing.
        char *readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString kind = QString::fromUtf8(status == 0 && readable ? readable : mangled);
        std::free(readable);
        return kind;
    } catch (...) {}
    return u"unknown failure"_s;
}

void logFailure(const QString &prefix, std::exception_ptr error)
{
    qDebug().noquote() << prefix + failureKind(error);
}

// A gateway entry nobody waits for; the call stays alive until it is done.
QCoro::Task<> handOver(std::shared_ptr<MeshCall> call, QCoro::Task<> task, QString prefix)
{
    // The caller drops the returned task, so an exception would have nobody to reach; it ends in
    // the log instead.
    try {
        co_await std::move(task);
    } catch (...) {
        logFailure(prefix, std::current_exception());
    }
    // Reached after success and failure alike, so the hold on the call ends with the task.
    call.reset();
}

QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    // Drops the failure without a log line, for places where the outcome must not change what
    // follows: the old session's end during a join, and the closing of a call that is being given
    // up.
    try {
        co_await std::move(task);
    } catch (...) {}
}

} // namespace

AdaptiveVoiceEngine::AdaptiveVoiceEngine(HttpApi &api, std::shared_ptr<LiveKitVoice> liveKit, MeshCallFactory meshCalls)
    : _api(api),
      _meshCalls(std::move(meshCalls))
{
    // The engine must not be null, since a listener is put on it at once. Engines of later
    // sessions come from `newSession` of the one before.
    watchEngine(liveKit);
}

AdaptiveVoiceEngine::~AdaptiveVoiceEngine()
{
    // Both may outlive the front: a leave still running holds them.
    _liveKit->removeListener(_liveKitListener);
    if (_call)
        _call->removeListener(_callListener);
}

MeshCallFactory AdaptiveVoiceEngine::p2pMeshCalls(HttpApi &api, Messenger &media, Clock &clock)
{
    // The factory keeps references to all three services, so they must outlive it and every use of
    // it.
    return [&api, &media, &clock](VoiceEngineProvider sfu) -> std::shared_ptr<MeshCall> {
        return std::make_shared<P2PCallEngine>(api, media, u"/voice/p2p"_s, clock, std::move(sfu));
    };
}

void AdaptiveVoiceEngine::watchEngine(const std::shared_ptr<LiveKitVoice> &engine)
{
    // Overwrites the only handle to the previous engine's listener, so `beginLeave` removes that
    // listener before it calls this. The new listener holds a bare `this`, which is why the
    // destructor and `dispose` take it off again.
    _liveKit = engine;
    _liveKitListener = engine->addListener([this] { notifyListeners(); });
}

QString AdaptiveVoiceEngine::meshPath(const QString &name) const
{
    // Uses the channel id of the moment, which a leave clears. After a wait the generation has to
    // be checked before another path is built.
    return u"/voice/p2p"_s + apiPathOf(_channelId, name);
}

// ---- the session

QCoro::Task<> AdaptiveVoiceEngine::join(JsonMap reply, bool muted)
{
    // The front may be destroyed during any wait below; members may be touched after one only once
    // this pointer has been checked.
    QPointer<AdaptiveVoiceEngine> self(this);
    // The previous session's end runs on by itself; its failure is no
    // concern of the new one.
    ignoringFailure(beginLeave());
    // Read after `beginLeave` has raised it. Taken earlier, this join's own leave would look like
    // a newer session and stop the join at its first check.
    const quint64 generation = _generation;
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    // The settings outlive a session, and the engine is a fresh one from `newSession`, so it is
    // given them before it joins anything.
    co_await engine->configure(_settings);
    if (!self || _generation != generation)
        co_return;

    // Set before any engine joins, because `signal` and `transport` drop entries whose channel
    // differs, and `connected` answers false while the id is empty.
    _channelId = string(reply[u"channel_id"]);
    _presence = objects(reply[u"participants"]);
    notifyListeners();
    // Every mode other than "p2p" takes the relay path; `_call` stays empty and operations go
    // straight to the engine.
    if (string(reply[u"mode"]) != u"p2p") {
        co_await engine->join(reply, muted);
        co_return;
    }

    // The provider holds this session's engine rather than reading `_liveKit` later. A leave
    // replaces that member, and the old call must not reach into the next session's engine.
    const std::shared_ptr<VoiceEngine> relay = engine;
    const std::shared_ptr<MeshCall> call = _meshCalls([relay] { return relay; });
    // In place before `begin` is awaited: entries that arrive during the start are then held,
    // whereas without a call they would be dropped.
    _call = call;
    _callStarted = false;
    _callReady = false;
    _callListener = call->addListener([this] { notifyListeners(); });
    notifyListeners();

    bool started = true;
    try {
        co_await call->begin(reply, object(reply[u"ice"]), muted, _settings, string(reply[u"self_id"]), false);
    } catch (...) {
        // A handler cannot contain co_await, so the failure is only noted here and the move to the
        // relay happens after the block.
        started = false;
    }
    if (!self)
        co_return;
    if (!started) {
        co_await escalateFailedStart(call, generation, muted);
        co_return;
    }
    // A leave or another join during the start has emptied or replaced `_call`; this start then
    // has nothing left to do.
    if (_call != call)
        co_return;

    // There is no wait between opening the direct way and handing over the held record, so a newer
    // one from the gateway cannot overtake it.
    _callStarted = true;
    if (const std::optional<JsonMap> held = std::exchange(_pendingTransport, std::nullopt))
        call->update(*held);
    // Signals that arrive while the held ones are handed over join the end
    // of the queue, so the call sees them all in arrival order.
    std::exception_ptr failure;
    try {
        // The queue is examined anew after each wait. With A and B held, A is taken; if C arrives
        // while A is handled, the queue is B, C, and both follow in that order.
        while (!_pendingSignals.isEmpty()) {
            const JsonMap held = _pendingSignals.takeFirst();
            co_await call->handleSignal(held);
            // Checked before the queue is read again, since by now it may hold the signals of a
            // newer session.
            if (!self || _generation != generation)
                co_return;
        }
    } catch (...) {
        // The first failing signal ends the handover. It is kept until the call has been marked
        // ready, then thrown to the caller of `join`, so `joined` is not reached.
        failure = std::current_exception();
    }
    if (!self || _generation != generation)
        co_return;
    _callReady = true;
    // Only holds something after a failure: the signals queued behind the failed one are
    // discarded.
    _pendingSignals.clear();
    if (failure)
        std::rethrow_exception(failure);

    // Without a list nobody is dialled, yet `joined` still runs with an empty one. A value of
    // another kind is an error.
    const Json &peers = reply[u"peers"];
    if (!peers.isMissing() && !peers.isList())
        throw ArgumentError(u"peers"_s, u"The members to dial must be a list"_s);
    QStringList dialled;
    if (const JsonList *members = peers.asList())
        for (const Json &member : *members)
            dialled.append(string(member));
    co_await call->joined(dialled);
}

QCoro::Task<> AdaptiveVoiceEngine::escalateFailedStart(std::shared_ptr<MeshCall> call, quint64 generation, bool muted)
{
    // Left meanwhile: the failure belongs to a session that is gone.
    if (_call != call || _generation != generation)
        co_return;
    QPointer<AdaptiveVoiceEngine> self(this);
    // The service is asked to move the room first, and only then for a token to the relay room.
    // Each answer is used only if the session is still the same.
    co_await _api.request(HttpMethod::Post, meshPath(u"escalate"_s));
    if (!self || _generation != generation)
        co_return;
    const Json token = co_await _api.request(HttpMethod::Post, meshPath(u"sfu-token"_s));
    if (!self || _generation != generation)
        co_return;
    // Taken off first, so that closing the call does not notify the front's listeners of changes
    // in a call that is on its way out.
    call->removeListener(_callListener);
    co_await ignoringFailure(call->close());
    // Comes before the check on the front, so the call is disposed of even if the front has gone
    // while it closed.
    call->dispose();
    if (!self || _generation != generation)
        co_return;
    // Moves the call's count into the base before the call is dropped, so the sum does not fall.
    // With a base of 2, 1 on the call and 0 on the engine, `screenStopRevision` gives 3 before and
    // 3 after.
    _screenStopsBefore += call->screenStopRevision();
    _call.reset();
    _callStarted = false;
    _callReady = false;
    _pendingTransport.reset();
    _pendingSignals.clear();
    notifyListeners();
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    // `_call` is empty by now, so operations that arrive during this wait already go to the relay
    // engine.
    co_await engine->join(object(token), muted);
}

QCoro::Task<> AdaptiveVoiceEngine::leave()
{
    co_await beginLeave();
}

QCoro::Task<> AdaptiveVoiceEngine::beginLeave()
{
    // Everything up to the first wait happens at once, so that a join that
    // follows starts on a clean front.
    ++_generation;
    // Has to run before the swap below, because it acts on whatever `_call` and `_liveKit` point
    // to at that moment.
    silence();
    const std::shared_ptr<MeshCall> oldCall = std::exchange(_call, nullptr);
    const std::shared_ptr<LiveKitVoice> oldEngine = _liveKit;
    oldEngine->removeListener(_liveKitListener);
    // The count only grows: the session's engines go, their stops stay
    // counted.
    _screenStopsBefore += oldEngine->screenStopRevision() + (oldCall ? oldCall->screenStopRevision() : 0);
    // Only the relay engine counts lost sessions, so there is no share of the mesh call to add
    // here.
    _sessionLossesBefore += oldEngine->sessionLossRevision();
    watchEngine(oldEngine->newSession());
    _channelId.clear();
    _callStarted = false;
    _callReady = false;
    _pendingTransport.reset();
    _pendingSignals.clear();
    if (oldCall)
        oldCall->removeListener(_callListener);
    // The relay's leave starts here and is awaited only after the mesh call has closed, so neither
    // end holds up the start of the other. The namespace is spelled out because plain `share`
    // would mean the screen-sharing method of this class.
    const Completion<void> leaving = plimor::share(oldEngine->leave());
    notifyListeners();

    // From here on only the old session's own objects are touched: the
    // front may be gone by then.
    if (oldCall) {
        // A failure to close the mesh call is swallowed, while one from the relay's leave is kept
        // and thrown at the end.
        co_await ignoringFailure(oldCall->close());
        oldCall->dispose();
    }
    std::exception_ptr failure;
    try {
        co_await leaving;
    } catch (...) {
        // Kept so that the engine is disposed of in either case. `leave` passes the failure to its
        // caller; `join` ignores it.
        failure = std::current_exception();
    }
    // Nothing refers to the old engine any more; its timers and caches go
    // now rather than whenever the last task lets it go.
    oldEngine->dispose();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AdaptiveVoiceEngine::reconnect()
{
    // Does nothing without a mesh call. The local pointer keeps the call alive across the wait,
    // since a leave may empty `_call` meanwhile; the operations below hold their engine the same
    // way.
    if (const std::shared_ptr<MeshCall> call = _call)
        co_await call->reconnect();
}

QCoro::Task<> AdaptiveVoiceEngine::prepareConnection()
{
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->prepareConnection();
}

QCoro::Task<> AdaptiveVoiceEngine::configure(JsonMap settings)
{
    // Stored before any engine is told, so the next `join` applies these settings even if the
    // current engine fails to take them.
    _settings = settings;
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->configure(settings);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->configure(settings);
}

void AdaptiveVoiceEngine::presence(JsonList voiceStates)
{
    // The mesh participant list takes display names and the video and screen flags from here. A
    // join replaces the list with the participants of its reply.
    _presence = std::move(voiceStates);
    notifyListeners();
}

void AdaptiveVoiceEngine::signal(JsonMap data)
{
    // Entries for another channel are dropped, as are all entries while no mesh call exists.
    if (!_call || string(data[u"channel_id"]) != _channelId)
        return;
    if (!_callReady) {
        _pendingSignals.append(data);
        return;
    }
    // Not awaited: the signal is processed on its own, and the shared pointer passed along keeps
    // the call alive if a leave comes first.
    handOver(_call, _call->handleSignal(data), u"Plimor voice signal failed: "_s);
}

void AdaptiveVoiceEngine::transport(JsonMap data)
{
    if (!_call || string(data[u"channel_id"]) != _channelId)
        return;
    // Opens earlier than the way for signals: records go straight to the call once `begin` is
    // done, while signals are still queued until the held ones have been handed over.
    if (!_callStarted) {
        // Only the last one matters: each carries the whole record.
        _pendingTransport = data;
        return;
    }
    _call->update(data);
}

void AdaptiveVoiceEngine::peerTransferred(JsonMap data)
{
    // The id is compared as text, as for signals: a numeric id names the
    // same channel as its text.
    if (!_call || string(data[u"channel_id"]) != _channelId)
        return;
    const Json &from = data[u"from_ownership_id"];
    const Json &to = data[u"media_ownership_id"];
    // A missing id is accepted and passed on as `string` reads it. An id that is present but not
    // text drops the whole entry before the call sees it.
    if (!(from.isMissing() || from.isText()) || !(to.isMissing() || to.isText())) {
        qDebug().noquote() << u"Plimor voice transfer ignored: the ownership ids are not texts"_s;
        return;
    }
    _call->peerTransferred(string(data[u"user_id"]), string(from), string(to));
}

void AdaptiveVoiceEngine::updateOwnership(QString ownershipId)
{
    if (_call)
        _call->updateOwnership(std::move(ownershipId));
}

void AdaptiveVoiceEngine::dispose()
{
    // Taken off before the engine is disposed of, so nothing it reports on the way reaches this
    // front.
    _liveKit->removeListener(_liveKitListener);
    _liveKit->dispose();
    if (_call)
        _call->removeListener(_callListener);
    clearListeners();
}

// ---- media operations: the mesh call while there is one (it hands them to
// the relay engine itself once it moved there), else the relay engine

QCoro::Task<> AdaptiveVoiceEngine::microphone(bool on)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->microphone(on);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->microphone(on);
}

QCoro::Task<> AdaptiveVoiceEngine::microphoneGain(double gain)
{
    // The session is remembered in full before the wait, so that the check afterwards notices a
    // leave, a new join or a call that gave way to the relay.
    QPointer<AdaptiveVoiceEngine> self(this);
    const quint64 generation = _generation;
    const QString channelId = _channelId;
    const std::shared_ptr<MeshCall> call = _call;
    if (call) {
        co_await call->microphoneGain(gain);
    } else {
        const std::shared_ptr<LiveKitVoice> engine = _liveKit;
        co_await engine->microphoneGain(gain);
    }
    // A gain that reached a session that is gone must not come back with
    // the next one.
    if (!self || _generation != generation || _call != call || _channelId != channelId)
        co_return;
    // Reached only when the engine took the gain; a failure leaves the stored value alone. The
    // change is made on a copy, so a map already handed to an engine is not edited, and the next
    // `join` configures with the new gain.
    JsonMap settings = _settings.copy();
    settings.insert(u"microphone_gain"_s, Json(gain));
    _settings = settings;
}

QCoro::Task<> AdaptiveVoiceEngine::deafen(bool on)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->deafen(on);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->deafen(on);
}

void AdaptiveVoiceEngine::silence()
{
    // Both engines are silenced, because a call that moved to the relay has its media there. This
    // stays free of waits, since `beginLeave` relies on it being done before the engines are
    // swapped.
    if (_call)
        _call->silence();
    _liveKit->silence();
}

QCoro::Task<> AdaptiveVoiceEngine::camera(bool on, std::optional<bool> frontCamera)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->camera(on, frontCamera);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->camera(on, frontCamera);
}

QCoro::Task<> AdaptiveVoiceEngine::switchCamera()
{
    // Asks for an active mesh rather than just for a call, so otherwise the relay engine switches
    // the camera itself. On the mesh, a call that does not allow video makes this a silent no-op.
    if (meshActive()) {
        const std::shared_ptr<MeshCall> call = _call;
        if (call->videoAllowed())
            co_await call->switchCamera();
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->switchCamera();
}

QCoro::Task<> AdaptiveVoiceEngine::setCameraEffects(CameraEffectOptions options, bool planAllowed)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->setCameraEffects(std::move(options), planAllowed);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->setCameraEffects(std::move(options), planAllowed);
}

QCoro::Task<> AdaptiveVoiceEngine::share(bool on, std::optional<QString> sourceId, bool systemAudio, QString quality)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->share(on, std::move(sourceId), systemAudio, std::move(quality));
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->share(on, std::move(sourceId), systemAudio, std::move(quality));
}

QCoro::Task<> AdaptiveVoiceEngine::requireSfuSources()
{
    // The only normal return. On an active mesh this ends in an exception even when the request
    // succeeds, so the two callers go on only when the mesh is not active; a failed request throws
    // its own error.
    if (!meshActive())
        co_return;
    co_await _api.request(HttpMethod::Post, meshPath(u"escalate"_s));
    // The service moves the room; the call follows, and a later attempt
    // finds the relay room.
    throw VoiceStateError("Switching to SFU; retry after connection");
}

QCoro::Task<> AdaptiveVoiceEngine::addCameraSource(QString deviceId)
{
    QPointer<AdaptiveVoiceEngine> self(this);
    co_await requireSfuSources();
    if (!self)
        co_return;
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->addCameraSource(std::move(deviceId));
}

QCoro::Task<> AdaptiveVoiceEngine::addScreenSource(QString sourceId)
{
    QPointer<AdaptiveVoiceEngine> self(this);
    co_await requireSfuSources();
    if (!self)
        co_return;
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->addScreenSource(std::move(sourceId));
}

QCoro::Task<> AdaptiveVoiceEngine::removeSource(QString publicationId)
{
    // Goes to the relay engine without looking at the mesh, because extra sources are only ever
    // added there.
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->removeSource(std::move(publicationId));
}

QCoro::Task<> AdaptiveVoiceEngine::volume(QString userId, double volume)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->volume(std::move(userId), volume);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->volume(std::move(userId), volume);
}

QCoro::Task<> AdaptiveVoiceEngine::streamVolume(QString userId, double volume)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->streamVolume(std::move(userId), volume);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->streamVolume(std::move(userId), volume);
}

QCoro::Task<> AdaptiveVoiceEngine::screenPublicationVolume(QString userId, QString publicationId, double volume)
{
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->screenPublicationVolume(std::move(userId), std::move(publicationId), volume);
}

std::optional<double> AdaptiveVoiceEngine::screenPublicationVolumeFor(QString userId, QString publicationId) const
{
    return _liveKit->screenPublicationVolumeFor(std::move(userId), std::move(publicationId));
}

QCoro::Task<> AdaptiveVoiceEngine::watchScreen(QString screenId, bool watch)
{
    if (const std::shared_ptr<MeshCall> call = _call) {
        co_await call->watchScreen(std::move(screenId), watch);
        co_return;
    }
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_await engine->watchScreen(std::move(screenId), watch);
}

QCoro::Task<std::optional<ConnectionReading>> AdaptiveVoiceEngine::connectionReading(QString userId)
{
    if (const std::shared_ptr<MeshCall> call = _call)
        co_return co_await call->connectionReading(std::move(userId));
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_return co_await engine->connectionReading(std::move(userId));
}

QCoro::Task<QList<MediaDevice>> AdaptiveVoiceEngine::devices()
{
    // Devices, capture sources and thumbnails are asked of the relay engine even during a mesh
    // call.
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_return co_await engine->devices();
}

QCoro::Task<QList<DesktopSource>> AdaptiveVoiceEngine::sources()
{
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_return co_await engine->sources();
}

QCoro::Task<std::optional<QByteArray>> AdaptiveVoiceEngine::thumbnail(QString sourceId)
{
    const std::shared_ptr<LiveKitVoice> engine = _liveKit;
    co_return co_await engine->thumbnail(std::move(sourceId));
}

// ---- what the screens read

QList<VoicePerson> AdaptiveVoiceEngine::participants() const
{
    // The mesh list is put together here from the call and the presence list; the relay engine
    // supplies a complete one itself.
    if (meshActive())
        return meshParticipants(*_call);
    return _liveKit->participants();
}

bool AdaptiveVoiceEngine::present(const QString &userId, QStringView flag) const
{
    for (const Json &item : _presence) {
        const JsonMap state = object(item);
        // One entry with the flag set to true is enough. An unknown user or a missing flag counts
        // as not present.
        if (string(state[u"user_id"]) == userId && state[flag].isTrue())
            return true;
    }
    return false;
}

QList<VoicePerson> AdaptiveVoiceEngine::meshParticipants(const MeshCall &call) const
{
    QList<VoicePerson> people;
    // This side comes first in the list and carries its id as its name; no display name is looked
    // up for it.
    VoicePerson self;
    self.id = call.selfId();
    self.name = self.id;
    self.speaking = call.localSpeaking();
    self.level = call.localLevel();
    self.muted = call.microphoneMuted();
    self.quality = call.quality();
    self.cameraStream = call.localCameraStream();
    self.screenStream = call.localScreenStream();
    people.append(self);

    for (const MeshPeerState &peer : call.meshPeers()) {
        VoicePerson person;
        person.id = peer.userId;
        person.name = peer.userId;
        // The first entry for the user ends the search, with or without a display name. Peer "7"
        // listed as "Ana" is shown as "Ana"; without an entry or a name it stays "7".
        for (const Json &item : _presence) {
            const JsonMap state = object(item);
            if (string(state[u"user_id"]) != peer.userId)
                continue;
            const JsonMap user = object(state[u"user"]);
            if (!user[u"display_name"].isMissing())
                person.name = string(user[u"display_name"]);
            break;
        }
        person.speaking = peer.speaking;
        person.level = peer.level;
        person.quality = peer.quality;
        // Streams are attached only while the presence list carries the matching flag, whatever
        // video the call itself may hold for that peer.
        if (present(peer.userId, u"video"))
            person.cameraStream = call.remoteVideo(peer.userId, false);
        if (present(peer.userId, u"screen"))
            person.screenStream = call.remoteVideo(peer.userId, true);
        person.screenId = peer.screenId;
        // Preview and watched state are looked up by screen id, so a peer without one keeps the
        // defaults.
        if (peer.screenId) {
            person.screenPreview = call.screenPreview(peer.userId, *peer.screenId);
            person.screenWatched = call.watchingScreen(*peer.screenId);
        }
        person.screenAudio = peer.screenAudio;
        people.append(person);
    }
    return people;
}

bool AdaptiveVoiceEngine::connected() const
{
    // A leave clears the id at once, so this turns false before the old session has finished
    // closing.
    if (_channelId.isEmpty())
        return false;
    if (!_call)
        return _liveKit->connected();
    if (!_call->ready())
        return false;
    // A ready call in mode "p2p" is enough by itself. In mode "sfu" the media runs over the relay,
    // so a ready call with a relay that is still connecting gives false.
    return _call->mode() != u"sfu" || _liveKit->connected();
}

QString AdaptiveVoiceEngine::quality() const
{
    return _call ? _call->quality() : _liveKit->quality();
}

QString AdaptiveVoiceEngine::pathLabel() const
{
    return _call ? _call->pathLabel() : u"sfu"_s;
}

double AdaptiveVoiceEngine::inputLevel() const
{
    // For the mesh only speaking or not is used here: speech reads as a fixed 0.5, and otherwise
    // the relay engine's own level is returned.
    if (_call && _call->localSpeaking())
        return 0.5;
    return _liveKit->inputLevel();
}

std::optional<QString> AdaptiveVoiceEngine::microphoneError() const
{
    if (meshActive())
        return _call->microphoneError();
    return _liveKit->microphoneError();
}

bool AdaptiveVoiceEngine::screenAudioActive() const
{
    if (meshActive())
        return _call->localScreenAudio();
    return _liveKit->screenAudioActive();
}

bool AdaptiveVoiceEngine::videoAllowed() const
{
    // The mesh itself sets no limit on video; once the call has left "p2p", or without a call, the
    // relay engine decides.
    if (_call && _call->mode() == u"p2p")
        return true;
    return _liveKit->videoAllowed();
}

qint64 AdaptiveVoiceEngine::screenStopRevision() const
{
    // The base holds the stops of engines already dropped, the other two those of the current
    // session. With a base of 6, 0 on the engine and 1 on the call this gives 7, and a leave then
    // moves that 1 into the base.
    return _screenStopsBefore + _liveKit->screenStopRevision() + (_call ? _call->screenStopRevision() : 0);
}

qint64 AdaptiveVoiceEngine::sessionLossRevision() const
{
    return _sessionLossesBefore + _liveKit->sessionLossRevision();
}

QList<VoicePublication> AdaptiveVoiceEngine::localPublications() const
{
    return _liveKit->localPublications();
}

} // namespace plimor
