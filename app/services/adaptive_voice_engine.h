#pragma once

// The engine behind voice channels: one session at a time, as a
// peer-to-peer mesh or a room on the relay server, whichever the service's
// join reply names, and the move from the first to the second when the mesh
// cannot start or a source needs the relay server.

#include "core/async/clock.h"
#include "core/json/json.h"
#include "services/adaptive_voice.h"
#include "services/mesh_call.h"
#include "services/voice/live_kit_voice.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class HttpApi;
class Messenger;

// Makes the peer-to-peer call of one mesh session, moving its media to the
// relay engine `sfu` gives when the service moves the room.
using MeshCallFactory = std::function<std::shared_ptr<MeshCall>(VoiceEngineProvider sfu)>;

class AdaptiveVoiceEngine final : public QObject, public AdaptiveVoice {
public:
    AdaptiveVoiceEngine(HttpApi &api, std::shared_ptr<LiveKitVoice> liveKit, MeshCallFactory meshCalls);
    ~AdaptiveVoiceEngine() override;

    // The program's mesh calls: P2PCallEngine under "/voice/p2p".
    static MeshCallFactory p2pMeshCalls(HttpApi &api, Messenger &media, Clock &clock = Clock::instance());

    QCoro::Task<> join(JsonMap reply, bool muted) override;
    QCoro::Task<> leave() override;
    QCoro::Task<> reconnect() override;
    QCoro::Task<> prepareConnection() override;
    QCoro::Task<> configure(JsonMap settings) override;
    void presence(JsonList voiceStates) override;
    void signal(JsonMap data) override;
    void transport(JsonMap data) override;
    void peerTransferred(JsonMap data) override;
    void updateOwnership(QString ownershipId) override;
    void dispose() override;

    QCoro::Task<> microphone(bool on) override;
    QCoro::Task<> microphoneGain(double gain) override;
    QCoro::Task<> deafen(bool on) override;
    void silence() override;
    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override;
    QCoro::Task<> switchCamera() override;
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override;
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                        QString quality = QStringLiteral("720p30")) override;
    QCoro::Task<> addCameraSource(QString deviceId) override;
    QCoro::Task<> addScreenSource(QString sourceId) override;
    QCoro::Task<> removeSource(QString publicationId) override;
    QCoro::Task<> volume(QString userId, double volume) override;
    QCoro::Task<> streamVolume(QString userId, double volume) override;
    QCoro::Task<> screenPublicationVolume(QString userId, QString publicationId, double volume) override;
    std::optional<double> screenPublicationVolumeFor(QString userId, QString publicationId) const override;
    QCoro::Task<> watchScreen(QString screenId, bool watch) override;
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override;
    QCoro::Task<QList<MediaDevice>> devices() override;
    QCoro::Task<QList<DesktopSource>> sources() override;
    QCoro::Task<std::optional<QByteArray>> thumbnail(QString sourceId) override;

    QList<VoicePerson> participants() const override;
    bool connected() const override;
    QString quality() const override;
    QString pathLabel() const override;
    double inputLevel() const override;
    std::optional<QString> microphoneError() const override;
    bool screenAudioActive() const override;
    bool videoAllowed() const override;
    qint64 screenStopRevision() const override;
    qint64 sessionLossRevision() const override;
    QList<VoicePublication> localPublications() const override;

    // The relay engine of the current session: the one a private call
    // moves to.
    std::shared_ptr<LiveKitVoice> sfuEngine() const { return _liveKit; }
    // The peer-to-peer call of the current mesh session, if any.
    std::shared_ptr<MeshCall> meshCall() const { return _call; }
    QString channelId() const { return _channelId; }
    const JsonMap &settings() const { return _settings; }

private:
    // The immediate part of a leave; the returned task closes the old call
    // and waits for the old engine's leave.
    QCoro::Task<> beginLeave();
    QCoro::Task<> escalateFailedStart(std::shared_ptr<MeshCall> call, quint64 generation, bool muted);
    // Asks the service to move a mesh to the relay server before a source
    // that only the relay server carries.
    QCoro::Task<> requireSfuSources();
    QString meshPath(const QString &name) const;
    QList<VoicePerson> meshParticipants(const MeshCall &call) const;
    bool present(const QString &userId, QStringView flag) const;
    bool meshActive() const { return _call && _call->mode() != u"sfu"; }
    void watchEngine(const std::shared_ptr<LiveKitVoice> &engine);
    void releaseCall(const std::shared_ptr<MeshCall> &call);

    HttpApi &_api;
    MeshCallFactory _meshCalls;
    std::shared_ptr<LiveKitVoice> _liveKit;
    int _liveKitListener = 0;
    quint64 _generation = 0;
    std::shared_ptr<MeshCall> _call;
    int _callListener = 0;
    // The call's start has completed: transport updates go to it.
    bool _callStarted = false;
    // The held signals have been handed over too: signals go to it at once.
    bool _callReady = false;
    JsonMap _settings;
    QString _channelId;
    JsonList _presence;
    std::optional<JsonMap> _pendingTransport;
    QList<JsonMap> _pendingSignals;
    // Screen stops counted by the engines and calls of earlier sessions.
    qint64 _screenStopsBefore = 0;
    // Session losses counted by the relay engines of earlier sessions.
    qint64 _sessionLossesBefore = 0;
};

} // namespace plimor
