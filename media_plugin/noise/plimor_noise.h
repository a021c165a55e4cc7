// The noise-suppression engine: rnnoise with a downmix in front and a
// noise-floor-dependent mix, high-band restoration and a voice gate behind
// it, on 10 ms frames of 480 samples at 48 kHz, samples in ±1.
//
// One thread processes; any other thread may configure, reset and read the
// statistics at the same time. plimor_noise_process takes no lock, allocates
// nothing and never waits. Every call taking an engine accepts null and then
// does nothing (or returns the value stated).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlimorNoiseState PlimorNoiseState;

// Mode numbers, as given to plimor_noise_configure.
enum {
    PLIMOR_NOISE_OFF = 0,
    PLIMOR_NOISE_STANDARD = 1,
    PLIMOR_NOISE_STRONG = 2,
    PLIMOR_NOISE_AUTOMATIC = 3,
    PLIMOR_NOISE_ISOLATION = 4,
};

typedef struct PlimorNoiseStats {
    uint32_t frames_processed;
    float noise_dbfs;
    float voice_probability;
    uint32_t effective_mode;
} PlimorNoiseStats;

// An engine for 1 or 2 channels, in standard mode with the gate off; null for
// another channel count or when memory is short.
PlimorNoiseState *plimor_noise_create(unsigned channel_count);
void plimor_noise_destroy(PlimorNoiseState *engine);

// The next processed frame starts from clean state.
void plimor_noise_reset(PlimorNoiseState *engine);

// A mode of 5 or more means standard; sensitivity runs from 0 (strictest
// gate) to 1 (most lenient), a non-finite value meaning 0.5.
void plimor_noise_configure(PlimorNoiseState *engine, unsigned mode, int gate_enabled, float sensitivity);

// Processes one frame in place. Returns -1 for a rejected call (another
// format than the engine's, a null pointer), 0 when the mode is off or
// standard (samples untouched), 1 when the frame was processed. A processed
// frame comes out 480 samples late and equal on every channel.
int plimor_noise_process(PlimorNoiseState *engine, float *const *channels, uint32_t channel_count, uint32_t frames,
                         uint32_t sample_rate);

float plimor_noise_voice_probability(const PlimorNoiseState *engine);
void plimor_noise_get_stats(const PlimorNoiseState *engine, PlimorNoiseStats *stats);

#ifdef __cplusplus
}
#endif
