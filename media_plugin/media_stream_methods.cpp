#include "media_plugin/audio_chain.h"
#include "media_plugin/camera_capturer.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/noise_processor.h"
#include "media_plugin/video_processing_adapter.h"

#include <QPointer>

namespace plimor {

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

bool wanted(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash)
        return true;
    return channelTruth(value).value_or(false);
}

QVariantMap localTrackMap(const MediaTrack &track)
{
    return QVariantMap{{s("id"), track.id},
                       {s("kind"), track.kind},
                       {s("label"), track.id},
                       {s("enabled"), track.enabled->load()},
                       {s("remote"), true},
                       {s("readyState"), s("live")},
                       {s("settings"), track.settings}};
}

// The device id the microphone's settings report: the audio map's
// "deviceId", else the last "sourceId" among its optional maps.
QString microphoneDeviceId(const QVariant &audio)
{
    const QVariantMap map = toChannelMap(audio);
    if (map.contains(s("deviceId")))
        return map.value(s("deviceId")).toString();
    QString found;
    for (const QVariant &item : map.value(s("optional")).toList()) {
        const QVariantMap optional = toChannelMap(item);
        if (optional.contains(s("sourceId")))
            found = optional.value(s("sourceId")).toString();
    }
    return found;
}

QVariantMap defaultVideoConstraints()
{
    return QVariantMap{{s("minWidth"), s("1280")}, {s("minHeight"), s("720")}, {s("minFrameRate"), s("30")}};
}

// The integer at the start of a text, as "30fps" gives 30; 0 when it does
// not start with one.
qint64 leadingInteger(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == QLatin1Char('-') || trimmed.at(end) == QLatin1Char('+')))
        ++end;
    while (end < trimmed.size() && trimmed.at(end).isDigit())
        ++end;
    bool ok = false;
    const qint64 value = trimmed.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

int integerOf(const QVariant &value)
{
    if (isChannelNumber(value))
        return int(value.toLongLong());
    if (value.typeId() == QMetaType::QString)
        return int(leadingInteger(value.toString()));
    return 0;
}

// A target from the constraints: a number, a numeric text, or a map whose
// "ideal" is numeric text. Anything else, a numeric "ideal" or "max"
// included, reads 0.
int getConstrainInt(const QVariant &constraints, const QString &key)
{
    const QVariantMap map = toChannelMap(constraints);
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash) {
        // An "ideal" is read as a number or as text: the age check asks for
        // {"ideal": 1600} and must not get the smallest format instead.
        const QVariant ideal = toChannelMap(value).value(s("ideal"));
        return ideal.typeId() == QMetaType::QString ? int(leadingInteger(ideal.toString())) : integerOf(ideal);
    }
    return integerOf(value);
}

bool isConstraintMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// A failed request keeps no microphone open: its track was never handed out,
// so nothing else would ever release it.
void releaseAudioTracks(MediaPlugin &plugin, const MediaStream &stream)
{
    AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
    for (const auto &track : stream.audioTracks) {
        adapter.resetMicrophoneGainForOwner(track->id);
        plugin.localTracks.remove(track->id);
        track->capture.reset();
    }
}

struct CameraChoice {
    std::optional<CameraDevice> camera;
    // The id or facing mode that found the camera, for the settings.
    QString matchedId;
    QString facingMode;
};

