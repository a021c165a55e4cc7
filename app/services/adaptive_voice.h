#pragma once

#include "core/json/json.h"
#include "services/voice/voice_engine.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// The voice-room front: a peer-to-peer mesh or an SFU room, chosen by the
// service's join reply. Listeners hear of every change of its rooms.
class AdaptiveVoice : public VoiceEngine {
public:
    virtual QCoro::Task<> reconnect() = 0;
    virtual QCoro::Task<> prepareConnection() = 0;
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
    // The voice-state list of the current channel, for names and media flags.
    virtual void presence(JsonList voiceStates) = 0;
    virtual void signal(JsonMap data) = 0;
    virtual void transport(JsonMap data) = 0;
    virtual void peerTransferred(JsonMap data) = 0;
    virtual void updateOwnership(QString ownershipId) = 0;

    virtual std::optional<QString> microphoneError() const = 0;
    virtual QList<VoicePerson> participants() const = 0;
    // "excellent", "good", "poor", "lost" or "unknown".
    QString quality() const override = 0;
    // "sfu", or the mesh's path ("connecting" and the like).
    virtual QString pathLabel() const = 0;
    // This side's input level, 0 to 1.
    virtual double inputLevel() const = 0;
    // Screen shares the engines stopped on their own.
    virtual qint64 screenStopRevision() const = 0;
    // Relay rooms that ended under their session: the server sent the
    // client away, or every reconnection attempt failed.
    virtual qint64 sessionLossRevision() const = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
