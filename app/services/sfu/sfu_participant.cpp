/*
 * Turns calls on a room's participants into signalling requests and publishing work, and keeps the
 * list of local publications in step with the outcome. A remote publication asks for its track, or
 * drops it, through the room. A local track becomes a publish request, goes through the transport
 * and is listed once the SFU has answered; the microphone and screen-share switches put capture in
 * front of these steps. The room may be destroyed or get a new session during a wait, so code that
 * needs it afterwards holds a QPointer, and publishing also compares session numbers.
 */
#include "services/sfu/sfu_participant.h"

#include "core/async/async.h"
#include "services/sfu/sfu_room.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Thrown when there is no room, no connection or no way to send; sessionEnded is for work that
// began in a session and found it gone after a wait.
const QString notConnected = u"The room is not connected"_s;
const QString sessionEnded = u"The room's session ended"_s;

livekit::SignalRequest subscriptionRequest(const QString &participantSid, const QString &trackSid, bool subscribe)
{
    livekit::SignalRequest request;
    livekit::UpdateSubscription *update = request.mutable_subscription();
    // The track is named twice, in the flat list here and under its participant below, and both
    // entries must carry the same sid.
    update->add_track_sids(trackSid.toStdString());
    update->set_subscribe(subscribe);
    livekit::ParticipantTracks *tracks = update->add_participant_tracks();
    tracks->set_participant_sid(participantSid.toStdString());
    tracks->add_track_sids(trackSid.toStdString());
    return request;
}

livekit::SignalRequest qualityRequest(const QString &trackSid, SfuVideoQuality quality)
{
    livekit::SignalRequest request;
    livekit::UpdateTrackSettings *settings = request.mutable_track_setting();
    settings->add_track_sids(trackSid.toStdString());
    // Cast by number, so the values of SfuVideoQuality must stay equal to those of
    // livekit::VideoQuality; the track sources below are cast the same way.
    settings->set_quality(livekit::VideoQuality(int(quality)));
    return request;
}

// Only limits above zero enter the map: a bitrate of 0 with a frame rate of 30 gives a map holding
// maxFramerate alone, and no encoding gives an empty map.
QVariantMap encodingMap(const std::optional<SfuVideoEncoding> &encoding)
{
    QVariantMap map;
    if (encoding && encoding->maxBitrate > 0)
        map.insert(u"maxBitrate"_s, encoding->maxBitrate);
    if (encoding && encoding->maxFramerate > 0)
        map.insert(u"maxFramerate"_s, encoding->maxFramerate);
    return map;
}

// A track made for a publication that failed: its failure is the one told.
QCoro::Task<> releaseQuietly(std::shared_ptr<SfuLocalTrack> track)
{
    try {
        co_await track->dispose();
    } catch (...) {}
}

// Serves local and remote publications alike and keeps the order of the list.
template <typename Publication>
QList<std::shared_ptr<Publication>> ofKind(const QList<std::shared_ptr<Publication>> &publications, SfuTrackKind kind)
{
    QList<std::shared_ptr<Publication>> found;
    for (const auto &publication : publications)
        if (publication->kind() == kind)
            found.append(publication);
    return found;
}

template <typename Publication>
std::shared_ptr<Publication> withSid(const QList<std::shared_ptr<Publication>> &publications, const QString &sid)
{
    for (const auto &publication : publications)
        if (publication->sid() == sid)
            return publication;
    return nullptr;
}

} // namespace

QString connectionQualityName(SfuConnectionQuality quality)
{
    // There is no default case, so a compiler can warn when a new quality is not handled; a value
    // outside the enumeration still ends at "unknown".
    switch (quality) {
    case SfuConnectionQuality::Excellent:
        return u"excellent"_s;
    case SfuConnectionQuality::Good:
        return u"good"_s;
    case SfuConnectionQuality::Poor:
        return u"poor"_s;
    case SfuConnectionQuality::Lost:
        return u"lost"_s;
    case SfuConnectionQuality::Unknown:
        break;
    }
    return u"unknown"_s;
}

// ---- Remote publications

QCoro::Task<> SfuRemotePublication::subscribe()
{
    // Having the track already, or not being allowed it, is no error: nothing is sent. The test is
    // on the track and not on _subscribed, so a repeated call sends the request again until the
    // track is there.
    if (_track || !_allowed)
        co_return;
    const livekit::SignalRequest request = subscriptionRequest(_participantSid, _sid, true);
    if (!_room || !_room->sendSignal(request))
        throw SfuRoomError(notConnected);
    // Set only once the request went out. The track itself is not set here.
    _subscribed = true;
}

