#pragma once

// Doubles of the services the state owns, for driving the state in tests.
// Each keeps what it was asked in order, and otherwise behaves as the
// stand-in the state runs with until the real service exists.

#include "core/async/async.h"
#include "core/platform_error.h"
#include "services/audio_ducking.h"
#include "services/call_presentation.h"
#include "services/noise_suppression.h"
#include "services/screen_preview.h"
#include "services/stand_ins.h"
#include "state/plimor_state.h"
#include "state/state_services.h"

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace plimor::test {

inline QCoro::Task<bool> answeredAtOnce(bool opened)
{
    co_return opened;
}

// A browser that answers every link at once with what `answer` says of it,
// as an opener does that ends as soon as it has handed the link on.
inline std::function<QCoro::Task<bool>(QUrl)> answeringOpener(std::function<bool(QUrl)> answer)
{
    return [answer = std::move(answer)](QUrl url) { return answeredAtOnce(answer(std::move(url))); };
}

// A participant as the voice front lists one, on a good connection.
inline VoicePerson voicePerson(const QString &id, const QString &name, bool speaking = false, bool muted = false)
{
    VoicePerson made;
    made.id = id;
    made.name = name;
    made.quality = QStringLiteral("good");
    made.speaking = speaking;
    made.muted = muted;
    return made;
}

// A scripted voice front: joins succeed and are recorded, connection,
// participants, microphone errors and screen stops are what the test says,
// and every control is recorded in order.
class RecordingVoice final : public UnavailableVoice {
public:
    QList<JsonMap> configured;
    QList<double> gains;
    bool failConfigure = false;
    // While set, every configuration waits for it; `mostConfiguring` is the
    // most that ran at the same time.
    std::optional<Completion<void>> configureHold;
    int configuring = 0;
    int mostConfiguring = 0;

    QCoro::Task<> configure(JsonMap options) override
    {
        configured.append(options);
        ++configuring;
        mostConfiguring = std::max(mostConfiguring, configuring);
        if (configureHold) {
            Completion<void> hold = *configureHold;
            co_await hold;
        }
        --configuring;
        if (failConfigure)
            throw PlatformError(QStringLiteral("voice_unavailable"));
    }
    QCoro::Task<> microphoneGain(double gain) override
    {
        gains.append(gain);
        co_return;
    }
    // Reconnects asked for after the realtime link came back.
    int reconnects = 0;
    QCoro::Task<> reconnect() override
    {
        ++reconnects;
        co_return;
    }
    // Warm-ups asked for; the engine cannot prepare one yet.
    int prepared = 0;
    QCoro::Task<> prepareConnection() override
    {
        ++prepared;
        throw PlatformError(QStringLiteral("voice_unavailable"));
        co_return;
    }

    // ---- the room
    struct Join {
        JsonMap reply;
        bool muted = false;
    };
    QList<Join> joins;
    // A join connects unless told otherwise; `connectedNow` is the state.
    bool joinConnects = true;
    bool connectedNow = false;
    // Reported after the next join.
    std::optional<QString> microphoneFailure;
    QList<VoicePerson> people;
    bool allowsVideo = true;
    int leaves = 0;
    int silences = 0;
    QList<bool> microphones;
    QList<bool> deafens;
    QList<JsonList> presences;
    QStringList ownerships;

    // Set, a join waits for it before it connects.
    std::optional<Completion<void>> joinGate;
    QCoro::Task<> join(JsonMap reply, bool muted) override
    {
        joins.append({reply, muted});
        if (joinGate) {
            Completion<void> gate = *joinGate;
            co_await gate;
        }
        connectedNow = joinConnects;
    }
    QCoro::Task<> leave() override
    {
        ++leaves;
        connectedNow = false;
        co_return;
    }
    void silence() override { ++silences; }
    // Set, the microphone and the deafen fail with it, as an engine whose
    // room lost its link on the way.
    std::optional<QString> engineFailure;
    QCoro::Task<> microphone(bool on) override
    {
        microphones.append(on);
        if (engineFailure)
            throw PlatformError(*engineFailure);
        co_return;
    }
    QCoro::Task<> deafen(bool on) override
    {
        deafens.append(on);
        if (engineFailure)
            throw PlatformError(*engineFailure);
        co_return;
    }
    void presence(JsonList states) override { presences.append(states); }
    void updateOwnership(QString ownershipId) override { ownerships.append(ownershipId); }
    bool connected() const override { return connectedNow; }
    bool videoAllowed() const override { return allowsVideo; }
    std::optional<QString> microphoneError() const override
    {
        return joins.isEmpty() ? std::nullopt : microphoneFailure;
    }
    QList<VoicePerson> participants() const override { return people; }
    // The front ended the own share by itself.
    void stopScreen()
    {
        ++stops;
        notifyListeners();
    }
    qint64 screenStopRevision() const override { return stops; }
    // The relay room ended under the session by itself.
    void loseSession()
    {
        connectedNow = false;
        ++losses;
        notifyListeners();
    }
    qint64 sessionLossRevision() const override { return losses; }

    // ---- camera, screen and sources
    struct Camera {
        bool on = false;
        std::optional<bool> front;
    };
    QList<Camera> cameras;
    int cameraSwitches = 0;
    struct Share {
        bool on = false;
        std::optional<QString> source;
        bool audio = false;
        QString quality;
    };
    QList<Share> shares;
    // The next start fails as a declined capture.
    bool declineCapture = false;
    bool systemAudio = true;
    QStringList addedCameras;
    QStringList addedScreens;
    QStringList removedSources;
    QList<VoicePublication> publications;
    // Thumbnails asked for; `thumbnailGate` holds the answer back until set.
    QStringList thumbnails;
    std::optional<QByteArray> thumbnailBytes;
    std::optional<Completion<void>> thumbnailGate;
    QList<std::pair<QString, double>> volumes;
    QList<std::pair<QString, double>> streamVolumes;
    QList<std::pair<QString, bool>> watched;

    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override
    {
        cameras.append({on, frontCamera});
        co_return;
    }
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override
    {
        options.validate(planAllowed);
        cameraEffects.append(options);
        co_return;
    }
    QList<CameraEffectOptions> cameraEffects;
    QCoro::Task<> switchCamera() override
    {
        ++cameraSwitches;
        co_return;
    }
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool audio = false,
                        QString quality = QStringLiteral("720p30")) override
    {
        shares.append({on, sourceId, audio, quality});
        if (on && declineCapture)
            throw PlatformError(QStringLiteral("capture_declined"));
        co_return;
    }
    bool screenAudioActive() const override { return systemAudio; }
    QCoro::Task<> addCameraSource(QString deviceId) override
    {
        addedCameras.append(deviceId);
        publications.append({.sid = QStringLiteral("camera-") + deviceId, .screen = false});
        co_return;
    }
    QCoro::Task<> addScreenSource(QString sourceId) override
    {
        addedScreens.append(sourceId);
        publications.append({.sid = QStringLiteral("screen-") + sourceId, .screen = true});
        co_return;
    }
    QCoro::Task<> removeSource(QString publicationId) override
    {
        removedSources.append(publicationId);
        publications.removeIf([&](const VoicePublication &publication) { return publication.sid == publicationId; });
        co_return;
    }
    QList<VoicePublication> localPublications() const override { return publications; }
    // The device list as the platform would give it; with `failDevices` the
    // enumeration fails instead. `devicesGate` holds the answer back until set.
    QList<MediaDevice> mediaDevices;
    bool failDevices = false;
    int deviceReads = 0;
    std::optional<Completion<void>> devicesGate;
    QCoro::Task<QList<MediaDevice>> devices() override
    {
        ++deviceReads;
        if (devicesGate) {
            Completion<void> gate = *devicesGate;
            co_await gate;
        }
        if (failDevices)
            throw PlatformError(QStringLiteral("voice_unavailable"));
        const QList<MediaDevice> answer = mediaDevices;
        co_return answer;
    }
    // The screens and windows the capturer lists; with `failSources` the
    // listing fails as the stand-in's does, and `listSources` lists in its
    // place (through a media plugin, say).
    QList<DesktopSource> desktopSources;
    bool failSources = false;
    std::function<QCoro::Task<QList<DesktopSource>>()> listSources;
    QCoro::Task<QList<DesktopSource>> sources() override
    {
        if (failSources)
            throw PlatformError(QStringLiteral("screen_unavailable"));
        if (listSources) {
            const auto list = listSources;
            co_return co_await list();
        }
        const QList<DesktopSource> answer = desktopSources;
        co_return answer;
    }
    QCoro::Task<std::optional<QByteArray>> thumbnail(QString sourceId) override
    {
        thumbnails.append(sourceId);
        if (thumbnailGate) {
            Completion<void> gate = *thumbnailGate;
            co_await gate;
        }
        // A copy: the task's result is moved out of what is returned.
        const std::optional<QByteArray> answer = thumbnailBytes;
        co_return answer;
    }
    QCoro::Task<> volume(QString userId, double value) override
    {
        volumes.append({userId, value});
        co_return;
    }
    QCoro::Task<> streamVolume(QString userId, double value) override
    {
        streamVolumes.append({userId, value});
        co_return;
    }
    QCoro::Task<> watchScreen(QString watchId, bool watch) override
    {
        watched.append({watchId, watch});
        co_return;
    }

private:
    qint64 stops = 0;
    qint64 losses = 0;
};

