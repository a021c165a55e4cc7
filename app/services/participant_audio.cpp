#include "services/participant_audio.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

bool store(QHash<QString, double> &values, QHash<QString, double> &audible, const QString &userId, double volume)
{
    if (userId.isEmpty() || !std::isfinite(volume))
        return false;
    const double clamped = std::clamp(volume, 0.0, 2.0);
    values.insert(userId, clamped);
    if (clamped > 0)
        audible.insert(userId, clamped);
    return true;
}

double toggle(QHash<QString, double> &values, QHash<QString, double> &audible, const QString &userId)
{
    const double next = values.value(userId, 1.0) == 0 ? audible.value(userId, 1.0) : 0.0;
    store(values, audible, userId, next);
    return next;
}

QHash<QString, double> readVolumes(const Json &value)
{
    QHash<QString, double> volumes;
    if (const JsonMap *map = value.asMap())
        for (const JsonEntry &entry : *map)
            if (entry.value.isNumber() && std::isfinite(entry.value.toNumber()) && !entry.key.isEmpty())
                volumes.insert(entry.key, std::clamp(entry.value.toNumber(), 0.0, 2.0));
    return volumes;
}

JsonMap writeVolumes(const QHash<QString, double> &volumes)
{
    QList<QString> keys = volumes.keys();
    std::ranges::sort(keys);
    JsonMap map;
    for (const QString &key : keys)
        map.insert(key, volumes.value(key));
    return map;
}

} // namespace

void ParticipantAudio::set(const QString &userId, double volume)
{
    store(volumes, _audible, userId, volume);
}

void ParticipantAudio::setStream(const QString &userId, double volume)
{
    store(streams, _audibleStreams, userId, volume);
}

double ParticipantAudio::toggleMute(const QString &userId)
{
    return toggle(volumes, _audible, userId);
}

double ParticipantAudio::toggleStreamMute(const QString &userId)
{
    return toggle(streams, _audibleStreams, userId);
}

void ParticipantAudio::load(const JsonMap &map)
{
    volumes = readVolumes(map[u"volumes"]);
    streams = readVolumes(map[u"streams"]);
    _audible = readVolumes(map[u"audible"]);
    _audibleStreams = readVolumes(map[u"audible_streams"]);
}

JsonMap ParticipantAudio::toJson() const
{
    return JsonMap{{u"volumes"_s, writeVolumes(volumes)},
                   {u"streams"_s, writeVolumes(streams)},
                   {u"audible"_s, writeVolumes(_audible)},
                   {u"audible_streams"_s, writeVolumes(_audibleStreams)}};
}

} // namespace plimor