CameraChoice chooseCamera(MediaPlugin &plugin, const QVariant &video, const QList<CameraDevice> &cameras)
{
    CameraChoice choice;
    if (!isConstraintMap(video))
        return choice;
    const QVariantMap map = toChannelMap(video);
    if (map.contains(s("deviceId"))) {
        const QVariant wanted = map.value(s("deviceId"));
        for (const CameraDevice &camera : cameras) {
            if (wanted.typeId() == QMetaType::QString && camera.uniqueId == wanted.toString()) {
                choice.camera = camera;
                choice.matchedId = camera.uniqueId;
            }
        }
    } else if (map.value(s("optional")).typeId() == QMetaType::QVariantList) {
        for (const QVariant &item : map.value(s("optional")).toList()) {
            const QVariantMap optional = toChannelMap(item);
            if (!optional.contains(s("sourceId")))
                continue;
            const QString sourceId = optional.value(s("sourceId")).toString();
            for (const CameraDevice &camera : cameras) {
                if (camera.uniqueId == sourceId)
                    choice.camera = camera;
            }
            if (choice.camera) {
                choice.matchedId = sourceId;
                break;
            }
        }
    } else if (map.value(s("facingMode")).typeId() == QMetaType::QString) {
        choice.facingMode = map.value(s("facingMode")).toString();
        plugin.usingFrontCamera = choice.facingMode == QLatin1String("user");
        // No Linux camera says where it faces, so every position finds the
        // first camera.
        if (!cameras.isEmpty())
            choice.camera = cameras.first();
    }
    return choice;
}

// Registers the stream of a whole request and answers with it.
void answerStream(MediaPlugin &plugin, const std::shared_ptr<MediaStream> &stream, const MethodResult &result)
{
    plugin.localStreams.insert(stream->id, stream);
    QVariantList audioTracks;
    for (const auto &track : stream->audioTracks)
        audioTracks.append(localTrackMap(*track));
    QVariantList videoTracks;
    for (const auto &track : stream->videoTracks)
        videoTracks.append(localTrackMap(*track));
    result.success(
        QVariantMap{{s("streamId"), stream->id}, {s("audioTracks"), audioTracks}, {s("videoTracks"), videoTracks}});
}

// A camera track's stop action: the camera goes off the controls unless a
// newer one replaced it, and the completion runs once it is released.
std::function<void(std::function<void()>)> cameraStopHandler(MediaPlugin *plugin,
                                                             std::weak_ptr<CameraCapturer> capturer, QString trackId)
{
    return [plugin, capturer = std::move(capturer), trackId = std::move(trackId)](std::function<void()> completion) {
        qCInfo(mediaLog).noquote() << "Stop video capturer, trackID" << trackId;
        const auto running = capturer.lock();
        if (!running) {
            completion();
            return;
        }
        if (plugin->videoCapturer == running)
            plugin->videoCapturer.reset();
        running->stop(std::move(completion));
    };
}

// What a camera request still has to do when its camera answers.
struct CameraRequest {
    QPointer<MediaPlugin> plugin;
    std::weak_ptr<CameraCapturer> capturer;
    std::shared_ptr<MediaTrack> track;
    std::shared_ptr<VideoProcessingAdapter> adapter;
    std::shared_ptr<MediaStream> stream;
    MethodResult result;
};

// The track and its stream are registered only now that the camera gives
// pictures; a camera that gives none leaves nothing of the request.
void cameraStarted(const CameraRequest &request, const QString &error)
{
    if (!request.plugin)
        return;
    MediaPlugin &plugin = *request.plugin;
    if (!error.isEmpty()) {
        qCWarning(mediaLog).noquote() << "Start capture error:" << error;
        const auto failed = request.capturer.lock();
        if (failed && plugin.videoCapturer == failed)
            plugin.videoCapturer.reset();
        releaseAudioTracks(plugin, *request.stream);
        request.result.error(s("camera_unavailable"), error);
        return;
    }
    const QString trackId = request.track->id;
    plugin.videoCapturerStopHandlers.insert(trackId, cameraStopHandler(&plugin, request.capturer, trackId));
    request.stream->addTrack(request.track);
    plugin.localTracks.insert(trackId, std::make_shared<LocalVideoTrack>(request.track, request.adapter, true));
    answerStream(plugin, request.stream, request.result);
}

