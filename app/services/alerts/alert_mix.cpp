/*
 * Reads a built-in sound's WAV bytes into shared samples and adds the playing sounds together
 * block by block. `add` turns samples into a voice with its own position, and successive `mix`
 * calls move that position on, so a sound continues where the previous block stopped. A one-shot
 * voice leaves by itself and its id is answered once; a looping one stays until `remove` or
 * `clear`.
 */
#include "services/alerts/alert_mix.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace plimor {

namespace {

quint16 read16(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 read32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace

std::optional<AlertSamples> readAlertWav(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    bool formatSeen = false;
    // Chunk by chunk: a header of four letters and a length, then the body,
    // padded to an even length.
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray name = wav.mid(at, 4);
        const qsizetype length = read32(wav, at + 4);
        const qsizetype body = at + 8;
        // Past this check the body lies within `wav`, so the reads below are bounded by `length`
        // alone.
        if (length > wav.size() - body)
            return std::nullopt;
        if (name == "fmt ") {
            if (length < 16 || read16(wav, body) != 1 || read16(wav, body + 2) != 1 ||
                read32(wav, body + 4) != alertSampleRate || read16(wav, body + 14) != 16)
                return std::nullopt;
            formatSeen = true;
        } else if (name == "data") {
            if (!formatSeen || length < 2)
                return std::nullopt;
            // An odd last byte is dropped: a length of 5 gives 2 samples.
            QList<qint16> samples(length / 2);
            for (qsizetype index = 0; index < samples.size(); ++index)
                samples[index] = qint16(read16(wav, body + 2 * index));
            return std::make_shared<const QList<qint16>>(std::move(samples));
        }
        at = body + length + (length & 1);
    }
    return std::nullopt;
}

quint64 AlertMix::add(AlertSamples samples, double volume, bool loop)
{
    const quint64 id = ++_lastId;
    // Empty samples still get an id but no voice: a looping voice without samples would keep `mix`
    // from ever filling its block.
    if (samples && !samples->isEmpty())
        _voices.insert(id, Voice{std::move(samples), 0, float(std::clamp(volume, 0.0, 1.0)), loop});
    return id;
}

void AlertMix::remove(quint64 id)
{
    _voices.remove(id);
}

QList<quint64> AlertMix::mix(qint16 *out, qsizetype count)
{
    std::vector<float> sum(size_t(count), 0.0F);
    QList<quint64> ended;
    for (auto voice = _voices.begin(); voice != _voices.end();) {
        const QList<qint16> &samples = *voice->samples;
        qsizetype written = 0;
        while (written < count) {
            // A loop of 3 samples filling a block of 8 goes in runs of 3, 3 and 2, and the next
            // block starts at sample 2.
            const qsizetype run = std::min(count - written, samples.size() - voice->next);
            for (qsizetype index = 0; index < run; ++index)
                sum[size_t(written + index)] += voice->volume * float(samples[voice->next + index]);
            written += run;
            voice->next += run;
            if (voice->next < samples.size())
                continue;
            if (!voice->loop)
                break;
            voice->next = 0;
        }
        if (!voice->loop && voice->next >= samples.size()) {
            ended.append(voice.key());
            voice = _voices.erase(voice);
        } else {
            ++voice;
        }
    }
    // Summed in float and cut only here: two voices at 30000 give 60000, which becomes 32767
    // instead of wrapping round.
    for (qsizetype index = 0; index < count; ++index)
        out[index] = qint16(std::clamp(sum[size_t(index)], -32768.0F, 32767.0F));
    return ended;
}

} // namespace plimor
