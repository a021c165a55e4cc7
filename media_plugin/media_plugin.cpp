/*
 * Builds the object that answers the media channel, dispatches each call by name to a handler from
 * one shared table, and takes everything down again in a fixed order. Handlers reach the plugin's
 * public tables through the request they get, and look up streams, tracks and renderers by id with
 * the finder methods. Events to the library, log lines included, go through one sink slot guarded
 * by a mutex, which the event channel fills and empties as the library starts and stops listening.
 * A connection is parsed with the WARP setting stored by initialization, so initialization has to
 * come before the first connection for that setting to count.
 */
#include "media_plugin/media_plugin.h"

#include "engine/platform_view_registry.h"
#include "engine/plugin_registry.h"
#include "media_plugin/audio_chain.h"
#include "media_plugin/camera_capturer.h"
#include "media_plugin/crypto/data_packet_cryptor.h"
#include "media_plugin/crypto/frame_cryptor.h"
#include "media_plugin/frame_capturer.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/microphone_test_channel.h"
#include "media_plugin/noise_processor.h"
#include "media_plugin/peer_connection.h"
#include "media_plugin/recorder_channel.h"
#include "media_plugin/rtc_configuration.h"
#include "media_plugin/video_platform_view.h"

namespace plimor {

// The error code is the called method's name plus "Failed": a call to "initialize" would be
// answered with "initializeFailed".
void MethodRequest::peerConnectionNotFound() const
{
    result.error(method + QStringLiteral("Failed"), QStringLiteral("Error: peerConnection not found!"));
}

void MethodRequest::failed(const QString &message) const
{
    result.error(method + QStringLiteral("Failed"), message);
}

// Every name in the list gets its own copy of the handler, so aliases behave alike. Adding a name
// that is already present replaces its earlier handler.
void MethodTable::add(const QStringList &names, MethodHandler handler)
{
    for (const QString &name : names)
        _handlers.insert(name, handler);
}

// The pointer leads into the hash, so it holds only until the table is next changed or destroyed.
// Null means no family took the name.
const MethodHandler *MethodTable::find(const QString &name) const
{
    const auto it = _handlers.constFind(name);
    return it == _handlers.cend() ? nullptr : &it.value();
}

// Built once, on the first call, and constant from then on, which is what keeps the pointers from
// find() usable. Handlers get their plugin through the request, so one table serves every plugin
// instance. Should two families add the same name, the one added later here wins.
const MethodTable &MediaPlugin::methods()
{
    static const MethodTable table = [] {
        MethodTable built;
        addPluginCoreMethods(built);
        addPeerConnectionMethods(built);
        addMediaStreamMethods(built);
        addProcessingMethods(built);
        addVideoRendererMethods(built);
        addCameraMethods(built);
        addDeviceMethods(built);
        addScreenMethods(built);
        addFrameCryptorMethods(built);
        addDataPacketCryptorMethods(built);
        return built;
    }();
    return table;
}

// Members are initialized in the order the header declares them, so _options is already filled
// when the screen source is made from it. The constructor's own options parameter has been moved
// from by then and must not be read.
MediaPlugin::MediaPlugin(Messenger &messenger, MediaPluginOptions options, QObject *parent)
    : QObject(parent),
      _messenger(messenger),
      _options(std::move(options)),
      _methodChannel(messenger, channelName),
      _screenSource(makeScreenSource(_options))
{
    // GStreamer has to be initialized before any other call into it, so this comes ahead of the
    // audio, recorder and microphone test setup.
    ensureGStreamer();
    // One at a time: a listing's thumbnails come back in its order.
    _stillWorkers.setMaxThreadCount(1);
    _deviceWorkers.setMaxThreadCount(1);
    _cameraWorker.setMaxThreadCount(1);
    _keyWorker.setMaxThreadCount(1);
    AudioManager::sharedInstance().noiseProcessor().setPreviewSink(_options.playbackSink);
    _eventChannel.emplace(messenger, eventChannelName);
    // Both closures hold the slot by shared pointer rather than the plugin, so the slot stays
    // valid for as long as a closure exists. The lock is needed because the log receiver and
    // postEvent use the same sink. Returning nullopt accepts the listener without an error.
    _eventChannel->setStreamHandler(
        StreamHandler{[slot = _eventSink](const QVariant &, EventSink sink) -> std::optional<ChannelError> {
                          std::lock_guard guard(slot->lock);
                          slot->sink = sink;
                          return std::nullopt;
                      },
                      [slot = _eventSink] {
                          std::lock_guard guard(slot->lock);
                          slot->sink.reset();
                      }},
        this);
    _methodChannel.setMethodCallHandler(
        [this](const MethodCall &call, const MethodResult &result) { handleMethodCall(call, result); }, this);
    _recorder = std::make_unique<RecorderChannel>(messenger, _options.recorderSource);
    _microphoneTest = std::make_unique<MicrophoneTestChannel>(*this);
    // Comes last because it is handed the plugin itself, which has its channels, worker pools and
    // recorder by now.
    postDeviceChanges(*this);
}

// The order of the steps is the contract here: work on other threads is waited for before what it
// uses is dropped, and users of an object go before the object. A new member that runs work or
// feeds another needs its place in this sequence.
MediaPlugin::~MediaPlugin()
{
    // A thumbnail under way reads the screen source; a device choice under
    // way is finished, not cut off in the middle of a move. A microphone test
    // still running lets its capture go there first.
    _microphoneTest.reset();
    _stillWorkers.waitForDone();
    _deviceWorkers.waitForDone();
    startingCaptures.clear();
    // Cryptors leave their senders and receivers first; keys under
    // derivation are done before every key is wiped.
    for (const auto &cryptor : std::as_const(frameCryptors))
        cryptor->dispose();
    frameCryptors.clear();
    dataCryptors.clear();
    _keyWorker.waitForDone();
    // Providers are shared pointers, so another holder could keep one alive after the table is
    // cleared. Disposing each one explicitly does not depend on who else holds it.
    for (const auto &provider : std::as_const(keyProviders))
        provider->dispose();
    keyProviders.clear();
    // Teardown in order: what a local track set in the shared chain goes
    // first, then the tables, then the connections, which are closed with
    // nothing listening any more.
    AudioManager::sharedInstance().noiseProcessor().stopPreview();
    // A recording the library started does not keep the microphone open
    // after the plugin that answered it.
    AudioManager::sharedInstance().stopLocalRecording();
    AudioProcessingAdapter &adapter = AudioManager::sharedInstance().capturePostProcessingAdapter();
    // Each track's id is the owner name under which its gain is reset, so this loop needs the
    // table before it is cleared.
    for (auto it = localTracks.cbegin(); it != localTracks.cend(); ++it)
        adapter.resetMicrophoneGainForOwner(it.key());
    localTracks.clear();
    localStreams.clear();
    // Renderers and views leave their tracks before the far ends that feed
    // them stop.
    renders.clear();
    // Null when no host was attached or the host has no platform views. The registered closure
    // holds a raw pointer to the factory, so it is unregistered before the factory is destroyed.
    if (_platformViews)
        _platformViews->unregisterViewFactory(VideoPlatformViewFactory::viewType);
    _platformViewFactory.reset();
    // The table holds raw pointers, so clearing it alone would leak the connections. Channels are
    // detached first so that closing a connection reports nothing to the library.
    for (PeerConnection *connection : std::as_const(peerConnections)) {
        connection->detachEventChannels();
        delete connection;
    }
    peerConnections.clear();
    _factoryReady = false;
    _recorder.reset();
    videoCapturerStopHandlers.clear();
    // The plugin's reference goes before the wait below, so that camera work queued by this point
    // is finished too.
    videoCapturer.reset();
    // The camera is released before the plugin goes.
    _cameraWorker.waitForDone();
    frameCapturer.reset();
    if (_logReceiver)
        removeEngineLogReceiver(_logReceiver);
    // The method handler captures the plugin's raw pointer, so it must be gone before the object
    // is.
    _methodChannel.removeMethodCallHandler();
    if (_eventChannel)
        _eventChannel->removeStreamHandler();
}

void MediaPlugin::registerWith(PluginRegistrar &registrar, MediaPluginOptions options)
{
    // The host is attached while the plugin is still owned here; publishing moves it to the
    // registrar and leaves this pointer empty.
    auto plugin = std::make_unique<MediaPlugin>(registrar.messenger(), std::move(options));
    plugin->attachHost(&registrar.textures(), registrar.platformViews());
    registrar.publish(std::move(plugin));
}

void MediaPlugin::attachHost(TextureRegistry *textures, PlatformViewRegistry *platformViews)
{
    // May be called again with another host. The old registration is withdrawn while
    // _platformViews still names the old registry and before the old factory is replaced, since
    // the registered closure points at that factory.
    _textures = textures;
    if (_platformViews)
        _platformViews->unregisterViewFactory(VideoPlatformViewFactory::viewType);
    _platformViews = platformViews;
    _platformViewFactory = std::make_unique<VideoPlatformViewFactory>(_messenger, objectChannelPrefix);
    if (_platformViews)
        _platformViews->registerViewFactory(
            VideoPlatformViewFactory::viewType,
            [factory = _platformViewFactory.get()](PlatformViewId id, const QVariant &arguments) {
                return factory->create(id, arguments);
            },
            this);
}

void MediaPlugin::handleMethodCall(const MethodCall &call, const MethodResult &result)
{
    // This lives only for the duration of the call, and the request holds references to it, to the
    // method name and to the result. A handler that answers later has to copy what it needs before
    // it returns.
    const MethodArguments arguments(call.arguments);
    // A name no family takes gets the not-implemented reply.
    const MethodHandler *handler = methods().find(call.method);
    if (!handler) {
        result.notImplemented();
        return;
    }
    (*handler)(MethodRequest{*this, call.method, arguments, result});
}

// A connection id narrows the search to that connection's remote streams; an empty one searches
// every connection, in the hash's unspecified order. Either way a miss, even for an unknown
// connection, falls back to the local streams, so a remote stream wins over a local one with the
// same id.
std::shared_ptr<MediaStream> MediaPlugin::streamForId(const QString &streamId, const QString &peerConnectionId) const
{
    if (!peerConnectionId.isEmpty()) {
        if (PeerConnection *connection = peerConnections.value(peerConnectionId))
            if (auto stream = connection->remoteStreams.value(streamId))
                return stream;
    } else {
        for (PeerConnection *connection : peerConnections)
            if (auto stream = connection->remoteStreams.value(streamId))
                return stream;
    }
    return localStreams.value(streamId);
}

std::shared_ptr<MediaTrack> MediaPlugin::trackForId(const QString &trackId,
                                                    const std::optional<QString> &peerConnectionId) const
{
    // A local track is returned even when a connection id was given; the id only filters the
    // remote search below.
    if (const auto local = localTracks.value(trackId))
        return local->track();
    for (auto it = peerConnections.cbegin(); it != peerConnections.cend(); ++it) {
        if (peerConnectionId && it.key() != *peerConnectionId)
            continue;
        if (auto track = it.value()->remoteTracks.value(trackId))
            return track;
        // Catches a receiver's track that is not listed in remoteTracks. Transceivers may have no
        // receiver track, hence the null check.
        for (const auto &record : it.value()->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == trackId)
                return record->receiverTrack;
    }
    return nullptr;
}

// Searches as trackForId does but leaves local tracks out, so a local track sharing the id cannot
// hide the remote one.
std::shared_ptr<MediaTrack> MediaPlugin::remoteTrackForId(const QString &trackId) const
{
    for (PeerConnection *connection : peerConnections) {
        if (auto track = connection->remoteTracks.value(trackId))
            return track;
        for (const auto &record : connection->transceivers())
            if (record->receiverTrack && record->receiverTrack->id == trackId)
                return record->receiverTrack;
    }
    return nullptr;
}

std::shared_ptr<VideoTextureRenderer> MediaPlugin::findRendererByTrackId(const QString &trackId) const
{
    // Renderers not pointed at a track are skipped. When several show the same track, the hash's
    // order decides which one is returned.
    for (const auto &renderer : renders)
        if (renderer->track && renderer->track->id == trackId)
            return renderer;
    return nullptr;
}

void MediaPlugin::initialize(const QStringList &networkIgnoreMask, bool bypassVoiceProcessing, int logSeverity,
                             bool warp, bool zeroPlayoutDelay)
{
    // Stands ahead of the early return so that a repeated call still changes the severity.
    initLoggerCallback(logSeverity);
    if (_factoryReady)
        return;
    // GStreamer has no field trials or adapter filter; the mask is kept for
    // the configurations built from it.
    Q_UNUSED(networkIgnoreMask)
    AudioManager::sharedInstance().setVoiceProcessingBypassed(bypassVoiceProcessing);
    _warp = warp;
    _zeroPlayoutDelay = zeroPlayoutDelay;
    // A missing element is only logged; the call goes on and the factory is still marked ready.
    if (!hasElement("webrtcbin"))
        qCWarning(mediaLog) << "webrtcbin is missing: install gstreamer1.0-plugins-bad and gstreamer1.0-nice";
    _factoryReady = true;
}

void MediaPlugin::initLoggerCallback(int severity)
{
    // Zero means no receiver is installed yet. It is added once, so repeated calls do not deliver
    // each line twice; the severity is set on every call.
    if (!_logReceiver) {
        _logReceiver = addEngineLogReceiver([slot = _eventSink](const QString &line) {
            std::lock_guard guard(slot->lock);
            if (slot->sink)
                slot->sink->success(QVariantMap{{QStringLiteral("event"), QStringLiteral("onLogData")},
                                                {QStringLiteral("data"), line}});
        });
    }
    setEngineLogSeverity(severity);
}

// Only a snapshot: the lock is released on return, so the listener may leave right after.
// postEvent therefore checks the sink again under its own lock.
bool MediaPlugin::hasEventListener() const
{
    std::lock_guard guard(_eventSink->lock);
    return _eventSink->sink.has_value();
}

void MediaPlugin::postEvent(const QVariantMap &event)
{
    std::lock_guard guard(_eventSink->lock);
    if (!_eventSink->sink) {
        qCInfo(mediaLog) << "postEvent: sink is nil, skipping event dispatch";
        return;
    }
    _eventSink->sink->success(event);
}

void MediaPlugin::followMicrophoneCapture()
{
    AudioManager &manager = AudioManager::sharedInstance();
    // Both answers are read once before the loop, so every track is treated alike even though the
    // loop drops leases on the capture.
    const bool lost = manager.isCaptureLost();
    const VoiceProcessing applied = manager.appliedProcessing();
    for (const auto &local : std::as_const(localTracks)) {
        const std::shared_ptr<MediaTrack> track = local->track();
        // A track whose lease was dropped by an earlier loss has no capture any more and is
        // skipped here, so its end is not reported a second time.
        if (!dynamic_cast<LocalAudioTrack *>(local.get()) || !track->capture)
            continue;
        if (lost) {
            // A lease on no capture would only keep the next one from
            // starting afresh.
            track->capture.reset();
            track->readyState = 1;
            qCWarning(mediaLog).noquote() << "microphone capture ended: trackID" << track->id;
            if (hasEventListener())
                postEvent(QVariantMap{{QStringLiteral("event"), QStringLiteral("microphoneCaptureEnded")},
                                      {QStringLiteral("trackId"), track->id}});
            continue;
        }
        track->settings.insert(QStringLiteral("echoCancellation"), applied.echoCancellation);
        track->settings.insert(QStringLiteral("noiseSuppression"), applied.noiseSuppression);
        track->settings.insert(QStringLiteral("autoGainControl"), applied.autoGainControl);
    }
}

// The returned pointer stays owned by the plugin through the table, under the id made here. Null
// means the connection could not be set up; it is then deleted and never entered in the table, so
// callers must check.
PeerConnection *MediaPlugin::createPeerConnection(const QVariant &configuration)
{
    PeerConnectionContext context;
    context.messenger = &_messenger;
    context.channelPrefix = objectChannelPrefix;
    context.iceHostAddresses = _options.iceHostAddresses;
    context.playbackSink = _options.playbackSink;
    auto *connection = new PeerConnection(context, newMediaId(), parseRtcConfiguration(configuration, _warp));
    if (!connection->isValid()) {
        delete connection;
        return nullptr;
    }
    peerConnections.insert(connection->id(), connection);
    return connection;
}

void addPluginCoreMethods(MethodTable &table)
{
    table.add({QStringLiteral("initialize")}, [](const MethodRequest &request) {
        const QVariantMap options = request.arguments.mapAt(QStringLiteral("options")).value_or(QVariantMap{});
        const MethodArguments read{options};
        // Without a "logSeverity" text the level is 4. The value is looked up again only once it
        // is known to be there, as the dereference needs it.
        const int severity = read.text(QStringLiteral("logSeverity"))
                                 ? logSeverityFromText(*read.text(QStringLiteral("logSeverity")))
                                 : 4;
        const bool bypass = read.value(QStringLiteral("bypassVoiceProcessing")).toBool();
        request.plugin.initialize(read.texts(QStringLiteral("networkIgnoreMask")), bypass, severity,
                                  read.truth(QStringLiteral("enableWARP")).value_or(false),
                                  read.truth(QStringLiteral("zeroPlayoutDelay")).value_or(false));
        request.result.success(QString());
    });
    // Reads "severity" from the top level of the arguments, not from an "options" map as
    // "initialize" does. It also works before "initialize", because initLoggerCallback installs
    // the receiver itself when there is none.
    table.add({QStringLiteral("setLogSeverity")}, [](const MethodRequest &request) {
        request.plugin.initLoggerCallback(logSeverityFromText(request.arguments.textOr(QStringLiteral("severity"))));
        request.result.success();
    });
}

} // namespace plimor

#include "moc_media_plugin.cpp"
