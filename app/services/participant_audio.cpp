/*
 * Keeps playback volumes for voices and for screen-stream audio, each as a pair of maps: the
 * chosen value and the last one above zero. Setting or toggling goes through store, which clamps
 * the value and updates both maps of the pair, so a mute changes only the chosen one and the next
 * toggle can bring the old loudness back. Saving writes all four maps, since a muted user's
 * earlier volume lives only in the audible map.
 */
#include "services/participant_audio.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

void VolumeMap::insert(const QString &userId, double value)
{
    // Only a new id joins the order; a changed volume keeps its user's first place.
    if (!_values.contains(userId))
        _order.append(userId);
    _values.insert(userId, value);
}

void VolumeMap::clear()
{
    _order.clear();
    _values.clear();
}

QList<std::pair<QString, double>> VolumeMap::entries() const
{
    QList<std::pair<QString, double>> list;
    list.reserve(_order.size());
    for (const QString &userId : _order)
        list.append({userId, _values.value(userId)});
    return list;
}

JsonMap VolumeMap::toJson() const
{
    JsonMap map;
    for (const QString &userId : _order)
        map.insert(userId, _values.value(userId));
    return map;
}

namespace {

void store(VolumeMap &values, VolumeMap &audible, const QString &userId, double volume)
{
    if (userId.isEmpty() || !std::isfinite(volume))
        return;
    const double clamped = std::clamp(volume, 0.0, 2.0);
    values.insert(userId, clamped);
    // A zero leaves the audible map alone: 1.5 followed by 0 still has 1.5 to return to.
    if (clamped > 0)
        audible.insert(userId, clamped);
}

double toggle(VolumeMap &values, VolumeMap &audible, const QString &userId)
{
    // A user without a stored volume counts as 1, so the first toggle mutes; with no audible value
    // kept, the next one returns to 1.
    const double next = values.value(userId, 1.0) == 0 ? audible.value(userId, 1.0) : 0.0;
    store(values, audible, userId, next);
    return next;
}

void loadChosen(const Json &value, VolumeMap &values, VolumeMap &audible)
{
    if (const JsonMap *map = value.asMap())
        for (const JsonEntry &entry : *map)
            if (entry.value.isNumber())
                store(values, audible, entry.key, entry.value.toNumber());
}

void loadAudible(const Json &value, VolumeMap &audible)
{
    if (const JsonMap *map = value.asMap())
        for (const JsonEntry &entry : *map) {
            const double volume = entry.value.toNumber();
            // The audible maps exist to undo a mute, so they never hold 0.
            if (!entry.key.isEmpty() && entry.value.isNumber() && std::isfinite(volume) && volume > 0)
                audible.insert(entry.key, std::clamp(volume, 0.0, 2.0));
        }
}

} // namespace

void ParticipantAudio::set(const QString &userId, double volume)
{
    store(_volumes, _audible, userId, volume);
}

void ParticipantAudio::setStream(const QString &userId, double volume)
{
    store(_streams, _audibleStreams, userId, volume);
}

double ParticipantAudio::toggleMute(const QString &userId)
{
    return toggle(_volumes, _audible, userId);
}

double ParticipantAudio::toggleStreamMute(const QString &userId)
{
    return toggle(_streams, _audibleStreams, userId);
}

void ParticipantAudio::load(const JsonMap &map)
{
    _volumes.clear();
    _streams.clear();
    _audible.clear();
    _audibleStreams.clear();
    // The chosen volumes go first because they also fill the audible maps; the saved audible
    // values then overwrite those. With volume 0 and audible 1.5 saved, the next toggle gives 1.5.
    loadChosen(map[u"volumes"], _volumes, _audible);
    loadChosen(map[u"streams"], _streams, _audibleStreams);
    loadAudible(map[u"audible"], _audible);
    loadAudible(map[u"audible_streams"], _audibleStreams);
}

JsonMap ParticipantAudio::toJson() const
{
    JsonMap json;
    json.insert(u"volumes"_s, _volumes.toJson());
    json.insert(u"streams"_s, _streams.toJson());
    json.insert(u"audible"_s, _audible.toJson());
    json.insert(u"audible_streams"_s, _audibleStreams.toJson());
    return json;
}

} // namespace plimor
