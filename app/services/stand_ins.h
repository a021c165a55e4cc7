/*
 * Declares implementations of the client's service interfaces that own no device, socket or timer.
 * Queries are answered inline with constants or with the last value set, and the awaited actions
 * are defined in the source file, where they throw or finish at once. The classes do not call each
 * other. State is kept only by the voice class, the call engine and the soundboard player, and
 * nothing here tells listeners when it changes.
 */
#pragma once

// What the state runs with until the engines behind these services exist.
// An action a user asks for (joining a voice room, starting a call, playing
// a sound, going live, storing the session) fails with a PlatformError that
// names what is missing; configuration and bookkeeping keep what they are
// given and answer neutral values, so the rest of the client works.

#include "core/platform_error.h"
#include "services/adaptive_voice.h"
#include "services/audio_ducking.h"
#include "services/call_presentation.h"
#include "services/desktop_alerts.h"
#include "services/desktop_tray_sync.h"
#include "services/desktop_updater.h"
#include "services/game_library.h"
#include "services/global_push_to_talk.h"
#include "services/live_publisher.h"
#include "services/mobile_push.h"
#include "services/noise_suppression.h"
#include "services/p2p_call.h"
#include "services/soundboard_player.h"
#include "services/vault.h"
#include "services/video_surfaces.h"

namespace plimor {

// A voice service that is never in a room: its queries about the session give fixed answers. What
// configure and microphoneGain are given is kept and can be read through options().
class UnavailableVoice : public AdaptiveVoice {
public:
    QCoro::Task<> join(JsonMap reply, bool muted) override;
    QCoro::Task<> leave() override;
    void silence() override {}
    QCoro::Task<> reconnect() override;
    QCoro::Task<> prepareConnection() override;
    QCoro::Task<> configure(JsonMap options) override;
    QCoro::Task<> microphoneGain(double gain) override;
    QCoro::Task<> microphone(bool on) override;
    QCoro::Task<> deafen(bool on) override;
    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override;
    QCoro::Task<> switchCamera() override;
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override;
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                        QString quality = QStringLiteral("720p30")) override;
    QCoro::Task<> addCameraSource(QString deviceId) override;
    QCoro::Task<> addScreenSource(QString sourceId) override;
    QCoro::Task<> removeSource(QString publicationId) override;
    QList<VoicePublication> localPublications() const override { return {}; }
    bool screenAudioActive() const override { return false; }
    std::optional<double> screenPublicationVolumeFor(QString, QString) const override { return std::nullopt; }
    QCoro::Task<> screenPublicationVolume(QString userId, QString publicationId, double volume) override;
    QCoro::Task<QList<MediaDevice>> devices() override;
    QCoro::Task<std::optional<QByteArray>> thumbnail(QString sourceId) override;
    QCoro::Task<> volume(QString userId, double volume) override;
    QCoro::Task<> streamVolume(QString userId, double volume) override;
    QCoro::Task<> watchScreen(QString watchId, bool watch) override;
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override;
    QCoro::Task<QList<DesktopSource>> sources() override;
    void presence(JsonList voiceStates) override { _presence = std::move(voiceStates); }
    void signal(JsonMap) override {}
    void transport(JsonMap) override {}
    void peerTransferred(JsonMap) override {}
    void updateOwnership(QString) override {}
    // Stays false whatever is called, since join throws; code that waits for a connection must
    // handle the failure of join instead.
    bool connected() const override { return false; }
    bool videoAllowed() const override { return false; }
    std::optional<QString> microphoneError() const override { return std::nullopt; }
    QList<VoicePerson> participants() const override { return {}; }
    QString quality() const override { return QStringLiteral("unknown"); }
    QString pathLabel() const override { return QStringLiteral("sfu"); }
    double inputLevel() const override { return 0; }
    // A constant, as is the revision below: a caller that compares two readings finds no
    // difference and so no event to react to.
    qint64 screenStopRevision() const override { return 0; }
    qint64 sessionLossRevision() const override { return 0; }
    void dispose() override { clearListeners(); }

    // A reference to the member, not a copy: it shows later changes and must not be used after
    // this object is gone.
    const JsonMap &options() const { return _options; }

private:
    JsonMap _options;
    JsonList _presence;
};

// A call engine that no call ever enters: begin and joined throw, and id() stays empty. The mute
// and deafen flags are still kept, so they can be set and read outside a call.
class UnavailableCallEngine : public P2PCall {
public:
    QCoro::Task<> begin(JsonMap call, JsonMap ice, bool muted, JsonMap options, QString userId, bool video) override;
    void update(JsonMap) override {}
    QCoro::Task<> handleSignal(JsonMap signal) override;
    QCoro::Task<> joined(QStringList peers) override;
    QCoro::Task<> close() override;
    QCoro::Task<> reconnect() override;
    QCoro::Task<> configure(JsonMap options) override;
    QCoro::Task<> microphoneGain(double gain) override;
    QCoro::Task<> microphone(bool on) override;
    QCoro::Task<> deafen(bool on) override;
    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override;
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                        QString quality = QStringLiteral("720p30")) override;
    QCoro::Task<> setSpeaker(bool on) override;
    QCoro::Task<> volume(QString userId, double volume) override;
    QCoro::Task<> streamVolume(QString userId, double volume) override;
    QCoro::Task<> watchScreen(QString userId, bool watch) override;
    void peerTransferred(QString, QString, QString) override {}
    QString id() const override { return {}; }
    bool microphoneMuted() const override { return _muted; }
    bool deafened() const override { return _deafened; }
    bool cameraOn() const override { return false; }
    bool speakerOn() const override { return false; }
    bool sharing() const override { return false; }
    void setDeafened(bool deafened) override { _deafened = deafened; }
    void updateOwnership(QString) override {}
    void dispose() override { clearListeners(); }

