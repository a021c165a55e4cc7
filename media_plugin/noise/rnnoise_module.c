#include "rnnoise_module.h"

#include "rnnoise_wasm.h"
#include "wasm-rt-impl.h"

#include <pthread.h>
#include <setjmp.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

// The module's exports under their short names (wasm-objdump -x shows them).
#define module_call_ctors Z_rnnoiseZ_d
#define module_rnnoise_create Z_rnnoiseZ_f
#define module_malloc Z_rnnoiseZ_g
#define module_rnnoise_process_frame Z_rnnoiseZ_j

// The layout of rnnoise's DenoiseState and RNNModel inside this very module
// (the build pins it by checksum): rnnoise_init clears the whole state, then
// sets the model and callocs the three recurrent-layer states. Calling it
// again would leak those three blocks and allocate new ones, so the reset
// below does the same clearing by hand and keeps the blocks.
enum {
    kStateSize = 18492,
    kStateModel = 18476,
    kStateVadGru = 18480,
    kStateNoiseGru = 18484,
    kStateDenoiseGru = 18488,
    kModelVadGruSize = 8,
    kModelNoiseGruSize = 16,
    kModelDenoiseGruSize = 24,
    kFrameBytes = PLIMOR_RNNOISE_FRAME_SIZE * sizeof(float),
};

// The module's imports: its heap growth and its copy of large blocks.
struct Z_a_instance_t {
    wasm_rt_memory_t *memory;
};

struct PlimorRnnoise {
    Z_rnnoise_instance_t module;
    struct Z_a_instance_t imports;
    uint32_t state;
    uint32_t input;
    uint32_t output;
    uint32_t stackPointer;
    uint32_t gruStates[3];
    uint32_t gruBytes[3];
};

static atomic_uint_fast64_t heapGrowths;

u32 Z_aZ_a(struct Z_a_instance_t *imports, u32 requestedSize)
{
    wasm_rt_memory_t *memory = imports->memory;
    uint64_t pages = ((uint64_t)requestedSize + 65535u) / 65536u;
    if (pages <= memory->pages) {
        return 1;
    }
    if (pages > memory->max_pages || wasm_rt_grow_memory(memory, (uint32_t)(pages - memory->pages)) == (uint32_t)-1) {
        return 0;
    }
    atomic_fetch_add(&heapGrowths, 1);
    return 1;
}

void Z_aZ_b(struct Z_a_instance_t *imports, u32 destination, u32 source, u32 count)
{
    wasm_rt_memory_t *memory = imports->memory;
    if ((uint64_t)destination + count > memory->size || (uint64_t)source + count > memory->size) {
        wasm_rt_trap(WASM_RT_TRAP_OOB);
    }
    memmove(memory->data + destination, memory->data + source, count);
}

uint64_t plimor_rnnoise_heap_growths(void)
{
    return atomic_load(&heapGrowths);
}

static pthread_once_t moduleOnce = PTHREAD_ONCE_INIT;

static void initializeModule(void)
{
    wasm_rt_init();
    Z_rnnoise_init_module();
}

static uint8_t *memoryAt(PlimorRnnoise *denoiser, uint32_t address)
{
    return denoiser->module.w2c_c.data + address;
}

static uint32_t loadWord(PlimorRnnoise *denoiser, uint32_t address)
{
    uint32_t value;
    memcpy(&value, memoryAt(denoiser, address), sizeof value);
    return value;
}

static bool inMemory(PlimorRnnoise *denoiser, uint32_t address, uint64_t bytes)
{
    return address != 0 && address + bytes <= denoiser->module.w2c_c.size;
}

// Traps jump back here through this thread's own buffer. Every call into the
// module goes through one of the guarded helpers below, and the buffer is
// armed without saving the signal mask (no signal handler is involved, and
// saving it would cost a system call per frame).
static bool instantiate(PlimorRnnoise *denoiser)
{
    if (sigsetjmp(wasm_rt_jmp_buf, 0) != 0) {
        return false;
    }
    Z_rnnoise_instantiate(&denoiser->module, &denoiser->imports);
    return true;
}

static bool setUp(PlimorRnnoise *denoiser)
{
    if (sigsetjmp(wasm_rt_jmp_buf, 0) != 0) {
        return false;
    }
    module_call_ctors(&denoiser->module);
    denoiser->state = module_rnnoise_create(&denoiser->module, 0);
    denoiser->input = module_malloc(&denoiser->module, kFrameBytes);
    denoiser->output = module_malloc(&denoiser->module, kFrameBytes);
    return true;
}

