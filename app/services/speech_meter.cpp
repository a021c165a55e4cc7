/*
 * Turns a batch of statistics reports into a level and a speaking flag. Each read takes the
 * loudest of the reported levels and of the levels worked out from how far the energy counters
 * moved since the previous read, so the counters kept per report id link one call to the next. The
 * flag then follows from the time of the last loud reading, and reset forgets all of it.
 */
#include "services/speech_meter.h"

#include "services/connection_stats.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace plimor {

namespace {

std::optional<double> statsNumber(const QVariantMap &values, const QString &name)
{
    return finiteNumber(values.value(name));
}

} // namespace

bool SpeechMeter::read(const QVariantList &reports, const QString &type, qint64 now, bool silent)
{
    double loudest = 0;
    QSet<QString> seen;
    for (const QVariant &item : reports) {
        const QVariantMap report = item.toMap();
        if (report.value(u"type"_s).toString() != type)
            continue;
        const QVariantMap values = report.value(u"values"_s).toMap();
        const QVariant kind = values.contains(u"kind"_s) ? values.value(u"kind"_s) : values.value(u"mediaType"_s);
        if (kind.isValid() && kind.toString() != u"audio")
            continue;
        loudest = std::max(loudest, statsNumber(values, u"audioLevel"_s).value_or(0));
        const std::optional<double> energy = statsNumber(values, u"totalAudioEnergy"_s);
        const std::optional<double> duration = statsNumber(values, u"totalSamplesDuration"_s);
        if (!energy || !duration)
            continue;
        const QString id = report.value(u"id"_s).toString();
        // A second report under one id would measure against the first's
        // counters of this very reading.
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const std::optional<std::pair<double, double>> previous =
            energies.contains(id) ? std::optional(energies.value(id)) : std::nullopt;
        energies.insert(id, {*energy, *duration});
        if (!previous)
            continue;
        // Energy over time is a mean square, so its root is an amplitude: 0.02 gained over 0.5
        // seconds gives sqrt(0.04) = 0.2.
        const double grown = *duration - previous->second;
        const double gained = *energy - previous->first;
        // Counters that went back belong to a restarted source: no interval.
        if (grown > 0 && gained >= 0)
            loudest = std::max(loudest, std::sqrt(gained / grown));
    }
    // An id absent from this reading is forgotten, so one that returns later starts a new baseline
    // instead of being measured across the gap.
    for (auto it = energies.begin(); it != energies.end();)
        it = seen.contains(it.key()) ? std::next(it) : energies.erase(it);

    if (!silent && loudest > threshold)
        lastVoiceAt = now;
    // With the default hold, a loud reading at 1000000 keeps the flag up at 1599999 and lets it
    // drop at 1600000.
    const bool speakingNow = !silent && lastVoiceAt && now - *lastVoiceAt < hold;
    level = silent ? 0 : std::clamp(loudest, 0.0, 1.0);
    const bool changed = speakingNow != speaking;
    speaking = speakingNow;
    return changed;
}

void SpeechMeter::reset()
{
    speaking = false;
    level = 0;
    energies.clear();
    lastVoiceAt.reset();
}

} // namespace plimor
