#pragma once

// The statistics of one user's connection as the connection details view
// reads them: the raw reports of a call or voice room (a reading), and the
// route, round trip, loss, jitter, rates and video sizes made of them (a
// snapshot). Rates and loss come from the growth of counters between two
// readings, so the sampler keeps the previous reading's counters.

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace plimor {

// One statistics report of a connection, as the WebRTC engine gives it.
struct ConnectionStat {
    QString id;
    QString type;
    QVariantMap values;
    // "camera" or "screen" for video; none for audio.
    std::optional<QString> media;
    // The remote user whose connection gave the report; empty on the relay
    // server.
    QString scope;
};

// The raw statistics of one user's connection.
struct ConnectionReading {
    QList<ConnectionStat> stats;
    // "sfu", or "unknown" for a peer-to-peer reading (the sampler decides).
    QString route;
    // The relay server's host in a relay reading.
    std::optional<QString> server;
};

// One video stream of a snapshot.
struct ConnectionMedia {
    // "camera", "screen", or "video" when the report does not say.
    QString kind;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<double> framesPerSecond;
};

struct ConnectionSnapshot {
    // "p2p", "turn", or the reading's route when no candidate pair decided.
    QString route;
    // The reading's server, else up to three relay hosts.
    std::optional<QString> server;
    std::optional<double> rttMs;
    // Fraction of packets lost, 0 to 1.
    std::optional<double> loss;
    std::optional<double> jitterMs;
    std::optional<double> sendBps;
    std::optional<double> receiveBps;
    // At most 32.
    QList<ConnectionMedia> media;
};

// Turns readings into snapshots for one view at a time. Each sample
// measures against the counters of the sample before it.
class ConnectionStatsSampler {
public:
    static constexpr qsizetype maxCounters = 128;
    static constexpr qsizetype maxMedia = 32;

    // `now` is the call's clock in microseconds.
    ConnectionSnapshot sample(const QList<ConnectionStat> &stats, qint64 now, const QString &route,
                              const std::optional<QString> &server);
    // The next sample has no rates: its counters would span the pause.
    void reset() { _previous.clear(); }

private:
    struct Counters {
        qint64 at = 0;
        std::optional<double> bytes;
        std::optional<double> packetsReceived;
        std::optional<double> packetsLost;
    };

    // Counter key (scope:type:id) to what the previous sample read.
    QHash<QString, Counters> _previous;
};

// A statistics member as a number: finite, of any sign; anything else (text,
// NaN, infinity) counts as absent.
std::optional<double> finiteNumber(const QVariant &value);

// A statistics member as a figure: a finite, non-negative number; anything
// else (text, NaN, a negative counter) counts as absent.
std::optional<double> usableNumber(const QVariant &value);

// A counter read as a whole number: truncated, 0 for none or for a value too
// large to count exactly.
qint64 wholeCounter(std::optional<double> number);

// A statistics member that is a text; none for any other kind.
std::optional<QString> textMember(const QVariantMap &values, const QString &name);
// A statistics member that is exactly true.
bool trueMember(const QVariantMap &values, const QString &name);

// The engine's quality word ("good", "medium", "bad" or "unknown") of the
// relay room client's connection quality or of the engine's own words.
QString normalizeVoiceQuality(const QString &word);
// "turn" when either end of the selected pair is a relay candidate.
QString candidatePath(const QString &localType, const QString &remoteType);

} // namespace plimor

Q_DECLARE_METATYPE(plimor::ConnectionSnapshot)
