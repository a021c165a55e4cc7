// The checks every camera effect passes before it reaches the program, the
// configuration it is sent as, what the program says it can do, the session
// that binds a track to the program's processor, and the processor that
// carries effects onto a relay room's camera track.

#include "core/argument_error.h"
#include "core/licence_registry.h"
#include "core/platform_error.h"
#include "engine/host_engine.h"
#include "engine/method_channel.h"
#include "services/camera_effects.h"
#include "services/camera_processing_session.h"
#include "services/microphone_gain.h"
#include "services/native_camera_processor.h"
#include "services/voice/voice_engine.h"
#include "services/webrtc_binding.h"
#include "support/failure.h"
#include "support/test_main/test_main.h"

#include <QFile>
#include <QTest>

using namespace plimor;
using namespace plimor::test;
using namespace Qt::StringLiterals;

namespace {

// "state: …" or "argument: …", empty when the options pass.
QString cameraEffectsRefusal(const CameraEffectOptions &options, bool planAllowed)
{
    // Only the two exception types that validate is expected to throw are turned into text.
    // Anything else escapes and fails the running test, so an unexpected failure cannot pass for a
    // refusal.
    try {
        options.validate(planAllowed);
    } catch (const VoiceStateError &error) {
        return u"state: "_s + error.text();
    } catch (const ArgumentError &error) {
        return u"argument: "_s + error.message;
    }
    return {};
}

// Builds a background whose frames add up to exactly totalBytes, so that a test can sit on a size
// limit or one byte past it. With no frames the loop never runs, so the division by zero is never
// reached and both lists stay empty.
CameraEffectOptions cameraBackground(int frames, qint64 totalBytes, int durationMs, bool custom = false)
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Background;
    options.custom = custom;
    for (int i = 0; i < frames; ++i) {
        // The last frame takes the remainder of the integer division. For 24 frames and 16777217
        // bytes, 23 frames get 699050 bytes and the last gets 699050 + 17, which restores the
        // exact total.
        const qint64 share = totalBytes / frames + (i == frames - 1 ? totalBytes % frames : 0);
        options.backgroundFrames.append(QByteArray(share, 'p'));
        options.durationsMs.append(durationMs);
    }
    return options;
}

CameraEffectOptions cameraBlur(bool strong = true)
{
    CameraEffectOptions options;
    options.effect = CameraEffect::Blur;
    options.strongBlur = strong;
    return options;
}

// Describes the track a processor is attached to. The kind is the one thing tests vary; the id
// "video-1" is what later shows up in CameraProgram::sent.
SfuProcessorTarget cameraTarget(SfuTrackKind kind = SfuTrackKind::Video)
{
    SfuProcessorTarget target;
    target.trackId = u"video-1"_s;
    target.streamId = u"stream-1"_s;
    target.kind = kind;
    target.source = SfuTrackSource::Camera;
    return target;
}

// The program's camera methods. Capabilities answer as set; configurations
// are recorded as "video-1 blur" (the clearing one as "video-1 clear") and
// answered with success, a refusal code, nothing at all (no such method),
// or held until the test answers them.
class CameraProgram {
public:
    CameraProgram()
    {
        // The handler sits on the program's side of the engine, while the effects under test talk
        // through the library's side, so each call makes the full trip over the channel. The
        // handler captures this, so the object has to stay where it is for as long as calls can
        // arrive.
        MethodChannel(engine.programMessenger(), WebRtcBinding::channelName)
            .setMethodCallHandler([this](const MethodCall &call, MethodResult result) { answer(call, result); });
    }

    Messenger &messenger() { return engine.libraryMessenger(); }
    // Makes a new CameraEffects on every call. Tests that call it repeatedly therefore also check
    // what must hold across several of them.
    CameraEffects effects() { return CameraEffects(messenger()); }

