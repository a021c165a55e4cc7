/*
 * Drives the noise processor with synthetic audio and checks the result from outside, at three
 * levels: direct calls with float buffers, preview calls with 16-bit clips or WAV bytes, and
 * method calls through a media host. The helpers build repeatable input, and the tests then
 * compare samples, the status map and the engine's packed configuration word. The direct tests
 * work on a processor of their own or on the static preview function. The two tests that reach the
 * processor behind the channel use the one held by the shared AudioManager, so they put its mode
 * back to the default themselves.
 */
#include "media_plugin/noise/noise_state.h"
#include "media_plugin/noise_processor.h"
#include "media_test_support.h"
#include "support/test_main/test_main.h"

#include <QtTest/QTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace plimor;
using namespace plimor::test;

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// A microphone recording as the library sends it: 16-bit little-endian
// mono at 48 kHz, a voice-like tone over hiss, of any length.
QByteArray recordedClip(int samples, unsigned seed = 7)
{
    // The fixed seed gives the same hiss on each run, so a test that compares energies does not
    // change its outcome by chance.
    std::mt19937 random(seed);
    std::normal_distribution<float> hiss(0.0f, 900.0f);
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        // The tone is switched every 4800 samples (100 ms), and hiss comes first: samples 0 to
        // 4799 are hiss alone, 4800 to 9599 carry the 220 Hz tone, and so on.
        // previewIsAlignedWithItsInput depends on this pattern to find a place where the tone
        // begins.
        const double voice = (i / 4800) % 2 ? 6000.0 * std::sin(2.0 * M_PI * 220.0 * i / 48000.0) : 0.0;
        // The sum is clamped before the cast because the hiss has no upper bound, and converting a
        // double outside the range of qint16 is undefined.
        const auto value = qint16(std::clamp(voice + double(hiss(random)), -32768.0, 32767.0));
        // The bytes are written low one first by hand, so the clip is little-endian on any host.
        // Going through quint16 keeps the shift below free of sign bits.
        bytes[2 * i] = char(quint16(value) & 0xff);
        bytes[2 * i + 1] = char(quint16(value) >> 8);
    }
    return bytes;
}

// Puts the plain 44-byte PCM header in front of the samples: mono, 48 kHz, 16 bits. An empty
// argument gives exactly those 44 bytes, which the "43 bytes" row relies on to be one byte short
// of a header.
QByteArray wavFile(const QByteArray &pcm)
{
    QByteArray wav;
    const auto put32 = [&](quint32 value) {
        for (int i = 0; i < 4; ++i)
            wav.append(char((value >> (8 * i)) & 0xff));
    };
    const auto put16 = [&](quint16 value) {
        wav.append(char(value & 0xff));
        wav.append(char(value >> 8));
    };
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's head make 36, plus the samples.
    put32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(48000);
    // Bytes per second, 48000 samples of 2 bytes; it has to agree with the rate above and the
    // block size below if the format is ever changed.
    put32(96000);
    put16(2);
    put16(16);
    wav.append("data");
    put32(quint32(pcm.size()));
    wav.append(pcm);
    return wav;
}

// The count is of single floats, not frames: a caller with interleaved channels passes frames
// times channels, such as 960 for 480 stereo frames. The values stay within 0.3 of zero, well
// inside full scale.
std::vector<float> noiseBuffer(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> samples(count);
    for (float &sample : samples)
        sample = noise(random);
    return samples;
}

// Reads the atomic word once, so the mode, gate and sensitivity taken from it belong to the same
// configuration.
uint32_t configurationWord(const PlimorNoiseCapture &capture)
{
    return capture.engine()->configuration.load();
}

// The order matters: the tests compare this list directly with the keys of a NoiseStatus. A new
// status entry has to be added here at the same position.
const QStringList statusKeys = {
    s("available"),
    s("nativeSupported"),
    s("previewSupported"),
    s("previewPlaybackSupported"),
    s("requestedMode"),
    s("effectiveMode"),
    s("engine"),
    s("captureActive"),
    s("channels"),
    s("frameSamples"),
    s("bands"),
    s("initializedRateHz"),
    s("sampleRateHz"),
    s("frameCount"),
    s("voiceProbability"),
    s("noiseDbfs"),
    s("processingMs"),
    s("algorithmicDelayMs"),
    s("reason"),
};

} // namespace

