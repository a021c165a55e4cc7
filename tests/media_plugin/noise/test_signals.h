// Synthetic microphone signals for the noise engine's tests and benchmark:
// 10 ms frames at 48 kHz, samples in ±1.
#pragma once

#include <QMetaType>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace plimor::noise::test {

inline constexpr int kFrame = 480;
using Frame = std::array<float, kFrame>;

enum class Signal {
    Silence,
    WhiteNoise,   // about -40 dBFS
    ToneInNoise,  // 440 Hz at -12 dBFS over -40 dBFS noise
    Vowel,        // a voiced, formant-shaped pulse train with a little noise
    HighBandHiss, // noise differentiated twice: nearly all above 3 kHz
    Clipping,     // a square wave at four times full scale
};

// One source is one running signal: time, vowel phase and hiss history carry over from frame to
// frame, so consecutive frames join without a break. The same seed and the same sequence of calls
// give the same samples, which lets tests compare outputs bit for bit.
class SignalSource {
public:
    explicit SignalSource(uint32_t seed = 7) : _random(seed) {}

    // `noiseLevel` scales the noise of `WhiteNoise` and `ToneInNoise`; the other signals ignore
    // it. The default 0.01 is the -40 dBFS named above.
    Frame next(Signal signal, float noiseLevel = 0.01f)
    {
        Frame frame{};
        for (float &sample : frame) {
            sample = nextSample(signal, noiseLevel);
            ++_time;
        }
        return frame;
    }

private:
    float noise() { return _normal(_random); }

    float nextSample(Signal signal, float noiseLevel)
    {
        const double t = static_cast<double>(_time) / 48000.0;
        switch (signal) {
        case Signal::Silence:
            return 0.0f;
        case Signal::WhiteNoise:
            return noiseLevel * noise();
        case Signal::ToneInNoise:
            return static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * t)) + noiseLevel * noise();
        case Signal::Vowel: {
            const double pitch = 120 + 20 * std::sin(2 * M_PI * 3 * t);
            // The pitch sways between 100 and 140 Hz, so the phase is summed sample by sample;
            // computing it as pitch times time would make it jump about.
            _phase += 2 * M_PI * pitch / 48000.0;
            double sample = 0;
            // The 29 harmonics reach at most 29 * 140 = 4060 Hz, well below the 24 kHz limit, so
            // none folds back.
            for (int harmonic = 1; harmonic < 30; ++harmonic) {
                const double frequency = harmonic * pitch;
                const double formants = std::exp(-std::pow((frequency - 700) / 200, 2)) +
                                        0.6 * std::exp(-std::pow((frequency - 1200) / 250, 2)) +
                                        0.3 * std::exp(-std::pow((frequency - 2500) / 300, 2)) + 0.05;
                sample += formants * std::sin(harmonic * _phase) * 3 / harmonic;
            }
            sample *= 0.1 * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t));
            return static_cast<float>(sample) + 0.003f * noise();
        }
        case Signal::HighBandHiss: {
            const float white = noise();
            const float once = white - _previous[0];
            // In full this is x[n] - 2x[n-1] + x[n-2], with zeros standing in before the first
            // sample.
            const float twice = once - _previous[1];
            _previous = {white, once};
            return 0.1f * twice;
        }
        case Signal::Clipping:
            return std::sin(2 * M_PI * 200 * t) >= 0 ? 4.0f : -4.0f;
        }
        return 0.0f;
    }

    std::mt19937 _random;
    std::normal_distribution<float> _normal{0.0f, 1.0f};
    int64_t _time = 0;
    double _phase = 0;
    std::array<float, 2> _previous{};
};

} // namespace plimor::noise::test

// Lets a test's data table hold a `Signal` column.
Q_DECLARE_METATYPE(plimor::noise::test::Signal)
