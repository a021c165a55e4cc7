/*
 * Carries a track's frames from its streaming thread into a registered texture and reports size,
 * rotation and first-frame changes on an event channel. setVideoTrack subscribes renderFrame under
 * a fresh generation number; renderFrame publishes the picture under _lock and queues its reports
 * to the renderer's own thread, where the generation is compared once more before anything is
 * sent. dispose detaches before it closes the channel and releases the texture, so that no frame
 * reaches an id already given back.
 */
#include "media_plugin/video_texture_renderer.h"

#include <QMutexLocker>
#include <QTransform>

namespace plimor {

namespace {

QString textureText(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

QImage uprightImage(const QImage &image, int rotation)
{
    // Other values, such as 0 or 45, fall to the default and give the picture unturned.
    switch (rotation) {
    case 90:
    case 180:
    case 270:
        // A pure quarter or half turn: Qt copies the pixels turned, with no
        // resampling.
        return image.transformed(QTransform().rotate(rotation));
    default:
        return image;
    }
}

void AttachedTrack::reset()
{
    _owner.setVideoTrack(nullptr);
}

VideoTextureRenderer::VideoTextureRenderer(TextureRegistry &registry, Messenger &messenger,
                                           const QString &channelPrefix, QObject *parent)
    : QObject(parent),
      _registry(&registry),
      _messenger(messenger)
{
    // Registered first, because the channel name ends in the id: the prefix, "Texture" and 7, for
    // example.
    _textureId = registry.registerTexture(_source);
    _channelName = channelPrefix + textureText("Texture") + QString::number(_textureId);
    EventChannel(_messenger, _channelName).setStreamHandler(StreamHandler::keepingSinkIn(_eventSink), this);
}

VideoTextureRenderer::~VideoTextureRenderer()
{
    dispose();
}

TextureId VideoTextureRenderer::textureId() const
{
    QMutexLocker locker(&_lock);
    return _textureId;
}

void VideoTextureRenderer::setVideoTrack(std::shared_ptr<MediaTrack> videoTrack)
{
    if (videoTrack == track._track)
        return;
    // Detaching waits for a delivery under way, which takes the lock: never
    // hold it here.
    if (_sinkId && track._track && track._track->frames)
        track._track->frames->detach(_sinkId);
    _sinkId = 0;
    quint64 generation = 0;
    {
        QMutexLocker locker(&_lock);
        // Frames and queued reports of the former track carry a smaller number and are dropped
        // when they compare it with this one.
        generation = ++_generation;
        _isFirstFrameRendered = false;
        // An invalid size and a rotation of -1 differ from those of a usual frame, so the first
        // frame of an attachment reports both.
        _renderSize = QSize();
        _rotation = -1;
        track._track = std::move(videoTrack);
    }
    // Attached after the lock block, so a frame that comes at once already finds its own
    // generation in place.
    if (track._track && track._track->frames && !_disposed)
        _sinkId = track._track->frames->attach(
            [this, generation](const VideoFrame &frame) { renderFrame(frame, generation); });
}

void VideoTextureRenderer::dispose()
{
    if (_disposed)
        return;
    setVideoTrack(nullptr);
    _disposed = true;
    EventChannel(_messenger, _channelName).removeStreamHandler();
    _eventSink.reset();
    TextureId id = -1;
    {
        QMutexLocker locker(&_lock);
        // Once this is -1 renderFrame gives up under the same lock, so the id can be unregistered
        // without holding it.
        id = std::exchange(_textureId, -1);
    }
    if (id != -1 && _registry)
        _registry->unregisterTexture(id);
}

void VideoTextureRenderer::renderFrame(const VideoFrame &frame, quint64 generation)
{
    if (frame.image.isNull())
        return;
    // Turned upright outside the lock: it is the costly part, and the main
    // thread may be waiting to switch tracks.
    QImage upright = uprightImage(frame.image, frame.rotation);
    // The size before turning: a 1920x1080 frame with rotation 90 is reported as 1920 by 1080,
    // though the texture gets 1080x1920.
    const QSize size = frame.image.size();
    bool sizeChanged = false;
    bool rotationChanged = false;
    bool firstFramePending = false;
    {
        QMutexLocker locker(&_lock);
        if (generation != _generation || _textureId == -1)
            return;
        // The newest frame replaces one the interface has not drawn yet.
        _source->publish(std::move(upright));
        _registry->markFrameAvailable(_textureId);
        sizeChanged = size != _renderSize;
        _renderSize = size;
        rotationChanged = frame.rotation != _rotation;
        _rotation = frame.rotation;
        // Stays true until firstFrameArrived has sent its event, so several calls may be queued;
        // that method lets one through.
        firstFramePending = !_isFirstFrameRendered;
    }
    const qint64 id = textureId();
    if (sizeChanged)
        QMetaObject::invokeMethod(
            this,
            [this, generation, id, size] {
                // The track may have changed between queueing and running.
                if (generation == _generation)
                    send(QVariantMap{{textureText("event"), textureText("didTextureChangeVideoSize")},
                                     {textureText("id"), id},
                                     {textureText("width"), qint32(size.width())},
                                     {textureText("height"), qint32(size.height())}});
            },
            Qt::QueuedConnection);
    if (rotationChanged)
        QMetaObject::invokeMethod(
            this,
            [this, generation, id, rotation = frame.rotation] {
                if (generation == _generation)
                    send(QVariantMap{{textureText("event"), textureText("didTextureChangeRotation")},
                                     {textureText("id"), id},
                                     {textureText("rotation"), rotation}});
            },
            Qt::QueuedConnection);
    if (firstFramePending)
        QMetaObject::invokeMethod(
            this, [this, generation] { firstFrameArrived(generation); }, Qt::QueuedConnection);
}

void VideoTextureRenderer::firstFrameArrived(quint64 generation)
{
    // Until someone listens the event waits: a later frame brings it again.
    if (!_eventSink || !_eventSink->isActive())
        return;
    {
        QMutexLocker locker(&_lock);
        if (generation != _generation || _isFirstFrameRendered)
            return;
        _isFirstFrameRendered = true;
    }
    send(QVariantMap{{textureText("event"), textureText("didFirstFrameRendered")}});
}

void VideoTextureRenderer::send(const QVariantMap &event)
{
    if (_eventSink && _eventSink->isActive())
        _eventSink->success(event);
}

} // namespace plimor

#include "moc_video_texture_renderer.cpp"
