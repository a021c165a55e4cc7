#pragma once

#include "core/change_notifier.h"
#include "core/json/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace plimor {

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
    // Set before `begin`: the call starts deafened.
    virtual void setDeafened(bool deafened) = 0;
    // This device's media ownership id changed; later signals carry it.
    virtual void updateOwnership(QString ownershipId) = 0;
    virtual void dispose() = 0;
};

} // namespace plimor
