#pragma once

// The relay (SFU) engine of voice rooms: it joins a room with the URL and
// token the service hands out, publishes this side's microphone, cameras
// and screens, receives what the user watches at their volumes, and builds
// the people list the screens render.

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/async/pass_loop.h"
#include "core/json/json.h"
#include "services/participant_audio.h"
#include "services/screen_preview.h"
#include "services/sfu/sfu_room.h"
#include "services/source_publication_gate.h"
#include "services/voice/voice_engine.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace plimor {

class Messenger;
class VoiceDevices;

// A room of the relay server, or a scripted one in tests.
using VoiceRoomFactory = std::function<std::unique_ptr<SfuRoom>(SfuRoomOptions)>;
// Sends the SFU the cancel of a subscription that has no track yet; false
// when it could not be sent.
using PendingSubscriptionCanceller = std::function<bool(SfuRoom &room, const SfuRemoteParticipant &participant,
                                                        const SfuRemotePublication &publication)>;
// Completes when the window has finished painting its current frame.
using FrameYield = std::function<QCoro::Task<>()>;

struct LiveKitVoiceOptions {
    // None: rooms of the relay server itself.
    VoiceRoomFactory roomFactory;
    // None: the UpdateSubscription cancel.
    PendingSubscriptionCanceller cancelPendingSubscription;
    // None: the process clock.
    Clock *clock = nullptr;
};

class LiveKitVoice : public VoiceEngine {
public:
    using Options = LiveKitVoiceOptions;

    LiveKitVoice(Messenger &media, FrameYield yieldFrame, Options options = {});
    ~LiveKitVoice() override;
    LiveKitVoice(const LiveKitVoice &) = delete;
    LiveKitVoice &operator=(const LiveKitVoice &) = delete;

    // A fresh engine for the next session: the same media channel, frame
    // yield, room factory and clock, and the last join's address for a
    // warm-up; nothing else.
    virtual std::shared_ptr<LiveKitVoice> newSession() const;
    // Opens the way to the last join's server ahead of a join, at most once
    // every 30 s and only while no room is connected.
    virtual QCoro::Task<> prepareConnection();
    virtual void dispose();

    QCoro::Task<> join(JsonMap reply, bool muted) override;
    QCoro::Task<> leave() override;
    QCoro::Task<> configure(JsonMap settings) override;
    QCoro::Task<> microphone(bool on) override;
    QCoro::Task<> microphoneGain(double gain) override;
    QCoro::Task<> deafen(bool on) override;
    void silence() override;
    QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) override;
    QCoro::Task<> switchCamera() override;
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override;
    QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                        QString quality = QStringLiteral("720p30")) override;
    QCoro::Task<> volume(QString userId, double volume) override;
    QCoro::Task<> streamVolume(QString userId, double volume) override;
    QCoro::Task<> watchScreen(QString screenId, bool watch) override;
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override;
    QCoro::Task<QList<DesktopSource>> sources() override;
    bool connected() const override;
    bool videoAllowed() const override;
    QCoro::Task<std::optional<QVariantList>> mediaStats() override;

    virtual QCoro::Task<> addCameraSource(QString deviceId);
    virtual QCoro::Task<> addScreenSource(QString sourceId);
    virtual QCoro::Task<> removeSource(QString publicationId);
    virtual QCoro::Task<> screenPublicationVolume(QString userId, QString audioSid, double volume);
    virtual std::optional<double> screenPublicationVolumeFor(QString userId, QString audioSid) const;
    virtual QCoro::Task<QList<MediaDevice>> devices();
    // A 480×270 JPEG of a desktop source; none when there is no usable one.
    virtual QCoro::Task<std::optional<QByteArray>> thumbnail(QString sourceId);

    virtual QList<VoicePerson> participants() const;
    virtual QList<VoicePublication> localPublications() const;
    QString quality() const override;
    virtual double inputLevel() const;
    virtual bool screenAudioActive() const;
    // How many screens this engine took out of its rooms because their
    // capture ended by itself (a window closed, the desktop ended the share).
    virtual qint64 screenStopRevision() const { return _screenStopRevision; }
    // How many rooms of this engine ended by themselves once connected: the
    // server sent the client away, or the link gave up reconnecting.
    virtual qint64 sessionLossRevision() const { return _sessionLossRevision; }
    virtual std::optional<QString> microphoneError() const { return _microphoneError; }

    // For tests and the front: the room of the current session.
    SfuRoom *room() const { return _room.get(); }
    const JsonMap &settings() const { return _settings; }
    const JsonMap &limits() const { return _limits; }
    bool microphoneWanted() const { return _microphoneWanted; }
    bool microphoneEnabled() const { return _microphoneEnabled; }
    bool deafened() const { return _deafened; }
    bool frontCamera() const { return _frontCamera; }
    const std::optional<QString> &lastUrl() const { return _lastUrl; }

    // The process's one device list (shared by every engine).
    static VoiceDevices &deviceCache(Messenger &media);

    // Room and connect options of a join reply. Fails on a limit or ICE
    // server of the wrong type.
    static SfuRoomOptions roomOptions(const JsonMap &limits, const SfuAudioCaptureOptions &microphone);
    static SfuConnectOptions connectOptions(const JsonMap &reply);
    // The microphone capture of a voice settings map (48 kHz mono, with a
    // gain stage); ArgumentError for a bad gain.
    static SfuAudioCaptureOptions microphoneCaptureOptions(Messenger &media, const JsonMap &settings);

    // Screen and screen-audio publications of one participant: screen sid
    // to audio sid.
    static QHash<QString, QString>
    screenAudioBindings(const QList<std::shared_ptr<SfuRemotePublication>> &publications);
    static QHash<QString, QString> screenAudioBindings(const QList<std::shared_ptr<SfuLocalPublication>> &publications);
    // The stream group key of a publication.
    static QString publicationGroup(const SfuRemotePublication &publication);
    static QString publicationGroup(const SfuLocalPublication &publication);

