/*
 * Checks the noise engine on two levels. Most tests feed whole frames through the C functions and
 * look at the return code, the samples changed in place, the statistics and some fields of the
 * engine's state. The gate and fricative tests instead call the stages behind the denoiser
 * directly with a chosen voice probability, so that their thresholds and frame counts can be hit
 * exactly. Signals come from seeded sources, so two engines can be given the same input and their
 * outputs compared bit for bit. A configuration is set first and takes effect with the next frame
 * processed.
 */
#include "media_plugin/noise/noise_state.h"
#include "media_plugin/noise/plimor_noise.h"
#include "support/test_main/test_main.h"
#include "test_signals.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace plimor::noise;
using namespace plimor::noise::test;

namespace {

// Lets `Engine` own the C handle, so an engine is destroyed even when a failing check returns
// early from a test. For a refused creation the pointer is null and `unique_ptr` skips the
// deleter.
struct EngineDeleter {
    void operator()(PlimorNoiseState *engine) const { plimor_noise_destroy(engine); }
};
using Engine = std::unique_ptr<PlimorNoiseState, EngineDeleter>;

// Sensitivity is fixed at 0.5 here; tests that need another value configure the engine again. When
// creation fails, the empty pointer is returned unconfigured.
Engine makeEngine(unsigned channels = 1, unsigned mode = PLIMOR_NOISE_STANDARD, bool gate = false)
{
    Engine engine(plimor_noise_create(channels));
    if (engine) {
        plimor_noise_configure(engine.get(), mode, gate ? 1 : 0, 0.5f);
    }
    return engine;
}

// Overwrites `frame` with the result, so callers keep a copy when they need the input later. The
// engine answers 1 for a processed frame, 0 for one passed through untouched and -1 for a refused
// call.
int processMono(PlimorNoiseState *engine, Frame &frame)
{
    float *channels[] = {frame.data()};
    return plimor_noise_process(engine, channels, 1, kFrame, 48000);
}

PlimorNoiseStats statsOf(const PlimorNoiseState *engine)
{
    // Zeroed first because a call with a null engine leaves the struct as it was.
    PlimorNoiseStats stats{};
    plimor_noise_get_stats(engine, &stats);
    return stats;
}

float rms(const Frame &frame)
{
    double sum = 0;
    for (float sample : frame) {
        sum += double(sample) * sample;
    }
    return float(std::sqrt(sum / kFrame));
}

// Compares bytes, not values: a NaN never equals itself, and 0.0 equals -0.0, so `==` would fail
// on untouched NaN samples and miss a changed sign of zero.
bool bitIdentical(const Frame &a, const Frame &b)
{
    return std::memcmp(a.data(), b.data(), sizeof(Frame)) == 0;
}

// The same input frames through an engine, collected.
std::vector<Frame> run(PlimorNoiseState *engine, const std::vector<Frame> &input)
{
    // Processing works in place, so a copy goes in and the same input can be given to another
    // engine.
    std::vector<Frame> output = input;
    for (Frame &frame : output) {
        processMono(engine, frame);
    }
    return output;
}

// `sensitivity` is in thousandths, 500 standing for 0.5. The gate flag stays clear because
// isolation closes its gate without it.
uint32_t isolationWord(uint32_t sensitivity)
{
    return (sensitivity << kSensitivityShift) | PLIMOR_NOISE_ISOLATION;
}

// One frame through the stages after the denoiser, with the denoiser taken
// as passing its input unchanged and reporting the given voice probability.
Frame stage(PlimorNoiseState &engine, const Frame &input, float voice, uint32_t configuration)
{
    float energy = 0;
    for (int i = 0; i < kFrame; ++i) {
        // The engine's frames hold samples at 16-bit scale, so 0.5 becomes 16384, whereas `energy`
        // is the plain sum of squares of the ±1 samples. Both frames get the same data, which is
        // what makes the denoiser look like a pass-through.
        engine.inputFrame[i] = input[i] * 32768.0f;
        engine.denoisedFrame[i] = input[i] * 32768.0f;
        energy += input[i] * input[i];
    }
    Frame output = input;
    float *channels[] = {output.data()};
    applyStages(engine, configuration, voice, energy, channels, 1);
    return output;
}

// Alternates 300 ms of white noise with 300 ms of vowel, beginning with noise: frames 0 to 29 are
// noise, 30 to 59 vowel, and so on. The same seed gives the same frames again.
std::vector<Frame> speechInNoise(int frames, uint32_t seed = 3)
{
    SignalSource source(seed);
    std::vector<Frame> input;
    for (int i = 0; i < frames; ++i) {
        input.push_back(source.next((i / 30) % 2 ? Signal::Vowel : Signal::WhiteNoise, 0.005f));
    }
    return input;
}

} // namespace

