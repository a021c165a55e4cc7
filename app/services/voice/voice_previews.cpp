/*
 * Exchanges still pictures of shared screens, so people can see what a screen shows before they
 * watch it. While this side shares a screen that is not muted, a timer captures each one and
 * publishes it as a data message under one topic. Messages from others under that topic go to
 * `_previewCache`, from which participants() takes them. Changes of the room lead to
 * syncScreenPreviews, which both clears outdated pictures and starts or stops the timer. A
 * separate request returns the thumbnail of a source not yet shared.
 */
#include "services/voice/live_kit_voice.h"

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

const QString screenPreviewTopic = u"plimor.screen-preview.v1"_s;
constexpr Milliseconds screenPreviewEvery(45'000);
// A sharer's later screens get no previews: each costs a capture and a
// message to the whole room.
constexpr qsizetype screenPreviewsPerPass = 10;
// Larger pictures are not worth an upload as a broadcast's picture.
constexpr qsizetype largestSourceThumbnailBytes = 204'800;

// Whether the participant shares a screen under this id that this side may
// receive: a preview of anything else is not shown.
bool sharesPreviewScreen(const SfuRemoteParticipant &participant, const QString &screenId)
{
    const std::shared_ptr<SfuRemotePublication> publication = participant.publication(screenId);
    return publication && publication->kind() == SfuTrackKind::Video &&
           publication->source() == SfuTrackSource::ScreenShare && publication->isSubscriptionAllowed() &&
           !publication->isMuted();
}

// Accepts what begins with the JPEG start marker and is below the limit: 204,799 bytes pass,
// 204,800 do not. The lower bound keeps the two byte reads inside the array, and the casts are
// needed because a plain char may be signed.
bool isJpegThumbnail(const QByteArray &bytes)
{
    return bytes.size() >= 3 && bytes.size() < largestSourceThumbnailBytes && quint8(bytes[0]) == 0xff &&
           quint8(bytes[1]) == 0xd8;
}

} // namespace

QList<std::shared_ptr<SfuLocalPublication>> LiveKitVoice::previewScreens() const
{
    QList<std::shared_ptr<SfuLocalPublication>> screens;
    if (!_room)
        return screens;
    for (const std::shared_ptr<SfuLocalPublication> &publication : _room->localParticipant().videoPublications())
        if (publication->source() == SfuTrackSource::ScreenShare && !publication->isMuted())
            screens.append(publication);
    return screens;
}

void LiveKitVoice::syncScreenPreviews()
{
    const RoomPtr room = _room;
    // Drops pictures whose owner has left or whose screen has ended, is muted or is closed to this
    // side. With no room the cache is emptied.
    _previewCache.retain([&room](const QString &owner, const QString &screenId) {
        if (!room)
            return false;
        const std::shared_ptr<SfuRemoteParticipant> participant = room->remoteParticipant(owner);
        return participant && sharesPreviewScreen(*participant, screenId);
    });
    if (previewScreens().isEmpty()) {
        _previewTimer.cancel();
        // Without this reset the next share would take the timer for running and send nothing.
        _previewTimerRunning = false;
        return;
    }
    // A screen added while the timer runs waits for its next tick.
    if (_previewTimerRunning)
        return;
    _previewTimerRunning = true;
    schedulePreviewTick();
    // The first pass starts at once; otherwise a new share would have no picture for 45 seconds.
    runInBackground(sendScreenPreviews(), u"screen preview"_s);
}

void LiveKitVoice::schedulePreviewTick()
{
    // The handle is the engine's, so a tick never outlives it.
    _previewTimer = _clock.schedule(screenPreviewEvery, [this] {
        // Armed again before the pass starts, so a slow capture does not push the next tick back.
        schedulePreviewTick();
        runInBackground(sendScreenPreviews(), u"screen preview"_s);
    });
}

QCoro::Task<> LiveKitVoice::sendScreenPreviews()
{
    const RoomPtr room = _room;
    // Passes do not overlap: when one takes longer than 45 seconds, the tick that falls into it
    // sends nothing.
    if (!room || !room->isConnected() || _sendingPreviews)
        co_return;
    _sendingPreviews = true;
    const std::shared_ptr<bool> alive = _alive;
    QList<std::shared_ptr<SfuLocalPublication>> screens = previewScreens();
    if (screens.size() > screenPreviewsPerPass)
        screens.resize(screenPreviewsPerPass);
    for (const std::shared_ptr<SfuLocalPublication> &publication : screens) {
        const std::shared_ptr<SfuLocalTrack> track = publication->track();
        if (!track)
            continue;
        // A failure costs this screen's preview in this pass only.
        std::optional<QByteArray> image;
        try {
            QCoro::Task<std::optional<QByteArray>> capture = captureScreenPreview(_media, track->trackId());
            image = co_await std::move(capture);
        } catch (...) {
            image.reset();
        }
        // Checked before any member is used. If the engine is gone, its sending flag must not be
        // written either; the other ways out clear it, or later passes would all be skipped.
        if (!*alive)
            co_return;
        if (!isCurrent(room) || !room->isConnected()) {
            _sendingPreviews = false;
            co_return;
        }
        if (!image)
            continue;
        // The screen may have been stopped or muted during the capture. Its picture must then not
        // go out, so the current list is searched again by sid.
        bool stillShared = false;
        for (const std::shared_ptr<SfuLocalPublication> &current : previewScreens())
            stillShared = stillShared || current->sid() == publication->sid();
        if (!stillShared)
            continue;
        try {
            ScreenPreview preview;
            preview.screenId = publication->sid();
            preview.image = std::move(*image);
            QCoro::Task<> publish = room->localParticipant().publishData(preview.encode(), screenPreviewTopic);
            co_await std::move(publish);
        } catch (...) {}
        if (!*alive)
            co_return;
    }
    _sendingPreviews = false;
}

void LiveKitVoice::receiveScreenPreview(const RoomPtr &room, const SfuDataEvent &event)
{
    if (!isCurrent(room) || event.topic != screenPreviewTopic || !event.participant)
        return;
    const std::optional<ScreenPreview> preview = ScreenPreview::decode(event.payload);
    if (!preview)
        return;
    // The owner is the participant the event came from, not something read from the payload, so a
    // preview is filed under its sender alone.
    const QString owner = event.participant->identity();
    const std::shared_ptr<SfuRemoteParticipant> sender = room->remoteParticipant(owner);
    // A preview can arrive for a screen this side does not know of. It is still handed to the
    // cache, marked as not announced, and listeners hear of it only if the cache accepts it.
    const bool announced = sender && sharesPreviewScreen(*sender, preview->screenId);
    if (_previewCache.accept(owner, *preview, announced))
        changed();
}

QCoro::Task<std::optional<QByteArray>> LiveKitVoice::thumbnail(QString sourceId)
{
    QCoro::Task<QList<DesktopSource>> listing = sources();
    const QList<DesktopSource> found = co_await std::move(listing);
    for (const DesktopSource &source : found) {
        if (source.id != sourceId)
            continue;
        // The first source with the id settles the answer: an unsuitable picture gives none, as
        // does an id no longer in the fresh listing.
        if (!isJpegThumbnail(source.thumbnail))
            co_return std::nullopt;
        co_return source.thumbnail;
    }
    co_return std::nullopt;
}

} // namespace plimor
