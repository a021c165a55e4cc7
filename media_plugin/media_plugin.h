#pragma once

#include "engine/event_channel.h"
#include "engine/method_channel.h"
#include "media_plugin/audio_recorder_pipeline.h"
#include "media_plugin/camera_devices.h"
#include "media_plugin/media_objects.h"
#include "media_plugin/method_arguments.h"
#include "media_plugin/screen_source.h"
#include "media_plugin/video_texture_renderer.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace plimor {

class CameraCapturer;
class CameraModels;
class DataPacketCryptor;
class FrameCryptor;
class KeyProvider;
class FrameCapturer;
class PeerConnection;
class PlatformViewRegistry;
class PluginRegistrar;
class TextureRegistry;
class VideoPlatformViewFactory;
class RecorderChannel;
class MicrophoneTestChannel;
class MediaPlugin;

struct MediaPluginOptions {
    // GStreamer bin descriptions of the microphone and of where the far
    // end's audio plays. Tests put a generated tone and a sink that
    // discards here, so that nothing needs a sound card.
    QString captureSource = QStringLiteral("pulsesrc");
    QString playbackSink = QStringLiteral("autoaudiosink");
    // The host addresses ICE gathers on; empty lets the agent use every
    // interface it finds.
    QStringList iceHostAddresses;
    // Where voice notes are recorded from; never something a caller names.
    RecorderSource recorderSource = RecorderSource::microphone;
    // When set, these are the only cameras: tests run generated pictures
    // and never open the machine's own.
    std::optional<QList<TestCamera>> cameras;
    // When set, these are the only screens and windows to share: tests
    // share generated pictures, never the machine's desktop.
    std::optional<QList<TestScreen>> screens;
    // How long a still capture waits for its frame.
    int frameCaptureTimeoutMs = 10000;
    // How long a camera may take to its first picture.
    int cameraStartLimitMs = 10000;
    // The models of the camera effects; none takes the program's.
    std::shared_ptr<CameraModels> cameraModels;
};

// One call on its way through the dispatcher.
struct MethodRequest {
    MediaPlugin &plugin;
    const QString &method;
    const MethodArguments &arguments;
    const MethodResult &result;

    // The error of a call that names a connection the plugin does not hold.
    void peerConnectionNotFound() const;
    // The error "<method>Failed" with a message.
    void failed(const QString &message) const;
};

using MethodHandler = std::function<void(const MethodRequest &request)>;

// The methods of one family, by name. Families add themselves to the one
// table of the dispatcher.
class MethodTable {
public:
    void add(const QStringList &names, MethodHandler handler);
    const MethodHandler *find(const QString &name) const;
    QStringList names() const { return _handlers.keys(); }

private:
    QHash<QString, MethodHandler> _handlers;
};

void addPluginCoreMethods(MethodTable &table);
void addPeerConnectionMethods(MethodTable &table);
void addMediaStreamMethods(MethodTable &table);
void addProcessingMethods(MethodTable &table);
void addVideoRendererMethods(MethodTable &table);
void addCameraMethods(MethodTable &table);
// Microphones, speakers, far-end volumes and the audio device module.
void addDeviceMethods(MethodTable &table);
// "onDeviceChange", with the new list, whenever devices come or go.
void postDeviceChanges(MediaPlugin &plugin);
// Display media and the desktop sources a share is chosen from.
void addScreenMethods(MethodTable &table);
// Key providers and the frame cryptors of senders and receivers.
void addFrameCryptorMethods(MethodTable &table);
// Packets encrypted with a key provider's keys.
void addDataPacketCryptorMethods(MethodTable &table);

// A source of a desktop list, with the thumbnail last reported for it.
// `announced` once the library has heard of it (or nobody listened when it
// came).
struct ListedDesktopSource {
    ScreenSourceInfo info;
    QByteArray thumbnail;
    bool announced = false;
};

// The media plugin: the one object that answers the media channel. It holds
// every engine object the library names by id, in tables that live on the
// main thread.
class MediaPlugin : public QObject {
    Q_OBJECT
public:
    static inline const QString channelName = QStringLiteral("com.plimor.app/media");
    static inline const QString eventChannelName = QStringLiteral("com.plimor.app/media/events");
    // Per-object event channels: this prefix, a kind word and the ids.
    static inline const QString objectChannelPrefix = QStringLiteral("com.plimor.app/media/");
    static inline const QString pluginKey = QStringLiteral("media");

    explicit MediaPlugin(Messenger &messenger, MediaPluginOptions options = {}, QObject *parent = nullptr);
    ~MediaPlugin() override;

    // Creates the plugin on the registrar's messenger and hands it over.
    static void registerWith(PluginRegistrar &registrar, MediaPluginOptions options = {});
    // Where renderers put their textures, and where the platform-view
    // factory registers ("rtc_video_platform_view"). A plugin without them
    // answers the renderer methods with errors.
    void attachHost(TextureRegistry *textures, PlatformViewRegistry *platformViews);

    void handleMethodCall(const MethodCall &call, const MethodResult &result);
    static const MethodTable &methods();

