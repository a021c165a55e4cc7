/*
 * Turns capture options into the media plugin's arguments, and the plugin's replies into local
 * tracks that can be muted, processed, stopped and disposed of. The create functions build their
 * constraints, await the binding, and throw SfuRoomError when a reply holds no usable track. A
 * desktop capture is also followed from its reply on, so that its end reaches the hook. stop()
 * sets the stopped flag before it first suspends, and setProcessor() reads that flag again after
 * its awaits, which lets a stop overtake a processor change. dispose() runs stop() first and then
 * releases the stream.
 */
#include "services/sfu/sfu_track.h"

#include "core/platform_error.h"
#include "services/screen_projection.h"

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Anything that is not a list gives no ids. An entry without an "id" still adds an empty string,
// so the result is as long as the list.
QStringList trackIdsOf(const QVariant &tracks)
{
    QStringList ids;
    for (const QVariant &track : tracks.toList())
        ids.append(track.toMap().value(u"id"_s).toString());
    return ids;
}

// Built outside the coroutines: g++ 12 mishandles braced lists inside them.
QVariantMap cameraConstraints(const SfuCameraCaptureOptions &options)
{
    QVariantMap video{{u"facingMode"_s, options.front ? u"user"_s : u"environment"_s},
                      {u"width"_s, options.width},
                      {u"height"_s, options.height},
                      {u"frameRate"_s, options.frameRate}};
    if (!options.deviceId.isEmpty())
        video.insert(u"deviceId"_s, options.deviceId);
    return video;
}

// The arguments of the plugin's "getDisplayMedia".
QVariantMap displayConstraints(const SfuScreenCaptureOptions &options)
{
    // The source must match exactly, while the size is passed as upper limits: the defaults ask
    // for at most 1920 by 1080.
    const QVariantMap video{{u"deviceId"_s, QVariantMap{{u"exact"_s, options.sourceId}}},
                            {u"mandatory"_s, QVariantMap{{u"frameRate"_s, options.frameRate},
                                                         {u"maxWidth"_s, options.width},
                                                         {u"maxHeight"_s, options.height}}}};
    const QVariantMap constraints{{u"video"_s, video}, {u"audio"_s, options.captureSystemAudio}};
    return QVariantMap{{u"constraints"_s, constraints}};
}

// These are the figures asked for, not measured ones; a camera track takes its settings from the
// returned stream instead.
QVariantMap screenSettings(const SfuScreenCaptureOptions &options)
{
    return QVariantMap{{u"width"_s, options.width}, {u"height"_s, options.height}, {u"frameRate"_s, options.frameRate}};
}

SfuVideoEncoding encodingOf(int maxBitrate, double frameRate)
{
    SfuVideoEncoding encoding;
    encoding.maxBitrate = maxBitrate;
    encoding.maxFramerate = frameRate;
    return encoding;
}

} // namespace

// Switches are sent even when false, while an unset device id, sample rate or channel count is
// left out. Default options therefore give five keys: the four named switches and "optional". The
// processor and stopCaptureOnMute are not constraints and do not appear.
QVariantMap SfuAudioCaptureOptions::constraints() const
{
    QVariantMap audio;
    audio.insert(u"echoCancellation"_s, echoCancellation);
    audio.insert(u"noiseSuppression"_s, noiseSuppression);
    audio.insert(u"autoGainControl"_s, autoGainControl);
    audio.insert(u"voiceIsolation"_s, voiceIsolation);
    // The older engine's names for what has no current one.
    QVariantList optional;
    // Each entry of the list is a map with a single constraint.
    optional.append(QVariantMap{{u"googHighpassFilter"_s, highPassFilter}});
    optional.append(QVariantMap{{u"googTypingNoiseDetection"_s, typingNoiseDetection}});
    audio.insert(u"optional"_s, optional);
    if (!deviceId.isEmpty())
        audio.insert(u"deviceId"_s, deviceId);
    if (sampleRate > 0)
        audio.insert(u"sampleRate"_s, sampleRate);
    if (channelCount > 0)
        audio.insert(u"channelCount"_s, channelCount);
    return audio;
}

// Unknown, or a number outside the enum, falls through to the empty string. There is no default
// case, so a compiler can warn when a new source is not handled.
QString defaultTrackName(SfuTrackSource source)
{
    switch (source) {
    case SfuTrackSource::Camera:
        return u"camera"_s;
    case SfuTrackSource::Microphone:
        return u"microphone"_s;
    case SfuTrackSource::ScreenShare:
        return u"screen_share"_s;
    case SfuTrackSource::ScreenShareAudio:
        return u"screen_share_audio"_s;
    case SfuTrackSource::Unknown:
        break;
    }
    return QString();
}