QCoro::Task<> SfuRemotePublication::unsubscribe()
{
    if (!_track || !_allowed)
        co_return;
    const livekit::SignalRequest request = subscriptionRequest(_participantSid, _sid, false);
    // A failed send throws before any state changes, so the publication keeps its track and stays
    // subscribed.
    if (!_room || !_room->sendSignal(request))
        throw SfuRoomError(notConnected);
    _subscribed = false;
    _track.reset();
    // Comes after the reset, so that whoever reacts to the change finds the publication without
    // its track.
    _room->notifyChanged();
}

QCoro::Task<> SfuRemotePublication::setPreferredQuality(SfuVideoQuality quality)
{
    const livekit::SignalRequest request = qualityRequest(_sid, quality);
    if (!_room || !_room->sendSignal(request))
        throw SfuRoomError(notConnected);
    _preferredQuality = quality;
    // Nothing is awaited here, and this statement is what makes the function a coroutine.
    co_return;
}

QList<std::shared_ptr<SfuRemotePublication>> SfuRemoteParticipant::audioPublications() const
{
    return ofKind(_publications, SfuTrackKind::Audio);
}

QList<std::shared_ptr<SfuRemotePublication>> SfuRemoteParticipant::videoPublications() const
{
    return ofKind(_publications, SfuTrackKind::Video);
}

std::shared_ptr<SfuRemotePublication> SfuRemoteParticipant::publication(const QString &sid) const
{
    return withSid(_publications, sid);
}

// ---- The local participant's records

QList<std::shared_ptr<SfuLocalPublication>> SfuLocalParticipant::audioPublications() const
{
    return ofKind(_publications, SfuTrackKind::Audio);
}

QList<std::shared_ptr<SfuLocalPublication>> SfuLocalParticipant::videoPublications() const
{
    return ofKind(_publications, SfuTrackKind::Video);
}

std::shared_ptr<SfuLocalPublication> SfuLocalParticipant::publication(const QString &sid) const
{
    return withSid(_publications, sid);
}

// Gives the first match in the list. publish() refuses the same track twice but not two tracks of
// one source, so with two camera tracks the one listed earlier is found.
std::shared_ptr<SfuLocalPublication> SfuLocalParticipant::publicationBySource(SfuTrackSource source) const
{
    for (const auto &publication : _publications)
        if (publication->source() == source)
            return publication;
    return nullptr;
}

// Throws instead of returning a result, so callers run it before they capture or send anything.
// When no permission is held, every source passes.
void SfuLocalParticipant::requirePublishing(SfuTrackSource source) const
{
    if (!_room.isConnected())
        throw SfuRoomError(notConnected);
    if (_permission && !_permission->allowsSource(source))
        throw SfuRoomError(u"The room does not allow publishing %1"_s.arg(defaultTrackName(source)));
}

SfuPublishRequest SfuLocalParticipant::videoRequest(const SfuLocalTrack &track,
                                                    const SfuVideoPublishOptions &options) const
{
    const bool screen = track.source() == SfuTrackSource::ScreenShare;
    QString stream = options.stream;
    // Keeps the screen's stream name apart from that of a camera published with the same options:
    // "main" becomes "mainscreenshare_video". An empty name stays empty.
    if (screen && !stream.isEmpty())
        stream += u"screenshare_video"_s;
    SfuPublishRequest publish;
    livekit::AddTrackRequest &request = publish.request;
    request.set_cid(track.trackId().toStdString());
    request.set_name((options.name.isEmpty() ? defaultTrackName(track.source()) : options.name).toStdString());
    request.set_type(livekit::VIDEO);
    request.set_source(livekit::TrackSource(int(track.source())));
    // A track disabled before it is published is announced as muted, and publicationOf() copies
    // this flag into the publication.
    request.set_muted(!track.isEnabled());
    // A width or height missing from the settings converts to 0.
    request.set_width(track.settings().value(u"width"_s).toUInt());
    request.set_height(track.settings().value(u"height"_s).toUInt());
    // One layer, one codec: no simulcast layers and no backup codec are
    // announced, whatever the options ask.
    request.set_stream(stream.toStdString());
    publish.trackId = track.trackId();
    publish.streamName = stream;
    // The choice goes by whether an encoding is given, not by its values: one that is present with
    // both limits at 0 still wins over the track's capture encoding and yields an empty map.
    const std::optional<SfuVideoEncoding> &asked = screen ? options.screenShareEncoding : options.videoEncoding;
    publish.encoding = encodingMap(asked ? asked : track.captureEncoding());
    return publish;
}

