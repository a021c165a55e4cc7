#include "media_plugin/video_send_feed.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QTransform>

#include <algorithm>

namespace plimor {

VideoSendFeed::VideoSendFeed(GstElement *source, int nominalFrameRate, GstElement *scaleFilter)
    : _source(static_cast<GstElement *>(gst_object_ref(source))),
      _scaleFilter(scaleFilter ? static_cast<GstElement *>(gst_object_ref(scaleFilter)) : nullptr),
      _nominalFrameRate(nominalFrameRate > 0 ? nominalFrameRate : 30)
{}

VideoSendFeed::~VideoSendFeed()
{
    gst_object_unref(_source);
    if (_scaleFilter)
        gst_object_unref(_scaleFilter);
}

void VideoSendFeed::setScaleDown(double factor)
{
    _scaleDown.store(factor >= 1 ? factor : 1.0);
}

QSize VideoSendFeed::scaledSize(QSize size, double factor)
{
    if (factor <= 1)
        return size;
    auto scaled = [factor](int length) { return std::max(2, int(length / factor) & ~1); };
    return QSize(scaled(size.width()), scaled(size.height()));
}

void VideoSendFeed::setMaxFramerate(double framesPerSecond)
{
    _maxFramerate.store(framesPerSecond > 0 ? framesPerSecond : 0);
}

void VideoSendFeed::push(const VideoFrame &frame, bool enabled)
{
    if (!_active.load() || frame.image.isNull())
        return;
    const std::int64_t nowUs = g_get_monotonic_time();
    std::lock_guard guard(_mutex);
    if (const double rate = _maxFramerate.load(); rate > 0 && _lastSentUs >= 0) {
        // A camera's frames come a little early or late; a frame is kept
        // when it is most of an interval after the last one, so a cap at the
        // camera's own rate drops nothing.
        const double intervalUs = 1e6 / rate;
        if (double(nowUs - _lastSentUs) < intervalUs * 0.8)
            return;
    }
    _lastSentUs = nowUs;

    // The far end has no way to learn the rotation, so the picture goes out
    // upright.
    QImage image = frame.image;
    if (!enabled) {
        const bool quarterTurn = frame.rotation == 90 || frame.rotation == 270;
        const QSize upright = quarterTurn ? image.size().transposed() : image.size();
        if (_black.size() != upright) {
            _black = QImage(upright, QImage::Format_ARGB32);
            _black.fill(Qt::black);
        }
        image = _black;
    } else if (frame.rotation != 0) {
        image = image.transformed(QTransform().rotate(frame.rotation));
    }
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.bytesPerLine() != image.width() * 4)
        image = image.copy();

    const bool resized = image.width() != _width || image.height() != _height;
    if (resized) {
        _width = image.width();
        _height = image.height();
        GstCaps *caps =
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, _width, "height",
                                G_TYPE_INT, _height, "framerate", GST_TYPE_FRACTION, _nominalFrameRate, 1,
                                "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        gst_app_src_set_caps(GST_APP_SRC(_source), caps);
        gst_caps_unref(caps);
    }
    if (const double scale = _scaleDown.load(); _scaleFilter && (resized || scale != _appliedScale)) {
        // The scaler after the source renegotiates with the encoder, which
        // starts again at the new size with a key frame: the call goes on.
        _appliedScale = scale;
        GstCaps *caps = nullptr;
        if (scale <= 1) {
            caps = gst_caps_new_empty_simple("video/x-raw");
        } else {
            const QSize sent = scaledSize(QSize(_width, _height), scale);
            caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, sent.width(), "height", G_TYPE_INT,
                                       sent.height(), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        }
        g_object_set(_scaleFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }

    // The buffer shares the picture's pixels and keeps the picture alive.
    auto *held = new QImage(image);
    const gsize size = gsize(held->sizeInBytes());
    GstBuffer *buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uchar *>(held->constBits()), size, 0, size,
                                    held, [](gpointer data) { delete static_cast<QImage *>(data); });
    gst_app_src_push_buffer(GST_APP_SRC(_source), buffer);
}

} // namespace plimor
