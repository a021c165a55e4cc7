/*
 * Keeps the listening levels chosen for people and their screen audio, and brings the room's
 * remote audio tracks to them. The setters change the stored state first and then request a pass.
 * A pass takes a snapshot of the tracks, drops records that no longer match it, and sends a level
 * to playback where it differs from the one last applied. It suspends at the playback call, so the
 * room, a track or the whole object may be gone when it resumes; that is why it checks them again.
 * Silencing the microphone stands apart and touches local tracks.
 */
#include "services/voice/live_kit_voice.h"

#include "core/rules/voice_volume.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// One remote audio track whose volume a pass sets.
struct VolumeEntry {
    // Shared ownership keeps all three alive while a pass is suspended, even if the room lets go
    // of them meanwhile.
    std::shared_ptr<SfuRemoteParticipant> participant;
    std::shared_ptr<SfuRemotePublication> publication;
    std::shared_ptr<SfuRemoteTrack> track;
};

} // namespace

// The new level is stored before the pass is requested, so the pass already reads it.
QCoro::Task<> LiveKitVoice::volume(QString userId, double volume)
{
    _participantAudio.set(userId, volume);
    JsonMap settings = _settings.copy();
    settings.insert(u"participant_audio"_s, _participantAudio.toJson());
    _settings = settings;
    co_await applyVolumes();
}

QCoro::Task<> LiveKitVoice::streamVolume(QString userId, double volume)
{
    _participantAudio.setStream(userId, volume);
    // The person's own choice now speaks for all of their screens.
    _screenPublicationVolumes.remove(userId);
    JsonMap settings = _settings.copy();
    settings.insert(u"participant_audio"_s, _participantAudio.toJson());
    _settings = settings;
    co_await applyVolumes();
}

// Sets the level of one screen audio. Unlike the two setters above, it writes nothing to the
// settings. A missing room, person or publication throws before anything is stored.
QCoro::Task<> LiveKitVoice::screenPublicationVolume(QString userId, QString audioSid, double volume)
{
    std::shared_ptr<SfuRemoteParticipant> participant = _room ? _room->remoteParticipant(userId) : nullptr;
    std::shared_ptr<SfuRemotePublication> publication;
    if (participant) {
        for (const auto &candidate : participant->audioPublications()) {
            if (candidate->sid() == audioSid) {
                publication = candidate;
                break;
            }
        }
    }
    bool paired = false;
    if (publication) {
        // Finding the publication is not enough: its id must also be the value of a binding, or
        // the request is refused.
        const QHash<QString, QString> bindings = screenAudioBindings(participant->publications());
        for (auto binding = bindings.cbegin(); binding != bindings.cend(); ++binding)
            paired = paired || binding.value() == audioSid;
    }
    // NaN fails every comparison and would pass through the clamp unchanged, so it is refused
    // first. Finite values are clamped: 2.7 is stored as 2.0, and -1 as 0.0.
    if (!std::isfinite(volume) || !paired)
        throw VoiceStateError("Screen audio publication unavailable");
    PublicationVolume entry;
    entry.publication = publication;
    entry.volume = std::clamp(volume, 0.0, 2.0);
    _screenPublicationVolumes[userId].insert(audioSid, entry);

    // The object may be destroyed during the await. The copied flag outlives it and tells whether
    // members may still be touched.
    const std::shared_ptr<bool> alive = _alive;
    co_await applyVolumes();
    if (*alive)
        changed();
}

std::optional<double> LiveKitVoice::screenPublicationVolumeFor(QString userId, QString audioSid) const
{
    const auto user = _screenPublicationVolumes.constFind(userId);
    if (user == _screenPublicationVolumes.cend() || !user->contains(audioSid) || !_room)
        return std::nullopt;
    const PublicationVolume &entry = user->value(audioSid);
    const std::shared_ptr<SfuRemoteParticipant> participant = _room->remoteParticipant(userId);
    const std::shared_ptr<SfuRemotePublication> stored = entry.publication.lock();
    if (!participant || !stored)
        return std::nullopt;
    // A republished screen audio is a new publication under a new id; the
    // old choice does not carry over to it.
    if (!participant->audioPublications().contains(stored))
        return std::nullopt;
    return entry.volume;
}

// The stored levels stay untouched, so the pass after undeafening computes from them again.
QCoro::Task<> LiveKitVoice::deafen(bool on)
{
    _deafened = on;
    co_await applyVolumes();
}

// The wanted and enabled flags change even without a room. The mute tasks are started but not
// awaited, as this is no coroutine.
void LiveKitVoice::silence()
{
    _microphoneWanted = false;
    _microphoneEnabled = false;
    ++_microphoneGeneration;
    if (!_room)
        return;
    SfuLocalParticipant &local = _room->localParticipant();
    for (const auto &publication : local.audioPublications()) {
        if (publication->source() != SfuTrackSource::Microphone)
            continue;
        // The capture keeps running: unmuting must not wait for the device.
        runReportingType(local.muteTrack(publication->sid(), false), u"Plimor microphone stop failed: "_s);
    }
}