// A state that does not look the way the constants above describe means a
// different module: refuse it rather than clear the wrong bytes later.
static bool readLayout(PlimorRnnoise *denoiser)
{
    if (!inMemory(denoiser, denoiser->state, kStateSize) || !inMemory(denoiser, denoiser->input, kFrameBytes) ||
        !inMemory(denoiser, denoiser->output, kFrameBytes)) {
        return false;
    }
    uint32_t model = loadWord(denoiser, denoiser->state + kStateModel);
    if (!inMemory(denoiser, model, kModelDenoiseGruSize + 4)) {
        return false;
    }
    const uint32_t stateOffsets[3] = {kStateVadGru, kStateNoiseGru, kStateDenoiseGru};
    const uint32_t sizeOffsets[3] = {kModelVadGruSize, kModelNoiseGruSize, kModelDenoiseGruSize};
    for (int i = 0; i < 3; ++i) {
        uint32_t units = loadWord(denoiser, model + sizeOffsets[i]);
        denoiser->gruStates[i] = loadWord(denoiser, denoiser->state + stateOffsets[i]);
        denoiser->gruBytes[i] = units * (uint32_t)sizeof(float);
        if (units == 0 || units > 4096 || !inMemory(denoiser, denoiser->gruStates[i], denoiser->gruBytes[i])) {
            return false;
        }
    }
    const uint8_t *fresh = memoryAt(denoiser, denoiser->state);
    for (uint32_t i = 0; i < kStateModel; ++i) {
        if (fresh[i] != 0) {
            return false;
        }
    }
    return true;
}

PlimorRnnoise *plimor_rnnoise_create(void)
{
    pthread_once(&moduleOnce, initializeModule);
    PlimorRnnoise *denoiser = calloc(1, sizeof *denoiser);
    if (!denoiser) {
        return NULL;
    }
    denoiser->imports.memory = &denoiser->module.w2c_c;
    if (!instantiate(denoiser)) {
        free(denoiser);
        return NULL;
    }
    denoiser->stackPointer = denoiser->module.w2c___stack_pointer;
    if (!denoiser->module.w2c_k.data || !setUp(denoiser) || !readLayout(denoiser)) {
        plimor_rnnoise_destroy(denoiser);
        return NULL;
    }
    denoiser->stackPointer = denoiser->module.w2c___stack_pointer;
    float silence[PLIMOR_RNNOISE_FRAME_SIZE] = {0};
    float ignored[PLIMOR_RNNOISE_FRAME_SIZE];
    if (plimor_rnnoise_process_frame(denoiser, ignored, silence) < 0) {
        plimor_rnnoise_destroy(denoiser);
        return NULL;
    }
    plimor_rnnoise_reset(denoiser);
    return denoiser;
}

void plimor_rnnoise_destroy(PlimorRnnoise *denoiser)
{
    if (!denoiser) {
        return;
    }
    Z_rnnoise_free(&denoiser->module);
    free(denoiser);
}

static bool guardedProcess(PlimorRnnoise *denoiser, float *voiceProbability)
{
    if (sigsetjmp(wasm_rt_jmp_buf, 0) != 0) {
        return false;
    }
    *voiceProbability =
        module_rnnoise_process_frame(&denoiser->module, denoiser->state, denoiser->output, denoiser->input);
    return true;
}

float plimor_rnnoise_process_frame(PlimorRnnoise *denoiser, float *out, const float *in)
{
    memcpy(memoryAt(denoiser, denoiser->input), in, kFrameBytes);
    float voiceProbability = 0.0f;
    if (!guardedProcess(denoiser, &voiceProbability)) {
        // A trap leaves the module's stack pointer where the failed call
        // had moved it.
        denoiser->module.w2c___stack_pointer = denoiser->stackPointer;
        memset(out, 0, kFrameBytes);
        return -1.0f;
    }
    memcpy(out, memoryAt(denoiser, denoiser->output), kFrameBytes);
    return voiceProbability;
}

void plimor_rnnoise_reset(PlimorRnnoise *denoiser)
{
    memset(memoryAt(denoiser, denoiser->state), 0, kStateModel);
    for (int i = 0; i < 3; ++i) {
        memset(memoryAt(denoiser, denoiser->gruStates[i]), 0, denoiser->gruBytes[i]);
    }
}
