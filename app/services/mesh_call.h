#pragma once

// What the voice front drives and reads of a voice room's peer-to-peer call
// beyond what a private call offers the state: the call's mode and
// readiness, the people it lists and the operations it hands to the relay
// engine once it has moved there.

#include "services/p2p_call.h"
#include "services/voice/voice_engine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace plimor {

// One remote participant of a mesh, as the voice front lists it.
struct MeshPeerState {
    QString userId;
    bool speaking = false;
    double level = 0;
    QString quality = QStringLiteral("unknown");
    // The first received video track the peer announced as its screen.
    std::optional<QString> screenId;
    // The peer announced a stream as its screen's audio.
    bool screenAudio = false;
};

class MeshCall : public P2PCall {
public:
    // "p2p", or "sfu" once the call moved its media to the relay engine.
    QString mode() const override = 0;
    // The start has opened the microphone; signals are handled from now on.
    virtual bool ready() const = 0;
    virtual QString selfId() const = 0;
    // "excellent", "good", "poor", "lost" or "unknown".
    QString quality() const override = 0;
    // "connecting", "direct", "relay", "sfu" and the like.
    QString pathLabel() const override = 0;
    // The call record allows video.
    virtual bool videoAllowed() const = 0;
    // Why the microphone could not be opened; the call then runs muted.
    virtual std::optional<QString> microphoneError() const = 0;

    // This side's speech and level as the call measures them.
    virtual bool localSpeaking() const = 0;
    virtual double localLevel() const = 0;
    // The media plugin's ids of the streams this side sends.
    virtual std::optional<QString> localCameraStream() const = 0;
    virtual std::optional<QString> localScreenStream() const = 0;
    // The sent screen stream carries audio.
    virtual bool localScreenAudio() const = 0;
    // Screen shares the call stopped without being asked.
    virtual qint64 screenStopRevision() const = 0;

    // The remote participants in the call's order.
    virtual QList<MeshPeerState> meshPeers() const = 0;
    // The stream of a user's camera (or watched screen) that can be shown.
    virtual std::optional<QString> remoteVideo(QString userId, bool screen) const = 0;
    virtual std::optional<QByteArray> screenPreview(QString userId, QString screenId) const = 0;
    virtual bool watchingScreen(QString screenId) const = 0;

    // Mutes at once, without waiting.
    virtual void silence() = 0;
    QCoro::Task<> switchCamera() override = 0;
    QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed) override = 0;
    QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId) override = 0;
};

} // namespace plimor
