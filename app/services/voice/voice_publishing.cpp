// Cameras and screens into the relay room: the camera and its effects, the
// primary screen share with its presets, and the extra sources the join
// reply's limits allow. All of them pass one gate, so that an "off" or a
// leave undoes a publication still in flight.

#include "core/argument_error.h"
#include "core/json/readers.h"
#include "services/error_type_name.h"
#include "services/native_camera_processor.h"
#include "services/voice/live_kit_voice.h"

#include <QDebug>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Applies only when the join reply has no numeric max_bitrate. A number of 0 or less is a number
// too: it ends up as 0 and does not bring this default back.
constexpr int publishingDefaultScreenBitrate = 2500000;

// Any kind other than Screen counts as a camera.
SfuTrackSource publishingSourceOf(SourceKind kind)
{
    return kind == SourceKind::Screen ? SfuTrackSource::ScreenShare : SfuTrackSource::Camera;
}

// Gives a list of its own holding shared pointers, so a caller may unpublish while it walks the
// result.
QList<std::shared_ptr<SfuLocalPublication>> publishingVideoOf(const SfuRoom &room, SfuTrackSource source)
{
    QList<std::shared_ptr<SfuLocalPublication>> found;
    for (const auto &publication : room.localParticipant().videoPublications())
        if (publication->source() == source)
            found.append(publication);
    return found;
}

QStringList publishingIdsOf(const QList<std::shared_ptr<SfuLocalPublication>> &publications)
{
    QStringList ids;
    for (const auto &publication : publications)
        ids.append(publication->sid());
    return ids;
}

// Callers take these ids before they start removing a screen, so that only the sound present at
// that moment is stopped, not one published during the wait.
QStringList publishingScreenAudioIds(const SfuRoom &room)
{
    QStringList ids;
    for (const auto &publication : room.localParticipant().audioPublications())
        if (publication->source() == SfuTrackSource::ScreenShareAudio)
            ids.append(publication->sid());
    return ids;
}

// A limit of the join reply: a number, truncated; 1 when there is none.
int publishingLimit(const JsonMap &limits, const QString &key)
{
    const Json &value = limits.value(key);
    if (!value.isNumber())
        return 1;
    // Clamped while still 64 bits wide, so that the narrowing to int cannot wrap: 3.9 gives 3, -7
    // gives -1 and 5000000 gives 1048576.
    return int(std::clamp<std::int64_t>(truncatedToInteger(value.toNumber()), -1, 1 << 20));
}

int publishingScreenBitrate(const JsonMap &limits)
{
    const Json &value = limits.value(u"max_bitrate");
    if (!value.isNumber())
        return publishingDefaultScreenBitrate;
    // Negative numbers become 0 and numbers too large for an int become its maximum.
    return int(std::clamp<std::int64_t>(truncatedToInteger(value.toNumber()), 0, std::numeric_limits<int>::max()));
}

// Every camera is captured at 720p and 30 frames. An empty deviceId means that the caller named no
// device; the facing is passed along in either case.
SfuCameraCaptureOptions publishingCameraCapture(const QString &deviceId, bool front)
{
    SfuCameraCaptureOptions options;
    options.deviceId = deviceId;
    options.front = front;
    options.width = 1280;
    options.height = 720;
    options.frameRate = 30;
    options.maxBitrate = 1700000;
    return options;
}

// The track is taken by value, so the coroutine keeps it alive across both waits. Errors are
// swallowed so that the caller can still report the failure that led here.
QCoro::Task<> publishingRelease(std::shared_ptr<SfuLocalTrack> track)
{
    // Disposed even when stopping fails: the stream is released either way.
    try {
        co_await track->stop();
    } catch (...) {}
    try {
        co_await track->dispose();
    } catch (...) {}
}

} // namespace

// Turns a quality preset into capture options. "1080p60" gives 1920x1080 at 60 frames, "1080p30"
// the same size at 30, "480p30" gives 854x480 at 30. Any other text, the empty one included, stays
// at the 1280x720 and 30 frames set first.
SfuScreenCaptureOptions screenShareCaptureOptions(const JsonMap &limits, const QString &quality,
                                                  const QString &sourceId, bool systemAudio)
{
    SfuScreenCaptureOptions options;
    options.sourceId = sourceId;
    options.width = 1280;
    options.height = 720;
    options.frameRate = 30;
    // Only the prefix is compared here, so an unfamiliar 1080 preset still gets the large size,
    // but 60 frames need the exact name.
    if (quality.startsWith(u"1080"_s)) {
        options.width = 1920;
        options.height = 1080;
        options.frameRate = quality == u"1080p60"_s ? 60 : 30;
    } else if (quality == u"480p30"_s) {
        options.width = 854;
        options.height = 480;
    }
    // The bitrate comes from the join reply alone; the preset does not change it.
    options.maxBitrate = publishingScreenBitrate(limits);
    options.captureSystemAudio = systemAudio;
    return options;
}

