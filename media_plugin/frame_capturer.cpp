#include "media_plugin/frame_capturer.h"

#include "media_plugin/gst_support.h"
#include "media_plugin/media_objects.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QObject>
#include <QTimer>
#include <QTransform>

namespace plimor {

namespace {

QString stillText(const char *text)
{
    return QString::fromLatin1(text);
}

QByteArray encode(const QImage &image, bool jpeg)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("png"));
    if (jpeg)
        writer.setQuality(100);
    // JPEG has no alpha; the camera's is opaque anyway.
    const QImage source = jpeg ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (!writer.write(source))
        return {};
    return bytes;
}

} // namespace

FrameCapturer::FrameCapturer(std::shared_ptr<MediaTrack> track, QString path, MethodResult result)
    : _track(std::move(track)),
      _path(std::move(path)),
      _result(std::move(result))
{}

// A capture that never finished (its plugin went first) leaves its sink
// behind: the sink holds it only weakly, and detaching here could run on the
// streaming thread inside that very sink.
FrameCapturer::~FrameCapturer() = default;

std::shared_ptr<FrameCapturer> FrameCapturer::start(std::shared_ptr<MediaTrack> track, QString path,
                                                    MethodResult result, int timeoutMs, QObject *context)
{
    std::shared_ptr<FrameCapturer> capturer(new FrameCapturer(std::move(track), std::move(path), std::move(result)));
    capturer->_context = context;
    std::weak_ptr<FrameCapturer> weak = capturer;
    capturer->_sink = capturer->_track->frames->attach([weak](const VideoFrame &frame) {
        if (const auto self = weak.lock())
            self->renderFrame(frame);
    });
    // Both modes end by this limit, so a track that never delivers cannot
    // leave a call unanswered or a capture attached.
    QTimer::singleShot(timeoutMs, context, [capturer] { capturer->timedOut(); });
    return capturer;
}

QImage FrameCapturer::upright(const VideoFrame &frame)
{
    if (frame.rotation == 90 || frame.rotation == 180 || frame.rotation == 270)
        return frame.image.transformed(QTransform().rotate(frame.rotation));
    return frame.image;
}

bool FrameCapturer::wantsJpeg(const QString &path)
{
    return QFileInfo(path).suffix() == stillText("jpg");
}

void FrameCapturer::renderFrame(const VideoFrame &frame)
{
    if (frame.image.isNull() || _gotFrame.exchange(true))
        return;
    const QImage image = upright(frame);
    const bool memory = memoryMode();
    const QByteArray bytes = encode(image, !memory && wantsJpeg(_path));
    bool written = false;
    if (!memory) {
        const QFileInfo target(_path);
        if (!target.dir().exists() && !QDir().mkpath(target.absolutePath()))
            qCWarning(mediaLog).noquote() << "[CaptureFrame] Failed to create directory:" << target.absolutePath();
        QFile file(_path);
        written = !bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(bytes) == bytes.size();
        // A write lands in the file's buffer: a full disk answers only
        // when the buffer is flushed or the file closed.
        written = written && file.flush();
        file.close();
        written = written && file.error() == QFileDevice::NoError;
        if (!written)
            qCWarning(mediaLog).noquote()
                << "[CaptureFrame] Failed to write file - imageData=" << (bytes.isEmpty() ? "nil" : "not nil")
                << ", path=" << _path;
    }
    QMetaObject::invokeMethod(
        _context,
        [self = shared_from_this(), bytes, written] {
            if (self->_finished)
                return;
            if (self->memoryMode()) {
                if (bytes.isEmpty())
                    self->_result.error(stillText("capture_unavailable"));
                else
                    self->_result.success(bytes);
            } else if (written) {
                self->_result.success();
            } else {
                self->_result.error(stillText("CaptureFrameFailed"), stillText("Failed to write image data to file"));
            }
            self->finish();
        },
        Qt::QueuedConnection);
}

void FrameCapturer::timedOut()
{
    if (_finished)
        return;
    if (memoryMode())
        _result.error(stillText("capture_unavailable"));
    else
        _result.error(stillText("CaptureFrameFailed"), stillText("No video frame arrived"));
    finish();
}

void FrameCapturer::finish()
{
    _finished = true;
    if (_sink && _track && _track->frames)
        _track->frames->detach(std::exchange(_sink, 0));
    _track.reset();
}

} // namespace plimor
