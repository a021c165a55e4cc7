#pragma once

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/change_notifier.h"
#include "core/json/json.h"
#include "core/models/channel.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace plimor {

class PlimorState;

// The voice room this device is in: joining and leaving, the user's own
// state in it (mute, deafen, camera, screen, going live) and its report to
// the service, the speaking report, push-to-talk, the people in the room
// (volumes, moderation, stage) and extra sources.
class VoiceRoom {
public:
    explicit VoiceRoom(PlimorState &hub);
    ~VoiceRoom();

    // The own state.
    const std::optional<Channel> &voiceChannel() const { return _voiceChannel; }
    bool voiceConnecting() const { return _voiceConnecting; }
    bool selfMute() const { return _selfMute; }
    void setSelfMute(bool muted) { _selfMute = muted; }
    bool selfDeaf() const { return _selfDeaf; }
    void setSelfDeaf(bool deafened) { _selfDeaf = deafened; }
    bool cameraOn() const { return _cameraOn; }
    bool screenSharing() const { return _screenSharing; }
    bool goingLive() const { return _goingLive; }
    bool screenAudioUnavailable() const { return _screenAudioUnavailable; }
    const std::optional<QString> &screenSource() const { return _screenSource; }
    bool speakerOn() const { return _speakerOn; }
    // False once the device answered that it has no loudspeaker to switch,
    // so that screens hide the control.
    bool speakerAvailable() const { return _speakerAvailable; }
    const JsonMap &voiceLimits() const { return _voiceLimits; }
    qint64 voiceGeneration() const { return _voiceGeneration; }

    // Joining and leaving.
    QCoro::Task<> joinVoice(Channel channel, bool transfer = false);
    QCoro::Task<> leaveVoice(bool server = true);
    QCoro::Task<> warmVoiceConnection();

    // Rules read by the screens and the other media areas.
    JsonMap voiceStateFor(const QString &userId) const;
    bool serverDeafened() const;
    bool serverMuted() const;
    bool serverScreenBlocked() const;
    bool stageAudience() const;
    bool videoAllowed() const;

    // Controls of the room (and of the private call while one runs).
    QCoro::Task<> toggleMute();
    QCoro::Task<> toggleDeaf();
    QCoro::Task<> toggleCamera(std::optional<bool> frontCamera = std::nullopt);
    QCoro::Task<> switchCamera();
    QCoro::Task<> toggleVoiceSpeaker();

    // The own state at the service.
    QCoro::Task<> _voiceState(bool retry = true);
    QCoro::Task<> _initialVoiceState(qint64 generation);
    // The voice front's and the call engine's listener.
    void _voiceChanged();
    void _applyStageRole(const Channel &channel, const JsonMap &reply);
    QCoro::Task<> _silenceStageAudience();
    QCoro::Task<> _stopModeratedScreen();
    // A realtime update of the user's own record in the connected room.
    QCoro::Task<> _applyOwnVoiceState();

    // Push-to-talk and the speaking report.
    void _configurePtt();
    void _startVoiceActivity();
    QCoro::Task<> _publishVoiceActivity();

    // People in the room or call.
    double participantVolume(const QString &userId) const;
    double participantScreenVolume(const QString &userId) const;
    QCoro::Task<> setParticipantVolume(QString userId, double volume);
    QCoro::Task<> setParticipantScreenVolume(QString userId, double volume);
    QCoro::Task<> toggleParticipantMute(QString userId);
    QCoro::Task<> toggleParticipantScreenMute(QString userId);
    double participantScreenPublicationVolume(const QString &userId, const QString &publicationId) const;
    QCoro::Task<> setParticipantScreenPublicationVolume(QString userId, QString publicationId, double volume);
    bool participantSharing(const QString &userId) const;
    QCoro::Task<> moderateVoice(QString userId, JsonMap body);
    QCoro::Task<> stopParticipantScreen(QString userId);
    QCoro::Task<> stageAction(QString action, std::optional<QString> invitedAt = std::nullopt,
                              std::optional<QString> userId = std::nullopt);
    QCoro::Task<> addVoiceSource(bool screen, QString sourceId);
    QCoro::Task<> removeVoiceSource(QString publicationId);

    // Screen sharing and watching.
    QCoro::Task<> share(std::optional<QString> source = std::nullopt, bool audio = false, bool broadcast = false,
                        QString quality = QStringLiteral("720p30"), std::optional<QString> title = std::nullopt);
    QCoro::Task<> _publishThumbnail();
    QCoro::Task<> watchStream(QString watchId, bool watch);

    // Signed out: the own flags back to their start.
    void clearSignedOut();
    void dispose();

private:
    QCoro::Task<> _joinVoice(Channel channel, bool transfer);
    // The participant volumes under the signed-in account's preference.
    QCoro::Task<> rememberParticipantAudio();
    // Camera and screen flags from what the voice front publishes.
    void adoptLocalPublications();
    // The steps after a join that nobody waits for.
    QCoro::Task<> _joinTail(qint64 generation);
    // The relay room of this join ended by itself: the room is left and the
    // person told, once the engine's notice has gone round.
    QCoro::Task<> leaveLostRoom(qint64 generation);
    bool current(qint64 generation) const;
    // The microphone rule of the room: open unless muted, deafened, stage
    // audience or in push-to-talk mode.
    bool microphoneOpen() const;
    bool pushToTalkMode() const;
    // The start-muted rule of a join.
    bool joinMuted() const;
    // The own-state report of POST "/voice/state".
    JsonMap ownStateReport() const;
    void armVoiceActivity();
    void startThumbnails();
    void clearScreenFlags();
    QCoro::Task<> reportInBackground(QString what);

    PlimorState &_hub;
    std::optional<Channel> _voiceChannel;
    bool _voiceConnecting = false;
    bool _selfMute = false;
    bool _selfDeaf = false;
    bool _cameraOn = false;
    bool _screenSharing = false;
    bool _goingLive = false;
    bool _screenAudioUnavailable = false;
    std::optional<QString> _screenSource;
    TimerHandle _thumbnailTimer;
    bool _speakerOn = true;
    bool _speakerAvailable = true;
    JsonMap _voiceLimits;
    std::optional<bool> _muteBeforeStage;
    qint64 _voiceGeneration = 0;
    qint64 _screenStopsSeen = 0;
    qint64 _sessionLossesSeen = 0;
    // The speaking report.
    TimerHandle _voiceActivityTimer;
    bool _voiceActivityBusy = false;
    bool _lastSpeaking = false;
    std::optional<QDateTime> _lastSpeakingAt;
    std::shared_ptr<ChangeNotifier> _listenedVoice;
    std::shared_ptr<ChangeNotifier> _listenedCalls;
    int _voiceListener = -1;
    int _callListener = -1;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace plimor