// Extra screens have no presets and carry no sound. The bitrate is left at whatever the options
// type starts with.
SfuScreenCaptureOptions additionalScreenCaptureOptions(const QString &sourceId)
{
    SfuScreenCaptureOptions options;
    options.sourceId = sourceId;
    options.width = 1280;
    options.height = 720;
    options.frameRate = 30;
    options.captureSystemAudio = false;
    return options;
}

// Answers yes as long as nothing forbids it: without a room or without a permission record there
// is nothing to check yet. An empty canPublishSources list means no restriction by source, not
// that every source is refused.
bool LiveKitVoice::videoAllowed() const
{
    if (!_room)
        return true;
    const std::optional<SfuParticipantPermission> &permission = _room->localParticipant().permission();
    if (!permission)
        return true;
    if (!permission->canPublish)
        return false;
    return permission->canPublishSources.isEmpty() || permission->canPublishSources.contains(SfuTrackSource::Camera);
}

// Asked after a wait, when the room may have been replaced, the link lost or the ticket cancelled.
// It reads members, so the caller has to test its alive flag first.
bool LiveKitVoice::stillPublishing(const RoomPtr &room, const SourcePublicationTicket &ticket) const
{
    return isCurrent(room) && room->isConnected() && _publicationGate.current(ticket);
}

