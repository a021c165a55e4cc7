#pragma once

#include "services/webrtc_binding.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace plimor {

// Why the room refused or could not finish an operation.
class SfuRoomError : public std::runtime_error {
public:
    explicit SfuRoomError(const QString &message) : std::runtime_error(message.toStdString()), message(message) {}
    QString message;
};

enum class SfuTrackKind { Audio, Video };

// The numbers are the SFU's: permissions list sources by them.
enum class SfuTrackSource { Unknown = 0, Camera = 1, Microphone = 2, ScreenShare = 3, ScreenShareAudio = 4 };

struct SfuVideoEncoding {
    int maxBitrate = 0;
    double maxFramerate = 0;
};

// Camera capture. An empty device id is the system's default.
struct SfuCameraCaptureOptions {
    QString deviceId;
    bool front = true;
    int width = 1280;
    int height = 720;
    double frameRate = 30;
    int maxBitrate = 1700000;
};

// Capture of a desktop source (a screen or a window).
struct SfuScreenCaptureOptions {
    QString sourceId;
    int width = 1920;
    int height = 1080;
    double frameRate = 15;
    int maxBitrate = 2500000;
    bool captureSystemAudio = false;
};

class SfuTrackProcessor;

// Microphone capture. An empty device id is the system's default; a zero
// sample rate or channel count leaves the plugin's.
struct SfuAudioCaptureOptions {
    QString deviceId;
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool voiceIsolation = false;
    bool highPassFilter = false;
    bool typingNoiseDetection = false;
    // Muting the microphone's publication also releases the microphone.
    bool stopCaptureOnMute = false;
    int sampleRate = 0;
    int channelCount = 0;
    // Attached to the new microphone track before it is published.
    std::shared_ptr<SfuTrackProcessor> processor;

    // The "audio" constraints of the plugin's "getUserMedia".
    QVariantMap constraints() const;
};

// What a processor is attached to.
struct SfuProcessorTarget {
    QString trackId;
    QString streamId;
    SfuTrackKind kind = SfuTrackKind::Audio;
    SfuTrackSource source = SfuTrackSource::Unknown;
};

// Work on a local track's media that the engine supplies (a gain stage, a
// camera effect): attached when it is set on a track, detached when it is
// replaced or the track stops.
class SfuTrackProcessor {
public:
    virtual ~SfuTrackProcessor() = default;
    virtual QString name() const = 0;
    virtual QCoro::Task<> attach(SfuProcessorTarget target) = 0;
    virtual QCoro::Task<> detach() = 0;
};

// A track this side captures: the microphone, a camera or a desktop source,
// as a track of the media plugin. Shared: a publication and the engine hold
// the same object.
class SfuLocalTrack : public std::enable_shared_from_this<SfuLocalTrack> {
public:
    // The microphone, a camera, or a desktop source (with its system audio
    // when asked). The plugin's failures (no device, not allowed, not
    // implemented) pass on as PlatformError.
    static QCoro::Task<std::shared_ptr<SfuLocalTrack>> createMicrophoneTrack(WebRtcBinding binding,
                                                                             SfuAudioCaptureOptions options);
    static QCoro::Task<std::shared_ptr<SfuLocalTrack>> createCameraTrack(WebRtcBinding binding,
                                                                         SfuCameraCaptureOptions options);
    static QCoro::Task<std::shared_ptr<SfuLocalTrack>> createScreenTrack(WebRtcBinding binding,
                                                                         SfuScreenCaptureOptions options);
    // The screen's video first, then its system audio when the options ask
    // for it and the plugin gives one.
    static QCoro::Task<QList<std::shared_ptr<SfuLocalTrack>>> createScreenTracks(WebRtcBinding binding,
                                                                                 SfuScreenCaptureOptions options);

    SfuLocalTrack(WebRtcBinding binding, SfuTrackKind kind, SfuTrackSource source, QString trackId, QString streamId,
                  QVariantMap settings = {});
    ~SfuLocalTrack();
    SfuLocalTrack(const SfuLocalTrack &) = delete;
    SfuLocalTrack &operator=(const SfuLocalTrack &) = delete;

