/*
 * Runs one 480-sample frame at a time through the denoiser, then through a mix, a high-band
 * restoration and a gate. plimor_noise_process checks the call, reads the packed configuration
 * word once, downmixes to mono, runs the denoiser and hands over to applyStages, which writes the
 * same result to each channel. Control calls touch atomics only: configure publishes a word and
 * reset raises a flag, and the processing thread picks both up at the start of its next frame.
 * Filters, counters and delayed frame therefore need no lock.
 */
#include "media_plugin/noise/noise_state.h"
#include "media_plugin/noise/plimor_noise.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace plimor::noise;

namespace {

// The denoiser works on ±32768 while the stages around it work in ±1: samples are multiplied by
// this on the way in and divided on the way out.
constexpr float kFullScale = 32768.0f;

// Second-order Butterworth high-pass at 3000 Hz for 48 kHz.
constexpr float kHighPassB0 = 0.757076383f;
// The three B coefficients sum to practically zero, so a constant offset in the input dies out.
constexpr float kHighPassB1 = -1.51415277f;
constexpr float kHighPassB2 = 0.757076383f;
constexpr float kHighPassA1 = -1.45424354f;
constexpr float kHighPassA2 = 0.57406193f;

constexpr float kGateClosed = 0.03f; // about -30 dB
// At 10 ms a frame, 14 frames after the last open one stay open and the 15th starts to close.
constexpr uint32_t kGateHoldFrames = 15;
constexpr uint32_t kSpeechHangFrames = 40; // 400 ms
constexpr uint32_t kLongestFricative = 40; // a longer high-band burst is noise
// The run stops counting here; above kLongestFricative its exact length no longer matters.
constexpr uint32_t kLongestBurstRun = 100;

// The state carries over from frame to frame, so each signal needs its own pair. state[0] has to
// be updated first, because it takes the old state[1].
float highPass(float x, float state[2])
{
    float y = kHighPassB0 * x + state[0];
    state[0] = kHighPassB1 * x - kHighPassA1 * y + state[1];
    state[1] = kHighPassB2 * x - kHighPassA2 * y;
    return y;
}

// Covers a fixed fraction of the remaining distance: from 0.03 toward 1 at 0.02, the first step
// adds 0.0194.
float moveToward(float value, float target, float upRate, float downRate)
{
    return value + (target - value) * (target > value ? upRate : downRate);
}

// Decaying filter and gate states would otherwise sink into denormals, which
// cost a hundred times more on the audio thread. The caller's mode comes back
// on the way out.
class FlushDenormals {
public:
    FlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _saved = _mm_getcsr();
        // Bit 15 flushes tiny results to zero and bit 6 reads tiny inputs as zero; the other bits
        // stay as the caller had them.
        _mm_setcsr(_saved | 0x8040); // flush to zero, denormals are zero
#elif defined(__aarch64__)
        _saved = __builtin_aarch64_get_fpcr();
        __builtin_aarch64_set_fpcr(_saved | (1u << 24));
#endif
    }
    ~FlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(_saved);
#elif defined(__aarch64__)
        __builtin_aarch64_set_fpcr(_saved);
#endif
    }
    // A copy would write the saved mode back a second time, at the end of its own life.
    FlushDenormals(const FlushDenormals &) = delete;
    FlushDenormals &operator=(const FlushDenormals &) = delete;

private:
    unsigned _saved = 0;
};

// Runs on the processing thread once resetPending is taken. The gate starts open, so the first
// words are not swallowed. The other frame buffers need no clearing, as each frame fills them
// before reading them.
void resetProcessingState(PlimorNoiseState &engine)
{
    plimor_rnnoise_reset(engine.denoiser);
    std::fill(std::begin(engine.delayedDryFrame), std::end(engine.delayedDryFrame), 0.0f);
    engine.gateHold = 0;
    engine.gateGain = 1.0f;
    engine.noiseFloorLevel = 0.001f;
    std::fill(std::begin(engine.dryHighPassState), std::end(engine.dryHighPassState), 0.0f);
    std::fill(std::begin(engine.mixHighPassState), std::end(engine.mixHighPassState), 0.0f);
    engine.highBandBaseline = 0.0f;
    engine.restorationAmount = 0.0f;
    engine.burstRun = 0;
    engine.speechHang = 0;
}

// NaN would pass through std::clamp and then stay in the filter states for good, so non-finite
// samples become silence.
float clampedSample(float sample)
{
    return std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
}

} // namespace

