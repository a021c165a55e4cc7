#include "services/voice/live_kit_voice.h"

#include "services/error_type_name.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

MediaTrackRef peopleTrackRef(const SfuRemoteTrack &track)
{
    MediaTrackRef ref;
    ref.trackId = track.trackId();
    ref.streamId = track.streamId();
    ref.peerConnectionId = track.peerConnectionId();
    return ref;
}

MediaTrackRef peopleTrackRef(const SfuLocalTrack &track)
{
    MediaTrackRef ref;
    ref.trackId = track.trackId();
    ref.streamId = track.streamId();
    return ref;
}

// What the screens need to know of a source: whether to mirror it.
MediaTrackSource peopleTrackSource(SfuTrackSource source)
{
    switch (source) {
    case SfuTrackSource::Camera:
        return MediaTrackSource::camera;
    case SfuTrackSource::ScreenShare:
        return MediaTrackSource::screen;
    default:
        return MediaTrackSource::unknown;
    }
}

// A gain of exactly zero, written as an integer or a real: the user turned
// the microphone all the way down, so the room's speech reports for this
// side are echoes of noise the others never hear.
bool peopleGainSilenced(const JsonMap &settings)
{
    const Json &gain = settings[u"microphone_gain"];
    return gain.isNumber() && gain.toNumber(1) == 0;
}

} // namespace

void LiveKitVoice::runReportingType(QCoro::Task<> task, QString prefix)
{
    // Only the type: an error's text may carry an address or a token.
    [](QCoro::Task<> running, QString what) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            qDebug().noquote() << what + errorTypeName(std::current_exception());
        }
    }(std::move(task), std::move(prefix));
}

QList<VoicePerson> LiveKitVoice::participants() const
{
    QList<VoicePerson> people;
    if (!_room)
        return people;

    // The parts every participant has; the publications differ by side.
    const auto personOf = [](const SfuParticipant &participant) {
        VoicePerson person;
        person.id = participant.identity();
        person.name = participant.name().isEmpty() ? participant.identity() : participant.name();
        person.speaking = participant.isSpeaking();
        person.level = participant.audioLevel();
        person.quality = connectionQualityName(participant.connectionQuality());
        return person;
    };
    const auto firstAudioMuted = [](const auto &publications) {
        for (const auto &publication : publications)
            if (publication->kind() == SfuTrackKind::Audio)
                return publication->isMuted();
        return true;
    };

    // The video publications of one participant, muted ones left out;
    // `alwaysShowsScreen` for this side, whose screen needs no watching.
    const auto addVideo = [this](VoicePerson &person, const auto &publications, const auto &previewOf,
                                 bool alwaysShowsScreen) {
        const QHash<QString, QString> bindings = screenAudioBindings(publications);
        for (const auto &publication : publications) {
            if (publication->kind() != SfuTrackKind::Video || publication->isMuted())
                continue;
            const bool screen = publication->source() == SfuTrackSource::ScreenShare;
            const std::optional<QString> audioSid = bindings.contains(publication->sid())
                                                        ? std::optional(bindings.value(publication->sid()))
                                                        : std::nullopt;
            const bool watched = isWatched(publication->sid());
            const std::optional<QByteArray> preview = previewOf(*publication);
            if (!publication->track()) {
                person.pendingPublications.append(PendingVoicePublication{publication->sid(), publication->name(),
                                                                          preview, screen, watched, audioSid});
                continue;
            }
            MediaTrackRef track = peopleTrackRef(*publication->track());
            track.source = peopleTrackSource(publication->source());
            person.publications.append(
                VoicePublication{publication->sid(), publication->name(), audioSid, screen, watched, track, preview});
            if (publication->source() == SfuTrackSource::Camera && !person.cameraTrack)
                person.cameraTrack = track;
            if (screen && (alwaysShowsScreen || watched) && !person.screenTrack)
                person.screenTrack = track;
        }
    };

    const SfuLocalParticipant &local = _room->localParticipant();
    // No identity: the room has not joined yet, so there is no one to show.
    if (!local.identity().isEmpty()) {
        VoicePerson person = personOf(local);
        if (peopleGainSilenced(_settings)) {
            person.speaking = false;
            person.level = 0;
        }
        person.muted = firstAudioMuted(local.publications());
        // This side's own screen always shows; it has no previews of its own.
        addVideo(
            person, local.publications(), [](const auto &) { return std::optional<QByteArray>(); }, true);
        people.append(std::move(person));
    }

    for (const auto &participant : _room->remoteParticipants()) {
        VoicePerson person = personOf(*participant);
        person.muted = firstAudioMuted(participant->publications());
        // A publisher who shuts others out keeps its pictures too. A
        // subscribed screen the user closed is still arriving while its
        // subscription is removed; it must not open a tile again.
        addVideo(
            person, participant->publications(),
            [&](const SfuRemotePublication &publication) {
                return publication.isSubscriptionAllowed()
                           ? _previewCache.get(participant->identity(), publication.sid())
                           : std::nullopt;
            },
            false);
        people.append(std::move(person));
    }
    return people;
}

QList<VoicePublication> LiveKitVoice::localPublications() const
{
    QList<VoicePublication> publications;
    if (!_room || _room->localParticipant().identity().isEmpty())
        return publications;
    for (const auto &publication : _room->localParticipant().videoPublications()) {
        if (!publication->track())
            continue;
        VoicePublication record;
        record.sid = publication->sid();
        record.name = publication->name();
        record.screen = publication->source() == SfuTrackSource::ScreenShare;
        record.track = peopleTrackRef(*publication->track());
        record.track.source = peopleTrackSource(publication->source());
        publications.append(record);
    }
    return publications;
}

void LiveKitVoice::roomChanged(const RoomPtr &room)
{
    // A room the engine has left may still report its last changes.
    if (!isCurrent(room))
        return;
    // A room still connecting fails its join instead.
    if (room->connectionState() == SfuRoom::ConnectionState::Disconnected && !_connecting.contains(room.get()) &&
        _lostJoin != _joinGeneration) {
        _lostJoin = _joinGeneration;
        ++_sessionLossRevision;
    }
    syncScreenPreviews();
    runReportingType(syncSubscriptions(), u"Plimor subscription update failed: "_s);
    reconcileScreenAudio();
    changed();
    runReportingType(applyVolumes(), u"Plimor playback gain failed: "_s);

    const bool permitted = _microphoneWanted && canPublishMicrophone();
    if (isCurrent(room) && room->isConnected() && !_microphoneResyncing && permitted != _microphoneEnabled) {
        _microphoneResyncing = true;
        resyncMicrophone(room);
    }
}

QCoro::Task<> LiveKitVoice::resyncMicrophone(RoomPtr room)
{
    const std::shared_ptr<bool> alive = _alive;
    const bool wantedBefore = _microphoneWanted;
    const bool enabledBefore = _microphoneEnabled;
    bool failed = false;
    try {
        co_await microphone(_microphoneWanted);
    } catch (const VoiceStateError &error) {
        failed = true;
        if (*alive)
            _microphoneError = error.text();
    } catch (...) {
        failed = true;
        if (*alive)
            _microphoneError = describeException(std::current_exception());
    }
    if (!*alive)
        co_return;
    _microphoneResyncing = false;
    // A request refused before it changed anything would be refused again at
    // once, over and over.
    if (failed && _microphoneWanted == wantedBefore && _microphoneEnabled == enabledBefore)
        co_return;
    roomChanged(room);
}

} // namespace plimor