    HostEngine engine;
    // The capabilities reply; none answers "not implemented".
    std::optional<QVariant> capabilities = QVariant(QVariantMap());
    // When false, a configuration is answered as a method the program does not have. That happens
    // before recording, so such calls leave no trace in sent or configurations.
    bool configureAnswered = true;
    // Configurations are refused with this code.
    std::optional<QString> refusal;
    // Only the clearing configuration is refused with this code.
    std::optional<QString> clearingRefusal;
    // When true, a configuration that no refusal code applies to is left unanswered and its result
    // is put into held. The caller stays pending until the test takes the result out and answers
    // it.
    bool holdConfigurations = false;
    QList<MethodResult> held;
    // Filled in order of arrival and before the answer is chosen, so refused and held
    // configurations are listed too. configurations runs in step with it and keeps the full maps.
    QStringList sent;
    QList<QVariantMap> configurations;

private:
    // Decides in a fixed order: a missing method first, then recording, then the refusal codes,
    // then holding, and success last. A refusal therefore wins over holdConfigurations, and a test
    // that sets both gets its error at once.
    void answer(const MethodCall &call, MethodResult result)
    {
        if (call.method == u"initialize")
            return result.success();
        if (call.method == u"plimorCameraCapabilities") {
            if (!capabilities)
                return result.notImplemented();
            // The text "refuse" is a marker inside this fake and never reaches the caller as a
            // reply; it selects an error answer. Any other value, an invalid one included, goes
            // out as a successful reply.
            if (capabilities->toString() == u"refuse")
                return result.error(u"camera_capabilities_failed"_s);
            return result.success(*capabilities);
        }
        if (call.method != u"plimorCameraConfigure")
            return result.notImplemented();
        if (!configureAnswered)
            return result.notImplemented();
        const QVariantMap arguments = call.arguments.toMap();
        const QVariantMap configuration = arguments.value(u"configuration"_s).toMap();
        // A clearing configuration is recognised by comparing the whole map. The map of noEffect()
        // also names the effect "none" but carries more keys, so it is recorded as "video-1 none"
        // and not as "video-1 clear".
        const bool clearing = configuration == CameraProcessingSession::clearingConfiguration();
        sent.append(arguments.value(u"trackId"_s).toString() + u" "_s +
                    (clearing ? u"clear"_s : configuration.value(u"effect"_s).toString()));
        configurations.append(configuration);
        // The two refusals are kept apart so that a test can let a track be set up and fail only
        // its clearing, or refuse the set-up while clearing still works.
        if (clearing && clearingRefusal)
            return result.error(*clearingRefusal, u"No such track"_s);
        if (!clearing && refusal)
            return result.error(*refusal, u"Refused"_s);
        if (holdConfigurations)
            return held.append(result);
        result.success();
    }
};

} // namespace

