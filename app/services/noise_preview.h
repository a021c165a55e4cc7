#pragma once

// The private before-and-after preview of noise suppression: at most three
// seconds of the microphone, processed by the program's engine with the
// current configuration, played back unprocessed or processed. Nothing
// leaves the device, and every buffer the preview held is overwritten with
// zeros once it is no longer needed.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/change_notifier.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// Signed 16-bit little-endian PCM, one channel, 48 000 samples a second.
constexpr qsizetype noisePreviewBytesPerSecond = 96000;
constexpr qsizetype noisePreviewLimitBytes = 288000;
// The engine works in frames of 10 ms.
constexpr qsizetype noisePreviewFrameBytes = 960;

// Overwrites the bytes with zeros for every holder of the buffer: writing
// through a shared QByteArray's `data()` would wipe a fresh copy only.
void wipePreviewBytes(const QByteArray &bytes) noexcept;

// The WAV of `samples` (a 44-byte header and the samples unchanged); an odd
// length or more than three seconds is ArgumentError "Invalid preview audio".
QByteArray noisePreviewWav(const QByteArray &samples);

// The microphone as a stream of PCM chunks while a preview records.
class NoisePreviewStream : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void chunk(QByteArray pcm);
    void failed(QString message);
};

class NoisePreviewSession : public ChangeNotifier {
public:
    struct Hooks {
        std::function<QCoro::Task<std::shared_ptr<NoisePreviewStream>>()> startCapture;
        std::function<QCoro::Task<>(QByteArray wav)> play;
        std::function<QCoro::Task<QByteArray>(QByteArray pcm)> process;
        std::function<QCoro::Task<>()> stopPlayback;
        std::function<QCoro::Task<>()> stopCapture;
    };

    static constexpr Milliseconds recordingLimit{3000};

    explicit NoisePreviewSession(Hooks hooks, Clock &clock = Clock::instance());
    ~NoisePreviewSession();
    NoisePreviewSession(const NoisePreviewSession &) = delete;
    NoisePreviewSession &operator=(const NoisePreviewSession &) = delete;

    // Records until three seconds, the byte limit or `finish`. A capture
    // that cannot start marks the preview failed; it never raises.
    QCoro::Task<> start();
    // Ends the recording and processes it; never raises.
    QCoro::Task<> finish();
    // Plays the processed (`after`) or the unprocessed recording; only the
    // newest request reaches the player. A playback failure goes on.
    QCoro::Task<> play(bool after);
    // Stops everything and wipes what the preview held; callers at the same
    // time share one clear.
    QCoro::Task<> clear();
    void dispose();

    bool recording() const { return _recording; }
    bool processing() const { return _processing; }
    bool failed() const { return _failed; }
    bool disposed() const { return _disposed; }
    bool hasResults() const { return !_before.isNull() && !_after.isNull(); }
    const QByteArray &before() const { return _before; }
    const QByteArray &after() const { return _after; }

private:
    void takeChunk(quint64 generation, QByteArray chunk);
    void cancelSubscription();
    void wipeChunks();
    void wipeAll();
    QCoro::Task<> stopCapture();
    QCoro::Task<> settlePendingStart(std::shared_ptr<bool> alive);
    QCoro::Task<> stopPlayback();
    QCoro::Task<> runClear();
    QCoro::Task<> playStep(bool after, quint64 generation, quint64 request);

    Hooks _hooks;
    Clock &_clock;
    bool _recording = false;
    bool _processing = false;
    bool _failed = false;
    bool _disposed = false;
    QList<QByteArray> _chunks;
    qsizetype _recorded = 0;
    QByteArray _before;
    QByteArray _after;
    QByteArray _wav;
    quint64 _generation = 0;
    TimerHandle _timer;
    std::shared_ptr<NoisePreviewStream> _stream;
    QList<QMetaObject::Connection> _subscription;
    std::optional<Completion<std::shared_ptr<NoisePreviewStream>>> _pendingStart;
    SingleFlight<void> _clearing;
    Completion<void> _playChain;
    quint64 _playback = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
