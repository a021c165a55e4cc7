#pragma once

#include "engine/event_channel.h"
#include "engine/texture_registry.h"
#include "media_plugin/media_objects.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSize>

#include <memory>
#include <optional>

namespace plimor {

// The picture turned upright by the frame's clockwise rotation. A frame
// already upright is returned as it is (its pixels shared, not copied).
QImage uprightImage(const QImage &image, int rotation);

class VideoTextureRenderer;

// The track a renderer shows, as the dispatcher reaches it when a track or
// stream goes: `reset()` detaches the renderer as `setVideoTrack` with none
// would.
class AttachedTrack {
public:
    explicit AttachedTrack(VideoTextureRenderer &owner) : _owner(owner) {}
    AttachedTrack(const AttachedTrack &) = delete;
    AttachedTrack &operator=(const AttachedTrack &) = delete;

    const std::shared_ptr<MediaTrack> &get() const { return _track; }
    MediaTrack *operator->() const { return _track.get(); }
    explicit operator bool() const { return _track != nullptr; }
    void reset();

private:
    friend class VideoTextureRenderer;
    VideoTextureRenderer &_owner;
    std::shared_ptr<MediaTrack> _track;
};

// Shows one video track in a texture of the engine's registry and reports
// on an event channel of its own ("Texture" and the id) when the video's
// size or rotation changes and when its first frame arrived.
//
// Frames arrive on the track's streaming thread; they are turned upright
// there and handed to the texture, which always shows the newest. Events go
// out on the main thread. Each attachment has a generation, so that reports
// of a track the renderer has left never count for the next one.
class VideoTextureRenderer : public QObject {
    Q_OBJECT
public:
    VideoTextureRenderer(TextureRegistry &registry, Messenger &messenger, const QString &channelPrefix,
                         QObject *parent = nullptr);
    ~VideoTextureRenderer() override;

    // -1 once disposed.
    TextureId textureId() const;
    const QString &eventChannelName() const { return _channelName; }
    const std::shared_ptr<MediaTrack> &videoTrack() const { return track.get(); }

    // Shows the track's frames from now on; none shows nothing new (the
    // texture keeps its last picture). The same track again changes nothing.
    void setVideoTrack(std::shared_ptr<MediaTrack> videoTrack);
    // Detaches, ends the event channel and gives the texture back.
    void dispose();

    // Public so that the dispatcher's `renderer->track` reads as a track.
    AttachedTrack track{*this};

private:
    void renderFrame(const VideoFrame &frame, quint64 generation);
    void send(const QVariantMap &event);
    void firstFrameArrived(quint64 generation);

    TextureRegistry *_registry;
    Messenger &_messenger;
    QString _channelName;
    std::shared_ptr<LatestFrameSource> _source = std::make_shared<LatestFrameSource>();
    std::optional<EventSink> _eventSink;
    quint64 _sinkId = 0;
    bool _disposed = false;

    // Guards what the streaming thread and the main thread share.
    mutable QMutex _lock;
    TextureId _textureId = -1;
    quint64 _generation = 0;
    QSize _renderSize;
    int _rotation = -1;
    bool _isFirstFrameRendered = false;
};

} // namespace plimor
