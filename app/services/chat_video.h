#pragma once

// Chat videos re-encoded to fit the upload limit, where the platform has a
// compressor. This desktop ships none: uploads send videos as they are.

#include "core/async/clock.h"
#include "services/media_compression.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace plimor {

// One upload's cancel control: once cancelled it stays cancelled.
class MediaCompressionCancel : public QObject {
    Q_OBJECT

public:
    // The first call emits `cancelRequested`; later calls do nothing.
    void cancel();
    bool cancelled() const { return _cancelled; }

Q_SIGNALS:
    void cancelRequested();

private:
    bool _cancelled = false;
};

// Thrown when the upload's token was cancelled during a compression.
struct MediaCompressionCancelled : std::exception {
    const char *what() const noexcept override { return "media compression cancelled"; }
};

// No video compressor ships on this desktop.
inline constexpr bool canCompressChatVideo = false;

// Whether a chat video is worth re-encoding: mp4, webm, mov or m4v over
// 8 MiB or over the upload limit.
bool chatVideoNeedsCompression(const QString &filename, qint64 size, qint64 maxBytes);

// A platform's video re-encoder: one per process, one compression at a
// time. Its output goes to a file of its own, which the caller deletes.
class ChatVideoCompressor : public QObject {
    Q_OBJECT

public:
    enum class Preset { Size960x540, Size1280x720 };
    Q_ENUM(Preset)

    struct Probe {
        int width = 0;
        int height = 0;
    };
    struct Job {
        QString input;
        Preset preset = Preset::Size1280x720;
        int framesPerSecond = 30;
        bool keepAudio = true;
        bool deleteInput = false;
    };
    struct Result {
        QString output;
        int width = 0;
        int height = 0;
        bool cancelled = false;
    };

    // Whether a compression is under way, for this caller or another.
    virtual bool busy() const = 0;
    virtual QCoro::Task<Probe> probe(QString path) = 0;
    // Completes when the compression ends; none when it made nothing.
    virtual QCoro::Task<std::optional<Result>> compress(Job job) = 0;
    // Asks the compression under way to stop.
    virtual QCoro::Task<> cancel() = 0;

Q_SIGNALS:
    // How far the compression under way has come, 0 to 100.
    void progress(double percent);
};

// Re-encodes the video at `path` when that makes it smaller, else returns
// its bytes under `filename`. Throws MediaCompressionCancelled when
// `cancel` fires; time-outs and compressor failures reach the caller.
// This desktop has no compressor, so only the cancel is checked.
QCoro::Task<CompressedMedia> compressChatVideo(QString path, QString filename, bool hd,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)> onProgress);

// The same over a given compressor, its bounds (probe, compression, cancel
// request) measured on `clock`. The compressor outlives the compression,
// which may finish after this returns: its output is deleted then.
QCoro::Task<CompressedMedia> compressChatVideo(ChatVideoCompressor &compressor, Clock &clock, QString path,
                                               QString filename, bool hd,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)> onProgress);

} // namespace plimor
