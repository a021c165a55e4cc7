/*
 * Opens a camera through the media plugin and turns one of its frames, or a chosen file, into the
 * prepared JPEG it holds. `camera` and `capture` go through `stopCamera`, whose step of
 * `_generation` tells an opening still in flight that it has lost its turn. The object may be
 * destroyed while a coroutine waits, so the callbacks are copied into locals first and members are
 * touched again only once the weak reference to `_life` is seen alive. `capture` and `choose` both
 * pass their bytes through `prepareAgeImage` before the current image is replaced.
 */
#include "services/age_camera.h"

#include "core/format_error.h"
#include "services/age_images.h"

#include <QFile>

namespace plimor {

using namespace Qt::StringLiterals;

namespace {

// Each step of a teardown stands alone: a track that will not stop must not
// keep the stream or the renderer alive.
QCoro::Task<> quietly(AgeCamera::MediaCall media, QString method, QVariantMap arguments)
{
    try {
        co_await media(method, arguments);
    } catch (...) {}
}

// Works on copies alone, so it can finish after the `AgeCamera` is gone. Empty ids are skipped,
// which lets a half-opened camera use it too: when the renderer could not be created, the tracks
// and the stream still go.
QCoro::Task<> releaseCamera(AgeCamera::MediaCall media, QString streamId, QStringList trackIds, QString rendererId)
{
    for (const QString &trackId : trackIds) {
        QVariantMap track;
        track.insert(u"trackId"_s, trackId);
        co_await quietly(media, u"trackDispose"_s, track);
    }
    if (!streamId.isEmpty()) {
        QVariantMap stream;
        stream.insert(u"streamId"_s, streamId);
        co_await quietly(media, u"streamDispose"_s, stream);
    }
    if (!rendererId.isEmpty()) {
        QVariantMap renderer;
        renderer.insert(u"textureId"_s, rendererId);
        co_await quietly(media, u"videoRendererDispose"_s, renderer);
    }
}

} // namespace

AgeCamera::AgeCamera(MediaCall media, std::function<bool()> isShown)
    : _media(std::move(media)),
      _isShown(std::move(isShown))
{}

// Wipes the still but sends nothing to the plugin, so an open camera has to be closed with
// `stopCamera` beforehand.
AgeCamera::~AgeCamera()
{
    eraseAgeBytes(_currentImage);
}

QCoro::Task<> AgeCamera::camera(bool selfieStep)
{
    std::weak_ptr<int> life = _life;
    const MediaCall media = _media;
    const std::function<bool()> isShown = _isShown;
    co_await stopCamera();
    if (life.expired())
        co_return;
    // Read after `stopCamera`, which steps the counter itself. From 4 it becomes 5 and 5 is kept
    // here; a stop during the opening makes it 6, and the comparisons below then release the new
    // stream.
    const int generation = _generation;

    QVariantMap size;
    size.insert(u"facingMode"_s, selfieStep ? u"user"_s : u"environment"_s);
    size.insert(u"width"_s, QVariantMap{{u"ideal"_s, 1600}});
    size.insert(u"height"_s, QVariantMap{{u"ideal"_s, 1200}});
    QVariantMap constraints;
    constraints.insert(u"audio"_s, false);
    constraints.insert(u"video"_s, size);
    QVariantMap request;
    request.insert(u"constraints"_s, constraints);

    // Declared outside the try block so that the failure path can release whatever was obtained
    // before the exception.
    QString streamId;
    QStringList trackIds;
    QString rendererId;
    bool failed = false;
    try {
        const QVariant stream = co_await media(u"getUserMedia"_s, request);
        const QVariantMap streamMap = stream.toMap();
        streamId = streamMap.value(u"streamId"_s).toString();
        for (const QVariant &track : streamMap.value(u"videoTracks"_s).toList())
            trackIds.append(track.toMap().value(u"id"_s).toString());
        if (streamId.isEmpty() || trackIds.isEmpty())
            throw FormatError("camera_unavailable");
        const QVariant renderer = co_await media(u"createVideoRenderer"_s, QVariantMap());
        rendererId = renderer.toMap().value(u"textureId"_s).toString();
        if (rendererId.isEmpty())
            throw FormatError("camera_unavailable");
        if (life.expired() || !isShown() || _generation != generation) {
            // Stopped while opening: the late stream goes at once.
            co_await releaseCamera(media, streamId, trackIds, rendererId);
            co_return;
        }
        QVariantMap source;
        source.insert(u"textureId"_s, rendererId);
        source.insert(u"streamId"_s, streamId);
        co_await media(u"videoRendererSetSrcObject"_s, source);
        if (life.expired() || _generation != generation) {
            co_await releaseCamera(media, streamId, trackIds, rendererId);
            co_return;
        }
        // The members take the ids only after the last wait. Until then the locals own the stream,
        // and `stopCamera` cannot dispose of it a second time.
        _streamId = streamId;
        _trackIds = trackIds;
        _rendererId = rendererId;
    } catch (...) {
        // A handler may not contain `co_await`, so the failure is noted here and the release runs
        // after the block.
        failed = true;
    }
    if (!failed)
        co_return;
    co_await releaseCamera(media, streamId, trackIds, rendererId);
    if (!life.expired() && isShown())
        _result = u"camera_unavailable"_s;
}

QCoro::Task<> AgeCamera::stopCamera()
{
    // Stepped even when no camera is open, since an opening may be waiting whose ids have not
    // reached the members yet.
    ++_generation;
    // The members are emptied before the first wait, so a second stop that arrives meanwhile finds
    // nothing to dispose of.
    const QString streamId = std::exchange(_streamId, QString());
    const QStringList trackIds = std::exchange(_trackIds, QStringList());
    const QString rendererId = std::exchange(_rendererId, QString());
    const MediaCall media = _media;
    if (!rendererId.isEmpty()) {
        QVariantMap source;
        source.insert(u"textureId"_s, rendererId);
        source.insert(u"streamId"_s, QString());
        co_await quietly(media, u"videoRendererSetSrcObject"_s, source);
    }
    co_await releaseCamera(media, streamId, trackIds, rendererId);
}

QCoro::Task<> AgeCamera::capture()
{
    if (_trackIds.isEmpty())
        co_return;
    std::weak_ptr<int> life = _life;
    const std::function<bool()> isShown = _isShown;
    const MediaCall media = _media;
    AgeMediaCall plugin = [media](QString method, QVariant arguments) { return media(method, arguments.toMap()); };
    QByteArray bytes = co_await captureAgeFrame(plugin, _trackIds.first());
    if (life.expired()) {
        eraseAgeBytes(bytes);
        co_return;
    }
    // The camera closes before the slower preparation starts. If the capture above throws, this
    // line is not reached and the camera stays open.
    co_await stopCamera();
    QByteArray jpeg = co_await prepareAgeImage(std::move(bytes));
    if (life.expired() || !isShown()) {
        eraseAgeBytes(jpeg);
        co_return;
    }
    replaceCurrentImage(std::move(jpeg));
}

QCoro::Task<> AgeCamera::choose(QString filePath)
{
    std::weak_ptr<int> life = _life;
    const std::function<bool()> isShown = _isShown;
    QByteArray bytes;
    {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw FormatError("image");
        // One read, capped: the size the dialog saw may no longer hold.
        bytes = file.read(largestAgeImageBytes + 1);
    }
    // The extra byte tells a full file from a too large one: 20,971,520 bytes pass, while a read
    // of 20,971,521 is refused.
    if (bytes.size() > largestAgeImageBytes) {
        eraseAgeBytes(bytes);
        throw FormatError("image");
    }
    QByteArray jpeg = co_await prepareAgeImage(std::move(bytes));
    if (life.expired() || !isShown()) {
        eraseAgeBytes(jpeg);
        co_return;
    }
    // Closed only once the file has proved usable; a file that fails to decode leaves the live
    // picture running.
    co_await stopCamera();
    if (life.expired()) {
        eraseAgeBytes(jpeg);
        co_return;
    }
    replaceCurrentImage(std::move(jpeg));
}

QByteArray AgeCamera::takeCurrentImage()
{
    return std::exchange(_currentImage, QByteArray());
}

void AgeCamera::eraseCurrentImage()
{
    // The wipe zeroes the bytes but keeps their length, so the empty assignment below is what
    // makes the image count as absent.
    eraseAgeBytes(_currentImage);
    _currentImage = QByteArray();
}

void AgeCamera::replaceCurrentImage(QByteArray jpeg)
{
    // The wipe writes into the shared buffer, so a copy taken earlier from `currentImage` turns to
    // zeros as well.
    eraseAgeBytes(_currentImage);
    _currentImage = std::move(jpeg);
}

} // namespace plimor