// Starts the camera track of the stream and answers the call: with the
// stream once the camera's first picture came, else with why none came,
// leaving nothing of the request behind.
void getUserVideo(const MethodRequest &request, const QVariant &video, const std::shared_ptr<MediaStream> &stream)
{
    MediaPlugin &plugin = request.plugin;
    const QList<CameraDevice> cameras = captureDevices(plugin.options());
    if (cameras.isEmpty()) {
        releaseAudioTracks(plugin, *stream);
        request.result.error(s("Error DOMException"), s("NotFoundError"));
        return;
    }
    CameraChoice choice = chooseCamera(plugin, video, cameras);
    const QVariant constraints =
        isConstraintMap(video) ? video : QVariant(QVariantMap{{s("mandatory"), defaultVideoConstraints()}});
    if (!choice.camera)
        choice.camera = cameras.first();

    int targetWidth = getConstrainInt(constraints, s("width"));
    int targetHeight = getConstrainInt(constraints, s("height"));
    int targetFps = getConstrainInt(constraints, s("frameRate"));
    const QVariant mandatory = toChannelMap(constraints).value(s("mandatory"));
    if (isConstraintMap(mandatory)) {
        const QVariantMap minimums = toChannelMap(mandatory);
        auto overrideWith = [&minimums](const char *key, int &target) {
            const QVariant value = minimums.value(s(key));
            if ((isChannelNumber(value) || value.typeId() == QMetaType::QString) && integerOf(value) != 0)
                target = integerOf(value);
        };
        overrideWith("minWidth", targetWidth);
        overrideWith("minHeight", targetHeight);
        overrideWith("minFrameRate", targetFps);
    }

    const CameraDevice &camera = *choice.camera;
    const std::optional<CameraFormat> format = selectFormatForDevice(camera, targetWidth, targetHeight);
    if (!format) {
        // A camera that names no format cannot be started in any.
        releaseAudioTracks(plugin, *stream);
        request.result.error(s("Error OverconstrainedError"));
        return;
    }
    const int fps = selectFpsForFormat(*format, targetFps);

    auto track = std::make_shared<MediaTrack>(newMediaId(), s("video"), false);
    auto adapter = std::make_shared<VideoProcessingAdapter>(track->frames);
    // One camera at a time: the previous one stops before this one opens,
    // which also frees a device that both would use.
    if (plugin.videoCapturer)
        plugin.videoCapturer->stop();
    auto capturer =
        std::make_shared<CameraCapturer>(adapter, plugin.cameraWorker(), plugin.options().cameraStartLimitMs);
    plugin.videoCapturer = capturer;
    plugin.lastTargetWidth = targetWidth;
    plugin.lastTargetHeight = targetHeight;
    plugin.lastTargetFps = fps;
    qCInfo(mediaLog).noquote() << QString::asprintf("target format %dx%d, targetFps: %d, selected format: %dx%d, "
                                                    "selected fps %d",
                                                    targetWidth, targetHeight, targetFps, format->width, format->height,
                                                    fps);
    track->settings =
        QVariantMap{{s("deviceId"), choice.matchedId.isEmpty() ? camera.uniqueId : choice.matchedId},
                    {s("kind"), s("videoinput")},
                    {s("width"), format->width},
                    {s("height"), format->height},
                    {s("frameRate"), fps},
                    {s("facingMode"), choice.facingMode.isEmpty() ? s(unspecifiedFacing) : choice.facingMode}};

    CameraRequest waiting{&plugin, capturer, track, adapter, stream, request.result};
    capturer->start(camera, *format, fps,
                    [waiting = std::move(waiting)](const QString &error) { cameraStarted(waiting, error); });
}