protected:
    using RoomPtr = std::shared_ptr<SfuRoom>;

    // ---- session (connection) ----
    RoomPtr makeRoom(SfuRoomOptions options) const;
    void attachRoom(const RoomPtr &room);
    void detachRoom(const RoomPtr &room);
    bool isCurrent(const RoomPtr &room) const { return room && _room == room; }

    // ---- microphone and settings ----
    SfuAudioCaptureOptions currentMicrophoneOptions() const;
    bool canPublishMicrophone() const;
    std::shared_ptr<SfuLocalPublication> microphonePublication() const;

    // ---- publishing ----
    using TrackMaker = std::function<QCoro::Task<std::shared_ptr<SfuLocalTrack>>()>;
    QCoro::Task<> publishSource(SourceKind kind, TrackMaker makeTrack);
    QCoro::Task<> stopSources(SourceKind kind);
    QCoro::Task<> requireAdditionalDesktopSource(QString sourceId);
    TrackMaker cameraTrackMaker(std::optional<QString> deviceId, std::optional<bool> front);
    // Still this room, connected, and the ticket not cancelled.
    bool stillPublishing(const RoomPtr &room, const SourcePublicationTicket &ticket) const;

    // ---- people and the room's changes ----
    void roomChanged(const RoomPtr &room);
    QCoro::Task<> resyncMicrophone(RoomPtr room);
    // Runs `task` unawaited; a failure is the debug line `prefix` followed by
    // the name of the error's type.
    static void runReportingType(QCoro::Task<> task, QString prefix);

    // ---- subscriptions ----
    bool wantsPublication(const SfuRemoteParticipant &participant, const SfuRemotePublication &publication) const;
    QCoro::Task<> syncSubscriptions();
    QCoro::Task<> subscriptionPass();
    void restoreWatched(const RoomPtr &room);
    bool cancelSubscription(SfuRoom &room, const SfuRemoteParticipant &participant,
                            const SfuRemotePublication &publication);

    // ---- volumes ----
    QCoro::Task<> applyVolumes();
    QCoro::Task<> applyVolumesOnce();

    // ---- screen audio ----
    void reconcileScreenAudio();
    // `owner` none: the current owner; an explicit none counts as given.
    QCoro::Task<> stopScreenAudio(RoomPtr room, std::optional<std::optional<QString>> owner = std::nullopt,
                                  std::optional<QStringList> publicationIds = std::nullopt);

    // ---- previews ----
    void syncScreenPreviews();
    QCoro::Task<> sendScreenPreviews();
    void receiveScreenPreview(const RoomPtr &room, const SfuDataEvent &event);
    // This side's unmuted screens, in publication order.
    QList<std::shared_ptr<SfuLocalPublication>> previewScreens() const;
    void schedulePreviewTick();

    void changed() { notifyListeners(); }
    // A pass of this engine that does nothing once the engine is gone.
    std::function<QCoro::Task<>()> passOf(QCoro::Task<> (LiveKitVoice::*pass)());

    Messenger &_media;
    FrameYield _yieldFrame;
    Options _options;
    Clock &_clock;
    // Guards coroutines that outlive the engine; first, for the members
    // below that capture it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

    // Session
    quint64 _joinGeneration = 0;
    std::optional<QString> _lastUrl;
    std::optional<qint64> _preparedAt;
    std::optional<Completion<void>> _preparing;
    RoomPtr _room;
    // Connects not yet settled, by room.
    QHash<SfuRoom *, Completion<void>> _connecting;
    std::optional<QString> _sfuHost;
    JsonMap _settings;
    JsonMap _limits;
    std::optional<QString> _microphoneError;
    // Detaches the current room's signal connections when reset.
    std::unique_ptr<QObject> _roomListeners;

    // Microphone and settings
    bool _microphoneEnabled = false;
    bool _microphoneWanted = false;
    bool _microphoneResyncing = false;
    quint64 _microphoneGeneration = 0;
    quint64 _configureGeneration = 0;

    // Camera and screens
    CameraEffectOptions _cameraEffects;
    bool _cameraEffectsAllowed = false;
    bool _frontCamera = true;
    std::optional<QString> _screenAudioOwner;
    QSet<SfuRoom *> _screenAudioCleanups;
    qint64 _screenStopRevision = 0;
    qint64 _sessionLossRevision = 0;
    // The join whose room was counted lost, so that its later changes do
    // not count it again.
    std::optional<quint64> _lostJoin;
    SourcePublicationGate _publicationGate;
    quint64 _cameraGeneration = 0;

    // Subscriptions: the watched screens by sid, in the order watched.
    struct WatchedScreen {
        QString group;
        QString person;
    };
    QList<std::pair<QString, WatchedScreen>> _watchedScreens;
    bool isWatched(const QString &sid) const;
    // The last request per remote publication sid: subscribe or not.
    QHash<QString, bool> _subscriptions;
    // One pass at a time, and one more for what was asked meanwhile.
    PassLoop _subscriptionSync{passOf(&LiveKitVoice::subscriptionPass)};

    // Volumes
    ParticipantAudio _participantAudio;
    RemotePlayback _remotePlayback;
    bool _deafened = false;
    double _appVolume = 1.0;
    struct PublicationVolume {
        std::weak_ptr<SfuRemotePublication> publication;
        double volume = 1.0;
    };
    QHash<QString, QHash<QString, PublicationVolume>> _screenPublicationVolumes;
    // Keyed by the remote track object: a new subscription is a new track.
    // The weak pointer tells a live track from a new one at a freed address.
    struct AppliedVolume {
        std::weak_ptr<SfuRemoteTrack> track;
        double volume = 1.0;
    };
    QHash<const SfuRemoteTrack *, AppliedVolume> _appliedVolumes;
    // Playback volumes go to the media plugin through this binding.
    WebRtcBinding _playback{_media};
    PassLoop _volumeApply{passOf(&LiveKitVoice::applyVolumesOnce)};

    // Previews
    ScreenPreviewCache _previewCache;
    TimerHandle _previewTimer;
    bool _previewTimerRunning = false;
    bool _sendingPreviews = false;
};

