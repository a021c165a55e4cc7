#pragma once

// webrtcbin's statistics in the words of webrtc-stats, which is what the
// library reads. webrtcbin names its members in its own words
// ("packets-received"), labels the kind of every stream of a bundle after
// one of them, swaps its local and remote candidates and measures nothing
// inside the media; the plugin puts in what it knows and measures itself.

#include "media_plugin/media_meters.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

typedef struct _GstStructure GstStructure;

namespace plimor {

// What the plugin knows of one RTP stream of a connection.
struct StatsStream {
    QString kind;
    QString trackIdentifier;
    // A sent stream's "media-source" report.
    QString mediaSourceId;
    // The codec's RTP clock rate; 0 when unknown.
    int clockRate = 0;
    std::shared_ptr<AudioLevelMeter> audio;
    std::shared_ptr<FrameMeter> frames;
};

// One sent track: its "media-source" report.
struct StatsMediaSource {
    QString id;
    QString kind;
    QString trackIdentifier;
    std::shared_ptr<AudioLevelMeter> audio;
    std::shared_ptr<FrameMeter> frames;
};

struct StatsContext {
    // By SSRC: the streams this side sends and those it receives.
    QHash<quint32, StatsStream> sent;
    QHash<quint32, StatsStream> received;
    QList<StatsMediaSource> mediaSources;
    // The statistics of one sender or receiver: RTP reports of other
    // streams are left out (a bundle puts every stream in the engine's
    // answer).
    bool onlyKnownStreams = false;
};

// The engine's statistics reply as the channel's report list: maps of
// "id", "type", "timestamp" (microseconds) and "values", whose members are
// webrtc-stats names only. Safe on any thread.
QVariantList webrtcStats(const GstStructure *reply, const StatsContext &context);

} // namespace plimor
