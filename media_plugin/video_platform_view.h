#pragma once

#include "engine/event_channel.h"
#include "engine/platform_view_registry.h"
#include "media_plugin/media_objects.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace plimor {

// The newest frame a view shows, shared between the streaming thread that
// writes it and the view that paints it.
struct PlatformViewFrame {
    QMutex lock;
    QImage image;
    int rotation = 0;
};

// Paints the newest frame so that it fills the view (the overflow is cut),
// turned upright by the painter rather than by a copy. A plain widget, not
// a native child window: one of those would cover the window's overlays.
class VideoPlatformView : public QWidget {
    Q_OBJECT
public:
    explicit VideoPlatformView(std::shared_ptr<PlatformViewFrame> frame, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<PlatformViewFrame> _frame;
};

// One platform view's renderer: it takes a track's frames, hands them to
// its view, and reports on an event channel of its own ("PlatformViewId"
// and the view id).
class VideoPlatformViewController : public QObject {
    Q_OBJECT
public:
    VideoPlatformViewController(Messenger &messenger, const QString &channelPrefix, PlatformViewId viewId,
                                QObject *parent = nullptr);
    ~VideoPlatformViewController() override;

    PlatformViewId viewId() const { return _viewId; }
    const QString &eventChannelName() const { return _channelName; }
    // The view, made with the controller and owned by whoever places it
    // (none once they destroyed it).
    VideoPlatformView *view() const { return _view; }
    const std::shared_ptr<MediaTrack> &videoTrack() const { return _videoTrack; }

    void setVideoTrack(std::shared_ptr<MediaTrack> videoTrack);
    void dispose();

private:
    void renderFrame(const VideoFrame &frame, quint64 generation);
    void post(quint64 generation, const QVariantMap &event);

    Messenger &_messenger;
    PlatformViewId _viewId;
    QString _channelName;
    std::shared_ptr<PlatformViewFrame> _frame = std::make_shared<PlatformViewFrame>();
    QPointer<VideoPlatformView> _view;
    std::optional<EventSink> _eventSink;
    std::shared_ptr<MediaTrack> _videoTrack;
    quint64 _sinkId = 0;
    bool _disposed = false;
    std::atomic<bool> _repaintPending{false};

    // Guards what the streaming thread and the main thread share.
    QMutex _lock;
    quint64 _generation = 0;
    QSize _renderSize;
    int _rotation = -1;
    bool _isFirstFrameRendered = false;
};

// Makes the controllers of the view type "rtc_video_platform_view" and
// keeps them by view id.
class VideoPlatformViewFactory {
public:
    static inline const QString viewType = QStringLiteral("rtc_video_platform_view");

    VideoPlatformViewFactory(Messenger &messenger, QString channelPrefix)
        : _messenger(messenger),
          _channelPrefix(std::move(channelPrefix))
    {}

    // The creation arguments are not read.
    QObject *create(PlatformViewId viewId, const QVariant &arguments);

    QHash<PlatformViewId, std::shared_ptr<VideoPlatformViewController>> renders;

private:
    Messenger &_messenger;
    QString _channelPrefix;
};

} // namespace plimor