QCoro::Task<> LiveKitVoice::applyVolumes()
{
    co_await _volumeApply.request();
}

QCoro::Task<> LiveKitVoice::applyVolumesOnce()
{
    // This copy keeps the room alive during the pass and is compared with _room to notice a
    // switch.
    const RoomPtr room = _room;
    if (!room)
        co_return;

    QList<VolumeEntry> entries;
    QHash<const SfuRemoteTrack *, bool> live;
    QHash<std::pair<QString, QString>, std::shared_ptr<SfuRemotePublication>> screenAudio;
    const QList<std::shared_ptr<SfuRemoteParticipant>> participants = room->remoteParticipants();
    for (const auto &participant : participants) {
        for (const auto &publication : participant->audioPublications()) {
            if (publication->source() == SfuTrackSource::ScreenShareAudio)
                screenAudio.insert(std::pair(participant->identity(), publication->sid()), publication);
            if (const std::shared_ptr<SfuRemoteTrack> track = publication->track()) {
                VolumeEntry entry;
                entry.participant = participant;
                entry.publication = publication;
                entry.track = track;
                entries.append(entry);
                live.insert(track.get(), true);
            }
        }
    }

    _remotePlayback.apply();
    // The key is a bare address that a new track may reuse, so a record whose own track has
    // expired goes too, even if its address is live.
    _appliedVolumes.removeIf(
        [&live](const auto &applied) { return !live.contains(applied.key()) || applied.value().track.expired(); });
    for (auto user = _screenPublicationVolumes.begin(); user != _screenPublicationVolumes.end();) {
        const QString identity = user.key();
        // A choice goes when its id is no longer present as screen audio, or now stands for
        // another publication.
        user->removeIf([&screenAudio, &identity](const auto &stored) {
            const auto current = screenAudio.constFind(std::pair(identity, stored.key()));
            return current == screenAudio.cend() || *current != stored.value().publication.lock();
        });
        // erase() already returns the next position, so the iterator is advanced only when nothing
        // was erased.
        user = user->isEmpty() ? _screenPublicationVolumes.erase(user) : std::next(user);
    }

    const std::shared_ptr<bool> alive = _alive;
    // Still the same person's same publication with the same track: a track
    // replaced meanwhile is set by the next pass, not recorded wrongly.
    const auto current = [this, &room](const VolumeEntry &entry) {
        return _room == room && room->remoteParticipants().contains(entry.participant) &&
               entry.participant->audioPublications().contains(entry.publication) &&
               entry.publication->track() == entry.track;
    };
    for (const VolumeEntry &entry : entries) {
        if (_room != room)
            co_return;
        if (!current(entry)) {
            _volumeApply.again();
            continue;
        }
        // State is read anew for each entry, so a change made during an earlier await already
        // counts here.
        const QString identity = entry.participant->identity();
        const bool isScreenAudio = entry.publication->source() == SfuTrackSource::ScreenShareAudio;
        const bool silenced = _deafened || (isScreenAudio && !wantsPublication(*entry.participant, *entry.publication));
        double stream = _participantAudio.streamVolume(identity);
        // A choice for this publication replaces the person's stream level: with stream 1.0 and
        // choice 0.4, 0.4 goes into the calculation.
        const auto user = _screenPublicationVolumes.constFind(identity);
        if (user != _screenPublicationVolumes.cend() && user->contains(entry.publication->sid()))
            stream = user->value(entry.publication->sid()).volume;
        const double level =
            voiceTrackVolume(silenced, isScreenAudio, _appVolume, _participantAudio.volume(identity), stream);
        // Skips the call if this very track already has exactly this level.
        const auto applied = _appliedVolumes.constFind(entry.track.get());
        if (applied != _appliedVolumes.cend() && applied->track.lock() == entry.track && applied->volume == level)
            continue;

        try {
            co_await _playback.setVolume(entry.track->trackId(), level, entry.track->peerConnectionId());
        } catch (...) {
            // The flag must come first, since _room is itself a member.
            if (!*alive)
                co_return;
            // Gone to another room: this room's tracks are of no concern.
            if (_room && _room != room)
                co_return;
            if (_room == room && !current(entry)) {
                _volumeApply.again();
                continue;
            }
            throw;
        }
        if (!*alive || _room != room)
            co_return;
        // The level is recorded only if the entry still holds; otherwise another pass is
        // requested.
        if (current(entry)) {
            AppliedVolume record;
            record.track = entry.track;
            record.volume = level;
            _appliedVolumes.insert(entry.track.get(), record);
        } else {
            _volumeApply.again();
        }
    }
}

} // namespace plimor
