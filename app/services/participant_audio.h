#pragma once

#include "core/json/json.h"

#include <QHash>
#include <QString>

namespace plimor {

// Per-participant playback volumes (0 to 2, 1 when unset) of voices and of
// screen-stream audio, with the last audible value to restore after a mute.
class ParticipantAudio {
public:
    QHash<QString, double> volumes;
    QHash<QString, double> streams;

    double volume(const QString &userId) const { return volumes.value(userId, 1.0); }
    double streamVolume(const QString &userId) const { return streams.value(userId, 1.0); }
    void set(const QString &userId, double volume);
    void setStream(const QString &userId, double volume);
    // 0, or the last audible value (1 by default) when already 0; stored.
    double toggleMute(const QString &userId);
    double toggleStreamMute(const QString &userId);
    // Replaces everything by the map's volumes; an empty map resets.
    void load(const JsonMap &map);
    JsonMap toJson() const;

private:
    QHash<QString, double> _audible;
    QHash<QString, double> _audibleStreams;
};

} // namespace plimor
