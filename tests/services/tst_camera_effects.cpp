// The checks every camera effect passes before it reaches the program, and
// the processor that carries effects onto a relay room's camera track while
// the program cannot apply them yet.

#include "core/argument_error.h"
#include "core/platform_error.h"
#include "services/camera_effect_options.h"
#include "services/native_camera_processor.h"
#include "services/voice/voice_engine.h"
#include "support/failure.h"
#include "support/test_main/test_main.h"

#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// "state: …" or "argument: …", empty when the options pass.
QString cameraEffectsRefusal(const CameraEffectOptions &options, bool planAllowed)
{
    try {
        options.validate(planAllowed);
    } catch (const VoiceStateError &error) {
        return u"state: "_s + error.text();
    } catch (const ArgumentError &error) {
        return u"argument: "_s + error.message;
    }
    return {};
}

CameraEffectOptions cameraBackground(int frames, qint64 totalBytes, int durationMs, bool custom = false)
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Background;
    options.custom = custom;
    for (int i = 0; i < frames; ++i) {
        const qint64 share = totalBytes / frames + (i == frames - 1 ? totalBytes % frames : 0);
        options.backgroundFrames.append(QByteArray(share, 'p'));
        options.durationsMs.append(durationMs);
    }
    return options;
}

CameraEffectOptions cameraBlur()
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Blur;
    options.strongBlur = true;
    return options;
}

SfuProcessorTarget cameraTarget(SfuTrackKind kind = SfuTrackKind::Video)
{
    SfuProcessorTarget target;
    target.trackId = u"video-1"_s;
    target.streamId = u"stream-1"_s;
    target.kind = kind;
    target.source = SfuTrackSource::Camera;
    return target;
}

} // namespace

class CameraEffectsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validate_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<bool>("planAllowed");
        QTest::addColumn<QString>("refusal");

        const qint64 mebibytes16 = 16 * 1024 * 1024;
        const QString plan = u"state: Orvane is required"_s;
        const QString invalid = u"argument: Invalid camera background"_s;
        QTest::newRow("largest allowed") << 24 << mebibytes16 << 80 << false << true << QString();
        QTest::newRow("a 25th frame") << 25 << qint64(2500) << 80 << false << true << invalid;
        QTest::newRow("one byte too many") << 24 << mebibytes16 + 1 << 80 << false << true << invalid;
        QTest::newRow("79 ms") << 2 << qint64(100) << 79 << false << true << invalid;
        QTest::newRow("5000 ms") << 2 << qint64(100) << 5000 << false << true << QString();
        QTest::newRow("5001 ms") << 2 << qint64(100) << 5001 << false << true << invalid;
        QTest::newRow("a background without frames") << 0 << qint64(0) << 80 << false << true << invalid;
        QTest::newRow("picked still without the plan") << 1 << qint64(100) << 80 << true << false << plan;
        QTest::newRow("built-in still without the plan") << 1 << qint64(100) << 80 << false << false << QString();
        QTest::newRow("built-in animation without the plan") << 2 << qint64(100) << 80 << false << false << plan;
        // Options that break both rules are refused for the plan.
        QTest::newRow("too many frames without the plan") << 25 << qint64(2500) << 80 << true << false << plan;
    }
    void validate()
    {
        QFETCH(int, frames);
        QFETCH(qint64, bytes);
        QFETCH(int, durationMs);
        QFETCH(bool, custom);
        QFETCH(bool, planAllowed);
        QFETCH(QString, refusal);

        QCOMPARE(cameraEffectsRefusal(cameraBackground(frames, bytes, durationMs, custom), planAllowed), refusal);
    }

    void framesAndDurationsMustPair()
    {
        CameraEffectOptions options = cameraBackground(2, 100, 80);
        options.durationsMs.removeLast();
        QCOMPARE(cameraEffectsRefusal(options, true), u"argument: Invalid camera background"_s);
    }

    void effectsWithoutFramesPass()
    {
        QCOMPARE(cameraEffectsRefusal(CameraEffectOptions(), false), QString());
        QCOMPARE(cameraEffectsRefusal(cameraBlur(), false), QString());
    }

    void aProcessorThatWouldApplyAnEffectRefusesToStart()
    {
        NativeCameraTrackProcessor processor(cameraBlur(), false);
        QCOMPARE(processor.name(), u"plimor-local-camera"_s);
        const auto failure = failureOf<PlatformError>(processor.attach(cameraTarget()));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"camera_processing_unavailable"_s);
        QVERIFY(!processor.attached());

        CameraEffectOptions framing;
        framing.autoFrame = true;
        NativeCameraTrackProcessor framer(framing, false);
        QVERIFY(failureOf<PlatformError>(framer.attach(cameraTarget())));
    }

    void aProcessorChecksItsOptionsAndTrackFirst()
    {
        NativeCameraTrackProcessor picked(cameraBackground(1, 100, 80, true), false);
        const auto plan = failureOf<VoiceStateError>(picked.attach(cameraTarget()));
        QVERIFY(plan);
        QCOMPARE(plan->text(), u"Orvane is required"_s);

        NativeCameraTrackProcessor plain(CameraEffectOptions(), false);
        const auto track = failureOf<ArgumentError>(plain.attach(cameraTarget(SfuTrackKind::Audio)));
        QVERIFY(track);
        QCOMPARE(track->message, u"A local camera track is required"_s);
    }

    void anUpdateIsKeptOnlyWhenItCanApply()
    {
        NativeCameraTrackProcessor processor(CameraEffectOptions(), false);
        await(processor.attach(cameraTarget()));
        QVERIFY(processor.attached());

        // Running: an effect cannot be applied, so the old options stand.
        QVERIFY(failureOf<PlatformError>(processor.update(cameraBlur(), false)));
        QCOMPARE(processor.options().effect, CameraEffect::None);
        QVERIFY(failureOf<ArgumentError>(processor.update(cameraBackground(0, 0, 80), true)));
        QCOMPARE(processor.options().effect, CameraEffect::None);

        // Stopped: the options wait for the next start.
        await(processor.detach());
        await(processor.update(cameraBlur(), true));
        QCOMPARE(processor.options().effect, CameraEffect::Blur);
        QVERIFY(processor.planAllowed());
    }
};

PLIMOR_TEST_GUILESS_MAIN(CameraEffectsTest)
#include "tst_camera_effects.moc"
