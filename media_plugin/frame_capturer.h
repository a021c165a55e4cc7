#pragma once

#include "engine/messenger.h"
#include "media_plugin/video_frames.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QObject;

namespace plimor {

struct MediaTrack;

// One still of a video track: the first frame that arrives after the call,
// turned upright, as PNG bytes in memory or as a JPEG or PNG file. It
// answers its call exactly once: with the image, with the write's failure,
// or with the time-out when no frame comes.
class FrameCapturer : public std::enable_shared_from_this<FrameCapturer> {
public:
    // The path that asks for the bytes instead of a file.
    static inline const QString memoryPath = QStringLiteral("__plimor_memory__");

    // Attaches to the track at once. `context` is the main thread's object
    // that answers and detaches; the capture keeps itself alive until then.
    static std::shared_ptr<FrameCapturer> start(std::shared_ptr<MediaTrack> track, QString path, MethodResult result,
                                                int timeoutMs, QObject *context);
    ~FrameCapturer();

    // The picture of a frame turned upright.
    static QImage upright(const VideoFrame &frame);
    // JPEG at full quality for ".jpg" exactly; PNG otherwise, ".jpeg" and
    // ".JPG" included.
    static bool wantsJpeg(const QString &path);

private:
    FrameCapturer(std::shared_ptr<MediaTrack> track, QString path, MethodResult result);

    bool memoryMode() const { return _path == memoryPath; }
    // Streaming thread.
    void renderFrame(const VideoFrame &frame);
    // Main thread.
    void finish();
    void timedOut();

    std::shared_ptr<MediaTrack> _track;
    QString _path;
    MethodResult _result;
    QObject *_context = nullptr;
    std::uint64_t _sink = 0;
    std::atomic<bool> _gotFrame{false};
    bool _finished = false;
};

} // namespace plimor
