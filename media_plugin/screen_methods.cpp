/*
 * Answers the channel's screen sharing calls: it lists windows and screens, takes their thumbnails
 * and starts a capture as a local video track. A build updates one list per kind, which remembers
 * what the library was told, and refills the flat list of capture sources in which ids are later
 * looked up. A share or thumbnail by id therefore needs an earlier build that included the source,
 * while a share of the default screen does not. Thumbnails are taken on a worker and posted back
 * to the plugin. A capture that starts moves from the plugin's starting captures into its track's
 * stop handler.
 */
#include "media_plugin/gst_support.h"
#include "media_plugin/media_plugin.h"
#include "media_plugin/screen_capture_pipeline.h"
#include "media_plugin/screen_source.h"
#include "media_plugin/screen_thumbnail.h"
#include "media_plugin/video_processing_adapter.h"

#include <QMetaObject>

#include <algorithm>

namespace plimor {

namespace {

QString displayText(const char *text)
{
    return QString::fromLatin1(text);
}

// Stands when the constraints carry no numeric frame rate.
constexpr int defaultDisplayFrameRate = 30;
// No share is sent faster than the fastest screen quality; a larger number
// would only make the capture spin.
constexpr int maximumDisplayFrameRate = 60;

// These strings are the values accepted in "types" and are also compared with a source's own type,
// so both sides have to use the same spelling.
const QString windowType = QStringLiteral("window");
const QString screenType = QStringLiteral("screen");

// False once the call is answered with the reason nothing can be shared.
bool screensAvailable(const MethodRequest &request)
{
    if (const auto reason = request.plugin.screenSource().unavailableReason()) {
        request.result.error(displayText("screen_unavailable"), *reason);
        return false;
    }
    return true;
}

// The thumbnail size is a fixed 0 by 0 here; the thumbnail events carry the source's own size
// under "size" instead.
QVariantMap sourceMap(const ScreenSourceInfo &source)
{
    return QVariantMap{
        {displayText("id"), source.id},
        {displayText("name"), source.name},
        {displayText("thumbnailSize"), QVariantMap{{displayText("width"), 0}, {displayText("height"), 0}}},
        {displayText("type"), source.type}};
}

QVariantMap sizeMap(QSize size)
{
    return QVariantMap{{displayText("width"), size.width()}, {displayText("height"), size.height()}};
}

QVariantMap event(const char *name, const QString &id)
{
    return QVariantMap{{displayText("event"), displayText(name)}, {displayText("id"), id}};
}

// Returns a reference so that the caller can create the list in place. An unset list means that
// its kind was not built since the last reset, which differs from a built list that is empty.
// Whatever is not "window" gets the screens, so the type has to be checked before.
std::optional<QList<ListedDesktopSource>> &listOf(MediaPlugin &plugin, const QString &type)
{
    return type == windowType ? plugin.desktopWindows : plugin.desktopScreens;
}

// The pointer leads into the plugin's own list, so a change made through it stays. Use it at once:
// updateList replaces the whole list and leaves it dangling.
ListedDesktopSource *listedSource(MediaPlugin &plugin, const QString &id)
{
    for (auto *list : {&plugin.desktopWindows, &plugin.desktopScreens}) {
        if (!*list)
            continue;
        for (ListedDesktopSource &listed : **list)
            if (listed.info.id == id)
                return &listed;
    }
    return nullptr;
}

// The first source of the last build with the id.
std::optional<ScreenSourceInfo> sourceById(const MediaPlugin &plugin, const std::optional<QString> &id)
{
    // A missing id ends like an unknown one, with no source.
    if (!id)
        return std::nullopt;
    for (const ScreenSourceInfo &source : plugin.captureSources)
        if (source.id == *id)
            return source;
    return std::nullopt;
}

// A source's thumbnail, and the size of the picture it was made from: the
// source's own, which the cover of the thumbnail no longer tells.
struct Thumbnail {
    QString id;
    QByteArray bytes;
    QSize sourceSize;
};
// Runs on a worker: the thumbnails of the ids, in order, empty bytes for a
// source that gave no picture.
using Thumbnails = QList<Thumbnail>;

// Takes the stills away from the calling thread and runs `done` on the plugin's thread, where it
// may touch the plugin's lists. The ids and `done` are moved into the job because the caller has
// returned by the time it finishes.
template <typename Done>
void takeThumbnails(MediaPlugin &plugin, QStringList ids, Done done)
{
    ScreenSource *screens = &plugin.screenSource();
    MediaPlugin *owner = &plugin;
    // The plugin waits for its workers before it goes, and a post to it
    // that arrives after is dropped with it.
    plugin.stillWorkers().start([screens, owner, ids = std::move(ids), done = std::move(done)]() mutable {
        Thumbnails taken;
        for (const QString &id : std::as_const(ids)) {
            const QImage still = screens->still(id);
            taken.append({id, thumbnailBytes(still), still.size()});
        }
        QMetaObject::invokeMethod(
            owner, [taken = std::move(taken), done = std::move(done)]() mutable { done(taken); }, Qt::QueuedConnection);
    });
}

// What a build's thumbnails tell the library: a source it has not heard of
// arrives with its picture, a known one's changed picture is reported.
void reportThumbnails(MediaPlugin &plugin, const Thumbnails &taken)
{
    for (const auto &[id, bytes, sourceSize] : taken) {
        // Looked up again by id, since the lists may have been rebuilt while the worker ran.
        ListedDesktopSource *listed = listedSource(plugin, id);
        // Gone since, or nobody listens any more: nothing is reported.
        if (!listed || !plugin.hasEventListener())
            continue;
        // The flag makes the addition go out once per listed entry. If two builds overlap, the
        // first result to arrive announces the source and the second counts only as a possible
        // change of picture. A source that gave no picture is still announced, with empty bytes
        // and no size.
        if (!listed->announced) {
            listed->announced = true;
            listed->thumbnail = bytes;
            QVariantMap added = sourceMap(listed->info);
            added.insert(displayText("event"), displayText("desktopSourceAdded"));
            added.insert(displayText("thumbnail"), bytes);
            if (!bytes.isEmpty())
                added.insert(displayText("size"), sizeMap(sourceSize));
            plugin.postEvent(added);
            continue;
        }
        // A still that failed keeps the last good thumbnail, so it neither raises an event nor
        // makes the next equal picture look new.
        if (bytes.isEmpty() || bytes == listed->thumbnail)
            continue;
        listed->thumbnail = bytes;
        QVariantMap changed = event("desktopSourceThumbnailChanged", id);
        changed.insert(displayText("thumbnail"), bytes);
        changed.insert(displayText("size"), sizeMap(sourceSize));
        plugin.postEvent(changed);
    }
}

// A list becomes what the system lists now; while the library listens,
// each source that went or was renamed is reported at once, each new one
// with its thumbnail once it is taken.
void updateList(MediaPlugin &plugin, QList<ListedDesktopSource> &list, const QList<ScreenSourceInfo> &fresh)
{
    // Read once, so that the whole update follows one answer.
    const bool listening = plugin.hasEventListener();
    QList<ListedDesktopSource> updated;
    for (const ScreenSourceInfo &source : fresh) {
        const auto known = std::find_if(list.cbegin(), list.cend(), [&source](const ListedDesktopSource &listed) {
            return listed.info.id == source.id;
        });
        if (known == list.cend()) {
            // Without a listener a new source counts as announced right away. If a listener comes
            // later and the list is updated, its first picture differs from the empty one stored
            // here and goes out as a changed thumbnail, not as an addition.
            updated.append(ListedDesktopSource{source, {}, !listening});
            continue;
        }
        // A source not yet announced needs no rename event: its addition is built from the entry
        // stored below, which already has the new name.
        if (listening && known->announced && known->info.name != source.name) {
            QVariantMap renamed = event("desktopSourceNameChanged", source.id);
            renamed.insert(displayText("name"), source.name);
            plugin.postEvent(renamed);
        }
        // The fresh description is joined with the old thumbnail and flag, which the next
        // thumbnail report compares against.
        updated.append(ListedDesktopSource{source, known->thumbnail, known->announced});
    }
    for (const ListedDesktopSource &listed : std::as_const(list)) {
        const bool kept = std::any_of(fresh.cbegin(), fresh.cend(), [&listed](const ScreenSourceInfo &source) {
            return source.id == listed.info.id;
        });
        if (!kept && listening)
            plugin.postEvent(event("desktopSourceRemoved", listed.info.id));
    }
    // Replaced last, because the loops above still compare against the old entries.
    list = updated;
}

// Builds the sources of the kinds in "types" into the lists and the
// capture sources, windows first; false once the call is answered with its
// error.
bool buildSources(const MethodRequest &request, bool forceReload)
{
    MediaPlugin &plugin = request.plugin;
    // Cleared before the arguments are checked, so after a failed build no id is found until
    // another build succeeds.
    plugin.captureSources.clear();
    bool windows = false;
    bool screens = false;
    for (const QVariant &item : request.arguments.listAt(displayText("types")).value_or(QVariantList{})) {
        // An item that is not a string becomes empty text and is refused below as an invalid type.
        const QString type = item.typeId() == QMetaType::QString ? item.toString() : QString();
        if (type == screenType) {
            screens = true;
        } else if (type == windowType) {
            windows = true;
        } else {
            request.result.error(displayText("ERROR"), displayText("Invalid type"));
            return false;
        }
    }
    // Reached with an empty list. Duplicates do no harm, since the kinds are kept as flags:
    // "screen", "window", "screen" builds the windows once and then the screens once.
    if (!windows && !screens) {
        request.result.error(displayText("ERROR"), displayText("At least one type is required"));
        return false;
    }
    if (!screensAvailable(request))
        return false;
    ScreenSource &source = plugin.screenSource();
    // With the lists unset, each source found counts as new: a listener hears of all of them
    // again, and no removals are reported. Both kinds are reset even when only one is asked for.
    if (forceReload) {
        plugin.desktopWindows.reset();
        plugin.desktopScreens.reset();
        source.forgetChoices();
    }
    QStringList thumbnails;
    for (const QString &type : {windowType, screenType}) {
        // A kind that was not asked for keeps its list but stays out of the capture sources. After
        // an update with only "screen", a window's id is no longer found by sourceById.
        if (!(type == windowType ? windows : screens))
            continue;
        auto &list = listOf(plugin, type);
        if (!list)
            list.emplace();
        updateList(plugin, *list, source.sources({type}));
        for (const ListedDesktopSource &listed : std::as_const(*list)) {
            plugin.captureSources.append(listed.info);
            thumbnails.append(listed.info.id);
        }
    }
    qCInfo(mediaLog).noquote() << "captureSources:" << plugin.captureSources.size();
    // Pictures only for a listener: nobody else would see them.
    if (plugin.hasEventListener() && !thumbnails.isEmpty()) {
        // The plain pointer to the plugin is enough, because the callback runs only as a post to
        // that plugin.
        takeThumbnails(plugin, thumbnails,
                       [owner = &plugin](const Thumbnails &taken) { reportThumbnails(*owner, taken); });
    }
    return true;
}

// Tells a missing list from an empty one, which buildSources refuses with its own message.
bool hasTypes(const MethodRequest &request)
{
    if (request.arguments.listAt(displayText("types")))
        return true;
    request.result.error(displayText("ERROR"), displayText("types is required"));
    return false;
}

void getDesktopSources(const MethodRequest &request)
{
    qCInfo(mediaLog) << "getDesktopSources";
    // Whichever check fails has already answered the call, so nothing more may be sent here. The
    // second is not run after the first fails, which keeps it to one answer.
    if (!hasTypes(request) || !buildSources(request, true)) {
        qCInfo(mediaLog) << "getDesktopSources failed.";
        return;
    }
    QVariantList sources;
    for (const ScreenSourceInfo &source : std::as_const(request.plugin.captureSources))
        sources.append(sourceMap(source));
    request.result.success(QVariantMap{{displayText("sources"), sources}});
}

// Keeps the lists, unlike getDesktopSources, so that differences can be told. The answer holds no
// sources; a listener learns of changes through events.
void updateDesktopSources(const MethodRequest &request)
{
    qCInfo(mediaLog) << "updateDesktopSources";
    if (!hasTypes(request) || !buildSources(request, false)) {
        qCInfo(mediaLog) << "updateDesktopSources failed.";
        return;
    }
    request.result.success(QVariantMap{{displayText("result"), true}});
}

void getDesktopSourceThumbnail(const MethodRequest &request)
{
    qCInfo(mediaLog) << "getDesktopSourceThumbnail";
    const auto source = sourceById(request.plugin, request.arguments.text(displayText("sourceId")));
    if (!source) {
        // A missing source or picture is answered as a success holding an "error" entry, not as a
        // channel error.
        request.result.success(QVariantMap{{displayText("error"), displayText("No source found")}});
        return;
    }
    // The result is copied into the callback, because the answer is given after this function has
    // returned.
    takeThumbnails(request.plugin, {source->id}, [result = request.result](const Thumbnails &taken) {
        // value(0) yields an entry with empty bytes if the list is empty, so that case also ends
        // in the error below.
        const QByteArray bytes = taken.value(0).bytes;
        if (bytes.isEmpty())
            result.success(QVariantMap{{displayText("error"), displayText("No thumbnail found")}});
        else
            result.success(bytes);
    });
}

void requestCapturePermission(const MethodRequest &request)
{
    request.result.success(request.plugin.screenSource().capturePermitted());
}

// What "video" of a share's constraints asks for: the default screen (no
// id) or a source by its id, which may itself be missing.
struct DisplayTarget {
    bool defaultScreen = false;
    std::optional<QString> id;
    int fps = defaultDisplayFrameRate;
};

// Plain true gives the default screen at 30 frames a second. False, or a value that is neither a
// bool nor a map, gives no default screen and no id, which getDisplayMedia answers as a source not
// found. A map with an exact device id of "5" and a mandatory frame rate of 120 gives source "5"
// at 60.
DisplayTarget displayTarget(const QVariant &video)
{
    DisplayTarget target;
    if (video.typeId() == QMetaType::Bool) {
        target.defaultScreen = video.toBool();
        return target;
    }
    if (video.typeId() != QMetaType::QVariantMap)
        return target;
    const QVariantMap map = video.toMap();
    const QVariant rate = toChannelMap(map.value(displayText("mandatory"))).value(displayText("frameRate"));
    // The limit is applied while the number is still a double, so a huge rate cannot overflow the
    // int. The fraction is cut, so 29.97 becomes 29; captureRate later raises 0 to 1.
    if (isChannelNumber(rate))
        target.fps = int(std::min(rate.toDouble(), double(maximumDisplayFrameRate)));
    const QVariant deviceId = map.value(displayText("deviceId"));
    // Only the map form of a device id names a source; with a plain string or none at all the
    // default screen is shared.
    if (deviceId.typeId() != QMetaType::QVariantMap) {
        target.defaultScreen = true;
        return target;
    }
    const QVariant exact = deviceId.toMap().value(displayText("exact"));
    // A device id map without "exact" leaves the id unset, and the share then fails instead of
    // falling back to the default screen.
    if (exact.isValid() && !exact.isNull())
        target.id = exact.toString();
    return target;
}

QVariantMap displayTrackMap(const MediaTrack &track)
{
    QVariantMap map = mediaTrackToMap(&track);
    map.insert(displayText("settings"), track.settings);
    return map;
}

// The track of a share that ended on its own: it reads "ended", nothing is
// left to stop, and the library hears of it.
void captureEnded(MediaPlugin &plugin, const std::shared_ptr<MediaTrack> &track)
{
    qCInfo(mediaLog).noquote() << "desktop capture ended: trackID" << track->id;
    track->readyState = 1;
    // The stop action owns the capture that is calling: it goes last.
    const auto stopAction = plugin.videoCapturerStopHandlers.take(track->id);
    if (plugin.hasEventListener())
        plugin.postEvent(QVariantMap{{displayText("event"), displayText("desktopCaptureEnded")},
                                     {displayText("trackId"), track->id}});
}

// Errors found before the capture is created are answered here. After that the answer comes from
// the `started` callback, once the capture has started, failed or been declined.
void getDisplayMedia(const MethodRequest &request)
{
    MediaPlugin &plugin = request.plugin;
    const QVariantMap constraints = request.arguments.mapAt(displayText("constraints")).value_or(QVariantMap{});
    if (!screensAvailable(request))
        return;
    const DisplayTarget target = displayTarget(constraints.value(displayText("video")));
    ScreenSource &screens = plugin.screenSource();
    std::optional<ScreenSourceInfo> source;
    // Lists the screens afresh, so this way needs no earlier build and leaves the plugin's lists
    // alone.
    if (target.defaultScreen) {
        // The system lists its main screen first.
        const QList<ScreenSourceInfo> listed = screens.sources({screenType});
        if (listed.isEmpty()) {
            request.result.error(displayText("screen_unavailable"), displayText("There is no screen to share"));
            return;
        }
        source = listed.first();
    } else {
        source = sourceById(plugin, target.id);
        if (!source) {
            request.result.success(QVariantMap{{displayText("error"), displayText("No source found for id: ") +
                                                                          target.id.value_or(displayText("(null)"))}});
            return;
        }
    }

    // Worked out here so that the capture and the track's settings carry the same rate. Applying
    // captureRate again in the pipeline changes nothing: 0 becomes 1, and 1 stays 1.
    const int fps = ScreenCapturePipeline::captureRate(target.fps);
    // The track's id is the key of the capture through its whole life: among the starting ones,
    // the stop handlers and the local tracks.
    auto track = std::make_shared<MediaTrack>(newMediaId(), displayText("video"), false);
    auto adapter = std::make_shared<VideoProcessingAdapter>(track->frames);
    MediaPlugin *owner = &plugin;
    const MethodResult result = request.result;
    // A copy, since the callbacks run after the local source is gone.
    const ScreenSourceInfo chosen = *source;
    qCInfo(mediaLog).noquote() << QStringLiteral("start desktop capture: sourceId: %1, type: %2, fps: %3")
                                      .arg(chosen.id, chosen.type)
                                      .arg(fps);
    ScreenCaptureCallbacks callbacks;
    // The plugin holds the capture, first among the starting ones, then in
    // the track's stop action, so neither callback outlives it.
    callbacks.started = [owner, track, adapter, chosen, fps, result](const ScreenCaptureStart &start) {
        // Taken out whatever the outcome, so no entry stays behind. If the start was declined or
        // failed, this local lets go of the capture on return, after the call is answered.
        std::shared_ptr<ScreenCapture> capture = owner->startingCaptures.take(track->id);
        if (start.outcome == ScreenCaptureStart::Outcome::Declined) {
            result.error(displayText("capture_declined"), displayText("The capture was declined"));
            return;
        }
        if (start.outcome == ScreenCaptureStart::Outcome::Failed) {
            qCWarning(mediaLog).noquote() << "desktop capture did not start:" << start.reason;
            result.error(displayText("screen_unavailable"), start.reason);
            return;
        }
        const QString trackId = track->id;
        const QString sourceId = chosen.id;
        const QString type = chosen.type;
        owner->videoCapturerStopHandlers.insert(trackId, [running = std::move(capture), trackId, sourceId,
                                                          type](const std::function<void()> &completion) mutable {
            qCInfo(mediaLog).noquote() << QStringLiteral("stop desktop capture: sourceId: %1, type: %2, trackID %3")
                                              .arg(sourceId, type, trackId);
            // Letting go of the capture is what stops it, so this precedes the completion. A
            // second call finds an empty pointer and only completes.
            running.reset();
            completion();
        });
        // Filled in only now, because the size comes from the start report, and before the answer,
        // which copies the settings into the track's map. A screen's surface reads "monitor", a
        // window's keeps "window".
        track->settings = QVariantMap{
            {displayText("deviceId"), chosen.id},
            {displayText("kind"), displayText("videoinput")},
            {displayText("displaySurface"), chosen.type == screenType ? displayText("monitor") : chosen.type},
            {displayText("width"), start.size.width()},
            {displayText("height"), start.size.height()},
            {displayText("frameRate"), fps}};
        auto stream = std::make_shared<MediaStream>(newMediaId());
        stream->addTrack(track);
        // Track and stream are registered before the answer names them, so that a call that
        // follows it can find both.
        owner->localTracks.insert(trackId, std::make_shared<LocalVideoTrack>(track, adapter));
        owner->localStreams.insert(stream->id, stream);
        result.success(QVariantMap{{displayText("streamId"), stream->id},
                                   {displayText("audioTracks"), QVariantList{}},
                                   {displayText("videoTracks"), QVariantList{displayTrackMap(*track)}}});
    };
    // Relies on `started` having run before: captureEnded takes the stop handler that was inserted
    // there.
    callbacks.ended = [owner, track] { captureEnded(*owner, track); };
    // The capture must not report from inside capture(): `started` would find no entry to take,
    // and the one inserted here afterwards would stay. ScreenCapturePipeline keeps to this by
    // posting its reports to the main thread.
    plugin.startingCaptures.insert(track->id, screens.capture(chosen, fps, adapter, std::move(callbacks)));
}

} // namespace

// The only way in from outside, as the handlers are local to this file. The names are what the
// library calls, so they have to match it exactly.
void addScreenMethods(MethodTable &table)
{
    table.add({displayText("getDisplayMedia")}, getDisplayMedia);
    table.add({displayText("getDesktopSources")}, getDesktopSources);
    table.add({displayText("updateDesktopSources")}, updateDesktopSources);
    table.add({displayText("getDesktopSourceThumbnail")}, getDesktopSourceThumbnail);
    table.add({displayText("requestCapturePermission")}, requestCapturePermission);
}

} // namespace plimor
