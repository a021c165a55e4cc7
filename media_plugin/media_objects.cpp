/*
 * Makes ids for the engine's objects, keeps a stream's two track lists, and turns tracks and
 * streams into the maps that go back over the channel. Tracks are shared by pointer, so a map is a
 * snapshot that does not follow later changes to its track.
 */
#include "media_plugin/media_objects.h"

#include "media_plugin/rtp_maps.h"

#include <QUuid>

#include <algorithm>

namespace plimor {

QString newMediaId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void MediaStream::addTrack(const std::shared_ptr<MediaTrack> &track)
{
    // Any kind other than "audio" goes to the video list. removeTrack chooses the same way, so a
    // track is found again only under the kind it was added with.
    auto &tracks = track->kind == QLatin1String("audio") ? audioTracks : videoTracks;
    // Compared by pointer, not by id: two track objects with the same id would both be kept.
    if (std::find(tracks.begin(), tracks.end(), track) == tracks.end())
        tracks.push_back(track);
}

bool MediaStream::removeTrack(const QString &trackId, const QString &kind)
{
    auto &tracks = kind == QLatin1String("audio") ? audioTracks : videoTracks;
    const auto removed =
        std::remove_if(tracks.begin(), tracks.end(), [&trackId](const auto &track) { return track->id == trackId; });
    // Read before the erase, which invalidates the iterator. With ids a, b, a and trackId a,
    // remove_if moves b to the front and returns position 1 of 3, so the answer is true and one
    // entry stays.
    const bool any = removed != tracks.end();
    tracks.erase(removed, tracks.end());
    return any;
}

QVariantMap mediaTrackToMap(const MediaTrack *track)
{
    if (!track)
        return {};
    // A track has no name of its own, so its id serves as the label too.
    return QVariantMap{{QStringLiteral("enabled"), track->enabled->load()},
                       {QStringLiteral("id"), track->id},
                       {QStringLiteral("kind"), track->kind},
                       {QStringLiteral("label"), track->id},
                       {QStringLiteral("readyState"), streamTrackStateToString(track->readyState)},
                       {QStringLiteral("remote"), true}};
}

QVariantMap trackSummaryMap(const MediaTrack &track, bool remote)
{
    return QVariantMap{{QStringLiteral("id"), track.id},    {QStringLiteral("kind"), track.kind},
                       {QStringLiteral("label"), track.id}, {QStringLiteral("enabled"), track.enabled->load()},
                       {QStringLiteral("remote"), remote},  {QStringLiteral("readyState"), QStringLiteral("live")}};
}

QVariantMap mediaStreamToMap(const MediaStream &stream, const QString &ownerTag)
{
    QVariantList audio;
    for (const auto &track : stream.audioTracks)
        audio.append(mediaTrackToMap(track.get()));
    QVariantList video;
    for (const auto &track : stream.videoTracks)
        video.append(mediaTrackToMap(track.get()));
    return QVariantMap{{QStringLiteral("streamId"), stream.id},
                       {QStringLiteral("ownerTag"), ownerTag},
                       {QStringLiteral("audioTracks"), audio},
                       {QStringLiteral("videoTracks"), video}};
}

} // namespace plimor