// ---- Making tracks

QCoro::Task<std::shared_ptr<SfuLocalTrack>> SfuLocalTrack::createMicrophoneTrack(WebRtcBinding binding,
                                                                                 SfuAudioCaptureOptions options)
{
    const QVariantMap constraints = options.constraints();
    const LocalMediaStream stream = co_await binding.getUserAudio(constraints);
    if (stream.audioTrackIds.isEmpty())
        throw SfuRoomError(u"The microphone gave no track"_s);
    auto track = std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Audio, SfuTrackSource::Microphone,
                                                 stream.audioTrackIds.first(), stream.streamId);
    // The options are only stored here; a processor they carry is not attached by this function.
    track->_audioOptions = options;
    co_return track;
}

QCoro::Task<std::shared_ptr<SfuLocalTrack>> SfuLocalTrack::createCameraTrack(WebRtcBinding binding,
                                                                             SfuCameraCaptureOptions options)
{
    const QVariantMap video = cameraConstraints(options);
    const LocalMediaStream stream = co_await binding.getUserVideo(video);
    if (stream.videoTrackIds.isEmpty())
        throw SfuRoomError(u"The camera gave no track"_s);
    // value(0) gives empty settings instead of failing when the stream lists none.
    auto track =
        std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::Camera,
                                        stream.videoTrackIds.first(), stream.streamId, stream.videoSettings.value(0));
    track->_captureEncoding = encodingOf(options.maxBitrate, options.frameRate);
    co_return track;
}

QCoro::Task<QList<std::shared_ptr<SfuLocalTrack>>> SfuLocalTrack::createScreenTracks(WebRtcBinding binding,
                                                                                     SfuScreenCaptureOptions options)
{
    const QVariantMap arguments = displayConstraints(options);
    const QVariant reply = co_await binding.call(u"getDisplayMedia"_s, arguments);
    const QVariantMap stream = reply.toMap();
    // An unknown source is an ordinary reply that carries the reason.
    if (stream.contains(u"error"_s))
        throw SfuRoomError(stream.value(u"error"_s).toString());
    const QString streamId = stream.value(u"streamId"_s).toString();
    const QStringList videoIds = trackIdsOf(stream.value(u"videoTracks"_s));
    const QStringList audioIds = trackIdsOf(stream.value(u"audioTracks"_s));
    // Video is required: a reply with audio alone is refused.
    if (videoIds.isEmpty())
        throw SfuRoomError(u"The screen capture gave no track"_s);
    const QVariantMap settings = screenSettings(options);
    QList<std::shared_ptr<SfuLocalTrack>> tracks;
    tracks.append(std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Video, SfuTrackSource::ScreenShare,
                                                  videoIds.first(), streamId, settings));
    tracks.first()->_captureEncoding = encodingOf(options.maxBitrate, options.frameRate);
    // Followed from the reply on: an end that comes while the track is being
    // published is not missed.
    tracks.first()->followCapture();
    // Audio that was asked for but not delivered is no error, so callers must check the list's
    // length. This track shares the video's stream id but is not followed: only the video track
    // reports the capture's end.
    if (options.captureSystemAudio && !audioIds.isEmpty())
        tracks.append(std::make_shared<SfuLocalTrack>(binding, SfuTrackKind::Audio, SfuTrackSource::ScreenShareAudio,
                                                      audioIds.first(), streamId));
    co_return tracks;
}

QCoro::Task<std::shared_ptr<SfuLocalTrack>> SfuLocalTrack::createScreenTrack(WebRtcBinding binding,
                                                                             SfuScreenCaptureOptions options)
{
    // Changes this coroutine's own copy, so the list holds the video alone. It is never empty,
    // because createScreenTracks throws when there is no video.
    options.captureSystemAudio = false;
    QList<std::shared_ptr<SfuLocalTrack>> tracks = co_await createScreenTracks(binding, options);
    co_return tracks.first();
}

// ---- A local track's life

SfuLocalTrack::SfuLocalTrack(WebRtcBinding binding, SfuTrackKind kind, SfuTrackSource source, QString trackId,
                             QString streamId, QVariantMap settings)
    : _binding(std::move(binding)),
      _kind(kind),
      _source(source),
      _trackId(std::move(trackId)),
      _streamId(std::move(streamId)),
      _settings(std::move(settings))
{}