// frameEnergy and v describe the current frame, while the dry signal used here is the previous
// one; the current input takes its place only in the last loop.
void plimor::noise::applyStages(PlimorNoiseState &engine, uint32_t word, float v, float frameEnergy,
                                float *const *channels, uint32_t channel_count)
{
    const uint32_t mode = word & kModeMask;
    // The floor learns only while speech is unlikely, 3% of the way per frame: from 0.001 toward
    // an rms of 0.011 it moves to 0.0013.
    if (v < 0.25f) {
        const float rms = std::sqrt(frameEnergy / static_cast<float>(kFrameSize));
        engine.noiseFloorLevel += 0.03f * (rms - engine.noiseFloorLevel);
    }
    // The inner limit keeps the logarithm finite, the outer one keeps the value fit for an
    // unsigned cast. It is stored as positive thousandths: a level of 0.001 gives 60000, which the
    // statistics turn into -60 dB.
    const float floorDb = std::max(0.0f, -20.0f * std::log10(std::max(engine.noiseFloorLevel, 0.000001f)));
    engine.noiseFloor.store(static_cast<uint32_t>(floorDb * 1000.0f), std::memory_order_relaxed);

    engine.framesProcessed.fetch_add(1, std::memory_order_relaxed);

    // Only automatic mode blends dry signal back in: at a floor of 0.001 the wet share is 0.65 +
    // 0.035 = 0.685.
    const bool automatic = mode == PLIMOR_NOISE_AUTOMATIC;
    // Full wet from a floor of 0.01 (about -40 dBFS): quiet rooms keep some
    // of the untouched voice.
    const float wet = automatic ? std::clamp(0.65f + 35.0f * engine.noiseFloorLevel, 0.65f, 1.0f) : 1.0f;

    float fullEnergy = 0.0f;
    float highEnergy = 0.0f;
    for (uint32_t i = 0; i < kFrameSize; ++i) {
        const float dry = engine.delayedDryFrame[i];
        const float high = highPass(dry, engine.dryHighPassState);
        engine.dryHighBand[i] = high;
        fullEnergy += dry * dry;
        highEnergy += high * high;
    }
    fullEnergy /= static_cast<float>(kFrameSize);
    highEnergy /= static_cast<float>(kFrameSize);

    // Higher sensitivity lowers the probability that opens the gate: 0 gives 0.65, 500 gives 0.4
    // and 1000 gives 0.15.
    const uint32_t sensitivity = word >> kSensitivityShift;
    const float threshold = 0.65f - 0.5f * (static_cast<float>(sensitivity) / 1000.0f);
    const bool gateActive = (word & kGateBit) != 0 || mode == PLIMOR_NOISE_ISOLATION;

    // The high band's baseline follows it outside bursts, so that a burst
    // stands out against the room's own hiss.
    float &baseline = engine.highBandBaseline;
    // A baseline of zero means that no high-band energy has been seen since the reset; the first
    // audible frame seeds it.
    const bool tracking = highEnergy > 1e-10f || baseline > 0.0f;
    if (baseline <= 0.0f && highEnergy > 1e-10f) {
        baseline = highEnergy;
    }
    if (tracking) {
        // The baseline drops at once to a quieter frame but rises slowly. Its lower limit keeps it
        // from returning to the unseeded zero.
        if (baseline > highEnergy) {
            baseline = std::max(highEnergy, 1e-10f);
        } else if (v < 0.25f) {
            if (highEnergy < 4.0f * baseline) {
                baseline += 0.05f * (highEnergy - baseline);
            } else {
                // A burst lifts the baseline by 2% a frame, so it keeps standing out; past 40
                // frames it counts as noise and is absorbed at 10% a frame.
                baseline *= engine.burstRun > kLongestFricative ? 1.1f : 1.02f;
            }
        } else {
            baseline *= 1.002f;
        }
    }

    // A burst must be audible, 16 times (12 dB) above the baseline and hold over a quarter of the
    // frame's energy. One frame that fails any test ends the run.
    if (tracking && highEnergy > 1e-7f && highEnergy > 16.0f * baseline && highEnergy > 0.25f * fullEnergy) {
        engine.burstRun = std::min(engine.burstRun + 1, kLongestBurstRun);
    } else {
        engine.burstRun = 0;
    }

    uint32_t requiredBurst = 3;
    if (v >= 0.5f) {
        engine.speechHang = kSpeechHangFrames;
        requiredBurst = 2;
    } else if (engine.speechHang > 0) {
        // Close to speech two burst frames are enough. The frame that brings the count to zero
        // already needs three again.
        --engine.speechHang;
        requiredBurst = engine.speechHang == 0 ? 3 : 2;
    }
    // A high-band burst of a few frames up to 400 ms is a fricative of
    // speech; a longer one is noise.
    const bool fricative = engine.burstRun >= requiredBurst && engine.burstRun <= kLongestFricative;

    float gateTarget = kGateClosed;
    if (v >= threshold || fricative) {
        engine.gateHold = kGateHoldFrames;
        gateTarget = 1.0f;
    } else if (engine.gateHold > 0) {
        --engine.gateHold;
        gateTarget = engine.gateHold == 0 ? kGateClosed : 1.0f;
    }
    // The hold above keeps counting with the gate inactive, so switching the gate on in mid-speech
    // finds a current count.
    if (!gateActive) {
        gateTarget = 1.0f;
    }

    // High energy at 16 times the baseline gives 1 - 2/16 = 0.875; at twice the baseline or less
    // nothing is restored.
    float restoration = tracking ? std::clamp(1.0f - 2.0f * baseline / std::max(highEnergy, 1e-12f), 0.0f, 1.0f) : 0.0f;
    restoration *= automatic ? 1.0f : 0.8f;
    const float restorationTarget = (v >= 0.5f || fricative) ? restoration : 0.0f;

    // The dry signal is the previous frame, lined up with the denoiser's
    // one-frame delay.
    for (uint32_t i = 0; i < kFrameSize; ++i) {
        engine.mixedFrame[i] = wet * engine.denoisedFrame[i] / kFullScale + (1.0f - wet) * engine.delayedDryFrame[i];
    }

    // Both ramps continue from the previous frame's last sample, which avoids a step at the frame
    // border.
    float gain = engine.gateGain;
    float restored = engine.restorationAmount;
    for (uint32_t i = 0; i < kFrameSize; ++i) {
        // The gate opens fast and closes slowly.
        gain = moveToward(gain, gateTarget, 0.02f, 0.002f);
        restored = moveToward(restored, restorationTarget, 0.01f, 0.0015f);
        const float mixed = engine.mixedFrame[i];
        const float mixedHigh = highPass(mixed, engine.mixHighPassState);
        // Swaps the mix's high band for the dry one in proportion to restored: 0 leaves the mix
        // alone, 1 replaces the band entirely. The swap can overshoot ±1, hence the clamp.
        const float out = std::clamp(gain * (mixed + restored * (engine.dryHighBand[i] - mixedHigh)), -1.0f, 1.0f);
        for (uint32_t channel = 0; channel < channel_count; ++channel) {
            channels[channel][i] = out;
        }
    }
    engine.gateGain = gain;
    engine.restorationAmount = restored;

    // Has to come last, since the loops above still need the previous frame.
    for (uint32_t i = 0; i < kFrameSize; ++i) {
        engine.delayedDryFrame[i] = engine.inputFrame[i] / kFullScale;
    }
}

