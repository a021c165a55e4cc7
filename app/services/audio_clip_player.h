#pragma once

// Plays one downloaded audio clip (a voice note) from memory. The view that
// owns a player talks to the interface, so that a test can script every
// step; the real one sits on Qt Multimedia, which stays out of this header.

#include "core/async/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace plimor {

class AudioClipPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioClipPlayer() override = default;

    // Replaces whatever played before. Completes once the clip is playing;
    // fails when the bytes cannot be decoded or played.
    virtual QCoro::Task<> play(QByteArray bytes, QString mimeType) = 0;
    // Silences the clip; nothing happens when none plays.
    virtual QCoro::Task<> stop() = 0;
    // Output level from 0 to 1, for this clip and the ones after it.
    virtual void setVolume(double volume) = 0;
    // The clip's length and the playback position; 0 before they are known.
    virtual qint64 durationMs() const = 0;
    virtual qint64 positionMs() const = 0;

Q_SIGNALS:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    // The clip played to its end.
    void completed();
    // Playback broke off after it had started.
    void failed(QString message);
};

namespace detail {
struct MediaClipPlayerParts;
}

// The player on QMediaPlayer: the bytes stay in memory behind a QBuffer and
// play through the default audio output.
class MediaClipPlayer final : public AudioClipPlayer {
    Q_OBJECT

public:
    static constexpr Milliseconds loadTimeout{15000};

    explicit MediaClipPlayer(Clock &clock = Clock::instance(), QObject *parent = nullptr);
    ~MediaClipPlayer() override;

    QCoro::Task<> play(QByteArray bytes, QString mimeType) override;
    QCoro::Task<> stop() override;
    void setVolume(double volume) override;
    qint64 durationMs() const override;
    qint64 positionMs() const override;

private:
    void release();

    Clock &_clock;
    std::unique_ptr<detail::MediaClipPlayerParts> _parts;
    // Raised by every play and stop: a load that finds it changed has been
    // overtaken and ends quietly.
    quint64 _generation = 0;
    double _volume = 1.0;
};

// A file name whose ending tells the decoder what the MIME type says, for
// players that pick a demuxer by name: "clip.ogg" for "audio/ogg".
QString audioClipFileName(const QString &mimeType);

} // namespace plimor