// The common path of cameras and extra screens: take a ticket, make the track, attach effects,
// publish, then finish the ticket whether or not it worked. Failures reach the caller only after
// the track is released and the ticket closed.
QCoro::Task<> LiveKitVoice::publishSource(SourceKind kind, TrackMaker makeTrack)
{
    // A copy of the pointer: the waits below go on with this room even if _room is replaced
    // meanwhile, and comparing the two shows that it was.
    const RoomPtr room = _room;
    if (!room || !room->isConnected() || !videoAllowed())
        throw VoiceStateError("Voice source unavailable");
    const QString limitKey = kind == SourceKind::Screen ? u"max_screens"_s : u"max_cameras"_s;
    const int limit = publishingLimit(_limits, limitKey);
    // Nothing is awaited between this count and begin, so no other coroutine on this thread can
    // publish in between and make the number stale.
    const int count = int(publishingVideoOf(*room, publishingSourceOf(kind)).size());
    const SourcePublicationTicket ticket = _publicationGate.begin(count, limit, kind);
    // This coroutine can outlive the object. The shared flag can be read after that, the members
    // cannot, so every wait is followed by a look at it before a member is used.
    const std::shared_ptr<bool> alive = _alive;

    std::shared_ptr<SfuLocalTrack> track;
    // C++ does not allow co_await inside a catch block, so the exception is kept here and the
    // cleanup that has to wait runs after the block.
    std::exception_ptr failure;
    try {
        track = co_await makeTrack();
        // The effects go on before the track is published, so the room is not given the
        // unprocessed picture first.
        if (*alive && kind == SourceKind::Camera && _cameraEffects.needsProcessing()) {
            auto processor = std::make_shared<NativeCameraTrackProcessor>(_cameraEffects, _cameraEffectsAllowed,
                                                                          CameraEffects(_media));
            co_await track->setProcessor(processor);
        }
        // Making the track may have taken long enough for an "off" or a leave. Throwing here leads
        // to the release below, so the capture does not stay open.
        if (!*alive || !stillPublishing(room, ticket))
            throw VoiceStateError("Voice session ended");
        std::shared_ptr<SfuLocalPublication> publication;
        if (kind == SourceKind::Screen) {
            SfuVideoPublishOptions options = room->options().defaultVideoPublishOptions;
            // The track id gives each extra screen a stream name of its own. With the room
            // client's suffix cut off again, track t1 falls in the group
            // "sdk:plimor-silent-screen-t1-", which no shared sound has, so viewers do not pair
            // the main share's sound with it.
            options.stream = u"plimor-silent-screen-"_s + track->trackId() + u"-"_s;
            publication = co_await room->localParticipant().publishVideoTrack(track, options);
        } else {
            publication = co_await room->localParticipant().publishVideoTrack(track);
        }
        // Cancelled while it was being published: it goes again, and the
        // request that cancelled it has what it asked for. A room that lost
        // its link meanwhile keeps it: a resume carries it and a full
        // reconnect publishes it again, so the camera the person turned on
        // is on.
        if (!*alive || !isCurrent(room) || !_publicationGate.current(ticket))
            co_await room->localParticipant().unpublishTrack(publication->sid());
    } catch (...) {
        failure = std::current_exception();
    }
    // A track that was never made leaves the pointer null, and there is nothing to release.
    if (failure && track)
        co_await publishingRelease(track);
    // The ticket is closed after a failure as well. A screen ticket left active would keep
    // reconcileScreenAudio waiting, since it does nothing while one is open.
    if (*alive) {
        _publicationGate.finish(ticket);
        changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Without an explicit facing the maker falls back to _frontCamera. It holds a bare this, which
// works because publishSource calls it before its first wait.
LiveKitVoice::TrackMaker LiveKitVoice::cameraTrackMaker(std::optional<QString> deviceId, std::optional<bool> front)
{
    // The facing is read when the track is made, so a switch that lands
    // first is honoured.
    return [this, deviceId, front]() {
        const SfuCameraCaptureOptions options =
            publishingCameraCapture(deviceId.value_or(QString()), front.value_or(_frontCamera));
        return SfuLocalTrack::createCameraTrack(WebRtcBinding(_media), options);
    };
}

// The ids are collected before the first removal, because each removal changes the list they come
// from.
QCoro::Task<> LiveKitVoice::stopSources(SourceKind kind)
{
    const RoomPtr room = _room;
    if (!room)
        co_return;
    const QStringList ids = publishingIdsOf(publishingVideoOf(*room, publishingSourceOf(kind)));
    for (const QString &id : ids)
        co_await room->localParticipant().unpublishTrack(id);
}

QCoro::Task<> LiveKitVoice::camera(bool on, std::optional<bool> frontCamera)
{
    // Counted up for "on" and "off" alike, so that a switchCamera still waiting notices that a
    // newer request has taken over and stops.
    ++_cameraGeneration;
    if (on) {
        if (frontCamera)
            _frontCamera = *frontCamera;
        const QString device = _settings.value(u"video_device").toText();
        std::optional<QString> deviceId;
        // An explicit facing wins over the saved device: naming both could ask for the front with
        // a device that looks the other way. An empty or "default" setting names no device either.
        if (!frontCamera && !device.isEmpty() && device != u"default"_s)
            deviceId = device;
        co_await publishSource(SourceKind::Camera, cameraTrackMaker(deviceId, std::nullopt));
        co_return;
    }
    // Cancelled before the listed cameras are removed: one still being published is not in that
    // list, and publishSource takes it back itself once its ticket is no longer current.
    _publicationGate.cancel(SourceKind::Camera);
    const std::shared_ptr<bool> alive = _alive;
    if (_room)
        co_await stopSources(SourceKind::Camera);
    if (*alive)
        changed();
}

// An extra camera is chosen by its device. The remembered facing and the camera generation stay
// untouched, so the main camera's state is not disturbed.
QCoro::Task<> LiveKitVoice::addCameraSource(QString deviceId)
{
    co_await publishSource(SourceKind::Camera, cameraTrackMaker(deviceId, true));
}

QCoro::Task<> LiveKitVoice::addScreenSource(QString sourceId)
{
    const std::shared_ptr<bool> alive = _alive;
    // The source is checked before a ticket is taken, so a refused id leaves the gate as it was.
    co_await requireAdditionalDesktopSource(sourceId);
    if (!*alive)
        co_return;
    const SfuScreenCaptureOptions options = additionalScreenCaptureOptions(sourceId);
    TrackMaker maker = [this, options]() { return SfuLocalTrack::createScreenTrack(WebRtcBinding(_media), options); };
    co_await publishSource(SourceKind::Screen, std::move(maker));
}

// Passes only when exactly one listed source has this id and is a screen or a window. Trimming
// serves the test for blank text alone; the comparison uses the id as given.
QCoro::Task<> LiveKitVoice::requireAdditionalDesktopSource(QString sourceId)
{
    if (sourceId.trimmed().isEmpty())
        throw ArgumentError(u"sourceId"_s, u"An exact screen or window is required"_s);
    const QList<DesktopSource> sources = co_await this->sources();
    const DesktopSource *match = nullptr;
    // Counted rather than stopped at the first hit: zero matches mean the source is gone, two mean
    // the id does not tell them apart, and both are refused.
    int matches = 0;
    for (const DesktopSource &source : sources) {
        if (source.id != sourceId)
            continue;
        match = &source;
        ++matches;
    }
    // The count is tested first, since match is null when nothing was found.
    if (matches != 1 || (match->type != u"screen"_s && match->type != u"window"_s))
        throw ArgumentError(u"sourceId"_s, u"The selected screen or window is no longer available"_s);
}

// Removes one camera or screen by its publication id. An id that is not listed is ignored, so
// asking twice does no harm.
QCoro::Task<> LiveKitVoice::removeSource(QString publicationId)
{
    const RoomPtr room = _room;
    if (!room)
        co_return;
    std::shared_ptr<SfuLocalPublication> publication;
    for (const auto &candidate : room->localParticipant().videoPublications())
        if (candidate->sid() == publicationId)
            publication = candidate;
    if (!publication)
        co_return;
    // Source, owner and sound ids are read before the wait, while they still describe the moment
    // of the request. If screens A and B are shared and A owns the sound, removing B leaves the
    // sound alone and removing A stops it, even though B stays.
    const bool screen = publication->source() == SfuTrackSource::ScreenShare;
    const std::optional<QString> owner = _screenAudioOwner;
    const QStringList soundIds = publishingScreenAudioIds(*room);
    const std::shared_ptr<bool> alive = _alive;

    co_await room->localParticipant().unpublishTrack(publicationId);
    if (!*alive)
        co_return;
    // The shared sound belongs to one screen; with no screen left it
    // belongs to none.
    if (screen && (owner == publicationId || publishingVideoOf(*room, SfuTrackSource::ScreenShare).isEmpty())) {
        co_await stopScreenAudio(room, std::optional<std::optional<QString>>(owner), soundIds);
        if (!*alive)
            co_return;
    }
    changed();
}

// Starts or stops the main screen share, the only one that may carry system sound. "Off" takes
// down every screen, extra ones included, along with the shared sound.
QCoro::Task<> LiveKitVoice::share(bool on, std::optional<QString> sourceId, bool systemAudio, QString quality)
{
    const std::shared_ptr<bool> alive = _alive;
    if (!on) {
        _publicationGate.cancel(SourceKind::Screen);
        if (const RoomPtr room = _room) {
            // Owner and sound ids are noted before the screens go. A share started during the wait
            // then keeps its own sound and its own owner.
            const std::optional<QString> owner = _screenAudioOwner;
            const QStringList soundIds = publishingScreenAudioIds(*room);
            co_await stopSources(SourceKind::Screen);
            if (!*alive)
                co_return;
            co_await stopScreenAudio(room, std::optional<std::optional<QString>>(owner), soundIds);
            if (!*alive)
                co_return;
        }
        changed();
        co_return;
    }

    if (_room) {
        // The main share has to be the first screen. A publication without a track does not count
        // as one.
        for (const auto &publication : _room->localParticipant().videoPublications())
            if (publication->track() && publication->source() == SfuTrackSource::ScreenShare)
                throw VoiceStateError("Use addScreenSource for additional screens");
    }
    if (systemAudio) {
        co_await requireScreenAudioSource(*this, sourceId);
        if (!*alive)
            co_return;
    }
    // Read only now, after the source check has waited, so that the share goes to the room that is
    // current at this point.
    const RoomPtr room = _room;
    if (!room || !room->isConnected())
        throw VoiceStateError("Voice source unavailable");
    // The numbers are fixed because the loop above has already refused when a screen is up: none
    // so far, one allowed.
    const SourcePublicationTicket ticket = _publicationGate.begin(0, 1, SourceKind::Screen);
    // Tells this share's publications from older ones if it fails halfway. With cam1 listed before
    // and cam1, scr1 and snd1 after, only scr1 and snd1 are removed.
    const QStringList before = publishingIdsOf(room->localParticipant().publications());

    const SfuScreenCaptureOptions options =
        screenShareCaptureOptions(_limits, quality, sourceId.value_or(QString()), systemAudio);
    std::exception_ptr failure;
    try {
        co_await room->localParticipant().setScreenShareEnabled(true, options, systemAudio);
        if (*alive && stillPublishing(room, ticket)) {
            if (systemAudio) {
                const auto screens = publishingVideoOf(*room, SfuTrackSource::ScreenShare);
                // The owner is the screen whose removal also ends the sound. Without system sound
                // it is left unchanged.
                _screenAudioOwner =
                    screens.isEmpty() ? std::optional<QString>() : std::optional<QString>(screens.first()->sid());
            }
        } else {
            // Turned off, or the session ended, while it was being shared.
            co_await room->localParticipant().setScreenShareEnabled(false, options, systemAudio);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // What this share published before it failed does not stay.
        for (const auto &publication : room->localParticipant().publications()) {
            const SfuTrackSource source = publication->source();
            if ((source != SfuTrackSource::ScreenShare && source != SfuTrackSource::ScreenShareAudio) ||
                before.contains(publication->sid()))
                continue;
            // Each removal has its own try, so one that fails is logged and the rest are still
            // attempted. The error of the share itself is what the caller gets.
            try {
                co_await room->localParticipant().unpublishTrack(publication->sid());
            } catch (...) {
                qDebug().noquote() << u"Plimor partial share cleanup failed: "_s +
                                          errorTypeName(std::current_exception());
            }
        }
    }
    if (*alive) {
        // Closed on success and failure alike; only success is announced, a failure is told by the
        // exception.
        _publicationGate.finish(ticket);
        if (!failure)
            changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Replaces the first unmuted camera with one of the opposite facing. With no such camera it does
// nothing and leaves the remembered facing alone.
QCoro::Task<> LiveKitVoice::switchCamera()
{
    const RoomPtr room = _room;
    if (!room)
        co_return;
    std::shared_ptr<SfuLocalPublication> camera;
    for (const auto &publication : publishingVideoOf(*room, SfuTrackSource::Camera)) {
        if (!publication->isMuted()) {
            camera = publication;
            break;
        }
    }
    if (!camera)
        co_return;
    // The ticket of this switch. If it gets 5 and the user turns the camera off during a wait,
    // camera() makes it 6, and the switch ends without turning the camera on again.
    const quint64 generation = ++_cameraGeneration;
    const bool front = !_frontCamera;
    const std::shared_ptr<bool> alive = _alive;
    // The old camera goes first, so that it is not counted against max_cameras when publishSource
    // counts for the new one.
    co_await room->localParticipant().unpublishTrack(camera->sid());
    const auto unchanged = [&] { return *alive && isCurrent(room) && _cameraGeneration == generation; };
    if (!unchanged())
        co_return;
    // The facing is passed explicitly because _frontCamera still holds the old one. It is stored
    // only after the publication worked, so a failed switch does not change it.
    co_await publishSource(SourceKind::Camera, cameraTrackMaker(std::nullopt, front));
    if (!unchanged())
        co_return;
    _frontCamera = front;
    changed();
}

// Applies effects to the cameras already running and remembers them for publishSource, which gives
// them to later ones. Validation comes first, so options that are refused touch no track.
QCoro::Task<> LiveKitVoice::setCameraEffects(CameraEffectOptions options, bool planAllowed)
{
    options.validate(planAllowed);
    const RoomPtr room = _room;
    const std::shared_ptr<bool> alive = _alive;
    if (room) {
        // The tracks are gathered before the first wait, as the room's list can change during the
        // updates.
        QList<std::shared_ptr<SfuLocalTrack>> tracks;
        for (const auto &publication : publishingVideoOf(*room, SfuTrackSource::Camera))
            if (!publication->isMuted() && publication->track())
                tracks.append(publication->track());
        for (const auto &track : std::as_const(tracks)) {
            if (!*alive || _room != room)
                co_return;
            // A processor of our own type is updated in place. The cast gives null for no
            // processor or one of another type, and then a new one is attached.
            if (auto processor = std::dynamic_pointer_cast<NativeCameraTrackProcessor>(track->processor()))
                co_await processor->update(options, planAllowed);
            else
                co_await track->setProcessor(
                    std::make_shared<NativeCameraTrackProcessor>(options, planAllowed, CameraEffects(_media)));
        }
    }
    if (!*alive || _room != room)
        co_return;
    // Stored last: if an update throws or the room changes on the way, later cameras keep the
    // former options. Without a room the options are simply kept for the next camera.
    _cameraEffects = options;
    _cameraEffectsAllowed = planAllowed;
}

} // namespace plimor
