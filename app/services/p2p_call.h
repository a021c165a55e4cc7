#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"
#include "services/camera_effects.h"
#include "services/connection_stats.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace plimor {

class ScreenPreviewCache;

// One remote user of a call as the screens read it.
struct CallPeer {
    QString userId;
    // The stream and id of the peer's latest video track; when that track
    // ends, the last one left. Without video, the latest stream and no id.
    std::optional<QString> stream;
    std::optional<QString> videoTrackId;
    // Remote video track id to its stream id, in arrival order.
    QList<std::pair<QString, QString>> videoStreams;
    // Track id to "camera", "screen" or "screen_audio", as the peer last
    // announced them.
    QHash<QString, QString> mediaSources;
    bool speaking = false;
    double level = 0;
    // "good", "medium" or "bad" as the peer last reported it.
    QString quality = QStringLiteral("unknown");
};

// The engine of private (one-to-one and small group) calls.
class P2PCall : public ChangeNotifier {
public:
    virtual ~P2PCall() = default;

    // Closes any previous call and starts this one.
    virtual QCoro::Task<> begin(JsonMap call, JsonMap ice, bool muted, JsonMap options, QString userId, bool video) = 0;
    virtual void update(JsonMap call) = 0;
    virtual QCoro::Task<> handleSignal(JsonMap signal) = 0;
    // Dials up to three other participants.
    virtual QCoro::Task<> joined(QStringList peers) = 0;
    // Ends the call once; repeated calls share one completion.
    virtual QCoro::Task<> close() = 0;
    virtual QCoro::Task<> reconnect() = 0;
    virtual QCoro::Task<> configure(JsonMap options) = 0;
    virtual QCoro::Task<> microphoneGain(double gain) = 0;
    virtual QCoro::Task<> microphone(bool on) = 0;
    virtual QCoro::Task<> deafen(bool on) = 0;
    // `frontCamera` picks the camera to open; none lets the engine choose.
    virtual QCoro::Task<> camera(bool on, std::optional<bool> frontCamera = std::nullopt) = 0;
    // A capture the user declined fails with PlatformError "capture_declined".
    virtual QCoro::Task<> share(bool on, std::optional<QString> sourceId = std::nullopt, bool systemAudio = false,
                                QString quality = QStringLiteral("720p30")) = 0;
    // The loudspeaker; an engine without one fails.
    virtual QCoro::Task<> setSpeaker(bool on) = 0;
    virtual QCoro::Task<> volume(QString userId, double volume) = 0;
    virtual QCoro::Task<> streamVolume(QString userId, double volume) = 0;
    virtual QCoro::Task<> watchScreen(QString screenId, bool watch) = 0;
    virtual void peerTransferred(QString userId, QString fromOwnershipId, QString ownershipId) = 0;

    // The running call's id as text; empty without one.
    virtual QString id() const = 0;
    virtual bool microphoneMuted() const = 0;
    virtual bool deafened() const = 0;
    virtual bool cameraOn() const = 0;
    virtual bool speakerOn() const = 0;
    virtual bool sharing() const = 0;

    // What the screens read of the running call. A call that has not begun
    // reads as: "p2p", not started, no media, "unknown" over "connecting".
    // "p2p", or "sfu" once the call moved its media to the relay server.
    virtual QString mode() const;
    // The microphone is captured and the speaker set.
    virtual bool started() const;
    // When the first peer connected or the call reached the relay.
    virtual std::optional<QDateTime> connectedAt() const;
    // The last local media failure of this call.
    virtual std::optional<QString> mediaError() const;
    // This side's speech and level (0..1).
    virtual bool speaking() const;
    virtual double level() const;
    // The media plugin's ids of the streams this side sends.
    virtual std::optional<QString> cameraStream() const;
    virtual std::optional<QString> screenStream() const;
    // "good", "medium", "bad" or "unknown".
    virtual QString quality() const;
    // "connecting", "p2p", "turn" or "sfu".
    virtual QString pathLabel() const;
    // The remote users in the order they joined the call.
    virtual QList<CallPeer> peers() const;
    // The remote screens (video track ids) this side watches.
    virtual QSet<QString> watchedScreens() const;
    virtual const ScreenPreviewCache &screenPreviews() const;
    // The next camera, while the camera is on.
    virtual QCoro::Task<> switchCamera();
    // The effects of the call's camera, now and for later starts. A call
    // without a camera of its own fails with PlatformError
    // "call_unavailable".
    virtual QCoro::Task<> setCameraEffects(CameraEffectOptions options, bool planAllowed);
    // All peers' statistics for the signed-in user's id, else that peer's;
    // none while no call runs.
    virtual QCoro::Task<std::optional<ConnectionReading>> connectionReading(QString userId);

    // Set before `begin`: the call starts deafened.
    virtual void setDeafened(bool deafened) = 0;
    // This device's media ownership id changed; later signals carry it.
    virtual void updateOwnership(QString ownershipId) = 0;
    virtual void dispose() = 0;
};

} // namespace plimor

Q_DECLARE_METATYPE(plimor::CallPeer)