void getUserMedia(const MethodRequest &request)
{
    const QVariantMap constraints = request.arguments.mapAt(s("constraints")).value_or(QVariantMap{});
    const QVariant audio = constraints.value(s("audio"));
    const QVariant video = constraints.value(s("video"));
    MediaPlugin &plugin = request.plugin;
    auto stream = std::make_shared<MediaStream>(newMediaId());
    if (wanted(audio)) {
        // Each new microphone capture starts the noise engine from clean
        // state at its next frame.
        AudioManager::sharedInstance().noiseProcessor().resetCapture();
        QString error;
        // A capture that runs already changes its processing for every
        // track that holds it.
        std::shared_ptr<void> capture = AudioManager::sharedInstance().acquireCapture(
            plugin.options().captureSource, &error, VoiceProcessing::fromConstraints(audio));
        if (!capture) {
            qCWarning(mediaLog) << "microphone capture did not start:" << error;
            plugin.followMicrophoneCapture();
            request.result.error(s("Error DOMException"), s("NotFoundError"));
            return;
        }
        auto track = std::make_shared<MediaTrack>(newMediaId(), s("audio"), false);
        track->capture = std::move(capture);
        track->settings = QVariantMap{{s("deviceId"), microphoneDeviceId(audio)},
                                      {s("kind"), s("audioinput")},
                                      {s("channelCount"), 1},
                                      {s("latency"), 0}};
        stream->addTrack(track);
        plugin.localTracks.insert(track->id, std::make_shared<LocalAudioTrack>(track));
        plugin.followMicrophoneCapture();
        MediaPlugin::ensureAudioSession();
    }
    if (wanted(video)) {
        getUserVideo(request, video, stream);
        return;
    }
    answerStream(plugin, stream, request.result);
}

// Runs the stop handler registered for a camera track, if any, once.
bool stopCapturerOf(MediaPlugin &plugin, const QString &trackId, const std::function<void()> &completion)
{
    const auto handler = plugin.videoCapturerStopHandlers.take(trackId);
    if (!handler)
        return false;
    handler([trackId, completion] {
        qCInfo(mediaLog).noquote() << "video capturer stopped, trackID =" << trackId;
        if (completion)
            completion();
    });
    return true;
}

void disposeStream(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const auto stream = plugin.localStreams.value(request.arguments.textOr(s("streamId")));
    if (!stream) {
        request.result.success();
        return;
    }
    // The answer waits for every camera of the stream to stop; the extra
    // count is this function's own, released at its end.
    auto pending = std::make_shared<int>(1);
    const MethodResult result = request.result;
    auto oneDone = [pending, result] {
        if (--*pending == 0)
            result.success();
    };
    for (const auto &track : stream->videoTracks) {
        plugin.localTracks.remove(track->id);
        if (const auto renderer = plugin.findRendererByTrackId(track->id))
            renderer->track.reset();
        ++*pending;
        if (!stopCapturerOf(plugin, track->id, oneDone))
            --*pending;
    }
    AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
    for (const auto &track : stream->audioTracks) {
        adapter.resetMicrophoneGainForOwner(track->id);
        plugin.localTracks.remove(track->id);
    }
    plugin.localStreams.remove(stream->id);
    MediaPlugin::deactiveRtcAudioSession();
    oneDone();
}

void disposeTrack(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const QString trackId = request.arguments.textOr(s("trackId"));
    bool audioRemoved = false;
    for (const auto &stream : std::as_const(plugin.localStreams)) {
        audioRemoved = stream->removeTrack(trackId, s("audio")) || audioRemoved;
        stream->removeTrack(trackId, s("video"));
    }
    // Also for a camera track that left its stream earlier: it still has its
    // camera. The answer does not wait for the camera.
    stopCapturerOf(plugin, trackId, nullptr);
    AudioManager::sharedInstance().capturePostProcessingAdapter().resetMicrophoneGainForOwner(trackId);
    plugin.localTracks.remove(trackId);
    if (audioRemoved)
        MediaPlugin::ensureAudioSession();
    if (const auto renderer = plugin.findRendererByTrackId(trackId))
        renderer->track.reset();
    request.result.success();
}

// New processing for the shared capture, and so for every microphone
// track; the reply is the settings the track now has.
void applyAudioConstraints(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const auto local = plugin.localTracks.value(request.arguments.textOr(s("trackId")));
    if (!local || !dynamic_cast<LocalAudioTrack *>(local.get()) || !local->track()->capture) {
        request.failed(s("not a live microphone track"));
        return;
    }
    QString error;
    const bool applied = AudioManager::sharedInstance().setVoiceProcessing(
        VoiceProcessing::fromConstraints(request.arguments.value(s("constraints"))), &error);
    plugin.followMicrophoneCapture();
    if (!applied) {
        qCWarning(mediaLog) << "the capture did not restart:" << error;
        request.failed(s("the capture did not restart: ") + error);
        return;
    }
    request.result.success(QVariantMap{{s("settings"), local->track()->settings}});
}