// A call engine that starts any call it is given and keeps, in order, what
// the state asked of it ("begin 7", "update 7", "signal offer", "joined 2,3",
// "close"), with the flags a real engine would hold.
class RecordingCallEngine final : public UnavailableCallEngine {
public:
    QList<JsonMap> configured;
    QList<double> gains;
    bool muted = false;
    QStringList journal;
    QList<JsonMap> begun;
    QList<JsonMap> signalsHandled;
    QList<QStringList> dialled;
    // The next close fails with this code (then closes as usual).
    std::optional<QString> closeFailure;
    // Left open by the test while it looks at a call that is starting.
    std::optional<Completion<void>> beginGate;
    bool cameraIsOn = false;
    bool speaker = false;
    bool sharingScreen = false;
    QList<std::pair<QString, QString>> transfers;
    int reconnects = 0;

    QCoro::Task<> configure(JsonMap options) override
    {
        configured.append(options);
        co_return;
    }
    QCoro::Task<> microphoneGain(double gain) override
    {
        gains.append(gain);
        co_return;
    }
    bool microphoneMuted() const override { return muted; }
    QCoro::Task<> microphone(bool on) override
    {
        muted = !on;
        journal.append(on ? QStringLiteral("microphone on") : QStringLiteral("microphone off"));
        co_return;
    }
    QCoro::Task<> deafen(bool on) override
    {
        _deafened = on;
        journal.append(on ? QStringLiteral("deafen on") : QStringLiteral("deafen off"));
        co_return;
    }
    QCoro::Task<> begin(JsonMap call, JsonMap, bool startMuted, JsonMap, QString, bool) override
    {
        journal.append(QStringLiteral("begin ") + call[u"id"].toText());
        begun.append(call);
        muted = startMuted;
        if (beginGate) {
            const Completion<void> gate = *beginGate;
            co_await gate;
        }
        _callId = call[u"id"].toText();
    }
    void update(JsonMap call) override { journal.append(QStringLiteral("update ") + call[u"id"].toText()); }
    QCoro::Task<> handleSignal(JsonMap signal) override
    {
        journal.append(QStringLiteral("signal ") + signal[u"type"].toText());
        signalsHandled.append(signal);
        co_return;
    }
    QCoro::Task<> joined(QStringList peers) override
    {
        journal.append(QStringLiteral("joined ") + peers.join(u','));
        dialled.append(peers);
        co_return;
    }
    QCoro::Task<> close() override
    {
        journal.append(QStringLiteral("close"));
        _callId.clear();
        cameraIsOn = false;
        sharingScreen = false;
        if (const std::optional<QString> failure = std::exchange(closeFailure, std::nullopt))
            throw PlatformError(*failure);
        co_return;
    }
    QCoro::Task<> reconnect() override
    {
        ++reconnects;
        co_return;
    }
    QCoro::Task<> camera(bool on, std::optional<bool>) override
    {
        cameraIsOn = on;
        journal.append(on ? QStringLiteral("camera on") : QStringLiteral("camera off"));
        co_return;
    }
    // Fails as the desktop engine does unless told it has a loudspeaker.
    bool hasSpeaker = false;
    QCoro::Task<> setSpeaker(bool on) override
    {
        journal.append(on ? QStringLiteral("speaker on") : QStringLiteral("speaker off"));
        if (!hasSpeaker)
            throw PlatformError(QStringLiteral("speaker_unavailable"));
        speaker = on;
        co_return;
    }
    // The next share fails with this code.
    std::optional<QString> shareFailure;
    QCoro::Task<> share(bool on, std::optional<QString>, bool, QString) override
    {
        journal.append(on ? QStringLiteral("share on") : QStringLiteral("share off"));
        if (const std::optional<QString> failure = std::exchange(shareFailure, std::nullopt))
            throw PlatformError(*failure);
        sharingScreen = on;
        co_return;
    }
    void peerTransferred(QString userId, QString, QString ownershipId) override
    {
        transfers.append({userId, ownershipId});
    }
    QString id() const override { return _callId; }
    bool cameraOn() const override { return cameraIsOn; }
    bool speakerOn() const override { return speaker; }
    bool sharing() const override { return sharingScreen; }