extern "C" {

PlimorNoiseState *plimor_noise_create(unsigned channel_count)
{
    if (channel_count != 1 && channel_count != 2) {
        return nullptr;
    }
    auto *engine = new (std::nothrow) PlimorNoiseState;
    if (!engine) {
        return nullptr;
    }
    // Each engine owns its module instance, whose first frame is run here
    // rather than on the audio thread.
    engine->denoiser = plimor_rnnoise_create();
    // An engine without a denoiser is never handed out; processing and reset use the pointer
    // unchecked.
    if (!engine->denoiser) {
        delete engine;
        return nullptr;
    }
    engine->channelCount = channel_count;
    return engine;
}

void plimor_noise_destroy(PlimorNoiseState *engine)
{
    if (!engine) {
        return;
    }
    plimor_rnnoise_destroy(engine->denoiser);
    delete engine;
}

// Only raises a flag, because clearing the state here would race with a frame in progress.
void plimor_noise_reset(PlimorNoiseState *engine)
{
    if (engine) {
        engine->resetPending.store(1, std::memory_order_release);
    }
}

// Packs all settings into one word, so a frame never mixes old and new ones. Strong mode with the
// gate on at 0.5 gives (500 << 8) | 16 | 2 = 128018.
void plimor_noise_configure(PlimorNoiseState *engine, unsigned mode, int gate_enabled, float sensitivity)
{
    if (!engine) {
        return;
    }
    if (mode > PLIMOR_NOISE_ISOLATION) {
        mode = PLIMOR_NOISE_STANDARD;
    }
    if (!std::isfinite(sensitivity)) {
        sensitivity = 0.5f;
    }
    const auto thousandths = static_cast<uint32_t>(std::clamp(sensitivity, 0.0f, 1.0f) * 1000.0f);
    const uint32_t word = (thousandths << kSensitivityShift) | (gate_enabled ? kGateBit : 0u) | mode;
    const uint32_t previous = engine->configuration.exchange(word, std::memory_order_acq_rel);
    // Coming out of a pass-through mode, filters, gate and denoiser start clean.
    if ((previous & kModeMask) <= PLIMOR_NOISE_STANDARD && mode >= PLIMOR_NOISE_STRONG) {
        engine->resetPending.store(1, std::memory_order_release);
    }
}

int plimor_noise_process(PlimorNoiseState *engine, float *const *channels, uint32_t channel_count, uint32_t frames,
                         uint32_t sample_rate)
{
    if (!engine || !channels || sample_rate != kSampleRate || frames != kFrameSize ||
        channel_count != engine->channelCount) {
        return -1;
    }
    for (uint32_t channel = 0; channel < channel_count; ++channel) {
        if (!channels[channel]) {
            return -1;
        }
    }

    const uint32_t word = engine->configuration.load(std::memory_order_acquire);
    const uint32_t mode = word & kModeMask;
    engine->effectiveMode.store(mode, std::memory_order_relaxed);
    if (mode <= PLIMOR_NOISE_STANDARD) {
        // Raised on each pass-through frame, so the first processed frame afterwards starts clean.
        engine->resetPending.store(1, std::memory_order_relaxed);
        engine->voiceProbability.store(0, std::memory_order_relaxed);
        return 0;
    }

    FlushDenormals flush;

    // Taking and clearing the flag in one step leaves a request that arrives during this frame
    // pending for the next.
    if (engine->resetPending.exchange(0, std::memory_order_acq_rel) != 0) {
        resetProcessingState(*engine);
    }

    // Downmix, each channel clamped first so that one clipping channel
    // cannot push the sum out of range.
    float frameEnergy = 0.0f;
    for (uint32_t i = 0; i < kFrameSize; ++i) {
        float sum = 0.0f;
        for (uint32_t channel = 0; channel < channel_count; ++channel) {
            sum += clampedSample(channels[channel][i]);
        }
        // Channels at 1.0 and 0.5 average to 0.75, which reaches the denoiser as 24576.
        const float mono = sum / static_cast<float>(channel_count);
        engine->inputFrame[i] = mono * kFullScale;
        frameEnergy += mono * mono;
    }

    float voice = plimor_rnnoise_process_frame(engine->denoiser, engine->denoisedFrame, engine->inputFrame);
    if (voice < 0.0f) {
        // The module trapped: this frame's denoised part is silence, and the
        // next frame starts from a clean denoiser.
        voice = 0.0f;
        engine->resetPending.store(1, std::memory_order_relaxed);
    }
    const float v = std::clamp(voice, 0.0f, 1.0f);
    engine->voiceProbability.store(static_cast<uint32_t>(v * 1000000.0f), std::memory_order_relaxed);

    // Runs after a trap too, so the delayed dry frame still advances and the output keeps its
    // timing.
    applyStages(*engine, word, v, frameEnergy, channels, channel_count);
    return 1;
}

float plimor_noise_voice_probability(const PlimorNoiseState *engine)
{
    if (!engine) {
        return 0.0f;
    }
    return static_cast<float>(engine->voiceProbability.load(std::memory_order_relaxed)) / 1000000.0f;
}

void plimor_noise_get_stats(const PlimorNoiseState *engine, PlimorNoiseStats *stats)
{
    if (!engine || !stats) {
        return;
    }
    // The values are loaded one by one and may come from neighbouring frames.
    stats->frames_processed = engine->framesProcessed.load(std::memory_order_relaxed);
    stats->noise_dbfs = static_cast<float>(engine->noiseFloor.load(std::memory_order_relaxed)) / -1000.0f;
    stats->voice_probability = plimor_noise_voice_probability(engine);
    stats->effective_mode = engine->effectiveMode.load(std::memory_order_relaxed);
}

} // extern "C"
