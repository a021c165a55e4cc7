#pragma once

// What the plugin measures of the media it sends and receives, for the
// statistics: webrtcbin counts packets and bytes but never looks inside
// them. Each meter has one writer, a streaming thread that only stores
// atomics, and any number of readers.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

typedef struct _GstPad GstPad;

namespace plimor {

// Audio level in webrtc-stats terms: the energy of a sample is its value
// (full scale 1) squared times its duration, summed over every sample the
// meter saw; the level is the root of the energy over duration of the
// latest window.
class AudioLevelMeter {
public:
    // Seconds of audio each published level covers.
    static constexpr double windowSeconds = 0.1;

    struct Reading {
        double audioLevel = 0;
        double totalAudioEnergy = 0;
        double totalSamplesDuration = 0;
    };

    // Writer. `squares` is the sum over the frames of the mean square of a
    // frame's channels.
    void add(double squares, std::size_t frames, int sampleRate) noexcept;
    void addSamples(const float *samples, std::size_t frames, int channels, int sampleRate) noexcept;
    void addSamples(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate) noexcept;

    // None before the first audio.
    std::optional<Reading> reading() const noexcept;

private:
    void publish(double level) noexcept;

    // The writer's own state.
    double _windowEnergy = 0;
    double _windowDuration = 0;
    double _energy = 0;
    double _duration = 0;
    double _level = 0;
    bool _started = false;

    // What readers see, consistent through the sequence number (odd while
    // the writer is storing).
    std::atomic<std::uint64_t> _sequence{0};
    std::atomic<double> _publishedLevel{0};
    std::atomic<double> _publishedEnergy{0};
    std::atomic<double> _publishedDuration{0};
};

// Frame size and rate: the size of the latest frame and the frames counted
// in the last whole second, in tenths of a second.
class FrameMeter {
public:
    struct Reading {
        int width = 0;
        int height = 0;
        // None until the meter has counted for a whole second.
        std::optional<double> framesPerSecond;
    };

    // Writer; `nowUs` is monotonic time in microseconds.
    void frame(int width, int height, std::int64_t nowUs) noexcept;
    void frame(int width, int height) noexcept;

    std::optional<Reading> reading(std::int64_t nowUs) const noexcept;
    std::optional<Reading> reading() const noexcept;

private:
    static constexpr std::int64_t slotUs = 100'000;
    static constexpr std::size_t slotsPerSecond = 10;
    // Each slot packs its tenth of a second (upper bits) with its count.
    static constexpr int countBits = 20;
    std::array<std::atomic<std::uint64_t>, 16> _slots{};
    std::atomic<std::int64_t> _firstUs{-1};
    // Width in the upper half, height in the lower.
    std::atomic<std::uint64_t> _size{0};
};

// Pad probes that feed a meter from the buffers crossing a pad (raw audio
// in 16-bit or float samples; raw video); the probe keeps the meter alive.
void measureAudio(GstPad *pad, std::shared_ptr<AudioLevelMeter> meter);
void measureFrames(GstPad *pad, std::shared_ptr<FrameMeter> meter);

// What is measured of the far end's track that arrived on one of the
// connection's pads, kept on that pad.
struct ReceivedMeters {
    std::shared_ptr<AudioLevelMeter> audio;
    std::shared_ptr<FrameMeter> frames;
};
// The meters of the pad (made on first use when `create`); safe from any
// thread.
ReceivedMeters receivedMeters(GstPad *receiverPad, bool create);

} // namespace plimor