    // What the screens read of the call, as the test sets it.
    struct Readings {
        QString mode = QStringLiteral("p2p");
        bool started = false;
        std::optional<QDateTime> connectedAt;
        std::optional<QString> mediaError;
        bool speaking = false;
        double level = 0;
        std::optional<QString> cameraStream;
        std::optional<QString> screenStream;
        QString quality = QStringLiteral("unknown");
        QString pathLabel = QStringLiteral("connecting");
        QList<CallPeer> peers;
        QSet<QString> watchedScreens;
    };
    Readings readings;
    ScreenPreviewCache previews;
    int cameraSwitches = 0;
    QStringList readingsAsked;

    QString mode() const override { return readings.mode; }
    bool started() const override { return readings.started; }
    std::optional<QDateTime> connectedAt() const override { return readings.connectedAt; }
    std::optional<QString> mediaError() const override { return readings.mediaError; }
    bool speaking() const override { return readings.speaking; }
    double level() const override { return readings.level; }
    std::optional<QString> cameraStream() const override { return readings.cameraStream; }
    std::optional<QString> screenStream() const override { return readings.screenStream; }
    QString quality() const override { return readings.quality; }
    QString pathLabel() const override { return readings.pathLabel; }
    QList<CallPeer> peers() const override { return readings.peers; }
    QSet<QString> watchedScreens() const override { return readings.watchedScreens; }
    const ScreenPreviewCache &screenPreviews() const override { return previews; }
    QCoro::Task<> switchCamera() override
    {
        ++cameraSwitches;
        journal.append(QStringLiteral("switch camera"));
        co_return;
    }
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override
    {
        readingsAsked.append(userId);
        co_return ConnectionReading{{}, QStringLiteral("unknown"), std::nullopt};
    }

private:
    QString _callId;
};

