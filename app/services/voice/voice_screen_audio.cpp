// Which screen-audio publication belongs to which screen, and the local
// side: the shared sound goes when the screen that owned it is gone.

#include "services/voice/live_kit_voice.h"

#include "services/error_type_name.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// The room client names a screen's streams after the publisher's stream
// name with these suffixes; other sources get none.
QString screenAudioStreamSuffix(SfuTrackSource source)
{
    // An empty answer tells screenAudioGroupOf that there is no suffix to cut.
    switch (source) {
    case SfuTrackSource::ScreenShare:
        return u"screenshare_video"_s;
    case SfuTrackSource::ScreenShareAudio:
        return u"screenshare_audio"_s;
    default:
        return {};
    }
}

// The key under which a screen and its sound meet. "p1-screenshare_video" on a screen and
// "p1-screenshare_audio" on a sound both give "sdk:p1-", while a plain "main" gives "signal:main".
// The prefixes keep a shortened name from equalling a full one.
template <typename Publication>
QString screenAudioGroupOf(const Publication &publication)
{
    const QString &stream = publication.streamName();
    // Without a stream name only the media stream id is left, and that needs a track; with
    // neither, the group is empty and matches nothing.
    if (stream.isEmpty())
        return publication.track() ? publication.track()->streamId() : QString();
    const QString suffix = screenAudioStreamSuffix(publication.source());
    // A name that consists of the suffix alone is not cut, because nothing would be left to tell
    // one publisher stream from another.
    if (!suffix.isEmpty() && stream.endsWith(suffix) && stream.size() > suffix.size())
        return u"sdk:"_s + stream.chopped(suffix.size());
    return u"signal:"_s + stream;
}

// Maps a screen's sid to the sid of its sound. A screen whose sound cannot be told for certain is
// left out, which callers read as a screen without sound.
template <typename Publication>
QHash<QString, QString> screenAudioBindingsOf(const QList<std::shared_ptr<Publication>> &publications)
{
    QList<std::shared_ptr<Publication>> screens;
    QList<std::shared_ptr<Publication>> sounds;
    for (const auto &publication : publications) {
        if (publication->source() == SfuTrackSource::ScreenShare)
            screens.append(publication);
        else if (publication->source() == SfuTrackSource::ScreenShareAudio)
            sounds.append(publication);
    }
    // A publisher that names no streams can still be paired when there is
    // nothing to mix up.
    if (screens.size() == 1 && sounds.size() == 1 && screens.first()->streamName().isEmpty() &&
        sounds.first()->streamName().isEmpty())
        return {{screens.first()->sid(), sounds.first()->sid()}};

    // Returns the single publication with this key, and null both for none and for several, so
    // that an ambiguous key never picks one by list order.
    const auto only = [](const QList<std::shared_ptr<Publication>> &list, auto key,
                         const QString &value) -> std::shared_ptr<Publication> {
        std::shared_ptr<Publication> found;
        for (const auto &publication : list) {
            if (key(*publication) != value)
                continue;
            if (found)
                return nullptr;
            found = publication;
        }
        return found;
    };
    const auto streamOf = [](const Publication &publication) { return publication.streamName(); };
    const auto groupOf = [](const Publication &publication) { return screenAudioGroupOf(publication); };

    QHash<QString, QString> bindings;
    for (const auto &screen : std::as_const(screens)) {
        const QString &stream = screen->streamName();
        // An identical stream name is the stronger sign and is tried first. The screen must be the
        // only one with that name, too.
        if (!stream.isEmpty() && only(screens, streamOf, stream)) {
            if (const auto sound = only(sounds, streamOf, stream)) {
                bindings.insert(screen->sid(), sound->sid());
                continue;
            }
        }
        // Second try, by group, for names that differ only in their suffix.
        const QString group = screenAudioGroupOf(*screen);
        if (group.isEmpty() || !only(screens, groupOf, group))
            continue;
        if (const auto sound = only(sounds, groupOf, group))
            bindings.insert(screen->sid(), sound->sid());
    }
    // One sound is never played for two screens.
    QHash<QString, int> uses;
    // Two screens can reach one sound by different ways. A screen named "bscreenshare_audio" finds
    // the sound of that name directly, and a screen named "bscreenshare_video" finds it by the
    // group "sdk:b". The sound then counts 2, and both bindings are dropped.
    for (const QString &sound : std::as_const(bindings))
        ++uses[sound];
    bindings.removeIf([&uses](const auto &binding) { return uses.value(binding.value()) > 1; });
    return bindings;
}

} // namespace

