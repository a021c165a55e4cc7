// Screen sharing in a call: the share with its preset capped by the call's
// limits, the scale a screen sender applies to fit that preset, watching
// the others' screens, and the demand each side sends so that a sharer
// sends screen media only to those who asked for it.

#include "services/p2p_call_engine.h"

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "core/platform_error.h"
#include "services/adaptive_voice_engine.h"
#include "services/screen_presets.h"
#include "services/screen_projection.h"
#include "services/screen_source_scale.h"
#include "services/voice/live_kit_voice.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The constraints of the program's display-media request: the chosen
// source at the preset's frame rate. The source keeps its own size; the sender
// scales it down to the preset.
QVariantMap displayMediaConstraints(const QString &sourceId, int framesPerSecond, bool systemAudio)
{
    QVariantMap video;
    video.insert(u"deviceId"_s, QVariantMap{{u"exact"_s, sourceId}});
    video.insert(u"mandatory"_s, QVariantMap{{u"frameRate"_s, double(framesPerSecond)}});
    QVariantMap constraints;
    constraints.insert(u"video"_s, video);
    constraints.insert(u"audio"_s, systemAudio);
    return constraints;
}

bool publishesAScreen(const QList<VoicePublication> &publications)
{
    return std::any_of(publications.begin(), publications.end(),
                       [](const VoicePublication &publication) { return publication.screen; });
}

QSet<QString> watchedScreensOf(const QList<VoicePerson> &people)
{
    QSet<QString> watched;
    for (const VoicePerson &person : people) {
        for (const VoicePublication &publication : person.publications)
            if (publication.screen && publication.watched)
                watched.insert(publication.sid);
        for (const PendingVoicePublication &publication : person.pendingPublications)
            if (publication.screen && publication.watched)
                watched.insert(publication.sid);
    }
    return watched;
}

} // namespace

QString P2PCallEngine::screenQualityWithinPlan(const QString &quality) const
{
    return cappedScreenQuality(quality, string(_limits[u"max_screen"]));
}

bool P2PCallEngine::sharing() const
{
    if (_inactive)
        return false;
    if (mode() != u"sfu" || _switchingToSfu)
        return _sharingScreen;
    const std::shared_ptr<VoiceEngine> engine = sfu();
    if (!engine || !engine->connected())
        return _sharingScreen;
    // What the relay room publishes is the truth there: a share the room
    // dropped is no share any more.
    if (const auto *front = dynamic_cast<const AdaptiveVoiceEngine *>(engine.get())) {
        if (const std::shared_ptr<MeshCall> mesh = front->meshCall())
            return mesh->sharing();
        return publishesAScreen(front->localPublications());
    }
    if (const auto *room = dynamic_cast<const LiveKitVoice *>(engine.get()))
        return publishesAScreen(room->localPublications());
    if (const auto *front = dynamic_cast<const AdaptiveVoice *>(engine.get()))
        return publishesAScreen(front->localPublications());
    return _sharingScreen;
}

QSet<QString> P2PCallEngine::watchedScreens() const
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        if (const auto *room = dynamic_cast<const LiveKitVoice *>(engine.get()))
            return watchedScreensOf(room->participants());
        if (const auto *front = dynamic_cast<const AdaptiveVoice *>(engine.get()))
            return watchedScreensOf(front->participants());
    }
    return _watchedScreens;
}

QCoro::Task<> P2PCallEngine::share(bool on, std::optional<QString> sourceId, bool systemAudio, QString quality)
{
    if (_inactive)
        co_return;
    if (on && !videoAllowed())
        throw CallStateError("Video not permitted");
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const auto stale = [&] { return !self || _inactive || _generation != generation; };
    const bool relayed = mode() == u"sfu";
    const QString effective = relayed ? quality : screenQualityWithinPlan(quality);

    if (relayed) {
        const std::shared_ptr<VoiceEngine> engine = relay();
        if (!engine)
            throw CallStateError("Call unavailable");
        co_await engine->share(on, sourceId, systemAudio, effective);
    } else {
        if (on && (!sourceId || sourceId->trimmed().isEmpty()))
            throw ArgumentError(u"sourceId"_s, u"Select a screen source"_s);
        if (on && systemAudio) {
            const std::shared_ptr<VoiceEngine> engine = sfu();
            // The sources are listed through the relay engine; without one
            // no source can be shown to be a single screen or window.
            if (!engine)
                throw VoiceStateError("Shared audio requires an explicitly selected source");
            co_await requireScreenAudioSource(*engine, sourceId);
            if (stale())
                co_return;
        }
        // The program cannot swap a stream's audio in place: a share with
        // sound before or after ends the running one first.
        if (on && _screenStream && (systemAudio || !_screenStream->audioTrackIds.isEmpty())) {
            const std::optional<LocalMediaStream> ending = std::exchange(_screenStream, std::nullopt);
            _sharingScreen = false;
            changed();
            co_await replaceStream(ending, std::nullopt);
            if (stale())
                co_return;
        }
        if (!co_await swapScreen(on, sourceId.value_or(QString()), systemAudio, effective))
            co_return;
    }
    if (stale())
        co_return;
    _sourceId = sourceId.value_or(QString());
    _systemAudio = systemAudio;
    _screenQuality = effective;
    _sharingScreen = on;
    changed();
}