// Alerts that keep what they were asked: sounds by name, rings, and the
// notifications delivered.
class RecordingDesktopAlerts final : public UnavailableAlerts {
public:
    QStringList played;
    int rings = 0;
    int ringStops = 0;
    int silenced = 0;
    QList<AlertRequest> notified;

    QCoro::Task<> notify(AlertRequest request) override
    {
        notified.append(request);
        co_return;
    }
    QCoro::Task<> sound(QString name, bool) override
    {
        played.append(name);
        co_return;
    }
    QCoro::Task<> startRinging() override
    {
        ++rings;
        co_return;
    }
    void stopRinging() override { ++ringStops; }
    void silence() override { ++silenced; }
};

class RecordingSoundboard final : public UnavailableSoundboardPlayer {
public:
    // Every policy check, with the order of the tray sends around it.
    QStringList *journal = nullptr;
    // The sounds asked to play, played or not.
    QList<JsonMap> played;
    int stops = 0;
    // Plays fail as the stand-in's do.
    bool failPlay = false;

    // The policy's refusal, as a real player reports it.
    bool refusePlay = false;

    QCoro::Task<bool> play(JsonMap sound) override
    {
        played.append(sound);
        if (failPlay)
            throw PlatformError(QStringLiteral("sound_unavailable"));
        co_return !refusePlay;
    }
    void stop() override { ++stops; }
    void syncPolicy() override
    {
        if (journal)
            journal->append(QStringLiteral("soundboard"));
    }
};

// The real ducking service over a session hook that always succeeds.
class RecordingDucking final : public AudioDucking {
public:
    RecordingDucking() : AudioDucking([this](bool duck) -> QCoro::Task<> { return record(duck); }) {}
    int configureCount = 0;
    QList<bool> sessionRequests;
    QCoro::Task<> configure(DuckingPreference preference) override
    {
        ++configureCount;
        co_await AudioDucking::configure(preference);
    }

private:
    QCoro::Task<> record(bool duck)
    {
        sessionRequests.append(duck);
        co_return;
    }
};

// The real noise service over scripted hooks: every push is answered with
// `engineStatus`, and so is every status read.
class RecordingNoise final : public NoiseSuppression {
public:
    struct Script {
        QVariantMap status;
        QList<QVariantMap> pushed;
        // While set, every push waits for it: the service stays busy.
        std::optional<Completion<void>> hold;
    };
    RecordingNoise() : RecordingNoise(std::make_shared<Script>()) {}
    explicit RecordingNoise(std::shared_ptr<Script> script)
        : NoiseSuppression(scriptedHooks(script)),
          _script(std::move(script))
    {}
    QList<std::optional<double>> applied;
    QCoro::Task<> apply(std::optional<double> sensitivity = std::nullopt) override
    {
        applied.append(sensitivity);
        co_await NoiseSuppression::apply(sensitivity);
    }
    // What the engine answers, and the configurations it was sent.
    QVariantMap &engineStatus() { return _script->status; }
    std::optional<Completion<void>> &pushHold() { return _script->hold; }
    const QList<QVariantMap> &pushed() const { return _script->pushed; }
    // Told when the state lets go of it.
    std::function<void()> onDispose;
    void dispose() override
    {
        if (onDispose)
            onDispose();
        NoiseSuppression::dispose();
    }

