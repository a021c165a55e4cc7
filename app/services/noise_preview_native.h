#pragma once

// The noise preview's capture and playback in the program: the microphone
// through the recorder channel's streaming form, raw (no gain, echo or noise
// processing, so the preview hears what the engine would), and playback
// through the media plugin's preview player.

#include "services/noise_preview.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace plimor {

class EventStream;
class Messenger;

class NoisePreviewCapture {
public:
    // 16-bit, 48 kHz mono PCM chunks of a "startStream" recording.
    static inline const QString streamChannelName = QStringLiteral("com.plimor.app/recorder/stream");

    explicit NoisePreviewCapture(Messenger &messenger);
    ~NoisePreviewCapture();
    NoisePreviewCapture(const NoisePreviewCapture &) = delete;
    NoisePreviewCapture &operator=(const NoisePreviewCapture &) = delete;

    // Starts recording from `inputDevice` ("default" or empty: the system's)
    // while `stillActive` holds. Fails with "Preview closed", "Microphone
    // permission required" or "Selected microphone unavailable".
    QCoro::Task<std::shared_ptr<NoisePreviewStream>> start(std::function<bool()> stillActive, QString inputDevice);
    QCoro::Task<> stop();
    QCoro::Task<> dispose();

private:
    void release();

    Messenger &_messenger;
    bool _disposed = false;
    bool _recording = false;
    std::unique_ptr<EventStream> _events;
    std::shared_ptr<NoisePreviewStream> _stream;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Plays a preview WAV; starting one stops the one playing.
class NoisePreviewOutput {
public:
    explicit NoisePreviewOutput(Messenger &messenger) : _messenger(messenger) {}

    QCoro::Task<> play(QByteArray wav);
    QCoro::Task<> stop();
    QCoro::Task<> dispose();

    bool playing() const { return _playing; }

private:
    Messenger &_messenger;
    bool _playing = false;
};

} // namespace plimor
