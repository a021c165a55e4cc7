/*
 * Runs the settings page's microphone test and camera preview over the program's messenger. A new
 * start or open first ends the one before it, so each object holds at most one stream. Plugin
 * events settle a shared completion that the caller of start awaits, while the camera compares a
 * generation number after its wait to see whether it was overtaken.
 */
#include "services/settings_media.h"

#include "core/async/async.h"
#include "core/platform_error.h"
#include "engine/event_channel.h"

#include <QTimer>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

// Takes the completion by value, so the coroutine's frame holds its own copy once start has
// returned.
QCoro::Task<> untilStarted(Completion<void> started)
{
    co_await started;
}

QCoro::Task<> disposeCamera(WebRtcBinding binding, LocalMediaStream stream)
{
    // The track first: the stream alone would leave the camera open.
    for (const QString &track : stream.videoTrackIds) {
        try {
            co_await binding.disposeTrack(track);
        } catch (const PlatformError &) {
            // A track the program already let go of.
        }
    }
    co_await binding.disposeStream(stream.streamId);
}

} // namespace

PluginMicrophoneTest::PluginMicrophoneTest(Messenger &messenger) : _messenger(messenger) {}

PluginMicrophoneTest::~PluginMicrophoneTest()
{
    stop();
}

QCoro::Task<> PluginMicrophoneTest::start(QString device, std::function<void(QByteArray)> chunk)
{
    stop();
    Completion<void> started;
    auto *stream = new EventStream(_messenger, channelName, QVariantMap{{u"deviceId"_s, device}});
    _stream = stream;
    // Audio that arrives before the "started" event is dropped, so no chunk reaches the caller
    // ahead of the capture's confirmed start.
    QObject::connect(stream, &EventStream::received, stream, [started, chunk](const QVariant &event) mutable {
        if (event.typeId() == QMetaType::QByteArray) {
            if (started.isDone())
                chunk(event.toByteArray());
            return;
        }
        if (event.toMap().value(u"event"_s).toString() == u"started")
            started.setDone();
    });
    QObject::connect(stream, &EventStream::failed, stream, [started](const ChannelError &error) mutable {
        started.setError(std::make_exception_ptr(PlatformError(error.code, error.message)));
    });
    QObject::connect(stream, &EventStream::ended, stream, [started]() mutable {
        started.setError(std::make_exception_ptr(PlatformError(u"microphone_unavailable"_s)));
    });
    _started = started;
    return untilStarted(started);
}

void PluginMicrophoneTest::stop()
{
    // The program hears at once that nobody listens; nothing more arrives.
    if (EventStream *stream = _stream.data()) {
        stream->cancel();
        stream->deleteLater();
    }
    _stream.clear();
    // A start still waiting fails later, on the event loop, never inside the
    // caller's stop (which may be its page going away).
    if (std::optional<Completion<void>> started = std::exchange(_started, std::nullopt); started && !started->isDone())
        QTimer::singleShot(0, [started = *started]() mutable {
            started.setError(std::make_exception_ptr(PlatformError(u"microphone_test_stopped"_s)));
        });
}

PluginPreviewCamera::PluginPreviewCamera(Messenger &messenger) : _binding(messenger) {}

// No device, an empty one or "default" leaves deviceId out, and the choice of camera is then not
// ours.
QVariantMap PluginPreviewCamera::constraints(const std::optional<QString> &device)
{
    QVariantMap video{{u"width"_s, 1280}, {u"height"_s, 720}, {u"frameRate"_s, 30}};
    if (device && !device->isEmpty() && *device != u"default")
        video.insert(u"deviceId"_s, *device);
    return video;
}

QCoro::Task<LocalMediaStream> PluginPreviewCamera::open(std::optional<QString> device)
{
    // Copies on the coroutine's frame: the code after the wait uses these and no member, so it can
    // still let the camera go when this object is gone.
    WebRtcBinding binding = _binding;
    const std::shared_ptr<Track> track = _track;
    // Taken out of the shared state before its disposal starts, so a close in the meantime does
    // not dispose of it a second time.
    if (std::optional<LocalMediaStream> previous = std::exchange(track->stream, std::nullopt))
        runInBackground(disposeCamera(binding, *previous), u"camera preview close"_s);
    const quint64 generation = ++track->generation;
    const LocalMediaStream stream = co_await binding.getUserVideo(constraints(device));
    // If open raised the number to 1 and a close raised it to 2 during the wait, 1 no longer
    // matches: the new stream is disposed of instead of stored.
    if (track->generation != generation) {
        runInBackground(disposeCamera(binding, stream), u"camera preview close"_s);
        throw PlatformError(u"camera_closed"_s);
    }
    if (stream.videoTrackIds.isEmpty()) {
        runInBackground(disposeCamera(binding, stream), u"camera preview close"_s);
        throw PlatformError(u"camera_unavailable"_s, u"The camera gave no picture."_s);
    }
    track->stream = stream;
    co_return stream;
}

QCoro::Task<> PluginPreviewCamera::close()
{
    WebRtcBinding binding = _binding;
    // Raised even when no stream is stored, since an open may still be waiting for its camera.
    ++_track->generation;
    const std::optional<LocalMediaStream> stream = std::exchange(_track->stream, std::nullopt);
    if (stream)
        co_await disposeCamera(binding, *stream);
}

} // namespace plimor