    static Hooks scriptedHooks(const std::shared_ptr<Script> &script)
    {
        Hooks hooks;
        hooks.configure = [script](QVariantMap configuration) -> QCoro::Task<QVariantMap> {
            script->pushed.append(configuration);
            if (script->hold) {
                Completion<void> hold = *script->hold;
                co_await hold;
            }
            QVariantMap answer = script->status;
            co_return answer;
        };
        hooks.readStatus = [script]() -> QCoro::Task<QVariantMap> {
            QVariantMap answer = script->status;
            co_return answer;
        };
        return hooks;
    }

private:
    std::shared_ptr<Script> _script;
};

class ManifestUpdater final : public UnavailableUpdater {
public:
    std::optional<JsonMap> latest;
    int starts = 0;
    std::optional<JsonMap> manifest() const override { return latest; }
    void start() override { ++starts; }
};

// An updater a test puts into any stage with any figures; the views read it
// as they read the real one, and `cancel` pauses as the real one does.
class ScriptedUpdater final : public DesktopUpdater {
public:
    UpdateStage currentStage = UpdateStage::current;
    std::optional<JsonMap> latest;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    double rate = 0;
    int attemptNumber = 1;
    std::optional<QString> failure;
    bool checking = false;
    int checks = 0;
    int installs = 0;
    int cancels = 0;

    std::optional<JsonMap> manifest() const override { return latest; }
    UpdateStage stage() const override { return currentStage; }
    qint64 received() const override { return receivedBytes; }
    std::optional<qint64> total() const override { return totalBytes; }
    double bytesPerSecond() const override { return rate; }
    int attempt() const override { return attemptNumber; }
    std::optional<QString> failureKey() const override { return failure; }
    bool busy() const override { return checking; }
    void cancel() override
    {
        ++cancels;
        if (currentStage != UpdateStage::downloading && currentStage != UpdateStage::checking)
            return;
        currentStage = UpdateStage::paused;
        rate = 0;
        notifyListeners();
    }
    void start() override {}
    QCoro::Task<> check(UpdateCheck) override
    {
        ++checks;
        co_return;
    }
    QCoro::Task<bool> install() override
    {
        ++installs;
        co_return currentStage == UpdateStage::ready;
    }
    void dispose() override { clearListeners(); }
    // Moves to `stage` and tells the listeners, as a real step would.
    void set(UpdateStage stage)
    {
        currentStage = stage;
        notifyListeners();
    }
};

// The compact window as a flag: enter and restore are counted and change it
// at once; the state hears of each change as it would of the real one.
class FlagPresentation final : public CallPresentation {
public:
    bool compact = false;
    int enters = 0;
    int restores = 0;

    bool presenting() const override { return compact; }
    QCoro::Task<> enter() override
    {
        ++enters;
        compact = true;
        notifyListeners();
        co_return;
    }
    QCoro::Task<> restore() override
    {
        ++restores;
        compact = false;
        notifyListeners();
        co_return;
    }
    void dispose() override { clearListeners(); }

    // Takes the state's presentation's place after the state was made.
    static std::shared_ptr<FlagPresentation> install(PlimorState &state)
    {
        auto made = std::make_shared<FlagPresentation>();
        PlimorState *hub = &state;
        made->addListener([hub] { hub->notifyListeners(); });
        state.services().callPresentation = made;
        return made;
    }
};

// The services of a whole state that a run against the service double
// does not watch: calls, alerts, sounds, ducking, noise, updates, the
// system's languages and the tray.
inline void unwatchedServices(StateServices &services)
{
    services.callEngine = std::make_shared<RecordingCallEngine>();
    services.alerts = std::make_shared<RecordingDesktopAlerts>();
    services.soundboardPlayer = std::make_shared<RecordingSoundboard>();
    services.audioDucking = std::make_shared<RecordingDucking>();
    services.noiseSuppression = std::make_shared<RecordingNoise>();
    services.updater = std::make_shared<ManifestUpdater>();
    services.systemLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    services.traySender = [](JsonMap) -> QCoro::Task<> { co_return; };
}

} // namespace plimor::test
