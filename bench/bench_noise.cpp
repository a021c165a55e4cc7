// One 10 ms frame through the noise engine in each mode, the same frame
// through the capture chain's noise processor (format checks, downmix,
// timing, write-back), and the rnnoise call alone beside them. The capture thread has 10 ms for everything it does;
// the engine should take well under one of them.
#include "media_plugin/noise/plimor_noise.h"
#include "media_plugin/noise/rnnoise_module.h"
#include "media_plugin/noise_processor.h"
#include "tests/media_plugin/noise/test_signals.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace plimor::noise::test;

namespace {

// A second of speech-like sound over room noise, replayed in a loop.
const std::vector<Frame> &microphone()
{
    static const std::vector<Frame> frames = [] {
        SignalSource source(5);
        std::vector<Frame> result;
        for (int i = 0; i < 100; ++i) {
            result.push_back(source.next(i % 40 < 25 ? Signal::Vowel : Signal::WhiteNoise, 0.01f));
        }
        return result;
    }();
    return frames;
}

void frameInMode(benchmark::State &state)
{
    PlimorNoiseState *engine = plimor_noise_create(1);
    if (!engine) {
        state.SkipWithError("no engine");
        return;
    }
    plimor_noise_configure(engine, static_cast<unsigned>(state.range(0)), 0, 0.5f);
    const std::vector<Frame> &input = microphone();
    size_t next = 0;
    Frame frame{};
    float *channels[] = {frame.data()};
    for (auto _ : state) {
        frame = input[next++ % input.size()];
        benchmark::DoNotOptimize(plimor_noise_process(engine, channels, 1, kFrame, 48000));
        benchmark::ClobberMemory();
    }
    plimor_noise_destroy(engine);
}
BENCHMARK(frameInMode)->ArgName("mode")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void processorBufferInMode(benchmark::State &state)
{
    plimor::PlimorNoiseProcessor processor;
    if (!processor.capture().engine()) {
        state.SkipWithError("no engine");
        return;
    }
    processor.initialize(48000, 1);
    processor.configure(
        QVariantMap{{QStringLiteral("mode"), plimor::PlimorNoiseCapture::modeName(int(state.range(0)))}});
    const std::vector<Frame> &input = microphone();
    size_t next = 0;
    Frame frame{};
    for (auto _ : state) {
        frame = input[next++ % input.size()];
        processor.process(frame.data(), kFrame, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(processorBufferInMode)->ArgName("mode")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void rnnoiseAlone(benchmark::State &state)
{
    PlimorRnnoise *denoiser = plimor_rnnoise_create();
    if (!denoiser) {
        state.SkipWithError("no denoiser");
        return;
    }
    std::vector<Frame> input = microphone();
    for (Frame &frame : input) {
        for (float &sample : frame) {
            sample *= 32768.0f;
        }
    }
    size_t next = 0;
    Frame output{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            plimor_rnnoise_process_frame(denoiser, output.data(), input[next++ % input.size()].data()));
        benchmark::ClobberMemory();
    }
    plimor_rnnoise_destroy(denoiser);
}
BENCHMARK(rnnoiseAlone)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
