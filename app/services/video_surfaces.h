#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include <QCoro/QCoroTask>

namespace plimor {

class TextureRegistry;
class WebRtcBinding;

// A stream the program can draw: its id and whose it is ("local" for one
// this side captures, else the id of the connection that received it; empty
// looks on every connection).
struct MediaStreamRef {
    QString id;
    QString ownerTag;

    bool operator==(const MediaStreamRef &) const = default;
};

// The program's video renderers and the pictures they draw. A renderer is
// made, given a stream (one video track of it, or the first) as its source,
// and disposed last; its pictures are announced by `frameAvailable` and read
// newest first, so a slow view skips pictures instead of queueing them.
class VideoSurfaces : public QObject {
    Q_OBJECT

public:
    using RendererId = qint64;

    // Resolves once the renderer has a texture to draw into.
    virtual QCoro::Task<RendererId> createRenderer() = 0;
    // Resolves once the renderer shows the stream; an empty stream id
    // detaches it.
    virtual QCoro::Task<> setSource(RendererId renderer, MediaStreamRef stream, QString trackId) = 0;
    virtual QCoro::Task<> dispose(RendererId renderer) = 0;
    // Null until a picture arrived.
    virtual QImage latestFrame(RendererId renderer) const = 0;

Q_SIGNALS:
    void frameAvailable(qint64 renderer);
    // What the renderer reports of its source: "didTextureChangeVideoSize",
    // "didTextureChangeRotation", "didFirstFrameRendered".
    void rendererEvent(qint64 renderer, const QVariantMap &event);
};

// The media plugin's texture renderers, drawn into the engine's textures.
class PluginVideoSurfaces : public VideoSurfaces {
    Q_OBJECT

public:
    PluginVideoSurfaces(const WebRtcBinding &binding, TextureRegistry &textures);
    ~PluginVideoSurfaces() override;

    QCoro::Task<RendererId> createRenderer() override;
    QCoro::Task<> setSource(RendererId renderer, MediaStreamRef stream, QString trackId) override;
    QCoro::Task<> dispose(RendererId renderer) override;
    QImage latestFrame(RendererId renderer) const override;

private:
    struct Private;
    std::unique_ptr<Private> _d;
};

} // namespace plimor