// The one list of the machine's media devices: one enumeration shared by
// every reader until a device-change event replaces the list.
class VoiceDevices {
public:
    explicit VoiceDevices(Messenger &media);
    ~VoiceDevices();
    VoiceDevices(const VoiceDevices &) = delete;
    VoiceDevices &operator=(const VoiceDevices &) = delete;

    QCoro::Task<QList<MediaDevice>> read();
    // Whether this list is the one of `media`'s program.
    bool serves(const Messenger &media) const;

private:
    void deviceChanged(QList<MediaDevice> devices);
    static QCoro::Task<> enumerate(VoiceDevices *self, std::weak_ptr<bool> alive, quint64 revision,
                                   Completion<QList<MediaDevice>> pending);

    Messenger *_media;
    // Null once the program's channel is gone.
    QPointer<QObject> _mediaAlive;
    std::optional<QList<MediaDevice>> _devices;
    std::optional<Completion<QList<MediaDevice>>> _pending;
    std::unique_ptr<QObject> _changes;
    quint64 _revision = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The level of 16-bit little-endian PCM in dB relative to full scale,
// -160 to 0.
double pcm16Decibels(const QByteArray &pcm);

// Completes when the id names exactly one screen or window the engine can
// capture; otherwise VoiceStateError "Shared audio requires an explicitly
// selected source".
QCoro::Task<> requireScreenAudioSource(VoiceEngine &engine, std::optional<QString> sourceId);

// The primary screen share's capture for a quality preset ("1080p60",
// "1080p30", "480p30", anything else 720p30), at most the limits'
// "max_bitrate".
SfuScreenCaptureOptions screenShareCaptureOptions(const JsonMap &limits, const QString &quality,
                                                  const QString &sourceId, bool systemAudio);
// An extra screen: 720p at 30 frames per second, without its sound.
SfuScreenCaptureOptions additionalScreenCaptureOptions(const QString &sourceId);

// The thing to await before a room is let go: the window finishes its frame
// (at most 50 ms), then the event loop runs once.
FrameYield windowFrameYield();

} // namespace plimor