// Each test builds its own engines and signals, so nothing carries over from one to the next. A
// slot ending in `_data` fills the table from which Qt Test runs the slot of the same name, once
// per row.
class NoiseEngineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void create_data()
    {
        QTest::addColumn<unsigned>("channels");
        QTest::addColumn<bool>("created");
        QTest::newRow("no channel") << 0u << false;
        QTest::newRow("mono") << 1u << true;
        QTest::newRow("stereo") << 2u << true;
        QTest::newRow("three channels") << 3u << false;
    }

    // One or two channels are accepted; any other count in the table must give null and not an
    // engine.
    void create()
    {
        QFETCH(unsigned, channels);
        QFETCH(bool, created);
        Engine engine(plimor_noise_create(channels));
        QCOMPARE(engine != nullptr, created);
    }

    // Before the first frame the noise figure already reads -60 dBFS, not zero, which would mean
    // full scale. Mode 1 is the standard mode that `makeEngine` sets.
    void newEngineStatistics()
    {
        Engine engine = makeEngine();
        const PlimorNoiseStats stats = statsOf(engine.get());
        QCOMPARE(stats.frames_processed, 0u);
        QCOMPARE(stats.noise_dbfs, -60.0f);
        QCOMPARE(stats.voice_probability, 0.0f);
        QCOMPARE(stats.effective_mode, 1u);
    }

    void nullEngineIsHarmless()
    {
        Frame frame{};
        QCOMPARE(processMono(nullptr, frame), -1);
        plimor_noise_configure(nullptr, PLIMOR_NOISE_STRONG, 1, 0.5f);
        plimor_noise_reset(nullptr);
        plimor_noise_destroy(nullptr);
        QCOMPARE(plimor_noise_voice_probability(nullptr), 0.0f);
        // Filled with values that a fresh result would not have, so a write through the null
        // engine would show in the frame count.
        PlimorNoiseStats stats{7, -1.0f, 0.5f, 3};
        plimor_noise_get_stats(nullptr, &stats);
        QCOMPARE(stats.frames_processed, 7u);
        // The temporary engine lives until the end of the full expression, so the call gets a live
        // engine and only the output pointer is null.
        plimor_noise_get_stats(makeEngine().get(), nullptr);
    }

    // Each row breaks one condition and keeps the others valid, so a refusal can be traced to that
    // condition.
    void rejectedCalls_data()
    {
        QTest::addColumn<uint32_t>("frames");
        QTest::addColumn<uint32_t>("rate");
        QTest::addColumn<uint32_t>("channelCount");
        QTest::addColumn<bool>("nullChannel");
        QTest::newRow("441 frames") << 441u << 48000u << 1u << false;
        QTest::newRow("44.1 kHz") << 480u << 44100u << 1u << false;
        QTest::newRow("channel count differs from create") << 480u << 48000u << 2u << false;
        QTest::newRow("null channel pointer") << 480u << 48000u << 1u << true;
    }

    void rejectedCalls()
    {
        QFETCH(uint32_t, frames);
        QFETCH(uint32_t, rate);
        QFETCH(uint32_t, channelCount);
        QFETCH(bool, nullChannel);
        Engine engine = makeEngine(1, PLIMOR_NOISE_ISOLATION);
        SignalSource source;
        // One accepted frame first moves the statistics away from their starting values; a refused
        // call that reset or counted anything would then be noticed.
        Frame warm = source.next(Signal::Vowel);
        QCOMPARE(processMono(engine.get(), warm), 1);
        const PlimorNoiseStats before = statsOf(engine.get());

        Frame left = source.next(Signal::ToneInNoise);
        Frame right = left;
        const Frame original = left;
        // Two pointers are present even for a mono engine, so the row that claims two channels
        // describes a real array and is refused for the count alone.
        float *channels[] = {nullChannel ? nullptr : left.data(), right.data()};
        QCOMPARE(plimor_noise_process(engine.get(), channels, channelCount, frames, rate), -1);
        QVERIFY(bitIdentical(left, original));
        QVERIFY(bitIdentical(right, original));
        const PlimorNoiseStats after = statsOf(engine.get());
        QVERIFY(std::memcmp(&before, &after, sizeof before) == 0);
        // Here the array of channels itself is null, not a pointer inside it.
        QCOMPARE(plimor_noise_process(engine.get(), nullptr, 1, kFrame, 48000), -1);
    }

    void passThroughModes_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<uint32_t>("effective");
        QTest::newRow("off") << 0u << 0u;
        QTest::newRow("standard") << 1u << 1u;
        QTest::newRow("unknown mode becomes standard") << 9u << 1u;
    }

    void passThroughModes()
    {
        QFETCH(unsigned, mode);
        QFETCH(uint32_t, effective);
        // Starts in strong mode and processes one vowel frame, so there is a voice probability to
        // clear when the mode changes. The gate is then switched on as well, and must still leave
        // the samples alone in these modes.
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        SignalSource source;
        Frame speech = source.next(Signal::Vowel);
        processMono(engine.get(), speech);
        plimor_noise_configure(engine.get(), mode, 1, 0.5f);

        // Out-of-range and non-finite samples are left exactly as they came.
        Frame frame = source.next(Signal::Clipping);
        frame[3] = std::numeric_limits<float>::quiet_NaN();
        frame[4] = -std::numeric_limits<float>::infinity();
        Frame original = frame;
        QCOMPARE(processMono(engine.get(), frame), 0);
        QVERIFY(bitIdentical(frame, original));
        const PlimorNoiseStats stats = statsOf(engine.get());
        QCOMPARE(stats.effective_mode, effective);
        QCOMPARE(stats.voice_probability, 0.0f);
        // Counts the strong frame alone: frames passed through are not added.
        QCOMPARE(stats.frames_processed, 1u);
    }

    void processedOutputStaysInRange_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<Signal>("signal");
        for (unsigned mode : {PLIMOR_NOISE_STRONG, PLIMOR_NOISE_AUTOMATIC, PLIMOR_NOISE_ISOLATION}) {
            const QByteArray name = mode == PLIMOR_NOISE_STRONG      ? "strong"
                                    : mode == PLIMOR_NOISE_AUTOMATIC ? "automatic"
                                                                     : "isolation";
            QTest::newRow(name + ", tone in noise") << mode << Signal::ToneInNoise;
            QTest::newRow(name + ", vowel") << mode << Signal::Vowel;
            QTest::newRow(name + ", silence") << mode << Signal::Silence;
            QTest::newRow(name + ", clipping") << mode << Signal::Clipping;
            QTest::newRow(name + ", high-band hiss") << mode << Signal::HighBandHiss;
        }
    }

    // The right channel alternates between clipping and noise and carries a NaN and an infinity in
    // every frame. Neither may reach the output, which must be finite, within ±1 and the same on
    // both channels because the engine mixes them down to one signal.
    void processedOutputStaysInRange()
    {
        QFETCH(unsigned, mode);
        QFETCH(Signal, signal);
        Engine engine = makeEngine(2, mode, true);
        SignalSource source;
        for (int i = 0; i < 60; ++i) {
            Frame left = source.next(signal);
            Frame right = source.next(i % 2 ? Signal::Clipping : Signal::WhiteNoise);
            right[10] = std::numeric_limits<float>::quiet_NaN();
            right[11] = std::numeric_limits<float>::infinity();
            float *channels[] = {left.data(), right.data()};
            QCOMPARE(plimor_noise_process(engine.get(), channels, 2, kFrame, 48000), 1);
            for (int s = 0; s < kFrame; ++s) {
                QVERIFY2(std::isfinite(left[s]) && std::abs(left[s]) <= 1.0f, qPrintable(QString::number(s)));
                QCOMPARE(right[s], left[s]);
            }
        }
        const PlimorNoiseStats stats = statsOf(engine.get());
        QCOMPARE(stats.frames_processed, 60u);
        QCOMPARE(stats.effective_mode, mode);
        QVERIFY(stats.voice_probability >= 0.0f && stats.voice_probability <= 1.0f);
        QVERIFY(stats.noise_dbfs <= 0.0f);
    }