    SfuTrackKind kind() const { return _kind; }
    SfuTrackSource source() const { return _source; }
    // The plugin's ids of the track and of its local stream.
    const QString &trackId() const { return _trackId; }
    const QString &streamId() const { return _streamId; }
    // What a camera runs at ("width", "height", "frameRate", "deviceId").
    const QVariantMap &settings() const { return _settings; }
    // What the capture asked of the encoder, for a camera or a screen.
    const std::optional<SfuVideoEncoding> &captureEncoding() const { return _captureEncoding; }
    // The microphone's capture options, for a microphone track.
    const std::optional<SfuAudioCaptureOptions> &audioCaptureOptions() const { return _audioOptions; }
    void setAudioCaptureOptions(SfuAudioCaptureOptions options) { _audioOptions = std::move(options); }

    bool isEnabled() const { return _enabled; }
    bool isStopped() const { return _stopped; }
    // A disabled track sends silence (or black) and keeps its capture.
    QCoro::Task<> setEnabled(bool enabled);
    // Releases the capture; the processor is detached. Once only.
    QCoro::Task<> stop();
    // Stops the track and releases its stream.
    QCoro::Task<> dispose();

    // A desktop source's capture may end by itself (its window closed, the
    // desktop ended the share): `ended` runs then, once, or at once when it
    // already has. A later hook replaces this one; none runs after stop().
    void onCaptureEnded(std::function<void()> ended);

    // Detaches the current processor, then attaches the new one (none
    // clears it). A processor that fails to attach is not kept.
    QCoro::Task<> setProcessor(std::shared_ptr<SfuTrackProcessor> processor);
    const std::shared_ptr<SfuTrackProcessor> &processor() const { return _processor; }

private:
    SfuProcessorTarget target() const;
    void followCapture();

    WebRtcBinding _binding;
    SfuTrackKind _kind;
    SfuTrackSource _source;
    QString _trackId;
    QString _streamId;
    QVariantMap _settings;
    std::optional<SfuVideoEncoding> _captureEncoding;
    std::optional<SfuAudioCaptureOptions> _audioOptions;
    std::shared_ptr<SfuTrackProcessor> _processor;
    bool _enabled = true;
    bool _stopped = false;
    bool _disposed = false;
    quint64 _projection = 0;
    bool _captureEnded = false;
    std::function<void()> _captureEndedHook;
};

// A track the SFU sends to this side on the subscriber connection. A new
// subscription gives a new object, even for the same publication.
class SfuRemoteTrack {
public:
    SfuRemoteTrack(SfuTrackKind kind, QString trackSid, QString participantSid, QString trackId, QString streamId,
                   QString peerConnectionId, QString receiverId = {})
        : _kind(kind),
          _trackSid(std::move(trackSid)),
          _participantSid(std::move(participantSid)),
          _trackId(std::move(trackId)),
          _streamId(std::move(streamId)),
          _peerConnectionId(std::move(peerConnectionId)),
          _receiverId(std::move(receiverId))
    {}

    SfuTrackKind kind() const { return _kind; }
    const QString &trackSid() const { return _trackSid; }
    const QString &participantSid() const { return _participantSid; }
    // The plugin's names: its volume, renderers and statistics take them.
    const QString &trackId() const { return _trackId; }
    const QString &streamId() const { return _streamId; }
    const QString &peerConnectionId() const { return _peerConnectionId; }
    // The receiver on that connection, for a frame cryptor.
    const QString &receiverId() const { return _receiverId; }

private:
    SfuTrackKind _kind;
    QString _trackSid;
    QString _participantSid;
    QString _trackId;
    QString _streamId;
    QString _peerConnectionId;
    QString _receiverId;
};

// The name a publication of this source gets when its options give none.
QString defaultTrackName(SfuTrackSource source);

} // namespace plimor