// Each test builds its own CameraProgram, so recorded calls and refusal codes do not carry over
// from one to the next. Qt Test calls a slot named like a test with "_data" added first and then
// runs the test once for each row.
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
        // The rows stand in pairs around each limit: 24 and 25 frames, 16777216 and 16777217
        // bytes, 79 and 80 ms, 5000 and 5001 ms. In each refused row with the plan one value alone
        // breaks a rule, so the row shows which check refused it.
        QTest::newRow("largest allowed") << 24 << mebibytes16 << 80 << false << true << QString();
        // 2500 bytes over 25 frames is 100 bytes each, far below the size limit, so the frame
        // count is the only possible reason for the refusal.
        QTest::newRow("a 25th frame") << 25 << qint64(2500) << 80 << false << true << invalid;
        QTest::newRow("one byte too many") << 24 << mebibytes16 + 1 << 80 << false << true << invalid;
        QTest::newRow("79 ms") << 2 << qint64(100) << 79 << false << true << invalid;
        QTest::newRow("5000 ms") << 2 << qint64(100) << 5000 << false << true << QString();
        QTest::newRow("5001 ms") << 2 << qint64(100) << 5001 << false << true << invalid;
        QTest::newRow("a background without frames") << 0 << qint64(0) << 80 << false << true << invalid;
        // This row and the next two fix when the plan is needed: for a picked background even with
        // one frame, and for more than one frame even when built in. A single built-in frame
        // passes without it.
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
        // Leaves two frames with one duration. Count, size and the remaining duration are all
        // within their limits, so the refusal can only come from the lists differing in length.
        options.durationsMs.removeLast();
        QCOMPARE(cameraEffectsRefusal(options, true), u"argument: Invalid camera background"_s);
    }

    void effectsWithoutFramesPass()
    {
        // Both calls pass false for the plan: no effect and blur need neither frames nor the plan,
        // so the rules for backgrounds must not touch them.
        QCOMPARE(cameraEffectsRefusal(CameraEffectOptions::noEffect(), false), QString());
        QCOMPARE(cameraEffectsRefusal(cameraBlur(), false), QString());
    }

    void theConfigurationCarriesOnlyWhatTheProcessorNeeds_data()
    {
        QTest::addColumn<int>("effect");
        QTest::addColumn<bool>("strong");
        QTest::addColumn<bool>("autoFrame");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("strength");
        QTest::newRow("strong blur") << int(CameraEffect::Blur) << true << false << u"blur"_s << u"strong"_s;
        QTest::newRow("light blur, framed") << int(CameraEffect::Blur) << false << true << u"blur"_s << u"light"_s;
        // The strength is sent whatever the effect.
        QTest::newRow("none") << int(CameraEffect::None) << false << false << u"none"_s << u"light"_s;
        QTest::newRow("none, strong") << int(CameraEffect::None) << true << false << u"none"_s << u"strong"_s;
        QTest::newRow("background") << int(CameraEffect::Background) << false << false << u"background"_s << u"light"_s;
    }
    void theConfigurationCarriesOnlyWhatTheProcessorNeeds()
    {
        QFETCH(int, effect);
        QFETCH(bool, strong);
        QFETCH(bool, autoFrame);
        QFETCH(QString, name);
        QFETCH(QString, strength);
        CameraEffectOptions options;
        options.effect = CameraEffect(effect);
        options.strongBlur = strong;
        options.autoFrame = autoFrame;
        // custom and backgroundId are set in every row on purpose. Neither may reach the program,
        // and the exact list of keys below fails if one of them is sent.
        options.custom = true;
        options.backgroundId = u"cozy"_s;
        if (options.effect == CameraEffect::Background) {
            options.backgroundFrames = {QByteArray("one"), QByteArray("two")};
            options.durationsMs = {80, 120};
        }
        const QVariantMap sent = options.toJson();
        // QVariantMap keeps its keys sorted, so the expected names stand in alphabetical order.
        // All five keys are present for each effect; without a background the two lists are just
        // empty.
        QCOMPARE(sent.keys(), QStringList({u"autoFrame"_s, u"backgroundFrames"_s, u"blurStrength"_s, u"durationsMs"_s,
                                           u"effect"_s}));
        QCOMPARE(sent.value(u"effect"_s).toString(), name);
        QCOMPARE(sent.value(u"blurStrength"_s).toString(), strength);
        // The type is checked before the value because toBool would also accept a number or a text
        // and hide that the wrong type was sent.
        QCOMPARE(sent.value(u"autoFrame"_s).typeId(), int(QMetaType::Bool));
        QCOMPARE(sent.value(u"autoFrame"_s).toBool(), autoFrame);
        const QVariantList frames = sent.value(u"backgroundFrames"_s).toList();
        QCOMPARE(frames.size(), options.backgroundFrames.size());
        for (qsizetype i = 0; i < frames.size(); ++i) {
            // Bytes travel as the channel's byte data, never as text.
            QCOMPARE(frames[i].typeId(), int(QMetaType::QByteArray));
            QCOMPARE(frames[i].toByteArray(), options.backgroundFrames[i]);
        }
        // The durations 80 and 120 differ, so finding 120 at the end shows that the order was kept
        // as well as the number of entries.
        QCOMPARE(sent.value(u"durationsMs"_s).toList().size(), options.durationsMs.size());
        if (!options.durationsMs.isEmpty())
            QCOMPARE(sent.value(u"durationsMs"_s).toList().last().toInt(), 120);
    }

    void capabilitiesAreOnlyWhatTheProgramSaidTrue_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<bool>("implemented");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all") << QVariant(
                                    QVariantMap{{u"face"_s, true}, {u"segmentation"_s, true}, {u"animation"_s, true}})
                             << true << u"face segmentation animation"_s;
        QTest::newRow("a number is not true")
            << QVariant(QVariantMap{{u"face"_s, 1}, {u"segmentation"_s, true}}) << true << u"segmentation"_s;
        QTest::newRow("text is not true")
            << QVariant(QVariantMap{{u"face"_s, u"true"_s}, {u"animation"_s, true}}) << true << u"animation"_s;
        QTest::newRow("no map") << QVariant(true) << true << QString();
        // The program has the method and succeeds with an invalid value. The last row gives the
        // same value but marks the method as missing, so the two take different ways through
        // CameraProgram::answer and must both end with no capability.
        QTest::newRow("nothing") << QVariant() << true << QString();
        QTest::newRow("refused") << QVariant(u"refuse"_s) << true << QString();
        QTest::newRow("no such method") << QVariant() << false << QString();
    }
    void capabilitiesAreOnlyWhatTheProgramSaidTrue()
    {
        QFETCH(QVariant, reply);
        QFETCH(bool, implemented);
        QFETCH(QString, expected);
        CameraProgram program;
        // An empty optional makes the fake answer "not implemented", while an optional holding an
        // invalid QVariant is still a successful reply. The two must not be collapsed into one.
        program.capabilities = implemented ? std::optional<QVariant>(reply) : std::nullopt;
        const CameraCapabilities capabilities = await(program.effects().capabilities());
        // The words are appended in the order face, segmentation, animation, and the expected
        // texts in the table have to follow that order.
        QStringList reported;
        if (capabilities.face)
            reported.append(u"face"_s);
        if (capabilities.segmentation)
            reported.append(u"segmentation"_s);
        if (capabilities.animation)
            reported.append(u"animation"_s);
        QCOMPARE(reported.join(u' '), expected);
    }

    void capabilitiesWithoutAnyPluginAreNone()
    {
        // No handler is set on this engine, so nothing answers the call. The query must still
        // complete, with every capability off, instead of failing or waiting forever.
        HostEngine engine;
        const CameraCapabilities capabilities = await(CameraEffects(engine.libraryMessenger()).capabilities());
        QVERIFY(!capabilities.any());
    }

    void theLicencesAreListedOnceAndReadOnlyWhenShown()
    {
        CameraProgram program;
        // Asks through three separate CameraEffects objects. The licence collector may still be
        // registered just once, which the count below checks by its name.
        for (int i = 0; i < 3; ++i)
            await(program.effects().capabilities());
        QCOMPARE(LicenceRegistry::collectorNames().count(u"camera-processing"_s), 1);
        QStringList files;
        for (const ThirdPartyLicence &licence : LicenceRegistry::licences())
            if (licence.licenceFile.startsWith(u":/assets/camera-processing/"))
                files.append(licence.licenceFile);
        // The order matters further down as well: files.last() is opened as the notices and
        // files.first() is looked up as the licence text.
        QCOMPARE(files, QStringList({u":/assets/camera-processing/LICENSE.txt"_s,
                                     u":/assets/camera-processing/Plimor-Camera-Third-Party-Notices.txt"_s}));
        // Both texts are delivered with the client; the notices name what
        // the processing is built on, with its licence.
        QFile notices(files.last());
        QVERIFY(notices.open(QIODevice::ReadOnly));
        const QByteArray text = notices.readAll();
        QVERIFY(text.contains("OpenCV"));
        QVERIFY(text.contains("selfie_segmentation_landscape.tflite"));
        QVERIFY(text.contains("Apache License"));
        QVERIFY(QFile::exists(files.first()));
    }

    // Follows one session through its whole life: created without a track, bound, reconfigured,
    // bound to another track and disposed. The list of sent entries at the end proves the order of
    // the calls, not only their number.
    void aSessionAsksTheProgramAndClearsWhatItSet()
    {
        CameraProgram program;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        QVERIFY(!session->trackId());
        await(session->initialize(u"video-1"_s, u"video"_s, cameraBlur().toJson()));
        QCOMPARE(program.configurations.last(), cameraBlur().toJson());
        // Switching the effect off keeps the track bound and sends the full configuration with
        // "none". The shorter clearing one is sent only when the session lets go of a track.
        await(session->configure(CameraEffectOptions::noEffect().toJson()));
        // Bound to another track: the first is cleared before the second is set.
        await(session->initialize(u"video-2"_s, u"video"_s, cameraBlur(false).toJson()));
        await(session->dispose());
        QVERIFY(!session->trackId());
        QCOMPARE(program.sent, QStringList({u"video-1 blur"_s, u"video-1 none"_s, u"video-1 clear"_s, u"video-2 blur"_s,
                                            u"video-2 clear"_s}));
        // The clearing configuration has just these two entries. CameraProgram::answer relies on
        // that difference to tell it from the map of noEffect().
        QCOMPARE(program.configurations.last(), QVariantMap({{u"effect"_s, u"none"_s}, {u"autoFrame"_s, false}}));
    }

    void aSessionRefusesWhatItCannotBind()
    {
        CameraProgram program;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        // The track kind is checked before anything is sent, and an unbound session refuses
        // configure with a state error. The empty sent list at the end confirms that the program
        // heard of neither.
        const auto audio = failureOf<ArgumentError>(session->initialize(u"a"_s, u"audio"_s, QVariantMap()));
        QVERIFY(audio);
        QCOMPARE(audio->message, u"A local camera track is required"_s);
        const auto unbound = failureOf<VoiceStateError>(session->configure(cameraBlur().toJson()));
        QVERIFY(unbound);
        QCOMPARE(unbound->text(), u"Camera session has no track"_s);
        QVERIFY(program.sent.isEmpty());
    }

    void withoutAProcessorOnlyNothingIsTaken_data()
    {
        QTest::addColumn<QString>("effect");
        QTest::addColumn<bool>("autoFrame");
        QTest::addColumn<bool>("taken");
        // Without the program's method, asking for nothing counts as done, since there is nothing
        // to process. Framing alone is already a request, so effect "none" with autoFrame true is
        // refused just like blur.
        QTest::newRow("none") << u"none"_s << false << true;
        QTest::newRow("framing") << u"none"_s << true << false;
        QTest::newRow("blur") << u"blur"_s << false << false;
        QTest::newRow("background") << u"background"_s << false << false;
    }
    void withoutAProcessorOnlyNothingIsTaken()
    {
        QFETCH(QString, effect);
        QFETCH(bool, autoFrame);
        QFETCH(bool, taken);
        CameraProgram program;
        program.configureAnswered = false;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        const QVariantMap configuration{{u"effect"_s, effect}, {u"autoFrame"_s, autoFrame}};
        const auto refused =
            failureOf<UnsupportedOperationError>(session->initialize(u"video-1"_s, u"video"_s, configuration));
        // failureOf gives a value that is false when the call went through, so the negation lines
        // up with the taken column.
        QCOMPARE(!refused, taken);
        if (refused)
            QCOMPARE(refused->text(), u"Local camera processing is unavailable"_s);
        // Clearing without a processor has nothing to undo.
        await(session->dispose());
    }

    // A refusal code from the program must arrive unchanged in a PlatformError. Only a missing
    // method is turned into the "unavailable" error of the test above.
    void theProgramsRefusalsReachTheCaller()
    {
        CameraProgram program;
        program.refusal = u"camera_config_invalid"_s;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        const auto refused =
            failureOf<PlatformError>(session->initialize(u"video-1"_s, u"video"_s, cameraBlur().toJson()));
        QVERIFY(refused);
        QCOMPARE(refused->code, u"camera_config_invalid"_s);
    }

    void clearingATrackTheProgramLostIsDone_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("fails");
        // A track that is gone has no effect left to clear, so this code ends dispose without an
        // error. Any other code is passed on, as the second row shows.
        QTest::newRow("track gone") << u"camera_track_missing"_s << false;
        QTest::newRow("other") << u"camera_config_invalid"_s << true;
    }
    void clearingATrackTheProgramLostIsDone()
    {
        QFETCH(QString, code);
        QFETCH(bool, fails);
        CameraProgram program;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        await(session->initialize(u"video-1"_s, u"video"_s, cameraBlur().toJson()));
        program.clearingRefusal = code;
        const auto failure = failureOf<PlatformError>(session->dispose());
        QCOMPARE(bool(failure), fails);
        // Holds for both rows: the session lets go of its track even when clearing fails and the
        // error reaches the caller.
        QVERIFY(!session->trackId());
    }

    // Overlaps two initialisations of one session. The first waits for the program's answer while
    // the second binds another track, and the late answer to the first must not take the session
    // back.
    void aNewerInitialisationWins()
    {
        CameraProgram program;
        program.holdConfigurations = true;
        const std::shared_ptr<CameraProcessingSession> session = program.effects().createSession();
        Completion<void> first = plimor::share(session->initialize(u"video-1"_s, u"video"_s, cameraBlur().toJson()));
        // The first configuration has to be waiting at the program before holding is switched off.
        // Otherwise it could be answered at once and the two calls would not overlap.
        QVERIFY(spinUntil([&] { return program.held.size() == 1; }));
        program.holdConfigurations = false;
        Completion<void> second =
            plimor::share(session->initialize(u"video-2"_s, u"video"_s, CameraEffectOptions::noEffect().toJson()));
        QVERIFY(spinUntil([&] { return second.isDone(); }));
        // The late answer is a success, so the error the first caller gets comes from the session
        // noticing that it was bound anew, not from the program.
        program.held.takeFirst().success();
        QVERIFY(spinUntil([&] { return first.isDone(); }));
        const auto changed = failureOf<VoiceStateError>(first);
        QVERIFY(changed);
        QCOMPARE(changed->text(), u"Camera session changed"_s);
        result(second);
        QCOMPARE(session->trackId(), std::optional<QString>(u"video-2"_s));
        // The second call clears video-1 before it sets video-2, although the program had not yet
        // answered the first configuration. Without that the program could keep blurring a track
        // that no session holds.
        QCOMPARE(program.sent, QStringList({u"video-1 blur"_s, u"video-1 clear"_s, u"video-2 none"_s}));
    }

    void aProcessorChecksItsOptionsAndTrackFirst()
    {
        CameraProgram program;
        // A picked background without the plan can be constructed; the options are checked when
        // the processor is attached. The track is a valid camera track here, so only the plan can
        // cause the refusal.
        NativeCameraTrackProcessor picked(cameraBackground(1, 100, 80, true), false, program.effects());
        QCOMPARE(picked.name(), u"plimor-local-camera"_s);
        const auto plan = failureOf<VoiceStateError>(picked.attach(cameraTarget()));
        QVERIFY(plan);
        QCOMPARE(plan->text(), u"Orvane is required"_s);

        // The reverse case: the options pass without the plan and the audio track is what gets
        // refused. Neither attempt may send anything to the program.
        NativeCameraTrackProcessor plain(CameraEffectOptions::noEffect(), false, program.effects());
        const auto track = failureOf<ArgumentError>(plain.attach(cameraTarget(SfuTrackKind::Audio)));
        QVERIFY(track);
        QCOMPARE(track->message, u"A local camera track is required"_s);
        QVERIFY(!plain.attached());
        QVERIFY(program.sent.isEmpty());
    }

    // A start that the program refuses must pass the error on and leave the processor detached, so
    // that attached() never reports a session that was not set up.
    void aRefusedStartLeavesNoSession()
    {
        CameraProgram program;
        program.refusal = u"camera_processing_unavailable"_s;
        NativeCameraTrackProcessor processor(cameraBlur(), false, program.effects());
        const auto failure = failureOf<PlatformError>(processor.attach(cameraTarget()));
        QVERIFY(failure);
        QCOMPARE(failure->code, u"camera_processing_unavailable"_s);
        QVERIFY(!processor.attached());
    }

    void anUpdateIsKeptOnlyWhenItApplied()
    {
        CameraProgram program;
        NativeCameraTrackProcessor processor(CameraEffectOptions::noEffect(), false, program.effects());
        // Not started: the options only wait for the start, which uses them.
        await(processor.update(cameraBlur(), false));
        QVERIFY(program.sent.isEmpty());
        await(processor.attach(cameraTarget()));
        // The processor was constructed with no effect, so "blur" as the first and only entry
        // shows that the earlier update replaced the options and that the start sent one
        // configuration.
        QCOMPARE(program.sent, QStringList({u"video-1 blur"_s}));

        program.refusal = u"camera_config_invalid"_s;
        CameraEffectOptions framing;
        framing.autoFrame = true;
        // The program refuses this update, so the processor has to go on reporting blur without
        // framing, the last options that really applied.
        QVERIFY(failureOf<PlatformError>(processor.update(framing, false)));
        QCOMPARE(processor.options().effect, CameraEffect::Blur);
        QVERIFY(!processor.options().autoFrame);
        // The program would still refuse with a PlatformError here. Getting an ArgumentError
        // instead shows that the options are validated before anything is sent; the kept options
        // stay untouched as well.
        QVERIFY(failureOf<ArgumentError>(processor.update(cameraBackground(0, 0, 80), true)));
        QCOMPARE(processor.options().effect, CameraEffect::Blur);

        program.refusal.reset();
        await(processor.detach());
        QVERIFY(!processor.attached());
        // Detaching clears the track at the program, so the effect does not outlast the processor.
        QCOMPARE(program.sent.last(), u"video-1 clear"_s);
    }
};

// The test class with Q_OBJECT is defined in this source file, so the code moc generates for it
// has to be included here, after the class.
PLIMOR_TEST_GUILESS_MAIN(CameraEffectsTest)
#include "tst_camera_effects.moc"