#if defined(__SSE__) || defined(__x86_64__)
    // Denormals are flushed only while a frame is processed.
    void callerFloatingPointModeIsKept()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        const unsigned before = _mm_getcsr();
        // Flush-to-zero and denormals-are-zero must both be off beforehand; if they were already
        // on, the check after the frame could not show that the engine puts the mode back.
        QCOMPARE(before & 0x8040u, 0u);
        SignalSource source;
        Frame frame = source.next(Signal::Vowel);
        QCOMPARE(processMono(engine.get(), frame), 1);
        QCOMPARE(_mm_getcsr(), before);
    }
#endif

    // A stereo frame goes through exactly as the mono frame of its clamped
    // average would.
    void stereoIsDownmixed_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("same on both channels") << 0;
        QTest::newRow("opposite channels cancel") << 1;
        QTest::newRow("clipping channel is clamped") << 2;
        QTest::newRow("non-finite sample counts as silence") << 3;
    }

    void stereoIsDownmixed()
    {
        // Kind 0 matches no case below, so left, right and the expected mono input all stay the
        // plain signal.
        QFETCH(int, kind);
        Engine stereo = makeEngine(2, PLIMOR_NOISE_AUTOMATIC);
        Engine mono = makeEngine(1, PLIMOR_NOISE_AUTOMATIC);
        SignalSource source;
        for (int i = 0; i < 20; ++i) {
            const Frame signal = source.next(Signal::Vowel);
            Frame left = signal;
            Frame right = signal;
            Frame expected = signal;
            for (int s = 0; s < kFrame; ++s) {
                switch (kind) {
                case 1:
                    right[s] = -signal[s];
                    expected[s] = 0.0f;
                    break;
                case 2:
                    left[s] = 3.0f;
                    right[s] = 0.5f;
                    // Clamping comes before averaging: 3.0 becomes 1.0, and (1.0 + 0.5) / 2 is
                    // 0.75. Averaging first would give 1.75, clamped to 1.0.
                    expected[s] = 0.75f;
                    break;
                case 3:
                    left[s] = std::numeric_limits<float>::quiet_NaN();
                    // The NaN counts as 0, so the average is half of the other channel.
                    expected[s] = signal[s] / 2;
                    break;
                }
            }
            float *channels[] = {left.data(), right.data()};
            QCOMPARE(plimor_noise_process(stereo.get(), channels, 2, kFrame, 48000), 1);
            // `expected` goes in as the hand-made downmix and comes out as the mono engine's
            // result, which both stereo channels must then match. The engines carry state, so both
            // must see all 20 frames in step.
            QCOMPARE(processMono(mono.get(), expected), 1);
            QVERIFY(bitIdentical(left, expected));
            QVERIFY(bitIdentical(right, expected));
        }
    }

    // The word holds the mode in its low bits, the gate as 16 and the sensitivity in thousandths
    // from bit 8 up. For mode 4, gate on and 0.25 that is 250 * 256 + 16 + 4 = 64020. Modes above
    // 4 fall back to standard, a sensitivity that is not finite becomes 500, and others are
    // clamped to 0 to 1000.
    void configurationWord_data()
    {
        QTest::addColumn<unsigned>("mode");
        QTest::addColumn<int>("gate");
        QTest::addColumn<float>("sensitivity");
        QTest::addColumn<uint32_t>("word");
        QTest::newRow("isolation with gate") << 4u << 1 << 0.25f << ((250u << 8) | 16u | 4u);
        QTest::newRow("any non-zero gate value") << 2u << -3 << 0.5f << ((500u << 8) | 16u | 2u);
        QTest::newRow("mode 9 is standard") << 9u << 0 << 0.5f << ((500u << 8) | 1u);
        QTest::newRow("mode 5 is standard") << 5u << 0 << 0.5f << ((500u << 8) | 1u);
        QTest::newRow("NaN sensitivity") << 3u << 0 << std::numeric_limits<float>::quiet_NaN() << ((500u << 8) | 3u);
        QTest::newRow("infinite sensitivity")
            << 3u << 0 << std::numeric_limits<float>::infinity() << ((500u << 8) | 3u);
        QTest::newRow("sensitivity above 1") << 3u << 0 << 1.7f << ((1000u << 8) | 3u);
        QTest::newRow("negative sensitivity") << 3u << 0 << -3.0f << 3u;
        // 0.0119 is 11.9 thousandths and is cut to 11; rounding would give 12.
        QTest::newRow("thousandths truncated") << 0u << 0 << 0.0119f << (11u << 8);
    }

    void configurationWord()
    {
        QFETCH(unsigned, mode);
        QFETCH(int, gate);
        QFETCH(float, sensitivity);
        QFETCH(uint32_t, word);
        Engine engine = makeEngine();
        // The default word stands for what `makeEngine` configures: standard mode, gate off,
        // sensitivity 0.5.
        QCOMPARE(engine->configuration.load(), kDefaultConfiguration);
        plimor_noise_configure(engine.get(), mode, gate, sensitivity);
        QCOMPARE(engine->configuration.load(), word);
    }

    // A reset must leave the denoiser exactly as a new one: the same frames
    // then come out bit for bit as from a fresh engine.
    void resetMatchesFreshEngine_data()
    {
        QTest::addColumn<bool>("throughReset");
        QTest::newRow("explicit reset") << true;
        QTest::newRow("switch from standard to strong") << false;
    }

    void resetMatchesFreshEngine()
    {
        QFETCH(bool, throughReset);
        // Isolation with the gate on, fed noise and speech in turn, leaves history in the denoiser
        // and in the gate, so anything a reset forgets can show up in the comparison.
        Engine used = makeEngine(1, PLIMOR_NOISE_ISOLATION, true);
        run(used.get(), speechInNoise(150, 11));
        if (throughReset) {
            // The engine is still in isolation here, and going from there to strong requests no
            // reset, so this call alone must clear the state.
            plimor_noise_reset(used.get());
        } else {
            // Going from a mode that passes frames through to one that processes them requests the
            // reset, even though no frame was fed in between.
            plimor_noise_configure(used.get(), PLIMOR_NOISE_STANDARD, 0, 0.5f);
        }
        plimor_noise_configure(used.get(), PLIMOR_NOISE_STRONG, 0, 0.5f);
        Engine fresh = makeEngine(1, PLIMOR_NOISE_STRONG);

        const std::vector<Frame> input = speechInNoise(120, 5);
        const std::vector<Frame> fromUsed = run(used.get(), input);
        const std::vector<Frame> fromFresh = run(fresh.get(), input);
        for (size_t i = 0; i < input.size(); ++i) {
            QVERIFY2(bitIdentical(fromUsed[i], fromFresh[i]), qPrintable(QStringLiteral("frame %1").arg(i)));
        }
        // 150 frames before and 120 after: the frame counter runs on through a reset.
        QCOMPARE(statsOf(used.get()).frames_processed, 270u);
    }

    // Between two processing modes the state carries on: no reset.
    void switchBetweenProcessingModesKeepsState()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        const std::vector<Frame> input = speechInNoise(40);
        // Processing frames first carries out any reset left over from setting the engine up, so
        // the flag starts from 0.
        run(engine.get(), input);
        QCOMPARE(engine->resetPending.load(), 0u);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_ISOLATION, 0, 0.5f);
        QCOMPARE(engine->resetPending.load(), 0u);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_AUTOMATIC, 1, 0.9f);
        QCOMPARE(engine->resetPending.load(), 0u);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_OFF, 0, 0.5f);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_ISOLATION, 0, 0.5f);
        // No frame is fed between the two calls, so the flag is still raised; it waits for the
        // processing side to carry out the reset.
        QCOMPARE(engine->resetPending.load(), 1u);
    }

    // The word is read once per frame: a change lands on the next frame, in
    // both directions.
    void configurationChangesBetweenFrames()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        SignalSource source;
        Frame frame = source.next(Signal::ToneInNoise);
        QCOMPARE(processMono(engine.get(), frame), 1);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_OFF, 0, 0.5f);
        frame = source.next(Signal::ToneInNoise);
        const Frame original = frame;
        QCOMPARE(processMono(engine.get(), frame), 0);
        QVERIFY(bitIdentical(frame, original));
        QCOMPARE(statsOf(engine.get()).effective_mode, 0u);
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_AUTOMATIC, 0, 0.5f);
        // The same frame can go in again because the off mode left it untouched.
        QCOMPARE(processMono(engine.get(), frame), 1);
        QCOMPARE(statsOf(engine.get()).effective_mode, 3u);
        // The frame that passed through in off mode is not counted, so two of the three remain.
        QCOMPARE(statsOf(engine.get()).frames_processed, 2u);
    }

    // Another thread reconfigures while frames flow; every frame is either
    // untouched or processed, and the output stays sound.
    void configuringFromAnotherThread()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        std::atomic<bool> done{false};
        std::thread configurer([&] {
            unsigned step = 0;
            while (!done.load()) {
                // The steps run through modes 0 to 4 and the unknown 5, both gate settings and
                // sensitivities from 0.0 to 1.0.
                plimor_noise_configure(engine.get(), step % 6, int(step % 2), float(step % 11) / 10.0f);
                if (step % 7 == 0) {
                    plimor_noise_reset(engine.get());
                }
                PlimorNoiseStats stats{};
                plimor_noise_get_stats(engine.get(), &stats);
                ++step;
                std::this_thread::yield();
            }
        });
        SignalSource source;
        // Results are gathered in a flag and checked after the join. `QVERIFY` returns from the
        // test when it fails, and destroying a thread that is still joinable would end the
        // program.
        bool sound = true;
        for (int i = 0; i < 300 && sound; ++i) {
            Frame frame = source.next(i % 40 < 20 ? Signal::Vowel : Signal::Clipping);
            const Frame original = frame;
            const int result = processMono(engine.get(), frame);
            if (result == 0) {
                sound = bitIdentical(frame, original);
            } else {
                sound = result == 1;
                for (float sample : frame) {
                    sound = sound && std::isfinite(sample) && std::abs(sample) <= 1.0f;
                }
            }
        }
        // The thread loops until it sees this flag and uses the engine by reference, so it must be
        // stopped and joined before the engine goes out of scope.
        done = true;
        configurer.join();
        QVERIFY(sound);
    }

    // Engines on different threads share nothing: each gives what it gives
    // alone.
    void enginesOnSeparateThreads()
    {
        const std::vector<Frame> input = speechInNoise(200, 9);
        Engine reference = makeEngine(1, PLIMOR_NOISE_ISOLATION);
        const std::vector<Frame> expected = run(reference.get(), input);

        // The array never moves, so the references held by the threads stay valid. Each thread
        // writes its own element and merely reads the shared input, so no lock is needed; the
        // results are read after all joins.
        std::vector<Frame> outputs[3];
        std::vector<std::thread> threads;
        for (auto &output : outputs) {
            threads.emplace_back([&input, &output] {
                Engine engine = makeEngine(1, PLIMOR_NOISE_ISOLATION);
                output = run(engine.get(), input);
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        for (const auto &output : outputs) {
            QCOMPARE(output.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                QVERIFY(bitIdentical(output[i], expected[i]));
            }
        }
    }

    void isolationGateOnNoiseAndSpeech()
    {
        // Both engines get the same noise; the strong one, with its gate off, shows how much the
        // denoiser removes alone, so the difference is the gate's work.
        Engine isolation = makeEngine(1, PLIMOR_NOISE_ISOLATION);
        Engine strong = makeEngine(1, PLIMOR_NOISE_STRONG);
        SignalSource source;
        float isolated = 0;
        float plain = 0;
        for (int i = 0; i < 150; ++i) {
            Frame a = source.next(Signal::WhiteNoise, 0.005f);
            Frame b = a;
            processMono(isolation.get(), a);
            processMono(strong.get(), b);
            isolated = rms(a);
            plain = rms(b);
        }
        // Noise alone: the gate has closed to -30 dB; without it, it stays open.
        QVERIFY(std::abs(isolation->gateGain - 0.03f) < 0.001f);
        QCOMPARE(strong->gateGain, 1.0f);
        // A closed gate scales by about 0.03; the limit of 0.05 leaves some room. Both levels are
        // those of the last noise frame, when the gate has long settled.
        QVERIFY2(isolated < plain * 0.05f, qPrintable(QStringLiteral("%1 vs %2").arg(isolated).arg(plain)));

        // A vowel opens it within a frame.
        Frame vowel = source.next(Signal::Vowel);
        int opened = -1;
        for (int i = 0; i < 30 && opened < 0; ++i) {
            processMono(isolation.get(), vowel);
            if (isolation->gateGain > 0.99f) {
                opened = i;
            }
            vowel = source.next(Signal::Vowel);
        }
        // `opened` is the index of the first vowel frame that brings the gain above 0.99. Up to 5
        // is accepted, so at most six frames or 60 ms; -1 means that it did not open within 30
        // frames.
        QVERIFY2(opened >= 0 && opened <= 5, qPrintable(QString::number(opened)));
    }

    // After the frame that triggered the gate it stays fully open for that
    // frame and 14 more, then starts closing toward -30 dB.
    void gateHoldsFifteenFrames()
    {
        Engine engine = makeEngine();
        std::vector<float> gains;
        for (int i = 0; i < 40; ++i) {
            // The frames are silent, so no high-band burst can hold the gate open; the voice value
            // of the first frame is the one trigger.
            stage(*engine, Frame{}, i == 0 ? 0.9f : 0.0f, isolationWord(500));
            gains.push_back(engine->gateGain);
        }
        // Indexes 0 to 14 are the triggering frame and the 14 after it, 150 ms in all. The gain
        // may first drop at index 15 and must have settled by index 39.
        for (int i = 0; i < 15; ++i) {
            QCOMPARE(gains[i], 1.0f);
        }
        QVERIFY(gains[15] < 1.0f);
        QVERIFY(std::abs(gains.back() - 0.03f) < 0.001f);
    }

    // The voice probability needed falls from 0.65 at sensitivity 0 to 0.15 at 1000. The rows sit
    // just below and exactly on these limits: reaching the limit is enough to open the gate.
    void gateThresholdFollowsSensitivity_data()
    {
        QTest::addColumn<uint32_t>("sensitivity");
        QTest::addColumn<float>("voice");
        QTest::addColumn<bool>("opens");
        QTest::newRow("strictest gate, voice 0.64") << 0u << 0.64f << false;
        QTest::newRow("strictest gate, voice 0.65") << 0u << 0.65f << true;
        QTest::newRow("most lenient gate, voice 0.14") << 1000u << 0.14f << false;
        QTest::newRow("most lenient gate, voice 0.15") << 1000u << 0.15f << true;
    }

    void gateThresholdFollowsSensitivity()
    {
        QFETCH(uint32_t, sensitivity);
        QFETCH(float, voice);
        QFETCH(bool, opens);
        Engine engine = makeEngine();
        // Twenty frames without voice outlast a hold of 15, so nothing earlier keeps the gate
        // open.
        for (int i = 0; i < 20; ++i) {
            stage(*engine, Frame{}, 0.0f, isolationWord(sensitivity));
        }
        stage(*engine, Frame{}, voice, isolationWord(sensitivity));
        // A trigger sets the hold to 15, so finding exactly 15 here means that the last frame was
        // the one that triggered.
        QCOMPARE(engine->gateHold == 15, opens);
    }

    // A high-band burst of a few frames up to 400 ms over a quiet room is a
    // fricative: it opens the gate and brings back the dry high band. Shortly
    // after confident speech two frames suffice, otherwise three.
    void highBandBurstIsFricative_data()
    {
        QTest::addColumn<float>("voice");
        QTest::addColumn<int>("burstFrames");
        QTest::addColumn<bool>("opens");
        QTest::newRow("two frames, no speech") << 0.05f << 2 << false;
        QTest::newRow("three frames, no speech") << 0.05f << 3 << true;
        // At sensitivity 0 a voice of 0.6 is still below the 0.65 needed, so the gate cannot open
        // on the voice alone; it merely lowers the number of burst frames required.
        QTest::newRow("two frames during speech") << 0.6f << 2 << true;
    }

    void highBandBurstIsFricative()
    {
        QFETCH(float, voice);
        QFETCH(int, burstFrames);
        QFETCH(bool, opens);
        Engine engine = makeEngine();
        SignalSource source;
        // 600 ms of quiet noise closes the gate and gives the engine a low background for the
        // burst to stand out from.
        for (int i = 0; i < 60; ++i) {
            stage(*engine, source.next(Signal::WhiteNoise, 0.001f), 0.05f, isolationWord(0));
        }
        QVERIFY(engine->gateGain < 0.05f);
        // The dry high band is the previous frame's: one quiet frame more
        // lets the last burst frame count.
        for (int i = 0; i <= burstFrames; ++i) {
            const Signal signal = i < burstFrames ? Signal::HighBandHiss : Signal::WhiteNoise;
            stage(*engine, source.next(signal, 0.001f), voice, isolationWord(0));
        }
        // The hold still being 15 shows that the trigger came with the very last frame, the quiet
        // one after the burst.
        QCOMPARE(engine->gateHold == 15, opens);
        QCOMPARE(engine->gateGain > 0.5f, opens);
        QCOMPARE(engine->restorationAmount > 0.1f, opens);
    }

    // A hiss that goes on past 400 ms is noise: the gate closes again once
    // the burst is longer than 40 frames and the hold has run out.
    void longHighBandHissIsNoise()
    {
        Engine engine = makeEngine();
        SignalSource source;
        for (int i = 0; i < 60; ++i) {
            stage(*engine, source.next(Signal::WhiteNoise, 0.001f), 0.05f, isolationWord(0));
        }
        std::vector<float> gains;
        for (int i = 0; i < 75; ++i) {
            // 750 ms of hiss, with a voice value too low to open the gate, so the burst rule alone
            // decides.
            stage(*engine, source.next(Signal::HighBandHiss), 0.05f, isolationWord(0));
            gains.push_back(engine->gateGain);
        }
        QVERIFY(gains[10] > 0.99f);
        // Index 50 is past the 40-frame limit but inside the hold: 40 + 15 puts the start of
        // closing near index 55, which leaves the gate time to shut by index 74.
        QVERIFY(gains[50] > 0.99f);
        QVERIFY2(gains.back() < 0.05f, qPrintable(QString::number(gains.back())));
        QVERIFY(engine->burstRun > 40);
        QVERIFY(engine->restorationAmount < 0.01f);
    }

    // With the real denoiser: a short hiss over a quiet room opens the gate.
    void highBandBurstOpensGateThroughDenoiser()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_ISOLATION);
        // Sensitivity 0 demands the highest voice probability, which makes it harder for the
        // denoiser's own voice estimate to open the gate in place of the burst rule.
        plimor_noise_configure(engine.get(), PLIMOR_NOISE_ISOLATION, 0, 0.0f);
        SignalSource source;
        // All calls share one source, so time and hiss history run on from the quiet part into the
        // burst.
        auto feed = [&](Signal signal, int frames) {
            for (int i = 0; i < frames; ++i) {
                Frame frame = source.next(signal, 0.001f);
                processMono(engine.get(), frame);
            }
        };
        feed(Signal::WhiteNoise, 100);
        QVERIFY(engine->gateGain < 0.05f);
        // Eight frames are 80 ms: more than the three a burst needs without speech and far below
        // the 400 ms at which it counts as noise.
        feed(Signal::HighBandHiss, 8);
        QVERIFY(engine->gateGain > 0.99f);
        QVERIFY(engine->restorationAmount > 0.5f);
    }

    void noiseFloorFollowsLevel()
    {
        Engine engine = makeEngine(1, PLIMOR_NOISE_STRONG);
        SignalSource source;
        for (int i = 0; i < 200; ++i) {
            Frame frame = source.next(Signal::WhiteNoise, 0.001f);
            processMono(engine.get(), frame);
        }
        // A noise level of 0.001 is 20 * log10(0.001) = -60 dBFS, so adding 60 leaves the error,
        // which may be up to 2 dB.
        QVERIFY(std::abs(statsOf(engine.get()).noise_dbfs + 60.0f) < 2.0f);
        // The noise then rises by about 30 dB, and the estimate has four seconds to climb after it
        // instead of taking the louder noise for speech.
        for (int i = 0; i < 400; ++i) {
            Frame frame = source.next(Signal::WhiteNoise, 0.03f);
            processMono(engine.get(), frame);
        }
        // About -30.5 dBFS.
        const float expected = 20.0f * std::log10(0.03f);
        const PlimorNoiseStats stats = statsOf(engine.get());
        QVERIFY2(std::abs(stats.noise_dbfs - expected) < 2.0f, qPrintable(QString::number(stats.noise_dbfs)));
        QCOMPARE(stats.frames_processed, 600u);
    }
};

PLIMOR_TEST_GUILESS_MAIN(NoiseEngineTest)
#include "tst_noise_engine.moc"