protected:
    // Protected, where the voice class keeps its members private, so a derived class can read and
    // write these three directly.
    JsonMap _options;
    bool _muted = false;
    bool _deafened = false;
};

// Shows and sounds nothing: apart from init, each call ends quietly, so alerts can be raised
// without a guard around them.
class UnavailableAlerts : public DesktopAlerts {
public:
    QCoro::Task<> init() override;
    QCoro::Task<> notify(AlertRequest request) override;
    QCoro::Task<> sound(QString name, bool force = false) override;
    QCoro::Task<> startRinging() override;
    void stopRinging() override {}
    void silence() override {}
    QCoro::Task<> badge(qint64 count, QString description, JsonList channels) override;
    void clearPrivateCache() override {}
    void dispose() override {}
};

// Stays in the stage current with no manifest, so a reader sees neither an offered release nor a
// download. Only check reports, by throwing, that updates are unavailable.
class UnavailableUpdater : public DesktopUpdater {
public:
    std::optional<JsonMap> manifest() const override { return std::nullopt; }
    UpdateStage stage() const override { return UpdateStage::current; }
    qint64 received() const override { return 0; }
    std::optional<qint64> total() const override { return std::nullopt; }
    double bytesPerSecond() const override { return 0; }
    int attempt() const override { return 1; }
    std::optional<QString> failureKey() const override { return std::nullopt; }
    bool busy() const override { return false; }
    // Never downloads or checks, so there is nothing to pause.
    void cancel() override {}
    void start() override {}
    QCoro::Task<> check(UpdateCheck flags = {}) override;
    QCoro::Task<bool> install() override;
    void dispose() override { clearListeners(); }
};

// This platform offers no system-wide key hook: starting only unbinds.
class UnboundPushToTalk : public GlobalPushToTalk {
public:
    // Drops the key and the callback unstored, so the callback is never called. stop() is virtual:
    // a derived class that overrides it has its own version run here.
    void start(QString, std::function<void(bool)>) override { stop(); }
    void stop() override {}
    bool active() const override { return false; }
    QString boundKey() const override { return {}; }
};

// Answers a scan with an empty list, which reads as no games found and not as a failure.
class EmptyGameLibrary : public GameLibrary {
public:
    QCoro::Task<QList<InstalledGame>> scan() override;
    void close() override {}
};

// Never leaves the main window: presenting() stays false even after enter(), so a caller must not
// wait for it to turn true.
class MainWindowPresentation : public CallPresentation {
public:
    bool presenting() const override { return false; }
    QCoro::Task<> enter() override;
    QCoro::Task<> restore() override;
    void dispose() override { clearListeners(); }
};

class InertMobilePush : public MobilePush {
public:
    QCoro::Task<> detach(bool server) override;
    QCoro::Task<> synchronize(QString userId) override;
};

// Keeps the policy but never asks it: play throws before it looks at the sound, and policy() hands
// back what was set.
class UnavailableSoundboardPlayer : public SoundboardPlayer {
public:
    void setPolicy(Policy policy) override { _policy = std::move(policy); }
    // Until setPolicy is called the functions in it are empty, and calling an empty std::function
    // throws std::bad_function_call.
    const Policy &policy() const { return _policy; }
    QCoro::Task<bool> play(JsonMap sound) override;
    void stop() override {}
    void syncPolicy() override {}
    void dispose() override {}

private:
    Policy _policy;
};

// Each of its awaited calls succeeds, so a caller that ends a session or protects the call audio
// is not held up.
class UnavailableLivePublisher : public LivePublisher {
public:
    QCoro::Task<> shutdown() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> protectCallAudio() override;
    void dispose() override {}
};

// Holds no token, not even for the running session: after a failed write, read still gives
// nothing.
class UnavailableVault : public Vault {
public:
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(std::optional<QString> token) override;
};

// Draws nothing: every renderer fails with "video_unavailable".
class UnavailableVideoSurfaces : public VideoSurfaces {
public:
    QCoro::Task<RendererId> createRenderer() override;
    QCoro::Task<> setSource(RendererId renderer, MediaStreamRef stream, QString trackId) override;
    // Accepts any id, unlike setSource, so a clean-up after a failed createRenderer does not raise
    // a second error.
    QCoro::Task<> dispose(RendererId renderer) override;
    // A default QImage, for which isNull() is true, so a caller must be ready for a frame without
    // a size.
    QImage latestFrame(RendererId) const override { return {}; }
};

// The tray's sender until the desktop channel exists.
DesktopTraySync::Sender unavailableTraySender();

} // namespace plimor
