#pragma once

// A mono 16-bit PCM WAV of a quiet 440 Hz tone, header written field by
// field, for tests that play a real sound.

#include <QByteArray>
#include <QtEndian>

#include <cmath>

namespace plimor::test {

inline QByteArray toneWav(int milliseconds, int rate = 8000)
{
    const int samples = rate * milliseconds / 1000;
    const quint32 dataSize = quint32(samples) * 2;
    QByteArray wav;
    auto put32 = [&wav](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 4);
    };
    auto put16 = [&wav](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        wav.append(bytes, 2);
    };
    wav.append("RIFF");
    put32(36 + dataSize);
    wav.append("WAVE");
    wav.append("fmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // one channel
    put32(quint32(rate));
    put32(quint32(rate) * 2); // bytes a second
    put16(2);                 // bytes a frame
    put16(16);                // bits a sample
    wav.append("data");
    put32(dataSize);
    for (int i = 0; i < samples; ++i)
        put16(quint16(qint16(2000 * std::sin(2 * M_PI * 440 * i / rate))));
    return wav;
}

} // namespace plimor::test
