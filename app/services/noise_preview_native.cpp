/*
 * Captures raw microphone PCM for the noise preview and plays the resulting WAV.
 * `NoisePreviewCapture::start` checks permission and device, listens on the event channel, and
 * only then asks the recorder to stream; incoming events are passed on as `NoisePreviewStream`
 * signals. `NoisePreviewOutput` sends its play and stop requests through the WebRTC binding. Flags
 * in both classes record whether a stop request is due.
 */
#include "services/noise_preview_native.h"

#include "engine/event_channel.h"
#include "engine/messenger.h"
#include "services/audio_recorder.h"
#include "services/webrtc_binding.h"

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

class PreviewCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

NoisePreviewCapture::NoisePreviewCapture(Messenger &messenger) : _messenger(messenger) {}

NoisePreviewCapture::~NoisePreviewCapture()
{
    *_alive = false;
    if (_recording) {
        // Nobody waits for the answer: the recording must not outlive us.
        AudioRecorder::Call call = AudioRecorder::channelCall(_messenger);
        // The call is moved in as a parameter, so it lives in the coroutine frame and needs
        // nothing from the object being destroyed.
        runInBackground(
            [](AudioRecorder::Call stopCall) -> QCoro::Task<> {
                co_await stopCall(u"stopStream"_s, QVariant());
            }(std::move(call)),
            u"noise preview capture stop"_s);
    }
    release();
}

QCoro::Task<std::shared_ptr<NoisePreviewStream>> NoisePreviewCapture::start(std::function<bool()> stillActive,
                                                                            QString inputDevice)
{
    const std::shared_ptr<bool> alive = _alive;
    // Asked again after each wait, since the preview can close meanwhile. `*alive` comes first so
    // that `_disposed` is not read from a destroyed object.
    const auto closed = [&] { return !*alive || _disposed || !stillActive(); };
    if (closed())
        throw PreviewCaptureError("Preview closed");
    AudioRecorder recorder(AudioRecorder::channelCall(_messenger));
    const bool permitted = co_await recorder.hasPermission();
    if (!permitted)
        throw PreviewCaptureError("Microphone permission required");
    if (closed())
        throw PreviewCaptureError("Preview closed");
    // Stays empty for the system's microphone. A named device must be found among the audio
    // inputs; a missing one fails instead of silently falling back.
    QString deviceId;
    if (!inputDevice.isEmpty() && inputDevice != u"default") {
        WebRtcBinding binding(_messenger);
        const QList<MediaDeviceInfo> devices = co_await binding.getSources();
        for (const MediaDeviceInfo &device : devices) {
            if (device.kind == u"audioinput" && device.deviceId == inputDevice) {
                deviceId = device.deviceId;
                break;
            }
        }
        if (deviceId.isEmpty())
            throw PreviewCaptureError("Selected microphone unavailable");
    }
    if (closed())
        throw PreviewCaptureError("Preview closed");

    release();
    auto stream = std::make_shared<NoisePreviewStream>();
    // Subscribed before "startStream" is sent, so the first chunks are not missed.
    _events = std::make_unique<EventStream>(_messenger, streamChannelName, QVariant());
    // The stream is the connection's context, so the raw `target` pointer is not used once the
    // stream is gone.
    QObject::connect(_events.get(), &EventStream::received, stream.get(),
                     [target = stream.get()](const QVariant &event) {
                         if (event.typeId() == QMetaType::QByteArray)
                             Q_EMIT target->chunk(event.toByteArray());
                     });
    QObject::connect(_events.get(), &EventStream::failed, stream.get(),
                     [target = stream.get()](const ChannelError &) { Q_EMIT target->failed(u"Recorder stopped"_s); });
    _stream = stream;
    QVariantMap arguments;
    arguments.insert(u"deviceId"_s, deviceId);
    co_await AudioRecorder::channelCall(_messenger)(u"startStream"_s, arguments);
    if (!*alive)
        throw PreviewCaptureError("Preview closed");
    // From here on `stop` and the destructor have a recording to end.
    _recording = true;
    if (closed()) {
        co_await stop();
        throw PreviewCaptureError("Preview closed");
    }
    co_return stream;
}

QCoro::Task<> NoisePreviewCapture::stop()
{
    const std::shared_ptr<bool> alive = _alive;
    if (!_recording)
        co_return;
    // Cleared before the wait, so a second `stop` does not send the request again.
    _recording = false;
    co_await AudioRecorder::channelCall(_messenger)(u"stopStream"_s, QVariant());
    // The destructor has already released everything if the object went away during the call.
    if (*alive)
        release();
}

QCoro::Task<> NoisePreviewCapture::dispose()
{
    // Set first, so a `start` still waiting finds itself closed at its next check.
    _disposed = true;
    co_await stop();
}

void NoisePreviewCapture::release()
{
    if (_events)
        _events->cancel();
    _events.reset();
    _stream.reset();
}

QCoro::Task<> NoisePreviewOutput::play(QByteArray wav)
{
    // Set before the request goes out, so a `stop` during the call is still sent.
    _playing = true;
    WebRtcBinding binding(_messenger);
    QVariantMap arguments;
    arguments.insert(u"samples"_s, wav);
    co_await binding.call(u"noiseSuppressionPlayPreview"_s, arguments);
}

QCoro::Task<> NoisePreviewOutput::stop()
{
    // Without an earlier `play` there is nothing to send, which makes repeated stops harmless.
    if (!_playing)
        co_return;
    _playing = false;
    WebRtcBinding binding(_messenger);
    co_await binding.call(u"noiseSuppressionStopPreview"_s);
}

QCoro::Task<> NoisePreviewOutput::dispose()
{
    try {
        co_await stop();
    } catch (...) {
        // Nothing left to stop for.
    }
}

} // namespace plimor