    // Tables, by the ids the library holds.
    QHash<QString, PeerConnection *> peerConnections;
    QHash<QString, std::shared_ptr<MediaStream>> localStreams;
    QHash<QString, std::shared_ptr<LocalTrack>> localTracks;
    QHash<qint64, std::shared_ptr<VideoTextureRenderer>> renders;
    QHash<QString, std::function<void(std::function<void()>)>> videoCapturerStopHandlers;
    // The one camera running (or last run); camera controls act on it.
    std::shared_ptr<CameraCapturer> videoCapturer;
    // The latest still capture; it keeps itself alive until it has answered.
    std::shared_ptr<FrameCapturer> frameCapturer;
    bool usingFrontCamera = false;
    // The window and screen lists: made by the first build that needs them,
    // dropped by a forced one; updates report what changed since.
    std::optional<QList<ListedDesktopSource>> desktopWindows;
    std::optional<QList<ListedDesktopSource>> desktopScreens;
    // The sources of the last build, windows first: the only ones a share
    // or a thumbnail may name.
    QList<ScreenSourceInfo> captureSources;
    // Shares whose first frame has not come yet, by their track's id.
    QHash<QString, std::shared_ptr<ScreenCapture>> startingCaptures;
    // The targets of the last camera track, which a switch keeps.
    qint64 lastTargetWidth = 0;
    qint64 lastTargetHeight = 0;
    qint64 lastTargetFps = 0;
    // Encryption objects. A cryptor outlives the connection it was made for;
    // a provider may go before the cryptors that use its keys.
    QHash<QString, std::shared_ptr<FrameCryptor>> frameCryptors;
    QHash<QString, std::shared_ptr<KeyProvider>> keyProviders;
    QHash<QString, std::shared_ptr<DataPacketCryptor>> dataCryptors;

    PeerConnection *peerConnection(const QString &id) const { return peerConnections.value(id); }
    std::shared_ptr<MediaStream> streamForId(const QString &streamId, const QString &peerConnectionId) const;
    // Local tracks first; then the far ends' tracks, of one connection when
    // an id is given (an empty id matches none) or of every connection.
    std::shared_ptr<MediaTrack> trackForId(const QString &trackId,
                                           const std::optional<QString> &peerConnectionId = std::nullopt) const;
    std::shared_ptr<MediaTrack> remoteTrackForId(const QString &trackId) const;
    std::shared_ptr<VideoTextureRenderer> findRendererByTrackId(const QString &trackId) const;
    // The video track a renderer is pointed at: the stream's first video
    // track, or the one with the track id; none when nothing matches.
    std::shared_ptr<MediaTrack> rendererSourceTrack(const QString &streamId, const QString &ownerTag,
                                                    const QString &trackId) const;
    TextureRegistry *textures() const { return _textures; }
    VideoPlatformViewFactory *platformViewFactory() const { return _platformViewFactory.get(); }

    const MediaPluginOptions &options() const { return _options; }
    ScreenSource &screenSource() const { return *_screenSource; }
    // Where thumbnails are taken, off the main thread; the plugin waits for
    // it before it goes.
    QThreadPool &stillWorkers() { return _stillWorkers; }
    // Where microphones and speakers are opened and moved to, one at a
    // time in the order they were asked for; the plugin waits for it too.
    QThreadPool &deviceWorkers() { return _deviceWorkers; }
    // Where cameras open and stop, one at a time and in order, off the
    // main thread; the plugin waits for it before it goes.
    QThreadPool &cameraWorker() { return _cameraWorker; }
    // Where keys are derived (tens of milliseconds each), one at a time and
    // in the order they were asked for; the plugin waits for it too.
    QThreadPool &keyWorker() { return _keyWorker; }
    // Whether the library listens on the event channel.
    bool hasEventListener() const;
    Messenger &messenger() const { return _messenger; }
    bool hasFactory() const { return _factoryReady; }
    bool warp() const { return _warp; }

    // "initialize": the options of the first call make the factory; later
    // calls change only the log severity.
    void initialize(const QStringList &networkIgnoreMask, bool bypassVoiceProcessing, int logSeverity, bool warp,
                    bool zeroPlayoutDelay);
    void initLoggerCallback(int severity);
    PeerConnection *createPeerConnection(const QVariant &configuration);
    void postEvent(const QVariantMap &event);
    // After the shared microphone capture changed: every microphone track's
    // settings say what the capture now applies; when the capture did not
    // start again, each track ends and the library hears of it
    // ("microphoneCaptureEnded").
    void followMicrophoneCapture();

    static void ensureAudioSession() {}
    static void deactiveRtcAudioSession() {}

private:
    Messenger &_messenger;
    MediaPluginOptions _options;
    MethodChannel _methodChannel;
    std::unique_ptr<ScreenSource> _screenSource;
    QThreadPool _stillWorkers;
    QThreadPool _deviceWorkers;
    QThreadPool _cameraWorker;
    QThreadPool _keyWorker;
    std::optional<EventChannel> _eventChannel;
    // The voice-note recorder answers a channel of its own.
    std::unique_ptr<RecorderChannel> _recorder;
    // So does the voice settings' microphone test.
    std::unique_ptr<MicrophoneTestChannel> _microphoneTest;
    TextureRegistry *_textures = nullptr;
    PlatformViewRegistry *_platformViews = nullptr;
    std::unique_ptr<VideoPlatformViewFactory> _platformViewFactory;
    struct SinkSlot {
        std::mutex lock;
        std::optional<EventSink> sink;
    };
    std::shared_ptr<SinkSlot> _eventSink = std::make_shared<SinkSlot>();
    quint64 _logReceiver = 0;
    bool _factoryReady = false;
    bool _warp = false;
    bool _zeroPlayoutDelay = false;
};

} // namespace plimor
