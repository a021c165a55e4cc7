#include "media_plugin/microphone_test_channel.h"

#include "media_plugin/audio_chain.h"
#include "media_plugin/audio_devices.h"
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"

#include <QThreadPool>
#include <QVariantMap>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace plimor {

namespace {

void refuse(const EventSink &sink, const QString &reason)
{
    sink.error(QStringLiteral("microphoneTestFailed"), reason);
    sink.endOfStream();
}

} // namespace

// One listener's test: what the device worker opened for it, let go by the
// same worker (one thread, in order) when the listener goes. Only the flag
// is read across threads, so a close never waits for an opening.
struct MicrophoneTestChannel::Run {
    std::atomic<bool> closed{false};
    std::shared_ptr<void> lease;
    std::optional<quint64> tap;
};

MicrophoneTestChannel::MicrophoneTestChannel(MediaPlugin &plugin, QObject *parent)
    : QObject(parent),
      _plugin(plugin),
      _channel(plugin.messenger(), channelName)
{
    _channel.setStreamHandler(
        StreamHandler{[this](const QVariant &arguments, EventSink sink) { return listen(arguments, std::move(sink)); },
                      [this] { close(); }},
        this);
}

MicrophoneTestChannel::~MicrophoneTestChannel()
{
    _channel.removeStreamHandler();
    close();
}

std::optional<ChannelError> MicrophoneTestChannel::listen(const QVariant &arguments, EventSink sink)
{
    close();
    auto run = std::make_shared<Run>();
    _run = run;
    const QString device = arguments.toMap().value(QStringLiteral("deviceId")).toString();
    MediaPlugin *plugin = &_plugin;
    const QString source = _plugin.options().captureSource;
    _plugin.deviceWorkers().start([run, device, source, sink, plugin] {
        if (run->closed.load())
            return;
        AudioManager &audio = AudioManager::sharedInstance();
        QString error;
        if (!device.isEmpty() && device != QLatin1String("default")) {
            // The chosen microphone is the calls' too: the capture moves to
            // it, as choosing it for a call would.
            if (!audioDeviceListed(device, true)) {
                refuse(sink, QStringLiteral("the microphone is not connected"));
                return;
            }
            if (audio.inputDevice() != device) {
                if (!audio.selectInputDevice(device, &error)) {
                    refuse(sink, error);
                    return;
                }
                QMetaObject::invokeMethod(plugin, [plugin] { plugin->followMicrophoneCapture(); });
            }
        }
        run->lease = audio.acquireCapture(source, &error);
        if (!run->lease) {
            qCWarning(mediaLog) << "the microphone test did not start:" << error;
            refuse(sink, error);
            return;
        }
        sink.success(QVariantMap{{QStringLiteral("event"), QStringLiteral("started")}});
        QByteArray chunk;
        chunk.reserve(chunkFrames * 2);
        run->tap = audio.addTap([sink, chunk](const float *samples, std::size_t frames) mutable {
            for (std::size_t i = 0; i < frames; ++i) {
                const float value = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
                const auto sample = qint16(std::lround(value * 32767.0f));
                char bytes[2];
                qToLittleEndian(sample, bytes);
                chunk.append(bytes, 2);
                if (chunk.size() >= chunkFrames * 2) {
                    sink.success(chunk);
                    chunk = QByteArray();
                    chunk.reserve(chunkFrames * 2);
                }
            }
        });
    });
    return std::nullopt;
}

void MicrophoneTestChannel::close()
{
    const std::shared_ptr<Run> run = std::exchange(_run, nullptr);
    if (!run)
        return;
    run->closed.store(true);
    // Stopping the capture waits for its pipeline: the worker does it, after
    // the opening it may still be running.
    _plugin.deviceWorkers().start([run] {
        if (run->tap)
            AudioManager::sharedInstance().removeTap(*run->tap);
        run->tap.reset();
        run->lease.reset();
    });
}

} // namespace plimor

#include "moc_microphone_test_channel.cpp"