// A slot with a twin ending in _data runs once for each row of it, and builds its processor or
// host afresh each time.
class NoiseProcessorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusBeforeAnyAudio()
    {
        PlimorNoiseProcessor processor;
        const NoiseStatus status = processor.status();
        QCOMPARE(status.keys(), statusKeys);
        QCOMPARE(status.value(s("available")).toBool(), true);
        QCOMPARE(status.value(s("captureActive")).toBool(), false);
        QCOMPARE(status.value(s("channels")).toLongLong(), 1);
        QCOMPARE(status.value(s("frameSamples")).toLongLong(), 0);
        QCOMPARE(status.value(s("sampleRateHz")).toLongLong(), 0);
        QCOMPARE(status.value(s("initializedRateHz")).toLongLong(), 0);
        QCOMPARE(status.value(s("requestedMode")).toString(), s("standard"));
        QCOMPARE(status.value(s("effectiveMode")).toString(), s("standard"));
        QCOMPARE(status.value(s("engine")).toString(), s("rnnoise"));
        QCOMPARE(status.value(s("noiseDbfs")).toDouble(), -60.0);
        // Ten milliseconds is one 480-sample frame at 48 kHz, the amount by which the engine's
        // output trails its input.
        QCOMPARE(status.value(s("algorithmicDelayMs")).toInt(), 10);
        QCOMPARE(status.value(s("reason")).toString(), QString());
    }

    // The sensitivity column runs against the threshold: -45 dB gives 500, a lower threshold gives
    // more, and values beyond the range stop at 0 or 1000. Without a usable threshold it is 600.
    void configureReadsModeAndGate_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("gate");
        QTest::addColumn<int>("sensitivity");

        QTest::newRow("nothing") << QVariantMap{} << "standard" << false << 600;
        QTest::newRow("strong, gate") << args({{"mode", "strong"}, {"gateEnabled", true}}) << "strong" << true << 600;
        QTest::newRow("wrong case") << args({{"mode", "Strong"}}) << "standard" << false << 600;
        // A mode counts only as an exactly spelt name. A number or different capitals are not an
        // error but fall back to "standard".
        QTest::newRow("number as mode") << args({{"mode", 2}}) << "standard" << false << 600;
        QTest::newRow("automatic gate in automatic")
            << args({{"mode", "automatic"}, {"automaticGate", true}}) << "automatic" << true << 600;
        // The same flag as in the row before, but it opens the gate only together with the
        // automatic mode; elsewhere gateEnabled is what counts.
        QTest::newRow("automatic gate elsewhere")
            << args({{"mode", "isolation"}, {"automaticGate", true}}) << "isolation" << false << 600;
        QTest::newRow("threshold above range")
            << args({{"mode", "off"}, {"gateThresholdDb", -10}}) << "off" << false << 0;
        QTest::newRow("threshold below range") << args({{"gateThresholdDb", -90.0}}) << "standard" << false << 1000;
        QTest::newRow("threshold inside") << args({{"gateThresholdDb", -45.0}}) << "standard" << false << 500;
        // NaN compares false with both limits, so clamping alone would not catch it; the expected
        // result is the default of 600, not one of the ends.
        QTest::newRow("threshold not a number")
            << args({{"gateThresholdDb", std::numeric_limits<double>::quiet_NaN()}}) << "standard" << false << 600;
        // QVariant would readily turn this text into -30, so the row pins down that the type is
        // checked before the value is used.
        QTest::newRow("threshold as text") << args({{"gateThresholdDb", "-30"}}) << "standard" << false << 600;
    }

    void configureReadsModeAndGate()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, mode);
        QFETCH(bool, gate);
        QFETCH(int, sensitivity);

        PlimorNoiseProcessor processor;
        const NoiseStatus status = processor.configure(settings);
        QCOMPARE(status.keys(), statusKeys);
        QCOMPARE(status.value(s("requestedMode")).toString(), mode);
        // The status shows what was asked for, while this word is what the engine reads; both are
        // checked so that they cannot drift apart.
        const uint32_t word = configurationWord(processor.capture());
        QCOMPARE(PlimorNoiseCapture::modeName(int(word & noise::kModeMask)), mode);
        QCOMPARE(bool(word & noise::kGateBit), gate);
        // The sensitivity takes all bits from its shift upwards, so a further field placed above
        // it would spoil this reading. A difference of 1 is allowed for rounding: 499 to 501 pass
        // for 500.
        QVERIFY2(std::abs(int(word >> noise::kSensitivityShift) - sensitivity) <= 1,
                 qPrintable(QString::number(word >> noise::kSensitivityShift)));
    }

    // Buffers the engine cannot take pass through untouched, and the status
    // says why while still showing the mode the user chose.
    void unsupportedFormatPassesThrough_data()
    {
        QTest::addColumn<int>("initializedRate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("channels");

        // A buffer holds 10 ms, so its length stands for its rate: 441 frames mean 44100 Hz and
        // 160 mean 16000 Hz. The last row has a fitting buffer and is refused for the initialised
        // rate alone.
        QTest::newRow("44.1 kHz buffer") << 48000 << 441 << 1;
        QTest::newRow("16 kHz buffer") << 48000 << 160 << 1;
        QTest::newRow("three channels") << 48000 << 480 << 3;
        QTest::newRow("initialised at 44.1 kHz") << 44100 << 480 << 1;
    }

    void unsupportedFormatPassesThrough()
    {
        QFETCH(int, initializedRate);
        QFETCH(int, frames);
        QFETCH(int, channels);

        PlimorNoiseProcessor processor;
        // A denoising mode is needed here, since in standard mode the buffers would come back
        // unchanged even if their format were accepted.
        processor.configure(args({{"mode", "isolation"}}));
        // The channel count stays 1 in all rows, so the three-channel row is refused for what
        // process() is handed, not for what was initialised.
        processor.initialize(initializedRate, 1);
        for (int i = 0; i < 20; ++i) {
            std::vector<float> buffer = noiseBuffer(std::size_t(frames * channels), unsigned(i));
            const std::vector<float> original = buffer;
            processor.process(buffer.data(), std::size_t(frames), channels);
            QVERIFY(buffer == original);
        }
        const NoiseStatus status = processor.status();
        QCOMPARE(status.value(s("requestedMode")).toString(), s("isolation"));
        QCOMPARE(status.value(s("effectiveMode")).toString(), s("standard"));
        QCOMPARE(status.value(s("reason")).toString(), s("capture_format_unsupported"));
        QCOMPARE(status.value(s("frameSamples")).toLongLong(), frames);
        // process() is given no rate, so the status works it out from the length at 100 buffers a
        // second. For the row initialised at 44.1 kHz this still says 48000.
        QCOMPARE(status.value(s("sampleRateHz")).toLongLong(), frames * 100);
        // Refused buffers are not counted, although twenty went through.
        QCOMPARE(status.value(s("frameCount")).toLongLong(), 0);

        // The next buffer in the engine's format clears the report.
        if (initializedRate == 48000) {
            // The row initialised at 44.1 kHz is left out because its buffers already had this
            // format; another one would not remove the reason for the refusal.
            std::vector<float> buffer = noiseBuffer(480, 99);
            processor.process(buffer.data(), 480, 1);
            QCOMPARE(processor.status().value(s("reason")).toString(), QString());
            QCOMPARE(processor.status().value(s("effectiveMode")).toString(), s("isolation"));
        }
    }

    // Begins in the default mode, where the stereo buffer must come back bit for bit, then
    // switches to "strong" without initialising again, as a user would during a running capture.
    void captureIsProcessedInDenoisingModesOnly()
    {
        PlimorNoiseProcessor processor;
        processor.initialize(48000, 2);
        std::vector<float> buffer = noiseBuffer(960, 1);
        std::vector<float> original = buffer;
        processor.process(buffer.data(), 480, 2);
        QVERIFY(buffer == original);

        processor.configure(args({{"mode", "strong"}}));
        // Only the last of the ten buffers is compared, when the engine is past its one-frame
        // delay and its output no longer comes from an empty start.
        for (int i = 0; i < 10; ++i) {
            buffer = noiseBuffer(960, unsigned(10 + i));
            original = buffer;
            processor.process(buffer.data(), 480, 2);
        }
        QVERIFY(buffer != original);
        // Left and right went in as independent noise, so equal pairs show that the engine treats
        // the capture as one signal and writes it to both channels.
        for (std::size_t i = 0; i < buffer.size(); i += 2) {
            QVERIFY(std::isfinite(buffer[i]) && std::abs(buffer[i]) <= 1.0f);
            QCOMPARE(buffer[i], buffer[i + 1]);
        }
        const NoiseStatus status = processor.status();
        QCOMPARE(status.value(s("captureActive")).toBool(), true);
        QCOMPARE(status.value(s("channels")).toLongLong(), 2);
        QCOMPARE(status.value(s("bands")).toLongLong(), 3);
        QCOMPARE(status.value(s("sampleRateHz")).toLongLong(), 48000);
        // Eleven buffers were handed over, but the first one, in standard mode, is not in the
        // count.
        QCOMPARE(status.value(s("frameCount")).toLongLong(), 10);
        processor.release();
        QCOMPARE(processor.status().value(s("captureActive")).toBool(), false);
    }

    void previewKeepsTheClipLength_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("samples");

        // 62417 samples are 130 frames of 480 and 17 left over, so the end of the clip needs
        // padding that must not show in the result. 144000 is the longest clip accepted, and the
        // one-frame clip would come out empty if the engine's delay were not flushed.
        QTest::newRow("strong, 1.3 s") << "strong" << 62417;
        QTest::newRow("isolation, one frame") << "isolation" << 480;
        QTest::newRow("automatic, full 3 s") << "automatic" << 144000;
        QTest::newRow("standard") << "standard" << 20000;
        QTest::newRow("off, one sample") << "off" << 1;
    }

    void previewKeepsTheClipLength()
    {
        QFETCH(QString, mode);
        QFETCH(int, samples);

        const QByteArray clip = recordedClip(samples);
        const auto processed = PlimorNoiseProcessor::preview(clip, QVariantMap{{s("mode"), mode}});
        QVERIFY(processed);
        QCOMPARE(processed->size(), clip.size());
        const bool denoising = mode != s("standard") && mode != s("off");
        // Checks both directions at once: "standard" and "off" must return the very same bytes,
        // and the other modes must change something.
        QCOMPARE(*processed != clip, denoising);
    }

    // The engine gives each frame back one frame late; the preview lines
    // the result up with its input again, so a burst after silence starts
    // where it started in the recording.
    void previewIsAlignedWithItsInput()
    {
        QByteArray clip(48000 * 2, '\0');
        const QByteArray burst = recordedClip(24000, 3);
        // 12000 is 25 frames of 480, so the burst begins exactly on a frame boundary and an error
        // of one frame would move it wholly into a neighbouring window.
        constexpr int onset = 12000;
        // Skips the recording's first 4800 samples, which are hiss alone, so that the burst opens
        // with the tone. The 9600 samples copied are 100 ms of tone and 100 ms of hiss; the
        // factors of 2 turn samples into bytes.
        std::memcpy(clip.data() + 2 * onset, burst.constData() + 4800 * 2, std::size_t(2 * 9600));
        const auto processed = PlimorNoiseProcessor::preview(clip, QVariantMap{{s("mode"), s("strong")}});
        QVERIFY(processed);
        // Mean square of the output over the samples from "from" up to but not including "to". The
        // bytes pass through uchar because a negative char would be sign-extended and overwrite
        // the high byte when the two are joined.
        const auto energy = [&](int from, int to) {
            double sum = 0.0;
            for (int i = from; i < to; ++i) {
                const double value =
                    qint16(quint16(uchar((*processed)[2 * i]) | (uchar((*processed)[2 * i + 1]) << 8)));
                sum += value * value;
            }
            return sum / (to - from);
        };
        // The burst's first 10 ms come out at the same place, little weaker
        // (a late output would hold only what leaks from the next frame).
        double inputEnergy = 0.0;
        for (int i = onset; i < onset + 480; ++i) {
            const double value = qint16(quint16(uchar(clip[2 * i]) | (uchar(clip[2 * i + 1]) << 8)));
            inputEnergy += value * value / 480.0;
        }
        // Allows a loss of up to 10 dB, since the denoiser may still be settling at the onset.
        QVERIFY2(energy(onset, onset + 480) > 0.1 * inputEnergy,
                 qPrintable(QStringLiteral("%1 / %2").arg(energy(onset, onset + 480)).arg(inputEnergy)));
        // The opposite check, against output that comes too early: the frame before the onset must
        // stay at least 20 dB below the burst's first frame.
        QVERIFY(energy(onset - 480, onset) * 100.0 < energy(onset, onset + 480));
    }

    void previewRefusesOutsideItsLimits_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("accepted");

        // 3 seconds of 48000 samples at 2 bytes are 288000 bytes, and the limit itself is still
        // accepted. An odd count would split a sample.
        QTest::newRow("3 s") << 288000 << true;
        QTest::newRow("one sample over") << 288002 << false;
        QTest::newRow("odd") << 3 << false;
        QTest::newRow("empty") << 0 << false;
    }

    void previewRefusesOutsideItsLimits()
    {
        QFETCH(int, bytes);
        QFETCH(bool, accepted);
        const QByteArray input(bytes, '\x10');
        QCOMPARE(PlimorNoiseProcessor::preview(input, QVariantMap{{s("mode"), s("strong")}}).has_value(), accepted);
    }

    void playPreviewRefusesWhatIsNotAShortWav_data()
    {
        QTest::addColumn<QByteArray>("data");

        QTest::newRow("43 bytes") << wavFile(QByteArray()).left(43);
        QTest::newRow("not RIFF") << QByteArray(1000, 'x');
        QTest::newRow("RIFF but not WAVE") << QByteArray("RIFF\0\0\0\0WAVX").append(QByteArray(100, '\0'));
        QTest::newRow("over 3 s") << wavFile(QByteArray(288002, '\0'));
    }

    void playPreviewRefusesWhatIsNotAShortWav()
    {
        QFETCH(QByteArray, data);
        PlimorNoiseProcessor processor;
        // The sink throws the sound away but keeps to the clock, so a preview lasts as long as its
        // audio. The one-second clip is therefore still playing when the bad data arrives, and no
        // sound device is needed.
        processor.setPreviewSink(s("fakesink sync=true"));
        // Also shows that a caller may pass no error object.
        QVERIFY(processor.playPreview(wavFile(recordedClip(48000)), nullptr));
        PreviewError error;
        QVERIFY(!processor.playPreview(data, &error));
        QCOMPARE(error.domain, s("PlimorNoisePreview"));
        QCOMPARE(error.code, 1);
        QCOMPARE(error.description, s("Expected at most 3 seconds of PCM WAV audio"));
        // The refused request still stopped the preview that was playing.
        QVERIFY(!processor.isPlayingPreview());
    }

    void previewPlaysToItsEnd()
    {
        PlimorNoiseProcessor processor;
        processor.setPreviewSink(s("fakesink sync=true"));
        PreviewError error;
        QVERIFY2(processor.playPreview(wavFile(recordedClip(4800)), &error), qPrintable(error.description));
        QVERIFY(processor.isPlayingPreview());
        // Started while the 100 ms clip is still playing: a new preview takes the place of the old
        // one instead of being refused.
        QVERIFY(processor.playPreview(wavFile(recordedClip(9600)), &error));
        // Polls with the event loop running, so that the end of the stream can be noticed; the
        // second clip itself lasts 200 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!processor.isPlayingPreview(), 5000);
        // Stopping after the end has to be harmless, because a user may press stop just as the
        // clip runs out.
        processor.stopPreview();
        QVERIFY(!processor.isPlayingPreview());
    }

    void channelAnswersTheNoiseMethods()
    {
        MediaHost host;
        auto reply = host.call(s("noiseSuppressionConfigure"));
        QVERIFY(reply && reply->isSuccess());
        // Over the channel the status arrives as a QVariantMap, which hands out its keys sorted,
        // so the list is sorted before the two are compared.
        QStringList sorted = statusKeys;
        sorted.sort();
        QCOMPARE(reply->value().toMap().keys(), sorted);
        QCOMPARE(reply->value().toMap().value(s("requestedMode")).toString(), s("standard"));

        reply = host.call(s("noiseSuppressionConfigure"), args({{"mode", "strong"}, {"gate", true}}));
        QCOMPARE(reply->value().toMap().value(s("requestedMode")).toString(), s("strong"));
        reply = host.call(s("noiseSuppressionStatus"));
        QVERIFY(reply && reply->isSuccess());
        QCOMPARE(reply->value().toMap().value(s("requestedMode")).toString(), s("strong"));
        // Goes back to the default, since the processor belongs to the shared AudioManager and
        // "strong" could otherwise carry over into the tests that follow.
        host.call(s("noiseSuppressionConfigure"));

        const QByteArray clip = recordedClip(1000);
        // The mode travels with the request, so a preview can try out one that differs from the
        // live setting.
        reply = host.call(s("noiseSuppressionPreviewPcm"), args({{"samples", QVariant(clip)}, {"mode", "isolation"}}));
        QVERIFY(reply && reply->isSuccess());
        QCOMPARE(reply->value().toByteArray().size(), clip.size());

        reply = host.call(s("noiseSuppressionPlayPreview"), args({{"samples", QVariant(wavFile(clip))}}));
        QVERIFY2(reply && reply->isSuccess(), qPrintable(reply ? reply->error().message : QString()));
        reply = host.call(s("noiseSuppressionStopPreview"));
        QVERIFY(reply && reply->isSuccess());
        QVERIFY(!AudioManager::sharedInstance().noiseProcessor().isPlayingPreview());
    }

    // getUserMedia with audio restarts the live engine from clean state, also
    // while the capture already runs, and the capture's start and end show
    // in the status.
    void microphoneCaptureDrivesTheLiveEngine()
    {
        MediaHost host;
        PlimorNoiseProcessor &processor = AudioManager::sharedInstance().noiseProcessor();
        // Standard mode is a precondition for the check of resetPending further down, whatever an
        // earlier test has left behind.
        processor.configure({});
        const QVariantMap audio = args({{"constraints", QVariantMap{{s("audio"), true}}}});
        const QVariantMap first = host.value(s("getUserMedia"), audio).toMap();
        QVERIFY(first.contains(s("streamId")));
        QCOMPARE(processor.status().value(s("captureActive")).toBool(), true);
        QCOMPARE(processor.status().value(s("initializedRateHz")).toLongLong(), 48000);
        // Polled because the frame size is known only once the first microphone buffer has gone
        // through on the capture thread.
        QTRY_COMPARE(processor.status().value(s("frameSamples")).toLongLong(), 480);
        QCOMPARE(processor.status().value(s("bands")).toLongLong(), 3);
        QCOMPARE(processor.status().value(s("reason")).toString(), QString());

        // In standard mode the capture thread leaves the engine alone.
        processor.capture().engine()->resetPending.store(0);
        const QVariantMap second = host.value(s("getUserMedia"), audio).toMap();
        QVERIFY(second.contains(s("streamId")));
        // The flag was cleared by hand just before, so the 1 can only come from the second
        // getUserMedia.
        QCOMPARE(processor.capture().engine()->resetPending.load(), 1u);

        QVERIFY(host.ok(s("streamDispose"), args({{"streamId", first.value(s("streamId"))}})));
        QVERIFY(host.ok(s("streamDispose"), args({{"streamId", second.value(s("streamId"))}})));
        // The capture is looked at after both streams are gone, and polled because it may wind
        // down later than the replies arrive.
        QTRY_COMPARE(processor.status().value(s("captureActive")).toBool(), false);
    }

    // The two codes tell the stages apart: "invalid_preview" is for an argument of the wrong type
    // or size, "preview_playback" for bytes that reached the player and were turned down there,
    // with the player's own text as the message.
    void channelRefusesBadPreviews_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("samples");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");

        const QString pcm = s("noiseSuppressionPreviewPcm");
        const QString play = s("noiseSuppressionPlayPreview");
        QTest::newRow("pcm as list") << pcm << QVariant(QVariantList{1, 2, 3}) << "invalid_preview"
                                     << "Expected PCM16 bytes";
        QTest::newRow("pcm odd") << pcm << QVariant(QByteArray(3, '\0')) << "invalid_preview"
                                 << "Expected at most 3 seconds of 48 kHz mono PCM16";
        QTest::newRow("pcm too long") << pcm << QVariant(QByteArray(288002, '\0')) << "invalid_preview"
                                      << "Expected at most 3 seconds of 48 kHz mono PCM16";
        QTest::newRow("wav missing") << play << QVariant() << "invalid_preview"
                                     << "Expected PCM WAV bytes";
        QTest::newRow("wav too short") << play << QVariant(QByteArray("RIFF")) << "preview_playback"
                                       << "Expected at most 3 seconds of PCM WAV audio";
    }

    void channelRefusesBadPreviews()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, samples);
        QFETCH(QString, code);
        QFETCH(QString, message);

        MediaHost host;
        const auto reply = host.call(method, QVariantMap{{s("samples"), samples}});
        // A missing reply and an error reply are different failures; the test wants an answer that
        // carries an error.
        QVERIFY(reply && !reply->isSuccess());
        QCOMPARE(reply->error().code, code);
        QCOMPARE(reply->error().message, message);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// or the test will not link.
PLIMOR_TEST_GUILESS_MAIN(NoiseProcessorTest)
#include "tst_noise_processor.moc"
