#pragma once

// Chat videos re-encoded to fit the upload limit, where the platform has a
// compressor. This desktop ships none: uploads send videos as they are.

#include "services/media_compression.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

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

// Re-encodes the video at `path` when that makes it smaller, else returns
// its bytes under `filename`. Throws MediaCompressionCancelled when
// `cancel` fires; time-outs and compressor failures reach the caller.
QCoro::Task<CompressedMedia> compressChatVideo(QString path, QString filename, bool hd,
                                               std::shared_ptr<MediaCompressionCancel> cancel,
                                               std::function<void(double)> onProgress);

} // namespace plimor