SfuPublishRequest SfuLocalParticipant::audioRequest(const SfuLocalTrack &track,
                                                    const SfuAudioPublishOptions &options) const
{
    QString stream = options.stream;
    // Same rule as for the screen's picture, with a suffix of its own, so sound and picture do not
    // share a stream name.
    if (track.source() == SfuTrackSource::ScreenShareAudio && !stream.isEmpty())
        stream += u"screenshare_audio"_s;
    SfuPublishRequest publish;
    livekit::AddTrackRequest &request = publish.request;
    request.set_cid(track.trackId().toStdString());
    request.set_name((options.name.isEmpty() ? defaultTrackName(track.source()) : options.name).toStdString());
    request.set_type(livekit::AUDIO);
    request.set_source(livekit::TrackSource(int(track.source())));
    request.set_muted(!track.isEnabled());
    // The option says whether to use DTX and the request whether to disable it, hence the
    // negation.
    request.set_disable_dtx(!options.dtx);
    // The plugin sends plain Opus.
    request.set_disable_red(true);
    request.set_stream(stream.toStdString());
    publish.trackId = track.trackId();
    publish.streamName = stream;
    if (options.audioBitrate > 0)
        publish.encoding.insert(u"maxBitrate"_s, options.audioBitrate);
    return publish;
}

// ---- Publishing

std::shared_ptr<SfuLocalPublication> SfuLocalParticipant::publicationOf(std::shared_ptr<SfuLocalTrack> track,
                                                                        const SfuPublishRequest &request,
                                                                        const livekit::TrackInfo &info) const
{
    auto publication = std::make_shared<SfuLocalPublication>();
    publication->_sid = QString::fromStdString(info.sid());
    // The SFU's answer wins for the name, and for the stream below; what was asked fills in where
    // the answer is empty.
    publication->_name = QString::fromStdString(info.name().empty() ? request.request.name() : info.name());
    publication->_source = track->source();
    publication->_kind = track->kind();
    // Taken from the request and not from the track, which may have been switched during the wait:
    // the flag records what the SFU was told, and muteTrack() and unmuteTrack() signal only when
    // it changes.
    publication->_muted = request.request.muted();
    // The source and kind must be read before this line, as the move leaves the parameter empty.
    publication->_track = std::move(track);
    publication->_streamName = QString::fromStdString(info.stream().empty() ? request.request.stream() : info.stream());
    publication->_request = request;
    return publication;
}

// Publishes a track that stays the caller's: on failure it is neither stopped nor disposed of
// here. The checks run before the first wait, so a refused track causes no request.
QCoro::Task<std::shared_ptr<SfuLocalPublication>> SfuLocalParticipant::publish(std::shared_ptr<SfuLocalTrack> track,
                                                                               SfuPublishRequest request)
{
    QPointer<SfuRoom> room(&_room);
    requirePublishing(track->source());
    if (track->isStopped())
        throw SfuRoomError(u"The track has stopped"_s);
    for (const auto &publication : std::as_const(_publications))
        if (publication->track() == track)
            throw SfuRoomError(u"The track is already published"_s);
    // Remembered so that an answer arriving after the room moved on to another session is not
    // entered in that session's list.
    const quint64 session = _room.session();
    QPointer<SfuTransport> transport = _room.transport();
    if (!transport)
        throw SfuRoomError(notConnected);
    const livekit::TrackInfo info = co_await transport->publish(request);
    // The local pointer is tested first, because members of the participant may no longer be
    // touched once the room is gone.
    if (!room || room->session() != session)
        throw SfuRoomError(sessionEnded);
    const std::shared_ptr<SfuLocalPublication> publication = publicationOf(track, request, info);
    _publications.append(publication);
    if (track->source() == SfuTrackSource::ScreenShare) {
        // Weak, because the track holds this callback: a shared pointer would make the track keep
        // itself alive.
        const std::weak_ptr<SfuLocalTrack> ended = track;
        track->onCaptureEnded([room, ended] {
            // Queued: the end may come while the share is still being
            // published, and its callers are not done with it yet.
            if (room)
                QMetaObject::invokeMethod(
                    room.data(),
                    [room, ended] {
                        // Tested again, since the track or the room may have gone between queueing
                        // the call and running it.
                        if (const std::shared_ptr<SfuLocalTrack> screen = ended.lock(); screen && room)
                            runInBackground(room->localParticipant().captureEnded(screen), u"SFU ended capture"_s);
                    },
                    Qt::QueuedConnection);
        });
    }
    _room.notifyChanged();
    co_return publication;
}

