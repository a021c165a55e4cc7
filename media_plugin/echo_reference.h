#pragma once

#include <QtGlobal>

#include <atomic>
#include <map>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;
typedef struct _GstClock GstClock;

namespace plimor {

// What the echo canceller hears as "the far end": one pipeline per process
// that mixes every far end's audio (as it leaves its volume) and ends in the
// echo probe that the capture chain's canceller reads from.
//
// The canceller reads the probe as a queue, 10 ms per capture buffer, so
// whatever the queue holds is delay the canceller must bridge. The mix is
// therefore fed only while a capture cancels echo, and the queue starts
// empty with each capture: far ends that played before the microphone
// opened would otherwise put seconds of old audio in front of it.
class EchoReference {
public:
    static EchoReference &instance();
    static constexpr const char *probeName = "plimor-echo-probe";

    // The capture chain calls these around a capture that cancels echo.
    // The probe must exist before the canceller starts. The canceller
    // matches the far end's audio to the microphone's by running time, so
    // the mix runs on the capture's clock and from its base time.
    bool prepare();
    bool startFeeding(GstClock *clock, quint64 baseTime);
    void stopFeeding();
    bool feeding() const { return _feeding.load(std::memory_order_acquire); }

    // A far end's branch into the mix: 16-bit mono at 48 kHz. The returned
    // source belongs to the mix; hand it back with removeFarEnd.
    GstElement *addFarEnd();
    void removeFarEnd(GstElement *source);
    // Streaming thread of a far end: its next buffer (taken over).
    void push(GstElement *source, GstBuffer *buffer);

    // A far end's audio joins the mix as its speaker plays it: its tap holds
    // the audio for the playback latency its pipeline reports (the
    // speaker's buffer among it), up to this long. A far end whose speaker
    // is later still loses audio at its tap, and its echo cannot be
    // cancelled.
    static constexpr quint64 longestHeldLatency = 2000'000'000;
    // Streaming thread of a far end: how late its speaker plays (ns).
    void setPlaybackLatency(GstElement *source, quint64 latency);
    // The latest speaker among the far ends (ns), and whether every far end
    // reaches the mix in time.
    quint64 slowestPlaybackLatency();
    bool farEndsInTime() { return slowestPlaybackLatency() <= longestHeldLatency; }

private:
    EchoReference() = default;
    bool ensurePipeline();

    std::mutex _lock;
    GstElement *_pipeline = nullptr;
    GstElement *_mixer = nullptr;
    std::atomic<bool> _feeding{false};
    std::map<GstElement *, quint64> _playbackLatencies;
};

} // namespace plimor