// Ends the projection only. Releasing the plugin's track and stream has to be awaited, which a
// destructor cannot do, so stop() or dispose() must have run before.
SfuLocalTrack::~SfuLocalTrack()
{
    endScreenProjection(_projection);
}

void SfuLocalTrack::followCapture()
{
    // Needs a shared_ptr to own the track already, so this cannot move into the constructor. The
    // weak pointer keeps the callback from prolonging the track's life.
    const std::weak_ptr<SfuLocalTrack> weak = weak_from_this();
    _projection = beginScreenProjection([weak] {
        const std::shared_ptr<SfuLocalTrack> track = weak.lock();
        if (!track)
            return;
        // The projection is over, so a later stop() or the destructor must not end it by its old
        // id.
        track->_projection = 0;
        track->_captureEnded = true;
        // The hook is taken out before it runs, so it runs once and may itself call stop() or set
        // another hook without destroying the function being executed.
        if (const std::function<void()> hook = std::exchange(track->_captureEndedHook, {}))
            hook();
    });
    followScreenCapture(_projection, _trackId);
}

void SfuLocalTrack::onCaptureEnded(std::function<void()> ended)
{
    if (_stopped)
        return;
    // The hook runs inside this call, before it returns. The flag stays set, so a later hook also
    // runs at once.
    if (_captureEnded) {
        if (ended)
            ended();
        return;
    }
    _captureEndedHook = std::move(ended);
}

SfuProcessorTarget SfuLocalTrack::target() const
{
    SfuProcessorTarget target;
    target.trackId = _trackId;
    target.streamId = _streamId;
    target.kind = _kind;
    target.source = _source;
    return target;
}

QCoro::Task<> SfuLocalTrack::setEnabled(bool enabled)
{
    // Holds the track while the coroutine is suspended, since a member coroutine keeps only a bare
    // this pointer. The track must be owned by a shared_ptr.
    const auto self = shared_from_this();
    // After a stop only the flag changes; the plugin is not asked about a track already given up.
    if (_stopped) {
        _enabled = enabled;
        co_return;
    }
    co_await _binding.setTrackEnabled(_trackId, enabled);
    // Set after the plugin has answered: if the call throws, isEnabled() keeps its former value.
    _enabled = enabled;
}

QCoro::Task<> SfuLocalTrack::stop()
{
    const auto self = shared_from_this();
    if (_stopped)
        co_return;
    // Set before any await, so a second stop() returns at once, possibly while the first is still
    // releasing the capture.
    _stopped = true;
    // Stopped on purpose: its capture's end is nobody's news.
    endScreenProjection(std::exchange(_projection, 0));
    _captureEndedHook = {};
    std::shared_ptr<SfuTrackProcessor> processor = std::move(_processor);
    _processor.reset();
    // The failure is kept and rethrown at the end, because co_await is not allowed in a catch
    // block and the track must still be disposed of. If disposeTrack throws too, its error is the
    // one that passes on.
    std::exception_ptr failure;
    if (processor) {
        try {
            co_await processor->detach();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The capture is released even when the processor would not let go.
    co_await _binding.disposeTrack(_trackId);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SfuLocalTrack::dispose()
{
    const auto self = shared_from_this();
    if (_disposed)
        co_return;
    _disposed = true;
    std::exception_ptr failure;
    try {
        // Returns at once when the track was stopped earlier; the stream is then still released
        // below. A failed stop does not prevent that either.
        co_await stop();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!_streamId.isEmpty())
        co_await _binding.disposeStream(_streamId);
    if (failure)
        std::rethrow_exception(failure);
}

// With A set and B given, A is detached, B is attached, and only then does processor() return B.
// If either step throws, the track is left without a processor.
QCoro::Task<> SfuLocalTrack::setProcessor(std::shared_ptr<SfuTrackProcessor> processor)
{
    const auto self = shared_from_this();
    if (_stopped)
        throw SfuRoomError(u"The track has stopped"_s);
    if (processor == _processor)
        co_return;
    std::shared_ptr<SfuTrackProcessor> previous = std::move(_processor);
    _processor.reset();
    if (previous)
        co_await previous->detach();
    // Checked again because stop() may have run while the previous processor was detaching.
    if (!processor || _stopped)
        co_return;
    co_await processor->attach(target());
    if (_stopped) {
        // Stopped while attaching: the stop found nothing to detach.
        co_await processor->detach();
        co_return;
    }
    _processor = std::move(processor);
}

} // namespace plimor