// The sound goes even when the screen would not: the first failure is
// told after both.
QCoro::Task<> SfuLocalParticipant::unpublishScreen(std::shared_ptr<SfuLocalPublication> screen,
                                                   std::shared_ptr<SfuLocalPublication> sound)
{
    QPointer<SfuRoom> room(&_room);
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block; the other methods that clean up after a failure do the same.
    std::exception_ptr failure;
    try {
        if (screen)
            co_await unpublishTrack(screen->sid());
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // Removing the screen may have outlasted the room, and unpublishTrack() needs a living
        // participant. Either publication may be null.
        if (sound && room)
            co_await unpublishTrack(sound->sid());
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SfuLocalParticipant::captureEnded(std::shared_ptr<SfuLocalTrack> track)
{
    QPointer<SfuRoom> room(&_room);
    std::shared_ptr<SfuLocalPublication> screen;
    std::shared_ptr<SfuLocalPublication> sound;
    // The screen is found by the track itself, its sound by the stream id both were captured with,
    // so sound that belongs to another capture stays published.
    for (const auto &publication : std::as_const(_publications)) {
        if (publication->track() == track)
            screen = publication;
        else if (publication->source() == SfuTrackSource::ScreenShareAudio && publication->track() &&
                 publication->track()->streamId() == track->streamId())
            sound = publication;
    }
    // Already unpublished, for instance by setScreenShareEnabled(false) before the queued call
    // ran: nothing is removed and no signal is sent.
    if (!screen)
        co_return;
    // The publications leave this side at once; a failure to tell the SFU
    // does not bring them back.
    std::exception_ptr failure;
    try {
        co_await unpublishScreen(screen, sound);
    } catch (...) {
        failure = std::current_exception();
    }
    // Emitted whether or not the SFU could be told, and before the failure is passed on. The sid
    // is still readable because this coroutine holds the publication.
    if (room)
        Q_EMIT room->localCaptureEnded(screen->sid());
    if (failure)
        std::rethrow_exception(failure);
}

// Like publish(), but takes over the track: if publishing fails, the track is disposed of before
// the failure reaches the caller. For tracks captured here, which nobody else would release.
QCoro::Task<std::shared_ptr<SfuLocalPublication>>
SfuLocalParticipant::publishOwned(std::shared_ptr<SfuLocalTrack> track, SfuPublishRequest request)
{
    std::shared_ptr<SfuLocalPublication> publication;
    std::exception_ptr failure;
    try {
        publication = co_await publish(track, request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return publication;
    // Nothing of the participant is touched from here: it may be gone.
    co_await releaseQuietly(track);
    std::rethrow_exception(failure);
}

// The track remains the caller's when this fails. Options given here replace the room's defaults
// as a whole; they are not merged field by field.
QCoro::Task<std::shared_ptr<SfuLocalPublication>>
SfuLocalParticipant::publishVideoTrack(std::shared_ptr<SfuLocalTrack> track,
                                       std::optional<SfuVideoPublishOptions> options)
{
    if (!track || track->kind() != SfuTrackKind::Video)
        throw SfuRoomError(u"A video track is required"_s);
    const SfuPublishRequest request =
        videoRequest(*track, options ? *options : _room.options().defaultVideoPublishOptions);
    co_return co_await publish(track, request);
}

QCoro::Task<std::shared_ptr<SfuLocalPublication>>
SfuLocalParticipant::publishAudioTrack(std::shared_ptr<SfuLocalTrack> track,
                                       std::optional<SfuAudioPublishOptions> options)
{
    if (!track || track->kind() != SfuTrackKind::Audio)
        throw SfuRoomError(u"An audio track is required"_s);
    // The sound of a screen share has its own defaults, apart from those for other audio such as
    // the microphone.
    const SfuAudioPublishOptions &defaults = track->source() == SfuTrackSource::ScreenShareAudio
                                                 ? _room.options().defaultScreenShareAudioPublishOptions
                                                 : _room.options().defaultAudioPublishOptions;
    const SfuPublishRequest request = audioRequest(*track, options ? *options : defaults);
    co_return co_await publish(track, request);
}

// Switching off mutes and keeps the publication, so switching on again is normally only an unmute.
// A new capture is made when nothing is published yet or the earlier capture was stopped, as
// happens with stopCaptureOnMute. Returns null when switched off with nothing published.
QCoro::Task<std::shared_ptr<SfuLocalPublication>>
SfuLocalParticipant::setMicrophoneEnabled(bool enabled, SfuAudioCaptureOptions options)
{
    QPointer<SfuRoom> room(&_room);
    std::shared_ptr<SfuLocalPublication> existing = publicationBySource(SfuTrackSource::Microphone);
    if (!enabled) {
        if (existing)
            co_await muteTrack(existing->sid(), options.stopCaptureOnMute);
        co_return existing;
    }
    if (existing && !existing->track()->isStopped()) {
        co_await unmuteTrack(existing->sid());
        co_return existing;
    }
    if (existing) {
        // Its capture was released: the microphone is captured anew.
        co_await unpublishTrack(existing->sid());
        if (!room)
            throw SfuRoomError(sessionEnded);
    }
    // Checked before capturing, so that a refusal does not open the microphone first; publish()
    // checks again after the waits.
    requirePublishing(SfuTrackSource::Microphone);
    const quint64 session = _room.session();
    // Outside the try block: if the capture itself fails there is no track to release, and the
    // exception goes straight to the caller.
    std::shared_ptr<SfuLocalTrack> track = co_await SfuLocalTrack::createMicrophoneTrack(_room.binding(), options);
    std::exception_ptr failure;
    std::shared_ptr<SfuLocalPublication> publication;
    try {
        // The processor is in place before the track is published, so unprocessed sound is not
        // what gets published first.
        if (options.processor)
            co_await track->setProcessor(options.processor);
        if (!room || room->session() != session)
            throw SfuRoomError(sessionEnded);
        const SfuPublishRequest request = audioRequest(*track, _room.options().defaultAudioPublishOptions);
        publication = co_await publish(track, request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return publication;
    co_await releaseQuietly(track);
    std::rethrow_exception(failure);
}

// Switching off unpublishes picture and sound, unlike the microphone, and returns null. Switching
// on when a screen is already published only unmutes it: the options and captureSystemAudio are
// then not looked at.
QCoro::Task<std::shared_ptr<SfuLocalPublication>>
SfuLocalParticipant::setScreenShareEnabled(bool enabled, SfuScreenCaptureOptions options, bool captureSystemAudio)
{
    QPointer<SfuRoom> room(&_room);
    if (!enabled) {
        const std::shared_ptr<SfuLocalPublication> screen = publicationBySource(SfuTrackSource::ScreenShare);
        const std::shared_ptr<SfuLocalPublication> sound = publicationBySource(SfuTrackSource::ScreenShareAudio);
        co_await unpublishScreen(screen, sound);
        co_return std::shared_ptr<SfuLocalPublication>();
    }
    if (std::shared_ptr<SfuLocalPublication> existing = publicationBySource(SfuTrackSource::ScreenShare)) {
        co_await unmuteTrack(existing->sid());
        co_return existing;
    }
    requirePublishing(SfuTrackSource::ScreenShare);
    // Both permissions are needed before capture starts, so a room that forbids the sound fails
    // the whole call instead of sharing a silent screen.
    if (captureSystemAudio)
        requirePublishing(SfuTrackSource::ScreenShareAudio);
    // The argument overrides whatever the options say about system audio.
    options.captureSystemAudio = captureSystemAudio;
    const quint64 session = _room.session();
    QList<std::shared_ptr<SfuLocalTrack>> tracks = co_await SfuLocalTrack::createScreenTracks(_room.binding(), options);
    if (!room || room->session() != session) {
        for (const auto &track : std::as_const(tracks))
            co_await releaseQuietly(track);
        throw SfuRoomError(sessionEnded);
    }
    // The picture comes first in the list and the sound second; value() gives null when no sound
    // was captured, where at() would be out of range.
    const std::shared_ptr<SfuLocalTrack> sound = tracks.value(1);
    const SfuPublishRequest videoPublish = videoRequest(*tracks.first(), _room.options().defaultVideoPublishOptions);
    std::shared_ptr<SfuLocalPublication> screen;
    std::exception_ptr failure;
    try {
        screen = co_await publishOwned(tracks.first(), videoPublish);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // publishOwned() has released the picture's track by now, but the sound was never handed
        // to it and has to be released here.
        if (sound)
            co_await releaseQuietly(sound);
        std::rethrow_exception(failure);
    }
    if (sound) {
        // The room may have gone while the picture was being published, and the options for the
        // sound are read from it.
        if (!room) {
            co_await releaseQuietly(sound);
            throw SfuRoomError(sessionEnded);
        }
        const SfuPublishRequest soundPublish =
            audioRequest(*sound, _room.options().defaultScreenShareAudioPublishOptions);
        co_await publishOwned(sound, soundPublish);
    }
    co_return screen;
}

QCoro::Task<> SfuLocalParticipant::unpublishTrack(QString sid)
{
    // The local variable hides the method of the same name, hence the explicit this.
    std::shared_ptr<SfuLocalPublication> publication = this->publication(sid);
    if (!publication)
        co_return;
    // Taken off the list before the first wait, so a second call with the same sid finds nothing
    // and returns. It stays off even if the SFU cannot be told.
    _publications.removeAll(publication);
    // The option, the transport and the connection state are read now because the room may not
    // outlive the waits below.
    const bool release = _room.options().stopLocalTrackOnUnpublish;
    QPointer<SfuTransport> transport = _room.transport();
    const bool connected = _room.isConnected();
    _room.notifyChanged();
    std::exception_ptr failure;
    // One still waiting is not on the SFU; one on its way there is taken
    // off by the republish once it lands.
    if (transport && connected && !publication->_waiting) {
        try {
            co_await transport->unpublish(sid);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Nothing of the participant is touched from here: it may be gone.
    if (release) {
        try {
            // The capture is released even when the SFU could not be told; of two failures the
            // first is kept.
            co_await publication->track()->dispose();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SfuLocalParticipant::muteTrack(QString sid, bool stopCapture)
{
    QPointer<SfuRoom> room(&_room);
    const std::shared_ptr<SfuLocalPublication> publication = this->publication(sid);
    if (!publication)
        co_return;
    const std::shared_ptr<SfuLocalTrack> track = publication->track();
    // The track is disabled before the SFU hears of it, so the media stops even if the signal
    // cannot be sent.
    co_await track->setEnabled(false);
    if (!room)
        co_return;
    bool told = true;
    // A publication already muted is not signalled again, but the call still goes on to
    // stopCapture: muting first and asking for the capture to stop later works.
    if (!publication->_muted) {
        publication->_muted = true;
        told = _room.sendMute(publication);
        _room.notifyChanged();
    }
    if (stopCapture)
        co_await track->stop();
    // Told last, so that a lost connection does not keep the capture running.
    if (!told)
        throw SfuRoomError(notConnected);
}

QCoro::Task<> SfuLocalParticipant::unmuteTrack(QString sid)
{
    QPointer<SfuRoom> room(&_room);
    const std::shared_ptr<SfuLocalPublication> publication = this->publication(sid);
    if (!publication || !publication->_muted)
        co_return;
    // A stopped capture is not restarted here; setMicrophoneEnabled() replaces such a publication
    // with a new one.
    if (publication->track()->isStopped())
        throw SfuRoomError(u"The track's capture has stopped"_s);
    co_await publication->track()->setEnabled(true);
    if (!room)
        co_return;
    // Looked at again because another call may have unmuted it during the wait, and the SFU should
    // be told once.
    if (publication->_muted) {
        publication->_muted = false;
        const bool told = _room.sendMute(publication);
        // Runs before the throw: the track is enabled and the flag cleared even when the SFU could
        // not be told, and that change has to be shown.
        _room.notifyChanged();
        if (!told)
            throw SfuRoomError(notConnected);
    }
}

QCoro::Task<> SfuLocalParticipant::publishData(QByteArray payload, QString topic, QStringList destinations,
                                               bool reliable)
{
    if (!_room.isConnected() || !_room.transport())
        throw SfuRoomError(notConnected);
    // As with publishing, a participant without a known permission is let through.
    if (_permission && !_permission->canPublishData)
        throw SfuRoomError(u"The room does not allow sending data"_s);
    QPointer<SfuTransport> transport = _room.transport();
    const bool sent = co_await transport->sendData(payload, topic, destinations, reliable);
    // The transport reports a message it could not send as false, which becomes an exception here,
    // so a caller need not look at a result.
    if (!sent)
        throw SfuRoomError(u"The data message could not be sent"_s);
}

} // namespace plimor
