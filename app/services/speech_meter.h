#pragma once

// Who is speaking in a peer-to-peer call, from the WebRTC statistics of a
// voice track: a level from each reading and a speaking flag that holds a
// little past the last loud one, so that a word's pauses do not blink.

#include <QHash>
#include <QString>
#include <QVariantList>

#include <optional>

namespace plimor {

class SpeechMeter {
public:
    // Microseconds: the hold ends at exactly this distance from the last
    // loud reading.
    static constexpr qint64 defaultHold = 600000;
    static constexpr double defaultThreshold = 0.02;

    SpeechMeter() = default;

    // Reads the reports of `type` (each {"id", "type", "values"} as the
    // media plugin gives them) at `now` (microseconds). A silent reading
    // (muted, deafened, no gain) is never speaking and shows level 0. True
    // when the speaking flag changed.
    bool read(const QVariantList &reports, const QString &type, qint64 now, bool silent = false);
    void reset();

    double threshold = defaultThreshold;
    qint64 hold = defaultHold;
    bool speaking = false;
    double level = 0;
    // Report id to its cumulative (total audio energy, total samples
    // duration) at the previous reading.
    QHash<QString, std::pair<double, double>> energies;
    std::optional<qint64> lastVoiceAt;
};

} // namespace plimor
