#pragma once

#include "core/json/json.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace plimor {

// Volumes by user id that remember the order users were first given one, so
// that the JSON form and the engines' replay of volumes follow the user's
// own order of changes.
class VolumeMap {
public:
    bool contains(const QString &userId) const { return _values.contains(userId); }
    double value(const QString &userId, double fallback) const { return _values.value(userId, fallback); }
    void insert(const QString &userId, double value);
    void clear();
    bool isEmpty() const { return _order.isEmpty(); }
    QList<std::pair<QString, double>> entries() const;
    JsonMap toJson() const;

private:
    QList<QString> _order;
    QHash<QString, double> _values;
};

// Per-participant playback volumes (0 to 2, 1 when unset) of voices and of
// screen-stream audio, with the last audible value to restore after a mute.
class ParticipantAudio {
public:
    double volume(const QString &userId) const { return _volumes.value(userId, 1.0); }
    double streamVolume(const QString &userId) const { return _streams.value(userId, 1.0); }
    // Clamped to 0..2; an empty id or a value that is not finite is ignored.
    void set(const QString &userId, double volume);
    void setStream(const QString &userId, double volume);
    // 0, or the last audible value (1 by default) when already 0; stored.
    double toggleMute(const QString &userId);
    double toggleStreamMute(const QString &userId);
    // Replaces everything by the map's volumes; an empty map resets.
    void load(const JsonMap &map);
    JsonMap toJson() const;

    // The chosen volumes in the order users first got one.
    QList<std::pair<QString, double>> voiceVolumes() const { return _volumes.entries(); }
    QList<std::pair<QString, double>> streamVolumes() const { return _streams.entries(); }

private:
    VolumeMap _volumes;
    VolumeMap _streams;
    VolumeMap _audible;
    VolumeMap _audibleStreams;
};

// Where remote audio would be routed to the platform's playback session.
// The desktop plays every remote track through the media plugin's own sink,
// so there is nothing to route: each operation does nothing on purpose.
class RemotePlayback {
public:
    void apply() const {}
    void release() const {}
};

} // namespace plimor
