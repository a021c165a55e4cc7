#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// One video publication of the room: a camera, or a screen or window.
struct VoicePublication {
    QString id;
    QString userId;
    bool screen = false;
};

// One participant of the current voice room as the engine sees it.
struct VoicePerson {
    QString id;
    QString name;
    bool speaking = false;
    bool muted = false;
    bool camera = false;
    // A screen share as the engine receives or sends it: its track, the
    // stream a viewer watches, the capture source's id.
    bool screenTrack = false;
    bool screenStream = false;
    QString screenId;
    QList<VoicePublication> publications;
};

// A microphone, speaker or camera of the machine as the platform lists it.
struct MediaDevice {
    QString deviceId;
    // Null when the platform gives none (before access to the devices was
    // granted, for instance).
    QString label;
    // "audioinput", "audiooutput" or "videoinput".
    QString kind;
};

// The voice-room front: a peer-to-peer mesh or an SFU room, chosen by the
// service's join reply. Listeners hear of every change of its rooms.
class AdaptiveVoice : public ChangeNotifier {
public:
    virtual ~AdaptiveVoice() = default;

    // Joins the room of a voice join reply, the microphone closed when muted.
    virtual QCoro::Task<> join(JsonMap reply, bool muted) = 0;
    virtual QCoro::Task<> leave() = 0;
    // Mutes all local capture of both engines at once.
    virtual void silence() = 0;
    virtual QCoro::Task<> reconnect() = 0;
    virtual QCoro::Task<> prepareConnection() = 0;
    // Keeps the options and applies them to the room in use.
    virtual QCoro::Task<> configure(JsonMap options) = 0;
    virtual QCoro::Task<> microphoneGain(double gain) = 0;
    virtual QCoro::Task<> microphone(bool on) = 0;
    virtual QCoro::Task<> deafen(bool on) = 0;
    // `frontCamera` picks the camera to open; none lets the engine choose.
    virtual QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) = 0;
    virtual QCoro::Task<> switchCamera() = 0;
    // Starts or stops the screen share. A capture the user declined fails
    // with PlatformError "capture_declined".
    virtual QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                                QString quality = QStringLiteral("720p30")) = 0;
    // Extra sources, moved to the relay room first when the room is a mesh,
    // within the join reply's limits.
    virtual QCoro::Task<> addCameraSource(QString deviceId) = 0;
    virtual QCoro::Task<> addScreenSource(QString sourceId) = 0;
    virtual QCoro::Task<> removeSource(QString publicationId) = 0;
    virtual QList<VoicePublication> localPublications() const = 0;
    // Whether this client's screen share carries the system's audio.
    virtual bool screenAudioActive() const = 0;
    virtual std::optional<double> screenPublicationVolumeFor(QString userId, QString publicationId) const = 0;
    virtual QCoro::Task<> screenPublicationVolume(QString userId, QString publicationId, double volume) = 0;
    // The machine's media devices in the platform's order, from one cache
    // shared by both engines and kept current by device-change events.
    virtual QCoro::Task<QList<MediaDevice>> devices() = 0;
    // A 480×270 JPEG of a capture source, none when there is none.
    virtual QCoro::Task<std::optional<QByteArray>> thumbnail(QString sourceId) = 0;
    virtual QCoro::Task<> volume(QString userId, double volume) = 0;
    virtual QCoro::Task<> streamVolume(QString userId, double volume) = 0;
    virtual QCoro::Task<> watchScreen(QString watchId, bool watch) = 0;
    // The voice-state list of the current channel, for names and media flags.
    virtual void presence(JsonList voiceStates) = 0;
    virtual void signal(JsonMap data) = 0;
    virtual void transport(JsonMap data) = 0;
    virtual void peerTransferred(JsonMap data) = 0;
    virtual void updateOwnership(QString ownershipId) = 0;

    virtual bool connected() const = 0;
    virtual bool videoAllowed() const = 0;
    virtual std::optional<QString> microphoneError() const = 0;
    virtual QList<VoicePerson> participants() const = 0;
    // Screen shares the engines stopped on their own.
    virtual qint64 screenStopRevision() const = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
