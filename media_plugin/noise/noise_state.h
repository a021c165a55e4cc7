// The engine's state block, private to the engine and its tests.
#pragma once

#include "media_plugin/noise/plimor_noise.h"
#include "media_plugin/noise/rnnoise_module.h"

#include <atomic>
#include <cstdint>

namespace plimor::noise {

inline constexpr uint32_t kFrameSize = PLIMOR_RNNOISE_FRAME_SIZE;
inline constexpr uint32_t kSampleRate = 48000;
inline constexpr uint32_t kModeMask = 0xf;
inline constexpr uint32_t kGateBit = 1u << 4;
inline constexpr uint32_t kSensitivityShift = 8;
inline constexpr uint32_t kDefaultConfiguration = (500u << kSensitivityShift) | PLIMOR_NOISE_STANDARD;

} // namespace plimor::noise

// Fields written by the processing thread and read elsewhere are relaxed
// atomics: whole 32-bit values that a reader may see one frame late.
// Everything after resetPending belongs to the processing thread alone.
struct PlimorNoiseState {
    PlimorRnnoise *denoiser = nullptr;
    uint32_t channelCount = 1;
    std::atomic<uint32_t> configuration{plimor::noise::kDefaultConfiguration};
    std::atomic<uint32_t> voiceProbability{0};
    std::atomic<uint32_t> framesProcessed{0};
    std::atomic<uint32_t> noiseFloor{60000};
    std::atomic<uint32_t> effectiveMode{PLIMOR_NOISE_STANDARD};
    std::atomic<uint32_t> resetPending{1};
    float inputFrame[plimor::noise::kFrameSize] = {};
    float denoisedFrame[plimor::noise::kFrameSize] = {};
    float delayedDryFrame[plimor::noise::kFrameSize] = {};
    float gateGain = 1.0f;
    float noiseFloorLevel = 0.001f;
    uint32_t gateHold = 0;
    float dryHighPassState[2] = {};
    float mixHighPassState[2] = {};
    float dryHighBand[plimor::noise::kFrameSize] = {};
    float mixedFrame[plimor::noise::kFrameSize] = {};
    float highBandBaseline = 0.0f;
    float restorationAmount = 0.0f;
    uint32_t burstRun = 0;
    uint32_t speechHang = 0;
};

namespace plimor::noise {

// Everything after the denoiser, for one frame whose input and denoised
// frames are filled: noise floor, statistics, mix, high-band restoration,
// gate and output. Tests drive it with a voice probability of their choosing.
void applyStages(PlimorNoiseState &engine, uint32_t configuration, float voiceProbability, float frameEnergy,
                 float *const *channels, uint32_t channelCount);

} // namespace plimor::noise
