#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/screen_source.h"
#include "media_plugin/video_processing_adapter.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace plimor {

namespace {

QString displayText(const char *text)
{
    return QString::fromLatin1(text);
}

// Thumbnails fit this box with their aspect kept. They travel as JPEG, the
// form whose size the screen-share picker reads from the bytes.
const QSize thumbnailBox(320, 180);
constexpr int defaultDisplayFrameRate = 30;
constexpr int maximumDisplayFrameRate = 60;

// The source kinds of a listing call; false once the call is answered with
// its error.
bool readTypes(const MethodRequest &request, QStringList *types)
{
    const auto list = request.arguments.listAt(displayText("types"));
    if (!list) {
        request.result.error(displayText("ERROR"), displayText("types is required"));
        return false;
    }
    for (const QVariant &item : *list) {
        const QString type = item.toString();
        if (item.typeId() != QMetaType::QString ||
            (type != QLatin1String("screen") && type != QLatin1String("window"))) {
            request.result.error(displayText("ERROR"), displayText("Invalid type"));
            return false;
        }
        if (!types->contains(type))
            types->append(type);
    }
    if (types->isEmpty()) {
        request.result.error(displayText("ERROR"), displayText("At least one type is required"));
        return false;
    }
    return true;
}

// False once the call is answered with the reason nothing can be shared.
bool screensAvailable(const MethodRequest &request)
{
    if (const auto reason = request.plugin.screenSource().unavailableReason()) {
        request.result.error(displayText("screen_unavailable"), *reason);
        return false;
    }
    return true;
}

QByteArray thumbnailOf(ScreenSource &screens, const QString &id)
{
    const QImage still = screens.still(id);
    if (still.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArrayLiteral("jpeg"));
    writer.setQuality(85);
    const QImage fitted = still.scaled(thumbnailBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!writer.write(fitted.convertToFormat(QImage::Format_RGB32)))
        return {};
    return bytes;
}

QVariantMap sourceMap(const ScreenSourceInfo &source)
{
    return QVariantMap{
        {displayText("id"), source.id},
        {displayText("name"), source.name},
        {displayText("thumbnailSize"), QVariantMap{{displayText("width"), 0}, {displayText("height"), 0}}},
        {displayText("type"), source.type}};
}

QVariantMap event(const char *name, const QString &id)
{
    return QVariantMap{{displayText("event"), displayText(name)}, {displayText("id"), id}};
}

// Takes a fresh thumbnail of every listed source of the kinds and reports
// those that changed.
void refreshThumbnails(MediaPlugin &plugin, const QStringList &types)
{
    for (ListedDesktopSource &listed : plugin.desktopSources) {
        if (!types.contains(listed.info.type))
            continue;
        const QByteArray thumbnail = thumbnailOf(plugin.screenSource(), listed.info.id);
        if (thumbnail.isEmpty() || thumbnail == listed.thumbnail)
            continue;
        listed.thumbnail = thumbnail;
        QVariantMap changed = event("desktopSourceThumbnailChanged", listed.info.id);
        changed.insert(displayText("thumbnail"), thumbnail);
        plugin.postEvent(changed);
    }
}

// The listing of the kinds becomes `fresh`; with `report`, each source that
// came, went or was renamed is reported.
void replaceListing(MediaPlugin &plugin, const QStringList &types, const QList<ScreenSourceInfo> &fresh, bool report)
{
    QList<ListedDesktopSource> kept;
    for (const ListedDesktopSource &listed : std::as_const(plugin.desktopSources)) {
        if (!types.contains(listed.info.type)) {
            kept.append(listed);
            continue;
        }
        const auto now = std::find_if(fresh.cbegin(), fresh.cend(), [&listed](const ScreenSourceInfo &source) {
            return source.id == listed.info.id;
        });
        if (now == fresh.cend()) {
            if (report)
                plugin.postEvent(event("desktopSourceRemoved", listed.info.id));
            continue;
        }
        if (report && now->name != listed.info.name) {
            QVariantMap renamed = event("desktopSourceNameChanged", listed.info.id);
            renamed.insert(displayText("name"), now->name);
            plugin.postEvent(renamed);
        }
        kept.append(ListedDesktopSource{*now, report ? listed.thumbnail : QByteArray()});
    }
    for (const ScreenSourceInfo &source : fresh) {
        const bool known = std::any_of(kept.cbegin(), kept.cend(), [&source](const ListedDesktopSource &listed) {
            return listed.info.id == source.id;
        });
        if (known)
            continue;
        kept.append(ListedDesktopSource{source, {}});
        if (report) {
            QVariantMap added = sourceMap(source);
            added.insert(displayText("event"), displayText("desktopSourceAdded"));
            added.insert(displayText("thumbnail"), QByteArray());
            plugin.postEvent(added);
        }
    }
    plugin.desktopSources = kept;
}

void getDesktopSources(const MethodRequest &request)
{
    QStringList types;
    if (!readTypes(request, &types) || !screensAvailable(request))
        return;
    MediaPlugin &plugin = request.plugin;
    const QList<ScreenSourceInfo> fresh = plugin.screenSource().sources(types);
    // A forced reload: every thumbnail counts as new, and they follow the
    // answer as events.
    replaceListing(plugin, types, fresh, false);
    QVariantList sources;
    for (const ScreenSourceInfo &source : fresh)
        sources.append(sourceMap(source));
    request.result.success(QVariantMap{{displayText("sources"), sources}});
    QPointer<MediaPlugin> alive(&plugin);
    QTimer::singleShot(0, &plugin, [alive, types] {
        if (alive)
            refreshThumbnails(*alive, types);
    });
}

void updateDesktopSources(const MethodRequest &request)
{
    QStringList types;
    if (!readTypes(request, &types) || !screensAvailable(request))
        return;
    MediaPlugin &plugin = request.plugin;
    replaceListing(plugin, types, plugin.screenSource().sources(types), true);
    refreshThumbnails(plugin, types);
    request.result.success(QVariantMap{{displayText("result"), true}});
}

void getDesktopSourceThumbnail(const MethodRequest &request)
{
    if (!screensAvailable(request))
        return;
    ScreenSource &screens = request.plugin.screenSource();
    const QString id = request.arguments.textOr(displayText("sourceId"));
    const QList<ScreenSourceInfo> sources = screens.sources({displayText("screen"), displayText("window")});
    const bool found = std::any_of(sources.cbegin(), sources.cend(),
                                   [&id](const ScreenSourceInfo &source) { return source.id == id; });
    if (!found) {
        request.result.success(QVariantMap{{displayText("error"), displayText("No source found")}});
        return;
    }
    const QByteArray thumbnail = thumbnailOf(screens, id);
    if (thumbnail.isEmpty()) {
        request.result.success(QVariantMap{{displayText("error"), displayText("No thumbnail found")}});
        return;
    }
    request.result.success(thumbnail);
}

// The source a share asks for: "deviceId" as {"exact": id} or as the id
// itself; "video": true takes the first screen.
std::optional<QString> requestedSource(ScreenSource &screens, const QVariant &video)
{
    if (channelTruth(video).value_or(false)) {
        const QList<ScreenSourceInfo> listed = screens.sources({displayText("screen")});
        return listed.isEmpty() ? std::nullopt : std::optional<QString>(listed.first().id);
    }
    const QVariant deviceId = toChannelMap(video).value(displayText("deviceId"));
    if (deviceId.typeId() == QMetaType::QString)
        return deviceId.toString();
    const QVariant exact = toChannelMap(deviceId).value(displayText("exact"));
    if (exact.typeId() == QMetaType::QString)
        return exact.toString();
    return std::nullopt;
}

int requestedFrameRate(const QVariant &video)
{
    const QVariant rate =
        toChannelMap(toChannelMap(video).value(displayText("mandatory"))).value(displayText("frameRate"));
    if (!isChannelNumber(rate) || !(rate.toDouble() >= 1))
        return defaultDisplayFrameRate;
    // No share is sent faster than the fastest screen quality; a larger
    // number would only make the capture spin.
    return qRound(std::min(rate.toDouble(), double(maximumDisplayFrameRate)));
}

QVariantMap displayTrackMap(const MediaTrack &track)
{
    QVariantMap map = mediaTrackToMap(&track);
    map.insert(displayText("settings"), track.settings);
    return map;
}

void getDisplayMedia(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const QVariantMap constraints = request.arguments.mapAt(displayText("constraints")).value_or(QVariantMap{});
    const QVariant video = constraints.value(displayText("video"));
    if (!screensAvailable(request))
        return;
    ScreenSource &screens = plugin.screenSource();
    const std::optional<QString> id = requestedSource(screens, video);
    if (!id) {
        request.failed(displayText("Error: a screen or window to share is required"));
        return;
    }
    const QList<ScreenSourceInfo> sources = screens.sources({displayText("screen"), displayText("window")});
    const auto source =
        std::find_if(sources.cbegin(), sources.cend(), [&id](const ScreenSourceInfo &each) { return each.id == *id; });
    if (source == sources.cend()) {
        request.result.success(QVariantMap{{displayText("error"), displayText("No source found for id: ") + *id}});
        return;
    }

    const int fps = requestedFrameRate(video);
    auto track = std::make_shared<MediaTrack>(newMediaId(), displayText("video"), false);
    auto adapter = std::make_shared<VideoProcessingAdapter>(track->frames);
    const QString trackId = track->id;
    auto held = std::make_shared<std::shared_ptr<ScreenCapture>>();
    QPointer<MediaPlugin> alive(&plugin);
    const ScreenSourceInfo chosen = *source;
    const MethodResult result = request.result;
    ScreenCaptureCallbacks callbacks;
    callbacks.started = [alive, held, track, adapter, chosen, fps, result](const ScreenCaptureStart &start) {
        std::shared_ptr<ScreenCapture> capture = std::move(*held);
        if (!alive)
            return;
        if (start.outcome != ScreenCaptureStart::Outcome::Started) {
            result.error(displayText("getDisplayMediaFailed"), start.reason);
            return;
        }
        MediaPlugin &owner = *alive;
        owner.videoCapturerStopHandlers.insert(track->id, [capture](const std::function<void()> &completion) mutable {
            capture.reset();
            completion();
        });
        track->settings = QVariantMap{{displayText("deviceId"), chosen.id},
                                      {displayText("kind"), displayText("videoinput")},
                                      {displayText("displaySurface"),
                                       chosen.type == QLatin1String("screen") ? displayText("monitor") : chosen.type},
                                      {displayText("width"), start.size.width()},
                                      {displayText("height"), start.size.height()},
                                      {displayText("frameRate"), fps}};
        auto stream = std::make_shared<MediaStream>(newMediaId());
        stream->addTrack(track);
        owner.localTracks.insert(track->id, std::make_shared<LocalVideoTrack>(track, adapter));
        owner.localStreams.insert(stream->id, stream);
        result.success(QVariantMap{{displayText("streamId"), stream->id},
                                   {displayText("audioTracks"), QVariantList{}},
                                   {displayText("videoTracks"), QVariantList{displayTrackMap(*track)}}});
    };
    *held = screens.capture(chosen, fps, adapter, std::move(callbacks));
}

} // namespace

void addScreenMethods(MethodTable &table)
{
    table.add({displayText("getDisplayMedia")}, getDisplayMedia);
    table.add({displayText("getDesktopSources")}, getDesktopSources);
    table.add({displayText("updateDesktopSources")}, updateDesktopSources);
    table.add({displayText("getDesktopSourceThumbnail")}, getDesktopSourceThumbnail);
}

} // namespace plimor
