/*
 * Adds the method calls that create, feed and dispose video renderers, both textures and platform
 * views. Each call turns its id argument into a renderer held in a map, the plugin's own for
 * textures and the view factory's for platform views. The calls that set a source share one lookup
 * from stream, owner and track ids to a track. Setting a source on an unknown renderer is an
 * error, while disposing one succeeds.
 */
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/video_platform_view.h"
#include "media_plugin/video_texture_renderer.h"

namespace plimor {

namespace {

QString rendererText(const char *text)
{
    return QString::fromLatin1(text);
}

// A texture or view id: the library sends the number it was given, or its
// decimal text.
std::optional<qint64> rendererObjectId(const MethodArguments &arguments, const char *key)
{
    const QVariant value = arguments.value(rendererText(key));
    // Checked first because toLongLong converts more types than these two. Both 7 and "7" give 7,
    // while "abc" passes here but fails the conversion and gives no id.
    if (!isChannelNumber(value) && value.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

void rendererNotFound(const MethodRequest &request)
{
    request.result.error(rendererText("videoRendererSetSrcObject: render is nil"), QString());
}

} // namespace

// Looks among the local streams first when the owner is "local", then on the connections. Null
// means no such stream or a stream without video, and the callers pass it on as the new source.
std::shared_ptr<MediaTrack> MediaPlugin::rendererSourceTrack(const QString &streamId, const QString &ownerTag,
                                                             const QString &trackId) const
{
    std::shared_ptr<MediaStream> stream;
    const bool local = ownerTag == QLatin1String("local");
    if (local)
        stream = localStreams.value(streamId);
    // "local" names no connection: a stream not held here is looked for on
    // every connection rather than on one called "local".
    if (!stream)
        stream = streamForId(streamId, local ? QString() : ownerTag);
    if (!stream)
        return nullptr;
    if (stream->videoTracks.empty()) {
        qCInfo(mediaLog) << "Not found video track for RTCMediaStream:" << stream->id;
        return nullptr;
    }
    // The first track is the fallback. With tracks "a" and "b", asking for "b" gives "b" and an
    // unknown id gives "a"; if two tracks share the id, the later one wins.
    std::shared_ptr<MediaTrack> chosen = stream->videoTracks.front();
    for (const auto &track : stream->videoTracks)
        if (track->id == trackId)
            chosen = track;
    return chosen;
}

void addVideoRendererMethods(MethodTable &table)
{
    table.add({rendererText("createVideoRenderer")}, [](const MethodRequest &request) {
        MediaPlugin &plugin = request.plugin;
        if (!plugin.textures()) {
            request.failed(rendererText("Error: no texture registry"));
            return;
        }
        auto renderer = std::make_shared<VideoTextureRenderer>(*plugin.textures(), plugin.messenger(),
                                                               MediaPlugin::objectChannelPrefix);
        // Read before the pointer is moved into the map, which leaves the local one null.
        const qint64 id = renderer->textureId();
        plugin.renders.insert(id, std::move(renderer));
        request.result.success(QVariantMap{{rendererText("textureId"), id}});
    });
    table.add({rendererText("videoRendererSetSrcObject")}, [](const MethodRequest &request) {
        MediaPlugin &plugin = request.plugin;
        const auto id = rendererObjectId(request.arguments, "textureId");
        // A missing or unreadable id and an id not in the map both end as null, and so in the same
        // error.
        const auto renderer = id ? plugin.renders.value(*id) : nullptr;
        if (!renderer) {
            rendererNotFound(request);
            return;
        }
        renderer->setVideoTrack(plugin.rendererSourceTrack(request.arguments.textOr(rendererText("streamId")),
                                                           request.arguments.textOr(rendererText("ownerTag")),
                                                           request.arguments.textOr(rendererText("trackId"))));
        request.result.success();
    });
    table.add({rendererText("videoRendererDispose")}, [](const MethodRequest &request) {
        MediaPlugin &plugin = request.plugin;
        const auto id = rendererObjectId(request.arguments, "textureId");
        // Taking the entry out of the map means a repeated dispose finds nothing and still reports
        // success.
        if (const auto renderer = id ? plugin.renders.take(*id) : nullptr) {
            renderer->setVideoTrack(nullptr);
            renderer->dispose();
        }
        request.result.success();
    });
    table.add({rendererText("videoPlatformViewRendererSetSrcObject")}, [](const MethodRequest &request) {
        MediaPlugin &plugin = request.plugin;
        const auto id = rendererObjectId(request.arguments, "viewId");
        VideoPlatformViewFactory *factory = plugin.platformViewFactory();
        // The factory pointer is tested too, so without a factory the answer is the same error as
        // for an unknown view.
        const auto controller = id && factory ? factory->renders.value(*id) : nullptr;
        if (!controller) {
            rendererNotFound(request);
            return;
        }
        // When no track is found the controller gets null, which detaches it from its current
        // track, and the call still succeeds.
        controller->setVideoTrack(plugin.rendererSourceTrack(request.arguments.textOr(rendererText("streamId")),
                                                             request.arguments.textOr(rendererText("ownerTag")),
                                                             request.arguments.textOr(rendererText("trackId"))));
        request.result.success();
    });
    table.add({rendererText("videoPlatformViewRendererDispose")}, [](const MethodRequest &request) {
        MediaPlugin &plugin = request.plugin;
        const auto id = rendererObjectId(request.arguments, "viewId");
        VideoPlatformViewFactory *factory = plugin.platformViewFactory();
        // The controller detaches its track inside dispose, so no separate call is needed here.
        // The local pointer keeps it alive until that is done, though the map has let it go.
        if (const auto controller = id && factory ? factory->renders.take(*id) : nullptr)
            controller->dispose();
        request.result.success();
    });
}

} // namespace plimor
