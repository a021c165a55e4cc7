#pragma once

// What the alert sounds play through: the samples of a built-in sound and
// the mix of the sounds playing at once, kept apart from the sound server
// so that its rules hold without one.

#include <QByteArray>
#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace plimor {

// The one format every built-in sound has and the output plays.
constexpr int alertSampleRate = 44100;

using AlertSamples = std::shared_ptr<const QList<qint16>>;

// The samples of a WAV file of 16-bit mono PCM at `alertSampleRate`;
// nothing for any other file, or one without a sample.
std::optional<AlertSamples> readAlertWav(const QByteArray &wav);

// The sounds playing at once, each at its own volume, once or looping
// until removed.
class AlertMix {
public:
    quint64 add(AlertSamples samples, double volume, bool loop);
    void remove(quint64 id);
    void clear() { _voices.clear(); }
    bool playing() const { return !_voices.isEmpty(); }

    // Writes the next `count` samples of the mix (silence where nothing
    // plays) and answers the sounds played once that ended in them.
    QList<quint64> mix(qint16 *out, qsizetype count);

private:
    struct Voice {
        AlertSamples samples;
        qsizetype next = 0;
        float volume = 1;
        bool loop = false;
    };
    QHash<quint64, Voice> _voices;
    quint64 _lastId = 0;
};

} // namespace plimor
