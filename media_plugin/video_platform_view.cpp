/*
 * Shows a track's frames in a Qt widget and reports their size, rotation and first arrival on an
 * event channel. Frames reach the controller on the delivering thread; it notes what changed under
 * its own lock, puts the picture in a frame shared with the widget, and queues events and a
 * repaint to its own thread. A generation number, raised at each change of track, ties frames and
 * queued events to the track they came from. Detaching from the old track comes before that state
 * is reset, and disposal goes through the same path.
 */
#include "media_plugin/video_platform_view.h"

#include <QMutexLocker>
#include <QPainter>

namespace plimor {

namespace {

QString viewText(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

VideoPlatformView::VideoPlatformView(std::shared_ptr<PlatformViewFrame> frame, QWidget *parent)
    : QWidget(parent),
      _frame(std::move(frame))
{
    // Qt then fills no background before paintEvent, so until a frame arrives this widget paints
    // nothing.
    setAttribute(Qt::WA_NoSystemBackground);
}

void VideoPlatformView::paintEvent(QPaintEvent *)
{
    QImage image;
    int rotation = 0;
    {
        // Held just long enough to share the image's pixels; the drawing below runs without it and
        // does not hold up the streaming thread.
        QMutexLocker locker(&_frame->lock);
        image = _frame->image;
        rotation = _frame->rotation;
    }
    if (image.isNull() || width() <= 0 || height() <= 0)
        return;
    const bool quarter = rotation == 90 || rotation == 270;
    const qreal shownWidth = quarter ? image.height() : image.width();
    const qreal shownHeight = quarter ? image.width() : image.height();
    // The larger ratio fills the view. A 640x480 picture turned by 90 shows as 480x640; in a
    // 400x300 view the ratios are 0.83 and 0.47, so it is drawn about 400x533 and the extra height
    // is cut.
    const qreal scale = std::max(width() / shownWidth, height() / shownHeight);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The origin moves to the view's centre first, so the turn and the scaling both happen about
    // the middle of the picture, which is drawn centred on that origin in its unturned size.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation);
    painter.scale(scale, scale);
    painter.drawImage(QRectF(-image.width() / 2.0, -image.height() / 2.0, image.width(), image.height()), image);
}

VideoPlatformViewController::VideoPlatformViewController(Messenger &messenger, const QString &channelPrefix,
                                                         PlatformViewId viewId, QObject *parent)
    : QObject(parent),
      _messenger(messenger),
      _viewId(viewId),
      _channelName(channelPrefix + viewText("PlatformViewId") + QString::number(viewId)),
      _view(new VideoPlatformView(_frame))
{
    EventChannel(_messenger, _channelName).setStreamHandler(StreamHandler::keepingSinkIn(_eventSink), this);
}

VideoPlatformViewController::~VideoPlatformViewController()
{
    dispose();
}

void VideoPlatformViewController::setVideoTrack(std::shared_ptr<MediaTrack> videoTrack)
{
    // Setting the same track again keeps the attachment and sends no second first-frame event.
    if (videoTrack == _videoTrack)
        return;
    // Detaching waits for a delivery under way, which takes the lock.
    if (_sinkId && _videoTrack && _videoTrack->frames)
        _videoTrack->frames->detach(_sinkId);
    _sinkId = 0;
    quint64 generation = 0;
    {
        QMutexLocker locker(&_lock);
        // Events still queued from the previous track carry the old number and are dropped when
        // they run.
        generation = ++_generation;
        _isFirstFrameRendered = false;
        _renderSize = QSize();
        _rotation = -1;
    }
    _videoTrack = std::move(videoTrack);
    if (_videoTrack && _videoTrack->frames && !_disposed)
        _sinkId = _videoTrack->frames->attach(
            [this, generation](const VideoFrame &frame) { renderFrame(frame, generation); });
}

void VideoPlatformViewController::dispose()
{
    if (_disposed)
        return;
    // The handler and sink go first, so events already queued find no sink. The track is then
    // detached, after which no delivery can still be using this object.
    EventChannel(_messenger, _channelName).removeStreamHandler();
    _eventSink.reset();
    setVideoTrack(nullptr);
    _disposed = true;
}

void VideoPlatformViewController::renderFrame(const VideoFrame &frame, quint64 generation)
{
    if (frame.image.isNull() || frame.image.width() <= 0 || frame.image.height() <= 0)
        return;
    const QSize size = frame.image.size();
    bool sizeChanged = false;
    bool rotationChanged = false;
    bool first = false;
    {
        QMutexLocker locker(&_lock);
        if (generation != _generation)
            return;
        // The first frame counts as a change of both size and rotation, so it posts three events;
        // an identical second frame posts none.
        first = !_isFirstFrameRendered;
        sizeChanged = first || size != _renderSize;
        rotationChanged = first || frame.rotation != _rotation;
        _renderSize = size;
        _rotation = frame.rotation;
        _isFirstFrameRendered = true;
    }
    if (sizeChanged)
        post(generation, QVariantMap{{viewText("event"), viewText("didPlatformViewChangeVideoSize")},
                                     {viewText("id"), _viewId},
                                     {viewText("width"), qint32(size.width())},
                                     {viewText("height"), qint32(size.height())}});
    if (rotationChanged)
        post(generation, QVariantMap{{viewText("event"), viewText("didPlatformViewChangeRotation")},
                                     {viewText("id"), _viewId},
                                     {viewText("rotation"), frame.rotation}});
    if (first)
        post(generation, QVariantMap{{viewText("event"), viewText("didFirstFrameRendered")}});
    {
        QMutexLocker locker(&_frame->lock);
        _frame->image = frame.image;
        _frame->rotation = frame.rotation;
    }
    // One repaint on its way at a time: a frame that comes meanwhile is
    // painted by it.
    if (!_repaintPending.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the update, so a frame stored from here on queues its own
                // repaint.
                _repaintPending = false;
                if (_view)
                    _view->update();
            },
            Qt::QueuedConnection);
}

void VideoPlatformViewController::post(quint64 generation, const QVariantMap &event)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, event] {
            // Tested when the event runs, not when it is queued, since the track or the sink may
            // have changed in between.
            if (generation == _generation && _eventSink && _eventSink->isActive())
                _eventSink->success(event);
        },
        Qt::QueuedConnection);
}

QObject *VideoPlatformViewFactory::create(PlatformViewId viewId, const QVariant &)
{
    auto controller = std::make_shared<VideoPlatformViewController>(_messenger, _channelPrefix, viewId);
    // Fetched before the controller is moved into the map, which then keeps it alive.
    QObject *view = controller->view();
    renders.insert(viewId, std::move(controller));
    return view;
}

} // namespace plimor

#include "moc_video_platform_view.cpp"
