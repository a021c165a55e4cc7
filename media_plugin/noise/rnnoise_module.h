// rnnoise as one private WebAssembly module instance (translated to C at
// build time), so that each engine owns its denoiser, heap and tables outright
// and the audio thread never shares anything with another engine.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PLIMOR_RNNOISE_FRAME_SIZE = 480 };

typedef struct PlimorRnnoise PlimorRnnoise;

// A fresh denoiser with the built-in model, already warmed up: its first frame
// (which builds the FFT tables and may grow the module's heap) has been run
// and forgotten. Null when memory cannot be had.
PlimorRnnoise *plimor_rnnoise_create(void);
void plimor_rnnoise_destroy(PlimorRnnoise *denoiser);

// Denoises 480 samples on the ±32768 scale; returns the voice probability of
// the frame, or a negative value when the module trapped (the output is then
// silence and the denoiser must be reset before it is used again).
float plimor_rnnoise_process_frame(PlimorRnnoise *denoiser, float *out, const float *in);

// Returns the denoiser to exactly the condition plimor_rnnoise_create left it
// in, reusing its memory: nothing is allocated or freed, inside the module or
// outside it.
void plimor_rnnoise_reset(PlimorRnnoise *denoiser);

// How many times any module instance grew its heap since the process started.
uint64_t plimor_rnnoise_heap_growths(void);

#ifdef __cplusplus
}
#endif