QCoro::Task<bool> P2PCallEngine::swapScreen(bool on, QString sourceId, bool systemAudio, QString effective)
{
    QPointer<P2PCallEngine> self(this);
    const qint64 generation = _generation;
    const auto stale = [&] { return !self || _inactive || _generation != generation; };
    // Turning off ends the current projection; turning on begins its own.
    std::optional<quint64> token = on ? std::nullopt : _projectionToken;
    const auto endProjection = [&] {
        if (!token)
            return;
        endScreenProjection(*token);
        if (self && _projectionToken == token)
            _projectionToken.reset();
    };
    // The running share's projection, while a new share takes over: it
    // ends once the new share has replaced it, and is current again when
    // the new capture fails and the running share goes on.
    std::optional<quint64> replaced;
    bool swapped = false;
    const auto settleReplaced = [&] {
        const std::optional<quint64> running = std::exchange(replaced, std::nullopt);
        if (!running)
            return;
        if (!swapped && !stale() && !_projectionToken)
            _projectionToken = running;
        else
            endScreenProjection(*running);
    };
    std::exception_ptr failure;
    try {
        std::optional<LocalMediaStream> next;
        if (on) {
            // The projection is its own token; the callback learns it once
            // the projection has begun.
            const auto begun = std::make_shared<quint64>(0);
            const auto ended = [self, generation, begun] {
                if (!self || self->_inactive || self->_generation != generation ||
                    self->_projectionToken != std::optional<quint64>(*begun))
                    return;
                self->background(self->projectionEnded(generation));
            };
            *begun = beginScreenProjection(ended);
            if (!*begun)
                throw PlatformError(u"capture_declined"_s, u"The screen capture was declined"_s);
            replaced = std::exchange(_projectionToken, *begun);
            token = *begun;
            if (stale() || !videoAllowed()) {
                endProjection();
                settleReplaced();
                co_return false;
            }
            const QVariantMap arguments =
                displayMediaConstraints(sourceId, screenPreset(effective).framesPerSecond, systemAudio);
            next = co_await _binding.getDisplayMedia(arguments);
            if (stale() || !videoAllowed()) {
                if (self)
                    co_await stopQuietly(*next);
                endProjection();
                settleReplaced();
                co_return false;
            }
            // A share without a picture would show as sharing while
            // showing nothing.
            if (next->videoTrackIds.isEmpty()) {
                co_await stopQuietly(*next);
                throw PlatformError(u"screen_unavailable"_s, u"The screen capture gave no picture"_s);
            }
            if (systemAudio && next->audioTrackIds.isEmpty()) {
                co_await stopQuietly(*next);
                throw CallStateError("System audio capture unavailable");
            }
            followScreenCapture(*token, next->videoTrackIds.first());
        }
        const std::optional<LocalMediaStream> previous = std::exchange(_screenStream, next);
        swapped = true;
        const QString previousQuality = std::exchange(_screenQuality, effective);
        _screenSourceSizes.clear();
        // Turning off what was never on changes no connection.
        std::exception_ptr replacing;
        if (previous || next) {
            try {
                co_await replaceStream(previous, next);
            } catch (...) {
                replacing = std::current_exception();
            }
        }
        if (replacing) {
            if (self && next)
                co_await stopQuietly(*next);
            const bool stillOurs = self && _screenStream.has_value() == next.has_value() &&
                                   (!next || _screenStream->streamId == next->streamId);
            if (!stale() && stillOurs) {
                _screenStream.reset();
                _screenQuality = previousQuality;
                _sharingScreen = false;
                syncScreenPreviews();
                changed();
            }
            std::rethrow_exception(replacing);
        }
        settleReplaced();
        if (!self)
            co_return false;
        if (!on && token) {
            endScreenProjection(*token);
            if (_projectionToken == token)
                _projectionToken.reset();
        }
        // The capture ended (and its share was turned off) or a newer share
        // took over while this one was being sent: it is not this share's
        // to say that the call shares.
        if (on && _projectionToken != token)
            co_return false;
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    endProjection();
    settleReplaced();
    std::rethrow_exception(failure);
}

QCoro::Task<> P2PCallEngine::projectionEnded(qint64 generation)
{
    QPointer<P2PCallEngine> self(this);
    co_await share(false);
    if (!self || _inactive || _generation != generation)
        co_return;
    ++_screenStopRevision;
    changed();
}

QCoro::Task<double> P2PCallEngine::screenSourceScale(PeerPtr peer, RtpSenderInfo sender)
{
    if (!sender.trackId)
        co_return 1.0;
    const QString trackId = *sender.trackId;
    QPointer<P2PCallEngine> self(this);
    std::optional<QVariantList> reports;
    try {
        reports = co_await _binding.getStats(peer->connection, trackId);
    } catch (...) {}
    if (!self)
        co_return 1.0;
    std::optional<QVariantMap> settings;
    if (_screenStream) {
        const qsizetype index = _screenStream->videoTrackIds.indexOf(trackId);
        if (index >= 0 && index < _screenStream->videoSettings.size())
            settings = _screenStream->videoSettings.at(index);
    }
    const std::optional<QSizeF> size = screenSourceSize(_screenSourceSizes, trackId, reports, settings);
    if (!size)
        co_return 1.0;
    co_return screenScale(*size, screenPreset(screenQualityWithinPlan(_screenQuality)));
}

QCoro::Task<> P2PCallEngine::watchScreen(QString screenId, bool watch)
{
    if (const std::shared_ptr<VoiceEngine> engine = relay()) {
        co_await engine->watchScreen(screenId, watch);
        co_return;
    }
    if (watch) {
        PeerPtr sharer;
        for (const PeerPtr &peer : orderedPeers())
            if (remoteScreenId(peer->userId) == screenId) {
                sharer = peer;
                break;
            }
        if (!sharer)
            throw CallStateError("Screen publication unavailable");
        _watchedScreens.insert(screenId);
        _watchedScreenIds.insert(sharer->userId, screenId);
    } else {
        _watchedScreens.remove(screenId);
        _watchedScreenIds.removeIf([&](const auto &entry) { return entry.value() == screenId; });
    }
    changed();
    QPointer<P2PCallEngine> self(this);
    for (const PeerPtr &peer : orderedPeers()) {
        // Screen audio plays only while its screen is watched.
        co_await applyVolume(peer);
        if (!self)
            co_return;
        co_await sendScreenDemand(peer);
        if (!self)
            co_return;
    }
}

QCoro::Task<> P2PCallEngine::sendScreenDemand(PeerPtr peer)
{
    // A peer that never spoke the watch protocol gets every screen anyway.
    if (_inactive || !isCurrent(peer) || !peer->screenDemand.known)
        co_return;
    if (peer->dataOpen && peer->dataChannel) {
        co_await sendMediaSources(peer);
        co_return;
    }
    // While the first descriptions are still being exchanged, this side's
    // own description carries the demand (and the side channel sends it
    // again once open). An offer then would renegotiate a connection that
    // is still being set up, from the answering side, which webrtcbin
    // refuses.
    if (!peer->remoteDescriptionSet)
        co_return;
    // Without the side channel the demand rides in the next offer's
    // session description.
    std::function<QCoro::Task<>()> action = whileAlive([peer](P2PCallEngine &engine) { return engine.offer(peer); });
    QCoro::Task<> queued = peer->serial(std::move(action));
    co_await std::move(queued);
}

bool P2PCallEngine::restorePeerScreen(const PeerPtr &peer)
{
    const QString watched = _watchedScreenIds.value(peer->userId);
    if (watched.isEmpty())
        return false;
    const std::optional<QString> current = remoteScreenId(peer->userId);
    if (!current || *current == watched)
        return false;
    for (const auto &[trackId, streamId] : peer->videoStreams)
        if (trackId == watched && string(peer->mediaSources[trackId]) == u"screen")
            return false;
    // The sharer republished its screen under a new track: the watch
    // follows it.
    _watchedScreens.remove(watched);
    _watchedScreens.insert(*current);
    _watchedScreenIds.insert(peer->userId, *current);
    return true;
}

} // namespace plimor