void getTracks(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const auto stream = plugin.streamForId(request.arguments.textOr(s("streamId")), QString());
    if (!stream) {
        request.result.success();
        return;
    }
    // A track that already has its wrapper keeps it: a camera's wrapper
    // holds the processing its frames pass, which a bare one would drop.
    auto wraps = [&plugin](const std::shared_ptr<MediaTrack> &track) {
        const auto existing = plugin.localTracks.value(track->id);
        return existing && existing->track() == track;
    };
    QVariantList audio;
    for (const auto &track : stream->audioTracks) {
        if (!wraps(track))
            plugin.localTracks.insert(track->id, std::make_shared<LocalAudioTrack>(track));
        audio.append(trackSummaryMap(*track, false));
    }
    QVariantList video;
    for (const auto &track : stream->videoTracks) {
        if (!wraps(track))
            plugin.localTracks.insert(track->id, std::make_shared<LocalVideoTrack>(track));
        video.append(trackSummaryMap(*track, false));
    }
    request.result.success(QVariantMap{{s("audioTracks"), audio}, {s("videoTracks"), video}});
}

} // namespace

void addMediaStreamMethods(MethodTable &table)
{
    table.add({s("getUserMedia")}, getUserMedia);
    table.add({s("createLocalMediaStream")}, [](const MethodRequest &request) {
        auto stream = std::make_shared<MediaStream>(newMediaId());
        request.plugin.localStreams.insert(stream->id, stream);
        request.result.success(QVariantMap{{s("streamId"), stream->id}});
    });
    table.add({s("mediaStreamGetTracks")}, getTracks);
    table.add({s("mediaStreamAddTrack")}, [](const MethodRequest &request) {
        const auto stream = request.plugin.localStreams.value(request.arguments.textOr(s("streamId")));
        if (!stream) {
            request.result.error(s("mediaStreamAddTrack: Stream is nil"));
            return;
        }
        const auto track = request.plugin.trackForId(request.arguments.textOr(s("trackId")));
        if (!track) {
            request.result.error(s("mediaStreamAddTrack: Track is nil"));
            return;
        }
        stream->addTrack(track);
        request.result.success();
    });
    table.add({s("mediaStreamRemoveTrack")}, [](const MethodRequest &request) {
        const auto stream = request.plugin.localStreams.value(request.arguments.textOr(s("streamId")));
        if (!stream) {
            request.result.error(s("mediaStreamRemoveTrack: Stream is nil"));
            return;
        }
        const auto local = request.plugin.localTracks.value(request.arguments.textOr(s("trackId")));
        if (!local) {
            request.result.error(s("mediaStreamRemoveTrack: Track is nil"));
            return;
        }
        stream->removeTrack(local->track()->id, local->track()->kind);
        request.result.success();
    });
    table.add({s("mediaStreamTrackSetEnable")}, [](const MethodRequest &request) {
        if (const auto track = request.plugin.trackForId(request.arguments.textOr(s("trackId")),
                                                         request.arguments.text(s("peerConnectionId"))))
            track->enabled->store(request.arguments.truth(s("enabled")).value_or(false));
        request.result.success();
    });
    table.add({s("setMicrophoneMute")}, [](const MethodRequest &request) {
        const auto local = request.plugin.localTracks.value(request.arguments.textOr(s("trackId")));
        if (local && dynamic_cast<LocalAudioTrack *>(local.get()))
            local->track()->enabled->store(!request.arguments.truth(s("mute")).value_or(false));
        request.result.success();
    });
    table.add({s("mediaStreamTrackApplyConstraints")}, applyAudioConstraints);
    table.add({s("streamDispose")}, disposeStream);
    table.add({s("trackDispose")}, disposeTrack);
    // Devices, renderers, desktop sources, the audio device module and
    // "setVolume" arrive with their own work;
    // until then they answer not-implemented, never a success that did
    // nothing.
}

} // namespace plimor
