#include "services/video_surfaces.h"

#include "engine/event_channel.h"
#include "engine/texture_registry.h"
#include "services/webrtc_binding.h"

#include <QHash>
#include <QPointer>

namespace plimor {

struct PluginVideoSurfaces::Private {
    WebRtcBinding binding;
    QPointer<TextureRegistry> textures;
    // One stream of reports per renderer, from its making to its disposal.
    QHash<RendererId, EventStream *> events;
};

PluginVideoSurfaces::PluginVideoSurfaces(const WebRtcBinding &binding, TextureRegistry &textures)
    : _d(new Private{binding, &textures, {}})
{
    connect(&textures, &TextureRegistry::frameAvailable, this, [this](TextureId id) {
        // Textures of other producers (the age check's camera) are not ours.
        if (_d->events.contains(id))
            Q_EMIT frameAvailable(id);
    });
}

PluginVideoSurfaces::~PluginVideoSurfaces() = default;

QCoro::Task<VideoSurfaces::RendererId> PluginVideoSurfaces::createRenderer()
{
    QPointer<PluginVideoSurfaces> self(this);
    WebRtcBinding binding = _d->binding;
    const RendererId id = co_await binding.createVideoRenderer();
    if (!self)
        co_return id;
    EventStream *events = binding.videoRendererEvents(id, this);
    connect(events, &EventStream::received, this,
            [this, id](const QVariant &event) { Q_EMIT rendererEvent(id, event.toMap()); });
    _d->events.insert(id, events);
    co_return id;
}

QCoro::Task<> PluginVideoSurfaces::setSource(RendererId renderer, MediaStreamRef stream, QString trackId)
{
    WebRtcBinding binding = _d->binding;
    co_await binding.videoRendererSetSrcObject(renderer, stream.id, stream.ownerTag, trackId);
}

QCoro::Task<> PluginVideoSurfaces::dispose(RendererId renderer)
{
    // The reports stop first: nothing of a renderer on its way out reaches
    // a view.
    delete _d->events.take(renderer);
    WebRtcBinding binding = _d->binding;
    co_await binding.videoRendererDispose(renderer);
}

QImage PluginVideoSurfaces::latestFrame(RendererId renderer) const
{
    if (!_d->textures || !_d->events.contains(renderer))
        return {};
    return _d->textures->latestFrame(renderer);
}

} // namespace plimor

#include "moc_video_surfaces.cpp"