QHash<QString, QString>
LiveKitVoice::screenAudioBindings(const QList<std::shared_ptr<SfuRemotePublication>> &publications)
{
    return screenAudioBindingsOf(publications);
}

// Local publications go through the same pairing as remote ones, so both sides agree on which
// sound belongs to which screen.
QHash<QString, QString>
LiveKitVoice::screenAudioBindings(const QList<std::shared_ptr<SfuLocalPublication>> &publications)
{
    return screenAudioBindingsOf(publications);
}

QString LiveKitVoice::publicationGroup(const SfuRemotePublication &publication)
{
    return screenAudioGroupOf(publication);
}

QString LiveKitVoice::publicationGroup(const SfuLocalPublication &publication)
{
    return screenAudioGroupOf(publication);
}

// Ends the shared sound once the screen that owns it is no longer listed. It returns without
// waiting; the removal runs on its own.
void LiveKitVoice::reconcileScreenAudio()
{
    if (!_room || !_screenAudioOwner)
        return;
    // The screen of a share being published may not be listed yet.
    const std::optional<SourcePublicationTicket> &active = _publicationGate.active();
    if (active && active->kind == SourceKind::Screen)
        return;
    const QString owner = *_screenAudioOwner;
    for (const auto &publication : _room->localParticipant().videoPublications())
        if (publication->sid() == owner)
            return;
    // One cleanup for each room at a time, however often this is called while it waits.
    if (_screenAudioCleanups.contains(_room.get()))
        return;
    _screenAudioCleanups.insert(_room.get());
    // The lambda captures nothing and takes parameters instead: parameters are copied into the
    // coroutine, captures would vanish with the temporary lambda at the first wait. Holding the
    // room also keeps its address, the key of the set, from being reused before it is removed.
    // Nobody awaits the task, so errors are caught and logged inside.
    [](LiveKitVoice *self, std::shared_ptr<bool> alive, RoomPtr room) -> QCoro::Task<> {
        try {
            co_await self->stopScreenAudio(room);
        } catch (...) {
            qDebug().noquote() << u"Plimor screen audio cleanup failed: "_s + errorTypeName(std::current_exception());
        }
        if (*alive)
            self->_screenAudioCleanups.remove(room.get());
    }(this, _alive, _room);
}

// The outer optional of owner says whether the caller names one, the inner whether there was one.
// Left out, the present owner is meant; an empty inner value means that the sound had no owner.
QCoro::Task<> LiveKitVoice::stopScreenAudio(RoomPtr room, std::optional<std::optional<QString>> owner,
                                            std::optional<QStringList> publicationIds)
{
    // The owner is reset only if it is still the one being stopped. If the caller noted S1 and a
    // new share has made it S2 since, S2 stays.
    const std::optional<QString> stoppedFor = owner ? *owner : _screenAudioOwner;
    // Cleared before anything is removed: a failed removal is not tried
    // again for the same owner.
    if (isCurrent(room) && _screenAudioOwner == stoppedFor)
        _screenAudioOwner.reset();
    QStringList ids;
    if (publicationIds) {
        // Ids from the caller were noted before its own waits, so sound that was published later
        // is not removed.
        ids = *publicationIds;
    } else {
        for (const auto &publication : room->localParticipant().audioPublications())
            if (publication->source() == SfuTrackSource::ScreenShareAudio)
                ids.append(publication->sid());
    }
    for (const QString &id : std::as_const(ids))
        co_await room->localParticipant().unpublishTrack(id);
}

bool LiveKitVoice::screenAudioActive() const
{
    if (!_room)
        return false;
    for (const auto &publication : _room->localParticipant().audioPublications())
        if (publication->source() == SfuTrackSource::ScreenShareAudio)
            return true;
    return false;
}

// Refuses a missing, blank, vanished or ambiguous source with one and the same error, so that
// system sound is shared only together with a source picked by the user.
QCoro::Task<> requireScreenAudioSource(VoiceEngine &engine, std::optional<QString> sourceId)
{
    const VoiceStateError refused("Shared audio requires an explicitly selected source");
    if (!sourceId || sourceId->trimmed().isEmpty())
        throw refused;
    const QList<DesktopSource> sources = co_await engine.sources();
    const DesktopSource *match = nullptr;
    int matches = 0;
    for (const DesktopSource &source : sources) {
        if (source.id != *sourceId)
            continue;
        match = &source;
        ++matches;
    }
    // The count comes first, because match is null without a hit.
    if (matches != 1 || (match->type != u"screen" && match->type != u"window"))
        throw refused;
}

} // namespace plimor
