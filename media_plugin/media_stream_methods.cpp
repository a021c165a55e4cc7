#include "media_plugin/audio_chain.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/noise_processor.h"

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
        const VoiceProcessing processing = VoiceProcessing::fromConstraints(audio);
        std::shared_ptr<void> capture =
            AudioManager::sharedInstance().acquireCapture(plugin.options().captureSource, &error, processing);
        if (!capture) {
            qCWarning(mediaLog) << "microphone capture did not start:" << error;
            request.result.error(s("Error DOMException"), s("NotFoundError"));
            return;
        }
        auto track = std::make_shared<MediaTrack>(newMediaId(), s("audio"), false);
        track->capture = std::move(capture);
        track->settings = QVariantMap{{s("deviceId"), microphoneDeviceId(audio)},
                                      {s("kind"), s("audioinput")},
                                      {s("autoGainControl"), processing.autoGainControl},
                                      {s("echoCancellation"), processing.echoCancellation},
                                      {s("noiseSuppression"), processing.noiseSuppression},
                                      {s("channelCount"), 1},
                                      {s("latency"), 0}};
        stream->addTrack(track);
        plugin.localTracks.insert(track->id, std::make_shared<LocalAudioTrack>(track));
        MediaPlugin::ensureAudioSession();
    }
    if (wanted(video)) {
        // No camera capture on this platform yet: the microphone track made
        // above stays registered and the stream is not, as when a device is
        // missing.
        request.result.error(s("Error DOMException"), s("NotFoundError"));
        return;
    }
    plugin.localStreams.insert(stream->id, stream);
    QVariantList audioTracks;
    for (const auto &track : stream->audioTracks)
        audioTracks.append(localTrackMap(*track));
    request.result.success(
        QVariantMap{{s("streamId"), stream->id}, {s("audioTracks"), audioTracks}, {s("videoTracks"), QVariantList{}}});
}

void disposeStream(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const auto stream = plugin.localStreams.value(request.arguments.textOr(s("streamId")));
    if (!stream) {
        request.result.success();
        return;
    }
    for (const auto &track : stream->videoTracks) {
        plugin.localTracks.remove(track->id);
        if (const auto renderer = plugin.findRendererByTrackId(track->id))
            renderer->track.reset();
    }
    AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
    for (const auto &track : stream->audioTracks) {
        adapter.resetMicrophoneGainForOwner(track->id);
        plugin.localTracks.remove(track->id);
    }
    plugin.localStreams.remove(stream->id);
    MediaPlugin::deactiveRtcAudioSession();
    request.result.success();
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
    AudioManager::sharedInstance().capturePostProcessingAdapter().resetMicrophoneGainForOwner(trackId);
    plugin.localTracks.remove(trackId);
    if (audioRemoved)
        MediaPlugin::ensureAudioSession();
    if (const auto renderer = plugin.findRendererByTrackId(trackId))
        renderer->track.reset();
    request.result.success();
}

void getTracks(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const auto stream = plugin.streamForId(request.arguments.textOr(s("streamId")), QString());
    if (!stream) {
        request.result.success();
        return;
    }
    QVariantList audio;
    for (const auto &track : stream->audioTracks) {
        plugin.localTracks.insert(track->id, std::make_shared<LocalAudioTrack>(track));
        audio.append(trackSummaryMap(*track, false));
    }
    QVariantList video;
    for (const auto &track : stream->videoTracks) {
        plugin.localTracks.insert(track->id, std::make_shared<LocalVideoTrack>(track, false));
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
    table.add({s("streamDispose")}, disposeStream);
    table.add({s("trackDispose")}, disposeTrack);
    // Devices, renderers, frame capture, camera controls, desktop sources,
    // the audio device module and "setVolume" arrive with their own work;
    // until then they answer not-implemented, never a success that did
    // nothing.
}

} // namespace plimor
